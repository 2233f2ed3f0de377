// "SetPivotPosition": the undoable placement of the 3-D views' pivot, the
// node "Pivot" under a parent group ("reconstruction" for every caller).
// Execute puts the node at the requested world position, creating it
// when the group has none, and makes sure the pivot manager has a source
// over the node among its tools (pivot_node_source.h); Undo removes a
// node it created (or gives an existing one its whole old local transform
// back) and takes out the source it added; Redo puts both back.
//
// With a widget manager (one made by createWidgetManager) the command also
// shows the pivot gizmo (pivot_widget.h): Execute makes one for the node
// unless the manager already has an active "Pivot", Redo adds it at level
// 0 and Undo takes it out again. Without one the command touches no
// widget.
//
// User-interface thread only (the main queue).
#pragma once

#include "applications/core/tasks/task_executor.h"
#include "applications/core/tasks/undoable_command.h"
#include "applications/render/scene/scene_interfaces.h"
#include "applications/render/scene/view_input.h"
#include "applications/render/tools/navigation_handlers.h"

namespace vm {

inline constexpr char16_t kSetPivotPositionName[] = u"SetPivotPosition";
inline constexpr char16_t kPivotNodeName[] = u"Pivot";

// The scene and the pivot object the command works on. `pivot` is asked
// for IPivotManager (pivot_manager.h), whose addTool and removeTool take
// the node's source; an object without it, or none, gets no source.
struct PivotCommandScene {
    IRenderScene* scene = nullptr;
    IUnknown* pivot = nullptr;
};

// `position` is x, y, z, w in world space; the command keeps references
// to the scene, the pivot object and the widget manager (which may be
// null) and a copy of `parentPath`. E_POINTER for a null out, E_INVALIDARG
// without a position, a parent path or a scene. A missing parent group, a
// failed node or source creation ends Execute with its code before
// anything changes; Undo and Redo of a command that did not execute do
// nothing.
HRESULT createSetPivotPositionCommand(IUndoableCommand** out, const PivotCommandScene& where, const float position[4],
                                      const char16_t* parentPath, IInputHandlerSet* widgetManager);

// The double click's pivot placement (navigation_handlers.h) over this
// command: each placePivot creates one for the point and submits it to
// `executor` (no reference: the executor outlives the views' handlers).
// E_POINTER for a null out, E_INVALIDARG without an executor or scene.
HRESULT createPivotPlacement(IPivotPlacement** out, ITaskExecutor* executor, const PivotCommandScene& where);

} // namespace vm
