// The four basic kernels of every camera model (slots 0 to 3): the world
// ray of an observation with the camera centre, the camera-frame ray, the
// projection of a homogeneous point with its depth, and the weighted squared
// reprojection error. The other kernels of a model project the same way.
//
// Camera coordinates of (px, py, pz, pw) are R (px, py, pz) + pw t, not
// divided by pw; q = 1 / Z (1 where Z is exactly 0); the depth is Z / pw
// when pw^2 > 1e-15, else 1e38 (NaN included).
//
// One set per projection and distortion: codes with forms 0 and 3, or 2 and
// 4 without Brown distortion, share their set (the template is instantiated
// for one code of the pair only), and every rig-mounted code but 0x01000102
// uses its free code's set. Pure; called from many threads at once.
#pragma once

#include "applications/bundle/records/bundle_records.h"
#include "applications/imaging/lens/camera_intrinsics.h"
#include "applications/imaging/lens/image_point_undistortion.h"
#include "applications/imaging/lens/lens_projection.h"

#include <cmath>
#include <cstdint>

namespace vm {

// The depth given to a point at infinity.
inline constexpr double kInfiniteDepth = 1e38;
// pw^2 at or below this is a direction, not a point.
inline constexpr double kDirectionWeight2 = 1e-15;

// The code whose basic set a code uses.
constexpr CameraModelCode basicSetCode(CameraModelCode code)
{
    if (code == 0x01000102u)
        return code;
    const std::uint32_t form = cameraModelForm(code);
    const std::uint32_t distortion = cameraModelDistortion(code);
    const std::uint32_t sharedForm = form == kFormFocalFixed                                   ? kFormFocal
                                     : form == kFormFullK && distortion <= kDistortionDivision ? kFormFullKFixed
                                                                                               : form;
    return makeCameraModelCode(0, sharedForm, distortion);
}

namespace basics_detail {

inline void cameraPoint(const AdjustedCamera& c, const double p[4], double out[3])
{
    const Matrix3& r = c.rotation;
    const double t[3] = {c.translation.x, c.translation.y, c.translation.z};
    for (int i = 0; i < 3; ++i)
        out[i] = r(i, 0) * p[0] + r(i, 1) * p[1] + r(i, 2) * p[2] + p[3] * t[i];
}

inline double pointDepth(double z, double pw) { return pw * pw > kDirectionWeight2 ? z / pw : kInfiniteDepth; }

// (u', v') of the full-K forms: f times the normalised point, distortion
// still in. The divisions by aspect and in skew / f are not guarded.
inline void removeFullK(const CameraIntrinsics& k, double x, double y, double& u, double& v)
{
    v = (y - k.cy) / k.aspect;
    u = x - k.cx - (k.skew / k.focal) * v;
}

} // namespace basics_detail

template <CameraModelCode Code>
struct ProjectionBasics {
    static constexpr std::uint32_t kForm = cameraModelForm(Code);
    static constexpr std::uint32_t kDistortion = cameraModelDistortion(Code);

    static void observationCameraRay(const AdjustedCamera* camera, const float point[2], double ray[3])
    {
        const CameraIntrinsics& k = camera->intrinsics;
        const double x = point[0], y = point[1];
        const double f = k.focal;
        if constexpr (kDistortion >= kDistortionBrown3) {
            undistortImagePoint<Code>(k, point, ray);
        } else {
            double u = x, v = y;
            if constexpr (kForm == kFormFocalCentre) {
                u = x - k.cx;
                v = y - k.cy;
            } else if constexpr (kForm == kFormFullKFixed) {
                basics_detail::removeFullK(k, x, y, u, v);
            }
            if constexpr (kDistortion == kDistortionDivision) {
                ray[0] = f * u;
                ray[1] = f * v;
                ray[2] = f * f + k.k1 * (u * u + v * v);
            } else {
                ray[0] = u;
                ray[1] = v;
                ray[2] = f;
            }
        }
    }

    static void backProjectObservation(const AdjustedCamera* camera, const float point[2], double centre[3],
                                       double ray[3])
    {
        double local[3];
        observationCameraRay(camera, point, local);
        const Matrix3& r = camera->rotation;
        const double t[3] = {camera->translation.x, camera->translation.y, camera->translation.z};
        for (int i = 0; i < 3; ++i) {
            centre[i] = -(r(0, i) * t[0] + r(1, i) * t[1] + r(2, i) * t[2]);
            ray[i] = r(0, i) * local[0] + r(1, i) * local[1] + r(2, i) * local[2];
        }
    }

    static void imagePoint(const CameraIntrinsics& k, const double c[3], double out[2])
    {
        if constexpr (kDistortion == kDistortionNone) {
            const double q = safeReciprocal(c[2]);
            if constexpr (kForm == kFormFullKFixed) {
                out[0] = (k.focal * c[0] + k.skew * c[1] + k.cx * c[2]) * q;
                out[1] = (k.focal * k.aspect * c[1] + k.cy * c[2]) * q;
            } else {
                out[0] = k.focal * c[0] * q;
                out[1] = k.focal * c[1] * q;
                if constexpr (kForm == kFormFocalCentre) {
                    out[0] += k.cx;
                    out[1] += k.cy;
                }
            }
        } else if constexpr (kDistortion == kDistortionDivision) {
            if constexpr (kForm == kFormFocal)
                projectDivisionFocal(k, c, out);
            else if constexpr (kForm == kFormFocalCentre)
                projectDivisionCentre(k, c, out);
            else
                projectDivisionFullK(k, c, out);
        } else if constexpr (kForm == kFormFocalCentre) {
            if constexpr (kDistortion == kDistortionBrown3)
                projectBrown3Centre(k, c, out);
            else if constexpr (kDistortion == kDistortionBrown4)
                projectBrown4Centre(k, c, out);
            else if constexpr (kDistortion == kDistortionBrown3T2)
                projectBrown3T2Centre(k, c, out);
            else
                projectBrown4T2Centre(k, c, out);
        } else {
            if constexpr (kDistortion == kDistortionBrown3)
                projectBrown3FullK(k, c, out);
            else if constexpr (kDistortion == kDistortionBrown4)
                projectBrown4FullK(k, c, out);
            else if constexpr (kDistortion == kDistortionBrown3T2)
                projectBrown3T2FullK(k, c, out);
            else
                projectBrown4T2FullK(k, c, out);
        }
    }

    static void projectPoint(const AdjustedCamera* camera, const double point[4], double out[3])
    {
        double c[3];
        basics_detail::cameraPoint(*camera, point, c);
        imagePoint(camera->intrinsics, c, out);
        out[2] = basics_detail::pointDepth(c[2], point[3]);
    }

    static double squaredReprojectionError(const AdjustedCamera* camera, const ImageObservation* observation,
                                           const double point[4])
    {
        double c[3], uv[2];
        basics_detail::cameraPoint(*camera, point, c);
        imagePoint(camera->intrinsics, c, uv);
        const double du = uv[0] - observation->x;
        const double dv = uv[1] - observation->y;
        const double scale = camera->residualScale;
        return (du * du + dv * dv) * (scale * scale);
    }
};

// The rig-mounted brown3 code's image point: x = X q, y = Y q, then
// (x, y) f (1 + k1 r^2 + k2 r^4 + k3 r^6) + (cx, cy). Its ray inverts the
// radial distortion by root isolation (undistortRayByRoots): with
// (dx, dy) = (x - cx, y - cy), the ray (ru dx, ru dy, rd f); at the principal
// point (0, 0, f).
void rigBrown3CameraRay(const AdjustedCamera* camera, const float point[2], double ray[3]);
void rigBrown3BackProject(const AdjustedCamera* camera, const float point[2], double centre[3], double ray[3]);
void projectRigBrown3Point(const AdjustedCamera* camera, const double point[4], double out[3]);
double rigBrown3SquaredError(const AdjustedCamera* camera, const ImageObservation* observation, const double point[4]);

// Slot 3 of the depth models: the free focal-only error plus the squared
// depth term ((f / d) Z / pw - f) depthWeight for an observation with a
// measured depth d. No depth term for an index outside the table or without
// a table, when pw^2 is not above 1e-15 (the depth is not defined) or when d
// is not positive and finite.
double depthSquaredError(const AdjustedCamera* camera, const ImageObservation* observation, const double point[4]);

} // namespace vm
