// The fixed records of a reconstruction component besides the camera
// record: tie points, their observations, and the stored forms that older
// component files carry. The similarity applied since alignment is core's
// SimilarityTransform (x -> s R x + t).
#pragma once

#include "applications/core/math/similarity_transform.h"
#include "applications/imaging/lens/camera_record.h"

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace vm {

// One observation of a tie point: the camera, the feature in the camera's
// image and the observed position, normalised by the larger image side
// with the origin at the image centre.
struct PointObservation {
    std::uint32_t cameraIndex;
    std::uint32_t featureIndex;
    float x;
    float y;
};

// A tie point as stored: homogeneous position, packed colour, flags, the
// number of observations and the reference index (-1 outside the second
// point array).
struct PackedTrackPoint {
    double position[4];
    std::uint32_t colour;
    std::uint32_t pointFlags;
    std::uint32_t observationCount;
    std::int32_t referenceIndex;
};

// A tie point in memory: the stored form and its first observation inside
// the component's observation array.
struct TrackPoint {
    double position[4];
    std::uint32_t colour;
    std::uint32_t pointFlags;
    std::uint32_t observationCount;
    std::int32_t referenceIndex;
    PointObservation* observations;
};

inline constexpr SimilarityTransform kIdentitySimilarity = SimilarityTransform::identity();

// The camera record of files of versions 7 to 12: one calibration group
// instead of four copies and no spare word.
struct SingleGroupCameraRecord {
    std::uint8_t pose[184]; // rotation, translation, intrinsics as in CameraRecord
    std::uint32_t inputIndex;
    std::uint32_t cameraFlags;
    std::int32_t calibrationGroup;
    std::int32_t distortionGroup;
};

// The records files of versions 7 and 8 carry and readers drop.
struct DroppedOldRecord {
    std::uint8_t bytes[184];
};

// A 16-byte tag per camera telling which state of its input it was made
// from.
struct InputTag {
    std::uint8_t bytes[16];
};

// Sizes the stored layouts fix.
inline constexpr std::size_t kPointObservationBytes = 16;
inline constexpr std::size_t kPackedTrackPointBytes = 48;
inline constexpr std::size_t kSingleGroupCameraRecordBytes = 200;
inline constexpr std::size_t kDroppedOldRecordBytes = 184;
inline constexpr std::size_t kInputTagBytes = 16;

static_assert(sizeof(PointObservation) == kPointObservationBytes);
static_assert(sizeof(PackedTrackPoint) == kPackedTrackPointBytes);
static_assert(sizeof(TrackPoint) == 56 && offsetof(TrackPoint, observations) == 48);
static_assert(sizeof(SimilarityTransform) == 104);
static_assert(sizeof(SingleGroupCameraRecord) == kSingleGroupCameraRecordBytes &&
              offsetof(SingleGroupCameraRecord, inputIndex) == 184);
static_assert(sizeof(DroppedOldRecord) == kDroppedOldRecordBytes);
static_assert(sizeof(InputTag) == kInputTagBytes);
static_assert(std::is_trivially_copyable_v<TrackPoint> && std::is_trivially_copyable_v<SingleGroupCameraRecord>);

// The current form (CameraRecord) of an older record: bytes 0-191 as they are, the group
// copied into all four slots.
CameraRecord expandCameraRecord(const SingleGroupCameraRecord& old);

} // namespace vm
