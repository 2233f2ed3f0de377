// How the pixel formats this component reads, writes, converts and scales
// lay their channels out in memory, and the row conversions between them.
//
// Every conversion goes through normalised single-precision channels:
// integer channels map 0..max to 0..1, float and half channels pass as they
// are. Converting to grey uses the Rec. 601 luma weights (0.299, 0.587,
// 0.114) on the stored values, without gamma handling; float formats hold
// the same scale as the integer ones (an 8-bit 255 is 1.0), with no sRGB
// linearisation. Integer channels are rounded to nearest and saturate at
// their range, so filters that overshoot never wrap.
#pragma once

#include "applications/imaging/codecs/wic_types.h"

#include <cstddef>
#include <cstdint>

namespace vm::imaging {

enum class ChannelKind : std::uint8_t { U8, U16, F16, F32 };

// Which colour a stored channel carries.
enum ChannelRole : std::uint8_t { kRed = 0, kGreen = 1, kBlue = 2, kAlpha = 3, kPadding = 4, kGray = 5 };

struct PixelLayout {
    GUID format;
    std::uint8_t bytesPerPixel;
    std::uint8_t channels;
    ChannelKind kind;
    bool premultiplied;
    std::uint8_t roles[4];
};

// The layout of a known format, or null.
const PixelLayout* findPixelLayout(const GUID& format);

// Bytes per pixel of a known format; 0 for any other.
std::uint32_t bytesPerPixelOf(const GUID& format);

// Stored channels of `count` pixels as normalised floats (channels of the
// layout per pixel, stored order), and back with rounding and saturation.
void unpackChannels(const PixelLayout& layout, const std::uint8_t* row, std::uint32_t count, float* out);
void packChannels(const PixelLayout& layout, const float* channels, std::uint32_t count, std::uint8_t* row);

// Stored channels to straight (not premultiplied) R, G, B, A and back.
void channelsToRgba(const PixelLayout& layout, const float* channels, std::uint32_t count, float* rgba);
void rgbaToChannels(const PixelLayout& layout, const float* rgba, std::uint32_t count, float* channels);

// One row of `count` pixels from one known format into another.
void convertRow(const PixelLayout& from, const std::uint8_t* source, const PixelLayout& to, std::uint8_t* target,
                std::uint32_t count, float* scratch);
// Floats of scratch that convertRow needs for `count` pixels.
inline std::size_t convertScratchFloats(std::uint32_t count) { return std::size_t(count) * 8; }

// IEEE half precision, rounded to nearest with ties to even.
std::uint16_t floatToHalf(float value);
float halfToFloat(std::uint16_t half);

// The grey weights, exposed for callers that must agree with them.
inline constexpr float kGrayWeightRed = 0.299f;
inline constexpr float kGrayWeightGreen = 0.587f;
inline constexpr float kGrayWeightBlue = 0.114f;

} // namespace vm::imaging
