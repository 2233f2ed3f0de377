// The commands that make and change a component's clip box
// (clip_box_store.h). Three undoable commands change it:
// - "Clipping box set": the tool "ClippingBox" with a box-drawing handler;
//   three clicks draw a box, shown as the preview "ClippingBox", which on
//   commit becomes the clip box, and the editor opens on it;
// - "Clipping box edit": the tools "Navigation" and "BoxScale" over the
//   node "reconstruction\ClipBox" with the tool "ClippingBox" beside them;
//   every move of the node is copied into the clip box while they are
//   active, and the editor follows the current component;
// - "Clipping box update": installs a transform (or none) and keeps the
//   one it replaced for Undo.
// Undo and Redo of "set" and "edit" change nothing: their changes are the
// tools' activations (commands of their own) and the updates.
//
// User-interface thread only: the commands run on the main task queue.
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/app/jobs/model/clip_box_store.h"
#include "applications/core/tasks/undoable_command.h"
#include "applications/render/scene/scene_interfaces.h"

#include <cstdint>

namespace vm {

inline constexpr char16_t kClippingBoxToolName[] = u"ClippingBox";
// The drawn box before it is committed, and the node the editor moves.
inline constexpr char16_t kClipBoxPreviewNodeName[] = u"ClippingBox";
inline constexpr char16_t kClipBoxEditNodeName[] = u"ClipBox";

inline constexpr char16_t kClippingBoxSetCommandName[] = u"Clipping box set";
inline constexpr char16_t kClippingBoxEditCommandName[] = u"Clipping box edit";
inline constexpr char16_t kClippingBoxUpdateCommandName[] = u"Clipping box update";

// The cursor of the drawing tool, and how strongly it asks for it.
inline constexpr std::uint32_t kClippingBoxCursor = 371;
inline constexpr std::uint32_t kClippingBoxCursorPriority = 100;

// The box's look: white edges, translucent grey faces.
inline constexpr std::uint32_t kClipBoxEdgeColour = 0xFFFFFFFFu;
inline constexpr std::uint32_t kClipBoxFaceColour = 0x307F7F7Fu;

// "Adjust the clipping box" with a clip box: while a tool "ClippingBox" is
// active it deactivates level 1, else it submits "Clipping box edit".
HRESULT toggleClippingBoxEditing(const AppServices& services);
// "Adjust the clipping box" without one: "Clipping box set" for the current
// component (S_OK and nothing without one).
HRESULT startClippingBoxSet(const AppServices& services);
// The local transform of "reconstruction\reconstructionBox" as the clip
// box; the failure of finding the node.
HRESULT clippingBoxFromReconstructionRegion(const AppServices& services);
// "Clipping box update" of the current component with `transform` (null:
// the clip box goes). The failure of finding the current component.
HRESULT submitClippingBoxUpdate(const AppServices& services, const float* transform);

// The commands. Each needs the project state, the queues, the component
// list and the views (E_INVALIDARG without them); E_POINTER for a null out.
HRESULT createClippingBoxEditCommand(IUndoableCommand** out, const AppServices& services);
HRESULT createClippingBoxSetCommand(IUndoableCommand** out, const AppServices& services);
// `component` is held; E_INVALIDARG without it.
HRESULT createClippingBoxUpdateCommand(IUndoableCommand** out, const AppServices& services, IComponentEntry* component,
                                       const float* transform);

// A geometry node named `name` (in no scene) holding the box from
// (-1, -1, -1) to (1, 1, 1) with the colours above.
HRESULT createClipBoxNode(const char16_t* name, ISceneNode** out);

// The preview of a drawn box: rows 0 and 1 of `box`, twice row 2, and row
// 3 moved by row 2 back onto the base the drawing started from (plus when
// the box was drawn downwards along row 2, minus otherwise). `size` is the
// drawing's second corner minus its first.
void clipBoxPreviewMatrix(const float box[16], const float size[4], float out[16]);

} // namespace vm
