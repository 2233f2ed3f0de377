/*
 * Checks the frame sink that writes each frame to a numbered image file, and the function that
 * forms those names. Frames are handed over as 32-bit pixels with a packed size, written beneath
 * the temporary folder `dir_`, and PNG files are decoded again and compared byte for byte. JPEG is
 * lossy, so its quality setting is judged by file size and by the quantisation tables parsed out
 * of the file. Further tests cover numbering after a failed frame and writing a single file by
 * path.
 */
#include "applications/imaging/image/image_sequence_writer.h"

#include "applications/imaging/image/imaging_helper.h"
#include "platform/testing/temp_folder_test.h"
#include "platform/wide_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace vm {
namespace {

TEST(SequenceFrameName, HasSixDigitsAtLeast)
{
    // Six digits are a minimum and not a limit: 42 is padded to 000042, while 1000000 keeps all
    // seven digits.
    const struct {
        std::int32_t number;
        const char16_t* expected;
    } cases[] = {
        {0, u"out/fly_000000.png"},        {42, u"out/fly_000042.png"},           {999999, u"out/fly_999999.png"},
        {1000000, u"out/fly_1000000.png"}, {123456789, u"out/fly_123456789.png"},
    };
    for (const auto& c : cases) {
        std::u16string name;
        ASSERT_EQ(S_OK, formatSequenceFrameName(u"out/fly", c.number, u".png", name));
        EXPECT_EQ(std::u16string(c.expected), name);
    }
}

TEST(SequenceFrameName, ANameThatDoesNotFitIsRefused)
{
    std::u16string name = u"left";
    // The prefix, "_", six digits and ".png" need 11 units beyond it, and
    // one more for the terminator.
    const std::u16string fits(kSequenceNameCapacity - 12, u'a');
    ASSERT_EQ(S_OK, formatSequenceFrameName(fits, 7, u".png", name));
    // The prefix of capacity - 12 plus 11 further units fills everything but the terminator's
    // place.
    EXPECT_EQ(kSequenceNameCapacity - 1, name.size());
    // The seventh digit takes the place the terminator needs. The name still holds the previous
    // result at this point, so the check below shows that a refusal clears it and leaves neither
    // an old nor a shortened name.
    EXPECT_EQ(STRSAFE_E_INSUFFICIENT_BUFFER, formatSequenceFrameName(fits, 1000000, u".png", name));
    EXPECT_TRUE(name.empty());
}

class ImageSequenceWriterTest : public testing::TempFolderTest {
protected:
    ImageSequenceWriterTest() : TempFolderTest("vm-image-sequence") {}

    std::u16string wide(const std::filesystem::path& path) const { return utf8ToUtf16(path.string()); }

    // The file decoded as 32-bit BGRA.
    static std::vector<std::uint8_t> readBgra(const std::filesystem::path& path, std::uint32_t& width,
                                              std::uint32_t& height)
    {
        // Any failure gives an empty vector, so callers check the byte count before they compare
        // pixels. Width and height are not set when the open fails, which is why callers start
        // them at 0.
        ImagingHelper helper;
        Holder<IWICBitmapSource> source;
        std::vector<std::uint8_t> pixels;
        if (FAILED(helper.openImageConverted(utf8ToUtf16(path.string()).c_str(), GUID_WICPixelFormat32bppBGRA,
                                             source.put())) ||
            FAILED(source->GetSize(&width, &height)))
            return pixels;
        // Widened before multiplying, so the byte count is not computed in 32 bits.
        pixels.resize(std::size_t(width) * height * 4);
        if (FAILED(source->CopyPixels(nullptr, width * 4, std::uint32_t(pixels.size()), pixels.data())))
            pixels.clear();
        return pixels;
    }

    // A 3 x 2 frame with distinct channels and a fourth byte that is not
    // opaque.
    static std::vector<std::uint32_t> frame(std::uint32_t seed)
    {
        // Pixel 0 of seed 1 is 0x401464C8: alpha 0x40, red 20, green 100, blue 200. In
        // little-endian memory that is C8 64 14 40, the BGRA order readBgra returns. A seed moves
        // red by 20, more than the spread of the six pixels, so no two frames share a pixel. Seeds
        // must stay at 12 or below, since 13 * 20 = 260 would spill into the alpha bits.
        std::vector<std::uint32_t> pixels(6);
        for (std::uint32_t i = 0; i < 6; ++i)
            pixels[i] = (0x40u + i) << 24 | (seed * 20 + i) << 16 | (100 + i * 10) << 8 | (200 - i * 7);
        return pixels;
    }
};

TEST_F(ImageSequenceWriterTest, NumbersPngFramesAndKeepsAlphaOnlyWhenAsked)
{
    for (bool alpha : {true, false}) {
        // Both passes write the same file names, so each needs a folder of its own.
        const std::filesystem::path folder = dir_ / (alpha ? "alpha" : "opaque");
        std::filesystem::create_directory(folder);
        Holder<IFrameSink> writer;
        ASSERT_EQ(S_OK, createImageSequenceWriter(writer.put(), wide(folder / "fly"), u".png", GUID_ContainerFormatPng,
                                                  90, alpha));
        // S_FALSE is a success code that FAILED() would not notice, so the exact value is compared
        // here and for finish().
        EXPECT_EQ(S_FALSE, writer->isOpen());
        for (std::uint32_t k = 0; k < 3; ++k)
            ASSERT_EQ(S_OK, writer->writeFrame(frame(k).data(), packFrameSize(3, 2)));
        EXPECT_EQ(S_FALSE, writer->finish());
        for (std::uint32_t k = 0; k < 3; ++k) {
            char name[32];
            std::snprintf(name, sizeof name, "fly_%06u.png", k);
            std::uint32_t width = 0, height = 0;
            const std::vector<std::uint8_t> read = readBgra(folder / name, width, height);
            // Stops the test before the comparison of 24 bytes (3 x 2 pixels of 4) could read past
            // a shorter result.
            ASSERT_EQ(24u, read.size()) << name;
            EXPECT_EQ(3u, width);
            EXPECT_EQ(2u, height);
            // Without alpha only the top byte may change: 0x401464C8 must come back as 0xFF1464C8.
            // Colours blended or multiplied by the old alpha would fail the comparison.
            std::vector<std::uint32_t> expected = frame(k);
            if (!alpha)
                for (std::uint32_t& p : expected)
                    p |= 0xFF000000u;
            EXPECT_EQ(0, std::memcmp(expected.data(), read.data(), 24)) << name << (alpha ? " alpha" : " opaque");
        }
        // Three frames take the numbers 0 to 2, and finish() must not add another file.
        EXPECT_FALSE(std::filesystem::exists(folder / "fly_000003.png"));
    }
}

TEST_F(ImageSequenceWriterTest, JpegQualityReachesTheEncoder)
{
    // A noisy frame, so the quality shows in the file's size.
    std::vector<std::uint32_t> pixels(64 * 64);
    // A fixed start value gives the same noise on every run, so both qualities compress the same
    // picture.
    std::uint32_t state = 12345;
    for (std::uint32_t& p : pixels) {
        state = state * 1664525u + 1013904223u;
        // The low bits of such a generator repeat after short periods, so the lowest eight are
        // dropped; the fourth byte becomes zero.
        p = state >> 8;
    }
    std::uintmax_t sizes[2] = {};
    const std::int32_t qualities[2] = {20, 95};
    for (int i = 0; i < 2; ++i) {
        Holder<IFrameSink> writer;
        // The quality is part of the prefix, so the two results do not overwrite each other:
        // q20_000000.jpg and q95_000000.jpg.
        const std::filesystem::path prefix = dir_ / ("q" + std::to_string(qualities[i]));
        ASSERT_EQ(S_OK, createImageSequenceWriter(writer.put(), wide(prefix), u".jpg", GUID_ContainerFormatJpeg,
                                                  qualities[i]));
        ASSERT_EQ(S_OK, writer->writeFrame(pixels.data(), packFrameSize(64, 64)));
        sizes[i] = std::filesystem::file_size(prefix.string() + "_000000.jpg");
    }
    // A quality that never reached the encoder would give two equal sizes; asking for a factor of
    // two also rules out a merely slight difference.
    EXPECT_LT(sizes[0] * 2, sizes[1]);
}

// The quantisation tables (luminance, then chrominance) in the file's
// zigzag order.
std::vector<std::vector<int>> quantisationTables(const std::string& bytes)
{
    std::vector<std::vector<int>> tables;
    // Skips the two-byte start-of-image marker, which has no length field. From there on each
    // segment is 0xFF, a marker byte and a big-endian length that counts its own two bytes but not
    // the marker.
    std::size_t at = 2;
    while (at + 4 <= bytes.size() && std::uint8_t(bytes[at]) == 0xFF) {
        const std::uint8_t marker = std::uint8_t(bytes[at + 1]);
        const std::size_t length = std::size_t(std::uint8_t(bytes[at + 2])) << 8 | std::uint8_t(bytes[at + 3]);
        // 0xDA begins the scan, whose compressed data cannot be stepped over by length. A length
        // below 2 or one past the end also stops the walk, so the reads below stay inside the
        // file.
        if (marker == 0xDA || length < 2 || at + 2 + length > bytes.size())
            break;
        // 0xDB segments hold one or more tables, each an id byte followed by 64 one-byte values. A
        // length of 132 gives two tables, starting at `at + 4` and `at + 69`; one of 67 gives a
        // single table.
        if (marker == 0xDB)
            for (std::size_t p = at + 4; p + 65 <= at + 2 + length; p += 65) {
                std::vector<int> table;
                for (std::size_t k = 0; k < 64; ++k)
                    table.push_back(std::uint8_t(bytes[p + 1 + k]));
                tables.push_back(table);
            }
        // The length leaves out the two marker bytes, so they are added to reach the next segment.
        at += 2 + length;
    }
    return tables;
}

// The standard tables scaled to a quality as every libjpeg-based writer
// scales them, in zigzag order.
std::vector<std::vector<int>> standardTables(int quality)
{
    // Both base tables are in row order; the file stores them in zigzag order, hence the index
    // table below.
    static const int kLuminance[64] = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                                       14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                                       18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                                       49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
    static const int kChrominance[64] = {17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99,
                                         24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99,
                                         99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
                                         99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};
    // Entry k is the row-order position of the k-th value in the file. For k = 2 it is 8, the
    // first value of the second row, which is 12 for luminance.
    static const int kZigzag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                    12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                    35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                    58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};
    // Integer division throughout: quality 30 gives 166, 75 gives 50 and 95 gives 10 percent. The
    // quality must be above 0, as it is a divisor.
    const int scale = quality < 50 ? 5000 / quality : 200 - quality * 2;
    std::vector<std::vector<int>> tables;
    for (const int* base : {kLuminance, kChrominance}) {
        std::vector<int> table;
        // Adding 50 rounds to the nearest: the base value 16 becomes 850 / 100 = 8 at quality 75
        // and 210 / 100 = 2 at 95. The clamp keeps each entry in one byte and above zero; at
        // quality 100 the scale is 0 and every entry becomes 1.
        for (int k = 0; k < 64; ++k)
            table.push_back(std::clamp((base[kZigzag[k]] * scale + 50) / 100, 1, 255));
        tables.push_back(table);
    }
    return tables;
}

TEST_F(ImageSequenceWriterTest, JpegFramesUseTheStandardTablesOfTheirQuality)
{
    // One flat colour is enough, since these tables follow from the quality and not from the
    // picture.
    std::vector<std::uint32_t> pixels(16 * 16, 0x00336699u);
    // 30 takes the branch below 50, the other two the branch above it.
    for (std::int32_t quality : {75, 30, 95}) {
        Holder<IFrameSink> writer;
        const std::filesystem::path prefix = dir_ / ("t" + std::to_string(quality));
        ASSERT_EQ(S_OK,
                  createImageSequenceWriter(writer.put(), wide(prefix), u".jpg", GUID_ContainerFormatJpeg, quality));
        ASSERT_EQ(S_OK, writer->writeFrame(pixels.data(), packFrameSize(16, 16)));
        std::ifstream file(prefix.string() + "_000000.jpg", std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        // Comparing the whole lists also requires exactly two tables, luminance first.
        EXPECT_EQ(standardTables(quality), quantisationTables(bytes)) << quality;
    }
}

// A frame that cannot be written is reported, and its number is not
// reused once the folder can take files again.
TEST_F(ImageSequenceWriterTest, AFolderThatCannotTakeTheFileFailsTheFrameAndKeepsCounting)
{
    const std::filesystem::path folder = dir_ / "later";
    // A plain file at the folder's path makes it impossible to create anything beneath it, so the
    // first frame has to fail.
    std::FILE* plain = std::fopen(folder.c_str(), "w");
    ASSERT_NE(nullptr, plain);
    std::fclose(plain);
    Holder<IFrameSink> writer;
    ASSERT_EQ(S_OK,
              createImageSequenceWriter(writer.put(), wide(folder / "frame"), u".png", GUID_ContainerFormatPng, -1));
    const std::vector<std::uint32_t> pixels = frame(1);
    EXPECT_TRUE(FAILED(writer->writeFrame(pixels.data(), packFrameSize(3, 2))));
    // The plain file has to go first, because a directory cannot be created under a name that is
    // taken.
    std::filesystem::remove(folder);
    std::filesystem::create_directory(folder);
    ASSERT_EQ(S_OK, writer->writeFrame(pixels.data(), packFrameSize(3, 2)));
    // The failed frame used up number 0, so the gap in the numbering shows which frame is lost.
    EXPECT_FALSE(std::filesystem::exists(folder / "frame_000000.png"));
    EXPECT_TRUE(std::filesystem::exists(folder / "frame_000001.png"));
    // Exactly one entry means that the failed attempt left nothing behind under another name
    // either.
    EXPECT_EQ(1, std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()));
}

TEST_F(ImageSequenceWriterTest, WritesOneFileByPathThroughItsFileInterface)
{
    Holder<IFrameSink> writer;
    // The last argument asks for alpha to be kept; the comparison below needs it, because the
    // frame's fourth bytes start at 0x40 and not at 255.
    ASSERT_EQ(S_OK, createImageSequenceWriter(writer.put(), wide(dir_ / "unused"), u".png", GUID_ContainerFormatPng, -1,
                                              true));
    Holder<IImageFileWriter> files;
    // The same object answers both interfaces, so path writes and sequence frames share one writer
    // and its settings.
    ASSERT_EQ(S_OK, writer.queryTo(files));
    const std::vector<std::uint32_t> pixels = frame(3);
    const std::filesystem::path path = dir_ / "single.png";
    ASSERT_EQ(S_OK, files->writeImageFile(wide(path).c_str(), pixels.data(), packFrameSize(3, 2)));
    std::uint32_t width = 0, height = 0;
    const std::vector<std::uint8_t> read = readBgra(path, width, height);
    ASSERT_EQ(24u, read.size());
    EXPECT_EQ(0, std::memcmp(pixels.data(), read.data(), 24));
    // A null path and null pixels are refused separately, each with the other arguments valid.
    EXPECT_EQ(E_INVALIDARG, files->writeImageFile(nullptr, pixels.data(), packFrameSize(3, 2)));
    EXPECT_EQ(E_INVALIDARG, files->writeImageFile(wide(path).c_str(), nullptr, packFrameSize(3, 2)));
    // Writing by path leaves the sequence's numbering alone.
    ASSERT_EQ(S_OK, writer->writeFrame(pixels.data(), packFrameSize(3, 2)));
    // Number 0 is still free after one path write and two refused calls.
    EXPECT_TRUE(std::filesystem::exists(dir_ / "unused_000000.png"));
}

} // namespace
} // namespace vm
