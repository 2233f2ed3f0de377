// The camera lasso ("CamerasLassoSelect") and camera rectangle
// ("CamerasRectSelect") tools of the 3-D views. Each tool command toggles
// its tool at the tool level of the scene views' widget manager; the tool
// binds a selection tracker and a cursor handler to its background and has
// the tool's selection operation as its operation.
//
// The operation caches the centres of the current component's cameras when
// the tool comes up (and again when the current component or the inputs
// change), projects them with one matrix per drag and, while the shape
// grows, lets a worker on the background queue compute the cameras inside
// and show them as the highlight. On release the cameras inside become a
// camera set, combined with the current selection by the keys held at that
// moment (none replace, Ctrl add, Ctrl+Shift intersect, Shift remove) and
// set through the undoable "SetSelection" command.
//
// The tracker and tool calls arrive on the user-interface thread; the
// worker runs on the background queue. Two locks guard the state: A the
// shape, the dirty and pending flags; B the projection, the cache, the
// inside list and the ids. Where both are held, B comes first.
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/core/tasks/undoable_command.h"
#include "applications/render/tools/selection_trackers.h"

#include <cstdint>
#include <functional>

namespace vm {

inline constexpr char16_t kCamerasLassoToolName[] = u"CamerasLassoSelect";
inline constexpr char16_t kCamerasRectToolName[] = u"CamerasRectSelect";
inline constexpr char16_t kCamerasLassoCommandName[] = u"Select cameras by lasso";
inline constexpr char16_t kCamerasRectCommandName[] = u"Select cameras by rectangle";

// The ribbon commands (ID_SELECT_CAMERAS_LASSO, ID_SELECT_CAMERAS_RECT);
// the 3-D view binds C and Shift+C to them.
inline constexpr std::uint32_t kCommandSelectCamerasLasso = 33090;
inline constexpr std::uint32_t kCommandSelectCamerasRect = 33089;
inline constexpr char16_t kMultiSelectHelpPage[] = u"./appbasics/multiselect.htm";

// The cursors by combine mode 0 to 3 (replace, add, intersect, remove).
inline constexpr std::uint32_t kCameraLassoCursors[4] = {350, 351, 352, 353};
inline constexpr std::uint32_t kCameraRectCursors[4] = {354, 355, 356, 357};
inline constexpr std::uint32_t kSelectionToolCursorPriority = 100;

// The node whose world transform places the camera centres.
inline constexpr char16_t kCameraCloudNodePath[] = u"reconstruction\\cameras\\cameraCloud";

// Application events the operations follow.
inline constexpr std::uint32_t kCameraToolComponentChanged = 0x5012;
inline constexpr std::uint32_t kCameraToolInputsChanged = 0x5100;

// What the tools use: the services (queues, events, stores, components,
// views, shell) and the Shift and Control keys held now, as
// ViewInputModifier bits (none held when empty). The key source must stay
// valid as long as a tool lives.
struct CameraSelectionSetup {
    AppServices services;
    std::function<std::uint32_t()> heldKeys;
};

// The operations, each also answering IToolOperation (its cursor),
// IAppEventListener and ITask (the worker). E_POINTER for a null out.
HRESULT createCameraLassoSelection(IFreeformSelectionOperation** out, const CameraSelectionSetup& setup);
HRESULT createCameraRectSelection(IRectSelectionOperation** out, const CameraSelectionSetup& setup);

// The tool commands: Execute (also the task's Invoke) pops the tool level
// when the tool is active, else pushes a new tool; Undo and Redo do
// nothing. E_POINTER for a null out.
HRESULT createSelectCamerasLassoCommand(IUndoableCommand** out, const CameraSelectionSetup& setup);
HRESULT createSelectCamerasRectCommand(IUndoableCommand** out, const CameraSelectionSetup& setup);

// Make the tool command and submit it to the main queue: the submit
// result, E_UNEXPECTED without the queues.
HRESULT postCamerasLassoSelect(const CameraSelectionSetup& setup);
HRESULT postCamerasRectSelect(const CameraSelectionSetup& setup);

} // namespace vm
