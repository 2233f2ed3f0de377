// "ActivateAlignGround" (Define Ground Plane): while the tool
// "GroundPosition" is active it deactivates the tools of level 1;
// otherwise it selects the node "reconstruction", whose node tool set
// brings up the ground-position arrows and rotation rings. The selection
// is a child command; the command itself keeps the project-modified bit
// so that Undo puts it back.
//
// User-interface thread only (the main task queue runs it).
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/core/tasks/undoable_command.h"

namespace vm {

inline constexpr char16_t kActivateAlignGroundCommandName[] = u"ActivateAlignGround";

// E_POINTER for a null out.
HRESULT createActivateAlignGround(IUndoableCommand** out, const AppServices& services);

} // namespace vm
