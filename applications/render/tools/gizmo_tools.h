// The transform gizmos of the 3-D views, each a widget (interaction_tool.h)
// assembled from a geometry and a few drag handlers:
// - "Navigation": arrows that move along the axes and bands that turn about
//   them (translate handler on parts 0 to 2, rotate handler on parts 3 to
//   5);
// - "BoxScale": a disc before each face of the target's box that scales
//   the target along the face's axis (face-scale handler on parts 0 to 5);
// - "GroundPosition": arrows that move the reconstruction over its ground;
// - "RotationRing": three rings, and a trackball on the background while
//   Shift is held with the left button.
//
// User-interface thread only.
#pragma once

#include "applications/render/tools/interaction_tool.h"

#include <cstdint>

namespace vm {

// The view mask the region box's "Navigation" and "BoxScale" get.
inline constexpr std::uint32_t kBoxGizmoViewMask = 9;

// Names of the built tools and of the background tool beside them.
inline constexpr char16_t kNavigationToolName[] = u"Navigation";
inline constexpr char16_t kBoxScaleToolName[] = u"BoxScale";
inline constexpr char16_t kGroundPositionToolName[] = u"GroundPosition";
inline constexpr char16_t kRotationRingToolName[] = u"RotationRing";
inline constexpr char16_t kBackgroundToolName[] = u"Background";

// Each answers E_POINTER for a null out. "Navigation", "GroundPosition"
// and "RotationRing" pass over a handler that cannot be bound (the tool is
// still returned); "BoxScale" answers the first binding's failure and no
// tool.
HRESULT createNavigationController(IWidget** out);
HRESULT createBoxScaleController(IWidget** out);
HRESULT createGroundPositionTool(IWidget** out);
HRESULT createRotationRingTool(IWidget** out);

// A widget named `name` (kept, not copied) without geometry whose
// background carries a tool-switch handler, and `handler` too when one is
// given: the "Background" of the node tool sets and the selection tools'
// widget.
HRESULT createBackgroundTool(IWidget** out, const char16_t* name, IViewInputHandler* handler = nullptr);

} // namespace vm
