#include "applications/core/math/colour_ramp.h"

namespace vm {
namespace {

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
    if (!(t > 0.0f)) // NaN too
        t = 0.0f;
    if (t > 1.0f)
        t = 1.0f;
    const int i = int(t * 63.0f);
    return 0xFF000000u | (channel(red(i)) << 16) | (channel(green(i)) << 8) | channel(blue(i));
}

} // namespace vm
