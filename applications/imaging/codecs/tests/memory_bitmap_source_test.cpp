#include "applications/imaging/codecs/memory_bitmap_source.h"

#include "applications/core/base/object_model.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace vm {
namespace {

TEST(MemoryBitmapSourceTest, ChecksFormatRectangleAndBuffer)
{
    std::vector<std::uint32_t> pixels(4 * 3);
    for (std::uint32_t i = 0; i < pixels.size(); ++i)
        pixels[i] = i;
    Holder<IWICBitmapSource> source;
    EXPECT_EQ(E_UNEXPECTED, createMemoryBitmapSource(source.put(), 4, 3, GUID_WICPixelFormat24bppBGR, pixels.data()));
    ASSERT_EQ(S_OK, createMemoryBitmapSource(source.put(), 4, 3, GUID_WICPixelFormat32bppBGRA, pixels.data()));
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
    ASSERT_EQ(S_OK, createMemoryBitmapSource(column.put(), 1, 3, GUID_WICPixelFormat32bppGrayFloat, tall.data()));
    std::uint32_t small[4];
    EXPECT_EQ(E_INVALIDARG, column->CopyPixels(nullptr, 0x80000000u, 16, reinterpret_cast<std::uint8_t*>(small)));
}

TEST(MemoryBitmapSourceTest, CopiesWholeImagesAndOddStridesAndAnswersItsDescription)
{
    // 3 x 2 pixels numbered row by row.
    const std::vector<std::uint32_t> pixels = {10, 11, 12, 20, 21, 22};
    Holder<IWICBitmapSource> source;
    ASSERT_EQ(S_OK, createMemoryBitmapSource(source.put(), 3, 2, GUID_WICPixelFormat32bppGrayFloat, pixels.data()));
    std::uint32_t w = 0, h = 0;
    ASSERT_EQ(S_OK, source->GetSize(&w, &h));
    EXPECT_EQ(3u, w);
    EXPECT_EQ(2u, h);
    double dpiX = 0, dpiY = 0;
    ASSERT_EQ(S_OK, source->GetResolution(&dpiX, &dpiY));
    EXPECT_EQ(96.0, dpiX);
    EXPECT_EQ(96.0, dpiY);
    EXPECT_EQ(E_INVALIDARG, source->GetSize(&w, nullptr));

    // A null rectangle is the whole image; a stride that is no multiple of
    // four still puts each row that many bytes after the last.
    std::vector<std::uint8_t> out(13 + 12, 0xAA);
    ASSERT_EQ(S_OK, source->CopyPixels(nullptr, 13, std::uint32_t(out.size()), out.data()));
    std::uint32_t first = 0, second = 0;
    std::memcpy(&first, out.data() + 8, 4);
    std::memcpy(&second, out.data() + 13, 4);
    EXPECT_EQ(12u, first);
    EXPECT_EQ(20u, second);
    EXPECT_EQ(0xAA, out[12]);

    // A rectangle of no rows asks for nothing, not even a buffer.
    const WICRect empty{1, 1, 1, 0};
    EXPECT_EQ(S_OK, source->CopyPixels(&empty, 4, 0, nullptr));
    const WICRect one{0, 0, 1, 1};
    EXPECT_EQ(E_INVALIDARG, source->CopyPixels(&one, 4, 4, nullptr));
}

TEST(MemoryBitmapSourceTest, RefusesMissingPixelsAndOutPointer)
{
    Holder<IWICBitmapSource> source;
    EXPECT_EQ(E_INVALIDARG, createMemoryBitmapSource(source.put(), 2, 2, GUID_WICPixelFormat32bppBGRA, nullptr));
    EXPECT_EQ(nullptr, source.get());
    // An empty image needs no pixels.
    EXPECT_EQ(S_OK, createMemoryBitmapSource(source.put(), 0, 5, GUID_WICPixelFormat32bppBGRA, nullptr));
    const std::uint32_t pixel = 0;
    EXPECT_EQ(E_POINTER, createMemoryBitmapSource(nullptr, 1, 1, GUID_WICPixelFormat32bppBGRA, &pixel));
}

} // namespace
} // namespace vm
