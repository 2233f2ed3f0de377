/*
 * Exercises reference-counted raster images, the resizing of 32-bit pixels, and a pyramid of
 * reduced levels that fills pixels whose alpha is 0. The image tests allocate through
 * makeRgba8Image, then reach the same object through several interfaces and copy rectangles out of
 * it. Most pyramid tests share one course: rgbaImage makes a plain opaque picture, punchHole
 * clears a pixel, maskedPyramidBufferBytes sizes the level buffer, and buildMaskedRgbaPyramid then
 * works on the picture in place. Expected values are worked out by hand, so a change in rounding,
 * weights or bounds shows up as a mismatch.
 */
#include "applications/imaging/image/imaging_helper.h"
#include "applications/imaging/image/raster_image.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <cstring>
#include <vector>

namespace vm {
namespace {

// Copies the bytes in memory order, so the word equals what a pixel buffer holds whatever the byte
// order of the machine. Blue comes first, as in the 32bppBGRA format.
std::uint32_t pixelWord(std::uint8_t b, std::uint8_t g, std::uint8_t r, std::uint8_t a)
{
    const std::uint8_t bytes[4] = {b, g, r, a};
    std::uint32_t word;
    std::memcpy(&word, bytes, 4);
    return word;
}

TEST(RasterImage, InterfacesAndPixelFormats)
{
    Holder<IRasterImage> image;
    ASSERT_EQ(makeRgba8Image(image.put(), 3, 2), S_OK);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(image->getPixels()) % 16, 0u);
    EXPECT_EQ(image->getPixelType(), 0u);

    Holder<IImageSource> asSource;
    ASSERT_EQ(image.queryTo(asSource), S_OK);
    // IImageSource shares its address with IRasterImage, while IImageByteSize sits at another one.
    // A pointer to the latter therefore has to come from queryTo, not from a reinterpreting cast.
    EXPECT_EQ(static_cast<void*>(asSource.get()), static_cast<void*>(image.get()));
    Holder<IImageByteSize> byteSize;
    ASSERT_EQ(image.queryTo(byteSize), S_OK);
    EXPECT_NE(static_cast<void*>(byteSize.get()), static_cast<void*>(image.get()));
    EXPECT_EQ(byteSize->getByteSize(), 24u);
    Holder<IWICBitmapSource> bitmap;
    ASSERT_EQ(image.queryTo(bitmap), S_OK);
    GUID format;
    EXPECT_EQ(bitmap->GetPixelFormat(&format), S_OK);
    EXPECT_EQ(format, GUID_WICPixelFormat32bppBGRA);
    double dpiX = 0, dpiY = 0;
    bitmap->GetResolution(&dpiX, &dpiY);
    // The resolution answered is simply the pixel width and height, so the 3 x 2 image gives 3.0
    // and 2.0.
    EXPECT_EQ(dpiX, 3.0);
    EXPECT_EQ(dpiY, 2.0);

    // Reallocating changes what the interfaces already held report. Type 2 takes 16 bytes a pixel,
    // so 4 x 4 makes 256 bytes, and it has no platform pixel format to answer with.
    ASSERT_EQ(allocPixelsOfType(image.get(), 2, 4, 4), S_OK);
    EXPECT_EQ(bitmap->GetPixelFormat(&format), E_NOTIMPL);
    EXPECT_EQ(byteSize->getByteSize(), 4u * 4 * 16);
    ASSERT_EQ(allocPixelsOfType(image.get(), 4, 4, 4), S_OK);
    EXPECT_EQ(bitmap->GetPixelFormat(&format), E_NOTIMPL);
    // Types 2 and 4 were accepted at this same size, so the refusal comes from the type alone.
    EXPECT_EQ(allocPixelsOfType(image.get(), 1, 4, 4), E_INVALIDARG);

    EXPECT_EQ(makeRgba8Image(nullptr, 2, 2), E_POINTER);
}

TEST(RasterImage, CopyPixelsChecksRectangleAndBuffer)
{
    Holder<IRasterImage> image;
    ASSERT_EQ(makeRgba8Image(image.put(), 4, 3), S_OK);
    std::uint32_t* pixels = static_cast<std::uint32_t*>(image->getPixels());
    // Each pixel holds its own index, y * 4 + x, so a copied value tells where it was read.
    for (std::uint32_t i = 0; i < 12; ++i)
        pixels[i] = i;

    std::uint32_t out[12] = {};
    // The edges are left, top, right and bottom, the last two inclusive. Columns 1 to 2 of rows 1
    // to 2 give 1 * 4 + 1 = 5 and 6, then 9 and 10.
    const ImageRect inside{1, 1, 2, 2};
    ASSERT_EQ(image->copyPixels(&inside, out, sizeof(out), 8), S_OK);
    EXPECT_EQ((std::vector<std::uint32_t>(out, out + 4)), (std::vector<std::uint32_t>{5, 6, 9, 10}));
    // No size given: the caller vouches for the room.
    ASSERT_EQ(image->copyPixels(&inside, out, 0, 8), S_OK);

    // On a 4 x 3 image these are, in order: right edge 4 past the last column 3, bottom edge 3
    // past the last row 2, a negative left edge, and a right edge before the left one.
    const ImageRect cases[] = {{2, 0, 4, 0}, {0, 2, 0, 3}, {-1, 0, 0, 0}, {2, 0, 1, 0}};
    for (const ImageRect& bad : cases)
        EXPECT_EQ(image->copyPixels(&bad, out, sizeof(out), 16), E_INVALIDARG);
    EXPECT_EQ(image->copyPixels(&inside, out, 15, 8), E_INVALIDARG); // needs 16 bytes
    // A null rectangle means the whole image: 3 rows of 16 bytes need 48, so 47 is one too few.
    EXPECT_EQ(image->copyPixels(nullptr, out, 47, 16), E_INVALIDARG);
    ASSERT_EQ(image->copyPixels(nullptr, out, 48, 16), S_OK);
    EXPECT_EQ(out[11], 11u);

    // The platform form: {x, y, width, height}.
    Holder<IWICBitmapSource> bitmap;
    ASSERT_EQ(image.queryTo(bitmap), S_OK);
    // As inclusive edges this would be {2, 1, 3, 1}. Row 1 starts at index 4, so the two pixels
    // are 6 and 7. Mixing up the two rectangle forms would change the result.
    const WICRect platformRect{2, 1, 2, 1};
    std::uint32_t two[2] = {};
    ASSERT_EQ(bitmap->CopyPixels(&platformRect, 8, 8, reinterpret_cast<std::uint8_t*>(two)), S_OK);
    EXPECT_EQ(two[0], 6u);
    EXPECT_EQ(two[1], 7u);
}

TEST(RasterImage, EmbeddedFormIsNotFreedByRelease)
{
    // This image lives on the stack, so a count that falls to 0 must neither delete the object nor
    // drop its pixels. The pixels go when destroyRasterImage is called.
    EmbeddedRasterImage image;
    ASSERT_EQ(image.allocRgba8Pixels(2, 2), S_OK);
    IRasterImage* itf = &image;
    itf->AddRef();
    EXPECT_EQ(itf->Release(), 0u);
    EXPECT_NE(image.getPixels(), nullptr);
    destroyRasterImage(image);
    EXPECT_EQ(image.getPixels(), nullptr);
}

TEST(ResizeRgba8Pixels, SameSizeCopiesAndPlainScalingFillsTheTarget)
{
    std::vector<std::uint32_t> source(6 * 4);
    for (std::size_t i = 0; i < source.size(); ++i)
        source[i] = 0xFF000000u | std::uint32_t(i);
    std::vector<std::uint32_t> target(source.size());
    // Equal sizes must give an exact copy even with the cubic mode, with no filtering of the
    // values.
    ASSERT_EQ(resizeRgba8Pixels(WICBitmapInterpolationModeCubic, 6, 4, source.data(), 0, false, 6, 4, target.data()),
              S_OK);
    EXPECT_EQ(target, source);

    Holder<IRasterImage> resized;
    // Halving 6 x 4 to 3 x 2 puts the centre of target pixel 0 at 0.5 * 2 = 1 and that of pixel 1
    // at 1.5 * 2 = 3. Index 4 in the result is column 1 of row 1.
    ASSERT_EQ(createResizedImage(WICBitmapInterpolationModeNearestNeighbor, 6, 4, source.data(), 0, false, 3, 2,
                                 resized.put()),
              S_OK);
    EXPECT_EQ(resized->getWidth(), 3u);
    EXPECT_EQ(resized->getHeight(), 2u);
    const std::uint32_t* pixels = static_cast<const std::uint32_t*>(resized->getPixels());
    // Target centres fall on source pixels (1, 1) and (3, 3).
    EXPECT_EQ(pixels[0], source[std::size_t(1 * 6 + 1)]);
    EXPECT_EQ(pixels[4], source[std::size_t(3 * 6 + 3)]);
}

TEST(ResizeRgba8Pixels, KeepingTheAspectCentresThePicture)
{
    const std::uint32_t fill = pixelWord(1, 2, 3, 4);
    const std::uint32_t grey = pixelWord(100, 100, 100, 255);
    // 400 x 200 shrinks by 4 to 100 x 50, which leaves (100 - 50) / 2 = 25 rows of fill above and
    // below. The second case is the same turned on its side.
    struct {
        std::uint32_t w, h;
        std::uint32_t pictureLeft, pictureTop, pictureWidth, pictureHeight;
    } cases[] = {{400, 200, 0, 25, 100, 50}, {200, 400, 25, 0, 50, 100}};
    for (const auto& c : cases) {
        // A source of one colour stays that colour under averaging, so even pixels at the
        // picture's edge can be compared exactly.
        std::vector<std::uint32_t> source(std::size_t(c.w) * c.h, grey);
        std::vector<std::uint32_t> target(100 * 100, 0);
        ASSERT_EQ(resizeRgba8Pixels(WICBitmapInterpolationModeFant, c.w, c.h, source.data(), fill, true, 100, 100,
                                    target.data()),
                  S_OK);
        for (std::uint32_t y = 0; y < 100; ++y)
            for (std::uint32_t x = 0; x < 100; ++x) {
                const bool picture = x >= c.pictureLeft && x < c.pictureLeft + c.pictureWidth && y >= c.pictureTop &&
                                     y < c.pictureTop + c.pictureHeight;
                ASSERT_EQ(target[std::size_t(y) * 100 + x], picture ? grey : fill) << x << "," << y;
            }
    }
}

// ---------------------------------------------------------------------------

std::vector<std::uint8_t> rgbaImage(std::uint32_t w, std::uint32_t h, std::uint8_t r, std::uint8_t g, std::uint8_t b)
{
    std::vector<std::uint8_t> pixels(std::size_t(w) * h * 4);
    for (std::size_t i = 0; i < pixels.size(); i += 4) {
        pixels[i] = r;
        pixels[i + 1] = g;
        pixels[i + 2] = b;
        pixels[i + 3] = 255;
    }
    return pixels;
}

void punchHole(std::vector<std::uint8_t>& pixels, std::uint32_t w, std::uint32_t x, std::uint32_t y)
{
    // Alpha 0 is what marks a pixel as a hole. The colour is cleared too, so a filled value can't
    // be a leftover of the old one.
    std::memset(&pixels[(std::size_t(y) * w + x) * 4], 0, 4);
}

TEST(MaskedRgbaPyramid, ImageWithoutHolesBuildsOneLevelAndStaysUnchanged)
{
    std::vector<std::uint8_t> pixels = rgbaImage(8, 8, 10, 20, 30);
    const std::vector<std::uint8_t> before = pixels;
    // The buffer holds the reduced levels but not the full-size picture: 64 bytes for 4 x 4 plus
    // 16 for 2 x 2. The 0xAB filling reveals any byte that was not written.
    std::vector<std::uint8_t> levels(maskedPyramidBufferBytes(8, 8, 0), 0xAB);
    ASSERT_EQ(levels.size(), 4u * 4 * 4 + 2 * 2 * 4);
    ASSERT_EQ(buildMaskedRgbaPyramid(8, 8, 0, pixels.data(), levels.data(), levels.size()), S_OK);
    EXPECT_EQ(pixels, before);
    // Level 1 is 4 x 4 and complete; level 2 was never written.
    EXPECT_EQ(levels[0], 10);
    EXPECT_EQ(levels[4 * 4 * 4 - 1], 255);
    EXPECT_EQ(levels[4 * 4 * 4], 0xAB);
}

TEST(MaskedRgbaPyramid, SmallImagesAndShortBuffersAreLeftAlone)
{
    std::vector<std::uint8_t> tiny = rgbaImage(2, 5, 1, 2, 3);
    punchHole(tiny, 2, 0, 0);
    const std::vector<std::uint8_t> before = tiny;
    // With a side of 2 there is nothing to build, so a null buffer of size 0 is accepted and the
    // hole stays as it is.
    EXPECT_EQ(buildMaskedRgbaPyramid(2, 5, 0, tiny.data(), nullptr, 0), S_OK);
    EXPECT_EQ(tiny, before);

    std::vector<std::uint8_t> pixels = rgbaImage(6, 6, 1, 2, 3);
    punchHole(pixels, 6, 2, 2);
    const std::vector<std::uint8_t> unchanged = pixels;
    // One byte short is enough for a refusal, and it must come before any pixel is changed.
    std::vector<std::uint8_t> levels(maskedPyramidBufferBytes(6, 6, 0) - 1);
    EXPECT_EQ(buildMaskedRgbaPyramid(6, 6, 0, pixels.data(), levels.data(), levels.size()), E_INVALIDARG);
    EXPECT_EQ(pixels, unchanged);
}

TEST(MaskedRgbaPyramid, OneOpaquePixelCarriesItsBlockAndFillsTheHoles)
{
    // 4 x 4: only (0, 0) is measured.
    std::vector<std::uint8_t> pixels(4 * 4 * 4, 0);
    pixels[0] = 200;
    pixels[1] = 100;
    pixels[2] = 50;
    pixels[3] = 255;
    std::vector<std::uint8_t> levels(maskedPyramidBufferBytes(4, 4, 1));
    ASSERT_EQ(levels.size(), 2u * 2 * 4);
    ASSERT_EQ(buildMaskedRgbaPyramid(4, 4, 1, pixels.data(), levels.data(), levels.size()), S_OK);
    EXPECT_EQ((std::vector<std::uint8_t>(levels.begin(), levels.begin() + 4)),
              (std::vector<std::uint8_t>{200, 100, 50, 255}));
    // (1, 1) maps to (0.25, 0.25) in level 1: weights 64 of the 256 go to
    // the empty neighbours.
    const std::uint8_t* filled = &pixels[(1 * 4 + 1) * 4];
    EXPECT_EQ(filled[3], 0); // still marked as not measured
    // Each axis keeps 192 of 256 for the one filled level pixel, and the empty neighbours add zero
    // with no rescaling. So 200 becomes 150 after one axis and 112 after the other, rounding down
    // each time.
    EXPECT_EQ(filled[0], ((200 * 192) >> 8) * 192 >> 8);
    EXPECT_EQ(pixels[0], 200); // measured pixels keep their values
}

// The last block of an odd-sized level reaches past the level; those
// pixels must not be read (the image sits at the end of its allocation so
// the address sanitizer sees any such read) and count as holes.
TEST(MaskedRgbaPyramid, BlocksAtTheEdgeReadOnlyInsideTheLevel)
{
    // Odd sides make the last 2 x 2 block stick out. The picture has one colour, so the hole must
    // get exactly that colour back; anything else means empty or outside pixels were mixed in.
    for (std::uint32_t side : {3u, 5u, 7u, 9u}) {
        std::vector<std::uint8_t> pixels = rgbaImage(side, side, 40, 80, 120);
        punchHole(pixels, side, 1, 1);
        std::vector<std::uint8_t> levels(maskedPyramidBufferBytes(side, side, 0));
        ASSERT_EQ(buildMaskedRgbaPyramid(side, side, 0, pixels.data(), levels.data(), levels.size()), S_OK);
        const std::uint8_t* hole = &pixels[(1 * side + 1) * 4];
        EXPECT_EQ(hole[0], 40) << side;
        EXPECT_EQ(hole[1], 80) << side;
        EXPECT_EQ(hole[2], 120) << side;
        EXPECT_EQ(hole[3], 0) << side;
    }
}

TEST(MaskedRgbaPyramid, RestoresTheRoundingMode)
{
    // Both ways out are checked in each mode: the full run with a hole to fill, and the early
    // refusal of a short buffer.
    for (int mode : {FE_TONEAREST, FE_UPWARD}) {
        ASSERT_EQ(std::fesetround(mode), 0);
        std::vector<std::uint8_t> pixels = rgbaImage(6, 6, 9, 9, 9);
        punchHole(pixels, 6, 3, 3);
        std::vector<std::uint8_t> levels(maskedPyramidBufferBytes(6, 6, 0));
        EXPECT_EQ(buildMaskedRgbaPyramid(6, 6, 0, pixels.data(), levels.data(), levels.size()), S_OK);
        EXPECT_EQ(std::fegetround(), mode);
        std::vector<std::uint8_t> tooShort(1);
        EXPECT_EQ(buildMaskedRgbaPyramid(6, 6, 0, pixels.data(), tooShort.data(), 1), E_INVALIDARG);
        EXPECT_EQ(std::fegetround(), mode);
    }
    // The rounding mode belongs to the thread and the loop ends on FE_UPWARD, so it is set back
    // for the tests that run afterwards.
    std::fesetround(FE_TONEAREST);
}

} // namespace
} // namespace vm
