// What the 3-D widgets share to make their edits undoable: the marker
// node, a box-shaped scene node that shows an oriented box (the
// reconstruction box and other box markers); "Set Transform", which sets
// one node's local transform; and "Transform", which records the local
// transforms of a set of nodes before and after an interactive drag, so
// that the drag, made directly on the nodes while the pointer moves,
// becomes one undo step.
//
// User-interface thread only: the widgets move the nodes there and the
// main task queue runs the commands there.
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/core/tasks/undoable_command.h"
#include "applications/render/scene/scene_interfaces.h"
#include "platform/guid.h"

#include <cstdint>

namespace vm {

// The views a marker node is drawn in.
inline constexpr std::uint32_t kMarkerNodeViewMask = 9;
inline constexpr std::uint32_t kMarkerEdgeColour = 0xFFFFFFFFu;
// Translucent grey faces, the last one translucent yellow, in the order
// the box geometry takes them.
inline constexpr std::uint32_t kMarkerFaceColour = 0x307F7F7Fu;
inline constexpr std::uint32_t kMarkerLastFaceColour = 0x307F7F00u;

// A geometry node named `name` (in no scene, bound to no view) holding the
// box from (-1, -1, -1) to (1, 1, 1): placed by a box matrix (axes times
// half-extents, centre in the last row) it shows any oriented box. View
// mask kMarkerNodeViewMask. E_POINTER for a null out; the node's failures
// unchanged.
HRESULT createMarkerNode(const char16_t* name, ISceneNode** out);

// "Set Transform": Execute and Redo set `transform` as the node's local
// transform, Undo the one the node had when the command was made. Undo
// and Redo answer S_OK whatever the node answers. E_POINTER for a null
// out, E_INVALIDARG for a null node or transform.
HRESULT createSetTransformCommand(IUndoableCommand** out, ISceneNode* node, const float transform[16]);

// The drag side of "Transform": the handler moves the nodes itself and
// tells the command when the drag ends.
struct ITransformRecorder : IUnknown {
    static constexpr IID IID_ = makeGuid("8EA865FE-7FAF-4297-A9F2-83C1D0D4F104");
    // Every node notifies its listeners of a transform change.
    virtual HRESULT markChanged() = 0;
    // Takes every node's current local transform as the one after the drag.
    virtual HRESULT recordFinalTransforms() = 0;
};

// "Transform" over the members of `nodes` (an IObjectSelection, read at
// creation; the caller keeps its reference) that answer ISceneNode, in
// their order, each with its local transform now as the one before the
// drag. Members that cannot be fetched or are no scene nodes are passed
// over; a list of another kind, or none, gives a command without nodes,
// whose Undo and Redo do nothing. The command also answers ITask and
// IUndoableCommand: Invoke and Execute mark the nodes changed (the drag
// already moved them); Undo and Redo set the before or after transforms.
// E_POINTER for a null out, E_OUTOFMEMORY.
HRESULT createTransformCommand(ITransformRecorder** out, IUnknown* nodes);

} // namespace vm
