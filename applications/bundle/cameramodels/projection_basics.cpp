/*
 * Projects and back-projects points for the rig-mounted brown3 lens, and scores observations with
 * or without a measured depth. The forward functions go to camera space through cameraPoint and
 * then to the image; the backward pair inverts the lens first and then rotates the ray into the
 * world. Cameras and observations are only read.
 */
#include "applications/bundle/cameramodels/projection_basics.h"

#include "applications/bundle/cameramodels/lens_models.h"
#include "applications/bundle/cameramodels/ray_undistortion.h"

namespace vm {

void rigBrown3CameraRay(const AdjustedCamera* camera, const float point[2], double ray[3])
{
    const CameraIntrinsics& k = camera->intrinsics;
    // The offset is not divided by the focal length, which travels as the third component; the
    // resulting ray is not of unit length.
    const double offset[3] = {point[0] - k.cx, point[1] - k.cy, k.focal};
    undistortRayByRoots(k.k1, k.k2, k.k3, offset, ray, kRadialRootBound);
}

void rigBrown3BackProject(const AdjustedCamera* camera, const float point[2], double centre[3], double ray[3])
{
    double local[3];
    rigBrown3CameraRay(camera, point, local);
    const Matrix3& r = camera->rotation;
    const double t[3] = {camera->translation.x, camera->translation.y, camera->translation.z};
    for (int i = 0; i < 3; ++i) {
        // Indexing r(row, i) walks column i of R, which applies R^T without forming the transpose.
        centre[i] = -(r(0, i) * t[0] + r(1, i) * t[1] + r(2, i) * t[2]);
        ray[i] = r(0, i) * local[0] + r(1, i) * local[1] + r(2, i) * local[2];
    }
}

void projectRigBrown3Point(const AdjustedCamera* camera, const double point[4], double out[3])
{
    double c[3];
    basics_detail::cameraPoint(*camera, point, c);
    brownRigImagePoint(camera->intrinsics, c, out);
    out[2] = basics_detail::pointDepth(c[2], point[3]);
}

double rigBrown3SquaredError(const AdjustedCamera* camera, const ImageObservation* observation,
                             const double point[4])
{
    double c[3], uv[2];
    basics_detail::cameraPoint(*camera, point, c);
    brownRigImagePoint(camera->intrinsics, c, uv);
    const double du = uv[0] - observation->x;
    const double dv = uv[1] - observation->y;
    return (du * du + dv * dv) * (camera->residualScale * camera->residualScale);
}

double depthSquaredError(const AdjustedCamera* camera, const ImageObservation* observation, const double point[4])
{
    double c[3];
    basics_detail::cameraPoint(*camera, point, c);
    const double f = camera->intrinsics.focal;
    const double q = safeReciprocal(c[2]);
    const double du = f * c[0] * q - observation->x;
    const double dv = f * c[1] * q - observation->y;
    double e = 0.0;
    const double pw = point[3];
    // The index and table tests guard the read below; when one fails, e stays 0 and only the
    // reprojection part counts.
    if (observation->depthIndex < camera->depthCount && camera->depthTable && pw * pw > kDirectionWeight2) {
        const double d = camera->depthTable[observation->depthIndex];
        // The term is the relative depth error times f: with f = 1000, d = 2 and Z / pw = 2.1 it
        // is 500 * 2.1 - 1000 = 50 before depthWeight. A NaN depth already fails d > 0.
        if (d > 0.0 && std::isfinite(d))
            e = ((f / d) * c[2] / pw - f) * camera->depthWeight;
    }
    const double scale = camera->residualScale;
    return (e * e + du * du + dv * dv) * (scale * scale);
}

} // namespace vm
