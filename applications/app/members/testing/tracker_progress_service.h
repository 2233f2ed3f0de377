// The tests' progress service: the real progress tracker, made for the
// context and kept in `tracker` for the test to read and drive.
#pragma once

#include "applications/app/context/context_services.h"
#include "applications/app/members/progress_tracker.h"

namespace vm::testing {

class TrackerProgressService : public ProgressService {
public:
    HRESULT createProgressTracker(ProgressHost* host, IProcessingStatus** out) override
    {
        Holder<IProgressReportCallback> sink;
        VM_RETURN_IF_FAILED(vm::createProgressTracker(sink.put()));
        tracker = Holder<ProgressTracker>(static_cast<ProgressTracker*>(sink.get()));
        tracker->setHost(host);
        *out = Holder<IProcessingStatus>(static_cast<IProcessingStatus*>(tracker.get())).detach();
        return S_OK;
    }
    void detachProgressTracker(IProcessingStatus*) override
    {
        if (tracker)
            tracker->setHost(nullptr);
    }

    Holder<ProgressTracker> tracker;
};

} // namespace vm::testing
