// The ordered work of one model display build on the processing queue:
// the part loads, then the texture, the sweep of other modes' nodes and the
// highlight refresh. A part whose load fails has taken its own node out,
// so the list goes on with the next one; cancellation (E_ABORT) and
// shutdown stop it.
//
// A newer task always supersedes the list. Taken out of the queue for a
// task that is not a list itself, the list queues itself again behind it;
// interrupted while running, it cancels the running step once and queues
// that step and the ones after it in a new list behind the newcomer. A newer list
// replaces it outright.
//
// Threads: built on the UI thread, run on the processing thread; the
// cancel flag and the step counter are atomic.
#pragma once

#include "applications/core/tasks/coalescing_task.h"
#include "applications/core/tasks/task.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace vm {

// One step; it sees the list's cancel flag.
using PartLoadStep = std::function<HRESULT(const std::atomic<bool>& cancelled)>;
// Hands a task to the processing queue.
using PartLoadSubmit = std::function<HRESULT(ITask* task)>;
// Whether the application is shutting down.
using PartLoadStopping = std::function<bool()>;

struct IPartLoadList : IUnknown {
    static constexpr IID IID_ = makeGuid("E736975D-90C0-402F-9894-B7363D66B4DF");
    virtual HRESULT appendStep(PartLoadStep step) = 0;
    // Steps run so far.
    virtual std::uint32_t nextStep() = 0;
    virtual std::uint32_t stepCount() = 0;
    virtual bool isCancelled() = 0;
};

// `submit` requeues (may be empty: the list is then dropped when taken out);
// `stopping` may be empty.
HRESULT createPartLoadList(PartLoadSubmit submit, PartLoadStopping stopping, IPartLoadList** out);

} // namespace vm
