// The synthetic scene of `vmprobe sfm-stages`, read from text: images with
// their size and focal, observations of numbered points, the seed pair, the
// seed images' starting cameras and the seed pair's homography. Kept apart
// from the command so the fuzz target reaches it. Every count, index and
// number is checked before use; a bad input gives false with a message
// naming the line.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vmprobe {

inline constexpr std::uint32_t kMaxSceneImages = 4096;
inline constexpr std::uint32_t kMaxSceneObservations = 1u << 22;
inline constexpr std::uint32_t kMaxScenePoint = 1u << 24;
inline constexpr std::uint32_t kMaxSceneSide = 1u << 16;

struct SceneImage {
    std::uint32_t width = 0, height = 0;
    double focal = 0.0; // pixels; 0 unknown
};

struct SceneObservation {
    std::uint32_t image = 0;
    std::uint32_t point = 0;
    double x = 0.0, y = 0.0; // pixels, origin at the top-left corner, y down
};

struct SceneStart {
    std::uint32_t image = 0;
    double focal = 0.0;
    std::array<double, 9> rotation{};
    std::array<double, 3> translation{};
};

struct StagesScene {
    std::vector<SceneImage> images;
    std::vector<SceneObservation> observations;
    bool hasSeed = false;
    std::uint32_t seedA = 0, seedB = 0;
    std::vector<SceneStart> starts;
    bool hasHomography = false;
    std::array<double, 9> homography{};
};

// "image W H F", "obs I P X Y", "seed A B", "start I F R11 .. R33 T1 T2 T3",
// "homography H11 .. H33"; '#' starts a comment, blank lines are skipped.
// Refused: unknown records, missing or extra fields, numbers that are not
// finite, sizes of 0 or above kMaxSceneSide, a negative focal, an image
// index beyond the images, an image seeing a point twice, a seed of one
// image twice, a missing seed, start or homography.
bool parseStagesScene(const char* text, std::size_t length, StagesScene& out, std::string& error);

} // namespace vmprobe
