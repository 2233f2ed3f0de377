// A task queue that wakes a waiting thread: every Enqueue (and Submit) is
// passed to the inner queue and then sets an event. Headless programs and
// tests that pump the loader's answers wait on the event instead of
// polling.
#pragma once

#include "applications/core/tasks/task_executor.h"
#include "platform/threading.h"

#include <cstdint>
#include <functional>

namespace vm {

// The queue keeps a reference to `inner`; `signal` must outlive it.
// E_INVALIDARG for a null inner queue or event.
HRESULT createSignallingQueue(ITaskExecutor* inner, Event* signal, ITaskExecutor** out);

// Runs `inner`'s queued tasks until `done` holds, waiting on `signal`
// between runs; false once `timeoutMs` have passed.
bool pumpSignallingQueueUntil(ITaskExecutor* inner, Event& signal, std::uint32_t timeoutMs,
                              const std::function<bool()>& done);

} // namespace vm
