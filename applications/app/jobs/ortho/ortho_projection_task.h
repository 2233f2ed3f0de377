// The ortho projection task: a new orthographic projection calculated from
// a model on the processing queue. Set up on the calling thread, it finds
// the model ("selected": the active item, whose name and id are written
// back into the parameters; otherwise by the parameters' model id, then by
// their model name), rebases the region onto the model's component, takes
// the view frame of the region's box from the parameters' box side with
// their raster size and builds the calculation input (georeferenced in the
// region's system when the region is; vertex colours when the colour source
// is "coloring"; the parameters' back-face type and colour). The set-up
// also keeps the current model selection when it is the model's, so that
// the run never reads the selection the UI thread changes.
//
// The run, inside stage 0x5054: from the model (`bEmpty`, the whole-region
// flag, clear) a stage 0x3200 of weight 0.2 cuts the selected part out of
// the model and post-steps it (border smoothing), without a selection the
// whole model is the source; then a stage 0x3200 of weight 0.7 calculates
// the projection from the source. With the whole-region flag one stage
// 0x3200 of weight 0.9 calculates it from the whole model. An ortho
// document of the parameters, the region and the projection is added to
// the model's component through the main queue; a failure adds nothing.
// With `bShowOrthoProjection` (select-after) a projection made from the
// model is handed to the ortho selection sink. The project is marked
// modified after every run.
//
// The recalculation rebuilds the selected projections from their own
// parameters (the whole-region flag cleared) in one weighted sequence
// (stage 0x5055, each step 1/count) and removes the old projections as one
// undo step only when the whole sequence succeeded.
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/app/jobs/common/task_sequence.h"
#include "applications/core/selection/id_set.h"
#include "applications/core/tasks/task.h"
#include "applications/core/tasks/undoable_command.h"
#include "applications/document/ortho/ortho_parameters.h"
#include "applications/document/ortho/reconstruction_region.h"

namespace vm {

inline constexpr std::uint32_t kOrthoProjectionJobStage = 0x5054;
inline constexpr std::uint32_t kOrthoRecalculationStage = 0x5055;
inline constexpr std::uint32_t kOrthoCalculationStage = 0x3200;
inline constexpr float kOrthoExtractionWeight = 0.2f;
inline constexpr float kOrthoFromModelWeight = 0.7f;
inline constexpr float kOrthoWholeRegionWeight = 0.9f;

// Where a projection made with select-after goes: a set holding its id,
// which replaces the current ortho selection. The caller that starts the
// task hands it in with the services the task was made with; without a
// sink (no object selection in this program) nothing is selected.
using OrthoSelectionSink = HRESULT (*)(const AppServices& services, IDocumentSet* selection);

// E_INVALIDARG without the queues, the project's state and stores or the
// component list; E_UNEXPECTED without parameters or region; the model
// look-up's failure; the frame's and the input's failures.
HRESULT createOrthoProjectionTask(ITask** out, const AppServices& services, IOrthoParameters* parameters,
                                  IReconstructionRegion* region, OrthoSelectionSink selectionSink = nullptr);
// Creates the task and posts it to the processing queue.
HRESULT postOrthoProjectionTask(const AppServices& services, IOrthoParameters* parameters,
                                IReconstructionRegion* region, OrthoSelectionSink selectionSink = nullptr);
// The task's run on the calling thread.
HRESULT runOrthoProjectionTask(ITask* task);

// The sequence that recalculates every ortho projection of `selection`
// (ids that name no projection are skipped): one ortho projection task per
// projection over a copy of its parameters with the whole-region flag
// cleared, each of weight 1/count. The first failing task creation ends
// the build with its code. Every task hands its select-after projection to
// `selectionSink`.
HRESULT buildOrthoRecalculationJob(const AppServices& services, IDocumentSet* selection, ITaskSequence** out,
                                   OrthoSelectionSink selectionSink = nullptr);
// Runs `job`; only when it succeeds is `command` (null: none) submitted to
// the main queue. The task's result is the job's.
HRESULT createJobThenCommandTask(ITask** out, IAppQueues* queues, ITask* job, IUndoableCommand* command);
// The recalculation job followed by the removal of the old projections
// ("opDelCmdSeq"), as one task for the processing queue.
HRESULT createOrthoRecalculationTask(ITask** out, const AppServices& services, IDocumentSet* selection,
                                     OrthoSelectionSink selectionSink = nullptr);
// Posts that task to the processing queue.
HRESULT recalculateSelectedOrthoProjections(const AppServices& services, IDocumentSet* selection,
                                            OrthoSelectionSink selectionSink = nullptr);

namespace testing {
// The model selection the task's set-up kept (no reference), or null.
ISelectionSet* orthoTaskSelection(ITask* task);
// Whether the task's calculation draws the colour and depth layers.
bool orthoTaskDrawsLayers(ITask* task);
} // namespace testing

} // namespace vm
