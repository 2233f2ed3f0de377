// Feeds jobs to a worker pool of its own in first-in-first-out order,
// waiting for a free worker before each submission. Running jobs may push
// further jobs; `Run` returns once the queue is empty and no job runs.
//
// The out-of-core mesh operations push the jobs of parts that are already
// loaded first and the others after them, then run the queue.
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/core/pools/pool_task.h"
#include "applications/core/tasks/progress_report.h"

#include <cstdint>

namespace vm {

struct IPoolJobQueue : IUnknown {
    static constexpr IID IID_ = makeGuid("F7C0A1CD-D912-4694-9FC6-99CFCB3CE358");

    // Any thread, also from inside a running job. E_INVALIDARG for a null
    // job; E_OUTOFMEMORY queues nothing.
    virtual HRESULT Push(std::uint64_t cost, ITask* job) = 0;
    // One thread at a time: dispatches until the queue is empty and the
    // pool idle, or the pool fails; the pool's final status.
    virtual HRESULT Run() = 0;
};

// The pool is made with these arguments (thread count 0: one per
// processor); its failure is returned.
HRESULT createPoolJobQueue(IPoolJobQueue** out, std::uint64_t budget, std::uint32_t threadCount,
                           IProgressReportCallback* sink);

} // namespace vm
