// "SetSelection": the undoable command through which every change of the
// current selection goes. Execute runs the new selection through the
// selection holder's filters, keeps what they made of it and stores it;
// Undo stores the selection the holder had before (null when it had none),
// Redo the filtered one again, neither filtering again. It reaches the
// holder through the registered application context when it runs.
#pragma once

#include "applications/core/selection/object_selection.h"
#include "applications/core/tasks/undoable_command.h"

namespace vm {

// Holds `selection` (may be null; Execute then fails with E_INVALIDARG).
// E_POINTER for a null out, E_OUTOFMEMORY.
HRESULT createSetSelectionCommand(IUndoableCommand** out, IObjectSelection* selection);
// The same, E_INVALIDARG for a null selection.
HRESULT createSetSelectionCommandChecked(IUndoableCommand** out, IObjectSelection* selection);

// The command for a new selection of `count` members (in order): E_POINTER
// for a null out pointer, E_INVALIDARG for null members with a nonzero
// count.
HRESULT createSetSelectionCommandChecked(ITask** out, std::uint32_t count, IUnknown* const* members);

// Builds the command for the members and submits it to the main queue
// (inside a running command it becomes that command's child).
HRESULT postSetSelection(std::uint32_t count, IUnknown* const* members);

} // namespace vm
