// Queues that keep what is posted to the main and background queues until
// the test runs it; the other queues refuse (E_NOTIMPL), and the caller is
// always on the main thread.
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/app/context/testing/app_service_stubs.h"
#include "applications/core/tasks/task.h"

#include <cstddef>
#include <utility>
#include <vector>

namespace vm::testing {

class PostedQueues final : public AppQueuesStub<PostedQueues> {
public:
    std::vector<Holder<ITask>> main;
    std::vector<Holder<ITask>> background;
    // What a post answers; a failure keeps nothing.
    HRESULT refusal = S_OK;

    HRESULT postMainTask(ITask* task) override { return keep(main, task); }
    HRESULT postBackgroundTask(ITask* task) override { return keep(background, task); }

    // Runs what was posted so far (not what those tasks post), answering
    // how many ran or their results.
    std::size_t runMain() { return runAll(main).size(); }
    std::size_t runBackground() { return runAll(background).size(); }
    std::vector<HRESULT> runMainResults() { return runAll(main); }

    bool isMainThread() override { return true; }

private:
    HRESULT keep(std::vector<Holder<ITask>>& queue, ITask* task)
    {
        if (FAILED(refusal))
            return refusal;
        queue.emplace_back(task);
        return S_OK;
    }
    static std::vector<HRESULT> runAll(std::vector<Holder<ITask>>& queue)
    {
        std::vector<Holder<ITask>> tasks;
        tasks.swap(queue);
        std::vector<HRESULT> results;
        for (Holder<ITask>& task : tasks)
            results.push_back(task->Invoke(0, nullptr));
        return results;
    }
};

} // namespace vm::testing
