// The synthetic image set of `vmprobe sfm-register`, read from text: images
// with their size and exact focal length, and the features of each image
// with position, keypoint scale and descriptor. Kept apart from the command
// so the fuzz target reaches it. Every count, index and number is checked
// before use; a bad input gives false with a message naming the line.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vmprobe {

inline constexpr std::uint32_t kMaxRegisterImages = 4096;
inline constexpr std::uint32_t kMaxRegisterFeatures = 1u << 22; // over all images
inline constexpr std::uint32_t kMaxRegisterSide = 1u << 16;

struct RegisterImage {
    std::uint32_t width = 0, height = 0;
    double focal = 0.0; // pixels, above 0
};

struct RegisterFeature {
    std::uint32_t image = 0;
    double x = 0.0, y = 0.0; // pixels, origin at the top-left corner of the top-left pixel
    double scale = 0.0;      // keypoint scale, above 0
    std::array<std::uint8_t, 48> descriptor{};
};

struct RegisterScene {
    std::vector<RegisterImage> images;
    std::vector<RegisterFeature> features;
};

// "image W H F" and "feature I X Y S D" (D: 96 hexadecimal digits); '#'
// starts a comment, blank lines are skipped. Refused: unknown records,
// missing or extra fields, numbers that are not finite, sizes of 0 or above
// kMaxRegisterSide, a focal or scale not above 0, an image index beyond the
// images read so far, a feature outside its image, a descriptor of another
// length or with other characters, too many images or features, and a
// scene with fewer than two images.
bool parseRegisterScene(const char* text, std::size_t length, RegisterScene& out, std::string& error);

} // namespace vmprobe
