// The reconstruction-box handler: the box-drawing handler
// (box_drawing_handler.h) that shows the drawn box as the scene node
// "reconstruction\reconstructionBox". While its tool is active the old box
// is hidden; each drawing puts a new marker node in the old one's place,
// and a committed box becomes one undo step "SetReconstructionBox" (the
// old box's flags, the replacement, the selection of the new box). A
// cancelled drawing, or leaving the tool, brings the old box back.
//
// Two tools carry it on their background: "SetReconstructionRegion"
// (no listener) and the vertex box selection (its listener).
//
// User-interface thread only.
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/render/tools/box_drawing_handler.h"

namespace vm {

inline constexpr char16_t kSetReconstructionRegionToolName[] = u"SetReconstructionRegion";
inline constexpr char16_t kSetReconstructionBoxCommandName[] = u"SetReconstructionBox";

// The handler telling `listener` (held; may be null). E_POINTER for a null
// out.
HRESULT createReconstructionBoxController(IViewInputHandler** out, IBoxListener* listener);

// "Set Region Manually": toggles the tool "SetReconstructionRegion" on the
// 3-D tool host (one level off when it is there; otherwise pushed with a
// cursor handler and the handler above) and marks the project modified.
HRESULT startReconstructionRegionTool(const AppServices& services);

} // namespace vm
