/*
 * Runs a headless application context with a log file, a progress tracker and a notification
 * centre, and drives its work from the calling thread. The constructor makes the log before the
 * context, because the context options carry the log pointer. The services object keeps its own
 * reference to the tracker it makes, so later section marks and cancel requests reach that tracker
 * even when the context reports through a wrapper. A failed start leaves context_ null, which the
 * destructor and runUntilIdle both test.
 */
#include "tools/vmprobe/probe_progress_context.h"

#include "applications/app/members/notification_center.h"

#include <cstdio>
#include <thread>

namespace vmprobe {

HRESULT ProbeProgressServices::createProgressTracker(vm::ProgressHost* host, vm::IProcessingStatus** out)
{
    vm::Holder<vm::IProgressReportCallback> sink;
    VM_RETURN_IF_FAILED(vm::createProgressTracker(sink.put()));
    tracker_ = vm::Holder<vm::ProgressTracker>(static_cast<vm::ProgressTracker*>(sink.get()));
    tracker_->setHost(host);
    if (wrap_)
        return wrap_(tracker_.get(), out);
    *out = vm::Holder<vm::IProcessingStatus>(static_cast<vm::IProcessingStatus*>(tracker_.get())).detach();
    return S_OK;
}

void ProbeProgressServices::detachProgressTracker(vm::IProcessingStatus*)
{
    // Only the link to the host is cut; tracker_ keeps its reference, so tracker() still returns
    // the object afterwards.
    if (tracker_)
        tracker_->setHost(nullptr);
}

void ProbeProgressServices::markSectionBegun(std::uint32_t index)
{
    if (tracker_)
        tracker_->markSectionBegun(index);
}

bool ProbeProgressServices::requestProcessingAbort() { return tracker_ && tracker_->requestCancel(); }

HRESULT ProbeProgressServices::createNotificationCenter(vm::INotificationCenter** out)
{
    return vm::createNotificationCenter(out);
}

ProbeProgressContext::ProbeProgressContext(ProbeProgressServices& services)
{
    HRESULT hr = vm::createLogFile(log_.put());
    if (FAILED(hr)) {
        std::fprintf(stderr, "vmprobe: the log file failed with 0x%08X\n", static_cast<unsigned>(hr));
        return;
    }
    vm::ApplicationContext::Options options;
    options.log = static_cast<vm::LogFile*>(log_.get());
    options.services = vm::ContextServices::of(services);
    hr = vm::createApplicationContext(holder_.put(), options);
    if (FAILED(hr)) {
        std::fprintf(stderr, "vmprobe: start-up failed with 0x%08X\n", static_cast<unsigned>(hr));
        return;
    }
    context_ = static_cast<vm::ApplicationContext*>(holder_.get());
}

ProbeProgressContext::~ProbeProgressContext()
{
    if (context_)
        (void)context_->shutdownApplicationContext();
}

void ProbeProgressContext::runUntilIdle()
{
    if (!context_)
        return;
    for (;;) {
        (void)context_->pumpApplication();
        bool busy = false;
        for (vm::ITaskExecutor* queue : {context_->processingQueue(), context_->backgroundQueue()})
            busy = busy || (queue && (queue->HasPending() || queue->IsBusy(false)));
        // The main queue is read after the worker queues: a worker task that posts to it just
        // before ending would be missed in the opposite order, and the loop would return with work
        // left.
        vm::Holder<vm::ITaskExecutor> main;
        if (SUCCEEDED(context_->getTaskExecutor(main.put())) && main->HasPending())
            busy = true;
        if (!busy)
            return;
        std::this_thread::yield();
    }
}

} // namespace vmprobe
