#include "applications/imaging/image/pyramid_pixel_count.h"

#include <gtest/gtest.h>

namespace vm {
namespace {

TEST(PyramidPixelCountTest, LevelsHalveByTheRoundedRuleAndStopAtTheLimit)
{
    struct Case {
        std::uint32_t width, height, levels, expected;
    };
    const Case cases[] = {
        {3, 3, 1, 8 + 9 + 4},              // 3 halves to 2: the loop ends
        {2, 100, 5, 8 + 200},              // a side of 2 adds only the last level
        {8, 8, 2, 8 + 64 + 16 + 4},        // the limit stops after the 4 x 4 level
        {8, 8, 9, 8 + 64 + 16 + 4},        // 4 -> 2 ends the loop before the limit
        {7, 5, 1, 8 + 35 + 4 * 2},         // 7 -> 4, 5 -> 2 (lowest bit cleared)
        {1, 1, 0, 8 + 1},
        {100, 100, 0, 8 + 10000 + 2500 + 676 + 196 + 64 + 16 + 4}, // 0: no limit
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, pyramidPixelCount(c.width, c.height, c.levels))
            << c.width << " x " << c.height << " levels " << c.levels;
}

TEST(PyramidPixelCountTest, ArithmeticWrapsAt32Bits)
{
    // 65536 x 65536 alone is 2^32: the first level adds nothing modulo 2^32.
    const std::uint32_t wrapped = pyramidPixelCount(65536, 65536, 1);
    EXPECT_EQ(8u + 32768u * 32768u, wrapped);
}

} // namespace
} // namespace vm
