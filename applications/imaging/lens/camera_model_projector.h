// Camera-model projector objects: for exactly one camera-model code, the
// camera geometry that the rest of the system uses without knowing the
// model. The object holds no camera data (every call passes the intrinsics
// or the camera record it works on), so one object serves every camera of a
// component and may be called from any number of threads at once.
//
// The slots run once per feature or per point: they allocate nothing, take
// no lock and report no result.
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/imaging/lens/camera_intrinsics.h"
#include "applications/imaging/lens/camera_record.h"

#include <cstdint>

namespace vm {

struct ICameraModelProjector : IUnknown {
    static constexpr IID IID_ = makeGuid("6FBF7121-5469-4AD2-8C46-2C199F3CCE95");

    // Camera point (x, y, z) to image point, computed in double precision
    // and stored as floats. A z of 0 is not divided by.
    virtual void ProjectCameraPoint(const CameraIntrinsics& intrinsics, const double point[3], float out[2]) = 0;
    // Image point to a viewing ray in camera coordinates (not normalised).
    virtual void ImagePointToRay(const CameraIntrinsics& intrinsics, const float point[2], double ray[3]) = 0;
    // Homogeneous world point (X, Y, Z, W) to (u, v, depth); the depth is the
    // camera-space z / W, or 1e38 for a direction (W^2 <= 1e-15).
    virtual void ProjectWorldPoint(const CameraRecord& camera, const double point[4], double out[3]) = 0;
    // (-R^T t, 1).
    virtual void CameraCentre(const CameraRecord& camera, double out[4]) = 0;
    virtual CameraModelCode GetModelCode() = 0;
};

// Depth reported for a world point at infinity.
inline constexpr double kDepthAtInfinity = 1e38;

template <CameraModelCode Code>
constexpr bool hasCameraModelProjector = [] {
    for (CameraModelCode known : kCameraModelCodes)
        if (known == Code)
            return true;
    return false;
}();

// The factory of one code: S_OK with one reference, E_OUTOFMEMORY, or
// E_POINTER for a null out pointer.
template <CameraModelCode Code>
requires hasCameraModelProjector<Code> HRESULT createCameraModelProjector(ICameraModelProjector** out);

// The projector of `code`, one of the eighteen free-camera codes; all 32
// bits are compared, so any other code, rig-family codes included, gives
// E_NOTIMPL. *out is cleared first and stays null on failure.
HRESULT createCameraModelObject(ICameraModelProjector** out, CameraModelCode code);

} // namespace vm
