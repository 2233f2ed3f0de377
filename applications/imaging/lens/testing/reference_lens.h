// The lens models written out a second time, on the plane z = 1 as their
// definitions read (x_u = x / z, then distortion, then intrinsic form),
// for tests to check the homogeneous projectors against. Not for use in
// production code: it divides by z without a guard.
#pragma once

#include "applications/imaging/lens/camera_intrinsics.h"

#include <cmath>

namespace vm::testing {

inline void referenceProject(CameraModelCode code, const CameraIntrinsics& k, const double p[3], double out[2])
{
    const double xu = p[0] / p[2];
    const double yu = p[1] / p[2];
    const double r2 = xu * xu + yu * yu;
    double xd = xu;
    double yd = yu;
    switch (cameraModelDistortion(code)) {
    case kDistortionNone:
        break;
    case kDistortionDivision: {
        // x_u = x_d / (1 + lambda r_d^2) solved for x_d, the root that tends
        // to x_u as lambda -> 0; beyond the model's reach x_d = 2 x_u.
        const double disc = 1.0 - 4.0 * k.k1 * r2;
        const double s = disc > 0.0 ? 2.0 / (1.0 + std::sqrt(disc)) : 2.0;
        xd = s * xu;
        yd = s * yu;
        break;
    }
    default: {
        const std::uint32_t d = cameraModelDistortion(code);
        const bool four = d == kDistortionBrown4 || d == kDistortionBrown4T2;
        const bool tangential = d == kDistortionBrown3T2 || d == kDistortionBrown4T2;
        double radial = 1.0 + k.k1 * r2 + k.k2 * r2 * r2 + k.k3 * r2 * r2 * r2;
        if (four)
            radial += k.k4 * r2 * r2 * r2 * r2;
        xd = xu * radial;
        yd = yu * radial;
        if (tangential) {
            xd += k.p1 * (r2 + 2 * xu * xu) + 2 * k.p2 * xu * yu;
            yd += k.p2 * (r2 + 2 * yu * yu) + 2 * k.p1 * xu * yu;
        }
        break;
    }
    }
    switch (cameraModelForm(code)) {
    case kFormFocal:
    case kFormFocalFixed:
        out[0] = k.focal * xd;
        out[1] = k.focal * yd;
        break;
    case kFormFocalCentre:
        out[0] = k.focal * xd + k.cx;
        out[1] = k.focal * yd + k.cy;
        break;
    default:
        out[0] = k.focal * xd + k.skew * yd + k.cx;
        out[1] = k.focal * k.aspect * yd + k.cy;
        break;
    }
}

// Which intrinsic values a code's lens reads: f always; the principal point
// from form 1 on; aspect and skew with full K; then the coefficients of its
// distortion.
struct ReadFields {
    bool centre, aspectSkew, k1, k2, k3, k4, tangential;
};

inline ReadFields fieldsReadBy(CameraModelCode code)
{
    const std::uint32_t form = cameraModelForm(code);
    const std::uint32_t d = cameraModelDistortion(code);
    ReadFields r{};
    r.centre = form == kFormFocalCentre || form == kFormFullK || form == kFormFullKFixed;
    r.aspectSkew = form == kFormFullK || form == kFormFullKFixed;
    r.k1 = d != kDistortionNone;
    r.k2 = r.k3 = d >= kDistortionBrown3;
    r.k4 = d == kDistortionBrown4 || d == kDistortionBrown4T2;
    r.tangential = d == kDistortionBrown3T2 || d == kDistortionBrown4T2;
    return r;
}

// `k` with every value the code does not read replaced by `fill`.
inline CameraIntrinsics withUnreadFields(CameraModelCode code, CameraIntrinsics k, double fill)
{
    const ReadFields r = fieldsReadBy(code);
    if (!r.centre)
        k.cx = k.cy = fill;
    if (!r.aspectSkew)
        k.aspect = k.skew = fill;
    if (!r.k1)
        k.k1 = fill;
    if (!r.k2)
        k.k2 = fill;
    if (!r.k3)
        k.k3 = fill;
    if (!r.k4)
        k.k4 = fill;
    if (!r.tangential)
        k.p1 = k.p2 = fill;
    return k;
}

} // namespace vm::testing
