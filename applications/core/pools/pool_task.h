// The interface of jobs handed to worker pools. It has the shape of
// `ITask` and derives from it, so a pool runs `ITask` and `IPoolTask`
// objects alike through the same `Invoke`.
#pragma once

#include "applications/core/tasks/task.h"

namespace vm {

struct IPoolTask : ITask {
    static constexpr IID IID_ = makeGuid("29D06E5E-0C10-41B0-9909-4E9110597F79");
};

} // namespace vm
