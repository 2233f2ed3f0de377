// "SetViewCameraProjection": the undoable switch of a 3-D view's camera
// between perspective, parallel and the fixed axis views (the preset box
// and the keypad keys of the view). The camera moves so that the pivot
// stays on the same pixel and at the same distance; its own axes (rows 0
// to 2 of the node's transform) stay as they were, since the fixed views
// put theirs into the camera matrix only.
//
// Execute computes the new pose; Undo sets the old projection type and
// then the old transform, Redo the new ones, exactly the stored bits and
// without recomputing. A pose that comes out not finite (a camera with an
// infinite axis, a pivot at infinity) is refused: the camera keeps its
// type and pose, Execute answers E_FAIL and the command leaves the
// executor's history.
//
// User-interface thread only (the main queue).
#pragma once

#include "applications/core/tasks/task_executor.h"
#include "applications/core/tasks/undoable_command.h"
#include "applications/render/renderer_interfaces.h"
#include "applications/render/tools/selection_frame_source.h"

#include <cstdint>

namespace vm {

inline constexpr char16_t kSetViewCameraProjectionName[] = u"SetViewCameraProjection";

// `view` gives the camera (getCamera) and the target's size (the view
// block); `pivot` places the point kept on screen (frame type
// SelectionFrameType::PivotWorldAxes with the camera as reference). Without
// a pivot, or when it fails, the world origin is kept. `projection` is a
// ViewProjection type. E_POINTER for a null out, E_INVALIDARG without a
// view; a view without a camera fails each step with its own code.
// `executor`, when given, is the one the command runs on (no reference): a
// refused Execute takes the command out of its history again.
HRESULT createSetViewCameraProjectionCommand(IUndoableCommand** out, IRenderTarget* view, ISelectionFrameSource* pivot,
                                             std::uint32_t projection, ITaskExecutor* executor = nullptr);

// Creates the command and submits it to `executor`: the submit's result.
// E_INVALIDARG without an executor.
HRESULT postSetViewCameraProjectionCommand(ITaskExecutor* executor, IRenderTarget* view, ISelectionFrameSource* pivot,
                                           std::uint32_t projection);

// The projection type of each item of the view's preset box, in order
// (Perspective, Parallel, Top, Bottom, Left, Right, Front, Back), which the
// keypad keys 0 to 7 select too. 0 for an index past the list.
std::uint32_t presetProjection(std::uint32_t itemIndex);

} // namespace vm
