/*
 * Checks that image files opened by path come back as 32-bit BGRA sources, at their own size or at
 * a requested one. Each test that needs a file builds its bytes in memory, writes them to /tmp
 * through the fixture, opens the path and compares what copyPixels delivers with the original
 * pixels. The remaining cases cover rectangles, conversion from 24 bits, scaling, a laser-scan
 * file and failed opens.
 */
#include "applications/core/streams/file_stream.h"
#include "applications/imaging/image/image_file_source.h"
#include "applications/imaging/image/testing/png_bytes.h"
#include "applications/imaging/scans/testing/range_file_builders.h"
#include "platform/file_io.h"

#include <gtest/gtest.h>

#include <string>
#include <unistd.h>
#include <vector>

namespace vm {
namespace {

using testing::Bytes;

// The test framework makes a new fixture object for each test, so `files_` lists one test's files,
// and the destructor removes them even after a failed assertion.
class ImageFileSourceTest : public ::testing::Test {
protected:
    std::u16string writeFile(const char* name, const Bytes& bytes)
    {
        // The process id keeps test runs in parallel processes apart; within one process the tests
        // must use different names.
        const std::string path = std::string("/tmp/vm_image_file_source_") + std::to_string(::getpid()) + "_" + name;
        std::u16string wide(path.begin(), path.end());
        Holder<IStream> file;
        // EXPECT rather than ASSERT, because ASSERT returns without a value and this function
        // returns a string. Execution therefore goes on after a failure, which is why the holder
        // is tested before the write.
        EXPECT_EQ(S_OK, createFileStream(file.put(), wide.c_str(), kFileStreamCreate | kFileStreamWrite));
        std::uint32_t written = 0;
        if (file) {
            EXPECT_EQ(S_OK, file->Write(bytes.data(), std::uint32_t(bytes.size()), &written));
        }
        // Listed even if the write failed, so a partly written file is deleted too.
        files_.push_back(wide);
        return wide;
    }
    ~ImageFileSourceTest() override
    {
        for (const auto& f : files_)
            (void)deleteFile(f.c_str());
    }

private:
    std::vector<std::u16string> files_;
};

TEST_F(ImageFileSourceTest, PngComesBackAsItsBgraBytes)
{
    // Unequal sides make a swap of width and height, or a wrong stride, visible in the comparison.
    const Bytes pixels = testing::bgraPattern(7, 5);
    const auto path = writeFile("a.png", testing::pngBytes(GUID_WICPixelFormat32bppBGRA, 7, 5, 4, pixels.data()));
    // Asking for the size the image already has must give the same bytes as not asking for a size.
    for (const bool sized : {false, true}) {
        SCOPED_TRACE(sized ? "sized to its own size" : "own size");
        Holder<IImageSource> source;
        ASSERT_EQ(S_OK, sized ? openImageAsBgraSized(source.put(), path.c_str(), 7, 5)
                              : openImageAsBgra(source.put(), path.c_str()));
        EXPECT_EQ(7u, source->getWidth());
        EXPECT_EQ(5u, source->getHeight());
        EXPECT_EQ(0u, source->getPixelType());
        Bytes got(pixels.size());
        ASSERT_EQ(S_OK, source->copyPixels(nullptr, got.data(), std::uint32_t(got.size()), 28));
        EXPECT_EQ(pixels, got);
        // Inclusive corners: {3, 2, 3, 2} is one pixel, {1, 1, 4, 3} 4 x 3.
        std::uint8_t one[4] = {};
        const ImageRect pixel{3, 2, 3, 2};
        ASSERT_EQ(S_OK, source->copyPixels(&pixel, one, 4, 4));
        // Column 3 of row 2 is pixel 2 * 7 + 3 = 17, so it starts at byte 68.
        EXPECT_EQ(0, std::memcmp(one, &pixels[(2 * 7 + 3) * 4], 4));
        Bytes block(4 * 3 * 4);
        const ImageRect area{1, 1, 4, 3};
        // The size argument is 0 here, and the copy is still expected to deliver 3 rows of 16
        // bytes.
        ASSERT_EQ(S_OK, source->copyPixels(&area, block.data(), 0, 16));
        // Row y of the block is row y + 1 of the image from column 1 on; for y = 0 that is pixel
        // 8, byte 32.
        for (int y = 0; y < 3; ++y)
            EXPECT_EQ(0, std::memcmp(&block[y * 16], &pixels[((y + 1) * 7 + 1) * 4], 16)) << y;
    }
}

TEST_F(ImageFileSourceTest, ReversedRectanglesAreRefused)
{
    const Bytes pixels = testing::bgraPattern(4, 4);
    const auto path = writeFile("b.png", testing::pngBytes(GUID_WICPixelFormat32bppBGRA, 4, 4, 4, pixels.data()));
    Holder<IImageSource> source;
    ASSERT_EQ(S_OK, openImageAsBgra(source.put(), path.c_str()));
    std::uint8_t buffer[64] = {};
    // Reversed across, reversed down, then both. As corners are inclusive, left 2 with right 1
    // gives a width of 1 - 2 + 1 = 0, the nearest case to a valid one-pixel rectangle. The buffer
    // holds the whole 4 x 4 image, so its size cannot be the reason for the refusal.
    for (const ImageRect r : {ImageRect{2, 0, 1, 0}, ImageRect{0, 3, 0, 2}, ImageRect{3, 3, 0, 0}}) {
        EXPECT_EQ(E_INVALIDARG, source->copyPixels(&r, buffer, sizeof buffer, 16))
            << r.left << " " << r.top << " " << r.right << " " << r.bottom;
    }
}

TEST_F(ImageFileSourceTest, OtherFormatsAndSizesBecomeBgraOfTheAskedSize)
{
    Bytes rgb(6 * 4 * 3);
    // Neighbouring bytes differ, so exchanged or shifted channels show up.
    for (std::size_t i = 0; i < rgb.size(); ++i)
        rgb[i] = std::uint8_t(i * 9);
    const auto path = writeFile("c.png", testing::pngBytes(GUID_WICPixelFormat24bppBGR, 6, 4, 3, rgb.data()));
    Holder<IImageSource> source;
    ASSERT_EQ(S_OK, openImageAsBgra(source.put(), path.c_str()));
    Bytes got(6 * 4 * 4);
    ASSERT_EQ(S_OK, source->copyPixels(nullptr, got.data(), std::uint32_t(got.size()), 24));
    // The three colour bytes keep their order, and the alpha that the file lacks must be filled in
    // as opaque.
    for (std::size_t p = 0; p < 24; ++p) {
        EXPECT_EQ(0, std::memcmp(&got[p * 4], &rgb[p * 3], 3)) << p;
        EXPECT_EQ(255, got[p * 4 + 3]) << p;
    }
    // 3 x 9 halves the width and more than doubles the height of the 6 x 4 image, so the requested
    // size must be taken as it is, without keeping the proportions. The scaled pixel values are
    // not compared.
    ASSERT_EQ(S_OK, openImageAsBgraSized(source.put(), path.c_str(), 3, 9));
    EXPECT_EQ(3u, source->getWidth());
    EXPECT_EQ(9u, source->getHeight());
    Bytes scaled(3 * 9 * 4);
    EXPECT_EQ(S_OK, source->copyPixels(nullptr, scaled.data(), std::uint32_t(scaled.size()), 12));
}

TEST_F(ImageFileSourceTest, ScanFaceOpensAsItsColourImage)
{
    // The scan carries a 16 x 16 PNG and a 2 x 2 point grid; the differing sizes show that the
    // source is made from the picture and not from the grid.
    testing::LaserScanFileSpec spec;
    const Bytes pixels = testing::bgraPattern(16, 16);
    spec.image = testing::pngBytes(GUID_WICPixelFormat32bppBGRA, 16, 16, 4, pixels.data());
    spec.grid = testing::pointGridBytes(2, 2);
    const auto path = writeFile("face.lsp", testing::buildLaserScanFile(spec));
    Holder<IImageSource> source;
    ASSERT_EQ(S_OK, openImageAsBgra(source.put(), path.c_str()));
    EXPECT_EQ(16u, source->getWidth());
    EXPECT_EQ(16u, source->getHeight());
    Bytes got(pixels.size());
    ASSERT_EQ(S_OK, source->copyPixels(nullptr, got.data(), std::uint32_t(got.size()), 64));
    EXPECT_EQ(pixels, got);
}

TEST_F(ImageFileSourceTest, FailuresHandOutNothing)
{
    Holder<IImageSource> source;
    EXPECT_TRUE(FAILED(openImageAsBgra(source.put(), u"/tmp/vm_image_file_source_missing.png")));
    EXPECT_FALSE(source);
    // The name ends in .png but the content has no PNG signature, so the open has to fail on the
    // bytes.
    const auto junk = writeFile("junk.png", Bytes(100, 0x42));
    EXPECT_TRUE(FAILED(openImageAsBgraSized(source.put(), junk.c_str(), 4, 4)));
    EXPECT_FALSE(source);
    EXPECT_EQ(E_INVALIDARG, openImageAsBgra(source.put(), nullptr));
    // This path names the junk file, which could not be opened either, so E_POINTER shows that the
    // null out pointer decides the result.
    EXPECT_EQ(E_POINTER, openImageAsBgra(nullptr, junk.c_str()));
}

} // namespace
} // namespace vm
