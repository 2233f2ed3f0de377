/*
 * Checks how image tiles are halved for coarser levels, encoded into a stream, decoded again and
 * given their alpha. Colour tiles are written as JPEG, followed by a PNG plane only when their
 * alpha is neither all clear nor all opaque; float tiles are written as lossless TIFF. The
 * encoding tests write to a paged memory stream and inspect the raw bytes or seek back and decode.
 * Stream position matters throughout: encoders write from the current position and leave it at the
 * end of their output, and decoders read from where the caller has placed it.
 */
#include "applications/ui/views2d/tile_formats.h"

#include "applications/core/streams/memory_stream.h"
#include "applications/imaging/image/imaging_helper.h"
#include "platform/variant.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace vm {
namespace {

// Returns the bytes from the start up to the current position, not up to the stream's size, so it
// relies on the writer having left the position at the end of its output.
std::vector<std::uint8_t> streamBytes(IStream* stream)
{
    std::uint64_t end = 0;
    stream->Seek(0, STREAM_SEEK_CUR, &end);
    std::vector<std::uint8_t> bytes(end);
    stream->Seek(0, STREAM_SEEK_SET, nullptr);
    std::uint32_t read = 0;
    // An empty vector may have a null data pointer, so nothing is read when nothing was written.
    if (end)
        stream->Read(bytes.data(), std::uint32_t(end), &read);
    // The position goes back to where it was, so a caller can go on writing after the inspected
    // bytes.
    stream->Seek(std::int64_t(end), STREAM_SEEK_SET, nullptr);
    return bytes;
}

// EXPECT is used because ASSERT returns without a value and cannot stand in a function that
// returns one; after a failure the caller still receives the holder.
Holder<IStream> pagedStream()
{
    Holder<IStream> stream;
    EXPECT_EQ(S_OK, createPagedMemoryStream(stream.put()));
    return stream;
}

// A tile with some texture so the encoders have something to keep.
std::vector<std::uint32_t> patternTile(std::uint32_t w, std::uint32_t h, std::uint32_t alpha)
{
    std::vector<std::uint32_t> pixels(std::size_t(w) * h);
    // Red follows the column, green the row, and blue stays at 0x40: pixel (3, 2) with alpha 255
    // is 0xFF0F0640.
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x)
            pixels[std::size_t(y) * w + x] = alpha << 24 | (x * 5 & 0xFF) << 16 | (y * 3 & 0xFF) << 8 | 0x40;
    return pixels;
}

TEST(ColourReduction, QuartersEveryByteBeforeAdding)
{
    // Each byte contributes its value divided by 4 and rounded down, so the sum is at most 4 * 63
    // = 252 and cannot overflow a byte. The price is that white comes out as 0xFC instead of 0xFF.
    struct Case {
        std::uint32_t a, b, c, d, expected;
    } cases[] = {
        {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFCFCFCFC},
        {0x04040404, 0x04040404, 0x04040404, 0x04040404, 0x04040404},
        // Remainders are dropped per pixel, so 3s vanish instead of adding up.
        {0x03030303, 0x03030303, 0x03030303, 0x03030303, 0x00000000},
        // No channel carries into its neighbour, alpha included.
        {0xFF000000, 0x00FF0000, 0x0000FF00, 0x000000FF, 0x3F3F3F3F},
    };
    for (const Case& t : cases) {
        const std::uint32_t source[4] = {t.a, t.b, t.c, t.d};
        // A non-zero start value makes a missing write visible in the case that expects zero.
        std::uint32_t out = 0x12345678;
        reduceColourTile2x2(2, 2, 0, source, &out);
        EXPECT_EQ(t.expected, out) << std::hex << t.a << " " << t.b << " " << t.c << " " << t.d;
    }
}

TEST(ColourReduction, DropsOddLastRowAndColumnAndKeepsTheGap)
{
    // 5 x 5 source: the fifth row and column are sentinels that must not
    // reach the result; the destination has a gap of 1 after each row.
    std::vector<std::uint32_t> source(25, 0xFFFFFFFF);
    // Rows are 5 apart although only 4 columns are filled. The four 2 x 2 blocks are uniform and
    // their values are multiples of 4, so each reduces to itself: 0x08 and 0x10 above, 0x0800 and
    // 0x1000 below.
    for (std::uint32_t y = 0; y < 4; ++y)
        for (std::uint32_t x = 0; x < 4; ++x)
            source[y * 5 + x] = (x < 2 ? 0x08 : 0x10) << (y < 2 ? 0 : 8);
    std::vector<std::uint32_t> out(2 * 3, 0xDEADBEEF);
    // The sizes are the source's; the gap counts destination pixels, so output rows start at 0 and
    // 3.
    reduceColourTile2x2(5, 5, 1, source.data(), out.data());
    EXPECT_EQ(0x00000008u, out[0]);
    EXPECT_EQ(0x00000010u, out[1]);
    EXPECT_EQ(0xDEADBEEFu, out[2]);
    EXPECT_EQ(0x00000800u, out[3]);
    EXPECT_EQ(0x00001000u, out[4]);
    EXPECT_EQ(0xDEADBEEFu, out[5]);
}

// Half of 3 is 1 but half of 1 is 0, so either shape has an empty result even though its other
// side could be halved.
TEST(ColourReduction, WritesNothingBelowTwoRowsOrColumns)
{
    const std::uint32_t source[3] = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
    std::uint32_t out[2] = {7, 7};
    reduceColourTile2x2(3, 1, 0, source, out);
    reduceColourTile2x2(1, 3, 0, source, out);
    EXPECT_EQ(7u, out[0]);
    EXPECT_EQ(7u, out[1]);
}

TEST(FloatReduction, TakesTheLargestOfFourAndDropsOddEdges)
{
    const float inf = std::numeric_limits<float>::infinity();
    // 5 x 3: destination 2 x 1; the last column and row hold larger values
    // that must be ignored.
    const float source[15] = {-4.f,  -3.f,  1.f,   2.f,   100.f, //
                              -2.f,  -1.5f, 0.f,   9.5f,  100.f, //
                              100.f, 100.f, 100.f, 100.f, inf};
    float out[3] = {0.f, 0.f, 42.f};
    // The first block is wholly negative, so a maximum that started from 0 would give 0 instead of
    // -1.5.
    reduceFloatTile2x2(5, 3, 1, source, out);
    EXPECT_EQ(-1.5f, out[0]);
    EXPECT_EQ(9.5f, out[1]);
    EXPECT_EQ(42.f, out[2]);

    float byKind = 0.f;
    const float four[4] = {1.f, 8.f, -3.f, 7.f};
    // The same reduction reached through the tile kind; 8 is the largest of the four when they are
    // read as floats.
    reduceTile2x2(kTileKindFloat, 2, 2, 0, four, &byKind);
    EXPECT_EQ(8.f, byKind);
}

// The mode is a summary of the alpha bytes: all 0, all 255, or anything else, which needs a plane.
// One differing pixel is enough to force the plane, and with extraction off the tile counts as
// opaque whatever its alpha holds.
TEST(ColourTileEncoding, AlphaModeFollowsTheAlphaBytes)
{
    const std::uint32_t w = 24, h = 10;
    struct Case {
        const char* name;
        std::uint32_t alpha;
        bool halfPixel; // one pixel with alpha 128
        bool extract;
        std::uint32_t mode;
    } cases[] = {
        {"transparent", 0, false, true, kTileAlphaTransparent},
        {"opaque", 255, false, true, kTileAlphaOpaque},
        {"one half-transparent pixel", 255, true, true, kTileAlphaPlane},
        {"transparent with one half pixel", 0, true, true, kTileAlphaPlane},
        {"alpha not examined", 0, true, false, kTileAlphaOpaque},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.name);
        std::vector<std::uint32_t> pixels = patternTile(w, h, t.alpha);
        // Index 37 is column 13 of row 1 in a tile 24 wide, so a scan that looked only at the
        // first row or the corners would miss it.
        if (t.halfPixel)
            pixels[37] = (pixels[37] & 0x00FFFFFF) | 0x80000000;
        Holder<IStream> file = pagedStream();
        // Something before the tile, as in a tile file.
        ASSERT_EQ(S_OK, file->Write("prefix", 6, nullptr));
        // Both outputs start at 99 so that the zero offset expected without a plane must really
        // have been written.
        std::uint64_t alphaOffset = 99;
        std::uint32_t mode = 99;
        ASSERT_EQ(S_OK, encodeColourTile(file.get(), {w, h, pixels.data()}, 90, t.extract, &alphaOffset, &mode));
        EXPECT_EQ(t.mode, mode);
        const std::vector<std::uint8_t> bytes = streamBytes(file.get());
        ASSERT_GT(bytes.size(), 10u);
        EXPECT_EQ(0xFF, bytes[6]); // JPEG start of image
        EXPECT_EQ(0xD8, bytes[7]);

        // Where the JPEG ends, the plane begins (or the tile ends).
        std::size_t jpegEnd = 8;
        // Looks for the end marker FF D9 and stops just behind it. In JPEG scan data an FF byte
        // that belongs to the data is followed by a stuffed 00, so compressed pixels cannot
        // imitate the marker.
        while (jpegEnd < bytes.size() && !(bytes[jpegEnd - 2] == 0xFF && bytes[jpegEnd - 1] == 0xD9))
            ++jpegEnd;
        if (mode != kTileAlphaPlane) {
            // Zero can mean "no plane" because a plane comes after its JPEG and so never starts at
            // 0.
            EXPECT_EQ(0u, alphaOffset);
            EXPECT_EQ(bytes.size(), jpegEnd);
            continue;
        }
        // The offset counts from the start of the stream, the six prefix bytes included, not from
        // the start of the tile.
        ASSERT_EQ(jpegEnd, alphaOffset);
        EXPECT_EQ(0x89, bytes[alphaOffset]); // PNG signature
        EXPECT_EQ('P', bytes[alphaOffset + 1]);
        ASSERT_EQ(S_OK, file->Seek(std::int64_t(alphaOffset), STREAM_SEEK_SET, nullptr));
        Holder<IWICBitmapSource> plane;
        ASSERT_EQ(S_OK, decodeAlphaPlane(file.get(), plane.put()));
        std::vector<std::uint8_t> alpha(w * h);
        // The plane has one byte per pixel, so its stride is the width. PNG is lossless, hence the
        // exact comparison below.
        ASSERT_EQ(S_OK, plane->CopyPixels(nullptr, w, w * h, alpha.data()));
        for (std::uint32_t i = 0; i < w * h; ++i)
            ASSERT_EQ(pixels[i] >> 24, alpha[i]) << i;
    }
}

TEST(ColourTileEncoding, QualityIsAPercentageAndNothingAtOrBelowZero)
{
    const std::uint32_t w = 32, h = 16;
    const std::vector<std::uint32_t> pixels = patternTile(w, h, 255);
    auto encoded = [&](int quality) {
        Holder<IStream> file = pagedStream();
        std::uint64_t alphaOffset = 0;
        std::uint32_t mode = 0;
        EXPECT_EQ(S_OK, encodeColourTile(file.get(), {w, h, pixels.data()}, quality, true, &alphaOffset, &mode));
        return streamBytes(file.get());
    };
    // Writes the same pixels directly through the imaging helper. A negative option means that no
    // quality is passed at all, which leaves the encoder at its default.
    auto reference = [&](float option) {
        Holder<IStream> file = pagedStream();
        ImagingHelper helper;
        PROPBAG2 bag{};
        bag.pstrName = const_cast<char16_t*>(u"ImageQuality");
        VARIANT value{};
        value.vt = VT_R4;
        value.fltVal = option;
        EXPECT_EQ(S_OK, option < 0
                            ? helper.writeBitmapToStream(file.get(), GUID_ContainerFormatJpeg,
                                                         GUID_WICPixelFormat32bppBGRA, w, h, w * 4, pixels.data())
                            : helper.writeBitmapToStreamWithOptions(file.get(), GUID_ContainerFormatJpeg,
                                                                    GUID_WICPixelFormat32bppBGRA, 1, &bag, &value, w, h,
                                                                    w * 4, pixels.data()));
        return streamBytes(file.get());
    };
    // Zero and below must match the output without options, not a JPEG of quality 0.
    EXPECT_EQ(reference(-1.f), encoded(0));
    EXPECT_EQ(reference(-1.f), encoded(-1));
    // The percentage reaches the encoder as a fraction, 30 as 0.3.
    EXPECT_EQ(reference(0.3f), encoded(30));
    EXPECT_EQ(reference(1.0f), encoded(100));
    // Without this check the equalities above would also hold if the encoder ignored the quality.
    EXPECT_NE(encoded(30), encoded(100));
}

TEST(ColourTileEncoding, DecodesBackCloseAtFullQuality)
{
    const std::uint32_t w = 40, h = 20;
    const std::vector<std::uint32_t> pixels = patternTile(w, h, 255);
    Holder<IStream> file = pagedStream();
    std::uint64_t alphaOffset = 0;
    std::uint32_t mode = 0;
    ASSERT_EQ(S_OK, encodeColourTile(file.get(), {w, h, pixels.data()}, 100, true, &alphaOffset, &mode));
    // Encoding left the position behind the tile, so the decoder needs the stream rewound.
    ASSERT_EQ(S_OK, file->Seek(0, STREAM_SEEK_SET, nullptr));
    Holder<IWICBitmapSource> image;
    ASSERT_EQ(S_OK, decodeColourTile(file.get(), nullptr, image.put()));
    std::vector<std::uint32_t> back(w * h);
    ASSERT_EQ(S_OK, image->CopyPixels(nullptr, w * 4, w * h * 4, reinterpret_cast<std::uint8_t*>(back.data())));
    int worst = 0;
    // Only the three colour bytes are compared, since JPEG carries no alpha. The casts to int come
    // before the subtraction because an unsigned difference would wrap.
    for (std::uint32_t i = 0; i < w * h; ++i)
        for (int shift = 0; shift < 24; shift += 8)
            worst = std::max(worst, std::abs(int(pixels[i] >> shift & 0xFF) - int(back[i] >> shift & 0xFF)));
    EXPECT_LE(worst, 8);
}

TEST(FloatTileEncoding, StoresLosslessTiffWithAlphaModeOne)
{
    const std::uint32_t w = 7, h = 5;
    std::vector<float> values(w * h);
    // Mixes signs and exponents from -4 to 4; the first value is -17.25 / 16 = -1.078125. The
    // special values set below would be lost by any step that rescales, clamps or flushes small
    // numbers.
    for (std::uint32_t i = 0; i < w * h; ++i)
        values[i] = std::ldexp(float(i) - 17.25f, int(i % 9) - 4);
    values[3] = -0.0f;
    values[4] = std::numeric_limits<float>::infinity();
    values[5] = std::numeric_limits<float>::denorm_min();
    Holder<IStream> file = pagedStream();
    std::uint64_t alphaOffset = 5;
    std::uint32_t mode = 0;
    ASSERT_EQ(S_OK,
              encodeTile(kTileKindFloat, file.get(), {w, h, reinterpret_cast<const std::uint32_t*>(values.data())}, 100,
                         true, &alphaOffset, &mode));
    EXPECT_EQ(kTileAlphaOpaque, mode);
    EXPECT_EQ(0u, alphaOffset);
    const std::vector<std::uint8_t> bytes = streamBytes(file.get());
    ASSERT_GE(bytes.size(), 4u);
    // A little-endian TIFF starts with "II" followed by the 16-bit number 42, low byte first.
    EXPECT_EQ('I', bytes[0]);
    EXPECT_EQ(42, bytes[2]);

    ASSERT_EQ(S_OK, file->Seek(0, STREAM_SEEK_SET, nullptr));
    Holder<IWICBitmapSource> image;
    ASSERT_EQ(S_OK, decodeTile(kTileKindFloat, file.get(), nullptr, image.put()));
    std::vector<std::uint32_t> back(w * h);
    ASSERT_EQ(S_OK, image->CopyPixels(nullptr, w * 4, w * h * 4, reinterpret_cast<std::uint8_t*>(back.data())));
    // The comparison is bitwise because -0.0 equals 0.0 as a float, so a lost sign would otherwise
    // go unnoticed.
    EXPECT_EQ(0, std::memcmp(back.data(), values.data(), w * h * 4));
}

// Each encoding call spoils one argument and keeps the others usable, so the code returned belongs
// to that argument. A missing output pointer gives E_POINTER, while a bad stream, size, pixel
// pointer or kind gives E_INVALIDARG.
TEST(TileEncoding, RefusesMissingArgumentsAndUnknownKinds)
{
    Holder<IStream> file = pagedStream();
    const std::uint32_t pixel = 0xFF000000;
    std::uint64_t alphaOffset = 0;
    std::uint32_t mode = 0;
    EXPECT_EQ(E_INVALIDARG, encodeColourTile(nullptr, {1, 1, &pixel}, 0, true, &alphaOffset, &mode));
    EXPECT_EQ(E_INVALIDARG, encodeColourTile(file.get(), {0, 1, &pixel}, 0, true, &alphaOffset, &mode));
    EXPECT_EQ(E_INVALIDARG, encodeFloatTile(file.get(), {1, 1, nullptr}, 0, true, &alphaOffset, &mode));
    EXPECT_EQ(E_POINTER, encodeColourTile(file.get(), {1, 1, &pixel}, 0, true, nullptr, &mode));
    EXPECT_EQ(E_INVALIDARG, encodeTile(TileKind(4), file.get(), {1, 1, &pixel}, 0, true, &alphaOffset, &mode));
    Holder<IWICBitmapSource> image;
    EXPECT_EQ(E_NOTIMPL, decodeFloatFile(u"/nonexistent.tif", image.put()));
    EXPECT_EQ(nullptr, image.get());
}

TEST(TileAlpha, ModesSetClearOrCopyTheAlphaBytes)
{
    // Only the middle entry differs from the alpha already in the pixels, 0x80 against 0x7F, so
    // that pixel tells a copied plane from untouched bytes.
    const std::uint8_t plane[3] = {0, 0x80, 0xFF};
    struct Case {
        std::uint32_t mode;
        const std::uint8_t* plane;
        std::uint32_t expected[3];
    } cases[] = {
        {kTileAlphaTransparent, nullptr, {0x00123456, 0x00ABCDEF, 0x00000000}},
        {kTileAlphaOpaque, nullptr, {0xFF123456, 0xFFABCDEF, 0xFF000000}},
        {kTileAlphaPlane, plane, {0x00123456, 0x80ABCDEF, 0xFF000000}},
        {kTileAlphaPlane, nullptr, {0x00123456, 0x7FABCDEF, 0xFF000000}},
        {7, plane, {0x00123456, 0x7FABCDEF, 0xFF000000}},
    };
    for (const Case& t : cases) {
        // The pixels are changed in place, so every case needs a fresh set. Colour bytes must
        // survive in all modes; plane mode without a plane, and the unknown mode 7 even with one,
        // leave the alpha as it was.
        std::uint32_t pixels[3] = {0x00123456, 0x7FABCDEF, 0xFF000000};
        applyTileAlphaBytes(pixels, 3, t.mode, t.plane);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(t.expected[i], pixels[i]) << "mode " << t.mode << " pixel " << i;
    }
}

} // namespace
} // namespace vm
