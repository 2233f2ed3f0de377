/*
 * Tests an image object that wraps an undistorted source, gives it a name and copies rectangles
 * out of it in strips. Real sources over random bitmaps supply the pixels, and a spy placed
 * between image and source records the row requests and can fail a chosen one. Expected pixels
 * come from a second, identically built source that is read in one piece, so the strip logic is
 * checked against a path that does not use it. Reference counts taken before and after calls show
 * when the image takes and gives up its source.
 */
#include "applications/imaging/camera/named_image.h"

#include "applications/core/base/memory.h"
#include "applications/imaging/camera/testing/memory_bitmap_source.h"
#include "applications/imaging/camera/testing/undistorted_output_fakes.h"
#include "applications/imaging/camera/undistorted_image_output.h"
#include "applications/imaging/image/imaging_helper.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace vm {
namespace {

using testing::MemoryBitmapSource;
using testing::SpyUndistortedSource;

constexpr CameraModelCode kCode = 0x102;
// Shared by all sources here, so two sources of equal size and format render the same pixels.
constexpr CameraIntrinsics kLens{0.9, 0.01, -0.02, 1.0, 0.0, -0.05, 0.01, 0.0, 0.0, 0.0, 0.0};

// Builds a source over a BGRA8 bitmap whatever the output format, leaving the conversion to the
// source. The fixed seed makes the result repeatable: two calls with the same arguments give
// separate objects with equal content, which the strip test relies on.
Holder<IUndistortedBitmapSource> makeSource(std::uint32_t formatCode, std::uint32_t w, std::uint32_t h)
{
    std::mt19937 rng(3);
    std::vector<std::uint8_t> pixels(std::size_t(w) * h * 4);
    for (std::uint8_t& b : pixels)
        b = std::uint8_t(rng());
    Holder<IWICBitmapSource> bitmap;
    EXPECT_EQ(S_OK, (createObject<IWICBitmapSource, MemoryBitmapSource>(bitmap.put(), GUID_WICPixelFormat32bppBGRA,
                                                                        w, h, 4, std::move(pixels))));
    Holder<IUndistortedBitmapSource> source;
    EXPECT_EQ(S_OK, createUndistortedSource(formatCode, bitmap.get(), kCode, &kLens, 2, 2, 1, source.put(), nullptr));
    // Pins the output to w x h; otherwise the size would follow from the lens and the fit
    // settings.
    source->SetOutputSize(w, h);
    return source;
}

// Renders the whole output with a single CopyRows call and returns it without row gaps. The block
// and the back value are both 16-byte aligned because the float format refuses misaligned buffers,
// which a plain vector need not satisfy.
std::vector<std::uint8_t> allRows(IUndistortedBitmapSource* source, std::uint32_t bytesPerPixel)
{
    std::uint32_t w = 0, h = 0;
    EXPECT_EQ(S_OK, source->GetSize(&w, &h));
    const std::size_t size = std::size_t(w) * h * bytesPerPixel;
    std::uint8_t* block = static_cast<std::uint8_t*>(allocateAlignedBlock(size, 16));
    alignas(16) const std::uint8_t back[16] = {};
    EXPECT_EQ(S_OK, source->CopyRows(0, h, block, back));
    std::vector<std::uint8_t> rows(block, block + size);
    freeBlock(block);
    return rows;
}

// Reads the count with no net change: with one holder, AddRef makes it 2 and Release returns 1.
// The object must be alive, and the results are meant for comparison with an earlier reading.
std::uint32_t referencesOf(IUnknown* object)
{
    object->AddRef();
    return object->Release();
}

TEST(NamedImageTest, CreationRefusesBadCodesAndSourcesWithoutTakingAReference)
{
    auto source = makeSource(kUndistortedBgra8, 8, 8);
    auto wide = makeSource(kUndistortedRgba16, 8, 8);
    const std::uint32_t before = referencesOf(source.get());
    for (std::uint32_t code : {1u, 3u, 6u, 7u, 9u, 0xFFFFFFFFu}) {
        IImageSource* image = reinterpret_cast<IImageSource*>(0x1);
        EXPECT_EQ(E_INVALIDARG, createNamedImage(&image, u"x", code, source.get())) << code;
        // The out pointer is cleared on refusal, so a caller never sees the old value 0x1.
        EXPECT_EQ(nullptr, image);
    }
    Holder<IImageSource> image;
    EXPECT_EQ(E_INVALIDARG, createNamedImage(image.put(), u"x", 0, nullptr));
    // A source of another pixel size would overrun the 4-byte strips.
    EXPECT_EQ(E_INVALIDARG, createNamedImage(image.put(), u"x", 0, wide.get()));
    EXPECT_EQ(E_INVALIDARG, createNamedImage(image.put(), u"x", 2, source.get()));
    EXPECT_EQ(E_POINTER, createNamedImage(nullptr, u"x", 0, source.get()));
    // Checked once after all the refusals, since a reference kept by one of them would still show
    // here.
    EXPECT_EQ(before, referencesOf(source.get()));

    // A null name is allowed; the image holds the source until it goes.
    ASSERT_EQ(S_OK, createNamedImage(image.put(), nullptr, 0, source.get()));
    EXPECT_EQ(before + 1, referencesOf(source.get()));
    Holder<INamedImage> named;
    EXPECT_EQ(S_OK, image.queryTo(named));
    // Both holders refer to the same image, so both must let go before it is destroyed and returns
    // its reference to the source.
    named.reset();
    image.reset();
    EXPECT_EQ(before, referencesOf(source.get()));
}

// Gives "?" when there is no string or its buffer cannot be read, so a missing name fails the
// comparison instead of crashing the test.
std::u16string nameOf(INamedImage* image)
{
    StringHolder name;
    EXPECT_EQ(S_OK, image->GetName(name.put()));
    const char16_t* chars = nullptr;
    std::uint64_t count = 0;
    if (!name || FAILED(name->GetBuffer(&chars, &count)))
        return u"?";
    return std::u16string(chars, std::size_t(name->GetLength()));
}

TEST(NamedImageTest, ReinitialisingSwapsTheSourceOrLeavesTheImageAlone)
{
    auto first = makeSource(kUndistortedBgra8, 8, 6);
    auto second = makeSource(kUndistortedBgra8, 4, 2);
    const std::uint32_t firstBefore = referencesOf(first.get()), secondBefore = referencesOf(second.get());
    Holder<IImageSource> image;
    ASSERT_EQ(S_OK, createNamedImageFrom(nullptr, 0, first.get(), image.put()));
    Holder<INamedImage> named;
    ASSERT_EQ(S_OK, image.queryTo(named));
    EXPECT_EQ(u"UNDEFINED", nameOf(named.get()));

    // A bad code changes nothing, not even the new source's count.
    EXPECT_EQ(E_INVALIDARG, named->Reinitialise(u"b", 1, second.get()));
    // Both counts matter: the new source must not be retained and the old one must not be dropped
    // before the code has been accepted.
    EXPECT_EQ(secondBefore, referencesOf(second.get()));
    EXPECT_EQ(firstBefore + 1, referencesOf(first.get()));
    EXPECT_EQ(8u, image->getWidth());
    EXPECT_EQ(u"UNDEFINED", nameOf(named.get()));

    ASSERT_EQ(S_OK, named->Reinitialise(u"second.png", 0, second.get()));
    EXPECT_EQ(firstBefore, referencesOf(first.get())) << "the first source is released";
    EXPECT_EQ(secondBefore + 1, referencesOf(second.get()));
    // The size is read through the interface pointer obtained before the swap, so existing users
    // of the image see the new source at once.
    EXPECT_EQ(4u, image->getWidth());
    EXPECT_EQ(2u, image->getHeight());
    EXPECT_EQ(u"second.png", nameOf(named.get()));
}

TEST(NamedImageTest, RectanglesAreRenderedInStripsOf32Rows)
{
    struct Case {
        const char* name;
        std::uint32_t formatCode, pixelBytes;
        // Both corners are inclusive, in the order left, top, right, bottom: {3, 10, 20, 109}
        // covers 18 columns and 100 rows.
        ImageRect rect;
        // Expected CopyRows requests as pairs of first row and row count. Strips start at the top
        // of the rectangle, not at multiples of 32: 100 rows from row 10 give 10, 42 and 74 with
        // 32 rows each, then 106 with 4. Exactly 64 rows must not cause an empty third request.
        std::vector<std::pair<std::uint32_t, std::uint32_t>> reads;
    };
    const Case cases[] = {
        {"100 rows", kUndistortedBgra8, 4, {3, 10, 20, 109}, {{10, 32}, {42, 32}, {74, 32}, {106, 4}}},
        {"64 rows", kUndistortedBgra8, 4, {0, 0, 29, 63}, {{0, 32}, {32, 32}}},
        {"one pixel", kUndistortedBgra8, 4, {29, 119, 29, 119}, {{119, 1}}},
        {"float rows", kUndistortedRgbaFloat, 16, {5, 40, 9, 80}, {{40, 32}, {72, 9}}},
    };
    const std::uint32_t w = 30, h = 120;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto reference = makeSource(c.formatCode, w, h);
        auto source = makeSource(c.formatCode, w, h);
        Holder<IUndistortedBitmapSource> spyHolder;
        ASSERT_EQ(S_OK, (createObject<IUndistortedBitmapSource, SpyUndistortedSource>(spyHolder.put(), source.get())));
        auto* spy = static_cast<SpyUndistortedSource*>(spyHolder.get());
        Holder<IImageSource> image;
        ASSERT_EQ(S_OK, createNamedImage(image.put(), u"photo.jpg", c.formatCode, spyHolder.get()));
        EXPECT_EQ(w, image->getWidth());
        EXPECT_EQ(h, image->getHeight());
        EXPECT_EQ(c.formatCode, image->getPixelType());

        const std::uint32_t cols = std::uint32_t(c.rect.right - c.rect.left + 1);
        const std::uint32_t rows = std::uint32_t(c.rect.bottom - c.rect.top + 1);
        // In the first case this is 18 * 4 + 12 = 84 bytes.
        const std::uint32_t stride = cols * c.pixelBytes + 12; // a gap the copy must leave alone
        std::vector<std::uint8_t> buffer(std::size_t(stride) * rows, 0xEE);
        ASSERT_EQ(S_OK, image->copyPixels(&c.rect, buffer.data(), std::uint32_t(buffer.size()), stride));
        EXPECT_EQ(c.reads, spy->requests);

        const std::vector<std::uint8_t> expected = allRows(reference.get(), c.pixelBytes);
        for (std::uint32_t y = 0; y < rows; ++y) {
            const std::uint8_t* got = &buffer[std::size_t(y) * stride];
            // Finds the same pixel in the full image, whose rows are w pixels long: the first case
            // starts at (10 * 30 + 3) * 4 = 1212.
            const std::uint8_t* want =
                &expected[(std::size_t(c.rect.top + y) * w + std::size_t(c.rect.left)) * c.pixelBytes];
            ASSERT_EQ(0, std::memcmp(got, want, std::size_t(cols) * c.pixelBytes)) << "row " << y;
            for (std::uint32_t g = cols * c.pixelBytes; g < stride; ++g)
                ASSERT_EQ(0xEE, got[g]);
        }
    }
}

TEST(NamedImageTest, CopiesOutsideTheImageOrTheBufferAreRefused)
{
    auto source = makeSource(kUndistortedBgra8, 10, 8);
    Holder<IImageSource> image;
    ASSERT_EQ(S_OK, createNamedImage(image.put(), u"a", 0, source.get()));
    std::vector<std::uint8_t> buffer(10 * 8 * 4);
    const std::uint32_t stride = 40, size = std::uint32_t(buffer.size());
    // Each entry breaks one rule and keeps the others. Column 10 and row 8 are just outside
    // because the corners are inclusive; 8 * 40 - 1 = 319 bytes is one short of the whole image;
    // and a stride of 39 is one short of ten 4-byte pixels, although two such rows would easily
    // fit the buffer.
    const struct {
        const char* name;
        ImageRect rect;
        std::uint32_t size, stride;
    } refused[] = {
        {"left of the image", {-1, 0, 3, 3}, size, stride},
        {"above the image", {0, -1, 3, 3}, size, stride},
        {"past the right edge", {0, 0, 10, 3}, size, stride},
        {"past the bottom", {0, 0, 3, 8}, size, stride},
        {"x1 < x0", {4, 0, 3, 3}, size, stride},
        {"y1 < y0", {0, 4, 3, 3}, size, stride},
        {"buffer below rows x stride", {0, 0, 9, 7}, 8 * stride - 1, stride},
        {"stride below the row", {0, 0, 9, 1}, size, 39},
    };
    for (const auto& r : refused)
        EXPECT_EQ(E_INVALIDARG, image->copyPixels(&r.rect, buffer.data(), r.size, r.stride)) << r.name;
    // Size 0: the caller vouches for the room.
    EXPECT_EQ(S_OK, image->copyPixels(nullptr, buffer.data(), 0, stride));
    EXPECT_EQ(E_INVALIDARG, image->copyPixels(nullptr, nullptr, size, stride));
}

TEST(NamedImageTest, FailuresOfTheStripAndTheSourcePassUp)
{
    // 40 rows need two strips, 32 and 8, so that the second read can fail after the first has
    // succeeded.
    auto source = makeSource(kUndistortedBgra8, 10, 40);
    Holder<IUndistortedBitmapSource> spyHolder;
    ASSERT_EQ(S_OK, (createObject<IUndistortedBitmapSource, SpyUndistortedSource>(spyHolder.put(), source.get())));
    auto* spy = static_cast<SpyUndistortedSource*>(spyHolder.get());
    Holder<IImageSource> image;
    ASSERT_EQ(S_OK, createNamedImage(image.put(), u"a", 0, spyHolder.get()));
    std::vector<std::uint8_t> buffer(10 * 40 * 4);
    {
        // Allocations fail only until the closing brace, so the copy further down gets its strip
        // again.
        vm::testing::FailAllocations failing(0);
        EXPECT_EQ(E_OUTOFMEMORY, image->copyPixels(nullptr, buffer.data(), 0, 40));
    }
    // The strip is allocated before the source is asked for rows.
    EXPECT_TRUE(spy->requests.empty());
    // Counted from 0, so this is the second strip; no request has been recorded yet.
    spy->failRequest = 1;
    spy->failure = E_ABORT;
    EXPECT_EQ(E_ABORT, image->copyPixels(nullptr, buffer.data(), 0, 40));
    EXPECT_EQ(2u, spy->requests.size());
}

TEST(NamedImageTest, CameraRecordIsTheWindowMatrixThenThePose)
{
    auto source = makeSource(kUndistortedBgra8, 64, 48);
    Holder<IImageSource> image;
    ASSERT_EQ(S_OK, createNamedImage(image.put(), u"a", 0, source.get()));
    Holder<INamedImage> named;
    ASSERT_EQ(S_OK, image.queryTo(named));
    double pose[12];
    for (int i = 0; i < 12; ++i)
        pose[i] = 0.5 * i - 2;
    // 21 values: 9 for the window matrix, then 12 for the pose.
    double record[21], window[9];
    ASSERT_EQ(S_OK, named->GetCameraRecord(pose, record));
    ASSERT_EQ(S_OK, source->GetWindowMatrix(window));
    // Compared bit for bit, because the record must hold the source's own matrix, not a recomputed
    // one that is merely close.
    EXPECT_EQ(0, std::memcmp(record, window, sizeof window));
    EXPECT_EQ(0, std::memcmp(record + 9, pose, sizeof pose));

    // An unusable geometry: the pose is not copied.
    source->SetOutputSize(0, 0);
    double untouched[21] = {};
    EXPECT_EQ(E_INVALIDARG, named->GetCameraRecord(pose, untouched));
    // pose[0] is -2, so a copied pose would replace the 0 in this slot.
    EXPECT_EQ(0.0, untouched[9]);
}

} // namespace
} // namespace vm
