// A camera table over fixed pinhole cameras (K, world-to-camera rotation R,
// centre C, image size, depth weight), for tests and probes that build a
// sparse camera source without a component.
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/core/containers/growable_array.h"
#include "applications/imaging/camera/camera_image_source.h"

#include <cstdint>

namespace vm::testing {

// Answers camera queries from a list held in memory. FixedCamera is the plain input record; init
// puts the records into one array, and the two per-camera queries look one up and convert it to
// the caller's struct without changing the table. Both take a negative index as camera 0 and
// refuse an index at or past the end.
struct FixedCamera {
    double K[9];
    double R[9]; // rows: the camera's x, y and z axes in world coordinates
    double C[3];
    std::uint32_t width;
    std::uint32_t height;
    float weight;
};

class FixedCameraTable final : public ComObject<FixedCameraTable, ICameraImageSource> {
public:
    HRESULT init(const FixedCamera* cameras, std::uint32_t count) { return cameras_.append(cameras, count); }

    std::uint32_t GetCount() override { return std::uint32_t(cameras_.size()); }
    HRESULT GetCameraDescription(std::int32_t index, const Vector3* originOffset, std::uint32_t downscale,
                                 CameraDescription* out) override
    {
        if (!out)
            return E_POINTER;
        // A downscale of 0 is refused because the image size is divided by it below. The count is
        // cast to signed so that index -1 compares as smaller and reaches camera 0.
        if (downscale == 0 || index >= std::int32_t(cameras_.size()))
            return E_INVALIDARG;
        const FixedCamera& c = cameras_[std::uint64_t(index < 0 ? 0 : index)];
        *out = CameraDescription{};
        for (int i = 0; i < 9; ++i) {
            out->undistortedMatrix.m[i] = c.K[i];
            out->rotation.m[i] = c.R[i];
        }
        double p[3] = {c.C[0], c.C[1], c.C[2]};
        if (originOffset) {
            p[0] -= originOffset->x;
            p[1] -= originOffset->y;
            p[2] -= originOffset->z;
        }
        // t = -R * (C - offset), so R * x + t gives camera coordinates for a point x measured from
        // originOffset. With R the identity, C = (1, 2, 3) and offset (1, 0, 0), t is (0, -2, -3).
        const double t[3] = {-(c.R[0] * p[0] + c.R[1] * p[1] + c.R[2] * p[2]),
                             -(c.R[3] * p[0] + c.R[4] * p[1] + c.R[5] * p[2]),
                             -(c.R[6] * p[0] + c.R[7] * p[1] + c.R[8] * p[2])};
        out->translation = Vector3{t[0], t[1], t[2]};
        out->intrinsics.focal = c.K[0];
        // The principal point is given relative to the image centre: K[2] = 170 in an image 320
        // wide gives cx = 10.
        out->intrinsics.cx = c.K[2] - 0.5 * c.width;
        out->intrinsics.cy = c.K[5] - 0.5 * c.height;
        out->intrinsics.aspect = c.K[4] / c.K[0];
        // Integer division drops the remainder: 321 at downscale 2 gives 160.
        out->width = c.width / downscale;
        out->height = c.height / downscale;
        return S_OK;
    }
    HRESULT GetCameraUsage(std::int32_t index, CameraUsage* out) override
    {
        if (!out)
            return E_POINTER;
        if (index >= std::int32_t(cameras_.size()))
            return E_INVALIDARG;
        const FixedCamera& c = cameras_[std::uint64_t(index < 0 ? 0 : index)];
        *out = CameraUsage{1, 1, 0, 1.0f, c.weight, 1};
        return S_OK;
    }
    CameraModelCode GetPixelModelCode() override { return 1; }

private:
    GrowableArray<FixedCamera> cameras_;
};

inline HRESULT createFixedCameraTable(ICameraImageSource** out, const FixedCamera* cameras, std::uint32_t count)
{
    return createObject<ICameraImageSource, FixedCameraTable>(out, cameras, count);
}

} // namespace vm::testing
