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
// The intrinsic forms (focal only; focal and principal point; the full
// matrix with aspect and skew) are written once here, for the projectors
// below and for any code that distorts a point its own way first.
#pragma once

#include "applications/imaging/lens/camera_intrinsics.h"

namespace vm {

// 1 / w, or 1 where w is exactly 0 so the division is skipped instead of
// giving an infinity. A NaN is not 0 and propagates.
inline double safeReciprocal(double w) { return w != 0.0 ? 1.0 / w : 1.0; }

// A point of the distorted image plane in homogeneous form: the plane point
// is (x / w, y / w).
struct HomogeneousPlanePoint {
    double x, y, w;
};

// The intrinsic forms: a distorted plane point to the normalised image
// point. T is double or float: everything is computed in double and only
// the stores narrow.
template <class T>
void applyFocalForm(const CameraIntrinsics& k, const HomogeneousPlanePoint& d, T out[2])
{
    const double iw = safeReciprocal(d.w);
    const double u = k.focal * d.x * iw;
    const double v = k.focal * d.y * iw;
    out[0] = static_cast<T>(u);
    out[1] = static_cast<T>(v);
}

template <class T>
void applyCentreForm(const CameraIntrinsics& k, const HomogeneousPlanePoint& d, T out[2])
{
    const double iw = safeReciprocal(d.w);
    const double u = k.focal * d.x * iw + k.cx;
    const double v = k.focal * d.y * iw + k.cy;
    out[0] = static_cast<T>(u);
    out[1] = static_cast<T>(v);
}

// The principal point is scaled by w before the division, so it drops out
// when w is 0.
template <class T>
void applyFullForm(const CameraIntrinsics& k, const HomogeneousPlanePoint& d, T out[2])
{
    const double iw = safeReciprocal(d.w);
    const double u = (k.focal * d.x + k.skew * d.y + k.cx * d.w) * iw;
    const double v = (k.focal * k.aspect * d.y + k.cy * d.w) * iw;
    out[0] = static_cast<T>(u);
    out[1] = static_cast<T>(v);
}

// No distortion: the intrinsic form of (x, y, z) itself.
void projectUndistortedFocal(const CameraIntrinsics& k, const double point[3], double out[2]);
void projectUndistortedCentre(const CameraIntrinsics& k, const double point[3], double out[2]);
void projectUndistortedFullK(const CameraIntrinsics& k, const double point[3], double out[2]);
void projectUndistortedFocalF(const CameraIntrinsics& k, const double point[3], float out[2]);
void projectUndistortedCentreF(const CameraIntrinsics& k, const double point[3], float out[2]);
void projectUndistortedFullKF(const CameraIntrinsics& k, const double point[3], float out[2]);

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
