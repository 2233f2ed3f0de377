// Runs `vmprobe image-convert` and `image-info` as separate processes on
// generated pictures (and on the fountain-P11 photographs when the shared
// data folder is there). TIFF output is read back with libtiff's own
// scanline reader, not through the imaging factory.
#include "applications/imaging/image/imaging_helper.h"
#include "platform/testing/temp_folder_test.h"
#include "tools/vmprobe/tests/probe_test_support.h"

#include <gtest/gtest.h>

#include <tiffio.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using vm::Holder;

using vm::testing::ProbeRun;

// Each char becomes one UTF-16 unit without any decoding, so the path has to be plain ASCII.
std::u16string wide(const fs::path& p)
{
    const std::string s = p.string();
    return std::u16string(s.begin(), s.end());
}

// Sends the probe's stderr to a file in the test's folder, which is where the messages checked
// through run.err come from. Each run uses the same file name.
class ProbeImage : public vm::testing::TempFolderTest {
protected:
    ProbeImage() : TempFolderTest("vmprobe-image") {}

    ProbeRun runProbe(const std::vector<std::string>& args) const
    {
        return vm::testing::runProbe(args, (dir_ / "stderr.txt").string());
    }
};

// An RGB picture of 8- or 16-bit samples in which every sample differs.
std::vector<std::uint8_t> rgbSamples(std::uint32_t w, std::uint32_t h, bool wide16)
{
    // The cast comes first so that the product is computed in size_t and not in 32 bits.
    const std::size_t count = std::size_t(w) * h * 3;
    std::vector<std::uint8_t> bytes(count * (wide16 ? 2 : 1));
    // A linear congruential generator with a fixed start: the same size and depth give the same
    // bytes on each call. The sum wraps modulo 2^32, and the samples come from the top bits
    // because the low bits of such a generator repeat after short periods.
    std::uint32_t state = 12345;
    for (std::size_t i = 0; i < count; ++i) {
        state = state * 1664525u + 1013904223u;
        if (wide16) {
            const std::uint16_t v = std::uint16_t(state >> 16);
            // Samples are stored in the machine's own byte order, which is also how libtiff hands
            // back 16-bit samples, so the two buffers can be compared byte for byte.
            std::memcpy(&bytes[2 * i], &v, 2);
        } else {
            bytes[i] = std::uint8_t(state >> 24);
        }
    }
    return bytes;
}

// bpp counts bytes per pixel, not bits, and rows are packed without padding: 31 pixels at 3 bytes
// give a stride of 93. A failed ASSERT here leaves only this helper; the calling test goes on.
void writePicture(const fs::path& path, const GUID& container, const GUID& format, std::uint32_t w, std::uint32_t h,
                  std::uint32_t bpp, const std::vector<std::uint8_t>& pixels)
{
    vm::ImagingHelper helper;
    ASSERT_EQ(helper.writeImageFile(wide(path).c_str(), container, format, w, h, w * bpp, pixels.data()), S_OK);
}

// Returns the pixels in the frame's own format, with no conversion, and reports that format
// through the pointer. An empty result means that opening or copying failed or that the format is
// not one of the four known here.
std::vector<std::uint8_t> readPicture(const fs::path& path, GUID* format)
{
    vm::ImagingHelper helper;
    Holder<IWICBitmapSource> frame;
    if (FAILED(helper.openImageFrame(wide(path).c_str(), frame.put())))
        return {};
    std::uint32_t w = 0, h = 0;
    frame->GetSize(&w, &h);
    frame->GetPixelFormat(format);
    std::uint32_t bpp = 0;
    if (*format == GUID_WICPixelFormat24bppBGR)
        bpp = 3;
    else if (*format == GUID_WICPixelFormat48bppRGB)
        bpp = 6;
    else if (*format == GUID_WICPixelFormat32bppBGRA)
        bpp = 4;
    else if (*format == GUID_WICPixelFormat8bppGray)
        bpp = 1;
    // An unknown format leaves bpp at 0, which makes this vector empty; the test below then
    // returns before a copy with a zero stride is tried.
    std::vector<std::uint8_t> pixels(std::size_t(w) * h * bpp);
    if (bpp == 0 || FAILED(frame->CopyPixels(nullptr, w * bpp, std::uint32_t(pixels.size()), pixels.data())))
        return {};
    return pixels;
}

// RGB samples in file order (R, G, B) as libtiff stores them.
std::vector<std::uint8_t> readTiffWithLibtiff(const fs::path& path, std::uint16_t* bits)
{
    std::vector<std::uint8_t> samples;
    // When the open fails, bits is left untouched, so the caller has to initialise it.
    TIFF* tiff = TIFFOpen(path.string().c_str(), "r");
    if (!tiff)
        return samples;
    std::uint32_t w = 0, h = 0;
    std::uint16_t spp = 0;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &h);
    TIFFGetField(tiff, TIFFTAG_BITSPERSAMPLE, bits);
    TIFFGetField(tiff, TIFFTAG_SAMPLESPERPIXEL, &spp);
    // The size in bytes of one decoded row: for 31 RGB pixels it is 93 at 8 bits and 186 at 16
    // bits.
    const tmsize_t row = TIFFScanlineSize(tiff);
    // Other sample counts, such as grey or RGBA, give an empty result, which cannot equal the
    // caller's expected samples.
    if (spp == 3 && row > 0) {
        samples.resize(std::size_t(row) * h);
        for (std::uint32_t y = 0; y < h; ++y)
            if (TIFFReadScanline(tiff, &samples[std::size_t(y) * row], y, 0) < 0)
                samples.clear();
    }
    TIFFClose(tiff);
    return samples;
}

// Goes PNG to TIFF to PNG at both depths. The TIFF is compared in R, G, B order through libtiff
// and the final PNG in the order it was written, so a channel swap that cancels out over the two
// conversions still shows up in the middle.
TEST_F(ProbeImage, RgbPngThroughTiffAndBackKeepsEverySample)
{
    const fs::path& dir = dir_;
    // With 31 pixels an 8-bit row is 93 bytes, not a multiple of four, so a mistake in row padding
    // would shift the samples.
    const std::uint32_t w = 31, h = 17;
    for (bool wide16 : {false, true}) {
        SCOPED_TRACE(wide16 ? "16-bit" : "8-bit");
        const std::vector<std::uint8_t> samples = rgbSamples(w, h, wide16);
        // The 8-bit picture is handed over in blue-green-red order.
        std::vector<std::uint8_t> bgr = samples;
        // The 16-bit format is already in R, G, B order, so only the 8-bit copy has its first and
        // third bytes exchanged.
        if (!wide16)
            for (std::size_t i = 0; i < bgr.size(); i += 3)
                std::swap(bgr[i], bgr[i + 2]);
        const GUID format = wide16 ? GUID_WICPixelFormat48bppRGB : GUID_WICPixelFormat24bppBGR;
        const fs::path png = dir / (wide16 ? "rgb16.png" : "rgb8.png");
        const fs::path tif = dir / (wide16 ? "rgb16.tif" : "rgb8.tif");
        const fs::path back = dir / (wide16 ? "rgb16-back.png" : "rgb8-back.png");
        writePicture(png, GUID_ContainerFormatPng, format, w, h, wide16 ? 6 : 3, wide16 ? samples : bgr);

        ASSERT_EQ(runProbe({"image-convert", png.string(), tif.string()}).exitCode, 0);
        // Starts at 0 so that a failed read cannot pass the depth check below.
        std::uint16_t bits = 0;
        EXPECT_EQ(readTiffWithLibtiff(tif, &bits), samples);
        EXPECT_EQ(bits, wide16 ? 16 : 8);

        ASSERT_EQ(runProbe({"image-convert", tif.string(), back.string()}).exitCode, 0);
        GUID backFormat{};
        EXPECT_EQ(readPicture(back, &backFormat), wide16 ? samples : bgr);
        // Equal bytes alone would not prove that the depth and channel order were kept, so the
        // format is compared as well.
        EXPECT_EQ(backFormat, format);

        const ProbeRun info = runProbe({"image-info", back.string()});
        EXPECT_EQ(info.exitCode, 0);
        EXPECT_EQ(info.out, std::to_string(w) + " " + std::to_string(h) + (wide16 ? " 48bppRGB\n" : " 24bppBGR\n"));
    }
}

// Mean absolute difference per byte, on the 0 to 255 scale. Buffers of unequal size, or two empty
// ones from failed reads, give 1e9, so they cannot pass as a close match: {10, 20} against {12,
// 20} gives 1.
double meanDifference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b)
{
    if (a.size() != b.size() || a.empty())
        return 1e9;
    double sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        sum += std::fabs(double(a[i]) - double(b[i]));
    return sum / double(a.size());
}

TEST_F(ProbeImage, JpegReencodedAtQuality09StaysClose)
{
    const fs::path& dir = dir_;
    std::vector<fs::path> sources;
    // The path is relative, so the photograph is found only when the test runs from a folder
    // beside "shared".
    const fs::path photo = fs::path("../shared/data/fountain-P11/images/0000.jpg");
    if (fs::exists(photo))
        sources.push_back(photo);
    // A smooth generated picture as well, so the check runs without the data.
    const std::uint32_t w = 96, h = 64;
    std::vector<std::uint8_t> bgr(std::size_t(w) * h * 3);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            // No channel wraps around: blue ends at 95 * 2 = 190, green at 63 * 3 = 189, and red
            // stays within 68 to 188. A wrap would put a hard edge in the picture, which JPEG
            // keeps less well.
            std::uint8_t* p = &bgr[(std::size_t(y) * w + x) * 3];
            p[0] = std::uint8_t(x * 2);
            p[1] = std::uint8_t(y * 3);
            p[2] = std::uint8_t(128 + 60 * std::sin(x * 0.1));
        }
    const fs::path generated = dir / "smooth.jpg";
    writePicture(generated, GUID_ContainerFormatJpeg, GUID_WICPixelFormat24bppBGR, w, h, 3, bgr);
    sources.push_back(generated);

    for (const fs::path& source : sources) {
        SCOPED_TRACE(source.string());
        const fs::path out = dir / "reencoded.jpg";
        const ProbeRun run = runProbe({"image-convert", source.string(), out.string(), "--quality", "0.9"});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        GUID a{}, b{};
        // The source is itself a JPEG and is compared as decoded, so the loss of its first
        // encoding does not count, only that of the second. The output name is shared by all
        // sources, so it must be read before the next round.
        const std::vector<std::uint8_t> before = readPicture(source, &a);
        const std::vector<std::uint8_t> after = readPicture(out, &b);
        EXPECT_EQ(a, b);
        EXPECT_LT(meanDifference(before, after), 2.5);
    }
}

TEST_F(ProbeImage, ResizeGivesTheRequestedSizeInEveryMode)
{
    const fs::path& dir = dir_;
    const fs::path png = dir / "resize-source.png";
    // The samples are passed as blue-green-red without a swap; only size and format are checked
    // here, so the channel order does not matter.
    writePicture(png, GUID_ContainerFormatPng, GUID_WICPixelFormat24bppBGR, 40, 30, 3, rgbSamples(40, 30, false));
    // 40x30 to 57x13 enlarges the width and reduces the height, so each mode has to do both in one
    // call.
    for (const char* mode : {"nearest", "linear", "cubic", "fant"}) {
        const fs::path out = dir / (std::string("resized-") + mode + ".png");
        const ProbeRun run =
            runProbe({"image-convert", png.string(), out.string(), "--size", "57x13", "--mode", mode});
        ASSERT_EQ(run.exitCode, 0) << mode << ": " << run.err;
        EXPECT_EQ(runProbe({"image-info", out.string()}).out, "57 13 24bppBGR\n") << mode;
    }
    // Despite its name this picture is in colour; it checks that --format and --size work
    // together.
    const fs::path grey = dir / "grey.bmp";
    ASSERT_EQ(runProbe({"image-convert", png.string(), grey.string(), "--format", "32bppBGRA", "--size", "8x8"})
                  .exitCode,
              0);
    EXPECT_EQ(runProbe({"image-info", grey.string()}).out, "8 8 32bppBGRA\n");
    // A zero dimension and an unknown format name count as wrong usage, exit 2, unlike the exit 1
    // expected for unreadable files.
    EXPECT_EQ(runProbe({"image-convert", png.string(), (dir / "x.png").string(), "--size", "0x3"}).exitCode, 2);
    EXPECT_EQ(runProbe({"image-convert", png.string(), (dir / "x.png").string(), "--format", "9bppOdd"}).exitCode, 2);
}

TEST_F(ProbeImage, TruncatedAndCorruptedFilesFailWithAMessage)
{
    const fs::path& dir = dir_;
    const std::uint32_t w = 48, h = 32;
    const std::vector<std::uint8_t> pixels = rgbSamples(w, h, false);
    const struct {
        const char* name;
        GUID container;
    } formats[] = {{"cut.png", GUID_ContainerFormatPng},
                   {"cut.jpg", GUID_ContainerFormatJpeg},
                   {"cut.tif", GUID_ContainerFormatTiff},
                   {"cut.bmp", GUID_ContainerFormatBmp}};
    for (const auto& f : formats) {
        const fs::path path = dir / f.name;
        writePicture(path, f.container, GUID_WICPixelFormat24bppBGR, w, h, 3, pixels);
        const std::vector<std::uint8_t> whole = vm::testing::readFileBytes(path);
        const fs::path cut = dir / (std::string("truncated-") + f.name);
        // Half of the bytes keeps the start of the file, so the format can still be recognised and
        // the failure has to come from the missing rest.
        vm::testing::writeFileBytes(cut, whole.data(), whole.size() / 2);
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"image-info", cut.string()},
              std::vector<std::string>{"image-convert", cut.string(), (dir / "never.png").string()}}) {
            const ProbeRun run = runProbe(args);
            EXPECT_EQ(run.exitCode, 1) << f.name << " " << args[0];
            // The message has to name the subcommand that failed, for example "vmprobe
            // image-info".
            EXPECT_NE(run.err.find("vmprobe " + args[0]), std::string::npos) << run.err;
        }
        // A failed conversion must not leave an output file. The name is shared by all four
        // formats, so a leftover from one would fail the later ones too.
        EXPECT_FALSE(fs::exists(dir / "never.png"));

        // Flipped bytes across the file: any answer but a crash.
        for (std::size_t k = 0; k < 12; ++k) {
            std::vector<std::uint8_t> damaged = whole;
            // Spreads the damage without random numbers. In a file of 4000 bytes, k = 1 gives 7932
            // % 4000 = 3932, and the second byte hit is (3932 * 3 + 1) % 4000 = 3797.
            const std::size_t at = (k * 7919 + 13) % damaged.size();
            // XOR with a non-zero value is sure to change the byte, whereas the 0xFF written next
            // may already have been there.
            damaged[at] = std::uint8_t(damaged[at] ^ 0x5A);
            damaged[(at * 3 + 1) % damaged.size()] = 0xFF;
            const fs::path bad = dir / (std::string("damaged-") + f.name);
            vm::testing::writeFileBytes(bad, damaged);
            const ProbeRun run = runProbe({"image-convert", bad.string(), (dir / "damaged-out.png").string()});
            // Damage to pixel data may still decode, so success is allowed; any other status,
            // including the usage error 2, fails.
            EXPECT_TRUE(run.exitCode == 0 || run.exitCode == 1) << f.name << " flip " << k << ": " << run.err;
        }
    }
}

} // namespace
