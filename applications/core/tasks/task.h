// The unit of deferred work. Code that wants something done wraps it in an
// object answering `ITask` and hands it to a task queue (`TaskExecutor`) or
// a worker pool; closures that bind a function or member and its arguments
// are in closures.h.
//
// Every undoable command is also a task: its `Invoke` is its `Execute`, so
// the same object can be queued as work and kept in the undo history.
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/core/tasks/progress_report.h"

#include <cstdint>

namespace vm {

struct ITask : IUnknown {
    static constexpr IID IID_ = makeGuid("57FD94A7-177C-46B1-808E-6DC87913A250");

    // A worker pool passes the index of the worker thread running the task
    // and its cancellation sink (borrowed, may be null); a task queue passes
    // 0 and null, so a queued task must not rely on either.
    virtual HRESULT Invoke(std::uint32_t workerIndex, IProgressReportCallback* sink) = 0;
};

using TaskHolder = Holder<ITask>;

} // namespace vm
