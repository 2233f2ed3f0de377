/*
 * Exercises the imaging helper end to end: small images are written to files or streams, opened
 * again and compared, and the pixel format and encoder tables are checked by value. Where a rule
 * concerns the exchange with a codec, small fake COM objects take the place of the decoder, the
 * frame encoder or the progress receiver. A test creates the fake behind its interface, sets its
 * answers, makes the call and then reads what the fake recorded. The last test depends on the
 * thread's COM state, so helpers used before it must have balanced theirs.
 */
#include "applications/core/streams/file_stream.h"
#include "applications/core/streams/memory_stream.h"
#include "applications/imaging/codecs/com_scope.h"
#include "applications/imaging/codecs/factory/bitmap_codec_objects.h"
#include "applications/imaging/codecs/pixel_layout.h"
#include "applications/imaging/image/imaging_helper.h"
#include "applications/imaging/scans/laser_scan_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace vm {
namespace {

// Widening char by char is right for the ASCII names used here. The suffix is the one varying part
// of the path, so two tests must not use the same one for different files.
std::u16string tempPath(const char* name)
{
    std::string path = std::string("/tmp/vm_image_helper_") + name;
    return std::u16string(path.begin(), path.end());
}

TEST(ImagingHelper, LaserScanNamesGoToTheScanReader)
{
    ImagingHelper helper;
    Holder<IWICBitmapSource> source;
    // PNG files under laser-scan names: the scan reader refuses them, as it
    // does when asked directly, where the decoder would read them.
    const std::uint8_t grey[4] = {1, 2, 3, 4};
    // Upper, lower and mixed case are tried because the extension has to be recognised regardless
    // of case.
    for (const char* name : {"a.LSP", "b.lsp", "c.Lsp"}) {
        const std::u16string path = tempPath(name);
        ASSERT_EQ(
            helper.writeImageFile(path.c_str(), GUID_ContainerFormatPng, GUID_WICPixelFormat8bppGray, 2, 2, 2, grey),
            S_OK)
            << name;
        const HRESULT opened = helper.openImageFrame(path.c_str(), source.put());
        EXPECT_TRUE(FAILED(opened)) << name;
        Holder<IWICBitmapSource> direct;
        // Equal error codes show that the scan reader's answer is passed on and that no image
        // decoder is tried after it.
        EXPECT_EQ(opened, openLaserScanImage(path.c_str(), direct.put())) << name;
        std::remove(std::string(path.begin(), path.end()).c_str());
    }

    // A PNG whose name merely contains ".lsp" is decoded as an image.
    const std::u16string png = tempPath("d.lsp.png");
    ASSERT_EQ(helper.writeImageFile(png.c_str(), GUID_ContainerFormatPng, GUID_WICPixelFormat8bppGray, 2, 2, 2, grey),
              S_OK);
    ASSERT_EQ(helper.openImageFrame(png.c_str(), source.put()), S_OK);
    // The file was opened successfully one line earlier, so the null out pointer alone causes this
    // error.
    EXPECT_EQ(helper.openImageFrame(png.c_str(), nullptr), E_POINTER);
}

TEST(ImagingHelper, WritesFilesAndReadsThemConverted)
{
    ImagingHelper helper;
    const std::uint32_t w = 5, h = 3;
    std::vector<std::uint8_t> bgra(std::size_t(w) * h * 4);
    for (std::size_t i = 0; i < bgra.size(); i += 4) {
        bgra[i] = 30; // blue
        bgra[i + 1] = 20; // green
        bgra[i + 2] = 10; // red
        bgra[i + 3] = 255;
    }
    const std::u16string path = tempPath("bgra.png");
    // The rows are tightly packed: 5 pixels of 4 bytes give a stride of 20.
    ASSERT_EQ(helper.writeBgraImageFile(path.c_str(), GUID_ContainerFormatPng, nullptr, 0, nullptr, nullptr, w, h,
                                        w * 4, bgra.data()),
              S_OK);
    Holder<IWICBitmapSource> grey;
    ASSERT_EQ(helper.openImageConverted(path.c_str(), GUID_WICPixelFormat8bppGray, grey.put()), S_OK);
    std::vector<std::uint8_t> out(std::size_t(w) * h);
    // One byte per grey pixel makes the stride equal to the width, and the buffer holds exactly 5
    // * 3 = 15 bytes.
    ASSERT_EQ(grey->CopyPixels(nullptr, w, std::uint32_t(out.size()), out.data()), S_OK);
    // 0.299 * 10 + 0.587 * 20 + 0.114 * 30 = 18.15
    EXPECT_EQ(out[0], 18);

    // JPEG with a quality option from 32-bit RGBA pixels: the encoder takes
    // 24-bit BGR and red must stay red.
    std::vector<std::uint8_t> rgba(std::size_t(16) * 16 * 4);
    for (std::size_t i = 0; i < rgba.size(); i += 4) {
        rgba[i] = 250;
        rgba[i + 1] = 5;
        rgba[i + 2] = 5;
        rgba[i + 3] = 255;
    }
    Holder<IStream> file;
    const std::u16string jpeg = tempPath("red.jpg");
    // The stream needs read access as well as write access because the same object is decoded
    // after encoding.
    ASSERT_EQ(createFileStream(file.put(), jpeg.c_str(), kFileStreamReadWrite | kFileStreamCreate), S_OK);
    PROPBAG2 option{};
    // PROPBAG2 declares its name as a pointer to mutable text, so the literal needs a cast.
    option.pstrName = const_cast<char16_t*>(u"ImageQuality");
    VARIANT value{};
    // The variant type must agree with the member that is set: VT_R4 goes with fltVal.
    // ImageQuality is a float from 0 to 1.
    value.vt = VT_R4;
    value.fltVal = 0.9f;
    ASSERT_EQ(helper.writeBitmapToStreamWithOptions(file.get(), GUID_ContainerFormatJpeg, GUID_WICPixelFormat32bppRGBA,
                                                    1, &option, &value, 16, 16, 64, rgba.data()),
              S_OK);
    // Encoding leaves the position behind the image, and decoding begins at the current position,
    // so the stream is rewound first.
    ASSERT_EQ(file->Seek(0, STREAM_SEEK_SET, nullptr), S_OK);
    Holder<IWICBitmapSource> decoded;
    ASSERT_EQ(helper.openImageStreamConverted(file.get(), &GUID_ContainerFormatJpeg, GUID_WICPixelFormat32bppBGRA,
                                              decoded.put()),
              S_OK);
    std::uint8_t pixel[4];
    // JPEG is lossy, so one pixel away from the borders is checked against limits and not for
    // equality. Had red and blue been swapped, byte 0 would be near 250 and byte 2 near 5, failing
    // both limits.
    const WICRect centre{8, 8, 1, 1};
    ASSERT_EQ(decoded->CopyPixels(&centre, 4, 4, pixel), S_OK);
    EXPECT_LT(pixel[0], 30); // blue
    EXPECT_GT(pixel[2], 220); // red
}

TEST(ImagingHelper, DecodesFromTheStreamPosition)
{
    ImagingHelper helper;
    Holder<IStream> paged;
    ASSERT_EQ(createPagedMemoryStream(paged.put()), S_OK);
    // Six letters and the terminating zero make the 7 bytes that the image is written behind.
    const char junk[7] = "header";
    ASSERT_EQ(paged->Write(junk, 7, nullptr), S_OK);
    const std::uint8_t grey[6] = {9, 8, 7, 6, 5, 4};
    // TIFF finds its directory and pixel data through stored offsets, so writer and reader must
    // count them from the same origin even though the image starts at byte 7.
    ASSERT_EQ(
        helper.writeBitmapToStream(paged.get(), GUID_ContainerFormatTiff, GUID_WICPixelFormat8bppGray, 3, 2, 3, grey),
        S_OK);
    ASSERT_EQ(paged->Seek(7, STREAM_SEEK_SET, nullptr), S_OK);
    Holder<IWICBitmapSource> frame;
    // No container is named here, so the decoder has to be found from the bytes at the current
    // position.
    ASSERT_EQ(helper.decodeImageStream(paged.get(), nullptr, frame.put()), S_OK);
    std::uint8_t out[6] = {};
    ASSERT_EQ(frame->CopyPixels(nullptr, 3, 6, out), S_OK);
    EXPECT_EQ(std::vector<std::uint8_t>(out, out + 6), std::vector<std::uint8_t>(grey, grey + 6));
}

// Answers GetFrame from a script of results; S_OK hands out a real frame.
class ScriptedDecoder final : public ComObject<ScriptedDecoder, IWICBitmapDecoder> {
public:
    // One answer is used up per GetFrame call and the index is not checked, so a test must supply
    // an answer for each call it expects.
    std::vector<HRESULT> answers;
    // When false, a scripted S_OK comes back with a null frame, the case of a decoder that reports
    // success without delivering.
    bool withFrame = true;
    int calls = 0;
    HRESULT QueryCapability(IStream*, std::uint32_t*) override { return E_NOTIMPL; }
    HRESULT Initialize(IStream*, WICDecodeOptions) override { return S_OK; }
    HRESULT GetContainerFormat(GUID*) override { return E_NOTIMPL; }
    HRESULT GetDecoderInfo(IWICBitmapDecoderInfo**) override { return E_NOTIMPL; }
    HRESULT CopyPalette(IWICPalette*) override { return E_NOTIMPL; }
    HRESULT GetMetadataQueryReader(IWICMetadataQueryReader**) override { return E_NOTIMPL; }
    HRESULT GetPreview(IWICBitmapSource**) override { return E_NOTIMPL; }
    HRESULT GetColorContexts(std::uint32_t, IWICColorContext**, std::uint32_t*) override { return E_NOTIMPL; }
    HRESULT GetThumbnail(IWICBitmapSource**) override { return E_NOTIMPL; }
    HRESULT GetFrameCount(std::uint32_t*) override { return E_NOTIMPL; }
    HRESULT GetFrame(std::uint32_t, IWICBitmapFrameDecode** out) override
    {
        // The counter picks the answer and records the call in one step, so after the run it
        // equals the number of attempts.
        const HRESULT hr = answers[std::size_t(calls++)];
        *out = nullptr;
        // The 1 x 1 grey image exists just to give the caller a real frame; its pixels are not
        // looked at.
        if (hr == S_OK && withFrame) {
            imaging::ImageBuffer image;
            imaging::allocateImage(image, 1, 1, GUID_WICPixelFormat8bppGray);
            return imaging::createImageFrame(image, out);
        }
        return hr;
    }
};

TEST(OpenFirstFrame, AsksOnceMoreOnlyAfterInvalidArgument)
{
    // E_INVALIDARG earns exactly one more attempt, and the second answer is final even if it is
    // the same error. A missing frame is not retried. Success without a frame becomes E_FAIL, also
    // without another attempt.
    struct {
        std::vector<HRESULT> answers;
        bool withFrame;
        HRESULT result;
        int calls;
    } cases[] = {
        {{E_INVALIDARG, S_OK}, true, S_OK, 2},
        {{E_INVALIDARG, E_INVALIDARG}, true, E_INVALIDARG, 2},
        {{WINCODEC_ERR_FRAMEMISSING}, true, WINCODEC_ERR_FRAMEMISSING, 1},
        {{S_OK}, false, E_FAIL, 1},
    };
    for (const auto& c : cases) {
        Holder<IWICBitmapDecoder> decoder;
        ASSERT_EQ((createObject<IWICBitmapDecoder, ScriptedDecoder>(decoder.put())), S_OK);
        // The cast is valid because createObject has just made this very type. The holder still
        // owns the object, so the raw pointer must not be used after it is gone.
        ScriptedDecoder* script = static_cast<ScriptedDecoder*>(decoder.get());
        script->answers = c.answers;
        script->withFrame = c.withFrame;
        Holder<IWICBitmapSource> frame;
        EXPECT_EQ(openFirstFrame(decoder.get(), frame.put()), c.result);
        EXPECT_EQ(script->calls, c.calls);
        // The out pointer is filled on success and stays empty on failure, including the case
        // where the decoder said S_OK but gave no frame.
        EXPECT_EQ(bool(frame), c.result == S_OK);
    }
}

class CountingProgress final : public ComObject<CountingProgress, IImageEncodeProgress> {
public:
    // S_OK tells the encoder to go on. The arguments of the latest call are kept next to the
    // count.
    HRESULT onProgress(std::uint32_t done, std::uint32_t total) override
    {
        ++calls;
        lastDone = done;
        lastTotal = total;
        return S_OK;
    }
    int calls = 0;
    // The start values differ from the expected report of 0 of 2, so a call that never came cannot
    // look like a correct one.
    std::uint32_t lastDone = 99, lastTotal = 0;
};

TEST(ImagingHelper, EncodesSourcesWithOneProgressCallExceptForTiff)
{
    ImagingHelper helper;
    const std::uint8_t grey[4] = {1, 2, 3, 4};
    const std::u16string png = tempPath("source.png");
    ASSERT_EQ(helper.writeImageFile(png.c_str(), GUID_ContainerFormatPng, GUID_WICPixelFormat8bppGray, 2, 2, 2, grey),
              S_OK);
    Holder<IWICBitmapSource> source;
    ASSERT_EQ(helper.openImageFrame(png.c_str(), source.put()), S_OK);
    // Both containers get the same 2 x 2 source. PNG reports once, with 0 done of 2, and TIFF does
    // not report at all.
    for (const GUID& container : {GUID_ContainerFormatPng, GUID_ContainerFormatTiff}) {
        Holder<IImageEncodeProgress> progress;
        // A fresh counter for each container keeps the calls of the PNG run out of the TIFF
        // expectation.
        ASSERT_EQ((createObject<IImageEncodeProgress, CountingProgress>(progress.put())), S_OK);
        CountingProgress* counter = static_cast<CountingProgress*>(progress.get());
        const std::u16string out = tempPath(container == GUID_ContainerFormatPng ? "copy.png" : "copy.tif");
        ASSERT_EQ(helper.encodeImageToFile(out.c_str(), source.get(), container, progress.get(), nullptr, nullptr),
                  S_OK);
        Holder<IWICBitmapSource> back;
        // Reading the copy back shows that the file is complete enough to open, which for TIFF is
        // the evidence that encoding ran even though no progress arrived.
        ASSERT_EQ(helper.openImageFrame(out.c_str(), back.put()), S_OK);
        if (container == GUID_ContainerFormatPng) {
            EXPECT_EQ(counter->calls, 1);
            EXPECT_EQ(counter->lastDone, 0u);
            EXPECT_EQ(counter->lastTotal, 2u);
        } else {
            EXPECT_EQ(counter->calls, 0);
        }
    }
}

// A frame encoder that answers a fixed format and records what it gets.
class RecordingFrame final : public ComObject<RecordingFrame, IWICBitmapFrameEncode> {
public:
    // The format this encoder insists on, whatever the caller offers. Tests change it before the
    // call to steer the conversion.
    GUID answer = GUID_WICPixelFormat24bppBGR;
    std::vector<std::uint8_t> rows;
    int writes = 0;
    HRESULT Initialize(IPropertyBag2*) override { return S_OK; }
    HRESULT SetSize(std::uint32_t, std::uint32_t) override { return S_OK; }
    HRESULT SetResolution(double, double) override { return S_OK; }
    // In WIC this parameter goes both ways: the caller passes its wish and must then read back
    // what the encoder accepted. Overwriting it unconditionally forces the caller to deal with a
    // different format.
    HRESULT SetPixelFormat(WICPixelFormatGUID* format) override
    {
        *format = answer;
        return S_OK;
    }
    HRESULT SetColorContexts(std::uint32_t, IWICColorContext**) override { return E_NOTIMPL; }
    HRESULT SetPalette(IWICPalette*) override { return E_NOTIMPL; }
    HRESULT SetThumbnail(IWICBitmapSource*) override { return E_NOTIMPL; }
    HRESULT WritePixels(std::uint32_t lines, std::uint32_t stride, std::uint32_t size, std::uint8_t* pixels) override
    {
        ++writes;
        // The caller must state a buffer at least as large as the rows it announces, or the copy
        // below would read past it.
        EXPECT_GE(size, stride * lines);
        // Whole strides are recorded, so padding that the writer passed on would appear in the
        // bytes and fail the comparison.
        rows.insert(rows.end(), pixels, pixels + std::size_t(stride) * lines);
        return S_OK;
    }
    HRESULT WriteSource(IWICBitmapSource*, WICRect*) override { return E_NOTIMPL; }
    HRESULT Commit() override { return S_OK; }
    HRESULT GetMetadataQueryWriter(IWICMetadataQueryWriter**) override { return E_NOTIMPL; }
};

TEST(WritePixelsToFrame, BgrAnswersTakeThreeBytesInBlueGreenRedOrder)
{
    // Two rows of two pixels, stride 12 (4 bytes of padding per row).
    const std::uint8_t pixels[24] = {1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0, 0, 9, 10, 11, 12, 13, 14, 15, 16, 0, 0, 0, 0};
    // From BGRA the fourth byte of each pixel is dropped; from RGBA red and blue also change
    // places, so 1, 2, 3, 4 becomes 3, 2, 1. The zero padding must not appear in either result.
    struct {
        GUID offer;
        std::vector<std::uint8_t> expected;
    } cases[] = {
        {GUID_WICPixelFormat32bppBGRA, {1, 2, 3, 5, 6, 7, 9, 10, 11, 13, 14, 15}},
        {GUID_WICPixelFormat32bppRGBA, {3, 2, 1, 7, 6, 5, 11, 10, 9, 15, 14, 13}},
    };
    for (const auto& c : cases) {
        Holder<IWICBitmapFrameEncode> frame;
        ASSERT_EQ((createObject<IWICBitmapFrameEncode, RecordingFrame>(frame.put())), S_OK);
        RecordingFrame* recorder = static_cast<RecordingFrame*>(frame.get());
        ASSERT_EQ(writePixelsToFrame(frame.get(), c.offer, 2, 2, 12, pixels), S_OK);
        // With a 12-byte source stride and 6-byte output rows, the two rows arrive in separate
        // calls.
        EXPECT_EQ(recorder->writes, 2); // row by row
        EXPECT_EQ(recorder->rows, c.expected);
    }
}

TEST(WritePixelsToFrame, RefusesOversizedBuffersAndUnexpectedAnswers)
{
    Holder<IWICBitmapFrameEncode> frame;
    ASSERT_EQ((createObject<IWICBitmapFrameEncode, RecordingFrame>(frame.put())), S_OK);
    RecordingFrame* recorder = static_cast<RecordingFrame*>(frame.get());
    // The answer equals the offered format, so no conversion is involved and the size is the one
    // reason left to refuse.
    recorder->answer = GUID_WICPixelFormat8bppGray;
    const std::uint8_t byte = 0;
    // 70000 * 70000 is 4,900,000,000 bytes, more than the 32-bit size of WritePixels can hold. A
    // single byte stands behind the pointer, so the refusal must come before any pixel is read.
    EXPECT_EQ(writePixelsToFrame(frame.get(), GUID_WICPixelFormat8bppGray, 70000, 70000, 70000, &byte), E_FAIL);
    EXPECT_EQ(recorder->writes, 0);
    // Grey is offered in both remaining cases. Neither 48-bit RGB nor 24-bit BGR can be made from
    // it here, so the mismatch is reported and not converted.
    recorder->answer = GUID_WICPixelFormat48bppRGB;
    EXPECT_EQ(writePixelsToFrame(frame.get(), GUID_WICPixelFormat8bppGray, 1, 1, 1, &byte), E_NOTIMPL);
    recorder->answer = GUID_WICPixelFormat24bppBGR;
    EXPECT_EQ(writePixelsToFrame(frame.get(), GUID_WICPixelFormat8bppGray, 1, 1, 1, &byte), E_NOTIMPL);
}

TEST(PixelFormatVocabulary, NamesSizesAndTypes)
{
    StringHolder name;
    EXPECT_EQ(pixelFormatDisplayName(GUID_WICPixelFormat128bppRGBAFloat, name), S_OK);
    EXPECT_EQ(std::u16string(stringText(name)), u"128-bit RGBA ( float )");
    EXPECT_EQ(pixelFormatDisplayName(GUID_WICPixelFormat48bppRGBHalf, name), S_OK);
    EXPECT_EQ(std::u16string(stringText(name)), u"48-bit RGB ( half-float )");
    // S_FALSE counts as success for SUCCEEDED, and the name is still filled in. A caller that must
    // tell a known format from an unknown one has to compare with S_OK.
    for (const GUID& unknown : {GUID_WICPixelFormat32bppPBGRA, GUID_WICPixelFormat16bppGray}) {
        EXPECT_EQ(pixelFormatDisplayName(unknown, name), S_FALSE);
        EXPECT_EQ(std::u16string(stringText(name)), u"UNKNOWN");
    }
    std::uint32_t bytes = 0;
    EXPECT_EQ(bytesPerPixelOfFormat(GUID_WICPixelFormat32bppBGR, &bytes), S_OK);
    EXPECT_EQ(bytes, 4u);
    // This lookup by format covers fewer formats than the lookup by type number: 48-bit RGB is
    // refused here, while type 7 below has 6 bytes.
    EXPECT_EQ(bytesPerPixelOfFormat(GUID_WICPixelFormat48bppRGB, &bytes), E_NOTIMPL);
    EXPECT_TRUE(isSavablePixelFormat(GUID_WICPixelFormat64bppRGBA));
    EXPECT_FALSE(isSavablePixelFormat(GUID_WICPixelFormat8bppGray));

    // The type number indexes this table and the size table below, so the two must stay in step.
    // Type 6, for example, is .tiff with 8 bytes per pixel, and type 11 has size 0.
    const char16_t* extensions[] = {u".png",  u".png", u".jxr", u".png", u".jxr", u".png",
                                    u".tiff", u".png", u".jxr", u".jxr", u".jxr", u".png"};
    const std::uint32_t sizes[] = {4, 4, 16, 1, 4, 8, 8, 6, 12, 8, 6, 0};
    for (std::uint32_t type = 0; type < 12; ++type) {
        EXPECT_EQ(std::u16string(extensionForPixelType(type)), extensions[type]) << type;
        EXPECT_EQ(bytesPerPixelOfType(type), sizes[type]) << type;
    }
    std::uint32_t type = 99;
    EXPECT_EQ(pixelTypeOfFormat(GUID_WICPixelFormat64bppRGBAHalf, &type), S_OK);
    EXPECT_EQ(type, 9u);
    // BGRA has no type in this direction, although the undistortion lookup reports type 0 for it.
    // The two functions are not interchangeable.
    EXPECT_EQ(pixelTypeOfFormat(GUID_WICPixelFormat32bppBGRA, &type), E_FAIL);
}

TEST(PixelFormatVocabulary, PackedColoursKeepRedAndBlueApart)
{
    const std::uint32_t colour = 0x80402010; // alpha 0x80, blue 0x40, green 0x20, red 0x10
    std::uint8_t bytes[16] = {};
    // Blue moves to the front: the value stores red in its lowest byte, while BGRA memory starts
    // with blue.
    ASSERT_EQ(packColourForFormat(GUID_WICPixelFormat32bppBGRA, colour, bytes), S_OK);
    EXPECT_EQ(std::vector<std::uint8_t>(bytes, bytes + 4), (std::vector<std::uint8_t>{0x40, 0x20, 0x10, 0x80}));
    ASSERT_EQ(packColourForFormat(GUID_WICPixelFormat8bppGray, colour, bytes), S_OK);
    // 0x25 is 37, the plain average (16 + 32 + 64) / 3 rounded down. The weighted grey of the file
    // conversion test would give about 30.9, so the two greys differ for the same colour.
    EXPECT_EQ(bytes[0], 0x25);

    float f[4];
    ASSERT_EQ(packColourForFormat(GUID_WICPixelFormat128bppRGBAFloat, colour, f), S_OK);
    EXPECT_FLOAT_EQ(f[0], 16.0f / 255.0f); // red first
    EXPECT_FLOAT_EQ(f[2], 64.0f / 255.0f);
    EXPECT_FLOAT_EQ(f[3], 128.0f / 255.0f);

    std::uint16_t h[4];
    ASSERT_EQ(packColourForFormat(GUID_WICPixelFormat64bppRGBAHalf, colour, h), S_OK);
    EXPECT_EQ(h[0], imaging::floatToHalf(16.0f / 255.0f));
    EXPECT_EQ(h[2], imaging::floatToHalf(64.0f / 255.0f));

    ASSERT_EQ(packColourForFormat(GUID_WICPixelFormat64bppRGBA, colour, h), S_OK);
    // Multiplying by 257 repeats the byte, 0x10 becoming 0x1010, so that 0 stays 0 and 255 reaches
    // exactly 65535.
    EXPECT_EQ(h[0], 16 * 257);
    EXPECT_EQ(h[1], 32 * 257);
    EXPECT_EQ(h[2], 64 * 257);
    EXPECT_EQ(h[3], 128 * 257);

    // The same colour read back through the converter from each layout
    // gives the same red, green and blue.
    for (const GUID& format : {GUID_WICPixelFormat128bppRGBAFloat, GUID_WICPixelFormat64bppRGBAHalf,
                               GUID_WICPixelFormat48bppRGBHalf, GUID_WICPixelFormat64bppRGBA}) {
        // Sixteen bytes fit the largest of these formats, four 32-bit floats.
        std::uint8_t packed[16];
        ASSERT_EQ(packColourForFormat(format, colour, packed), S_OK);
        const imaging::PixelLayout* from = imaging::findPixelLayout(format);
        const imaging::PixelLayout* to = imaging::findPixelLayout(GUID_WICPixelFormat32bppBGRA);
        float scratch[8];
        std::uint8_t bgra[4];
        imaging::convertRow(*from, packed, *to, bgra, 1, scratch);
        // Alpha is left out of the comparison because 48-bit RGB has none to give back.
        EXPECT_EQ(bgra[0], 0x40);
        EXPECT_EQ(bgra[1], 0x20);
        EXPECT_EQ(bgra[2], 0x10);
    }
    EXPECT_EQ(packColourForFormat(GUID_WICPixelFormat16bppGray, colour, bytes), E_INVALIDARG);
}

TEST(PixelFormatVocabulary, UndistortionFormats)
{
    // Formats with a direct counterpart keep their depth; 24-bit RGB and half-float RGB gain an
    // alpha channel. Grey, 24-bit BGR and premultiplied BGRA all end as 32-bit BGRA with type 0,
    // so the result must be read back and not assumed equal to the request.
    struct {
        GUID requested;
        GUID format;
        std::uint32_t type;
    } cases[] = {
        {GUID_WICPixelFormat32bppPBGRA, GUID_WICPixelFormat32bppBGRA, 0},
        {GUID_WICPixelFormat24bppRGB, GUID_WICPixelFormat32bppRGBA, 1},
        {GUID_WICPixelFormat64bppRGBA, GUID_WICPixelFormat64bppRGBA, 6},
        {GUID_WICPixelFormat48bppRGB, GUID_WICPixelFormat48bppRGB, 7},
        {GUID_WICPixelFormat128bppRGBAFloat, GUID_WICPixelFormat128bppRGBAFloat, 2},
        {GUID_WICPixelFormat48bppRGBHalf, GUID_WICPixelFormat64bppRGBAHalf, 9},
        {GUID_WICPixelFormat24bppBGR, GUID_WICPixelFormat32bppBGRA, 0},
        {GUID_WICPixelFormat8bppGray, GUID_WICPixelFormat32bppBGRA, 0},
    };
    for (const auto& c : cases) {
        GUID format;
        // 99 is not an expected type, so a call that forgot to write the value would be noticed.
        std::uint32_t type = 99;
        ASSERT_EQ(undistortionFormatForPixelFormat(c.requested, &format, &type), S_OK);
        EXPECT_EQ(format, c.format);
        EXPECT_EQ(type, c.type);
    }
}

TEST(EncoderLists, SplitExtensionsAndKeepSavableFormats)
{
    GrowableArray<ImageEncoderEntry> encoders;
    ASSERT_EQ(listImageEncoders(encoders), S_OK);
    // One TIFF encoder serves two extensions, and the list has to hold one entry for each, with
    // the same container and with the extension as its description.
    int tiffEntries = 0;
    for (std::uint64_t i = 0; i < encoders.size(); ++i) {
        const std::u16string extension(encoders[i].extension);
        if (extension == u"tif" || extension == u"tiff") {
            ++tiffEntries;
            EXPECT_EQ(encoders[i].container, GUID_ContainerFormatTiff);
            EXPECT_EQ(std::u16string(encoders[i].description), extension);
        }
    }
    EXPECT_EQ(tiffEntries, 2);

    GrowableArray<PixelFormatEntry> formats;
    // The JPEG encoder can take grey too, but the list passes through the same rule as
    // isSavablePixelFormat, which rejects it.
    ASSERT_EQ(listEncoderPixelFormats(GUID_ContainerFormatJpeg, formats), S_OK);
    ASSERT_EQ(formats.size(), 1u); // 8-bit grey is not offered for saving
    EXPECT_EQ(formats[0].format, GUID_WICPixelFormat24bppBGR);
    EXPECT_EQ(std::u16string(formats[0].name), u"24-bit BGR");
}

// The factory of the image codec library: OpenEXR is written and read like
// any other format, lists first among the encoders, and takes only the
// three formats it stores (nothing is converted for the caller).
TEST(ImagingHelper, WritesAndReadsOpenExrThroughTheCodecLibrary)
{
    ImagingHelper helper;
    const std::uint32_t w = 3, h = 2;
    // The values run from 0 to 23 * 0.25 = 5.75. Half floats hold them exactly, so the round trip
    // can be compared bit for bit.
    std::vector<std::uint16_t> halves(std::size_t(w) * h * 4);
    for (std::size_t i = 0; i < halves.size(); ++i)
        halves[i] = imaging::floatToHalf(float(i) * 0.25f);
    const std::u16string path = tempPath("half.EXR");
    ASSERT_EQ(helper.writeImageFile(path.c_str(), GUID_ContainerFormatExr, GUID_WICPixelFormat64bppRGBAHalf, w, h,
                                    w * 8, halves.data()),
              S_OK);
    Holder<IWICBitmapSource> frame;
    ASSERT_EQ(helper.openImageFrame(path.c_str(), frame.put()), S_OK);
    GUID format{};
    ASSERT_EQ(frame->GetPixelFormat(&format), S_OK);
    EXPECT_EQ(format, GUID_WICPixelFormat64bppRGBAHalf);
    std::vector<std::uint16_t> back(halves.size());
    ASSERT_EQ(
        frame->CopyPixels(nullptr, w * 8, std::uint32_t(back.size() * 2), reinterpret_cast<std::uint8_t*>(back.data())),
        S_OK);
    EXPECT_EQ(back, halves);
    // A frame may still depend on its file, so it is released before the file is removed.
    frame.reset();
    std::remove(std::string(path.begin(), path.end()).c_str());

    Holder<IStream> stream;
    ASSERT_EQ(createMemoryStream(stream.put(), 0), S_OK);
    std::vector<std::uint8_t> bgra(std::size_t(w) * h * 4);
    // JPEG accepted RGBA by converting it, but here BGRA is refused and the caller has to supply a
    // stored format.
    EXPECT_EQ(helper.writeBitmapToStream(stream.get(), GUID_ContainerFormatExr, GUID_WICPixelFormat32bppBGRA, w, h,
                                         w * 4, bgra.data()),
              E_NOTIMPL);

    GrowableArray<ImageEncoderEntry> encoders;
    ASSERT_EQ(listImageEncoders(encoders), S_OK);
    ASSERT_GT(encoders.size(), 1u);
    EXPECT_EQ(std::u16string(encoders[0].extension), u"exr");
    EXPECT_EQ(encoders[0].container, GUID_ContainerFormatExr);
}

TEST(ImagingHelper, ScopeBalancesTheApartment)
{
    // S_OK means that this thread had no COM initialisation left over; an unbalanced helper in an
    // earlier test would turn it into S_FALSE.
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    {
        // The inner scope matters: the factory is released first, then the helper gives back its
        // own count, and both happen before the CoUninitialize below.
        ImagingHelper helper;
        // S_FALSE says COM was already initialised on this thread. It still adds a count that has
        // to be returned.
        EXPECT_EQ(helper.comInit(), S_FALSE);
        Holder<IWICImagingFactory> factory;
        EXPECT_EQ(helper.getImagingFactory(factory.put()), S_OK);
        EXPECT_EQ(helper.getImagingFactory(nullptr), E_POINTER);
    }
    CoUninitialize();
    {
        ImagingHelper first;
        // S_OK is possible here only if the first helper and the test gave back all their counts;
        // one left over would make this S_FALSE.
        EXPECT_EQ(first.comInit(), S_OK);
    }
}

} // namespace
} // namespace vm
