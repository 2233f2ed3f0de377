// One registered camera of a reconstruction component: pose, intrinsics and
// the few words that tie it to its input and its calibration groups. The
// record is copied as 216 raw bytes (component streams, exports, resamplers
// keep their own copies), so its layout is fixed to the byte.
#pragma once

#include "applications/core/math/matrix.h"
#include "applications/imaging/lens/camera_intrinsics.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace vm {

// Bits of CameraRecord::cameraFlags.
inline constexpr std::uint32_t kCameraFlagBlocked = 0x1; // imported as "(Blocked)"
inline constexpr std::uint32_t kCameraFlagExcluded = 0x4; // left out of meshing, texturing, some exports

inline constexpr std::uint32_t kNoCameraInput = 0xFFFFFFFFu;
inline constexpr std::int32_t kNoCameraGroup = -1;

struct CameraRecord {
    // World to camera: a world point X has camera coordinates R X + t, and
    // the camera centre is -R^T t.
    Matrix3 rotation;
    Vector3 translation;
    CameraIntrinsics intrinsics;
    std::uint32_t inputIndex; // kNoCameraInput for a camera without an input
    std::uint32_t cameraFlags;
    // Four copies of one value: writers always store the same group in all
    // four. kNoCameraGroup for none.
    std::int32_t calibrationGroup[4];
    std::int32_t distortionGroup;
    std::uint32_t unused; // carried along as the record holds it
};

static_assert(std::endian::native == std::endian::little, "camera records are stored little-endian as they are");
// The stored record's size.
inline constexpr std::size_t kCameraRecordBytes = 216;

static_assert(sizeof(CameraRecord) == kCameraRecordBytes && alignof(CameraRecord) == 8);
static_assert(std::is_trivially_copyable_v<CameraRecord> && std::is_standard_layout_v<CameraRecord>,
              "camera records are copied as raw bytes");
static_assert(offsetof(CameraRecord, rotation) == 0);
static_assert(offsetof(CameraRecord, translation) == 72);
static_assert(offsetof(CameraRecord, intrinsics) == 96);
static_assert(offsetof(CameraRecord, inputIndex) == 184);
static_assert(offsetof(CameraRecord, cameraFlags) == 188);
static_assert(offsetof(CameraRecord, calibrationGroup) == 192);
static_assert(offsetof(CameraRecord, distortionGroup) == 208);
static_assert(offsetof(CameraRecord, unused) == 212);

inline void setCalibrationGroup(CameraRecord& record, std::int32_t group)
{
    for (std::int32_t& copy : record.calibrationGroup)
        copy = group;
}

} // namespace vm
