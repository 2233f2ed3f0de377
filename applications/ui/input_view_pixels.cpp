/*
 * Dims pixels one at a time and puts feature positions in drawing order. dimPixels steps through
 * rows by stride and gives each pixel to dimPixel, while the sort ranks y and x through one
 * NaN-aware comparison.
 */
#include "applications/ui/input_view_pixels.h"

#include <algorithm>
#include <cmath>

namespace vm {

std::uint32_t dimPixel(std::uint32_t pixel)
{
    const std::uint32_t alpha = pixel >> 24;
    std::uint32_t out = 0xFF000000u;
    for (std::uint32_t shift = 0; shift < 24; shift += 8) {
        const std::uint32_t c = (pixel >> shift) & 0xFFu;
        // The two halves are floored apart: 255 at alpha 255 gives 127 + 127 = 254, so a channel
        // cannot carry into the next one.
        out |= (c * alpha / 512 + c / 2) << shift;
    }
    return out;
}

void dimPixels(std::uint32_t width, std::uint32_t rows, std::uint32_t sourceStride, std::uint32_t targetStride,
               const std::uint32_t* source, std::uint32_t* target)
{
    if (!source || !target)
        return;
    for (std::uint32_t row = 0; row < rows; ++row) {
        const std::uint32_t* in = source + static_cast<std::size_t>(row) * sourceStride;
        std::uint32_t* out = target + static_cast<std::size_t>(row) * targetStride;
        for (std::uint32_t x = 0; x < width; ++x)
            out[x] = dimPixel(in[x]);
    }
}

namespace {

// a before b, NaNs after every number and equal to each other.
bool before(float a, float b)
{
    // True when b alone is NaN. Two NaNs compare as equal, which keeps the strict weak ordering
    // std::sort needs.
    if (std::isnan(a) || std::isnan(b))
        return !std::isnan(a) && std::isnan(b);
    return a < b;
}

} // namespace

void sortFeaturePositions(FeaturePosition* positions, std::size_t count)
{
    if (!positions || count < 2)
        return;
    std::sort(positions, positions + count, [](const FeaturePosition& a, const FeaturePosition& b) {
        if (before(a.y, b.y))
            return true;
        if (before(b.y, a.y))
            return false;
        return before(a.x, b.x);
    });
}

} // namespace vm
