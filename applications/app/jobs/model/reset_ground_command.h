// "Reset ground": the undoable command that sets the transform of the
// render-scene node "reconstruction" (the ground plane of the
// reconstruction) back to the identity, keeping the previous transform for
// undo.
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/core/tasks/undoable_command.h"

namespace vm {

inline constexpr char16_t kResetGroundCommandName[] = u"Reset ground";
inline constexpr char16_t kReconstructionNode[] = u"reconstruction";

// Execute marks the project modified (a title refresh when the mark
// changes) before it looks the node up, so a failed lookup (E_FAIL without
// a scene or the node) changes only the mark; then it keeps the node's
// transform and sets the identity. Undo puts the kept transform back, Redo
// the identity again; both mark the project modified. The command holds
// the project state and the views. E_INVALIDARG without either.
HRESULT createResetGroundCommand(IUndoableCommand** out, const AppServices& services);

} // namespace vm
