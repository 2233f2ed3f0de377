// An observed image point of a Brown camera turned into its ray in camera
// coordinates: the intrinsic matrix is removed, the distortion inverted by
// the Newton routine of the model (tolerance 1e-6), and the undistorted
// normalised point (x, y) returned as the ray (x, y, 1). Shared by the
// camera-model projectors and the bundle adjuster's camera models.
//
// One member per Brown code: 0x102 to 0x105 (focal and principal point)
// and 0x402 to 0x405 (full K). Only the reciprocal of f is guarded (1 when
// f is 0); the divisions by aspect and in skew / f are plain, as they are
// in every other user of the full-K inverse.
#pragma once

#include "applications/imaging/lens/camera_intrinsics.h"

namespace vm {

template <CameraModelCode Code>
constexpr bool isBrownCameraModel = (Code >= 0x102 && Code <= 0x105) || (Code >= 0x402 && Code <= 0x405);

template <CameraModelCode Code>
requires isBrownCameraModel<Code>
void undistortImagePoint(const CameraIntrinsics& k, const float point[2], double ray[3]);

extern template void undistortImagePoint<0x102>(const CameraIntrinsics&, const float[2], double[3]);
extern template void undistortImagePoint<0x103>(const CameraIntrinsics&, const float[2], double[3]);
extern template void undistortImagePoint<0x104>(const CameraIntrinsics&, const float[2], double[3]);
extern template void undistortImagePoint<0x105>(const CameraIntrinsics&, const float[2], double[3]);
extern template void undistortImagePoint<0x402>(const CameraIntrinsics&, const float[2], double[3]);
extern template void undistortImagePoint<0x403>(const CameraIntrinsics&, const float[2], double[3]);
extern template void undistortImagePoint<0x404>(const CameraIntrinsics&, const float[2], double[3]);
extern template void undistortImagePoint<0x405>(const CameraIntrinsics&, const float[2], double[3]);

} // namespace vm
