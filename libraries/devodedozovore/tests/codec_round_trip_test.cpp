/*
 * Checks the image codecs, the pixel format converter, the half-float helpers and the scaler
 * against exact expected bytes and error codes. Most codec tests build a pixel source in memory,
 * write it to a temporary file with writeFile, and read it back with readFrame and allPixels.
 * Inputs that such a round trip would not give, such as forged headers, cut files and paletted
 * images, are assembled by hand or with libpng and libtiff, then passed to a decoder. Steps whose
 * results later lines rely on use ASSERT, and independent checks use EXPECT. The decode byte limit
 * is state shared between tests, so the test that lowers it must put it back.
 */
#include "applications/imaging/codecs/codec_support.h"
#include "applications/imaging/codecs/factory/bitmap_codec_objects.h"
#include "applications/imaging/codecs/factory/imaging_factory.h"
#include "applications/imaging/codecs/format_converter.h"
#include "applications/imaging/codecs/pixel_layout.h"
#include "libraries/devodedozovore/tests/imaging_test_support.h"

#include <gtest/gtest.h>
#include <png.h>
#include <tiffio.h>

#include <cmath>
#include <cstdio>

using Orvanta::DevodEdozoVore::CreateImagingFactory;

namespace vm::imaging {
namespace {

using testing::allPixels;
using testing::fileBytes;
using testing::makeSource;
using testing::patternBytes;
using testing::putFileBytes;
using testing::readFrame;
using testing::tempPath;
using testing::writeFile;

// One container and pixel format pair that must round-trip without change. bpp counts bytes per
// pixel, not bits, so 24-bit BGR has 3. name serves both as the temporary file name and as the
// test name suffix, so it must be unique and use only letters, digits and underscores, as
// GoogleTest demands.
struct LosslessCase {
    const char* name;
    GUID container;
    GUID format;
    std::uint32_t bpp;
};

class LosslessRoundTrip : public ::testing::TestWithParam<LosslessCase> {};

// Every sample survives encoding and decoding, in the encoder's own format.
TEST_P(LosslessRoundTrip, KeepsEverySample)
{
    const LosslessCase& c = GetParam();
    // With 3-byte pixels a row is 13 * 3 = 39 bytes, which is not a multiple of 4, so a BMP row
    // needs one padding byte that must not leak into the decoded pixels.
    const std::uint32_t w = 13, h = 7; // odd sizes exercise row padding
    std::vector<std::uint8_t> pixels = patternBytes(std::size_t(w) * h * c.bpp);
    // Arbitrary bytes read as floats could be NaNs or infinities. The ramp replaces them with
    // finite values starting at -3.0, and in the 91-pixel gray case it ends at 90 * 0.37 - 3 =
    // 30.3, so a codec that clamped samples to 0..1 would fail the comparison.
    if (c.format == GUID_WICPixelFormat32bppGrayFloat || c.format == GUID_WICPixelFormat128bppRGBAFloat) {
        float* f = reinterpret_cast<float*>(pixels.data());
        for (std::size_t i = 0; i < pixels.size() / 4; ++i)
            f[i] = float(i) * 0.37f - 3.0f;
    }
    Holder<IWICBitmapSource> source = makeSource(w, h, c.format, c.bpp, pixels);
    const std::u16string path = tempPath(c.name);
    GUID written;
    ASSERT_EQ(writeFile(path, c.container, source.get(), &written), S_OK);
    // The encoder must take the offered format as it is. A substituted format would mean a
    // conversion, and the byte comparison at the end would no longer test the codec alone.
    EXPECT_EQ(written, c.format);

    Holder<IWICBitmapFrameDecode> frame;
    ASSERT_EQ(readFrame(path, frame.put()), S_OK);
    std::uint32_t fw = 0, fh = 0;
    frame->GetSize(&fw, &fh);
    EXPECT_EQ(fw, w);
    EXPECT_EQ(fh, h);
    GUID format;
    frame->GetPixelFormat(&format);
    // This has to stop the test on a mismatch, because allPixels below is told c.bpp and would
    // misread pixels of another size.
    ASSERT_EQ(format, c.format);
    EXPECT_EQ(allPixels(frame.get(), c.bpp), pixels);
}

// The lambda turns each name into the test's suffix, so a failure shows the container and format
// at once. A format added here must be one that the encoder takes unchanged and that the decoder
// also reports on reading.
INSTANTIATE_TEST_SUITE_P(
    Codecs, LosslessRoundTrip,
    ::testing::Values(LosslessCase{"png_gray8", GUID_ContainerFormatPng, GUID_WICPixelFormat8bppGray, 1},
                      LosslessCase{"png_gray16", GUID_ContainerFormatPng, GUID_WICPixelFormat16bppGray, 2},
                      LosslessCase{"png_bgr24", GUID_ContainerFormatPng, GUID_WICPixelFormat24bppBGR, 3},
                      LosslessCase{"png_bgra32", GUID_ContainerFormatPng, GUID_WICPixelFormat32bppBGRA, 4},
                      LosslessCase{"png_rgb48", GUID_ContainerFormatPng, GUID_WICPixelFormat48bppRGB, 6},
                      LosslessCase{"png_rgba64", GUID_ContainerFormatPng, GUID_WICPixelFormat64bppRGBA, 8},
                      LosslessCase{"tif_gray8", GUID_ContainerFormatTiff, GUID_WICPixelFormat8bppGray, 1},
                      LosslessCase{"tif_gray16", GUID_ContainerFormatTiff, GUID_WICPixelFormat16bppGray, 2},
                      LosslessCase{"tif_grayf", GUID_ContainerFormatTiff, GUID_WICPixelFormat32bppGrayFloat, 4},
                      LosslessCase{"tif_bgr24", GUID_ContainerFormatTiff, GUID_WICPixelFormat24bppBGR, 3},
                      LosslessCase{"tif_bgra32", GUID_ContainerFormatTiff, GUID_WICPixelFormat32bppBGRA, 4},
                      LosslessCase{"tif_rgb48", GUID_ContainerFormatTiff, GUID_WICPixelFormat48bppRGB, 6},
                      LosslessCase{"tif_rgba64", GUID_ContainerFormatTiff, GUID_WICPixelFormat64bppRGBA, 8},
                      LosslessCase{"tif_rgbaf", GUID_ContainerFormatTiff, GUID_WICPixelFormat128bppRGBAFloat, 16},
                      LosslessCase{"bmp_bgr24", GUID_ContainerFormatBmp, GUID_WICPixelFormat24bppBGR, 3},
                      LosslessCase{"bmp_bgra32", GUID_ContainerFormatBmp, GUID_WICPixelFormat32bppBGRA, 4}),
    [](const ::testing::TestParamInfo<LosslessCase>& info) { return std::string(info.param.name); });

// RGBA bytes go into PNG in their own order: they come back as the same
// colours, read as BGRA.
TEST(PngCodec, RgbaBytesKeepTheirColours)
{
    const std::uint32_t w = 5, h = 3;
    std::vector<std::uint8_t> rgba = patternBytes(std::size_t(w) * h * 4);
    Holder<IWICBitmapSource> source = makeSource(w, h, GUID_WICPixelFormat32bppRGBA, 4, rgba);
    const std::u16string path = tempPath("png_rgba32");
    GUID written;
    ASSERT_EQ(writeFile(path, GUID_ContainerFormatPng, source.get(), &written), S_OK);
    // The encoder reports RGBA because it took the bytes without conversion, while the decoder
    // below reports BGRA. The two differ by design: a PNG file has one fixed sample order and
    // keeps no record of the order in memory.
    EXPECT_EQ(written, GUID_WICPixelFormat32bppRGBA);
    Holder<IWICBitmapFrameDecode> frame;
    ASSERT_EQ(readFrame(path, frame.put()), S_OK);
    GUID format;
    frame->GetPixelFormat(&format);
    ASSERT_EQ(format, GUID_WICPixelFormat32bppBGRA);
    std::vector<std::uint8_t> bgra = allPixels(frame.get(), 4);
    ASSERT_EQ(bgra.size(), rgba.size());
    // Red and blue change places while green and alpha stay. Stored bytes {1, 2, 3, 4} must come
    // back as {3, 2, 1, 4}.
    for (std::size_t i = 0; i < rgba.size(); i += 4) {
        const std::uint8_t expected[4] = {rgba[i + 2], rgba[i + 1], rgba[i], rgba[i + 3]};
        EXPECT_TRUE(std::equal(expected, expected + 4, bgra.begin() + i)) << "pixel " << i / 4;
    }
}

// Builds a smooth BGR image, the kind of content JPEG keeps well. Both w and h must be at least 2,
// since w - 1 and h - 1 are divisors. Blue rises to 255 across, green to 255 downwards, and red to
// 127 along the diagonal. For 64 x 48 the last pixel is 63 * 255 / 63 = 255, 47 * 255 / 47 = 255
// and 110 * 127 / 110 = 127.
std::vector<std::uint8_t> gradient(std::uint32_t w, std::uint32_t h)
{
    std::vector<std::uint8_t> pixels(std::size_t(w) * h * 3);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint8_t* p = &pixels[(std::size_t(y) * w + x) * 3];
            p[0] = std::uint8_t(x * 255 / (w - 1));
            p[1] = std::uint8_t(y * 255 / (h - 1));
            p[2] = std::uint8_t((x + y) * 127 / (w + h - 2));
        }
    return pixels;
}

TEST(JpegCodec, QualityOptionControlsLossAndSize)
{
    const std::uint32_t w = 64, h = 48;
    const std::vector<std::uint8_t> pixels = gradient(w, h);
    Holder<IWICBitmapSource> source = makeSource(w, h, GUID_WICPixelFormat24bppBGR, 3, pixels);
    const std::u16string high = tempPath("q90.jpg"), low = tempPath("q10.jpg");
    // The last argument is the quality, and the same source is used for both files, so a
    // difference in size can only come from that option. If the option were ignored, the files
    // would be equally long and the strict comparison would fail.
    ASSERT_EQ(writeFile(high, GUID_ContainerFormatJpeg, source.get(), nullptr, 0.9f), S_OK);
    ASSERT_EQ(writeFile(low, GUID_ContainerFormatJpeg, source.get(), nullptr, 0.1f), S_OK);
    EXPECT_LT(fileBytes(low).size(), fileBytes(high).size());

    Holder<IWICBitmapFrameDecode> frame;
    ASSERT_EQ(readFrame(high, frame.put()), S_OK);
    const std::vector<std::uint8_t> decoded = allPixels(frame.get(), 3);
    ASSERT_EQ(decoded.size(), pixels.size());
    double error = 0;
    for (std::size_t i = 0; i < pixels.size(); ++i)
        error += std::abs(int(decoded[i]) - int(pixels[i]));
    // The bound is a mean error below 2 levels per sample. With 64 * 48 * 3 = 9216 samples, the
    // summed error must stay under 18432. Single samples may be further off, as JPEG is lossy.
    EXPECT_LT(error / pixels.size(), 2.0);
}

TEST(JpegCodec, FourByteOffersAreAnsweredWithBgr24)
{
    // The list holds a six-byte format as well as two four-byte ones. For JPEG the answer is the
    // same for all three: alpha is dropped and samples come down to 8 bits, in BGR order.
    for (const GUID& offer :
         {GUID_WICPixelFormat32bppBGRA, GUID_WICPixelFormat32bppRGBA, GUID_WICPixelFormat48bppRGB}) {
        const CodecDescription* jpeg = findCodec(GUID_ContainerFormatJpeg);
        EXPECT_EQ(negotiateEncoderFormat(*jpeg, offer), GUID_WICPixelFormat24bppBGR);
    }
    // Gray is taken as it is, so a gray image is not widened to three channels.
    EXPECT_EQ(negotiateEncoderFormat(*findCodec(GUID_ContainerFormatJpeg), GUID_WICPixelFormat8bppGray),
              GUID_WICPixelFormat8bppGray);
    // PNG has no float samples, so the answer is the deepest integer format with alpha. An 8-bit
    // answer would lose more precision than the file format requires.
    EXPECT_EQ(negotiateEncoderFormat(*findCodec(GUID_ContainerFormatPng), GUID_WICPixelFormat128bppRGBAFloat),
              GUID_WICPixelFormat64bppRGBA);
}

// A cut file of any format is an error, never a crash or a padded picture.
TEST(Decoders, TruncatedFilesFail)
{
    const std::uint32_t w = 40, h = 30;
    Holder<IWICBitmapSource> source = makeSource(w, h, GUID_WICPixelFormat24bppBGR, 3, gradient(w, h));
    const struct {
        const char* name;
        GUID container;
    } formats[] = {{"cut.png", GUID_ContainerFormatPng},
                   {"cut.jpg", GUID_ContainerFormatJpeg},
                   {"cut.tif", GUID_ContainerFormatTiff},
                   {"cut.bmp", GUID_ContainerFormatBmp}};
    for (const auto& f : formats) {
        const std::u16string path = tempPath(f.name);
        ASSERT_EQ(writeFile(path, f.container, source.get()), S_OK) << f.name;
        const std::vector<std::uint8_t> whole = fileBytes(path);
        // The four cuts stop a decoder at different stages: inside the signature or first header,
        // shortly after it, in the middle of the data, and close to the end. The last is the
        // hardest to notice, as most of the picture is already decoded. In a PNG the closing chunk
        // takes 12 bytes, so losing 20 also damages the chunk before it.
        for (std::size_t keep : {std::size_t(4), std::size_t(40), whole.size() / 2, whole.size() - 20}) {
            // The shortened copy is taken from whole, not from the file, so the cuts do not add up
            // from one pass to the next.
            putFileBytes(path, std::vector<std::uint8_t>(whole.begin(), whole.begin() + keep));
            Holder<IWICBitmapFrameDecode> frame;
            // Any failing code is accepted, since the formats may notice the damage at different
            // points and report it differently.
            EXPECT_TRUE(FAILED(readFrame(path, frame.put()))) << f.name << " cut to " << keep;
        }
    }
}

TEST(Decoders, OversizedHeadersFailBeforeAllocating)
{
    // A BMP header claiming 200000 x 200000 pixels over a few bytes of data.
    std::vector<std::uint8_t> bmp(14 + 40 + 16, 0);
    // Only the nonzero bytes are set. The fields are little-endian, so writing the low byte is
    // enough for small values, and the zeros from the vector supply the rest.
    bmp[0] = 'B';
    bmp[1] = 'M';
    // The pixel data starts after the 14-byte file header and the 40-byte info header, at 14 + 40
    // = 54, leaving 16 bytes of data.
    bmp[10] = 54;
    bmp[14] = 40;
    // At 3 bytes per pixel this claims 200000 * 200000 * 3 = 120,000,000,000 bytes. Even the pixel
    // count exceeds 32 bits, so a size computed in 32 bits would wrap to something that looks
    // possible.
    const std::uint32_t side = 200000;
    std::memcpy(&bmp[18], &side, 4);
    std::memcpy(&bmp[22], &side, 4);
    bmp[26] = 1;
    bmp[28] = 24;
    // Both decodes share this buffer, so the null check at the end shows that neither failure left
    // pixels in it.
    ImageBuffer image;
    EXPECT_EQ(decodeBmp(bmp.data(), bmp.size(), image), WINCODEC_ERR_BADSTREAMDATA);

    // A PNG whose header claims more than the decode limit allows.
    const std::uint32_t w = 600, h = 600;
    Holder<IWICBitmapSource> source = makeSource(w, h, GUID_WICPixelFormat32bppBGRA, 4,
                                                 std::vector<std::uint8_t>(std::size_t(w) * h * 4, 7));
    const std::u16string path = tempPath("big.png");
    ASSERT_EQ(writeFile(path, GUID_ContainerFormatPng, source.get()), S_OK);
    const std::vector<std::uint8_t> png = fileBytes(path);
    // The limit outlives this test, so it is saved here and restored after the decode. The check
    // in between is an EXPECT because a failing ASSERT would return early and leave the low limit
    // in place for later tests.
    const std::uint64_t saved = decodeByteLimit();
    setDecodeByteLimit(1u << 20);
    EXPECT_EQ(decodePng(png.data(), png.size(), image), WINCODEC_ERR_IMAGESIZEOUTOFRANGE);
    setDecodeByteLimit(saved);
    EXPECT_EQ(image.pixels, nullptr);
}

TEST(Factory, FindsDecodersByContentAndReportsWhatIsMissing)
{
    Holder<IWICImagingFactory> factory;
    ASSERT_EQ(CreateImagingFactory(factory.put()), S_OK);
    EXPECT_EQ(CreateImagingFactory(nullptr), E_POINTER);

    Holder<IWICBitmapDecoder> decoder;
    EXPECT_EQ(factory->CreateDecoderFromFilename(tempPath("does-not-exist.png").c_str(), nullptr, WIC_GENERIC_READ,
                                                 WICDecodeMetadataCacheOnDemand, decoder.put()),
              HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    // The file exists and its name ends in .png, but its content matches no codec. The expected
    // code differs from the one for an absent file, so callers can tell the two cases apart.
    const std::u16string junk = tempPath("junk.png");
    putFileBytes(junk, std::vector<std::uint8_t>(100, 'x'));
    EXPECT_EQ(factory->CreateDecoderFromFilename(junk.c_str(), nullptr, WIC_GENERIC_READ,
                                                 WICDecodeMetadataCacheOnDemand, decoder.put()),
              WINCODEC_ERR_COMPONENTNOTFOUND);

    // A PNG that starts 5 bytes into a memory block, read through a region
    // with the JPEG container preferred: content wins over the preference.
    Holder<IWICBitmapSource> source = makeSource(3, 2, GUID_WICPixelFormat8bppGray, 1, {1, 2, 3, 4, 5, 6});
    const std::u16string path = tempPath("region.png");
    ASSERT_EQ(writeFile(path, GUID_ContainerFormatPng, source.get()), S_OK);
    // The five leading bytes make offset 0 of the block useless. Detection works only if every
    // read is relative to the start of the region.
    std::vector<std::uint8_t> bytes(5, 0xEE);
    const std::vector<std::uint8_t> png = fileBytes(path);
    bytes.insert(bytes.end(), png.begin(), png.end());
    Holder<IWICStream> memory, region;
    ASSERT_EQ(factory->CreateStream(memory.put()), S_OK);
    ASSERT_EQ(memory->InitializeFromMemory(bytes.data(), std::uint32_t(bytes.size())), S_OK);
    ASSERT_EQ(factory->CreateStream(region.put()), S_OK);
    // The region starts at offset 5 and its length reaches far past the end of the block. Such a
    // length must be accepted, with the data simply ending where the block does.
    ASSERT_EQ(region->InitializeFromIStreamRegion(memory.get(), 5, 0xFFFFFFFFFFFFull), S_OK);
    ASSERT_EQ(factory->CreateDecoderFromStream(region.get(), &GUID_ContainerFormatJpeg, WICDecodeMetadataCacheOnDemand,
                                               decoder.put()),
              S_OK);
    GUID container;
    decoder->GetContainerFormat(&container);
    EXPECT_EQ(container, GUID_ContainerFormatPng);
    Holder<IWICBitmapFrameDecode> frame;
    ASSERT_EQ(decoder->GetFrame(0, frame.put()), S_OK);
    // The file holds one frame, so index 0 is the only valid one.
    EXPECT_EQ(decoder->GetFrame(1, frame.put()), E_INVALIDARG);
}

TEST(Frames, CopyPixelsChecksRectangleAndBuffer)
{
    Holder<IWICBitmapSource> source = makeSource(4, 3, GUID_WICPixelFormat8bppGray, 1, patternBytes(12));
    const std::u16string path = tempPath("rect.png");
    ASSERT_EQ(writeFile(path, GUID_ContainerFormatPng, source.get()), S_OK);
    Holder<IWICBitmapFrameDecode> frame;
    ASSERT_EQ(readFrame(path, frame.put()), S_OK);
    std::uint8_t buffer[16] = {};
    // The image is 4 x 3. The first rectangle ends at column 2 + 3 = 5, one past the edge, the
    // second starts left of the image, and the third covers columns 1 to 2 of rows 1 to 2.
    const WICRect outside{2, 1, 3, 1}, negative{-1, 0, 1, 1}, inside{1, 1, 2, 2};
    EXPECT_EQ(frame->CopyPixels(&outside, 4, 16, buffer), E_INVALIDARG);
    EXPECT_EQ(frame->CopyPixels(&negative, 4, 16, buffer), E_INVALIDARG);
    EXPECT_EQ(frame->CopyPixels(&inside, 1, 16, buffer), E_INVALIDARG); // stride below the row
    // The last row needs only its pixels, not a full stride, so two rows of two bytes at stride 8
    // take 8 + 2 = 10 bytes. Nine is one too few, and ten must pass on the next line.
    EXPECT_EQ(frame->CopyPixels(&inside, 8, 9, buffer), WINCODEC_ERR_INSUFFICIENTBUFFER);
    ASSERT_EQ(frame->CopyPixels(&inside, 8, 10, buffer), S_OK);
    const std::vector<std::uint8_t> expected = patternBytes(12);
    // The rectangle's first pixel is at row 1, column 1, source index 1 * 4 + 1 = 5. Its last is
    // at row 2, column 2, index 2 * 4 + 2 = 10, and lands at 8 + 1 = 9 in the buffer.
    EXPECT_EQ(buffer[0], expected[5]);
    EXPECT_EQ(buffer[9], expected[10]);
    EXPECT_EQ(frame->CopyPalette(nullptr), WINCODEC_ERR_PALETTEUNAVAILABLE);
}

TEST(Encoders, TargetAppearsOnlyWhenCommitted)
{
    const std::u16string path = tempPath("never.png");
    // This must name the same file as path. A file left there by an earlier run would make the
    // emptiness check at the end fail although nothing was written.
    std::remove("/tmp/vm_imaging_never.png");
    {
        // The scope ends before the files are checked, so the encoder, frame and stream are
        // released first and whatever their release does to the files has already happened.
        Holder<IWICImagingFactory> factory;
        ASSERT_EQ(CreateImagingFactory(factory.put()), S_OK);
        Holder<IWICStream> stream;
        ASSERT_EQ(factory->CreateStream(stream.put()), S_OK);
        ASSERT_EQ(stream->InitializeFromFilename(path.c_str(), WIC_GENERIC_WRITE), S_OK);
        Holder<IWICBitmapEncoder> encoder;
        ASSERT_EQ(factory->CreateEncoder(GUID_ContainerFormatPng, nullptr, encoder.put()), S_OK);
        ASSERT_EQ(encoder->Initialize(stream.get(), WICBitmapEncoderNoCache), S_OK);
        Holder<IWICBitmapFrameEncode> frame;
        ASSERT_EQ(encoder->CreateNewFrame(frame.put(), nullptr), S_OK);
        ASSERT_EQ(frame->Initialize(nullptr), S_OK);
        ASSERT_EQ(frame->SetSize(2, 2), S_OK);
        GUID format = GUID_WICPixelFormat8bppGray;
        ASSERT_EQ(frame->SetPixelFormat(&format), S_OK);
        std::uint8_t rows[4] = {1, 2, 3, 4};
        ASSERT_EQ(frame->WritePixels(1, 2, 2, rows), S_OK);
        // One of the two rows is already written, so two more would make three. The stride and
        // buffer size are valid, which leaves the row count as the only reason to refuse.
        EXPECT_EQ(frame->WritePixels(2, 2, 4, rows), WINCODEC_ERR_CODECTOOMANYSCANLINES);
        // The refused call must not count towards the rows written, so the frame still has one row
        // of two and cannot be committed.
        EXPECT_EQ(frame->Commit(), WINCODEC_ERR_WRONGSTATE); // one row short
    }
    // Neither the target nor the temporary file beside it may hold data once an uncommitted
    // encoder is gone.
    EXPECT_TRUE(fileBytes(path).empty());
    EXPECT_TRUE(fileBytes(path + u".vmtmp").empty());
}

TEST(Encoders, EnumerationListsExtensionsAndFormats)
{
    // The platform's own encoders (the program's factory puts the codec
    // library's OpenEXR entry in front of them).
    Holder<IWICImagingFactory> factory;
    ASSERT_EQ(createPlatformImagingFactory(factory.put()), S_OK);
    Holder<IEnumUnknown> components;
    ASSERT_EQ(factory->CreateComponentEnumerator(WICEncoder, WICComponentEnumerateDefault, components.put()), S_OK);
    bool sawTiff = false;
    int encoders = 0;
    for (;;) {
        IUnknown* item = nullptr;
        std::uint32_t fetched = 0;
        // Items are fetched one at a time, and any result other than S_OK ends the loop, so the
        // end of the list and an error look alike here. The count of encoders after the loop
        // catches a list that stopped early.
        if (components->Next(1, &item, &fetched) != S_OK)
            break;
        // Under COM rules the caller owns the reference that Next returns. Handing it to a Holder
        // at once means it is also released when an ASSERT below leaves the test.
        Holder<IUnknown> held = Holder<IUnknown>::adopt(item);
        Holder<IWICBitmapCodecInfo> info;
        ASSERT_EQ(held.queryTo(info), S_OK);
        ++encoders;
        GUID container;
        info->GetContainerFormat(&container);
        char16_t text[64];
        std::uint32_t length = 0;
        // The first call passes no buffer and only asks for the length. The second then fills the
        // text.
        ASSERT_EQ(info->GetFileExtensions(0, nullptr, &length), S_OK);
        ASSERT_EQ(info->GetFileExtensions(64, text, &length), S_OK);
        if (container == GUID_ContainerFormatTiff) {
            sawTiff = true;
            EXPECT_EQ(std::u16string(text), u".tif,.tiff");
            // The length includes the terminator: ".tif,.tiff" has 10 characters, which makes 11.
            // A buffer of 10 is therefore one short and must be refused instead of cutting the
            // text.
            EXPECT_EQ(length, 11u);
            EXPECT_EQ(info->GetFileExtensions(10, text, &length), WINCODEC_ERR_INSUFFICIENTBUFFER);
            GUID formats[32];
            std::uint32_t count = 0;
            ASSERT_EQ(info->GetPixelFormats(32, formats, &count), S_OK);
            // Eight is also the number of TIFF rows in the lossless table above, so a format added
            // to the encoder calls for a change in both places.
            EXPECT_EQ(count, 8u);
        }
    }
    EXPECT_TRUE(sawTiff);
    EXPECT_EQ(encoders, 4);
}

// ---------------------------------------------------------------------------
// Converter

struct ConversionCase {
    // name appears in failure messages. The other fields describe a single pixel before and after
    // conversion, with fromBpp and toBpp in bytes, matching the lengths of in and out.
    const char* name;
    GUID from;
    std::uint32_t fromBpp;
    std::vector<std::uint8_t> in;
    GUID to;
    std::uint32_t toBpp;
    std::vector<std::uint8_t> out;
};

// Lays out 16-bit samples low byte first, as they lie in memory on a little-endian machine. For
// example 32768 = 0x8000 becomes {0x00, 0x80}.
std::vector<std::uint8_t> u16s(std::initializer_list<std::uint16_t> values)
{
    std::vector<std::uint8_t> bytes;
    for (std::uint16_t v : values) {
        bytes.push_back(std::uint8_t(v));
        bytes.push_back(std::uint8_t(v >> 8));
    }
    return bytes;
}

// Copies the floats bit for bit in native order, so a comparison with the result allows no
// rounding difference: a converted 51 / 255 must equal the literal 0.2f in every bit.
std::vector<std::uint8_t> f32s(std::initializer_list<float> values)
{
    std::vector<std::uint8_t> bytes(values.size() * 4);
    std::memcpy(bytes.data(), values.begin(), bytes.size());
    return bytes;
}

TEST(FormatConverter, ConvertsBetweenTheFormatsTheProgramUses)
{
    // The expected half values come from the same helper family the HalfFloat test checks, where
    // 1.0 is pinned to 0x3C00.
    const std::uint16_t half1 = floatToHalf(1.0f), half05 = floatToHalf(0.5f);
    // Widening from 8 to 16 bits multiplies by 257, so 200 becomes 51400, 128 becomes 32896 and
    // 255 reaches exactly 65535. Narrowing rounds to nearest: 32767 / 257 = 127.498 gives 127.
    // Float 0.5 gives 0.5 * 255 = 127.5, rounded up to 128, and half 0.5 gives 32767.5, rounded up
    // to 32768. Values outside 0..1 saturate, so 2.0 becomes 255 and -1.0 becomes 0.
    const ConversionCase cases[] = {
        // Rec. 601 weights: 0.299 * 30 + 0.587 * 20 + 0.114 * 10 = 21.85.
        {"bgr-to-gray", GUID_WICPixelFormat24bppBGR, 3, {10, 20, 30}, GUID_WICPixelFormat8bppGray, 1, {22}},
        {"bgra-to-rgba", GUID_WICPixelFormat32bppBGRA, 4, {1, 2, 3, 4}, GUID_WICPixelFormat32bppRGBA, 4, {3, 2, 1, 4}},
        {"gray-to-bgra", GUID_WICPixelFormat8bppGray, 1, {77}, GUID_WICPixelFormat32bppBGRA, 4, {77, 77, 77, 255}},
        {"gray8-to-gray16", GUID_WICPixelFormat8bppGray, 1, {200}, GUID_WICPixelFormat16bppGray, 2, u16s({51400})},
        {"bgr-to-rgb48",
         GUID_WICPixelFormat24bppBGR,
         3,
         {0, 128, 255},
         GUID_WICPixelFormat48bppRGB,
         6,
         u16s({65535, 32896, 0})},
        {"rgba64-to-bgra",
         GUID_WICPixelFormat64bppRGBA,
         8,
         u16s({65535, 32767, 0, 65535}),
         GUID_WICPixelFormat32bppBGRA,
         4,
         {0, 127, 255, 255}},
        {"float-to-bgra-saturates",
         GUID_WICPixelFormat128bppRGBAFloat,
         16,
         f32s({0.5f, 2.0f, -1.0f, 1.0f}),
         GUID_WICPixelFormat32bppBGRA,
         4,
         {0, 255, 128, 255}},
        {"bgra-to-float",
         GUID_WICPixelFormat32bppBGRA,
         4,
         {0, 51, 255, 255},
         GUID_WICPixelFormat128bppRGBAFloat,
         16,
         f32s({1.0f, 0.2f, 0.0f, 1.0f})},
        {"bgra-to-half",
         GUID_WICPixelFormat32bppBGRA,
         4,
         {0, 0, 255, 255},
         GUID_WICPixelFormat64bppRGBAHalf,
         8,
         u16s({half1, 0, 0, half1})},
        {"gray-to-grayfloat",
         GUID_WICPixelFormat8bppGray,
         1,
         {255},
         GUID_WICPixelFormat32bppGrayFloat,
         4,
         f32s({1.0f})},
        {"half-to-rgb48", GUID_WICPixelFormat48bppRGBHalf, 6, u16s({half05, half1, 0}), GUID_WICPixelFormat48bppRGB, 6,
         u16s({32768, 65535, 0})},
    };
    for (const ConversionCase& c : cases) {
        Holder<IWICBitmapSource> source = makeSource(1, 1, c.from, c.fromBpp, c.in);
        Holder<IWICBitmapSource> converted;
        ASSERT_EQ(WICConvertBitmapSource(c.to, source.get(), converted.put()), S_OK) << c.name;
        GUID format;
        converted->GetPixelFormat(&format);
        EXPECT_EQ(format, c.to) << c.name;
        std::vector<std::uint8_t> out(c.toBpp);
        // A null rectangle asks for the whole image. For one pixel, the stride and the buffer size
        // are both exactly toBpp, so a converter that wanted padding or spare room would fail
        // here.
        ASSERT_EQ(converted->CopyPixels(nullptr, c.toBpp, c.toBpp, out.data()), S_OK) << c.name;
        EXPECT_EQ(out, c.out) << c.name;
    }
}

TEST(FormatConverter, SameFormatHandsBackTheSourceAndUnknownFormatsFail)
{
    Holder<IWICBitmapSource> source = makeSource(1, 1, GUID_WICPixelFormat8bppGray, 1, {5});
    Holder<IWICBitmapSource> same;
    ASSERT_EQ(WICConvertBitmapSource(GUID_WICPixelFormat8bppGray, source.get(), same.put()), S_OK);
    // The pointers must be equal: a conversion that changes nothing returns the source object
    // itself, not a wrapper or a copy.
    EXPECT_EQ(same.get(), source.get());
    Holder<IWICBitmapSource> none;
    EXPECT_EQ(WICConvertBitmapSource(GUID_WICPixelFormat8bppIndexed, source.get(), none.put()),
              WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT);
}

// The converter and the scaler answer alike before and after Initialize:
// nothing but an error before, their output size and format after, and an
// empty rectangle copies nothing even without a buffer.
TEST(DerivedSources, AnswerTheSameChecksBeforeAndAfterInitialize)
{
    Holder<IWICBitmapSource> source = makeSource(3, 2, GUID_WICPixelFormat8bppGray, 1, {1, 2, 3, 4, 5, 6});
    Holder<IWICFormatConverter> converter;
    ASSERT_EQ(createFormatConverter(converter.put()), S_OK);
    Holder<IWICBitmapScaler> scaler;
    ASSERT_EQ(createBitmapScaler(scaler.put()), S_OK);
    // object is a plain pointer borrowed from the holders above, so the table must not be used
    // after them. Width, height and format are the values expected once Initialize has run. The
    // table is walked twice, and Initialize works on the same objects in between.
    struct Case {
        const char* name;
        IWICBitmapSource* object;
        std::uint32_t width;
        std::uint32_t height;
        GUID format;
    } cases[] = {
        {"converter", converter.get(), 3, 2, GUID_WICPixelFormat32bppBGRA},
        {"scaler", scaler.get(), 5, 4, GUID_WICPixelFormat8bppGray},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::uint32_t w = 0, h = 0;
        GUID format;
        double dpiX = 0, dpiY = 0;
        std::uint8_t byte = 0;
        EXPECT_EQ(c.object->GetSize(&w, &h), WINCODEC_ERR_NOTINITIALIZED);
        EXPECT_EQ(c.object->GetPixelFormat(&format), WINCODEC_ERR_NOTINITIALIZED);
        EXPECT_EQ(c.object->GetResolution(&dpiX, &dpiY), WINCODEC_ERR_NOTINITIALIZED);
        EXPECT_EQ(c.object->CopyPixels(nullptr, 1, 1, &byte), WINCODEC_ERR_NOTINITIALIZED);
        // A null output pointer is reported ahead of the missing initialization, so the argument
        // check has to come first.
        EXPECT_EQ(c.object->GetSize(nullptr, &h), E_INVALIDARG);
    }
    ASSERT_EQ(converter->Initialize(source.get(), GUID_WICPixelFormat32bppBGRA, WICBitmapDitherTypeNone, nullptr, 0.0,
                                    WICBitmapPaletteTypeCustom),
              S_OK);
    ASSERT_EQ(scaler->Initialize(source.get(), 5, 4, WICBitmapInterpolationModeLinear), S_OK);
    // The second call asks for another format and must be refused without effect: the loop below
    // still expects the converter to report 32-bit BGRA.
    EXPECT_EQ(converter->Initialize(source.get(), GUID_WICPixelFormat8bppGray, WICBitmapDitherTypeNone, nullptr, 0.0,
                                    WICBitmapPaletteTypeCustom),
              WINCODEC_ERR_WRONGSTATE);
    EXPECT_EQ(scaler->Initialize(source.get(), 5, 4, WICBitmapInterpolationModeLinear), WINCODEC_ERR_WRONGSTATE);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Holder<IWICBitmapSource> asSource;
        ASSERT_EQ(c.object->QueryInterface(IWICBitmapSource::IID_, reinterpret_cast<void**>(asSource.put())), S_OK);
        // Asking a derived object for its base source interface must give the same address as the
        // pointer used so far.
        EXPECT_EQ(asSource.get(), c.object);
        std::uint32_t w = 0, h = 0;
        ASSERT_EQ(c.object->GetSize(&w, &h), S_OK);
        EXPECT_EQ(w, c.width);
        EXPECT_EQ(h, c.height);
        GUID format;
        ASSERT_EQ(c.object->GetPixelFormat(&format), S_OK);
        EXPECT_EQ(format, c.format);
        EXPECT_EQ(c.object->GetPixelFormat(nullptr), E_INVALIDARG);
        EXPECT_EQ(c.object->CopyPalette(nullptr), WINCODEC_ERR_PALETTEUNAVAILABLE);
        // With zero width there is nothing to copy, so a null buffer of size 0 is fine. The
        // rectangle of one pixel below does need a buffer, and null is then an invalid argument.
        const WICRect empty{0, 0, 0, 1};
        EXPECT_EQ(c.object->CopyPixels(&empty, 64, 0, nullptr), S_OK);
        const WICRect one{0, 0, 1, 1};
        EXPECT_EQ(c.object->CopyPixels(&one, 64, 64, nullptr), E_INVALIDARG);
        // One column too many. The buffer is not the reason for refusal: the widest row asked for
        // is 4 pixels * 4 bytes = 16 bytes for the converter and 6 for the scaler, both well under
        // 64.
        const WICRect outside{0, 0, std::int32_t(c.width) + 1, 1};
        std::uint8_t buffer[64] = {};
        EXPECT_EQ(c.object->CopyPixels(&outside, 64, sizeof(buffer), buffer), E_INVALIDARG);
    }
}

TEST(HalfFloat, EveryFiniteHalfSurvivesAndRoundingIsToNearestEven)
{
    for (std::uint32_t h = 0; h < 0x10000; ++h) {
        // An exponent of all ones marks infinity or NaN, which are not finite and are left out.
        // The remaining patterns include subnormals and both zeros, so negative zero must keep its
        // sign bit.
        if ((h & 0x7C00) == 0x7C00)
            continue;
        ASSERT_EQ(floatToHalf(halfToFloat(std::uint16_t(h))), h) << h;
    }
    EXPECT_EQ(floatToHalf(1.0f), 0x3C00);
    // The largest finite half is 65504, and the next step would be 65536. 65520 lies midway, and
    // the tie goes to the even side, which here is infinity.
    EXPECT_EQ(floatToHalf(65520.0f), 0x7C00); // rounds up into infinity
    // Halves just above 1.0 are 1/1024 apart, so 1/2048 is exactly half a step. Rounding ties
    // upwards would give 0x3C01.
    EXPECT_EQ(floatToHalf(1.0f + 1.0f / 2048), 0x3C00); // tie goes to even
    // Midway between 0x3C01 and 0x3C02, where the even neighbour is the upper one. Truncation
    // would give 0x3C01, so this line and the one before it together pin the rule.
    EXPECT_EQ(floatToHalf(1.0f + 3.0f / 2048), 0x3C02);
    EXPECT_EQ(floatToHalf(std::ldexp(1.0f, -24)), 0x0001); // smallest subnormal
    // This is a quarter of the smallest subnormal, below the midpoint, so it rounds to zero.
    EXPECT_EQ(floatToHalf(std::ldexp(1.0f, -26)), 0x0000);
}

// ---------------------------------------------------------------------------
// Scaler

Holder<IWICBitmapScaler> scale(IWICBitmapSource* source, std::uint32_t w, std::uint32_t h,
                               WICBitmapInterpolationMode mode)
{
    // The factory is released when this function returns, while the caller goes on using the
    // scaler, so the scaler has to work without it.
    Holder<IWICImagingFactory> factory;
    CreateImagingFactory(factory.put());
    Holder<IWICBitmapScaler> scaler;
    factory->CreateBitmapScaler(scaler.put());
    // An ASSERT cannot be used here, because it returns without a value and this function returns
    // a Holder.
    EXPECT_EQ(scaler->Initialize(source, w, h, mode), S_OK);
    return scaler;
}

TEST(BitmapScaler, EveryModeKeepsAFlatImageFlatAndGivesTheSize)
{
    // From 10 x 6 these sizes shrink both sides, enlarge both by uneven ratios, stretch with a
    // change of shape, and squeeze the whole image into one pixel.
    const std::uint32_t sizes[][2] = {{3, 2}, {17, 9}, {40, 40}, {1, 1}};
    for (WICBitmapInterpolationMode mode : {WICBitmapInterpolationModeNearestNeighbor, WICBitmapInterpolationModeLinear,
                                            WICBitmapInterpolationModeCubic, WICBitmapInterpolationModeFant}) {
        std::vector<std::uint8_t> flat(std::size_t(10) * 6 * 4);
        for (std::size_t i = 0; i < flat.size(); i += 4) {
            flat[i] = 10;
            flat[i + 1] = 100;
            flat[i + 2] = 200;
            flat[i + 3] = 255;
        }
        Holder<IWICBitmapSource> source = makeSource(10, 6, GUID_WICPixelFormat32bppBGRA, 4, flat);
        for (const auto& size : sizes) {
            Holder<IWICBitmapScaler> scaler = scale(source.get(), size[0], size[1], mode);
            std::uint32_t w = 0, h = 0;
            scaler->GetSize(&w, &h);
            EXPECT_EQ(w, size[0]);
            EXPECT_EQ(h, size[1]);
            const std::vector<std::uint8_t> out = allPixels(scaler.get(), 4);
            ASSERT_EQ(out.size(), std::size_t(w) * h * 4);
            // The match must be exact, so the filter weights have to add up to one even at the
            // borders; a small shortfall would turn 100 into 99. The extra parentheses keep the
            // commas inside the braces from splitting the macro's arguments.
            for (std::size_t i = 0; i < out.size(); i += 4)
                ASSERT_EQ((std::vector<int>{out[i], out[i + 1], out[i + 2], out[i + 3]}),
                          (std::vector<int>{10, 100, 200, 255}))
                    << "mode " << mode << " at " << i / 4;
        }
    }
}

TEST(BitmapScaler, FantAveragesCoveredPixelsAndNearestRepeats)
{
    // Each output pixel covers a block of 2 x 2 source pixels. The left one averages (0 + 10 + 20
    // + 30) / 4 = 15, the right one (100 + 200 + 50 + 50) / 4 = 100.
    Holder<IWICBitmapSource> source = makeSource(4, 2, GUID_WICPixelFormat8bppGray, 1,
                                                 {0, 10, 100, 200, 20, 30, 50, 50});
    EXPECT_EQ(allPixels(scale(source.get(), 2, 1, WICBitmapInterpolationModeFant).get(), 1),
              (std::vector<std::uint8_t>{15, 100}));
    // Doubling both sides with nearest neighbour repeats each pixel twice across and then the
    // whole row once more, with no blended values between 7 and 9.
    Holder<IWICBitmapSource> small = makeSource(2, 1, GUID_WICPixelFormat8bppGray, 1, {7, 9});
    EXPECT_EQ(allPixels(scale(small.get(), 4, 2, WICBitmapInterpolationModeNearestNeighbor).get(), 1),
              (std::vector<std::uint8_t>{7, 7, 9, 9, 7, 7, 9, 9}));
}

// The cubic kernel overshoots beside an edge; 8- and 16-bit results must
// clip there instead of wrapping round to the other end of the range.
TEST(BitmapScaler, CubicOvershootSaturates)
{
    // Enlarged four times, the step between source pixels 1 and 2 falls between output pixels 7
    // and 8. The kernel dips below 0 on the left of it and rises above 255 on the right. A wrapped
    // dip would come out near 255 and a wrapped peak near 0, so comparing each half with the
    // middle of the range reveals either.
    Holder<IWICBitmapSource> step8 = makeSource(4, 1, GUID_WICPixelFormat8bppGray, 1, {0, 0, 255, 255});
    const std::vector<std::uint8_t> out8 = allPixels(scale(step8.get(), 16, 1, WICBitmapInterpolationModeCubic).get(),
                                                     1);
    for (std::size_t i = 0; i < 8; ++i)
        EXPECT_LT(out8[i], 128) << i;
    for (std::size_t i = 8; i < 16; ++i)
        EXPECT_GT(out8[i], 127) << i;

    Holder<IWICBitmapSource> step16 = makeSource(4, 1, GUID_WICPixelFormat16bppGray, 2, u16s({0, 0, 65535, 65535}));
    const std::vector<std::uint8_t> out16 = allPixels(scale(step16.get(), 16, 1, WICBitmapInterpolationModeCubic).get(),
                                                      2);
    for (std::size_t i = 0; i < 16; ++i) {
        // Joins the two bytes low byte first, the reverse of what u16s does.
        const std::uint16_t v = std::uint16_t(out16[2 * i] | (out16[2 * i + 1] << 8));
        if (i < 8)
            EXPECT_LT(v, 32768) << i;
        else
            EXPECT_GE(v, 32768) << i;
    }
}

TEST(BitmapScaler, RectangleMatchesTheWholeImage)
{
    Holder<IWICBitmapSource> source = makeSource(9, 7, GUID_WICPixelFormat24bppBGR, 3, patternBytes(9 * 7 * 3));
    for (WICBitmapInterpolationMode mode :
         {WICBitmapInterpolationModeLinear, WICBitmapInterpolationModeCubic, WICBitmapInterpolationModeFant}) {
        // The width grows from 9 to 20 while the height shrinks from 7 to 5, so a single scaler
        // covers enlarging and reducing.
        Holder<IWICBitmapScaler> scaler = scale(source.get(), 20, 5, mode);
        const std::vector<std::uint8_t> whole = allPixels(scaler.get(), 3);
        const WICRect part{3, 2, 5, 2};
        // The part is 5 pixels of 3 bytes wide and 2 rows high, so 15 is both the row length and
        // the stride.
        std::uint8_t buffer[2 * 15];
        ASSERT_EQ(scaler->CopyPixels(&part, 15, sizeof(buffer), buffer), S_OK);
        // x counts bytes, not pixels. The part starts at row 2, column 3 of an image 20 wide, so
        // its first byte is at (2 * 20 + 3) * 3 = 129 in the whole image. A scaler that placed its
        // samples relative to the rectangle would differ here.
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 15; ++x)
                EXPECT_EQ(buffer[y * 15 + x], whole[(std::size_t(2 + y) * 20 + 3) * 3 + x]);
    }
}

} // namespace
} // namespace vm::imaging

namespace vm::imaging {
namespace {

// Layouts our encoders never write: paletted bitmaps and a paletted TIFF,
// which goes through libtiff's RGBA reader.
TEST(Decoders, PalettedFilesComeOutAsColour)
{
    // 3 x 2 BMP, 8 bits per pixel, bottom-up, rows padded to 4 bytes.
    std::vector<std::uint8_t> bmp(14 + 40 + 3 * 4 + 2 * 4, 0);
    // Goes through memcpy because these fields are not aligned, and relies on a little-endian
    // machine to give the byte order BMP needs.
    auto put32 = [&](std::size_t at, std::uint32_t v) { std::memcpy(&bmp[at], &v, 4); };
    bmp[0] = 'B';
    bmp[1] = 'M';
    put32(2, std::uint32_t(bmp.size()));
    // Pixel data follows the two headers and three palette entries of 4 bytes, at 14 + 40 + 12 =
    // 66, where the indices are copied below.
    put32(10, 14 + 40 + 12);
    put32(14, 40);
    put32(18, 3);
    // A positive height means the bottom row is stored first, which is why the top row comes
    // second in the indices.
    put32(22, 2);
    bmp[26] = 1;
    bmp[28] = 8;
    // The number of palette entries in use. It makes 3 and above invalid as an index, though 8
    // bits could hold up to 255.
    put32(46, 3);
    // Entries are blue, green, red and an unused byte, so the colours reach the BGR output without
    // swapping.
    const std::uint8_t palette[12] = {10, 20, 30, 0, 40, 50, 60, 0, 70, 80, 90, 0};
    std::memcpy(&bmp[54], palette, 12);
    const std::uint8_t indices[8] = {2, 1, 0, 0, /* top row: */ 0, 1, 7, 0}; // 7 is out of range
    std::memcpy(&bmp[66], indices, 8);
    ImageBuffer image;
    ASSERT_EQ(decodeBmp(bmp.data(), bmp.size(), image), S_OK);
    EXPECT_EQ(image.format, GUID_WICPixelFormat24bppBGR);
    // The top row has indices 0, 1 and 7. The index out of range takes the colour of entry 0, {10,
    // 20, 30}, instead of failing or reading past the palette.
    const std::uint8_t top[9] = {10, 20, 30, 40, 50, 60, 10, 20, 30};
    const std::uint8_t bottom[9] = {70, 80, 90, 40, 50, 60, 10, 20, 30};
    EXPECT_EQ(std::memcmp(image.pixels, top, 9), 0);
    // The second row is found through image.stride, as rows in the buffer may be longer than their
    // 9 bytes of pixels. Only those 9 bytes are compared.
    EXPECT_EQ(std::memcmp(image.pixels + image.stride, bottom, 9), 0);

    const std::string path = "/tmp/vm_imaging_palette.tif";
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tiff, nullptr);
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, 2);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, 1);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_PALETTE);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    // A TIFF colour map for 8-bit samples needs 2^8 = 256 entries in each channel, even though
    // only indices 1 and 2 are used.
    std::vector<std::uint16_t> red(256, 0), green(256, 0), blue(256, 0);
    // Map entries have 16 bits, and multiplying by 257 widens an 8-bit level evenly: 255 * 257 =
    // 65535, and 128 * 257 = 32896 comes back as 128.
    red[1] = 255 * 257;
    blue[2] = 255 * 257;
    green[2] = 128 * 257;
    TIFFSetField(tiff, TIFFTAG_COLORMAP, red.data(), green.data(), blue.data());
    std::uint8_t row[2] = {1, 2};
    ASSERT_EQ(TIFFWriteScanline(tiff, row, 0, 0), 1);
    // Closing writes the directory and any buffered data, so it must happen before the file is
    // read back.
    TIFFClose(tiff);
    Holder<IWICBitmapFrameDecode> frame;
    ASSERT_EQ(testing::readFrame(std::u16string(path.begin(), path.end()), frame.put()), S_OK);
    GUID format;
    frame->GetPixelFormat(&format);
    EXPECT_EQ(format, GUID_WICPixelFormat32bppBGRA);
    // Index 1 is pure red, {0, 0, 255, 255} in BGRA. Index 2 has blue 255 and green 128, giving
    // {255, 128, 0, 255}. Both pixels come out opaque.
    EXPECT_EQ(testing::allPixels(frame.get(), 4), (std::vector<std::uint8_t>{0, 0, 255, 255, 255, 128, 0, 255}));
}

} // namespace
} // namespace vm::imaging

namespace vm::imaging {
namespace {

struct PngCase {
    const char* name;
    int colourType;
    int depth;
    std::vector<std::uint8_t> row; // one row of two pixels as stored
    bool paletteWithAlpha;
    GUID expectedFormat;
    std::vector<std::uint8_t> expected;
};

// Encodes the case's two pixels with libpng directly into memory. On a libpng error, control jumps
// back to the setjmp branch, which frees the write structures and returns an empty vector, so
// callers must check for that.
std::vector<std::uint8_t> writeTestPng(const PngCase& pngCase)
{
    std::vector<std::uint8_t> bytes;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    // Output goes to the vector through the pointer registered here. libpng delivers the file in
    // pieces, so each call appends. No flush function is needed for memory.
    png_set_write_fn(
        png, &bytes,
        [](png_structp p, png_bytep data, png_size_t n) {
            auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(p));
            out->insert(out->end(), data, data + n);
        },
        nullptr);
    png_set_IHDR(png, info, 2, 1, pngCase.depth, pngCase.colourType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_color palette[2] = {{200, 100, 50}, {1, 2, 3}};
    png_byte alpha[2] = {128, 255};
    // The palette and its alpha must be set before png_write_info, which writes the chunks that
    // precede the pixels. With alpha, entry 0 gets 128 and entry 1 gets 255.
    if (pngCase.colourType == PNG_COLOR_TYPE_PALETTE) {
        png_set_PLTE(png, info, palette, 2);
        if (pngCase.paletteWithAlpha)
            png_set_tRNS(png, info, alpha, 2, nullptr);
    }
    png_write_info(png, info);
    std::vector<std::uint8_t> row = pngCase.row;
    png_write_row(png, row.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return bytes;
}

TEST(Decoders, PngLayoutsMapToTheirFormats)
{
    // Each expected value is the same two pixels in decoded form. For the 1-bit case, 0x40 is
    // 01000000 in binary: the leftmost bit is the first pixel, so the values are 0 and 1, widened
    // to 0 and 255. A gray and alpha pair such as {7, 9} repeats the gray in three channels and
    // keeps the alpha, giving {7, 7, 7, 9}.
    const PngCase cases[] = {
        {"palette", PNG_COLOR_TYPE_PALETTE, 8, {0, 1}, false, GUID_WICPixelFormat24bppBGR, {50, 100, 200, 3, 2, 1}},
        {"palette-alpha",
         PNG_COLOR_TYPE_PALETTE,
         8,
         {0, 1},
         true,
         GUID_WICPixelFormat32bppBGRA,
         {50, 100, 200, 128, 3, 2, 1, 255}},
        {"grey-1bit", PNG_COLOR_TYPE_GRAY, 1, {0x40}, false, GUID_WICPixelFormat8bppGray, {0, 255}},
        {"grey-alpha",
         PNG_COLOR_TYPE_GRAY_ALPHA,
         8,
         {7, 9, 200, 255},
         false,
         GUID_WICPixelFormat32bppBGRA,
         {7, 7, 7, 9, 200, 200, 200, 255}},
        {"rgb8", PNG_COLOR_TYPE_RGB, 8, {1, 2, 3, 4, 5, 6}, false, GUID_WICPixelFormat24bppBGR, {3, 2, 1, 6, 5, 4}},
        // 16-bit samples are big-endian in the file, native in memory.
        {"grey16",
         PNG_COLOR_TYPE_GRAY,
         16,
         {0x12, 0x34, 0xAB, 0xCD},
         false,
         GUID_WICPixelFormat16bppGray,
         {0x34, 0x12, 0xCD, 0xAB}},
    };
    for (const PngCase& pngCase : cases) {
        const std::vector<std::uint8_t> file = writeTestPng(pngCase);
        ASSERT_FALSE(file.empty()) << pngCase.name;
        ImageBuffer image;
        ASSERT_EQ(decodePng(file.data(), file.size(), image), S_OK) << pngCase.name;
        EXPECT_EQ(image.format, pngCase.expectedFormat) << pngCase.name;
        // Every case has one row, so the expected bytes lie at the start of the buffer and the
        // stride does not matter.
        EXPECT_EQ(std::vector<std::uint8_t>(image.pixels, image.pixels + pngCase.expected.size()), pngCase.expected)
            << pngCase.name;
    }
}

} // namespace
} // namespace vm::imaging
