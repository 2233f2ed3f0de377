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

// IControlPointTriangulator is declared beside the store, which holds one.


// E_POINTER for a null out; E_INVALIDARG for a null component or front end;
// E_UNEXPECTED when the component's camera model has no adjustment
// descriptor; a camera whose input cannot be fetched ends the creation with
// the front end's code.
HRESULT createControlPointTriangulator(IControlPointTriangulator** out, IComponent* component,
                                       ISfmPipeline* frontEnd);

} // namespace vm
