// Ready-made tasks that menus and tools submit to the main queue: undo,
// redo, take back one given command, and set the highlight. Each reaches
// the application context through its process-wide registration when it
// runs, not when it is made.
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/core/tasks/task.h"
#include "applications/core/tasks/undoable_command.h"

namespace vm {

// Runs the main executor's Undo (Redo). Its result is not passed on: a
// menu command with nothing to undo is not an error. S_OK also without a
// registered context.
HRESULT createUndoTask(ITask** out);
HRESULT createRedoTask(ITask** out);

// Undoes `command` and drops it from the history, through the main
// executor's history interface; result not passed on; S_OK without a
// context. Holds the command until released.
HRESULT createTakeBackTask(ITask** out, ITask* command);

// Sets the context's highlight to `object` (null clears it). E_FAIL
// without a context; the provider's or the holder's lookup failure as it
// came; the holder's notification result is not passed on.
HRESULT createSetHighlightTask(ITask** out, IUnknown* object);

} // namespace vm
