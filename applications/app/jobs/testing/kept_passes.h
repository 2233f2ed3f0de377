// Queues for the tests of tools with background passes: main and
// processing tasks go to the inner queues, background passes are kept, so
// that a test runs them when it wants.
#pragma once

#include "applications/app/context/testing/app_service_stubs.h"
#include "applications/core/tasks/task.h"

#include <vector>

namespace vm::testing {

class KeptPasses final : public AppQueuesStub<KeptPasses> {
public:
    explicit KeptPasses(IAppQueues* inner) : inner_(inner) {}
    HRESULT postMainTask(ITask* task) override { return inner_->postMainTask(task); }
    HRESULT postProcessingTask(ITask* task) override { return inner_->postProcessingTask(task); }
    HRESULT postBackgroundTask(ITask* task) override
    {
        passes.emplace_back(task);
        return S_OK;
    }
    bool isMainThread() override { return inner_->isMainThread(); }
    HRESULT getTaskExecutor(ITaskExecutor** out) override { return inner_->getTaskExecutor(out); }

    std::vector<Holder<ITask>> passes;

private:
    IAppQueues* inner_;
};

} // namespace vm::testing
