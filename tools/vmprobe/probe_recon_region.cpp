// recon-region gps: images added headless, then the region of their GPS
// positions set as the scene's region box.
#include "applications/app/context/application_context.h"
#include "applications/app/context/ui_services.h"
#include "applications/app/jobs/imports/add_images_task.h"
#include "applications/app/jobs/model/region_tasks.h"
#include "applications/app/services/standard_context_services.h"
#include "platform/threading.h"
#include "platform/wide_text.h"
#include "tools/vmprobe/probe_command.h"
#include "tools/vmprobe/probe_project_session.h"

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

namespace vmprobe {

namespace {

// Wraps a callable as a task so that runPumped can post it to the processing thread. The waiting
// thread learns the outcome from two things: the event set through done_, and the public result
// field, which it reads afterwards.
class BodyTask final : public vm::ComObject<BodyTask, vm::ITask> {
public:
    // The event is borrowed, not owned, so it has to outlive the run of the task.
    BodyTask(std::function<HRESULT()> body, vm::Event* done) : body_(std::move(body)), done_(done) {}
    HRESULT Invoke(std::uint32_t, vm::IProgressReportCallback*) override
    {
        // The result is stored before the event is set, because runPumped reads it as soon as its
        // wait is signalled.
        result = body_();
        done_->set();
        return result;
    }
    // Stays E_UNEXPECTED until the body has returned.
    HRESULT result = E_UNEXPECTED;

private:
    std::function<HRESULT()> body_;
    vm::Event* done_;
};

// Runs `body` on the processing thread while this thread runs the main
// queue; E_FAIL after two minutes.
HRESULT runPumped(vm::ApplicationContext* context, std::function<HRESULT()> body)
{
    vm::Event done{true};
    // Reset before the task is posted, so only the set() in Invoke can end the wait below.
    done.reset();
    vm::Holder<BodyTask> task(new (std::nothrow) BodyTask(std::move(body), &done));
    HRESULT hr = task ? context->postProcessingTask(task.get()) : E_OUTOFMEMORY;
    if (FAILED(hr))
        return hr;
    // 24000 slices of 5 ms are 120 s of waiting. Time spent pumping comes on top.
    for (int slice = 0; slice < 24000; ++slice) {
        context->pumpApplication();
        if (done.wait(5) == vm::WaitResult::Signalled) {
            // A few more rounds for work the body queued on the main queue just before it
            // finished.
            for (int i = 0; i < 6; ++i)
                context->pumpApplication();
            return task->result;
        }
    }
    return E_FAIL;
}

} // namespace

int runReconRegion(int argc, char** argv)
{
    bool orient = false;
    std::u16string list;
    int images = 0;
    if (argc < 2 || std::string(argv[1]) != "gps") {
        std::fputs("usage: vmprobe recon-region gps [--orient] IMAGE...\n", stderr);
        return 2;
    }
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--orient") {
            orient = true;
            continue;
        }
        // Each absolute path is followed by a zero and the list by one more, so two images give
        // "A\0B\0\0". The size passed to createAddFilesTask counts these zeros.
        list += vm::utf8ToUtf16(std::filesystem::absolute(a).string().c_str());
        list.push_back(0);
        ++images;
    }
    if (images == 0) {
        std::fputs("usage: vmprobe recon-region gps [--orient] IMAGE...\n", stderr);
        return 2;
    }
    list.push_back(0);
    vm::HeadlessUiServices ui;
    vm::StandardContextServices services(&ui, nullptr);
    vm::ApplicationContext::Options options;
    options.ui = &ui;
    options.services = vm::ContextServices::of(services);
    vm::Holder<vm::IApplicationContext> holder;
    HRESULT hr = vm::createApplicationContext(holder.put(), options);
    if (FAILED(hr)) {
        std::printf("context result %s\n", hexCode(hr).c_str());
        return 1;
    }
    auto* context = static_cast<vm::ApplicationContext*>(holder.get());
    // The context is created from options that point at the services, so the services can be given
    // the context only afterwards.
    services.attachContext(context);
    hr = context->startNewProject();
    vm::Holder<vm::ITask> add;
    if (SUCCEEDED(hr))
        hr = vm::createAddFilesTask(add.put(), context, list.data(), list.size());
    // Invoke is called directly inside the body, so its return value becomes the result of
    // runPumped.
    if (SUCCEEDED(hr))
        hr = runPumped(context, [&] { return add->Invoke(0, nullptr); });
    if (FAILED(hr)) {
        std::printf("add result %s\n", hexCode(hr).c_str());
        (void)context->shutdownApplicationContext();
        return 1;
    }
    // Zeroed because the values are printed even when the region task fails.
    std::uint32_t inputs = 0;
    double origin[3] = {0, 0, 0};
    float box[16] = {};
    hr = runPumped(context, [&] { return vm::runGpsRegionTask(context, orient, &inputs, origin, box); });
    std::printf("result 0x%08X\ninputs %u\norigin %.6f %.6f %.6f\nbox", static_cast<unsigned>(hr), inputs, origin[0],
                origin[1], origin[2]);
    // Nine significant digits are enough to restore a 32-bit float exactly.
    for (float v : box)
        std::printf(" %.9g", double(v));
    std::printf("\n");
    (void)context->shutdownApplicationContext();
    return SUCCEEDED(hr) ? 0 : 1;
}

} // namespace vmprobe
