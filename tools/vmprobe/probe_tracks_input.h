// The inputs of `vmprobe pair-filter` (cases of two cameras' match lists)
// and `vmprobe link-tracks` (feature cameras and correspondences), read
// from text. Kept apart from the commands so the fuzz target reaches them.
// Every count, index and size is checked before use; a bad input gives
// false with a message naming the line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vmprobe {

// Largest feature count of one camera, nodes of one list, control count,
// and the largest camera index and feature count of link-tracks.
inline constexpr std::uint32_t kMaxFilterFeatures = 1u << 20;
inline constexpr std::uint32_t kMaxFilterNodes = 1u << 22;
inline constexpr std::uint32_t kMaxTrackCamera = 1u << 16;
inline constexpr std::uint32_t kMaxTrackFeatures = 1u << 20;

struct FilterNode {
    std::uint32_t query; // feature of the querying camera
    std::uint32_t found; // feature of the other camera
    std::uint32_t distance;
};

struct FilterCase {
    std::uint32_t featuresA = 0, featuresB = 0;
    std::uint32_t controlCount = 0;
    std::int32_t stateA = 0, stateB = 0;
    std::uint32_t requiredInliers = 0;
    std::vector<FilterNode> forward; // fwd a b d: a of the first camera found b
    std::vector<FilterNode> reverse; // rev b a d: b of the second camera found a
    std::vector<std::uint32_t> minA, minB;
};

// "case NA NB FWD REV CONTROL STATE1 STATE2 REQUIRED", FWD "fwd a b d"
// lines, REV "rev b a d" lines, "min1" with NA values, "min2" with NB
// values, "end"; blank lines are skipped.
bool parseFilterCases(const char* text, std::size_t length, std::vector<FilterCase>& out, std::string& error);

struct TrackInput {
    std::vector<std::uint32_t> cameraOf; // by feature
    std::vector<std::pair<std::uint32_t, std::uint32_t>> correspondences;
};

// "cameras c0 c1 ..." then "A B" lines (two different features of the
// cameras line); blank lines are skipped.
bool parseTrackInput(const char* text, std::size_t length, TrackInput& out, std::string& error);

} // namespace vmprobe
