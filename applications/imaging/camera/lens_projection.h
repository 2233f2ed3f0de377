// The forward lens formulas: a point in camera coordinates to a normalised
// image point through one distortion model and one intrinsic form. This is
// the only place they are written; the adjustment kernels evaluate the same
// formulas with their derivatives.
//
// The input point (x, y, z) is not divided by z first and may carry any
// common non-zero factor, negative included: every model is written in
// homogeneous form (X, Y, w), so a point behind the camera lands where its
// mirror image through the centre would. A w of exactly 0 is not divided by
// (the result is then meaningless and callers treat such points themselves).
//
// Each projector reads only the intrinsics its model names, keeps no state,
// allocates nothing and cannot fail. The F twins compute in double precision
// exactly as their double projector and only narrow u and v when storing.
//
// The undistorted models have no projector: callers apply the intrinsic form
// to x/z, y/z with `safeReciprocal(z)`.
#pragma once

#include "applications/imaging/camera/camera_intrinsics.h"

namespace vm {

// 1 / w, or 1 where w is exactly 0 so the division is skipped instead of
// giving an infinity. A NaN is not 0 and propagates.
inline double safeReciprocal(double w) { return w != 0.0 ? 1.0 / w : 1.0; }

// Division model (k1 = lambda), closed-form inverse of
// x_u = x_d / (1 + lambda r_d^2).
void projectDivisionFocal(const CameraIntrinsics& k, const double point[3], double out[2]);
void projectDivisionCentre(const CameraIntrinsics& k, const double point[3], double out[2]);
void projectDivisionFullK(const CameraIntrinsics& k, const double point[3], double out[2]);
void projectDivisionFocalF(const CameraIntrinsics& k, const double point[3], float out[2]);
void projectDivisionCentreF(const CameraIntrinsics& k, const double point[3], float out[2]);
void projectDivisionFullKF(const CameraIntrinsics& k, const double point[3], float out[2]);

// Brown radial polynomial up to r^6 (brown3) or r^8 (brown4).
void projectBrown3Centre(const CameraIntrinsics& k, const double point[3], double out[2]);
void projectBrown3FullK(const CameraIntrinsics& k, const double point[3], double out[2]);
void projectBrown4Centre(const CameraIntrinsics& k, const double point[3], double out[2]);
void projectBrown4FullK(const CameraIntrinsics& k, const double point[3], double out[2]);
void projectBrown3CentreF(const CameraIntrinsics& k, const double point[3], float out[2]);
void projectBrown3FullKF(const CameraIntrinsics& k, const double point[3], float out[2]);
void projectBrown4CentreF(const CameraIntrinsics& k, const double point[3], float out[2]);
void projectBrown4FullKF(const CameraIntrinsics& k, const double point[3], float out[2]);

// The radial models plus two tangential terms (p1 along x, p2 along y).
void projectBrown3T2Centre(const CameraIntrinsics& k, const double point[3], double out[2]);
void projectBrown3T2FullK(const CameraIntrinsics& k, const double point[3], double out[2]);
void projectBrown4T2Centre(const CameraIntrinsics& k, const double point[3], double out[2]);
void projectBrown4T2FullK(const CameraIntrinsics& k, const double point[3], double out[2]);
void projectBrown3T2CentreF(const CameraIntrinsics& k, const double point[3], float out[2]);
void projectBrown3T2FullKF(const CameraIntrinsics& k, const double point[3], float out[2]);
void projectBrown4T2CentreF(const CameraIntrinsics& k, const double point[3], float out[2]);
void projectBrown4T2FullKF(const CameraIntrinsics& k, const double point[3], float out[2]);

} // namespace vm
