// The text file of `vmprobe ba-pair`: cameras with their pose kind, fixed
// pose parts, rig and world pose, and the camera-pair constraints to add
// between them. Parsed whole from memory; every count, index, kind and
// number is checked before the problem is used.
//
//   vmpair 1
//   camera KIND FLAGS RIG r00 .. r22 t0 t1 t2   (KIND 0 or 1, FLAGS 0..3,
//                                                RIG an earlier free camera or -1)
//   pair A B M T WR WP                          (cameras A and B, metric M,
//                                                threshold T, weights)
//   end
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vmprobe {

inline constexpr std::size_t kMaxPairCameras = 4096;
inline constexpr std::size_t kMaxPairConstraints = 4096;

struct PairProbeCamera {
    std::uint32_t kind;
    std::uint32_t flags;
    std::int32_t rig; // -1: free
    double rotation[9];
    double translation[3];
};

struct PairProbeConstraint {
    std::uint32_t a, b;
    std::uint32_t metric; // any value; the adjuster refuses those above 6
    float threshold;
    float rotationWeight, positionWeight;
};

struct PairProbeProblem {
    std::vector<PairProbeCamera> cameras;
    std::vector<PairProbeConstraint> pairs;
};

// False with the 1-based line and a static reason for input that does not
// follow the format (a missing header or end, an unknown record, a missing
// or non-finite number, a kind other than 0 and 1, flags above 3, a rig
// that is not an earlier free camera, a camera index outside the cameras,
// more cameras or pairs than the limits).
bool parsePairProbeProblem(const char* text, std::size_t length, PairProbeProblem& out, std::uint64_t* line,
                           const char** reason);

} // namespace vmprobe
