// The pivot gizmo ("Pivot"): three small arrows at the pivot node that
// light up under the pointer while Control is held; a Control + right
// click on them removes the pivot (remove_pivot_command.h). The gizmo lives
// at level 0 of the widget manager, so tool activations never take it
// away; "SetPivotPosition" adds it with the node it creates.
//
// The keeper handler belongs to the tools that move the whole
// reconstruction: while such a tool is active the gizmo is hidden (taken
// out of the manager directly, outside the undo history) and a double
// click moves the pivot without bringing the gizmo back; when the tool is
// left the gizmo returns, or is made anew when a pivot node appeared
// meanwhile.
//
// User-interface thread only.
#pragma once

#include "applications/render/scene/scene_interfaces.h"
#include "applications/render/scene/view_input.h"
#include "applications/render/tools/interaction_tool.h"
#include "applications/render/tools/navigation_handlers.h"

#include <cstdint>

namespace vm {

// The view mask the gizmo is shown by.
inline constexpr std::uint32_t kPivotWidgetViewMask = 17;
// The buttons every handler of the gizmo needs: Control.
inline constexpr std::uint32_t kPivotWidgetButtons = ViewInputModifier::Control;

// The "Pivot" tool over the pivot descriptor geometry: parts 0, 1 and 2
// each get the translate handler (along the axis with the left button, in
// the plane across it with the right) and one shared remove handler, with
// the part as parameter and Control required.
// A binding that fails is left out; the tool is handed out all the same.
HRESULT createPivotWidget(IWidget** out);

// The gizmo for `pivotNode`: the tool above with view mask 17 and a
// one-item object selection holding the node as its target. E_INVALIDARG
// without a node.
HRESULT createPivotWidgetFor(IWidget** out, ISceneNode* pivotNode);

// The keeper: a double click with the left button (3000 exactly, 1000 with
// more buttons) picks the scene point under the pointer and places the
// pivot there through `placement` (held; may be null) without a widget
// manager. `attach` (the widget manager) takes the active "Pivot" out of
// the manager and remembers it with its level; `detach` puts it back at
// that level, or, when none was remembered and `scene` (held; may be null)
// has "reconstruction\Pivot", makes a new gizmo for that node at level 0.
// E_POINTER for a null out.
HRESULT createPivotKeeperHandler(IViewInputHandler** out, IPivotPlacement* placement, IRenderScene* scene);

} // namespace vm
