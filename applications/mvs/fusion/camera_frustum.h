// Whether a camera can see an axis-aligned box: the planes of a camera's
// whole view volume, or of the narrower volume through which it sees a given
// box, and the test of a box against such planes.
//
// A world point X has camera coordinates (x', y', z', w') = M^-1 (X, 1), M
// having the record's four vectors as columns; it lies in the image when
// 0 <= x'/z' <= W sx and 0 <= y'/z' <= H sy with z' > 0, and within reach
// when z' <= f w' (f the record's depth limit).
#pragma once

#include "applications/core/math/matrix.h"
#include "applications/mvs/samples/depth_sample_object.h"

namespace vm {

// Two groups of planes, each four vectors: the coefficients of x, of y, of z
// and the constant term, lane k of the four forming plane k. A point is on
// the inner side of a plane when a x + b y + c z + d > 0. Lanes 0 to 2 of
// both groups are the six planes; lane 3 is 0 and never read.
struct CameraFrustum {
    Vector4f group[2][4];
};

static_assert(sizeof(CameraFrustum) == 128);

// The planes of the camera's whole view volume.
void buildCameraFrustum(const DepthSampleCamera& camera, CameraFrustum& out);

// The planes of the part of the view volume through which the camera sees
// the box (min and max corners; lane 3 not read). A box that holds the
// camera centre gets the whole image.
void buildBoxFrustum(const DepthSampleCamera& camera, const Vector4f& boxMin, const Vector4f& boxMax,
                     CameraFrustum& out);

// False when the box lies entirely outside one of the six planes: every
// corner gives 0 or below. A box that only touches a plane from outside is
// outside.
bool boxInFrustum(const Vector4f& boxMin, const Vector4f& boxMax, const CameraFrustum& frustum);

} // namespace vm
