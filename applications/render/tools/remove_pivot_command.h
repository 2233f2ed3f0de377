// "Remove pivot": the undoable removal of the 3-D views' pivot, the node
// "Pivot" of a parent group, with its gizmo and its source in the pivot
// manager, and the Control + right click handler of the pivot gizmo that
// issues it.
//
// The command looks up what there is to remove when it executes and keeps
// exactly that: Undo puts back only what Execute found (the node under the
// same parent, the gizmo at level 0, the source in the pivot manager), so
// a pivot without gizmo or source comes back without them.
//
// User-interface thread only (the main queue).
#pragma once

#include "applications/core/tasks/undoable_command.h"
#include "applications/render/scene/scene_interfaces.h"
#include "applications/render/scene/view_input.h"

#include <cstdint>

namespace vm {

inline constexpr char16_t kRemovePivotName[] = u"Remove pivot";

// The command over `parent` (the group holding the pivot node) and the
// widget manager (may be null: no gizmo is looked for), both held.
// `pivot` is the pivot object asked for IPivotManager (pivot_manager.h);
// null takes the registered application context's pivot object when the
// command executes. E_POINTER for a null out, E_INVALIDARG without a
// parent.
HRESULT createRemovePivotCommand(IUndoableCommand** out, ISceneGroup* parent, IInputHandlerSet* widgetManager,
                                 IUnknown* pivot = nullptr);

// What the pivot-remove handler reacts to: a click with the right button
// and Control.
inline constexpr std::uint32_t kPivotRemoveKinds = ViewInputKind::Click;
inline constexpr std::uint32_t kPivotRemoveButtons = ViewInputModifier::RightButton | ViewInputModifier::Control;

// The gizmo's remove handler. Priority for a click: 3000 for exactly the
// right button and Control, 1000 when the buttons hold more, else 0. The
// widget manager tells it the widget it serves (IWidgetPartTarget); the
// widget's target's first item is the pivot node. When its run ends it
// submits a "Remove pivot" over that node's parent and the view's widget
// manager to the main task queue. E_POINTER for a null out.
HRESULT createPivotRemoveHandler(IViewInputHandler** out);

} // namespace vm
