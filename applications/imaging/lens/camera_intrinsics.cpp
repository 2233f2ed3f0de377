/*
 * Translates between distortion names and indices, and between pixels and normalised image
 * coordinates. The two name parsers differ in which names they know and in their answer to an
 * unknown one.
 */
#include "applications/imaging/lens/camera_intrinsics.h"

#include <algorithm>
#include <cstring>

namespace vm {

namespace {

// The position is the DistortionModel value, so the order must follow that enum: entry 3 is
// "brown4".
constexpr const char* kDistortionNames[8] = {
    "perspective", "division", "brown3", "brown4", "brown3t2", "brown4t2", "rationalP2D1", "rationalP2D1T2",
};

// A shorter text stops at its own terminator, which differs from the expected character, so
// nothing is read past its end. The last test turns down longer texts, such as "brown3t2" against
// "brown3".
bool equalsWide(const char16_t* text, const char* ascii)
{
    for (; *ascii; ++text, ++ascii)
        if (*text != static_cast<char16_t>(*ascii))
            return false;
    return *text == u'\0';
}

} // namespace

const char* distortionModelName(CameraModelCode code)
{
    const std::uint32_t index = cameraModelDistortion(code);
    return index < 8 ? kDistortionNames[index] : nullptr;
}

std::uint32_t parseDistortionModelName(const char* text)
{
    if (!text || *text == '\0')
        return kDistortionNone;
    static constexpr struct {
        const char* name;
        std::uint32_t index;
    } kNames[] = {
        {"brown3", kDistortionBrown3},
        {"brown4", kDistortionBrown4},
        {"brown3t2", kDistortionBrown3T2},
        {"brown4t2", kDistortionBrown4T2},
        {"rationalP2D1", kDistortionRationalP2D1},
        {"rationalP2D1T2", kDistortionRationalP2D1T2},
        {"perspective", kDistortionNone},
        {"none", kDistortionNone},
    };
    for (const auto& entry : kNames)
        if (std::strcmp(text, entry.name) == 0)
            return entry.index;
    return kUnknownDistortionName;
}

std::uint32_t parseProjectFileDistortionName(const char16_t* text)
{
    // equalsWide reads through the pointer, so null must be caught here; an empty text matches no
    // entry and ends at the final return.
    if (!text)
        return kDistortionNone;
    static constexpr struct {
        const char* name;
        std::uint32_t index;
    } kNames[] = {
        {"division", kDistortionDivision}, {"brown3", kDistortionBrown3},     {"brown4", kDistortionBrown4},
        {"brown3t2", kDistortionBrown3T2}, {"brown4t2", kDistortionBrown4T2},
    };
    for (const auto& entry : kNames)
        if (equalsWide(text, entry.name))
            return entry.index;
    return kDistortionNone;
}

// A 0 x 0 image has no side to divide by: its coordinates are only moved.
static double largerSide(std::uint32_t width, std::uint32_t height)
{
    const std::uint32_t side = std::max(width, height);
    return side != 0 ? static_cast<double>(side) : 1.0;
}

// Both axes share one divisor, which keeps the image's proportions. In a 4000 x 3000 image, pixel
// (3000, 1500) gives (1000 / 4000, 0 / 4000) = (0.25, 0).
void pixelToNormalised(double px, double py, std::uint32_t width, std::uint32_t height, double out[2])
{
    const double side = largerSide(width, height);
    out[0] = (px - width / 2.0) / side;
    out[1] = (py - height / 2.0) / side;
}

void normalisedToPixel(double u, double v, std::uint32_t width, std::uint32_t height, double out[2])
{
    // Width and height must be those used on the way in: 0.25 * 4000 + 2000 gives back 3000.
    const double side = largerSide(width, height);
    out[0] = u * side + width / 2.0;
    out[1] = v * side + height / 2.0;
}

} // namespace vm
