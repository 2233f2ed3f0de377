// Whether a coordinate system chosen for data with coordinates of its own
// (ground points, flight logs) should also become the project's work
// coordinate system, and the question put to the user about it.
//
// A system is named by its definition text; the project keeps the pair
// (type label, definition) as "CoordinateSystemWorkType" and
// "CoordinateSystemWork" of the per-user store. A command handed back
// (one reference) sets the work system when the caller submits it, so the
// change lands in the undo history. User-interface thread only.
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/core/tasks/undoable_command.h"

namespace vm {

// The question's answers as the message box gives them.
inline constexpr std::int32_t kWorkSystemAnswerSet = 6;
inline constexpr std::int32_t kWorkSystemAnswerConvert = 7;

// The question alone: "Set to the Project" gives the work-system command
// in `out` and S_OK, "Convert Coordinates" S_OK and no command, "Cancel"
// or a closed box E_ABORT. `out` is left untouched without a command.
HRESULT askSetWorkCoordinateSystem(const AppServices& services, const char16_t* type, const char16_t* definition,
                                   IUndoableCommand** out);

// The decision: without a stored work system the user is asked; the same
// definition, a geographic system or a project whose ground or test points
// already carry a system of their own continue (S_OK) without a question;
// otherwise the user is asked. A definition that makes no system answers
// the failure of making it, and nothing is asked.
HRESULT confirmWorkCoordinateSystem(const AppServices& services, const char16_t* type, const char16_t* definition,
                                    IUndoableCommand** out);

// Whether some ground or test point of the store has a system of its own
// (the store locked during the walk); false without a store.
bool anyGroundPointHasOwnSystem(IControlPointStore* store);

} // namespace vm
