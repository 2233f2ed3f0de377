/*
 * Gives the positions and reprojection errors of control points from one of two sources. init
 * tries to build a triangulator from the component, and whether that worked decides the source for
 * the object's whole life: the triangulator if there is one, else the placement and errors kept in
 * the store. Both queries look the point up in the store first.
 */
#include "applications/app/exports/control_point_error_calculator.h"

#include "applications/alignment/controlpoints/control_point_triangulator.h"
#include "applications/coordsys/coordinate_system.h"

#include <cmath>
#include <cstring>

namespace vm {

namespace {

// The fourth coordinate is the divisor of the homogeneous position, so it must be finite and not 0
// before anyone divides by it.
bool hasPlacement(const ControlPoint& point)
{
    return point.measurements && point.measurements->position[3] != 0.0 &&
           std::isfinite(point.measurements->position[3]);
}

class ControlPointErrorCalculator final : public ComObject<ControlPointErrorCalculator, IControlPointErrorCalculator> {
public:
    HRESULT init(IControlPointStore* store, IComponent* component, ISfmPipeline* inputs)
    {
        if (!store)
            return E_INVALIDARG;
        store_.retain(store);
        // A component whose cameras cannot be read leaves the store's
        // errors.
        if (component && inputs && component->getCameraCount() > 0 &&
            FAILED(createControlPointTriangulator(triangulator_.put(), component, inputs)))
            triangulator_.reset();
        return S_OK;
    }

    HRESULT GetPointPositions(std::uint32_t index, double first[4], double second[4], float* maxError) override
    {
        if (!first || !second || !maxError)
            return E_POINTER;
        ControlPoint* point = store_->controlPointAt(index);
        if (!point)
            return E_INVALIDARG;
        Holder<ICoordinateSystem> system;
        VM_RETURN_IF_FAILED(store_->getControlPointCoordinateSystem(index, system.put()));
        // A point without a measurement list skips this branch and ends at the placement test
        // below with S_FALSE.
        if (triangulator_ && point->measurements) {
            // The triangulator writes to locals, so the caller's arrays stay untouched unless the
            // result is S_OK.
            double position[4] = {}, estimate[4] = {};
            float error = -1.0f;
            const HRESULT hr = triangulator_->placeControlPoint(point, system.get(), position, estimate, &error);
            if (hr != S_OK)
                return FAILED(hr) ? hr : S_FALSE;
            std::memcpy(first, position, sizeof position);
            std::memcpy(second, estimate, sizeof estimate);
            *maxError = error;
            return S_OK;
        }
        if (!hasPlacement(*point))
            return S_FALSE;
        double known[3] = {point->position[0], point->position[1], point->position[2]};
        // A tie point has no known coordinates, so its own placement stands in: {2, 4, 6, 2} gives
        // 1, 2, 3. Other points are converted from their own system, or taken as they are without
        // one.
        if (point->type == kControlPointTie) {
            const double* h = point->measurements->position;
            for (int k = 0; k < 3; ++k)
                known[k] = h[k] / h[3];
        } else if (system) {
            VM_RETURN_IF_FAILED(coordsys::storedPositionToCommon(system.get(), known));
        }
        first[0] = known[0];
        first[1] = known[1];
        first[2] = known[2];
        first[3] = 1.0;
        // Copied without dividing, so the fourth value need not be 1 as it is in `first`; callers
        // divide by it themselves.
        std::memcpy(second, point->measurements->position, 4 * sizeof(double));
        *maxError = point->error;
        return S_OK;
    }

    float GetMeasurementError(std::uint32_t index, std::uint32_t entry) override
    {
        ControlPoint* point = store_->controlPointAt(index);
        // The entry is checked against the list here because it indexes the entries directly
        // further down.
        if (!point || !point->measurements || entry >= point->measurements->count)
            return -1.0f;
        if (!triangulator_)
            return store_->measurementReprojectionError(point->measurements, entry);
        // The triangulator measures against the placement, so one is required here; the store's
        // own error above is returned without this test.
        if (!hasPlacement(*point))
            return -1.0f;
        const PointMeasurementEntry& e = point->measurements->entries()[entry];
        return triangulator_->measurementError(point->measurements->position, e.x, e.y, e.inputId);
    }

private:
    Holder<IControlPointStore> store_;
    // Null when no component or inputs were given, the component has no cameras, or creation
    // failed.
    Holder<IControlPointTriangulator> triangulator_;
};

} // namespace

HRESULT createControlPointErrorCalculator(IControlPointErrorCalculator** out, IControlPointStore* store,
                                          IComponent* component, ISfmPipeline* inputs)
{
    return createObject<IControlPointErrorCalculator, ControlPointErrorCalculator>(out, store, component, inputs);
}

} // namespace vm
