// The hypothesis records of the robust absolute estimators; each is also the
// result record handed to the caller. `score` is the robust cost (lower is
// better) and `inlierCount` the correspondences within the threshold of
// their class, the two fields the shared preemptive selection reads.
#pragma once

#include "applications/bundle/solver/pose_correspondence.h"
#include "applications/bundle/solver/ray_point_correspondence.h"
#include "applications/core/math/matrix.h"
#include "applications/core/math/similarity_transform.h"
#include "applications/imaging/lens/camera_intrinsics.h"

#include <cstdint>
#include <type_traits>

namespace vm {

inline constexpr std::uint32_t kPoseSampleSize = 6;

// A camera: camera coordinates are R (X, Y, Z) + t W, projected through
// `intrinsics` (focal length and the division coefficient k1).
struct PoseHypothesis {
    Matrix3 rotation;
    Vector3 translation;
    CameraIntrinsics intrinsics;
    PoseCorrespondence sample[kPoseSampleSize]; // the sample that produced it
    std::uint8_t unused[16]; // free for the caller, never read here
    std::int32_t inlierCount;
    double score;
};
static_assert(std::is_trivially_copyable_v<PoseHypothesis>);

inline constexpr std::uint32_t kRaySampleCapacity = 8;

// A similarity x -> s R x + t from the point frame into the ray frame.
struct SimilarityHypothesis {
    SimilarityTransform transform;
    RayPointCorrespondence sample[kRaySampleCapacity]; // the sample records that produced it
    std::uint32_t sampleCount; // 4 (rigid, similarity) or 1 (scale)
    double score;
    std::uint32_t inlierCount;
};
static_assert(std::is_trivially_copyable_v<SimilarityHypothesis>);

// The value a run starts its result from; a result that keeps it means that
// no hypothesis was found.
inline constexpr double kUnscoredCost = 1e10;

} // namespace vm
