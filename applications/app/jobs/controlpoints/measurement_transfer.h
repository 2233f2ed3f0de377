// The compound edits behind dragging image measurements around the
// control-point list: moving them onto an existing point, making each one
// a point of its own, or moving them all onto one new point. Each edit is
// one command group, one entry in the undo history, built out of the
// measurement commands and submitted to the main queue only when every
// step of building it succeeded.
//
// The measurement sets are keyed by measurement id and carry the image's
// input id (first) and the control-point id (second) of each measurement.
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/core/selection/id_set.h"
#include "applications/core/tasks/command_group.h"
#include "applications/document/controlpoints/measurement_list.h"

#include <cstdint>

namespace vm {

// Appends the removal of the measurement (suggested: the rejection of the
// suggestion) to the group.
HRESULT addRemoveMeasurement(ICommandGroup* group, const AppServices& services, std::uint32_t imageId,
                             std::int32_t measurementId, bool suggested);
// Appends "Add Control Points Measurements" of one record to point
// `targetId` (-1: a new point).
HRESULT addAddMeasurement(ICommandGroup* group, const AppServices& services, std::uint32_t imageId,
                          const ImageMeasurement& record, std::int32_t targetId);
// Appends "Add Control Points Measurements" built from the list: all items
// with target -1 go to one new point; items whose target already measures
// the image are dropped (E_FAIL when none is left).
HRESULT addAddMeasurementsFromList(ICommandGroup* group, const AppServices& services, IMeasurementList* list);

// "Transfer Control Point Measurements": the defined measurements of the
// set move onto the point with `targetId`, replacing its suggestions in
// those images; images the target already measures are skipped and
// reported as duplicates in a notification. A group left empty is not
// submitted. E_FAIL without a store, E_UNEXPECTED when no point has the id.
HRESULT transferMeasurements(const AppServices& services, IMeasurementSet* set, std::int32_t targetId);
// "d&d Control Points": every defined measurement of the set becomes a
// control point of its own; suggestions are left alone.
HRESULT splitMeasurementsToNewPoints(const AppServices& services, IMeasurementSet* set);
// "Create New Control Point With Measurements": every measurement of the
// set, defined or suggested, moves onto one new point (E_FAIL when the set
// names none).
HRESULT createPointFromMeasurements(const AppServices& services, IMeasurementSet* set);

} // namespace vm
