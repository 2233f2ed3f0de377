// The commit of the suggested 3-D point: "Commit Suggested Control Point
// and Image Measurements from 3D View" writes the picked position into a
// new point, or into the one selected point that has no measurements yet,
// and adds the point's projections as suggested measurements. Undo puts
// back what it wrote into an existing point: both list headers' positions
// and the component id of its suggestion state. Also the camera votes of
// the tie points near a 3-D position.
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/coordsys/coordinate_system.h"
#include "applications/core/tasks/undoable_command.h"
#include "applications/document/component/component_records.h"
#include "applications/document/controlpoints/control_point_store.h"

#include <cstdint>

namespace vm {

// `pointId` -1 creates a point. `record` is the store's suggestion point
// (position and projections); `componentGuid` the component it was picked
// in. E_INVALIDARG for a null record.
HRESULT createCommitSuggestedMeasurementsCommand(IUndoableCommand** out, const AppServices& services,
                                                 std::int32_t pointId, const PointMeasurementList* record,
                                                 const GUID& componentGuid);
HRESULT postCommitSuggestionToPoint(const AppServices& services, std::int32_t pointId,
                                    const PointMeasurementList* record, const GUID& componentGuid);
HRESULT postCommitSuggestionAsNewPoint(const AppServices& services, const PointMeasurementList* record,
                                       const GUID& componentGuid);
// The panel's commit: nothing (S_FALSE) without a suggestion point; into
// the selected point when exactly one is selected and it has an empty
// defined list and no suggestions; else as a new point.
HRESULT commitSuggestedPoint(const AppServices& services, const std::int32_t* selectedIds, std::uint32_t count);

// Adds to counts[camera] one per observation of every tie point near
// `point`: within ratio times the distance of the nearest tie point, per
// axis and in sum of squares. Observations of cameras at or beyond
// `cameraCount` are skipped. Nothing for no points or a negative ratio.
void findNearestPointOnRays(std::uint32_t* counts, std::uint32_t cameraCount, const double point[3],
                            const TrackPoint* points, std::uint32_t pointCount, double ratio);

// The current component's work frame: its rotation (row by row) and origin
// when it is georeferenced (flags & 0xC0000), else identity and zero with
// S_FALSE. E_FAIL without a current component.
HRESULT getWorkTransform(IComponentStore* components, double rotation[9], double origin[3]);
// The system of the settings' "CoordinateSystemGroundPointsType" and
// "CoordinateSystemGroundPoints" from the stores' table; E_FAIL without
// the table or the settings.
HRESULT getGroundPointCoordinateSystem(const AppServices& services, ICoordinateSystem** out);
// out = R^T (p / w) + origin, a point of the common frame, then from the
// common frame into `system` (or, when null, the ground-point system). E_INVALIDARG for a missing input or w = 0 (out
// untouched).
HRESULT transformLocalPoint(const AppServices& services, double out[3], const double point[4], const double rotation[9],
                            const double origin[3], ICoordinateSystem* system);
// The distance of two homogeneous points after both are taken into the
// ground-point system through the work frame.
HRESULT groundDistance(const AppServices& services, double* distance, const float a[4], const float b[4]);

} // namespace vm
