// The current length of a distance constraint: the distance of its two end
// points' triangulated positions, as the exports report it and the 3-D
// view labels it.
#pragma once

#include "applications/document/component/component.h"
#include "applications/document/controlpoints/control_point_store.h"

namespace vm {

// The distance of the two first end points' triangulated positions (in the
// component's work frame when it is georeferenced), divided by the default
// system's length factor. 0 when either position is not triangulated
// (w = 0). E_INVALIDARG for a missing point or list. Takes the store's
// lock, which may already be held.
HRESULT calculatedConstraintDistance(IControlPointStore* store, IComponent* component, const DistanceConstraint& record,
                                     double* distance);
// The distance of two component-frame positions measured the same way (in
// the work frame when the component is georeferenced, divided by the
// default system's length factor). E_POINTER for a null argument.
HRESULT calculatedPointDistance(IControlPointStore* store, IComponent* component, const double a[3], const double b[3],
                                double* distance);
// The default system's units-to-metre factor; 1 without a system or for a
// factor that is not a positive finite number.
double defaultUnitsToMetre(IControlPointStore* store);
// The same for the constraint at a store index. E_INVALIDARG for an index
// past the store's constraints.
HRESULT constraintDistanceAt(IControlPointStore* store, IComponent* component, std::uint32_t constraintIndex,
                             double* distance);

} // namespace vm
