// The OpenEXR decoder: channel sets map onto the three formats or are
// refused, pixels come out R first from the window's first row and column,
// rectangles and buffers are checked in 64 bits, damaged sizes fail the
// creation, and the stream reader never lets a short read pass as data.
#include "applications/core/streams/file_stream.h"
#include "applications/imaging/codecs/codec_support.h"
#include "libraries/devodedozovore/tests/exr_test_support.h"

#include <Iex.h>

#include <gtest/gtest.h>

#include <cstring>

namespace vm::exr {
namespace {

using testing::ChannelSpec;
using testing::readFileBytes;
using testing::sampleValue;
using testing::ScratchFolder;
using testing::streamOver;
using testing::wide;
using testing::writeExrFile;

// The decoder is released on return, so callers hold a frame that has to work without it. A failed
// open comes back before any frame is asked for.
HRESULT openFrame(const std::string& path, IWICBitmapFrameDecode** frame)
{
    Holder<IWICBitmapDecoder> decoder;
    const std::u16string name = wide(path);
    VM_RETURN_IF_FAILED(createExrDecoder(name.c_str(), nullptr, decoder.put()));
    return decoder->GetFrame(0, frame);
}

// A channel set outside the three formats does not fail the creation: the frame opens and reports
// its size, and the refusal comes from GetPixelFormat and CopyPixels as E_NOTIMPL.
TEST(ExrDecoder, ChoosesTheFormatFromTheChannelSet)
{
    ScratchFolder folder;
    // Marks the refused rows of the table and picks the branch below. None of the accepted formats
    // equals GUID_NULL, so the two outcomes cannot be confused.
    const GUID kRefused = GUID_NULL;
    const struct {
        const char* label;
        std::vector<ChannelSpec> channels;
        GUID format;
    } cases[] = {
        {"half RGB", {{"R", Imf::HALF, 0}, {"G", Imf::HALF, 0}, {"B", Imf::HALF, 0}}, GUID_WICPixelFormat48bppRGBHalf},
        {"half RGBA",
         {{"R", Imf::HALF, 0}, {"G", Imf::HALF, 0}, {"B", Imf::HALF, 0}, {"A", Imf::HALF, 0}},
         GUID_WICPixelFormat64bppRGBAHalf},
        {"float RGBA",
         {{"R", Imf::FLOAT, 0}, {"G", Imf::FLOAT, 0}, {"B", Imf::FLOAT, 0}, {"A", Imf::FLOAT, 0}},
         GUID_WICPixelFormat128bppRGBAFloat},
        {"float RGB", {{"R", Imf::FLOAT, 0}, {"G", Imf::FLOAT, 0}, {"B", Imf::FLOAT, 0}}, kRefused},
        {"uint RGBA", {{"R", Imf::UINT, 0}, {"G", Imf::UINT, 0}, {"B", Imf::UINT, 0}, {"A", Imf::UINT, 0}}, kRefused},
        {"mixed types", {{"R", Imf::HALF, 0}, {"G", Imf::FLOAT, 0}, {"B", Imf::HALF, 0}}, kRefused},
        {"luminance and chroma", {{"Y", Imf::HALF, 0}, {"RY", Imf::HALF, 0}, {"BY", Imf::HALF, 0}}, kRefused},
        {"long name", {{"R.left", Imf::HALF, 0}, {"G", Imf::HALF, 0}, {"B", Imf::HALF, 0}}, kRefused},
        {"fifth channel",
         {{"R", Imf::HALF, 0}, {"G", Imf::HALF, 0}, {"B", Imf::HALF, 0}, {"A", Imf::HALF, 0}, {"Z", Imf::HALF, 0}},
         kRefused},
        {"gray", {{"Y", Imf::HALF, 0}}, kRefused},
    };
    int index = 0;
    for (const auto& c : cases) {
        const std::string path = folder.file("f" + std::to_string(index++) + ".exr");
        // Window corners are inclusive: (0, 0)-(3, 2) is 4 x 3 pixels, the size expected below for
        // refused sets too.
        writeExrFile(path, c.channels, 0, 0, 3, 2);
        Holder<IWICBitmapFrameDecode> frame;
        ASSERT_EQ(openFrame(path, frame.put()), S_OK) << c.label;
        std::uint32_t width = 0, height = 0;
        EXPECT_EQ(frame->GetSize(&width, &height), S_OK) << c.label;
        EXPECT_EQ(width, 4u);
        EXPECT_EQ(height, 3u);
        GUID format = GUID_NULL;
        // Room for the widest format: 4 x 3 pixels of 16 bytes are 192 bytes, with rows of 64. The
        // refused copy below passes exactly these values, so E_NOTIMPL cannot come from a buffer
        // that is too small.
        std::uint8_t buffer[4 * 3 * 16];
        if (c.format == kRefused) {
            EXPECT_EQ(frame->GetPixelFormat(&format), E_NOTIMPL) << c.label;
            EXPECT_EQ(frame->CopyPixels(nullptr, 64, sizeof buffer, buffer), E_NOTIMPL) << c.label;
        } else {
            EXPECT_EQ(frame->GetPixelFormat(&format), S_OK) << c.label;
            EXPECT_EQ(format, c.format) << c.label;
            // The format pointer is optional: null still answers whether the format is supported.
            EXPECT_EQ(frame->GetPixelFormat(nullptr), S_OK);
        }
    }
}

// The window starts at (-10, -10), so a decoder that mixed file coordinates with image coordinates
// would return pixels shifted by ten. Each channel has its own seed, so swapped channels show as
// well.
TEST(ExrDecoder, CopiesTheWindowRFirstFromItsFirstPixel)
{
    ScratchFolder folder;
    const std::string path = folder.file("window.exr");
    // A window far from the origin, uncompressed.
    writeExrFile(path, {{"R", Imf::FLOAT, 1}, {"G", Imf::FLOAT, 100}, {"B", Imf::FLOAT, 200}, {"A", Imf::FLOAT, 300}},
                 -10, -10, 89, 89, Imf::NO_COMPRESSION);
    Holder<IWICBitmapFrameDecode> frame;
    ASSERT_EQ(openFrame(path, frame.put()), S_OK);
    std::uint32_t width = 0, height = 0;
    ASSERT_EQ(frame->GetSize(&width, &height), S_OK);
    EXPECT_EQ(width, 100u);
    EXPECT_EQ(height, 100u);
    // In the order the decoder must deliver, R G B A. An OpenEXR file keeps its channels sorted by
    // name (A, B, G, R), so copying them in file order would fail here.
    const float kSeeds[4] = {1, 100, 200, 300};
    // A rectangle at (95, 40), 5 x 3, with a stride beyond its row.
    const WICRect rect{95, 40, 5, 3};
    // 92 bytes, of which 80 are pixels. The padding is a multiple of 4, so each row starts on a
    // whole float, 23 floats after the one before.
    const std::uint32_t stride = 5 * 16 + 12;
    std::vector<float> out(stride * 3 / 4);
    ASSERT_EQ(frame->CopyPixels(&rect, stride, stride * 3, reinterpret_cast<std::uint8_t*>(out.data())), S_OK);
    // For y = 1, x = 2, c = 1 the index is 23 + 8 + 1 = 32, and the expected value is 100 + 97 + 7
    // * 41 = 484. All values are small whole numbers that a float holds exactly, so plain equality
    // works.
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x)
            for (int c = 0; c < 4; ++c)
                EXPECT_EQ(out[std::size_t(y) * stride / 4 + x * 4 + c], sampleValue(kSeeds[c], 95 + x, 40 + y))
                    << x << "," << y << " channel " << c;
    // The whole image: its first pixel is the file's pixel (-10, -10).
    std::vector<float> all(100 * 100 * 4);
    ASSERT_EQ(frame->CopyPixels(nullptr, 1600, 1600 * 100, reinterpret_cast<std::uint8_t*>(all.data())), S_OK);
    EXPECT_EQ(all[0], 1.0f);
    EXPECT_EQ(all[1], 100.0f);
    // The last float is A of the bottom right pixel: 300 + 99 + 7 * 99 = 1092.
    EXPECT_EQ(all[4 * 100 * 100 - 1], sampleValue(300, 99, 99));
}

// The image is 20 x 10 at 8 bytes a pixel. Each refused case breaks one rule and keeps the other
// values valid, so a missing check shows up as its own failure.
TEST(ExrDecoder, ChecksRectanglesAndBuffersIn64Bits)
{
    ScratchFolder folder;
    const std::string path = folder.file("small.exr");
    writeExrFile(path, {{"R", Imf::HALF, 0}, {"G", Imf::HALF, 0}, {"B", Imf::HALF, 0}, {"A", Imf::HALF, 0}}, 0, 0, 19,
                 9);
    Holder<IWICBitmapFrameDecode> frame;
    ASSERT_EQ(openFrame(path, frame.put()), S_OK);
    std::vector<std::uint8_t> buffer(20 * 10 * 8);
    // The first three rectangles leave the image: 15 + 10 > 20, a negative X, and 1 + 10 > 10.
    // Next come a stride and a size one byte short. In the last two, the bytes needed are (rows -
    // 1) * stride + 80; in 32 bits that would wrap to 16 for stride 0xFFFFFFC0 with 2 rows and to
    // 80 for 0x80000000 with 3 rows, and both would seem to fit.
    struct Case {
        WICRect rect;
        std::uint32_t stride, size;
    };
    // Rows of 10 pixels are 80 bytes. The last two strides make the
    // buffer's 32-bit size product wrap to less than one row.
    for (const Case& c : {Case{{15, 0, 10, 10}, 80, 800}, Case{{-1, 0, 5, 5}, 80, 800}, Case{{0, 1, 10, 10}, 80, 800},
                          Case{{0, 0, 10, 10}, 79, 800}, Case{{0, 0, 10, 10}, 80, 799},
                          Case{{0, 0, 10, 2}, 0xFFFFFFC0u, 800}, Case{{0, 0, 10, 3}, 0x80000000u, 160}}) {
        EXPECT_EQ(frame->CopyPixels(&c.rect, c.stride, c.size, buffer.data()), E_INVALIDARG)
            << c.rect.X << "," << c.rect.Y << " " << c.rect.Width << "x" << c.rect.Height << " stride " << c.stride;
    }
    // Stride and size are right for the whole image, which leaves the null buffer as the only
    // reason to refuse.
    EXPECT_EQ(frame->CopyPixels(nullptr, 160, 1600, nullptr), E_INVALIDARG);
    // The accepted limit: the rectangle ends exactly at the right and bottom edges, and 800 bytes
    // are exactly ten rows of 80.
    const WICRect rect{10, 0, 10, 10};
    EXPECT_EQ(frame->CopyPixels(&rect, 80, 800, buffer.data()), S_OK);
}

// Takes a valid file and overwrites header fields in memory, because the OpenEXR library that
// writes the fixtures would not be a handy source of damaged headers.
TEST(ExrDecoder, DamagedSizesFailTheCreation)
{
    ScratchFolder folder;
    const std::string path = folder.file("window.exr");
    writeExrFile(path, {{"R", Imf::HALF, 0}, {"G", Imf::HALF, 0}, {"B", Imf::HALF, 0}}, 0, 0, 7, 7,
                 Imf::NO_COMPRESSION);
    const std::vector<std::uint8_t> bytes = readFileBytes(path);
    // A header attribute is stored as name, zero, type, zero, a 4-byte size, then the value. The
    // literal's own terminator counts in sizeof and matches the zero after the type, so the match
    // is 17 bytes long.
    const char kWindow[] = "dataWindow\0box2i";
    const auto at = std::search(bytes.begin(), bytes.end(), kWindow, kWindow + sizeof kWindow);
    ASSERT_NE(at, bytes.end());
    // Skips the matched 17 bytes and the 4-byte size, and lands on the window's four 32-bit
    // integers: min x, min y, max x, max y.
    const std::size_t box = std::size_t(at - bytes.begin()) + sizeof kWindow + 4;
    // The first row is the unchanged window and proves the patching itself harmless. A maximum of
    // kMaxImageSide from 0 gives a side one above the limit. The full 32-bit range is 2^32 wide,
    // which is 0 in 32 bits, and -2 to INT32_MAX is 2^31 + 2 wide, too much for a signed 32-bit
    // integer. A maximum below the minimum is a bad image, not one that is too large.
    const struct {
        std::int32_t minX, minY, maxX, maxY;
        HRESULT expected;
    } cases[] = {
        {0, 0, 7, 7, S_OK},
        {0, 0, std::int32_t(imaging::kMaxImageSide), 0, WINCODEC_ERR_IMAGESIZEOUTOFRANGE},
        {0, 0, 0, std::int32_t(imaging::kMaxImageSide), WINCODEC_ERR_IMAGESIZEOUTOFRANGE},
        {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX, WINCODEC_ERR_IMAGESIZEOUTOFRANGE},
        {-2, 0, INT32_MAX, 7, WINCODEC_ERR_IMAGESIZEOUTOFRANGE},
        {5, 5, 4, 4, WINCODEC_ERR_BADIMAGE},
    };
    for (const auto& c : cases) {
        // A fresh copy for each case, so that one case's damage never reaches the next.
        std::vector<std::uint8_t> patched = bytes;
        const std::int32_t values[4] = {c.minX, c.minY, c.maxX, c.maxY};
        // Copies the integers in the machine's byte order; OpenEXR stores them little-endian, so
        // this relies on a little-endian host.
        std::memcpy(patched.data() + box, values, sizeof values);
        Holder<IStream> stream;
        ASSERT_EQ(streamOver(patched, stream.put()), S_OK);
        Holder<IWICBitmapDecoder> decoder;
        EXPECT_EQ(createExrDecoderOnStream(stream.get(), decoder.put()), c.expected) << c.minX << " " << c.maxX;
        // The out pointer is filled on success only.
        EXPECT_EQ(decoder.get() != nullptr, c.expected == S_OK);
    }
    // An attribute size beyond the stream's end, which the library would
    // allocate before reading.
    for (std::int32_t size : {INT32_MAX, std::int32_t(bytes.size()), -1}) {
        std::vector<std::uint8_t> patched = bytes;
        // The size field lies just before the box. A size equal to the whole file cannot fit after
        // the bytes that precede it, and -1 would turn into a huge length if it were taken as
        // unsigned.
        std::memcpy(patched.data() + box - 4, &size, 4);
        Holder<IStream> stream;
        ASSERT_EQ(streamOver(patched, stream.put()), S_OK);
        Holder<IWICBitmapDecoder> decoder;
        EXPECT_EQ(createExrDecoderOnStream(stream.get(), decoder.put()), WINCODEC_ERR_BADIMAGE) << size;
    }
}

// The library reads the values of its own types with lengths of their own,
// whatever the stored size says; a size that lies would make it read the
// next attributes from other bytes than the check did, where a damaged
// file can ask for any allocation. Such sizes fail the creation.
TEST(ExrDecoder, StoredSizesOfTheLibrarysOwnTypesMustBeWhatItReads)
{
    ScratchFolder folder;
    const std::string path = folder.file("sizes.exr");
    writeExrFile(path, {{"R", Imf::HALF, 0}, {"G", Imf::HALF, 0}, {"B", Imf::HALF, 0}}, 0, 0, 7, 7,
                 Imf::NO_COMPRESSION);
    const std::vector<std::uint8_t> bytes = readFileBytes(path);
    // Gives the offset just past the match, which is the attribute's size field since `length`
    // includes the literal's terminator. It uses EXPECT because gtest's ASSERT macros cannot be
    // used in a function that returns a value.
    const auto sizeAt = [&](const char* name, std::size_t length) {
        const auto at = std::search(bytes.begin(), bytes.end(), name, name + length);
        EXPECT_NE(at, bytes.end()) << name;
        return std::size_t(at - bytes.begin()) + length;
    };
    // Name and type are the same word here, so both are searched for together.
    const char kCompression[] = "compression\0compression";
    const char kWindow[] = "dataWindow\0box2i";
    const char kChannels[] = "channels\0chlist";
    const std::size_t compression = sizeAt(kCompression, sizeof kCompression);
    const std::size_t window = sizeAt(kWindow, sizeof kWindow);
    const std::size_t channels = sizeAt(kChannels, sizeof kChannels);
    // Read from the file because a channel list's length depends on its names. Each one-letter
    // channel takes 2 + 16 bytes and the list ends with a zero byte: 3 * 18 + 1 = 55.
    std::int32_t channelBytes = 0;
    std::memcpy(&channelBytes, bytes.data() + channels, 4);
    // The true sizes are 1 byte for the compression and 16 for the window. Sizes just below and
    // just above are both wrong, so a check for "large enough" or "small enough" alone would not
    // pass.
    const struct {
        std::size_t at;
        std::int32_t size;
    } cases[] = {{compression, 0},
                 {compression, 2},
                 {compression, 118},
                 {window, 15},
                 {window, 17},
                 {channels, channelBytes - 1},
                 {channels, channelBytes + 1}};
    for (const auto& c : cases) {
        std::vector<std::uint8_t> patched = bytes;
        std::memcpy(patched.data() + c.at, &c.size, 4);
        Holder<IStream> stream;
        ASSERT_EQ(streamOver(patched, stream.put()), S_OK);
        Holder<IWICBitmapDecoder> decoder;
        EXPECT_EQ(createExrDecoderOnStream(stream.get(), decoder.put()), WINCODEC_ERR_BADIMAGE)
            << "size " << c.size << " at " << c.at;
    }
    // The unpatched bytes still open, so the refusals above come from the changed sizes alone.
    Holder<IStream> stream;
    ASSERT_EQ(streamOver(bytes, stream.put()), S_OK);
    Holder<IWICBitmapDecoder> decoder;
    EXPECT_EQ(createExrDecoderOnStream(stream.get(), decoder.put()), S_OK);
}

TEST(ExrDecoder, TruncatedAndDamagedFilesFailAndNeverSucceedWithOldBytes)
{
    ScratchFolder folder;
    const std::string path = folder.file("whole.exr");
    writeExrFile(path, {{"R", Imf::HALF, 1}, {"G", Imf::HALF, 2}, {"B", Imf::HALF, 3}}, 0, 0, 15, 40);
    const std::vector<std::uint8_t> bytes = readFileBytes(path);
    // Starts with an empty stream and stays below the full length, so every cut must fail. The
    // step of 13 spreads the cuts over the header, the offset table and the pixel data.
    for (std::size_t keep = 0; keep < bytes.size(); keep += 13) {
        const std::vector<std::uint8_t> cut(bytes.begin(), bytes.begin() + std::ptrdiff_t(keep));
        Holder<IStream> stream;
        ASSERT_EQ(streamOver(cut, stream.put()), S_OK);
        Holder<IWICBitmapDecoder> decoder;
        HRESULT hr = createExrDecoderOnStream(stream.get(), decoder.put());
        // A cut behind the header may go unnoticed until the pixels are read, so the creation may
        // succeed. The copy then has to report the loss.
        if (SUCCEEDED(hr)) {
            Holder<IWICBitmapFrameDecode> frame;
            ASSERT_EQ(decoder->GetFrame(0, frame.put()), S_OK);
            // Rows 0 to 40 are 41 rows of 16 pixels at 6 bytes each.
            std::vector<std::uint8_t> pixels(16 * 41 * 6);
            hr = frame->CopyPixels(nullptr, 16 * 6, std::uint32_t(pixels.size()), pixels.data());
        }
        // The same code is expected whichever step meets the end of the data.
        EXPECT_EQ(hr, WINCODEC_ERR_BADIMAGE) << "first " << keep << " bytes";
    }
}

// The reader follows OpenEXR's stream contract: `read` returns whether more bytes remain after it
// and throws when it cannot fill the request.
TEST(ExrDecoder, StreamReaderThrowsOnShortReadsAndAnswersTheLastByte)
{
    Holder<IStream> stream;
    ASSERT_EQ(streamOver(std::vector<std::uint8_t>(10, 0x55), stream.put()), S_OK);
    ExrStreamReader reader(stream.get());
    char buffer[16];
    EXPECT_TRUE(reader.read(buffer, 4)); // 6 bytes remain
    EXPECT_FALSE(reader.read(buffer, 6)); // took the last byte
    EXPECT_EQ(reader.tellg(), 10u);
    reader.seekg(8);
    // Two bytes are left at offset 8 and three are asked for.
    EXPECT_THROW(reader.read(buffer, 3), IEX_NAMESPACE::InputExc);
    EXPECT_EQ(reader.streamFailure(), S_OK); // short data is no stream failure
}

// A stream over bytes whose reads fail once `budget` bytes were read.
class FailingReads final : public ComObject<FailingReads, IStream> {
public:
    // Differs from WINCODEC_ERR_BADIMAGE, so a test can tell a stream's failure that was passed on
    // from one reported as damaged data.
    static constexpr HRESULT kReadFault = makeHresult(0x8007001Eu);

    HRESULT init(const std::vector<std::uint8_t>& bytes, std::uint64_t budget)
    {
        budget_ = budget;
        return streamOver(bytes, inner_.put());
    }
    HRESULT Read(void* buffer, std::uint32_t size, std::uint32_t* read) override
    {
        // Counts the bytes asked for, including those read again after a seek. With a budget of
        // 11, a read of 8 passes and a following read of 4 fails, since 12 > 11. The failed read
        // delivers nothing and leaves the count at 8.
        if (taken_ + size > budget_)
            return kReadFault;
        taken_ += size;
        return inner_->Read(buffer, size, read);
    }
    HRESULT Write(const void*, std::uint32_t, std::uint32_t*) override { return E_NOTIMPL; }
    HRESULT Seek(std::int64_t move, std::uint32_t origin, std::uint64_t* position) override
    {
        return inner_->Seek(move, origin, position);
    }
    HRESULT SetSize(std::uint64_t) override { return E_NOTIMPL; }
    HRESULT CopyTo(IStream*, std::uint64_t, std::uint64_t*, std::uint64_t*) override { return E_NOTIMPL; }
    HRESULT Commit(std::uint32_t) override { return S_OK; }
    HRESULT Revert() override { return E_NOTIMPL; }
    HRESULT LockRegion(std::uint64_t, std::uint64_t, std::uint32_t) override { return E_NOTIMPL; }
    HRESULT UnlockRegion(std::uint64_t, std::uint64_t, std::uint32_t) override { return E_NOTIMPL; }
    // Reports the full size, so nothing looks truncated and the failure appears in Read alone.
    HRESULT Stat(STATSTG* record, std::uint32_t flag) override { return inner_->Stat(record, flag); }
    HRESULT Clone(IStream**) override { return E_NOTIMPL; }

private:
    Holder<IStream> inner_;
    std::uint64_t budget_ = 0;
    std::uint64_t taken_ = 0;
};

TEST(ExrDecoder, AFailingStreamReadIsTheResult)
{
    ScratchFolder folder;
    const std::string path = folder.file("read.exr");
    writeExrFile(path, {{"R", Imf::HALF, 1}, {"G", Imf::HALF, 2}, {"B", Imf::HALF, 3}}, 0, 0, 15, 40);
    const std::vector<std::uint8_t> bytes = readFileBytes(path);
    // Every budget short of the file fails, in the creation or the copy,
    // with the stream's own code.
    for (std::uint64_t budget = 0; budget < bytes.size(); budget += 11) {
        Holder<IStream> stream;
        // The extra parentheses keep the comma between the template arguments from splitting the
        // macro's arguments.
        ASSERT_EQ((createObject<IStream, FailingReads>(stream.put(), bytes, budget)), S_OK);
        Holder<IWICBitmapDecoder> decoder;
        HRESULT hr = createExrDecoderOnStream(stream.get(), decoder.put());
        // A budget that covers what the creation reads lets it succeed; the copy then has to run
        // into the limit.
        if (SUCCEEDED(hr)) {
            Holder<IWICBitmapFrameDecode> frame;
            ASSERT_EQ(decoder->GetFrame(0, frame.put()), S_OK);
            std::vector<std::uint8_t> pixels(16 * 41 * 6);
            hr = frame->CopyPixels(nullptr, 16 * 6, std::uint32_t(pixels.size()), pixels.data());
        }
        EXPECT_EQ(hr, FailingReads::kReadFault) << budget;
    }
}

TEST(ExrDecoder, OpenFailuresAndTwoDecodersOfOneFile)
{
    ScratchFolder folder;
    Holder<IWICBitmapDecoder> decoder;
    const std::u16string missing = wide(folder.file("missing.exr"));
    // Requires a failure without fixing its code, and the holder must stay empty.
    EXPECT_TRUE(FAILED(createExrDecoder(missing.c_str(), nullptr, decoder.put())));
    EXPECT_EQ(decoder.get(), nullptr);
    const std::string path = folder.file("twice.exr");
    writeExrFile(path, {{"R", Imf::HALF, 0}, {"G", Imf::HALF, 0}, {"B", Imf::HALF, 0}}, 0, 0, 1, 1);
    const std::u16string name = wide(path);
    // The second argument is refused when it is not null, even if it names the container the file
    // really has.
    EXPECT_EQ(createExrDecoder(name.c_str(), &GUID_ContainerFormatExr, decoder.put()), E_INVALIDARG);
    Holder<IWICBitmapDecoder> first, second;
    // Both decoders have the same file open at once, so opening it must not lock out a second
    // reader.
    ASSERT_EQ(createExrDecoder(name.c_str(), nullptr, first.put()), S_OK);
    ASSERT_EQ(createExrDecoder(name.c_str(), nullptr, second.put()), S_OK);
    std::uint32_t count = 0;
    EXPECT_EQ(first->GetFrameCount(&count), S_OK);
    EXPECT_EQ(count, 1u);
    Holder<IWICBitmapFrameDecode> frame;
    // The file has one frame, so index 1 is the first one out of range.
    EXPECT_EQ(first->GetFrame(1, frame.put()), E_INVALIDARG);
    EXPECT_EQ(first->GetFrame(0, nullptr), E_POINTER);
    ASSERT_EQ(second->GetFrame(0, frame.put()), S_OK);
    // Drops the only direct reference to the second decoder before the pixels are read. The frame
    // has to hold whatever it needs by itself.
    second.reset();
    std::uint8_t pixels[2 * 2 * 6];
    EXPECT_EQ(frame->CopyPixels(nullptr, 12, sizeof pixels, pixels), S_OK); // the frame keeps the file open
}

} // namespace
} // namespace vm::exr
