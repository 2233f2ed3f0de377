// Pinhole cameras x ~ K (R X + t) and the operations that move them with the
// world, form their projection matrices and fill the depth-map stage's
// single-precision camera record.
#pragma once

#include "applications/core/math/camera_matrix_block.h"
#include "applications/core/math/matrix.h"
#include "applications/core/math/rigid_transform.h"
#include "platform/hresult.h"

namespace vm {

struct PinholeCamera {
    Matrix3 intrinsic; // K, upper triangular
    Matrix3 rotation; // R, world to camera
    Vector3 translation; // t
};

// X -> A X + b.
struct AffineTransform {
    Matrix3 matrix;
    Vector3 offset;
};

// The camera seen from a world whose origin moved to p: t += R p.
void shiftCameraOrigin(const Vector3& p, PinholeCamera& camera);

// P = K [R | t].
void cameraProjectionMatrix(const PinholeCamera& camera, Matrix34& out);

// R' = R RT, t' = R tT + t, written to `out`'s pose only: its intrinsic
// matrix is left as it is, so pass the camera itself or a copy of it.
void transformCameraPose(const PinholeCamera& camera, const RigidTransform& transform, PinholeCamera& out);

// The camera of a world mapped by x -> A x + b:
// [R | t] <- [R | t] [A^-1, -A^-1 b; 0, 1]. E_INVALIDARG, camera unchanged,
// when A is singular.
HRESULT applyAffineToCamera(const AffineTransform& affine, PinholeCamera& camera);

// Fills the depth-map record. The inverse rotation comes from the general
// 3 x 3 inverse, not a transpose, so a pose that is not exactly orthonormal
// gives the same centre and back-projection as the stage expects.
// E_INVALIDARG, `out` untouched, when R is singular or K has a zero on its
// diagonal (the closed-form K^-1 would divide by it).
HRESULT invertCameraMatrices(const PinholeCamera& camera, CameraMatrixBlock& out);

// The pose of `camera` in the frame of `reference`: R' = R Rref^-1,
// t' = t - R' tref, with Rref^-1 the general 3 x 3 inverse (adjugate over
// determinant), not the transpose. The intrinsic matrix is copied. E_INVALIDARG,
// `out` untouched, when Rref is singular.
HRESULT relativeCameraPose(const PinholeCamera& reference, const PinholeCamera& camera, PinholeCamera& out);

} // namespace vm
