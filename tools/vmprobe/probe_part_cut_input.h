// The sample file of `vmprobe part-cut`: a first line "grid OX OY OZ C",
// then one sample per line, "X Y Z SIZE NAME:WEIGHT ...", with the names of
// the cameras that observed it and their weights.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vmprobe {

struct PartCutObservation {
    std::uint32_t camera; // index into PartCutSamples::names
    float weight;
};

struct PartCutSamples {
    float grid[4] = {};                       // origin, cell size
    std::vector<float> points;                // x, y, z, size per sample
    std::vector<std::uint32_t> firstObservation; // per sample, and one past the last
    std::vector<PartCutObservation> observations;
    std::vector<std::string> names;           // camera names in order of first use
};

inline constexpr std::uint32_t kPartCutMaxSamples = 1u << 22;
inline constexpr std::uint32_t kPartCutMaxObservationsPerSample = 256;
inline constexpr std::uint32_t kPartCutMaxObservations = 1u << 24;
inline constexpr std::uint32_t kPartCutMaxCameras = 4096;
inline constexpr std::size_t kPartCutMaxNameLength = 200;
// Coordinates and sizes beyond this are refused: the boxes built around the
// samples must stay finite.
inline constexpr double kPartCutMaxMagnitude = 1e9;
inline constexpr double kPartCutMaxWeight = 1000.0;

// False with a message in *error for anything but the format above: a
// missing or malformed grid line, a cell size that is not positive, a line
// with fewer than four numbers, a number that is not finite or too large, a
// size that is not positive, a weight outside [0, 1000], a camera name that
// is empty, too long or not made of letters, digits, '_', '-' and '.', or
// too many samples, observations or cameras. Empty lines are skipped.
bool parsePartCutSamples(const std::string& text, PartCutSamples& out, std::string* error);

} // namespace vmprobe
