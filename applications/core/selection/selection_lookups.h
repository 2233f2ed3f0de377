// The control-point kinds of the current selection and of the hot items:
// the selection holder's member of the kind, or the highlight holder's
// object asked for the kind. Each reaches the holders through the
// registered application context; E_POINTER for a null out, E_FAIL when
// there is no context, holder or value, or nothing of the kind.
#pragma once

#include "applications/core/selection/id_set.h"

namespace vm {

HRESULT getSelectedControlPoints(IControlPointSet** out);
HRESULT getSelectedMeasurements(IMeasurementSet** out);
HRESULT getSelectedDistanceConstraints(IConstraintSet** out);
HRESULT getHotControlPoints(IControlPointSet** out);
HRESULT getHotMeasurements(IMeasurementSet** out);
HRESULT getHotDistanceConstraints(IConstraintSet** out);

// A new distance-constraint set holding `id`. E_POINTER for a null out.
HRESULT createSingleDistanceConstraintSet(IConstraintSet** out, std::uint32_t id);

} // namespace vm
