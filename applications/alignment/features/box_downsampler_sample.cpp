// Built with -frounding-math: the arithmetic below runs under rounding
// toward minus infinity, and the compiler must neither fold it under the
// default mode nor move it across the mode switches.
#include "applications/alignment/features/box_downsampler.h"

#include <cfenv>
#include <cmath>

namespace vm::detail {

namespace {

// The integer corner and the 8-bit fraction of a coordinate already clamped
// to [0, n - 1.001]; with fewer than two samples, the edge sample.
void splitCoordinate(float x, std::uint32_t n, std::uint32_t& i0, std::uint32_t& i1, std::uint32_t& fraction)
{
    if (n < 2) {
        i0 = i1 = 0;
        fraction = 0;
        return;
    }
    // Under rounding toward minus infinity the conversions are floors.
    const long whole = std::lrint(x);
    i0 = static_cast<std::uint32_t>(whole);
    i1 = i0 + 1;
    const long f = std::lrint((x - static_cast<float>(whole)) * 256.0f);
    fraction = static_cast<std::uint32_t>(f < 0 ? 0 : (f > 255 ? 255 : f));
}

float clampCoordinate(float x, std::uint32_t n)
{
    const float top = static_cast<float>(n) - 1.001f;
    if (!(x >= 0.0f))
        x = 0.0f;
    if (x > top)
        x = top;
    return x;
}

} // namespace

std::uint32_t sampleBoxOutput(const std::uint32_t* pixels, std::uint32_t stride, std::uint32_t width,
                              std::uint32_t height, float u, float v)
{
    if (!pixels || width == 0 || height == 0)
        return 0;
    const int saved = std::fegetround();
    std::fesetround(FE_DOWNWARD);
    const float x = clampCoordinate(u * static_cast<float>(width) - 0.5f, width);
    const float y = clampCoordinate(v * static_cast<float>(height) - 0.5f, height);
    std::uint32_t x0, x1, fx, y0, y1, fy;
    splitCoordinate(x, width, x0, x1, fx);
    splitCoordinate(y, height, y0, y1, fy);
    std::fesetround(saved);

    const auto* top = reinterpret_cast<const std::uint8_t*>(pixels + std::size_t(y0) * stride);
    const auto* bottom = reinterpret_cast<const std::uint8_t*>(pixels + std::size_t(y1) * stride);
    std::uint32_t packed = 0;
    for (std::uint32_t c = 0; c < 4; ++c) {
        const std::uint32_t t = (top[4 * x0 + c] * (256 - fx) + top[4 * x1 + c] * fx) >> 4;
        const std::uint32_t b = (bottom[4 * x0 + c] * (256 - fx) + bottom[4 * x1 + c] * fx) >> 4;
        std::uint32_t value = (t * (256 - fy) + b * fy) >> 12;
        if (value > 255)
            value = 255;
        packed |= value << (8 * c);
    }
    return packed;
}

} // namespace vm::detail
