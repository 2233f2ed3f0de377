// The errors of control points in exports: how far a point's known
// coordinates lie from where its image measurements place it, and how far
// each measurement lies from the projection of the point.
//
// With a component whose cameras can be read the point is placed afresh
// from its measurements in the component's cameras and each measurement is
// measured against that component; without one the store's own placement
// and errors are taken.
//
// The caller holds the store's lock around every call.
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/document/component/component.h"
#include "applications/document/controlpoints/control_point_store.h"
#include "applications/imaging/input/alignment_front_end.h"

#include <cstdint>

namespace vm {

struct IControlPointErrorCalculator : IUnknown {
    static constexpr IID IID_ = makeGuid("5B0E2C77-9A41-4F0B-8E3D-2D6A1C9F4E21");
    // Homogeneous positions in the component's frame: `first` the point's
    // known coordinates (its placement when it has none), `second` its
    // placement from its measurements; `maxError` the largest reprojection
    // error of the placement in pixels. S_FALSE (outputs untouched) for a
    // point that cannot be placed; E_INVALIDARG for an index past the store.
    virtual HRESULT GetPointPositions(std::uint32_t index, double first[4], double second[4], float* maxError) = 0;
    // The distance in pixels between measurement `entry` of the point and
    // the projection of its placement; negative when there is none (no
    // placement, an image that is not a camera of the component, an entry
    // past the list).
    virtual float GetMeasurementError(std::uint32_t index, std::uint32_t entry) = 0;
};

// E_INVALIDARG for a null store; E_POINTER for a null out. The component
// and the inputs may be null (the store's errors are used then).
HRESULT createControlPointErrorCalculator(IControlPointErrorCalculator** out, IControlPointStore* store,
                                          IComponent* component, ISfmPipeline* inputs);

} // namespace vm
