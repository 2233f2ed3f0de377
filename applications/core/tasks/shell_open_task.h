// A task that opens a file, folder or address with the desktop's handler,
// or starts a program with parameters. It runs on whatever queue it is
// given (the background queue in practice), so a slow start never holds up
// the user interface.
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/core/tasks/task.h"

namespace vm {

// The verb is "open" and no working folder is set. `parameters` may be null
// or empty (open the file); otherwise `file` is a program started with
// them. E_INVALIDARG for a null file. The task's run returns the failure to
// start the handler or program.
HRESULT createShellOpenTask(ITask** out, const char16_t* file, const char16_t* parameters);

} // namespace vm
