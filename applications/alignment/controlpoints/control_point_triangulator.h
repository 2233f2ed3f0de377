// ControlPointTriangulator: places control points in an aligned component
// from their image measurements, and tells how far a point lands from a
// measurement in one image. The control-point store and the control-point
// panels create one per component and request.
//
// It copies the component's cameras into adjustment camera blocks at
// creation (image scale = the larger side of each input's image) and runs
// the engine's point triangulator over them: a fresh robust triangulation,
// a refinement and the mirroring of points behind the cameras. Measurements
// in images that are not cameras of the component are left out.
//
// One thread at a time: placeControlPoint works in the object's scratch.
#pragma once

#include "applications/coordsys/coordinate_system.h"
#include "applications/core/base/object_model.h"
#include "applications/document/component/component.h"
#include "applications/document/controlpoints/control_point_store.h"
#include "applications/imaging/input/alignment_front_end.h"

#include <cstdint>

namespace vm {

struct IControlPointTriangulator : IUnknown {
    static constexpr IID IID_ = makeGuid("CC405F36-E1C3-4002-8251-FE808D4FE568");

    // Triangulates `record` from its measurements (input index, normalised
    // x and y). `estimate` receives the triangulated homogeneous point;
    // `position` is the point's known coordinates (ground and check points:
    // converted by `transform` when one is given, then moved into the
    // component's georeferenced frame) or else the estimate; `error` is the
    // largest reprojection error of the estimate in pixels. With fewer than
    // two usable measurements a point with coordinates takes them as both
    // outputs (error over the usable measurements, 0 without any) and a
    // point without gives S_FALSE, outputs untouched. E_INVALIDARG for a
    // null record or one without a measurement list, E_POINTER for a null
    // output, E_OUTOFMEMORY, or the transform's failure.
    virtual HRESULT placeControlPoint(const ControlPoint* record, ICoordinateSystem* transform, double* position,
                                      double* estimate, float* error) = 0;
    // The distance in pixels between the projection of the homogeneous
    // `point` into the camera of `inputIndex` and the measurement (x, y);
    // -1 when that input is not a camera of the component, 100 when W is 0
    // or the point is not in front of the camera.
    virtual float measurementError(const double* point, float x, float y, std::uint32_t inputIndex) = 0;
};

// E_POINTER for a null out; E_INVALIDARG for a null component or front end;
// E_UNEXPECTED when the component's camera model has no adjustment
// descriptor; a camera whose input cannot be fetched ends the creation with
// the front end's code.
HRESULT createControlPointTriangulator(IControlPointTriangulator** out, IComponent* component,
                                       ISfmPipeline* frontEnd);

} // namespace vm
