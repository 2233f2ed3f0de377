/*
 * Maps numbers to jet colours in two independent ways. valueToColour scales a value to an entry
 * and packs the three channel levels there into one word; buildColorRamp shifts a single trapezoid
 * by n entries per channel and writes bytes. No state is kept between calls.
 */
#include "applications/core/math/colour_ramp.h"

namespace vm {
namespace {

// Over entries 0 to 63 the rise goes from 1/16 at 24 to 1 at 39, and the fall stops at 8/16 at 63,
// a dark red.
float red(int i)
{
    if (i < 24)
        return 0.0f;
    if (i < 40)
        return float(i - 23) / 16.0f;
    if (i < 56)
        return 1.0f;
    return float(71 - i) / 16.0f;
}

float green(int i)
{
    if (i < 8)
        return 0.0f;
    if (i < 24)
        return float(i - 7) / 16.0f;
    if (i < 40)
        return 1.0f;
    if (i < 56)
        return float(55 - i) / 16.0f;
    return 0.0f;
}

float blue(int i)
{
    if (i < 8)
        return float(i + 9) / 16.0f;
    if (i < 24)
        return 1.0f;
    if (i < 40)
        return float(39 - i) / 16.0f;
    return 0.0f;
}

std::uint32_t channel(float v) { return std::uint32_t(v * 255.0f) & 0xFFu; }

} // namespace

std::uint32_t valueToColour(float value, float low, float high)
{
    float t = (value - low) / (high - low);
    // Both clamps must precede the conversion to int, which is undefined for NaN or an
    // out-of-range float.
    if (!(t > 0.0f)) // NaN too
        t = 0.0f;
    if (t > 1.0f)
        t = 1.0f;
    const int i = int(t * 63.0f);
    return 0xFF000000u | (channel(red(i)) << 16) | (channel(green(i)) << 8) | channel(blue(i));
}

HRESULT buildColorRamp(std::uint32_t count, std::uint8_t* out)
{
    if (count == 0)
        return S_OK;
    if (!out)
        return E_POINTER;
    for (std::uint64_t i = 0; i < std::uint64_t(count) * 4; ++i)
        out[i] = 0;
    // For count 256, n is 64 and a is 32: green starts at entry 32, red at 96 and blue at -32, so
    // entry 0 already has blue 131.
    const std::int64_t n = (std::int64_t(count) + 3) / 4;
    std::int64_t a = (n + 1) / 2;
    if (count % 4 == 1)
        a -= 1;
    const float s = 255.0f / float(n);
    const std::int64_t last = 3 * n - 2;
    auto ramp = [&](std::int64_t t) -> std::uint8_t {
        if (t < n)
            return std::uint8_t(std::int32_t(float(t + 1) * s));
        if (t < 2 * n - 1)
            return 255;
        return std::uint8_t(std::int32_t(255.0f - float(t - 2 * n + 1) * s));
    };
    for (std::int64_t e = 0; e < std::int64_t(count); ++e) {
        std::uint8_t* entry = out + 4 * e;
        const std::int64_t g = e - a;
        if (g >= 0 && g <= last)
            entry[1] = ramp(g);
        if (g - n >= 0 && g - n <= last)
            entry[0] = ramp(g - n);
        if (g + n >= 0 && g + n <= last)
            entry[2] = ramp(g + n);
    }
    return S_OK;
}

} // namespace vm
