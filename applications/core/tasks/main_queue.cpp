#include "applications/core/tasks/main_queue.h"

#include "applications/core/tasks/application_context_registry.h"
#include "applications/core/tasks/task_executor.h"

namespace vm {

namespace {

// `withoutContext` replaces the look-up's failure when it is a failure
// itself; S_OK passes the look-up's own code on.
HRESULT submitThroughContext(ITask* task, HRESULT withoutContext)
{
    Holder<IApplicationContext> context;
    const HRESULT found = getApplicationContext(context.put());
    if (FAILED(found))
        return FAILED(withoutContext) ? withoutContext : found;
    Holder<ITaskExecutor> executor;
    VM_RETURN_IF_FAILED(context->getTaskExecutor(executor.put()));
    return executor->Submit(task);
}

} // namespace

HRESULT submitTask(ITask* task)
{
    if (!task)
        return E_INVALIDARG;
    return submitThroughContext(task, S_OK);
}

HRESULT submitToMainQueue(ITask* task)
{
    if (!task)
        return E_INVALIDARG;
    return submitThroughContext(task, E_UNEXPECTED);
}

bool isMainQueueExecuting()
{
    Holder<IApplicationContext> context;
    if (FAILED(getApplicationContext(context.put())))
        return false;
    Holder<ITaskExecutor> executor;
    if (FAILED(context->getTaskExecutor(executor.put())) || !executor)
        return false;
    return executor->GetState() == kExecutorExecuting;
}

} // namespace vm
