// Small routines of the input lists and image views: the pixel converter
// that shows an image half-dimmed, and the order in which an image's
// feature positions are drawn.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vm {

// One 32-bit BGRA pixel half-dimmed over white: each colour channel c of
// a pixel with alpha A becomes floor(c * A / 512) + floor(c / 2), and the
// alpha 255. A transparent 200 becomes 100, an opaque one 199.
std::uint32_t dimPixel(std::uint32_t pixel);
// Half of a byte, as the converter's byte slot answers it.
inline std::uint8_t dimByte(std::uint8_t value) { return static_cast<std::uint8_t>(value >> 1); }

// Dims `rows` rows of `width` pixels; the strides are in pixels and may
// differ (the source and the destination may be the same rows). Nothing
// for null rows.
void dimPixels(std::uint32_t width, std::uint32_t rows, std::uint32_t sourceStride, std::uint32_t targetStride,
               const std::uint32_t* source, std::uint32_t* target);

struct FeaturePosition {
    float x;
    float y;
};

// Sorts the positions by y, then x (a total order: -0 and 0 are equal,
// NaNs go last, so positions read from a file cannot break the sort).
void sortFeaturePositions(FeaturePosition* positions, std::size_t count);

} // namespace vm
