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

// Posts `body` to the main queue.
template <class F>
HRESULT postMainCall(IAppQueues& queues, F body)
{
    auto* task = new (std::nothrow) CallTask<F>(std::move(body));
    if (!task)
        return E_OUTOFMEMORY;
    Holder<ITask> holder(static_cast<ITask*>(task));
    return queues.postMainTask(holder.get());
}

} // namespace vm
