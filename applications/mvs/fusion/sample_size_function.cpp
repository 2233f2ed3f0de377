/*
 * Scales a depth sample's size by its image position; modes 2 and 3 leave it unchanged within the
 * start distance.
 */
#include "applications/mvs/fusion/sample_size_function.h"

#include <algorithm>
#include <cmath>

namespace vm {

float SampleSizeFunction::operator()(float u, float v, float size) const
{
    const float s0 = adaptationStart;
    const float k = adaptationScale;
    switch (detailMode) {
    case 0:
        return size * 1e-8f + 0.001f;
    case 2: {
        const float du = std::max(std::fabs(u - 0.5f) - s0, 0.0f);
        const float dv = std::max(std::fabs(v - 0.5f) - s0, 0.0f);
        // With the defaults, u = 0 and v = 0.5 give du = 0.05 and a factor of 3.5.
        return size * (1.0f + k * (du * du + dv * dv));
    }
    case 3: {
        const float du = u - 0.5f;
        const float dv = v - 0.5f;
        return size * (1.0f + k * std::max(du * du + dv * dv - s0 * s0, 0.0f));
    }
    default:
        return size;
    }
}

} // namespace vm
