/*
 * Turns an observed image point into a camera ray in two steps: the intrinsic form is inverted to
 * get the distorted plane point, then the Newton solver matching the model removes the distortion.
 * The model code is a template argument, so form and solver are both chosen at compile time.
 * Nothing is kept between calls.
 */
#include "applications/imaging/lens/image_point_undistortion.h"

#include "applications/imaging/lens/distortion_inversion.h"
#include "applications/imaging/lens/lens_projection.h"

namespace vm {

template <CameraModelCode Code>
requires isBrownCameraModel<Code>
void undistortImagePoint(const CameraIntrinsics& k, const float point[2], double ray[3])
{
    const double u = point[0];
    const double v = point[1];
    const double g = safeReciprocal(k.focal);
    double d[2];
    if constexpr (cameraModelForm(Code) == kFormFocalCentre) {
        d[0] = (u - k.cx) * g;
        d[1] = (v - k.cy) * g;
    } else {
        const double yp = (v - k.cy) / k.aspect;
        // Here yp is f times the distorted y, so skew / f * yp is the skew's share of u. With f =
        // 2, skew = 0.1, aspect 1 and no centre offset, (0.65, 1.0) gives yp = 1, a share of 0.05,
        // and the point (0.3, 0.5).
        d[0] = (u - k.skew / k.focal * yp - k.cx) * g;
        d[1] = yp * g;
    }
    double xu[2];
    constexpr std::uint32_t distortion = cameraModelDistortion(Code);
    if constexpr (distortion == kDistortionBrown3)
        undistortPointNewton3(k.k1, k.k2, k.k3, d, xu, kUndistortTolerance);
    else if constexpr (distortion == kDistortionBrown4)
        undistortPointNewton4(k.k1, k.k2, k.k3, k.k4, d, xu, kUndistortTolerance);
    else if constexpr (distortion == kDistortionBrown3T2)
        undistortPointNewton3T2(k.k1, k.k2, k.k3, k.p1, k.p2, d, xu, kUndistortTolerance);
    else
        undistortPointNewton4T2(k.k1, k.k2, k.k3, k.k4, k.p1, k.p2, d, xu, kUndistortTolerance);
    ray[0] = xu[0];
    ray[1] = xu[1];
    ray[2] = 1.0;
}

// The template body is visible only here, so a code needs its line in this list to link; keep it
// in step with the extern declarations.
template void undistortImagePoint<0x102>(const CameraIntrinsics&, const float[2], double[3]);
template void undistortImagePoint<0x103>(const CameraIntrinsics&, const float[2], double[3]);
template void undistortImagePoint<0x104>(const CameraIntrinsics&, const float[2], double[3]);
template void undistortImagePoint<0x105>(const CameraIntrinsics&, const float[2], double[3]);
template void undistortImagePoint<0x402>(const CameraIntrinsics&, const float[2], double[3]);
template void undistortImagePoint<0x403>(const CameraIntrinsics&, const float[2], double[3]);
template void undistortImagePoint<0x404>(const CameraIntrinsics&, const float[2], double[3]);
template void undistortImagePoint<0x405>(const CameraIntrinsics&, const float[2], double[3]);

} // namespace vm
