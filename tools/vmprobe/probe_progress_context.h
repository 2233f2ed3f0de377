// The headless context of the `progress` and `job` probes: the program's
// progress tracker (optionally behind a wrapper that sees every call made
// on it) and notification centre, and the application log in the
// temporary folder.
#pragma once

#include "applications/app/context/application_context.h"
#include "applications/app/members/log_file.h"
#include "applications/app/members/progress_tracker.h"

#include <functional>

namespace vmprobe {

class ProbeProgressServices final : public vm::ProgressService, public vm::ShellService {
public:
    // Made around the real tracker when a wrapper is wanted: the context
    // then reports into the wrapper.
    using Wrap = std::function<HRESULT(vm::ProgressTracker* tracker, vm::IProcessingStatus** out)>;
    explicit ProbeProgressServices(Wrap wrap = {}) : wrap_(std::move(wrap)) {}

    HRESULT createProgressTracker(vm::ProgressHost* host, vm::IProcessingStatus** out) override;
    void detachProgressTracker(vm::IProcessingStatus*) override;
    void markSectionBegun(std::uint32_t index) override;
    bool requestProcessingAbort() override;
    HRESULT createNotificationCenter(vm::INotificationCenter** out) override;

    vm::ProgressTracker* tracker() { return tracker_.get(); }

private:
    Wrap wrap_;
    vm::Holder<vm::ProgressTracker> tracker_;
};

// A started context over the services, with the log file in the
// temporary folder; shut down and let go in the destructor.
class ProbeProgressContext {
public:
    explicit ProbeProgressContext(ProbeProgressServices& services);
    ~ProbeProgressContext();
    // Null when start-up failed (the failure printed).
    vm::ApplicationContext* context() { return context_; }
    // Pumps until the main queue and both worker queues are empty.
    void runUntilIdle();

private:
    vm::Holder<vm::ILogFile> log_;
    vm::Holder<vm::IApplicationContext> holder_;
    vm::ApplicationContext* context_ = nullptr;
};

} // namespace vmprobe
