/*
 * Exercises the path from a lens-corrected source to written pixels: choosing a source by format
 * code, computing its camera matrix, sending rows to an encoder in strips, and replacing a file on
 * disk. Helpers build a seeded random bitmap and wrap it in a source. For strip tests a spy can
 * sit between the source and the writer to log row requests, while a recording encoder keeps the
 * bytes, writes and commits it receives. Expected pixels come from reading an equal source in one
 * request, so the tests check copying and conversion, not the resampling itself. Failure tests
 * look at what was committed or left on disk as well as at the returned code.
 */
#include "applications/imaging/camera/undistorted_image_output.h"

#include "applications/core/base/memory.h"
#include "applications/imaging/camera/testing/memory_bitmap_source.h"
#include "applications/imaging/camera/testing/undistorted_output_fakes.h"
#include "applications/imaging/image/imaging_helper.h"
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace vm {
namespace {

using testing::MemoryBitmapSource;
using testing::RecordingEncoder;
using testing::SpyUndistortedSource;

// A mild lens, so resampling really interpolates.
constexpr CameraModelCode kCode = 0x102;
constexpr CameraIntrinsics kLens{0.9, 0.01, -0.02, 1.0, 0.0, -0.05, 0.01, 0.0, 0.0, 0.0, 0.0};

// A pixel format with its size in bytes. The two must agree, because buffer sizes and pixel
// offsets are computed from `bytes` alone.
struct Pixels {
    GUID format;
    std::uint32_t bytes;
};

std::vector<std::uint8_t> pattern(std::uint32_t count, std::uint32_t bytesPerPixel, bool half)
{
    // The fixed seed makes equal arguments give equal bytes. Tests rely on this when they build a
    // source and a separate reference and expect the same pixels from both.
    std::mt19937 rng(7);
    std::vector<std::uint8_t> data(std::size_t(count) * bytesPerPixel);
    if (half) {
        // Halves between 0.5 and 1: finite, so every channel compares exactly.
        std::uniform_int_distribution<int> mantissa(0, 1023);
        for (std::size_t i = 0; i < data.size(); i += 2) {
            // 0x3800 is 0.5 as a half float, and the random value fills only the ten mantissa
            // bits. The results run from 0x3800 (0.5) to 0x3BFF (just under 1), so the exponent
            // never reaches the infinity and NaN range.
            const std::uint16_t bits = std::uint16_t(0x3800 | mantissa(rng));
            std::memcpy(&data[i], &bits, 2);
        }
    } else {
        for (std::uint8_t& b : data)
            b = std::uint8_t(rng());
    }
    return data;
}

// An undistorted source of `formatCode` over a w x h bitmap of `input`,
// set to an output of the same size.
Holder<IUndistortedBitmapSource> makeSource(std::uint32_t formatCode, const Pixels& input, std::uint32_t w,
                                            std::uint32_t h)
{
    Holder<IWICBitmapSource> bitmap;
    // The extra parentheses keep the comma between the template arguments from splitting the
    // macro's arguments. EXPECT is used because ASSERT returns void and cannot appear in a
    // function that returns a value.
    EXPECT_EQ(S_OK, (createObject<IWICBitmapSource, MemoryBitmapSource>(
                        bitmap.put(), input.format, w, h, input.bytes,
                        pattern(w * h, input.bytes, input.format == GUID_WICPixelFormat64bppRGBAHalf))));
    Holder<IUndistortedBitmapSource> source;
    // The size argument is null because the bitmap supplies the size. Tests without a bitmap pass
    // a width and height array instead.
    EXPECT_EQ(S_OK, createUndistortedSource(formatCode, bitmap.get(), kCode, &kLens, kUndistortFitInner,
                                            kUndistortFitToSource, 1, source.put(), nullptr));
    // A failed creation has already been recorded above, so the check only avoids a null call and
    // hands the caller an empty holder.
    if (source)
        source->SetOutputSize(w, h);
    return source;
}

// All rows of a source in one request, as the reference for strip copies.
std::vector<std::uint8_t> allRows(IUndistortedBitmapSource* source, std::uint32_t bytesPerPixel)
{
    std::uint32_t w = 0, h = 0;
    EXPECT_EQ(S_OK, source->GetSize(&w, &h));
    const std::size_t size = std::size_t(w) * h * bytesPerPixel;
    // The block is requested with 16-byte alignment, which a std::vector of bytes does not
    // promise. The rows are therefore copied into a vector afterwards and the block is returned
    // through freeBlock.
    std::uint8_t* block = static_cast<std::uint8_t*>(allocateAlignedBlock(size, 16));
    // Background pixel for places without source data. Sixteen bytes cover even a 128bpp float
    // pixel, and zeros keep the reference deterministic.
    alignas(16) const std::uint8_t back[16] = {};
    EXPECT_EQ(S_OK, source->CopyRows(0, h, block, back));
    std::vector<std::uint8_t> rows(block, block + size);
    freeBlock(block);
    return rows;
}

Holder<SpyUndistortedSource> spyOn(IUndistortedBitmapSource* inner)
{
    Holder<IUndistortedBitmapSource> spy;
    EXPECT_EQ(S_OK, (createObject<IUndistortedBitmapSource, SpyUndistortedSource>(spy.put(), inner)));
    // The downcast is valid because the object was just created as this very type. The new holder
    // is built while `spy` still holds the object, so it is alive during the handover.
    return Holder<SpyUndistortedSource>(static_cast<SpyUndistortedSource*>(spy.get()));
}

Holder<RecordingEncoder> makeEncoder()
{
    Holder<IWICBitmapEncoder> encoder;
    EXPECT_EQ(S_OK, (createObject<IWICBitmapEncoder, RecordingEncoder>(encoder.put())));
    return Holder<RecordingEncoder>(static_cast<RecordingEncoder*>(encoder.get()));
}

// The process id keeps test processes running at the same time apart, and `name` separates folders
// within one process. Removing first clears leftovers of an earlier process that had the same id,
// so directory listings start from empty.
std::filesystem::path freshFolder(const char* name)
{
    const std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                         ("vm_undistorted_output_" + std::to_string(::getpid()) + "_" + name);
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    return folder;
}

// Widens one char to one UTF-16 unit, which is right for ASCII paths only. A multi-byte UTF-8
// character would become several unrelated units.
std::u16string wide(const std::filesystem::path& path)
{
    const std::string narrow = path.string();
    return std::u16string(narrow.begin(), narrow.end());
}

TEST(CreateUndistortedSourceTest, FormatCodesPickTheirFactories)
{
    const std::uint32_t size[2] = {64, 48};
    const struct {
        std::uint32_t code;
        GUID format;
    } made[] = {
        {0, GUID_WICPixelFormat32bppBGRA},   {2, GUID_WICPixelFormat128bppRGBAFloat},
        {6, GUID_WICPixelFormat64bppRGBA},   {7, GUID_WICPixelFormat48bppRGB},
        {9, GUID_WICPixelFormat64bppRGBAHalf},
    };
    for (const auto& m : made) {
        Holder<IUndistortedBitmapSource> source;
        ASSERT_EQ(S_OK, createUndistortedSource(m.code, nullptr, kCode, &kLens, 2, 2, 1, source.put(), size));
        EXPECT_EQ(m.format, source->GetPixelFormat()) << m.code;
    }
    // The gaps between the valid codes, the first two values above them, and the largest value.
    for (std::uint32_t code : {1u, 3u, 4u, 5u, 8u, 10u, 11u, 0xFFFFFFFFu}) {
        // A non-null marker shows that a failing call really clears the output pointer. It has to
        // be a raw pointer, since a holder would try to release address 0x1.
        IUndistortedBitmapSource* source = reinterpret_cast<IUndistortedBitmapSource*>(0x1);
        EXPECT_EQ(E_INVALIDARG, createUndistortedSource(code, nullptr, kCode, &kLens, 2, 2, 1, &source, size));
        EXPECT_EQ(nullptr, source) << code;
    }
    // Everything else goes to the factory as given.
    Holder<IUndistortedBitmapSource> source;
    // The format code is valid and only the camera model is unknown. The different error code
    // shows that the call got past the format choice.
    EXPECT_EQ(E_UNEXPECTED, createUndistortedSource(0, nullptr, 0x999, &kLens, 2, 2, 1, source.put(), size));
    // With neither a bitmap nor a size there is nothing to take the dimensions from.
    EXPECT_EQ(E_INVALIDARG, createUndistortedSource(9, nullptr, kCode, &kLens, 2, 2, 1, source.put(), nullptr));
}

TEST(ComputeUndistortedCameraMatrixTest, IsTheWindowOfTheSourceAtThatSize)
{
    const std::uint32_t size[2] = {4000, 3000};
    // The sizes are full, exactly half, and one whose aspect ratio is not 4:3 (1024 wide would
    // need 768 rows, not 683).
    for (const auto& output : {std::pair{4000u, 3000u}, std::pair{2000u, 1500u}, std::pair{1024u, 683u}}) {
        Holder<IUndistortedBitmapSource> source;
        ASSERT_EQ(S_OK, createUndistortedSourceBGRA8(nullptr, kCode, &kLens, 2, 2, 1, source.put(), size));
        source->SetOutputSize(output.first, output.second);
        double expected[9], k[9];
        ASSERT_EQ(S_OK, source->GetWindowMatrix(expected));
        ASSERT_EQ(S_OK, computeUndistortedCameraMatrix(kCode, kLens, 4000, 3000, output.first, output.second, k));
        // The comparison is bit for bit, so the function has to arrive at the same doubles as the
        // source; a result that is merely close fails.
        EXPECT_EQ(0, std::memcmp(expected, k, sizeof k)) << output.first;
    }
    // Half the size, half the focal length.
    double full[9], half[9];
    ASSERT_EQ(S_OK, computeUndistortedCameraMatrix(kCode, kLens, 4000, 3000, 4000, 3000, full));
    ASSERT_EQ(S_OK, computeUndistortedCameraMatrix(kCode, kLens, 4000, 3000, 2000, 1500, half));
    // The tolerance is relative: for a focal length of 4000 it allows a difference of 0.000004.
    EXPECT_NEAR(full[0] / 2, half[0], 1e-9 * full[0]);

    // Failures leave the matrix as it was.
    double untouched[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    EXPECT_EQ(E_UNEXPECTED, computeUndistortedCameraMatrix(0x999, kLens, 4000, 3000, 10, 10, untouched));
    EXPECT_EQ(E_INVALIDARG, computeUndistortedCameraMatrix(kCode, kLens, 0, 3000, 10, 10, untouched));
    EXPECT_EQ(1.0, untouched[0]);
    EXPECT_EQ(9.0, untouched[8]);
}

TEST(WriteImageStripsTest, RowsGoOutInStripsOf32WithTheFourthChannelDropped)
{
    const struct {
        const char* name;
        std::uint32_t formatCode;
        Pixels input;
        GUID file;
        std::uint32_t fileBytes;
    } cases[] = {
        {"bgra to bgr", kUndistortedBgra8, {GUID_WICPixelFormat32bppBGRA, 4}, GUID_WICPixelFormat24bppBGR, 3},
        {"half rgba to rgb", kUndistortedRgbaHalf, {GUID_WICPixelFormat64bppRGBAHalf, 8},
         GUID_WICPixelFormat48bppRGBHalf, 6},
        {"rgba16 as it is", kUndistortedRgba16, {GUID_WICPixelFormat64bppRGBA, 8}, GUID_WICPixelFormat64bppRGBA, 8},
        {"bgra as it is", kUndistortedBgra8, {GUID_WICPixelFormat32bppBGRA, 4}, GUID_WICPixelFormat32bppBGRA, 4},
    };
    // Seventy rows split into 32 + 32 + 6, so the last strip is a partial one. At 37 pixels a
    // 24bpp row takes 111 bytes, not a multiple of four, so padded rows would show up in the
    // recorded writes.
    const std::uint32_t w = 37, h = 70;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The reference is a separate source with the same pixels, so reading it adds nothing to
        // the spy's request log.
        auto reference = makeSource(c.formatCode, c.input, w, h);
        auto source = makeSource(c.formatCode, c.input, w, h);
        auto spy = spyOn(source.get());
        auto encoder = makeEncoder();
        ASSERT_EQ(S_OK, writeImageStripsToEncoder(spy.get(), encoder.get(), c.file, nullptr));

        // Pairs of first row and row count as asked of the source. The writes below are pairs of
        // row count and bytes per row.
        const std::vector<std::pair<std::uint32_t, std::uint32_t>> strips = {{0, 32}, {32, 32}, {64, 6}};
        EXPECT_EQ(strips, spy->requests);
        auto& frame = encoder->frame();
        EXPECT_EQ(w, frame.width);
        EXPECT_EQ(h, frame.height);
        const std::vector<std::pair<std::uint32_t, std::uint32_t>> writes = {
            {32, w * c.fileBytes}, {32, w * c.fileBytes}, {6, w * c.fileBytes}};
        EXPECT_EQ(writes, frame.writes);
        EXPECT_EQ(1, frame.commits);
        EXPECT_EQ(1, encoder->commits);

        const std::uint32_t sourceBytes = c.input.bytes;
        const std::vector<std::uint8_t> expected = allRows(reference.get(), sourceBytes);
        ASSERT_EQ(std::size_t(w) * h * c.fileBytes, frame.bytes.size());
        // Compares only the leading bytes that the file format keeps. For BGRA to BGR, pixel 10 is
        // bytes 30 to 32 of the file against bytes 40 to 42 of the source; where the formats
        // match, the whole pixel is compared.
        for (std::size_t i = 0; i < std::size_t(w) * h; ++i)
            ASSERT_EQ(0, std::memcmp(&frame.bytes[i * c.fileBytes], &expected[i * sourceBytes], c.fileBytes))
                << "pixel " << i;
    }
}

TEST(WriteImageStripsTest, FormatsThatCannotBeWrittenFailBeforeAnyRowAndCommitNothing)
{
    const std::uint32_t w = 16, h = 40;
    const struct {
        const char* name;
        std::uint32_t formatCode;
        Pixels input;
        GUID file;
        // The format the fake frame answers with in place of the offered one. Only the last case
        // sets it, which separates a refused conversion (E_NOTIMPL) from an encoder that picks
        // another format (E_INVALIDARG).
        const GUID* frameAnswer;
        HRESULT expected;
    } cases[] = {
        {"float into bgr", kUndistortedRgbaFloat, {GUID_WICPixelFormat32bppBGRA, 4}, GUID_WICPixelFormat24bppBGR,
         nullptr, E_NOTIMPL},
        {"bgra into rgba16", kUndistortedBgra8, {GUID_WICPixelFormat32bppBGRA, 4}, GUID_WICPixelFormat64bppRGBA,
         nullptr, E_NOTIMPL},
        {"48bppRGB has no size entry", kUndistortedRgb16, {GUID_WICPixelFormat48bppRGB, 6},
         GUID_WICPixelFormat48bppRGB, nullptr, E_NOTIMPL},
        {"the encoder changes the format", kUndistortedBgra8, {GUID_WICPixelFormat32bppBGRA, 4},
         GUID_WICPixelFormat32bppBGRA, &GUID_WICPixelFormat24bppBGR, E_INVALIDARG},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto source = makeSource(c.formatCode, c.input, w, h);
        auto spy = spyOn(source.get());
        auto encoder = makeEncoder();
        encoder->frame().answer = c.frameAnswer;
        EXPECT_EQ(c.expected, writeImageStripsToEncoder(spy.get(), encoder.get(), c.file, nullptr));
        // The requested format reaches the frame even when the conversion is unsupported, so the
        // refusal comes after the offer but before the first row is read.
        EXPECT_EQ(c.file, encoder->frame().offered);
        EXPECT_TRUE(spy->requests.empty());
        EXPECT_TRUE(encoder->frame().writes.empty());
        EXPECT_EQ(0, encoder->frame().commits);
        EXPECT_EQ(0, encoder->commits);
    }
}

TEST(WriteImageStripsTest, FailingRowCopyEndsTheWriteUncommitted)
{
    auto source = makeSource(kUndistortedBgra8, {GUID_WICPixelFormat32bppBGRA, 4}, 20, 70);
    auto spy = spyOn(source.get());
    // Requests count from zero, so the second strip fails. Of the three strips that 70 rows need,
    // two are requested and only the first is written, and the source's own error code comes back
    // unchanged.
    spy->failRequest = 1;
    spy->failure = E_ABORT;
    auto encoder = makeEncoder();
    EXPECT_EQ(E_ABORT, writeImageStripsToEncoder(spy.get(), encoder.get(), GUID_WICPixelFormat24bppBGR, nullptr));
    EXPECT_EQ(2u, spy->requests.size());
    EXPECT_EQ(1u, encoder->frame().writes.size());
    EXPECT_EQ(0, encoder->frame().commits);
    EXPECT_EQ(0, encoder->commits);
}

TEST(WriteImageStripsTest, FillPixelGoesWhereTheSourceHasNoData)
{
    // A strong lens with the outer fit leaves empty corners.
    Holder<IWICBitmapSource> bitmap;
    ASSERT_EQ(S_OK, (createObject<IWICBitmapSource, MemoryBitmapSource>(
                        bitmap.put(), GUID_WICPixelFormat32bppBGRA, 40, 30, 4, std::vector<std::uint8_t>(40 * 30 * 4, 9))));
    CameraIntrinsics barrel = kLens;
    // Only this coefficient changes, and on a copy, so the shared lens stays mild for the other
    // tests.
    barrel.k1 = 0.4;
    Holder<IUndistortedBitmapSource> source;
    ASSERT_EQ(S_OK, createUndistortedSource(0, bitmap.get(), kCode, &barrel, kUndistortFitOuter,
                                            kUndistortFitToSource, 1, source.put(), nullptr));
    auto encoder = makeEncoder();
    const std::uint8_t fill[4] = {1, 2, 3, 4};
    ASSERT_EQ(S_OK, writeImageStripsToEncoder(source.get(), encoder.get(), GUID_WICPixelFormat32bppBGRA, fill));
    const std::vector<std::uint8_t>& bytes = encoder->frame().bytes;
    ASSERT_GE(bytes.size(), 4u);
    EXPECT_EQ(0, std::memcmp(bytes.data(), fill, 4)); // the top-left corner
    std::size_t inside = 0;
    // Every input byte is 9, so a pixel with 9 in its first and fourth bytes came from the image
    // and not from the fill. The threshold of size / 8 is half the pixels: 4800 bytes hold 1200
    // pixels, and more than 600 must match.
    for (std::size_t i = 0; i < bytes.size(); i += 4)
        inside += bytes[i] == 9 && bytes[i + 3] == 9;
    EXPECT_GT(inside, bytes.size() / 8);
}

TEST(WriteImageStripsTest, NoAllocationFailureIsReportedAsABadArgument)
{
    // Each allocation of the call fails in turn: whichever it is, the answer
    // is a memory failure, never the row copy's complaint about its buffer.
    const std::uint32_t w = 24, h = 40;
    bool completed = false;
    // Once `n` reaches the number of allocations the call makes, nothing fails any more and S_OK
    // ends the loop. The bound of 64 stops a call that never succeeds, which the final check then
    // reports.
    for (int n = 0; n < 64 && !completed; ++n) {
        auto source = makeSource(kUndistortedBgra8, {GUID_WICPixelFormat32bppBGRA, 4}, w, h);
        auto encoder = makeEncoder();
        HRESULT hr;
        {
            // The scope covers just the call under test, so building the source and encoder and
            // reporting results allocate normally.
            vm::testing::FailAllocations failing(n);
            hr = writeImageStripsToEncoder(source.get(), encoder.get(), GUID_WICPixelFormat24bppBGR, nullptr);
        }
        EXPECT_NE(E_INVALIDARG, hr) << "allocation " << n;
        if (hr == S_OK)
            completed = true;
        else
            EXPECT_EQ(E_OUTOFMEMORY, hr) << "allocation " << n;
    }
    EXPECT_TRUE(completed);
}

TEST(WriteImageInStripsTest, FilesAreReplacedOnlyWhenTheWholeImageWasWritten)
{
    const std::filesystem::path folder = freshFolder("files");
    const std::filesystem::path target = folder / "out.png";
    auto source = makeSource(kUndistortedBgra8, {GUID_WICPixelFormat32bppBGRA, 4}, 33, 70);
    const std::vector<std::uint8_t> expected = allRows(source.get(), 4);
    ASSERT_EQ(S_OK, writeImageInStrips(source.get(), wide(target).c_str(), GUID_ContainerFormatPng,
                                       GUID_WICPixelFormat24bppBGR, nullptr));
    {
        ImagingHelper helper;
        Holder<IWICBitmapSource> frame;
        ASSERT_EQ(S_OK, helper.openImageFrame(wide(target).c_str(), frame.put()));
        GUID format{};
        ASSERT_EQ(S_OK, frame->GetPixelFormat(&format));
        EXPECT_EQ(GUID_WICPixelFormat24bppBGR, format);
        std::vector<std::uint8_t> decoded(33 * 70 * 3);
        ASSERT_EQ(S_OK, frame->CopyPixels(nullptr, 33 * 3, std::uint32_t(decoded.size()), decoded.data()));
        // PNG is lossless, so the decoded colours must equal the source bytes exactly, with the
        // fourth byte of each source pixel left out.
        for (std::size_t i = 0; i < 33 * 70; ++i)
            ASSERT_EQ(0, std::memcmp(&decoded[i * 3], &expected[i * 4], 3)) << "pixel " << i;
    }

    // A float source cannot become 24bppBGR: the file and its folder stay
    // exactly as they were.
    std::ofstream(target, std::ios::binary | std::ios::trunc) << "previous";
    Holder<IUndistortedBitmapSource> floats;
    const std::uint32_t size[2] = {33, 70};
    ASSERT_EQ(S_OK, createUndistortedSource(kUndistortedRgbaFloat, nullptr, kCode, &kLens, 2, 2, 1, floats.put(), size));
    EXPECT_EQ(E_NOTIMPL, writeImageInStrips(floats.get(), wide(target).c_str(), GUID_ContainerFormatPng,
                                            GUID_WICPixelFormat24bppBGR, nullptr));
    // A source without pixels fails in its first row copy, after the frame
    // was set up.
    Holder<IUndistortedBitmapSource> geometry;
    ASSERT_EQ(S_OK, createUndistortedSource(kUndistortedBgra8, nullptr, kCode, &kLens, 2, 2, 1, geometry.put(), size));
    // The file format equals the source format here, so the format check passes and the failure
    // can only come later, from the missing pixels.
    EXPECT_EQ(E_UNEXPECTED, writeImageInStrips(geometry.get(), wide(target).c_str(), GUID_ContainerFormatPng,
                                               GUID_WICPixelFormat32bppBGRA, nullptr));
    std::ifstream in(target, std::ios::binary);
    // The parentheses around the first iterator keep this line from being parsed as a function
    // declaration.
    const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ("previous", content);
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // An exact listing also catches a temporary or partial file left beside the target by either
    // failed write.
    EXPECT_EQ(std::vector<std::string>{"out.png"}, names);

    EXPECT_EQ(E_INVALIDARG, writeImageInStrips(nullptr, wide(target).c_str(), GUID_ContainerFormatPng,
                                               GUID_WICPixelFormat24bppBGR, nullptr));
    std::filesystem::remove_all(folder);
}

} // namespace
} // namespace vm
