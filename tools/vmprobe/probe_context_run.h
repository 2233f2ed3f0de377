// Running a task on an application context's processing queue and pumping
// the context until every queue is idle, for the probes that drive the
// program's jobs.
#pragma once

#include "applications/app/context/application_context.h"
#include "applications/app/context/context_tasks.h"
#include "applications/app/context/ui_services.h"
#include "applications/app/services/standard_context_services.h"

#include <cstdio>

#include <atomic>
#include <new>
#include <thread>

namespace vmprobe {

// A context without a window over scripted answers and a memory log, as
// the probes that run the program's tasks start it. The members outlive
// the context, which the probe shuts down itself.
struct HeadlessContext {
    vm::HeadlessUiServices ui;
    vm::MemoryContextLog log;
    vm::StandardContextServices services{&ui, &log};
    vm::Holder<vm::IApplicationContext> holder;
    vm::ApplicationContext* context = nullptr;

    // Creates the context and hands it to the services; on failure prints
    // "vmprobe PROBE: no context (0x...)" and answers false.
    bool start(const char* probe)
    {
        vm::ApplicationContext::Options options;
        options.ui = &ui;
        options.log = &log;
        options.services = vm::ContextServices::of(services);
        const HRESULT hr = vm::createApplicationContext(holder.put(), options);
        if (FAILED(hr)) {
            std::fprintf(stderr, "vmprobe %s: no context (0x%08X)\n", probe, static_cast<unsigned>(hr));
            return false;
        }
        context = static_cast<vm::ApplicationContext*>(holder.get());
        services.attachContext(context);
        return true;
    }
};

// Shuts a probe's context down when the probe's scope ends.
struct ContextShutdown {
    vm::ApplicationContext* context;
    ~ContextShutdown()
    {
        if (context)
            (void)context->shutdownApplicationContext();
    }
};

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
