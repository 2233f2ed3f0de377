// The application context as the progress tracker's host, the log's owner
// and the queues of core code.
#include "applications/app/context/application_context.h"

#include "applications/alignment/frontend/sfm_pipeline.h"
#include "applications/app/context/shell_tasks.h"
#include "applications/app/context/sound_task.h"
#include "applications/core/base/out_of_memory.h"
#include "applications/imaging/scans/laser_scan_file.h"

namespace vm {

// ---------------------------------------------------------------------------
// The progress tracker's host, the log's owner and the queues of core code.

HRESULT ApplicationContext::getProgressSink(IProgressReportCallback** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!progressTracker_)
        return E_FAIL;
    // QueryInterface gives the caller a reference of its own, which the caller must release.
    return progressTracker_->QueryInterface(IProgressReportCallback::IID_, reinterpret_cast<void**>(out));
}

HRESULT ApplicationContext::appendProgressLineToFile(const char16_t* line)
{
    if (!logCreated_)
        return E_UNEXPECTED;
    return log_->appendLineToFile(line);
}

// The temporary holder takes a reference and detach passes it to the caller, who releases it.
// Without a user store the out pointer is null and the answer is E_FAIL.
HRESULT ApplicationContext::getProgressSettings(IPropertySet** out)
{
    if (!out)
        return E_POINTER;
    *out = Holder<IPropertySet>(userSettings()).detach();
    return *out ? S_OK : E_FAIL;
}

HRESULT ApplicationContext::startCommandLine(const char16_t* text) { return runCommandLineText(*this, text); }

void ApplicationContext::playSound(std::uint32_t resource)
{
    // A sound that cannot be queued is not the job's failure.
    (void)playSoundTask(*this, sound_, resource);
}

void ApplicationContext::requestQuitWithoutAsking()
{
    // The abort stops the running work; the shell closes its window.
    (void)services_.progress->requestProcessingAbort();
    ui_->quitWithoutAsking();
}

HRESULT ApplicationContext::setProcessingWindowState(bool visible, const char16_t* title, HRESULT status,
                                                     std::uint32_t kind, std::int32_t count, const char16_t* detail)
{
    if (!ui_->hasMainWindow())
        return E_FAIL;
    return ui_->setProcessingWindowState(visible, title, status, kind, count, detail);
}

HRESULT ApplicationContext::showRibbonContext(std::uint32_t context, bool visible)
{
    if (!ui_->hasMainWindow())
        return E_FAIL;
    return ui_->showRibbonContext(context, visible);
}

// An input that does not offer IFinishedInputState is not counted. The two tallies are
// independent: bit 1 of the input flags raises the flagged count, bit 0 of the alignment state
// raises the score. One aligned laser scan and two aligned inputs of other types add 3 + 1 + 1 =
// 5.
void ApplicationContext::countFinishedInput(IUnknown* input)
{
    Holder<IFinishedInputState> state;
    if (!input || FAILED(input->QueryInterface(IFinishedInputState::IID_, reinterpret_cast<void**>(state.put()))) ||
        !state)
        return;
    if (state->getInputFlags() & 2)
        flaggedInputs_.fetch_add(1);
    std::uint32_t aligned = 0;
    if (SUCCEEDED(state->getAlignmentState(&aligned)) && (aligned & 1))
        alignedInputScore_.fetch_add(state->getInputTypeId() == kLaserScanInputType ? 3 : 1);
}

HRESULT ApplicationContext::describeImage(std::uint32_t index, std::int32_t* features, IString** name)
{
    if (!features || !name)
        return E_POINTER;
    *name = nullptr;
    if (!sfmPipeline_)
        return E_FAIL;
    Holder<ISfmInput> input;
    VM_RETURN_IF_FAILED(sfmPipeline_->getInput(index, input.put()));
    if (!input)
        return E_FAIL;
    const char16_t* text = input->getPath();
    const char16_t* fileName = text ? text : u"";
    // Leaves fileName just past the last separator of either kind: "/a/b\c.jpg" gives "c.jpg". A
    // path that ends in a separator, or a null path, gives an empty name.
    for (const char16_t* p = fileName; p && *p; ++p)
        if (*p == u'/' || *p == u'\\')
            fileName = p + 1;
    *features = static_cast<std::int32_t>(input->getFeatureCount());
    // The feature count is already stored at this point, so a failed copy of the name returns an
    // error with the count set and the name null.
    StringHolder copy;
    VM_RETURN_IF_FAILED(setString(copy, fileName));
    *name = copy.detach();
    return S_OK;
}

bool ApplicationContext::fileLoggingEnabled()
{
    IPropertySet* settings = userSettings();
    // Logging is on unless the setting turns it off: a missing store and a missing key both give
    // true.
    return !settings || settings->GetBool(u"appLog", true);
}

void ApplicationContext::announceLogChange(std::uint32_t code)
{
    Holder<IProgressReportCallback> sink;
    if (SUCCEEDED(getProgressSink(sink.put())) && sink)
        (void)sink->ReportIntermediateResult(code, nullptr);
}

void ApplicationContext::SectionsIdentity::markSectionBegun(std::uint32_t index)
{
    owner->services_.progress->markSectionBegun(index);
}

HRESULT ApplicationContext::QueuesIdentity::submitToQueue(std::uint32_t queueType, ITask* task)
{
    // Tested before the shutdown flag, so an unknown queue answers E_FAIL even during shutdown.
    if (queueType > kBackgroundQueue)
        return E_FAIL;
    // Work that can no longer run is cancelled, not failed: a job posting
    // its signal as the shutdown begins stops as if the user had stopped it.
    if (owner->shuttingDown_.load())
        return E_ABORT;
    return owner->postTask(queueType, task);
}

HRESULT ApplicationContext::waitForSignal(CompletionSignal* signal)
{
    if (!signal)
        return E_POINTER;
    {
        std::lock_guard<std::mutex> lock(waitersLock_);
        // The flag is read under the lock that wakeWaiters holds while it raises the flag and
        // walks the list. A waiter therefore either sees the shutdown here or is already listed
        // and gets woken; none can slip in between.
        if (shuttingDown_.load())
            return E_ABORT;
        if (FAILED(answerOutOfMemory([&] {
                waiters_.push_back(signal);
                return S_OK;
            })))
            return E_OUTOFMEMORY;
    }
    // Waits without the lock, which wakeWaiters and other waiters need meanwhile.
    const bool set = signal->waitOrCancel(shuttingDown_);
    {
        std::lock_guard<std::mutex> lock(waitersLock_);
        // Removes one entry only, as several threads may wait on the same signal and each adds its
        // own. The list holds plain pointers, so the entry must be gone before the caller may
        // destroy the signal.
        for (auto it = waiters_.begin(); it != waiters_.end(); ++it)
            if (*it == signal) {
                waiters_.erase(it);
                break;
            }
    }
    return set ? S_OK : E_ABORT;
}

void ApplicationContext::wakeWaiters()
{
    std::lock_guard<std::mutex> lock(waitersLock_);
    // Raised before the wake calls, so that a woken waiter finds the flag set and gives up.
    shuttingDown_.store(true);
    for (CompletionSignal* signal : waiters_)
        signal->wake();
}

} // namespace vm
