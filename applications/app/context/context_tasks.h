// Small tasks the context posts to its own queues: each runs one callable.
#pragma once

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

// Posts `body` to the queue through `post` (a callable taking ITask*).
template <class Post, class F>
HRESULT postCallTask(Post&& post, F body)
{
    auto* task = new (std::nothrow) CallTask<F>(std::move(body));
    if (!task)
        return E_OUTOFMEMORY;
    Holder<ITask> holder(static_cast<ITask*>(task));
    return post(holder.get());
}

} // namespace vm
