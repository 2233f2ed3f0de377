// The undoable commands that add, remove and move image measurements of
// control points in the project's store. "Add Control Points Measurements"
// adds the items of a measurement list, finding each item's point by id or
// by name and creating the points it does not find; its Redo re-creates
// the same points and measurements with the ids of the first run. The
// removal adds the image to the point's rejected set, so that the image is
// not suggested again; the move re-triangulates a defined measurement's
// point. The commands run on the main queue; they broadcast 0x5806 (added)
// and 0x5807 (removed) with a MeasurementEvent, and 0x5808 (moved) with a
// measurement id set.
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/core/tasks/command_group.h"
#include "applications/core/tasks/undoable_command.h"
#include "applications/document/controlpoints/control_point_store.h"
#include "applications/document/controlpoints/measurement_list.h"

#include <cstdint>

namespace vm {

struct IProgressReportCallback;

inline constexpr std::uint32_t kAppEventControlPointsChanged = 0x5803;
inline constexpr std::uint32_t kAppEventMeasurementAdded = 0x5806;
inline constexpr std::uint32_t kAppEventMeasurementRemoved = 0x5807;
inline constexpr std::uint32_t kAppEventMeasurementMoved = 0x5808;

struct MeasurementEvent {
    std::uint32_t imageId;
    std::uint32_t measurementId;
    std::uint32_t pointId;
    std::uint32_t defined; // 1 defined, 0 suggested
};

// Single form: one defined measurement `record` (x and y used) of point
// `pointId` in the image; -1 creates a point on the first run. E_INVALIDARG
// for a null record or a point id no point has; E_UNEXPECTED when the point
// already has a defined measurement in the image.
HRESULT createAddMeasurementsCommand(IUndoableCommand** out, const AppServices& services, std::uint32_t imageId,
                                     const ImageMeasurement* record, std::int32_t pointId);
// List form: keeps the items whose point id is -1 or names a point without
// a measurement of either kind in the item's image (E_FAIL when none is
// left). The items are copied; their names are shared.
HRESULT createAddMeasurementsListCommand(IUndoableCommand** out, const AppServices& services, IMeasurementList* list,
                                         bool listForm, bool suggested, IProgressReportCallback* progress);
HRESULT postAddMeasurement(const AppServices& services, std::uint32_t imageId, const ImageMeasurement* record,
                           std::int32_t pointId);
HRESULT postAddMeasurementsList(const AppServices& services, IMeasurementList* list, IProgressReportCallback* progress);

// The measurement with the id in the image's list of the kind and its
// point (either out may be null); E_INVALIDARG when either is missing.
HRESULT findMeasurementAndPoint(IControlPointStore* store, std::uint32_t imageId, std::int32_t measurementId,
                                bool suggested, ImageMeasurement** outRecord, ControlPoint** outPoint);
// The id of the point's measurement of the kind in the image, or -1.
std::int32_t measurementIdOfPoint(IControlPointStore* store, std::int32_t pointId, std::uint32_t imageId,
                                  bool suggested);

// Removes the measurement with the id; nothing is read until Execute.
HRESULT createRemoveMeasurementCommand(IUndoableCommand** out, const AppServices& services, std::uint32_t imageId,
                                       std::int32_t measurementId, bool suggested);
// The same, the measurement named by its point (E_INVALIDARG when the point
// has no measurement of the kind in the image).
HRESULT createRemoveMeasurementCommandOfPoint(IUndoableCommand** out, const AppServices& services,
                                              std::uint32_t imageId, std::int32_t pointId, bool suggested);
// "RemoveControlPointMeasurement": the removal in a group.
HRESULT createRemoveMeasurementGroup(const AppServices& services, std::uint32_t imageId, std::int32_t measurementId,
                                     bool suggested, ICommandGroup** out);
HRESULT postRemoveMeasurement(const AppServices& services, std::uint32_t imageId, std::int32_t measurementId,
                              bool suggested);

// Moves the point's defined (suggested) measurement in the image.
HRESULT createMoveMeasurementCommand(IUndoableCommand** out, const AppServices& services, std::uint32_t imageId,
                                     std::int32_t pointId, float x, float y);
HRESULT createMoveSuggestionCommand(IUndoableCommand** out, const AppServices& services, std::uint32_t imageId,
                                    std::int32_t pointId, float x, float y);
// Submits the move of a defined measurement.
HRESULT submitMoveMeasurement(const AppServices& services, std::uint32_t imageId, std::int32_t pointId, float x,
                              float y);

// Shared by the measurement commands: the store through one reference for
// the length of a step, and submission to the main queue.
Holder<IControlPointStore> measurementStoreOf(IProjectStores* stores);
HRESULT submitToMainQueue(IAppQueues* queues, ITask* task);
HRESULT commandName(const char16_t* text, IString** out);

} // namespace vm
