// Posting work to the application's three queues from any thread: a task
// that forwards another task to a chosen queue, a task that calls a plain
// function, and the signal task through which a waiting job learns that
// queues have run everything posted before it.
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/core/tasks/task.h"
#include "applications/core/tasks/task_queues.h"

#include <cstdint>

namespace vm {

// Wraps `task` in a dispatch task aimed at `hopQueue` and submits that to
// `queue` (a worker queue's wake event is set after a successful submit).
// A queue outside 0 to 2 submits nothing and answers S_OK. The caller keeps
// its reference to `task`. E_INVALIDARG for a null task; E_UNEXPECTED
// without the application's queues.
HRESULT postTaskToQueue(ITask* task, std::uint32_t hopQueue, std::uint32_t queue);

// A task whose run submits `task` to `targetQueue` and answers the submit
// result (E_FAIL for a target outside 0 to 2). The first form adds its own
// reference to `task`; the second takes the caller's over (the caller's
// pointer is cleared and released whatever the result); the third is the
// second aimed at the main queue.
HRESULT createQueueDispatchTask(ITask** out, ITask* task, std::uint32_t targetQueue);
HRESULT createQueueDispatchTaskTaking(ITask** out, ITask** task, std::uint32_t targetQueue);
HRESULT createMainQueueDispatchTaskTaking(ITask** out, ITask** task);

// A task that calls function(argument) and answers its result; the
// argument is not owned.
using ArgCallFunction = HRESULT (*)(void* argument);
HRESULT createArgCallTask(ITask** out, ArgCallFunction function, void* argument);

// Posts a task to `queue` that, once that queue has run everything posted
// before it, hands a second task to the main queue; that one sets `signal`
// after everything posted there before it. The tasks hold a reference to
// the signal, so a waiter that gives up early leaves nothing dangling.
HRESULT postSignalTask(CompletionSignal* signal, std::uint32_t queue);

// Returns once everything posted to the main queue before the call has run
// (a signal posted behind it); E_ABORT once the application shuts down,
// E_FAIL for another failed wait.
HRESULT waitForMainQueue();

} // namespace vm
