// The colour of a value on the 64-entry jet ramp (dark blue, blue, cyan,
// yellow, red, dark red), for diagnostic images.
#pragma once

#include <cstdint>

namespace vm {

// 0xAARRGGBB with alpha 255: t = (value - low) / (high - low) clamped to
// [0, 1] (NaN counts as 0), entry trunc(63 t).
std::uint32_t valueToColour(float value, float low, float high);

} // namespace vm
