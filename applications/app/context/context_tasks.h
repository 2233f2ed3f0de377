// Small tasks the context posts to its main queue: each runs one callable.
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/core/tasks/task.h"

#include <new>
#include <utility>

namespace vm {

template <class F>
class CallTask final : public ComObject<CallTask<F>, ITask> {
public:
    explicit CallTask(F body) : body_(std::move(body)) {}
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override { return body_(); }

private:
    F body_;
};

// A task that runs `body` (answering its result) each time it is invoked,
// with one reference for the caller. E_POINTER, E_OUTOFMEMORY.
template <class F>
HRESULT createCallTask(ITask** out, F body)
{
    if (!out)
        return E_POINTER;
    auto* task = new (std::nothrow) CallTask<F>(std::move(body));
    if (!task)
        return E_OUTOFMEMORY;
    *out = static_cast<ITask*>(task);
    (*out)->AddRef();
    return S_OK;
}

// Posts `body` to the main queue.
template <class F>
HRESULT postMainCall(IAppQueues& queues, F body)
{
    Holder<ITask> task;
    VM_RETURN_IF_FAILED(createCallTask(task.put(), std::move(body)));
    return queues.postMainTask(task.get());
}

// Posts `body` to the background queue.
template <class F>
HRESULT postBackgroundCall(IAppQueues& queues, F body)
{
    Holder<ITask> task;
    VM_RETURN_IF_FAILED(createCallTask(task.put(), std::move(body)));
    return queues.postBackgroundTask(task.get());
}

// The same through a queues pointer: E_UNEXPECTED without queues.
template <class F>
HRESULT postMainCall(IAppQueues* queues, F body)
{
    return queues ? postMainCall(*queues, std::move(body)) : E_UNEXPECTED;
}
template <class F>
HRESULT postBackgroundCall(IAppQueues* queues, F body)
{
    return queues ? postBackgroundCall(*queues, std::move(body)) : E_UNEXPECTED;
}

} // namespace vm
