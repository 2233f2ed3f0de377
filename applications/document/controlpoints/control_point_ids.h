// The control-point ids a command works on (those of a selection, or every
// point of the store), and how the control-point kinds of a selection touch
// each other through the store.
#pragma once

#include "applications/core/selection/id_set.h"
#include "applications/document/controlpoints/control_point_store.h"

#include <cstdint>
#include <vector>

namespace vm {

// With a non-empty set its ids in the set's iteration order; otherwise the
// ids of all points of the store in index order. E_FAIL without a store,
// E_OUTOFMEMORY (`out` then empty).
HRESULT getControlPointIds(IControlPointStore* store, IControlPointSet* set, std::vector<std::int32_t>& out);

// Whether some control point has a measurement in `a` and one in `b` (point
// ids the store does not know are skipped). False for a null argument or
// without a store.
bool measurementSetsShareControlPoint(IControlPointStore* store, IMeasurementSet* a, IMeasurementSet* b);
// Whether the set holds the point of some measurement of `measurements`.
// False for a null argument or without a store.
bool controlPointSetTouchesMeasurements(IControlPointStore* store, IControlPointSet* points,
                                        IMeasurementSet* measurements);
// Whether some constraint of the set (found by id) has among the end points
// its type uses one whose point has a measurement in `measurements`
// (unassigned end points and indices without a point skipped). False for a
// null argument or without a store.
bool constraintsTouchMeasurements(IControlPointStore* store, IConstraintSet* constraints,
                                  IMeasurementSet* measurements);

} // namespace vm
