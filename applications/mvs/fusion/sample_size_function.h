// The size of a depth sample as the detail mode shapes it: samples towards
// the border of their image (normalised position u, v in 0..1, centre 0.5)
// grow, so that the sharper centre of overlapping images wins.
#pragma once

#include <cstdint>

namespace vm {

struct SampleSizeFunction {
    std::int32_t detailMode = 2;
    float adaptationStart = 0.45f;   // s0
    float adaptationScale = 1000.0f; // k

    // Mode 0: size * 1e-8 + 0.001; mode 2: growth by the distance beyond s0
    // from the centre lines; mode 3: growth by the squared distance from the
    // centre beyond s0^2; any other mode: size.
    float operator()(float u, float v, float size) const;
};

} // namespace vm
