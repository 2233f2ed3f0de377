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

TEST(TextureImageOps, MemoryPixelSourceChecksFormatRectangleAndBuffer)
{
    std::vector<std::uint32_t> pixels(4 * 3);
    for (std::uint32_t i = 0; i < pixels.size(); ++i)
        pixels[i] = i;
    Holder<IWICBitmapSource> source;
    EXPECT_EQ(E_UNEXPECTED, createMemoryPixelSource(source.put(), 4, 3, GUID_WICPixelFormat24bppBGR, pixels.data()));
    ASSERT_EQ(S_OK, createMemoryPixelSource(source.put(), 4, 3, GUID_WICPixelFormat32bppBGRA, pixels.data()));
    WICPixelFormatGUID format{};
    ASSERT_EQ(S_OK, source->GetPixelFormat(&format));
    EXPECT_TRUE(format == GUID_WICPixelFormat32bppBGRA);

    // A 2 x 2 rectangle at (1, 1) into rows 12 bytes apart: the last row
    // ends at 12 + 8 = 20 bytes, which must be the least size accepted.
    const WICRect rect{1, 1, 2, 2};
    std::vector<std::uint32_t> out(5, 0xAAAAAAAAu);
    auto* bytes = reinterpret_cast<std::uint8_t*>(out.data());
    EXPECT_EQ(E_INVALIDARG, source->CopyPixels(&rect, 12, 16, bytes)); // height x width x 4 is too little
    EXPECT_EQ(E_INVALIDARG, source->CopyPixels(&rect, 12, 19, bytes));
    ASSERT_EQ(S_OK, source->CopyPixels(&rect, 12, 20, bytes));
    EXPECT_EQ((std::vector<std::uint32_t>{5, 6, 0xAAAAAAAAu, 9, 10}), out);
    EXPECT_EQ(E_INVALIDARG, source->CopyPixels(&rect, 7, 100, bytes)); // stride below a row
    const WICRect outside[] = {{-1, 0, 1, 1}, {0, -1, 1, 1}, {3, 0, 2, 1}, {0, 2, 1, 2}};
    for (const WICRect& r : outside)
        EXPECT_EQ(E_INVALIDARG, source->CopyPixels(&r, 16, 64, bytes)) << r.X << " " << r.Y;
    // A stride near 2^32 with a large height must not wrap around.
    std::vector<std::uint32_t> tall(1 * 3);
    Holder<IWICBitmapSource> column;
    ASSERT_EQ(S_OK, createMemoryPixelSource(column.put(), 1, 3, GUID_WICPixelFormat32bppGrayFloat, tall.data()));
    std::uint32_t small[4];
    EXPECT_EQ(E_INVALIDARG, column->CopyPixels(nullptr, 0x80000000u, 16, reinterpret_cast<std::uint8_t*>(small)));
}

} // namespace
} // namespace vm
