// The camera source of meshing from tie points: it answers the depth-sample
// interface with no samples, one camera record per camera of a camera table
// and a given box (the sparse points' bounds), so the part geometry can run
// over a sample set of tie points in place of the depth-sample object.
//
// Camera records: the back-projection (R^-1 K^-1 by columns, then the
// centre) turned by the source's rotation; pixel scales 1 and 1; the window
// (0, 0, 1, 1), the whole image; the length of the box diagonal as depth
// limit; the image width and height; the camera index as index and as key;
// the camera's depth weight.
//
// Threads: filled once at creation, then read by any number of threads.
#pragma once

#include "applications/core/math/matrix.h"
#include "applications/imaging/camera/camera_image_source.h"
#include "applications/mvs/samples/depth_sample_object.h"
#include "platform/hresult.h"

namespace vm {

// box: min, max. rotation: nine floats row after row, or null for the
// identity. E_POINTER for a null out or table, E_OUTOFMEMORY; the first
// failing camera call of the table ends the creation with its code; a
// camera whose matrices cannot be inverted gives E_INVALIDARG.
HRESULT createSparseCameraSource(IDepthSampleSource** out, const Vector4f box[2], ICameraImageSource* cameras,
                                 const float* rotation);

} // namespace vm
