// Marking the project modified from inside an undoable command, so that
// undoing the command also returns the project to "not modified".
#pragma once

#include "applications/core/tasks/undoable_command.h"

namespace vm {

// Called by a command running on the main queue after its change. While
// the main executor is executing a command and the project is not yet
// modified, submits a SetProjectModifiedCommand, which becomes a child of
// the running command. Otherwise does nothing. Always S_OK.
HRESULT markModifiedInCommand();

// Sets the project-modified bit and keeps the previous one, which its Undo
// restores; Redo sets the bit again. A command whose Execute failed (no
// application queues) changes nothing on Undo or Redo.
HRESULT createSetProjectModifiedCommand(IUndoableCommand** out);

} // namespace vm
