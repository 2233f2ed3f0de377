// Running a task on an application context's processing queue and pumping
// the context until every queue is idle, for the probes that drive the
// program's jobs.
#pragma once

#include "applications/app/context/application_context.h"
#include "applications/app/context/context_tasks.h"

#include <atomic>
#include <new>
#include <thread>

namespace vmprobe {

// No queue of the context has work waiting or running.
inline bool contextIdle(vm::ApplicationContext* context)
{
    for (vm::ITaskExecutor* queue : {context->processingQueue(), context->backgroundQueue()})
        if (queue && (queue->HasPending() || queue->IsBusy(false)))
            return false;
    vm::Holder<vm::ITaskExecutor> main;
    return !(SUCCEEDED(context->getTaskExecutor(main.put())) && main->HasPending());
}

// Pumps the context until `done` (if given) is set and the queues stay idle
// over one more pump.
inline void runUntilIdle(vm::ApplicationContext* context, const std::atomic<bool>* done)
{
    for (;;) {
        (void)context->pumpApplication();
        if ((!done || done->load()) && contextIdle(context)) {
            (void)context->pumpApplication();
            if (contextIdle(context))
                return;
        }
        std::this_thread::yield();
    }
}

// Posts `task` to the processing queue in a wrapper that stores its result
// in `result` and then sets `done`. False when it cannot be posted.
inline bool postObservedTask(vm::ApplicationContext* context, vm::Holder<vm::ITask> task, std::atomic<bool>& done,
                             std::atomic<HRESULT>& result)
{
    auto run = [task, &done, &result]() -> HRESULT {
        const HRESULT r = task->Invoke(0, nullptr);
        result.store(r);
        done.store(true);
        return r;
    };
    auto* call = new (std::nothrow) vm::CallTask<decltype(run)>(std::move(run));
    vm::Holder<vm::ITask> wrapper(static_cast<vm::ITask*>(call));
    return call && SUCCEEDED(context->postProcessingTask(wrapper.get()));
}

} // namespace vmprobe
