// One match between an image point of one photograph and a reconstructed
// 3-D point: what the pose estimator with unknown focal length and
// distortion samples and scores, and what the engine's camera refinement
// reads back. Lives beside RayPointCorrespondence, below both the alignment
// estimators and the adjuster's refiners. Plain data, copied whole (a sample
// is six consecutive records).
#pragma once

#include <cstdint>
#include <type_traits>

namespace vm {

struct PoseCorrespondence {
    std::uint64_t callerData; // copied with the record, never read by the estimators
    double point[4];          // homogeneous world point X, Y, Z, W
    // Homogeneous image point x, y, w in normalised image coordinates
    // (divided by the larger image side, origin at the image centre).
    float image[3];
    std::uint8_t callerBytes[20]; // copied with the record, never read by the estimators
};
static_assert(sizeof(PoseCorrespondence) == 72);
static_assert(std::is_trivially_copyable_v<PoseCorrespondence>);

} // namespace vm
