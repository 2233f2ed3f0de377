// The jet colour ramp (dark blue, blue, cyan, yellow, red, dark red): the
// colour of a value on its 64-entry form, for diagnostic images, and the
// palette of any number of entries that false-colour layers use.
#pragma once

#include "platform/hresult.h"

#include <cstdint>

namespace vm {

// 0xAARRGGBB with alpha 255: t = (value - low) / (high - low) clamped to
// [0, 1] (NaN counts as 0), entry trunc(63 t).
std::uint32_t valueToColour(float value, float low, float high);

// Fills `out` with `count` entries of four bytes: byte 0 red, byte 1 green,
// byte 2 blue, byte 3 zero (so the 32-bit word holds red in its low byte).
// With n = ceil(count / 4) the series rises in n steps, stays at 255 for
// n - 1 entries and falls in n steps (single precision, truncated); green
// leads red by n and blue by -n. S_OK; E_POINTER for a null output with a
// count above 0.
HRESULT buildColorRamp(std::uint32_t count, std::uint8_t* out);

} // namespace vm
