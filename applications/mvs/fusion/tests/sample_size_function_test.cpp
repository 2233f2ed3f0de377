#include "applications/mvs/fusion/sample_size_function.h"

#include <gtest/gtest.h>

namespace vm {
namespace {

TEST(SampleSizeFunction, ShapesSizesByDetailMode)
{
    struct Case {
        std::int32_t mode;
        float u, v, size, expected;
    } cases[] = {
        {2, 0.5f, 0.5f, 2.0f, 2.0f},        // centre: unchanged
        {2, 0.9f, 0.1f, 2.0f, 2.0f},        // inside s0 on both axes
        {2, 1.0f, 0.5f, 2.0f, 7.0f},        // 0.05^2 * 1000 = 2.5
        {2, 0.0f, 1.0f, 2.0f, 12.0f},       // both axes
        {3, 0.5f, 0.5f, 2.0f, 2.0f},        // within the radius
        {3, 1.0f, 1.0f, 2.0f, 597.0f},      // (0.5 - 0.2025) * 1000 = 297.5
        {0, 0.3f, 0.7f, 2.0f, 0.00100002f}, // nearly constant
        {1, 0.0f, 0.0f, 2.0f, 2.0f},        // any other mode: unchanged
        {7, 1.0f, 1.0f, 3.0f, 3.0f},
    };
    for (const Case& c : cases) {
        const SampleSizeFunction f{c.mode, 0.45f, 1000.0f};
        EXPECT_NEAR(f(c.u, c.v, c.size), c.expected, c.expected * 1e-5f) << c.mode << " " << c.u << " " << c.v;
    }
}

} // namespace
} // namespace vm
