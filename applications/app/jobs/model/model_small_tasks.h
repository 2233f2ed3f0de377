// Small model tasks: the unwrap statistics of a model for the unwrap tool,
// the prune of a model's part nodes from the scene, the removal of the
// reconstruction box, the close-holes action of the tool panel, the
// command that shows an imported model and the expansion of a triangle
// selection to connected pieces.
//
// Threads: the unwrap statistics run on the background queue; the others
// on the main queue.
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/app/context/scene_paths.h"
#include "applications/core/properties/property_set.h"
#include "applications/core/tasks/task.h"
#include "applications/core/tasks/undoable_command.h"
#include "applications/document/component/component_records.h"
#include "applications/document/model/model_document.h"
#include "applications/imaging/lens/camera_record.h"

#include <cstdint>
#include <functional>

namespace vm {

// The smallest depth over focal length of the tie points inside the box
// (homogeneous positions; a zero weight is skipped) in the cameras that
// see them; 0 when no such point lies in front of a camera with a
// positive focal. Observations naming a camera past the count are
// skipped.
double minimalTexelSize(const CameraRecord* cameras, std::uint32_t cameraCount, const TrackPoint* points,
                        std::uint32_t pointCount, const ModelBox& box);

// The statistics of `model` for the unwrap tool: the mean edge length
// (the stored one when above 0), the unwrapped area without edges longer
// than threshold times that length (the stored one when the threshold, as
// a float, is the stored one), the minimal texel size (the stored one when
// above 0); all four stored, 0x5092 {entry, model} announced, the project
// marked modified. E_INVALIDARG for a null model. The task stores them as
// it runs, for a job that reads them next on its own thread.
HRESULT createUnwrapStatisticsTask(ITask** out, const AppServices& services, IModelDocument* model, double threshold);
// The same measured on the background queue; the figures are stored, and
// announced, by a call that task posts to the main queue, where the panels
// read them. When measuring fails, `failed` (when set) runs on the main
// queue instead: the window closes the unwrap tool's panel.
HRESULT postUnwrapStatistics(const AppServices& services, IModelDocument* model, double threshold,
                             std::function<void()> failed = {});

// A part node's name "p<a>_<b>" read as its two numbers; false otherwise.
bool parsePartNodeName(const char16_t* name, std::int32_t* first, std::int32_t* second);
// Removes the children of `nodePath` named "p<a>_<b>" whose <b> differs
// from `keep`, in scene order; the first failing removal ends the task.
HRESULT createPruneModelPartNodesTask(ITask** out, IRenderScene* scene, const char16_t* nodePath, std::int32_t keep);

// "DeleteObject" of the "reconstruction\reconstructionBox" node, submitted
// to the main queue: its undo puts the node back with its transform.
// E_INVALIDARG without a "reconstruction" node.
HRESULT removeReconstructionBox(const AppServices& services);

// The close-holes action: the edge limit "chtpMaxEdgesCount" (default
// 1024) of `settings`; without an active model the box "A model must be
// selected."; a model that may contain defects asks first, then a
// selection of the active model is confirmed (6645); then the close-holes
// job. S_FALSE when nothing started.
HRESULT runCloseHolesAction(const AppServices& services, IPropertySet* settings);

// Shows the model (the entry's shown model and the active item) and clears
// the selection, each as a command of its own; its own undo and redo do
// nothing.
HRESULT createShowModelAndSelectionCommand(IUndoableCommand** out, const AppServices& services, IModelDocument* model);
HRESULT postShowModelAndSelection(const AppServices& services, IModelDocument* model);

// Progress stages of the selection expansion: the whole, and the growth.
inline constexpr std::uint32_t kExpandSelectionStage = 0x5220;
inline constexpr std::uint32_t kExpandSelectionGrowStage = 0x5221;

// Grows the current model selection to the whole connected pieces of
// surface it touches, on the processing queue, and applies the result as
// the undoable "Set Vertex Selection" on the main queue. Without a model
// selection, or with one of a model no component holds: E_FAIL and
// nothing posted. The growth
// works out its connectivity itself.
HRESULT createExpandTriangleSelectionTask(ITask** out, const AppServices& services);
HRESULT postExpandTriangleSelection(const AppServices& services);

} // namespace vm
