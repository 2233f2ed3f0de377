// The text problem file of `vmprobe ba-run`: cameras, one error metric for
// every track, points with their observations. Parsed whole from memory and
// checked before anything is allocated: every count against a fixed limit
// and against what the rest of the text can hold, every index, model code
// and metric. Kept apart from the command so the fuzz target reaches it.
//
//   vmba 1
//   cameras N
//   camera CODE FLAGS L r00 .. r22 t0 t1 t2 f cx cy a s k1 k2 k3 k4 p1 p2
//   metric M T
//   points P
//   point FIXED X Y Z W K
//   obs CAM x y            (K lines after each point)
//   end
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vmprobe {

inline constexpr std::uint32_t kMaxBaCameras = 100000;
inline constexpr std::uint32_t kMaxBaPoints = 10000000;
inline constexpr std::uint32_t kMaxBaTrack = 100000;
inline constexpr std::uint64_t kMaxBaObservations = 100000000;

struct BaCamera {
    std::uint32_t code;
    std::uint32_t flags;
    double residualScale;
    double rotation[9];
    double translation[3];
    double intrinsics[11];
};

struct BaObservation {
    std::uint32_t camera;
    float x, y;
};

struct BaPoint {
    bool fixed;
    double coordinates[4];
    std::uint64_t firstObservation;
    std::uint32_t observationCount;
};

struct BaProblem {
    std::vector<BaCamera> cameras;
    std::uint32_t metric = 0;
    float threshold = 0.0f;
    std::vector<BaPoint> points;
    std::vector<BaObservation> observations;
};

// Parses `text`; false with the 1-based line and a static reason for input
// that does not follow the format (a model code without a descriptor, a
// metric outside 0..6, a camera index outside the cameras, a count beyond
// its limit or beyond what the remaining text can hold, a non-finite number).
bool parseBaProblem(const char* text, std::size_t length, BaProblem& out, std::uint64_t* line, const char** reason);

// The problem in the same format, numbers with %.17g.
std::string formatBaProblem(const BaProblem& problem);

} // namespace vmprobe
