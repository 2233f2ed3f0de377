/*
 * Measures lengths between component-frame points, either for a stored distance constraint or for
 * two positions handed in. Constraint end points are first turned from homogeneous to plain
 * coordinates. Both routes then move the points into the work frame, take the straight distance
 * there and divide it by the default system's length factor. The lookup by index ends in the same
 * calculation as the lookup by record, so the two agree.
 */
#include "applications/app/project/constraint_distance.h"

#include <cmath>
#include <cstring>

namespace vm {

namespace {

// Either of the two bits is enough for a component to count as georeferenced.
constexpr std::uint32_t kGeoreferencedFlags = 0xC0000;

// A component-frame point in the work frame (unchanged for a component
// that is not georeferenced).
void workFramePoint(IComponent* component, const double p[3], double out[3])
{
    // A missing rotation acts as identity and a missing origin as zero. `out` must not overlap
    // `p`, because each row still reads all three input values after earlier outputs are written.
    if (component && (component->getFlags() & kGeoreferencedFlags)) {
        const double* r = component->getGeoRotation();
        const double* o = component->getOrigin();
        for (int i = 0; i < 3; ++i)
            out[i] = (r ? r[3 * i] * p[0] + r[3 * i + 1] * p[1] + r[3 * i + 2] * p[2] : p[i]) + (o ? o[i] : 0.0);
    } else {
        std::memcpy(out, p, sizeof(double) * 3);
    }
}

bool framePosition(const ControlPoint& point, double out[3])
{
    // The position is homogeneous: (2, 4, 6, 2) stands for (1, 2, 3). A weight of zero or one that
    // is not finite is refused before the division.
    const PointMeasurementList* list = point.measurements;
    if (!list || list->position[3] == 0.0 || !std::isfinite(list->position[3]))
        return false;
    for (int k = 0; k < 3; ++k)
        out[k] = list->position[k] / list->position[3];
    return true;
}

double workFrameDistance(IComponent* component, const double a[3], const double b[3])
{
    double wa[3], wb[3];
    workFramePoint(component, a, wa);
    workFramePoint(component, b, wb);
    double sum = 0;
    for (int k = 0; k < 3; ++k)
        sum += (wa[k] - wb[k]) * (wa[k] - wb[k]);
    return std::sqrt(sum);
}

} // namespace

HRESULT calculatedConstraintDistance(IControlPointStore* store, IComponent* component, const DistanceConstraint& record,
                                     double* distance)
{
    if (!distance)
        return E_POINTER;
    *distance = 0;
    // Negative ids are refused before the casts below, which would turn -1 into index 4294967295.
    if (!store || record.endpoints[0] < 0 || record.endpoints[1] < 0)
        return E_INVALIDARG;
    // The lock covers the reading of both points, since `a` and `b` point at the store's own
    // records. There is no return before the unlock.
    store->lock();
    const ControlPoint* a = store->controlPointAt(static_cast<std::uint32_t>(record.endpoints[0]));
    const ControlPoint* b = store->controlPointAt(static_cast<std::uint32_t>(record.endpoints[1]));
    HRESULT hr = (a && b) ? S_OK : E_INVALIDARG;
    double pa[3], pb[3];
    // An untriangulated end point has no position: distance and error 0.
    if (SUCCEEDED(hr) && framePosition(*a, pa) && framePosition(*b, pb))
        *distance = workFrameDistance(component, pa, pb) / defaultUnitsToMetre(store);
    store->unlock();
    return hr;
}

HRESULT calculatedPointDistance(IControlPointStore* store, IComponent* component, const double a[3], const double b[3],
                                double* distance)
{
    if (!distance)
        return E_POINTER;
    *distance = 0;
    // A null store is accepted here, unlike for constraints: the factor is then 1.
    if (!a || !b)
        return E_POINTER;
    *distance = workFrameDistance(component, a, b) / defaultUnitsToMetre(store);
    return S_OK;
}

double defaultUnitsToMetre(IControlPointStore* store)
{
    // The factor is metres per unit, so dividing by it turns metres into units: 5 m at 0.3048
    // gives about 16.4.
    double factor = 1.0;
    Holder<ICoordinateSystem> system;
    if (store && SUCCEEDED(store->getDefaultCoordinateSystem(system.put())) && system &&
        FAILED(system->getUnitsToMeter(&factor)))
        factor = 1.0;
    // The negated comparison also catches NaN, which `factor <= 0.0` would let through to the
    // division.
    if (!(factor > 0.0) || !std::isfinite(factor))
        factor = 1.0;
    return factor;
}

HRESULT constraintDistanceAt(IControlPointStore* store, IComponent* component, std::uint32_t constraintIndex,
                             double* distance)
{
    if (!distance)
        return E_POINTER;
    *distance = 0;
    if (!store)
        return E_INVALIDARG;
    // Held across the nested call so that `record` stays valid. That call takes the lock again, so
    // the lock has to be re-entrant.
    store->lock();
    const DistanceConstraint* record = store->getDistanceConstraint(constraintIndex);
    const HRESULT hr = record ? calculatedConstraintDistance(store, component, *record, distance) : E_INVALIDARG;
    store->unlock();
    return hr;
}

} // namespace vm
