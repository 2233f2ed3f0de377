#include "applications/imaging/codecs/bitmap_image_source.h"

#include "applications/imaging/codecs/codec_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace vm {
namespace {

// A 4 x 3 BGRA bitmap whose pixel (x, y) holds bytes (x, y, 7, 9); it
// answers CopyPixels with the codecs' own checks and records the last
// request so the adapter's translation can be read back.
class PatternBitmap final : public ComObject<PatternBitmap, IWICBitmapSource> {
public:
    static constexpr std::uint32_t kWidth = 4;
    static constexpr std::uint32_t kHeight = 3;

    PatternBitmap()
    {
        for (std::uint32_t y = 0; y < kHeight; ++y)
            for (std::uint32_t x = 0; x < kWidth; ++x) {
                std::uint8_t* p = pixels_ + 4 * (y * kWidth + x);
                p[0] = std::uint8_t(x);
                p[1] = std::uint8_t(y);
                p[2] = 7;
                p[3] = 9;
            }
    }

    HRESULT GetSize(std::uint32_t* width, std::uint32_t* height) override
    {
        *width = kWidth;
        *height = kHeight;
        return S_OK;
    }
    HRESULT GetPixelFormat(WICPixelFormatGUID* format) override
    {
        *format = GUID_WICPixelFormat32bppBGRA;
        return S_OK;
    }
    HRESULT GetResolution(double*, double*) override { return E_NOTIMPL; }
    HRESULT CopyPalette(IWICPalette*) override { return E_NOTIMPL; }
    HRESULT CopyPixels(const WICRect* rect, std::uint32_t stride, std::uint32_t bufferSize,
                       std::uint8_t* buffer) override
    {
        ++calls;
        lastRect = rect ? *rect : WICRect{-1, -1, -1, -1};
        lastStride = stride;
        lastBufferSize = bufferSize;
        return imaging::copyPixelRect(pixels_, kWidth, kHeight, 4, 4 * kWidth, rect, stride, bufferSize, buffer);
    }

    int calls = 0;
    WICRect lastRect{};
    std::uint32_t lastStride = 0;
    std::uint32_t lastBufferSize = 0;

private:
    std::uint8_t pixels_[4 * kWidth * kHeight];
};

struct Adapted {
    Holder<PatternBitmap> bitmap;
    Holder<IImageSource> image;
};

Adapted adapt(std::uint32_t pixelType = 4)
{
    Adapted a;
    EXPECT_EQ(S_OK, (createObject<PatternBitmap, PatternBitmap>(a.bitmap.put())));
    EXPECT_EQ(S_OK, createBitmapImageSource(a.image.put(), a.bitmap.get(), PatternBitmap::kWidth,
                                            PatternBitmap::kHeight, pixelType));
    return a;
}

void expectRect(const WICRect& expected, const WICRect& actual)
{
    EXPECT_EQ(expected.X, actual.X);
    EXPECT_EQ(expected.Y, actual.Y);
    EXPECT_EQ(expected.Width, actual.Width);
    EXPECT_EQ(expected.Height, actual.Height);
}

TEST(BitmapImageSourceTest, ReportsWhatItWasGivenAndCopiesTheWholeImageForANullRectangle)
{
    Adapted a = adapt(4);
    EXPECT_EQ(4u, a.image->getWidth());
    EXPECT_EQ(3u, a.image->getHeight());
    EXPECT_EQ(4u, a.image->getPixelType());
    std::vector<std::uint8_t> out(4 * 4 * 3);
    ASSERT_EQ(S_OK, a.image->copyPixels(nullptr, out.data(), std::uint32_t(out.size()), 16));
    expectRect({0, 0, 4, 3}, a.bitmap->lastRect);
    EXPECT_EQ(16u, a.bitmap->lastStride);
    EXPECT_EQ(48u, a.bitmap->lastBufferSize);
    EXPECT_EQ(3, out[4 * (1 * 4 + 3)]); // x of pixel (3, 1)
    EXPECT_EQ(2, out[4 * (2 * 4 + 0) + 1]); // y of pixel (0, 2)
}

TEST(BitmapImageSourceTest, InclusiveRectangleBecomesOffsetAndSizeAndRowsLandAStrideApart)
{
    Adapted a = adapt();
    // Pixels (1..2, 1..2) into rows 12 bytes apart: 4 bytes of padding
    // after each row stay as they were.
    std::vector<std::uint8_t> out(12 + 8, 0xEE);
    const ImageRect rect{1, 1, 2, 2};
    ASSERT_EQ(S_OK, a.image->copyPixels(&rect, out.data(), std::uint32_t(out.size()), 12));
    expectRect({1, 1, 2, 2}, a.bitmap->lastRect);
    const std::uint8_t expected[20] = {1, 1, 7, 9, 2, 1, 7, 9, 0xEE, 0xEE, 0xEE, 0xEE, //
                                       1, 2, 7, 9, 2, 2, 7, 9};
    EXPECT_EQ(0, std::memcmp(expected, out.data(), sizeof expected));

    // One pixel: left == right and top == bottom.
    std::uint8_t one[4] = {};
    const ImageRect corner{3, 2, 3, 2};
    ASSERT_EQ(S_OK, a.image->copyPixels(&corner, one, 4, 4));
    expectRect({3, 2, 1, 1}, a.bitmap->lastRect);
    EXPECT_EQ(3, one[0]);
    EXPECT_EQ(2, one[1]);
}

TEST(BitmapImageSourceTest, ZeroBufferSizeBecomesTheRowsTheRectangleNeeds)
{
    Adapted a = adapt();
    std::vector<std::uint8_t> out(64);
    const ImageRect rect{0, 0, 2, 2};
    ASSERT_EQ(S_OK, a.image->copyPixels(&rect, out.data(), 0, 20));
    // Two strides for the first two rows, then one row of three pixels.
    EXPECT_EQ(2u * 20u + 3u * 4u, a.bitmap->lastBufferSize);

    // A size beyond 32 bits is capped rather than wrapped; the source then
    // refuses the rectangle, which lies outside it.
    const ImageRect tall{0, 0, 0, 0x10000};
    EXPECT_EQ(E_INVALIDARG, a.image->copyPixels(&tall, out.data(), 0, 0x10000));
    EXPECT_EQ(0xFFFFFFFFu, a.bitmap->lastBufferSize);
}

TEST(BitmapImageSourceTest, BadRequestsAreRefused)
{
    Adapted a = adapt();
    std::vector<std::uint8_t> out(64);
    // Reversed corners and spans wider than a WICRect can hold are refused
    // before the source is asked.
    const ImageRect refused[] = {
        {2, 0, 1, 0},
        {0, 2, 0, 1},
        {-0x7FFFFFFF - 1, 0, 0x7FFFFFFF, 0},
        {0, -0x7FFFFFFF - 1, 0, 0x7FFFFFFF},
    };
    for (const ImageRect& r : refused) {
        EXPECT_EQ(E_INVALIDARG, a.image->copyPixels(&r, out.data(), std::uint32_t(out.size()), 16));
    }
    EXPECT_EQ(0, a.bitmap->calls);

    // A rectangle past the image and a buffer too small reach the source,
    // whose answer comes back unchanged.
    const ImageRect outside{2, 0, 4, 0};
    EXPECT_EQ(E_INVALIDARG, a.image->copyPixels(&outside, out.data(), std::uint32_t(out.size()), 16));
    const ImageRect whole{0, 0, 3, 2};
    EXPECT_EQ(WINCODEC_ERR_INSUFFICIENTBUFFER, a.image->copyPixels(&whole, out.data(), 47, 16));
    EXPECT_EQ(2, a.bitmap->calls);

    Holder<IImageSource> image;
    EXPECT_EQ(E_POINTER, createBitmapImageSource(image.put(), nullptr, 1, 1, 0));
    EXPECT_EQ(nullptr, image.get());
    EXPECT_EQ(E_POINTER, createBitmapImageSource(nullptr, a.bitmap.get(), 1, 1, 0));
}

} // namespace
} // namespace vm
