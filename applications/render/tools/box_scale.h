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
// Its frame is the box frame with unit axes. Every mesh is placed for the
// view it is asked for, in buffers made once, and counts as a change (the
// counter goes up after it); without a box (the pivot's answer not S_OK)
// the mesh is empty, with no parts, and the answer is passed on.
// E_POINTER for a null out.
HRESULT createBoxScaleGeometry(IToolGeometry** out);
// The handler for the left button (moves and presses). The widget names
// the face when the drag begins; the first event only takes the grab, the
// later ones change the target's nodes directly. A ray along the drag
// axis or a lost left button ends the drag (E_FAIL) without a change; the
// drag's end submits one "Transform" to the main queue. E_POINTER for a
// null out.
HRESULT createFaceScaleHandler(IViewInputHandler** out);

// Binds `handler` to the six discs of `tool`, part k with parameter k (the
// face it drags). The first binding's failure is returned.
HRESULT bindFaceScaleHandler(IWidget* tool, IViewInputHandler* handler);

} // namespace vm
