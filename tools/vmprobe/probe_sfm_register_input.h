// The synthetic image set of `vmprobe sfm-register`, read from text: images
// with their size and exact focal length, and the features of each image
// with position, keypoint scale and descriptor; for `vmprobe sfm-georef`
// also the work coordinate system, ground control points with their image
// marks, distances between them and camera position priors. Kept apart
// from the commands so the fuzz target reaches it. Every count, index and
// number is checked before use; a bad input gives false with a message
// naming the line.
#pragma once

#include "tools/vmprobe/probe_gcp_lines.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vmprobe {

inline constexpr std::uint32_t kMaxRegisterImages = 4096;
inline constexpr std::uint32_t kMaxRegisterFeatures = 1u << 22; // over all images
inline constexpr std::uint32_t kMaxRegisterSide = 1u << 16;
inline constexpr std::uint32_t kMaxGeorefRecords = 1u << 16; // distances, and priors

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

// A distance between two store points (end points as given, unchecked: the
// run judges them), in units of the work system.
struct RegisterDistance {
    std::int32_t a = -1, b = -1;
    double value = 0.0;
};

// A camera position prior of an image, in the work system; any number.
struct RegisterPrior {
    std::uint32_t image = 0;
    double position[3] = {0, 0, 0};
};

struct RegisterScene {
    std::vector<RegisterImage> images;
    std::vector<RegisterFeature> features;
    GcpLines control; // the work coordinate system, control points and marks
    std::vector<RegisterDistance> distances;
    std::vector<RegisterPrior> priors;
};

// Which records a scene may hold.
enum class RegisterSceneKind {
    Register, // images and features only
    Georef,   // and the ground-control records
};

// "image W H F" and "feature I X Y S D" (D: 96 hexadecimal digits); '#'
// starts a comment, blank lines are skipped. Refused: unknown records,
// missing or extra fields, numbers that are not finite, sizes of 0 or above
// kMaxRegisterSide, a focal or scale not above 0, an image index beyond the
// images read so far, a feature outside its image, a descriptor of another
// length or with other characters, too many images or features, and a
// scene with fewer than two images.
//
// A georeferencing scene may further hold, in any order, the crs, gcp and
// mark records that readGcpRecord reads (a mark's K a control point and I
// an image of the scene, (X, Y) inside the image) and
//   distance A B VALUE A and B any 32-bit integers;
//   prior I X Y Z      I an image of the scene, one prior per image.
// The coordinates of distance and prior lines may be nan or inf and are
// kept as they are. References are checked once the whole text is read,
// so marks may come before their points and images.
bool parseRegisterScene(const char* text, std::size_t length, RegisterScene& out, std::string& error,
                        RegisterSceneKind kind = RegisterSceneKind::Register);

} // namespace vmprobe
