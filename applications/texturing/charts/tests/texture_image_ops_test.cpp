#include "applications/texturing/charts/texture_image_ops.h"

#include <gtest/gtest.h>

#include <vector>

namespace vm {
namespace {

TEST(TextureImageOps, MipAveragesTruncateAndDropOddEdges)
{
    // 5 x 3: one output row of two pixels; the last column and row ignored.
    std::vector<std::uint32_t> src(15, 0xDEADBEEFu);
    const std::uint32_t block0[4] = {0x01010101u, 0x01010101u, 0x01010101u, 0x00000000u};
    src[0] = block0[0], src[1] = block0[1], src[5] = block0[2], src[6] = block0[3];
    src[2] = src[3] = src[7] = src[8] = 0xFFFFFFFFu;
    std::vector<std::uint32_t> dst(3, 0x12345678u);
    averageRgba2x2(5, 3, src.data(), dst.data());
    EXPECT_EQ(0x00000000u, dst[0]);
    EXPECT_EQ(0xFFFFFFFFu, dst[1]);
    EXPECT_EQ(0x12345678u, dst[2]);
    // Channels are independent: (10 + 20 + 30 + 41) / 4 = 25 in each byte.
    const std::uint32_t mixed[4] = {0x0A0A0A0Au, 0x14141414u, 0x1E1E1E1Eu, 0x29292929u};
    std::uint32_t one = 0;
    averageRgba2x2(2, 2, mixed, &one);
    EXPECT_EQ(0x19191919u, one);
    // Width or height 1: nothing written.
    averageRgba2x2(1, 8, src.data(), dst.data());
    EXPECT_EQ(0x12345678u, dst[2]);
}

TEST(TextureImageOps, BoxesOfTransformedCorners)
{
    const double identity[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    float box[6] = {-1, 2, 3, 4, 5, 6};
    transformBoxAffine(identity, box);
    EXPECT_EQ((std::vector<float>{-1, 2, 3, 4, 5, 6}), std::vector<float>(box, box + 6));
    // A quarter turn about z and a shift.
    const double turn[12] = {0, -1, 0, 1, 0, 0, 0, 0, 1, 10, 20, 30};
    float unit[6] = {0, 0, 0, 1, 2, 3};
    transformBoxAffine(turn, unit);
    EXPECT_EQ((std::vector<float>{8, 20, 30, 10, 21, 33}), std::vector<float>(unit, unit + 6));
}

} // namespace
} // namespace vm
