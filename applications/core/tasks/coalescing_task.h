// An optional interface of queued tasks whose work newer requests of the
// same kind make pointless (a selection update, an alignment preview): the
// executor drops such a queued task when a newer one supersedes it, and
// asks the running one to stop early.
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/core/tasks/task.h"

namespace vm {

struct ICoalescingTask : IUnknown {
    static constexpr IID IID_ = makeGuid("65F3EAE7-BAB9-4CB2-BD04-FC25597B388D");

    // True when `newTask` makes this task's work unnecessary.
    virtual bool IsSupersededBy(ITask* newTask) = 0;
    // The task was taken out of the queue without running. Called without
    // any executor lock held, so it may post work to any queue.
    virtual HRESULT OnDropped() = 0;
    // The task is running and a newer one supersedes it: finish early.
    // Called without any executor lock held; the result is ignored.
    virtual HRESULT CancelRunning() = 0;
};

} // namespace vm
