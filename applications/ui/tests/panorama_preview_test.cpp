/*
 * Checks the panorama preview from the pure arithmetic up to image files on disk. The first tests
 * take the sketch rectangles, the hatch and the size and placement calculations by themselves,
 * with results worked out by hand. The decoding tests then run a small picture with known block
 * colours through the same fit, once from memory and once from a PNG file. They reuse one pixel
 * buffer across successes and failures, so the order of the calls matters: a good load has to come
 * first for a failure to have something to clear.
 */
#include "applications/ui/panorama_preview.h"

#include "applications/core/base/object_model.h"
#include "applications/imaging/codecs/memory_bitmap_source.h"
#include "applications/imaging/image/imaging_helper.h"
#include "platform/testing/temp_folder_test.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace vm {
namespace {

// Widens byte by byte, which is right for ASCII text only; the temporary paths passed in have to
// keep to that.
std::u16string wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

TEST(PanoramaPreviewTest, EverySketchLiesInTheSheetWithItsOwnSize)
{
    // Indexed by layout number, so there must be as many rows as kPanoramaLayoutCount; a new
    // layout needs its size added here, or the loop reads past the table.
    const std::int32_t sizes[][2] = {{216, 162}, {162, 216}, {216, 162}, {162, 216}, {216, 36},
                                     {36, 216},  {216, 144}, {410, 204}, {256, 256}};
    for (std::int32_t layout = 0; layout < kPanoramaLayoutCount; ++layout) {
        PreviewRect sprite;
        ASSERT_TRUE(panoramaLayoutSprite(layout, &sprite)) << layout;
        EXPECT_EQ(sprite.width, sizes[layout][0]) << layout;
        EXPECT_EQ(sprite.height, sizes[layout][1]) << layout;
        EXPECT_GE(sprite.x, 0);
        EXPECT_LE(sprite.x + sprite.width, kPanoramaSpriteSheetWidth) << layout;
        EXPECT_LE(sprite.y + sprite.height, kPanoramaSpriteSheetHeight) << layout;
    }
    PreviewRect sprite;
    EXPECT_FALSE(panoramaLayoutSprite(-1, &sprite));
    EXPECT_FALSE(panoramaLayoutSprite(kPanoramaLayoutCount, &sprite));
}

// Nine pixels each way cover two full periods of four and the start of a third, so the repetition
// is checked along with the pattern.
TEST(PanoramaPreviewTest, TheHatchIsADiagonalOfClearBits)
{
    // Rows 1110, 1101, 1011, 0111, repeating every four pixels both ways.
    for (std::int32_t y = 0; y < 9; ++y)
        for (std::int32_t x = 0; x < 9; ++x)
            EXPECT_EQ(panoramaHatchBitSet(x, y), (x + y) % 4 != 3) << x << "," << y;
}

TEST(PanoramaPreviewTest, ThePreviewIsDecodedAtTheClientsFit)
{
    struct Case {
        std::uint32_t w, h;
        std::int32_t cw, ch;
        HRESULT hr;
        std::int32_t width, height;
    };
    // A picture wider than high takes the client's width: 1024 x 512 in 324 gives 512 x 324 / 1024
    // = 162. Otherwise it takes the height: 512 x 1024 in 216 gives a width of 108. A side never
    // drops to zero: 1000 x 3 in 100 comes to 0.3 and is raised to 1.
    const Case cases[] = {
        {1024, 512, 324, 216, S_OK, 324, 162},
        {1024, 512, 216, 162, S_OK, 216, 108},
        // Twice as wide as high in a square client: full width, half height.
        {2000, 1000, 300, 300, S_OK, 300, 150},
        // Not wider than high: client-high, even when that leaves the
        // client.
        {512, 1024, 324, 216, S_OK, 108, 216},
        {400, 400, 300, 200, S_OK, 200, 200},
        {1000, 3, 100, 100, S_OK, 100, 1},
        {100000, 1, 300, 200, S_OK, 300, 1},
        // Nothing to divide by.
        {0, 512, 324, 216, E_INVALIDARG, 0, 0},
        {1024, 0, 324, 216, E_INVALIDARG, 0, 0},
        {1024, 512, 0, 216, E_INVALIDARG, 0, 0},
        {1024, 512, 324, -1, E_INVALIDARG, 0, 0},
    };
    for (const Case& c : cases) {
        // Starting from -7 shows that a refused call sets both results to 0 and does not merely
        // leave them alone.
        std::int32_t width = -7, height = -7;
        EXPECT_EQ(panoramaPreviewSize(c.w, c.h, c.cw, c.ch, &width, &height), c.hr) << c.w << "x" << c.h;
        EXPECT_EQ(width, c.width) << c.w << "x" << c.h << " in " << c.cw << "x" << c.ch;
        EXPECT_EQ(height, c.height) << c.w << "x" << c.h << " in " << c.cw << "x" << c.ch;
    }
    std::int32_t width = 0;
    EXPECT_EQ(panoramaPreviewSize(1, 1, 1, 1, &width, nullptr), E_POINTER);
}

TEST(PanoramaPreviewTest, TheSketchIsFittedAndCentredWithHatchedMarginsOfMoreThanAPixel)
{
    struct Case {
        std::int32_t layout, cw, ch, pw, ph;
        PreviewRect placed;
        std::vector<PreviewRect> margins;
        PreviewRect picture;
    };
    // In the first case the 216 x 162 sketch grows by 216 / 162 to 288 x 216, which leaves (324 -
    // 288) / 2 = 18 on each side. The 2:1 picture then fits the sketch at 288 x 144, starting at
    // (216 - 144) / 2 = 36. Odd remainders round down: in the second case (216 - 81) / 2 = 67.5
    // becomes 67. A client 219 wide has 3 pixels to spare, 1 on the left and 2 on the right, so
    // only the right margin is hatched.
    const Case cases[] = {
        // Upright after switching from layout 0 to 1 in the same client.
        {0, 324, 216, 324, 162, {18, 0, 288, 216}, {{0, 0, 18, 216}, {306, 0, 18, 216}}, {18, 36, 288, 144}},
        {1, 324, 216, 324, 162, {81, 0, 162, 216}, {{0, 0, 81, 216}, {243, 0, 81, 216}}, {81, 67, 162, 81}},
        {0, 216, 162, 216, 108, {0, 0, 216, 162}, {}, {0, 27, 216, 108}},
        // A flat strip leaves margins above and below.
        {4, 216, 162, 216, 108, {0, 63, 216, 36}, {{0, 0, 216, 63}, {0, 99, 216, 63}}, {72, 63, 72, 36}},
        // A panorama twice as wide as high in a square sketch and client.
        {8, 200, 200, 200, 100, {0, 0, 200, 200}, {}, {0, 50, 200, 100}},
        // Margins of one pixel lie under the frame; two pixels are hatched.
        {0, 218, 162, 0, 0, {1, 0, 216, 162}, {}, {1, 0, 0, 0}},
        {0, 219, 162, 0, 0, {1, 0, 216, 162}, {{217, 0, 2, 162}}, {1, 0, 0, 0}},
        {0, 0, 0, 10, 10, {0, 0, 0, 0}, {}, {}},
    };
    for (const Case& c : cases) {
        PanoramaPreviewGeometry geometry;
        ASSERT_EQ(panoramaPreviewGeometry(c.layout, c.cw, c.ch, c.pw, c.ph, &geometry), S_OK);
        const std::string what = std::to_string(c.layout) + " in " + std::to_string(c.cw) + "x" + std::to_string(c.ch);
        EXPECT_EQ(geometry.placed, c.placed) << what;
        EXPECT_EQ(geometry.margins, c.margins) << what;
        EXPECT_EQ(geometry.picture, c.picture) << what;
    }
    PanoramaPreviewGeometry geometry;
    // 9 is one past the last layout; together with -1 it covers both ends of the valid range.
    EXPECT_EQ(panoramaPreviewGeometry(9, 324, 216, 0, 0, &geometry), E_INVALIDARG);
    EXPECT_EQ(panoramaPreviewGeometry(-1, 324, 216, 0, 0, &geometry), E_INVALIDARG);
}

// An 8 x 4 picture of 2 x 2 blocks, each of one colour, so that halving
// it by area gives each block's colour exactly.
std::vector<std::uint32_t> blockPicture()
{
    std::vector<std::uint32_t> pixels(32);
    // Each value is 0xAARRGGBB, which lies in memory as blue, green, red, alpha. Red is 60 times
    // the block column and green 200 times the block row; the largest values, 180 and 200, still
    // fit in a byte and do not spill into the next channel.
    for (std::uint32_t y = 0; y < 4; ++y)
        for (std::uint32_t x = 0; x < 8; ++x)
            pixels[y * 8 + x] = 0xFF000000u | ((x / 2) * 60u) << 16 | ((y / 2) * 200u) << 8 | 0x11u;
    return pixels;
}

TEST(PanoramaPreviewTest, DecodingScalesByAreaAndAFailureLeavesNoPixels)
{
    const std::vector<std::uint32_t> block = blockPicture();
    Holder<IWICBitmapSource> source;
    ASSERT_EQ(createMemoryBitmapSource(source.put(), 8, 4, GUID_WICPixelFormat32bppBGRA, block.data()), S_OK);
    PanoramaPreviewPixels pixels;
    // The 8 x 4 picture in a 4 x 4 client takes the full width of 4 and a height of 4 x 4 / 8 = 2,
    // which is exactly half in both directions.
    ASSERT_EQ(decodePanoramaPreview(source.get(), 4, 4, pixels), S_OK);
    ASSERT_EQ(pixels.width, 4);
    ASSERT_EQ(pixels.height, 2);
    ASSERT_EQ(pixels.bytes.size(), 4u * 2 * 4);
    for (std::uint32_t y = 0; y < 2; ++y)
        for (std::uint32_t x = 0; x < 4; ++x) {
            // Rows follow each other without padding: four pixels of four bytes, 16 bytes to a
            // row.
            const std::uint8_t* p = &pixels.bytes[(y * 4 + x) * 4];
            EXPECT_EQ(p[0], 0x11);
            EXPECT_EQ(p[1], y * 200);
            EXPECT_EQ(p[2], x * 60);
            EXPECT_EQ(p[3], 0xFF);
        }

    // An image without width: refused before any division, and the
    // earlier pixels are gone.
    Holder<IWICBitmapSource> empty;
    ASSERT_EQ(createMemoryBitmapSource(empty.put(), 0, 4, GUID_WICPixelFormat32bppBGRA, nullptr), S_OK);
    // `pixels` still holds the good result from above on purpose, so the checks that follow show
    // it being cleared and not just never filled.
    EXPECT_EQ(decodePanoramaPreview(empty.get(), 4, 4, pixels), E_INVALIDARG);
    EXPECT_TRUE(pixels.bytes.empty());
    EXPECT_EQ(pixels.width, 0);
    EXPECT_EQ(pixels.height, 0);
    Holder<IWICBitmapSource> flat;
    ASSERT_EQ(createMemoryBitmapSource(flat.put(), 8, 0, GUID_WICPixelFormat32bppBGRA, nullptr), S_OK);
    EXPECT_EQ(decodePanoramaPreview(flat.get(), 4, 4, pixels), E_INVALIDARG);
    EXPECT_EQ(decodePanoramaPreview(nullptr, 4, 4, pixels), E_INVALIDARG);
}

class PanoramaPreviewFileTest : public testing::TempFolderTest {
protected:
    PanoramaPreviewFileTest() : TempFolderTest("vm-panorama-preview") {}
};

TEST_F(PanoramaPreviewFileTest, MissingAndTruncatedFilesAnswerWithTheDecodersError)
{
    const std::vector<std::uint32_t> block = blockPicture();
    const std::string whole = (dir_ / "whole.png").string();
    {
        // The block ends the helper's life before the file is read again. The stride of 32 passed
        // below is eight pixels of four bytes.
        ImagingHelper helper;
        ASSERT_EQ(helper.writeImageFile(wide(whole).c_str(), GUID_ContainerFormatPng, GUID_WICPixelFormat32bppBGRA, 8,
                                        4, 32, block.data()),
                  S_OK);
    }
    PanoramaPreviewPixels pixels;
    ASSERT_EQ(loadPanoramaPreviewFile(wide(whole).c_str(), 4, 4, pixels), S_OK);
    EXPECT_EQ(pixels.width, 4);
    EXPECT_EQ(pixels.height, 2);

    const std::string cut = (dir_ / "cut.png").string();
    std::filesystem::copy_file(whole, cut);
    std::filesystem::resize_file(cut, std::filesystem::file_size(cut) / 2);
    // Only failure as such is checked, because the exact code is the decoder's choice.
    EXPECT_TRUE(FAILED(loadPanoramaPreviewFile(wide(cut).c_str(), 4, 4, pixels)));
    EXPECT_TRUE(pixels.bytes.empty());
    EXPECT_EQ(pixels.width, 0);

    // Fills the buffer again, so that the missing file also has earlier pixels to clear.
    ASSERT_EQ(loadPanoramaPreviewFile(wide(whole).c_str(), 4, 4, pixels), S_OK);
    EXPECT_TRUE(FAILED(loadPanoramaPreviewFile(wide((dir_ / "none.png").string()).c_str(), 4, 4, pixels)));
    EXPECT_TRUE(pixels.bytes.empty());
    EXPECT_EQ(loadPanoramaPreviewFile(nullptr, 4, 4, pixels), E_INVALIDARG);
}

TEST(PanoramaPreviewTest, PremultiplyingDividesWithoutRounding)
{
    // Four pixels with alpha 128, 255, 0 and 1. Alpha itself stays as it is, 255 leaves the
    // colours unchanged, and 0 clears them all.
    std::vector<std::uint8_t> pixels{200, 100, 50, 128, 255, 254, 1, 255, 90, 80, 70, 0, 255, 255, 255, 1};
    premultiplyPixels(pixels);
    // 200 x 128 / 255 = 100.39, 100 x 128 / 255 = 50.2, 50 x 128 / 255 = 25.1;
    // 255 x 1 / 255 = 1 exactly, 254 x 1 / 255 truncates to 0.
    const std::vector<std::uint8_t> expected{100, 50, 25, 128, 255, 254, 1, 255, 0, 0, 0, 0, 1, 1, 1, 1};
    EXPECT_EQ(pixels, expected);
}

} // namespace
} // namespace vm
