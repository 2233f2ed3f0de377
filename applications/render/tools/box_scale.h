// The "BoxScale" gizmo's parts: a disc before each of the six faces of the
// target's box, facing the viewer at a constant size on screen, and the
// face-scale handler that drags a disc: the target scales along the face's
// axis with the opposite face kept in place, and turns into a move once
// the face would cross it. Part k belongs to axis k / 2, to the minimum
// face when k is even and to the maximum face when k is odd.
//
// User-interface thread only.
#pragma once

#include "applications/render/tools/interaction_tool.h"
#include "applications/render/tools/tool_geometry.h"

namespace vm {

// The disc geometry: view mask 1, change counter 0, no highlighted part.
// E_POINTER for a null out.
HRESULT createBoxScaleGeometry(IToolGeometry** out);
// The handler for the left button. E_POINTER for a null out.
HRESULT createFaceScaleHandler(IViewInputHandler** out);

// Binds `handler` to the six discs of `tool`, part k with parameter k (the
// face it drags). The first binding's failure is returned.
HRESULT bindFaceScaleHandler(IWidget* tool, IViewInputHandler* handler);

} // namespace vm
