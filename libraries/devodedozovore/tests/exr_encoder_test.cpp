// The OpenEXR encoder: files in the three formats written in any banding
// are the same bytes, carry the header the codec promises and decode to
// the written values; calls out of order, bad buffers and failing streams
// are refused with their codes.
#include "applications/imaging/codecs/codec_support.h"
#include "libraries/devodedozovore/tests/exr_test_support.h"

#include <ImfCompressionAttribute.h>
#include <ImfInputFile.h>

#include <gtest/gtest.h>

#include <cstring>

namespace vm::exr {
namespace {

using testing::BudgetStream;
using testing::streamBytes;
using testing::streamOver;

// Distinct bytes for every pixel byte, so that any misplaced byte shows.
std::vector<std::uint8_t> pattern(std::size_t size, std::uint8_t seed)
{
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = std::uint8_t(seed + i * 7 + (i >> 8));
    // Keep half and float values finite: clear the top exponent bits of
    // every 16-bit unit, which the round trip keeps as they are.
    for (std::size_t i = 1; i < size; i += 2)
        bytes[i] &= 0x3F;
    return bytes;
}

struct Encoded {
    HRESULT hr = E_FAIL;
    std::vector<std::uint8_t> bytes;
};

// One frame of `pixels` (rows packed) written in bands of `band` rows.
Encoded encode(const GUID& format, std::uint32_t width, std::uint32_t height, const std::vector<std::uint8_t>& pixels,
               std::uint32_t band, IStream* target = nullptr)
{
    Encoded result;
    Holder<IStream> stream;
    if (target)
        stream.retain(target);
    else if (FAILED(result.hr = testing::emptyStream(stream.put())))
        return result;
    Holder<IWICBitmapEncoder> encoder;
    Holder<IWICBitmapFrameEncode> frame;
    GUID offered = format;
    const std::uint32_t stride = width * findExrPixelFormat(format)->bytesPerPixel();
    if (FAILED(result.hr = createExrEncoder(encoder.put())) ||
        FAILED(result.hr = encoder->Initialize(stream.get(), WICBitmapEncoderNoCache)) ||
        FAILED(result.hr = encoder->CreateNewFrame(frame.put(), nullptr)) ||
        FAILED(result.hr = frame->Initialize(nullptr)) || FAILED(result.hr = frame->SetSize(width, height)) ||
        FAILED(result.hr = frame->SetPixelFormat(&offered)))
        return result;
    for (std::uint32_t row = 0; row < height; row += band) {
        const std::uint32_t n = std::min(band, height - row);
        result.hr = frame->WritePixels(n, stride, n * stride, const_cast<std::uint8_t*>(pixels.data()) + row * stride);
        if (FAILED(result.hr))
            return result;
    }
    if (FAILED(result.hr = frame->Commit()) || FAILED(result.hr = encoder->Commit()))
        return result;
    result.bytes = streamBytes(stream.get());
    return result;
}

std::vector<std::uint8_t> decodeAll(const std::vector<std::uint8_t>& file, GUID* format, std::uint32_t* width,
                                    std::uint32_t* height)
{
    Holder<IStream> stream;
    Holder<IWICBitmapDecoder> decoder;
    Holder<IWICBitmapFrameDecode> frame;
    EXPECT_EQ(streamOver(file, stream.put()), S_OK);
    EXPECT_EQ(createExrDecoderOnStream(stream.get(), decoder.put()), S_OK);
    if (!decoder)
        return {};
    EXPECT_EQ(decoder->GetFrame(0, frame.put()), S_OK);
    EXPECT_EQ(frame->GetSize(width, height), S_OK);
    EXPECT_EQ(frame->GetPixelFormat(format), S_OK);
    const std::uint32_t stride = *width * findExrPixelFormat(*format)->bytesPerPixel();
    std::vector<std::uint8_t> pixels(std::size_t(stride) * *height);
    EXPECT_EQ(frame->CopyPixels(nullptr, stride, std::uint32_t(pixels.size()), pixels.data()), S_OK);
    return pixels;
}

TEST(ExrEncoder, EveryFormatRoundTripsInAnyBandingToTheSameFile)
{
    const std::uint32_t width = 5, height = 37; // more than two ZIP blocks of 16 rows
    for (const ExrPixelFormat& entry : kExrPixelFormats) {
        const std::vector<std::uint8_t> pixels = pattern(std::size_t(width) * height * entry.bytesPerPixel(), 3);
        const Encoded whole = encode(entry.format, width, height, pixels, height);
        ASSERT_EQ(whole.hr, S_OK);
        for (std::uint32_t band : {1u, 4u, 16u}) {
            const Encoded banded = encode(entry.format, width, height, pixels, band);
            ASSERT_EQ(banded.hr, S_OK) << band;
            EXPECT_EQ(banded.bytes, whole.bytes) << "bands of " << band;
        }
        GUID format{};
        std::uint32_t w = 0, h = 0;
        EXPECT_EQ(decodeAll(whole.bytes, &format, &w, &h), pixels);
        EXPECT_EQ(format, entry.format);
        EXPECT_EQ(w, width);
        EXPECT_EQ(h, height);
    }
}

TEST(ExrEncoder, WritesAZipScanlineHeaderOfTheFormatsChannels)
{
    const std::vector<std::uint8_t> pixels = pattern(3 * 2 * 6, 1);
    const Encoded file = encode(GUID_WICPixelFormat48bppRGBHalf, 3, 2, pixels, 2);
    ASSERT_EQ(file.hr, S_OK);
    Holder<IStream> stream;
    ASSERT_EQ(streamOver(file.bytes, stream.put()), S_OK);
    ExrStreamReader reader(stream.get());
    Imf::InputFile input(reader);
    const Imf::Header& header = input.header();
    EXPECT_EQ(header.compression(), Imf::ZIP_COMPRESSION);
    EXPECT_EQ(header.lineOrder(), Imf::INCREASING_Y);
    EXPECT_EQ(header.dataWindow(), IMATH_NAMESPACE::Box2i(IMATH_NAMESPACE::V2i(0, 0), IMATH_NAMESPACE::V2i(2, 1)));
    EXPECT_EQ(header.displayWindow(), header.dataWindow());
    std::string names;
    for (Imf::ChannelList::ConstIterator c = header.channels().begin(); c != header.channels().end(); ++c) {
        names += c.name();
        EXPECT_EQ(c.channel().type, Imf::HALF);
        EXPECT_EQ(c.channel().xSampling, 1);
        EXPECT_EQ(c.channel().ySampling, 1);
    }
    EXPECT_EQ(names, "BGR");
}

TEST(ExrEncoder, RefusesCallsOutOfOrderAndBadBuffers)
{
    Holder<IStream> stream;
    ASSERT_EQ(testing::emptyStream(stream.put()), S_OK);
    Holder<IWICBitmapEncoder> encoder;
    ASSERT_EQ(createExrEncoder(encoder.put()), S_OK);
    Holder<IWICBitmapFrameEncode> frame;
    EXPECT_EQ(encoder->CreateNewFrame(frame.put(), nullptr), E_INVALIDARG); // not initialised
    EXPECT_EQ(encoder->Initialize(stream.get(), WICBitmapEncoderCacheInMemory), E_INVALIDARG);
    EXPECT_EQ(encoder->Initialize(nullptr, WICBitmapEncoderNoCache), E_INVALIDARG);
    ASSERT_EQ(encoder->Initialize(stream.get(), WICBitmapEncoderNoCache), S_OK);
    Holder<IPropertyBag2> bag;
    EXPECT_EQ(encoder->CreateNewFrame(frame.put(), bag.put()), E_NOTIMPL);
    ASSERT_EQ(encoder->CreateNewFrame(frame.put(), nullptr), S_OK);

    std::uint8_t pixels[2 * 3 * 2 * 8] = {};
    EXPECT_EQ(frame->WritePixels(1, 24, 24, pixels), WINCODEC_ERR_WRONGSTATE); // no size, no format
    GUID bgra = GUID_WICPixelFormat32bppBGRA;
    EXPECT_EQ(frame->SetPixelFormat(&bgra), E_NOTIMPL);
    EXPECT_EQ(bgra, GUID_WICPixelFormat32bppBGRA);
    EXPECT_EQ(frame->SetSize(imaging::kMaxImageSide + 1, 1), E_INVALIDARG);
    EXPECT_EQ(frame->SetSize(1, imaging::kMaxImageSide + 1), E_INVALIDARG);
    ASSERT_EQ(frame->SetSize(3, 2), S_OK);
    EXPECT_EQ(frame->WritePixels(1, 24, 24, pixels), WINCODEC_ERR_WRONGSTATE); // format refused above
    GUID half4 = GUID_WICPixelFormat64bppRGBAHalf;
    ASSERT_EQ(frame->SetPixelFormat(&half4), S_OK);

    struct Case {
        std::uint32_t lines, stride, size;
    };
    // Row bytes 24: a buffer below lines x rows, below the last row's end,
    // and strides whose 32-bit products wrap to small values.
    for (const Case& c : {Case{3, 24, 72}, Case{0, 24, 24}, Case{2, 48, 48}, Case{2, 24, 47}, Case{2, 0xFFFFFFF0u, 48},
                          Case{2, 0x80000000u, 48}}) {
        EXPECT_EQ(frame->WritePixels(c.lines, c.stride, c.size, pixels), E_INVALIDARG)
            << c.lines << " " << c.stride << " " << c.size;
    }
    EXPECT_EQ(frame->Commit(), WINCODEC_ERR_WRONGSTATE); // nothing written
    // A stride beyond the row with a buffer of exactly stride x lines.
    ASSERT_EQ(frame->WritePixels(1, 48, 48, pixels), S_OK);
    EXPECT_EQ(frame->SetSize(3, 2), WINCODEC_ERR_WRONGSTATE);
    EXPECT_EQ(frame->SetPixelFormat(&half4), WINCODEC_ERR_WRONGSTATE);
    EXPECT_EQ(frame->Commit(), WINCODEC_ERR_WRONGSTATE); // 1 of 2 rows
    EXPECT_EQ(frame->WritePixels(2, 24, 48, pixels), E_INVALIDARG);
    ASSERT_EQ(frame->WritePixels(1, 24, 24, pixels), S_OK);
    EXPECT_EQ(frame->Commit(), S_OK);
    EXPECT_EQ(encoder->Commit(), S_OK);
}

TEST(ExrEncoder, AFailedOrShortWriteIsTheResultAndNeverSuccess)
{
    const std::uint32_t width = 4, height = 20;
    const std::vector<std::uint8_t> pixels = pattern(std::size_t(width) * height * 8, 5);
    Holder<IStream> unlimited;
    ASSERT_EQ((createObject<IStream, BudgetStream>(unlimited.put(), ~std::uint64_t(0), false)), S_OK);
    ASSERT_EQ(encode(GUID_WICPixelFormat64bppRGBAHalf, width, height, pixels, 4, unlimited.get()).hr, S_OK);
    // Everything the encoder writes, the offset table that the library
    // writes back near the start while it completes the file included.
    const std::uint64_t total = static_cast<BudgetStream*>(unlimited.get())->written();
    // Every budget short of it fails: the header, the first block written
    // while banding, the last block, and the offset table in Commit.
    for (bool shortWrites : {false, true}) {
        for (std::uint64_t budget = 0; budget < total; budget += budget + 24 < total ? 7 : 1) {
            Holder<IStream> stream;
            ASSERT_EQ((createObject<IStream, BudgetStream>(stream.put(), budget, shortWrites)), S_OK);
            const Encoded cut = encode(GUID_WICPixelFormat64bppRGBAHalf, width, height, pixels, 4, stream.get());
            EXPECT_EQ(cut.hr, shortWrites ? WINCODEC_ERR_STREAMWRITE : testing::kDiskFull) << budget;
        }
    }
}

} // namespace
} // namespace vm::exr
