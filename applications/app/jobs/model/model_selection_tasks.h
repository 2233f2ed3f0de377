// The current model selection and the batch's model selection steps.
//
// The program keeps one selection of elements of one model (a vertex or
// triangle selection whose scope is the model's identifier), changed only
// by the undoable "Set Vertex Selection" command on the main queue. The
// selection steps pick elements of the active model on the processing
// queue and combine them with the current selection by a mode (0 replace,
// 1 union, 2 intersection, 3 difference, 4 symmetric difference); the
// filter and smoothing steps make a new model of the active one, which
// becomes the active item of its component.
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/core/selection/id_set.h"
#include "applications/core/tasks/task.h"
#include "applications/core/tasks/undoable_command.h"
#include "applications/document/model/model_document.h"

#include <cstdint>

namespace vm {

struct ISelectionFilter;
struct ISelectionHolder;

inline constexpr std::uint32_t kStageSelectionChange = 0x5224;
inline constexpr std::uint32_t kStageEdgeLengthSelection = 0x5225;
inline constexpr std::uint32_t kStageLargestComponent = 0x5226;
inline constexpr std::uint32_t kStageConnectivity = 0x5222;
inline constexpr std::uint32_t kStageSelectionStep = 0x4999;
inline constexpr std::uint32_t kStageFilterSelection = 10;
inline constexpr std::uint32_t kStageSmoothing = 12;

// The zero average edge length as stored.
inline constexpr double kStoredZeroEdgeLength = 2.220446049250313e-16;

// The current model selection with one reference; E_FAIL when there is
// none.
HRESULT getCurrentModelSelection(ISelectionSet** out);
// Whether the selection's scope is the model's identifier.
bool selectionBelongsTo(ISelectionSet* selection, IModelDocument* model);

// The filter that keeps the current model selection in the general
// selection while other objects are selected: a candidate object selection
// without a model selection member comes back with the current one
// appended; any other candidate, or any candidate while no model selection
// is current, comes back as it is. E_NOTIMPL for a candidate that is no
// object selection. The same object every call (stateless).
ISelectionFilter* modelSelectionFilter();
// Installs that filter on `holder` once: S_FALSE when it is already
// there, else the holder's answer. E_INVALIDARG for null.
HRESULT ensureModelSelectionFilter(ISelectionHolder* holder);

// "Set Vertex Selection": makes `selection` (null: none) current; undo and
// redo swap it with the one it replaced. Mirroring a new selection into
// the general selection installs the filter above on its holder.
HRESULT createSetVertexSelectionCommand(IUndoableCommand** out, ISelectionSet* selection);
// Submits the command to the main queue.
HRESULT postSetVertexSelectionCommand(IAppQueues* queues, ISelectionSet* selection);
// The selection that `picked` makes of `current` (either may be null) by
// `mode`; *out is null when nothing stays selected. When either is a region
// of the 3-D view (or a combination with one) the result is a lazy
// combination, the difference being the current selection minus the
// picked one.
HRESULT combineModelSelection(ISelectionSet* current, ISelectionSet* picked, std::uint32_t mode, ISelectionSet** out);
// The complement of `selection`: a view of its rows inverted, or for a
// region of the 3-D view every element of `model` but the region's (a lazy
// combination; E_INVALIDARG without the model).
HRESULT invertModelSelection(IReconstruction* model, ISelectionSet* selection, ISelectionSet** out);
// Combines a picked selection with the current one by `mode` and posts the
// result; a picked selection of another model (or none) replaces the
// current one for modes 0, 1 and 4 and clears it for 2 and 3. E_NOTIMPL
// for another mode.
HRESULT applyModelSelection(IAppQueues* queues, ISelectionSet* selection, std::uint32_t mode);

// The average edge length of the model (the active item when null),
// computed once where the task runs and stored by a call it posts to the
// main queue, where the panels read it; a zero length is stored as
// kStoredZeroEdgeLength. Once stored, 0x5092 {entry, model} is broadcast
// for the component entry holding the model, so that panels waiting for
// the length show it.
HRESULT createAverageEdgeLengthTask(ITask** out, const AppServices& services, IModelDocument* model);
// The part key map of the model attached to it (once: the document refuses
// a second one).
HRESULT createConnectivityTask(ITask** out, const AppServices& services, IModelDocument* model);
// The vertices of the triangles with an edge longer than `value` (kind 0)
// or `value` x the average edge length (kind 1), applied by `mode`; with
// `small` 1 those of the triangles whose longest edge is shorter.
HRESULT createEdgeLengthSelectionJob(ITask** out, const AppServices& services, IModelDocument* model, double value,
                                     std::uint32_t kind, std::uint32_t mode, std::uint32_t small = 0);
// The marginal vertices applied by `mode`.
HRESULT createMarginalTrianglesJob(ITask** out, const AppServices& services, IModelDocument* model, std::uint32_t mode);
// The largest connected component applied by `mode`, over the model's
// attached key map (made first when there is none).
HRESULT createLargestComponentTask(ITask** out, const AppServices& services, IModelDocument* model, std::uint32_t mode);
// A task that selects every element of the model `modelId` when it runs,
// by one "Set Vertex Selection" command posted to the main queue. E_FAIL
// for the all-zero id, E_INVALIDARG without queues or components; its run
// fails with the model look-up when no component holds the model.
HRESULT createModelPartRef(ITask** out, const AppServices& services, const GUID& modelId);
// Mode 0 inverts the current selection (without one, every element of the
// active model becomes selected); mode 1 clears it; mode 2 selects every
// element of the active model, whatever was selected. E_INVALIDARG for
// another mode.
HRESULT createSelectionChangeTask(ITask** out, const AppServices& services, std::uint32_t mode);
// A new model without the selected triangles; the selection must be the
// model's (E_UNEXPECTED otherwise) and is cleared afterwards.
HRESULT createFilterSelectionTask(ITask** out, const AppServices& services, IModelDocument* model);

struct SmoothingParams {
    std::uint32_t type = 0; // 0 noise removal (second order), 1 strong (first order)
    std::uint32_t style = 0; // 0 all, 1 surface, 2 border vertices
    float weight = 0.5f;
    std::int32_t iterations = 5; // below 0 counts as 0
};
// The four stored smoothing settings with their defaults.
SmoothingParams readSmoothingSettings(ISettingsStores* settingsStores);
// The same from `settings` (the defaults without one).
SmoothingParams readSmoothingSettingsFrom(IPropertySet* settings);
// A smoothed copy of the model (its selected region when the current
// selection is the model's) added as a new model.
HRESULT createSmoothingJob(ITask** out, const AppServices& services, IModelDocument* model,
                           const SmoothingParams& params);

namespace testing {
// Drops the current selection (tests only).
void resetCurrentModelSelection();
} // namespace testing

} // namespace vm
