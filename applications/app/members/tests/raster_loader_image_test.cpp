/*
 * Checks the two adapters between raster images and loader images: one shows a raster as a loader
 * image, the other shows a loader image as a raster. Two small fakes stand at the ends, a raster
 * that has a shape but no pixels and a loader image whose answers the test sets. Pixels are passed
 * through by pointer in both directions, and each adapter keeps what it wraps alive. The cases
 * cover byte sizes, refused arguments, persisting, and a raster wrapped in both adapters at once.
 */
#include "applications/app/members/raster_loader_image.h"

#include "applications/imaging/diskcache/disk_cache.h"
#include "applications/imaging/image/imaging_helper.h"
#include "applications/imaging/image/raster_image.h"
#include "platform/testing/temp_folder_test.h"
#include "platform/wide_text.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

namespace vm {
namespace {

// A raster of any size and pixel type without a pixel block.
class ShapeOnlyRaster final : public ComObject<ShapeOnlyRaster, IRasterImage> {
public:
    // Allows a large or unknown pixel type to be described without memory for it; with no block
    // behind it, getPixels answers null.
    ShapeOnlyRaster(std::uint32_t width, std::uint32_t height, std::uint32_t type)
        : width_(width), height_(height), type_(type)
    {
    }
    std::uint32_t getWidth() override { return width_; }
    std::uint32_t getHeight() override { return height_; }
    std::uint32_t getPixelType() override { return type_; }
    HRESULT copyPixels(const ImageRect*, void*, std::uint32_t, std::uint32_t) override { return E_NOTIMPL; }
    void* getPixels() override { return nullptr; }

private:
    std::uint32_t width_;
    std::uint32_t height_;
    std::uint32_t type_;
};

// A loader image whose size the test changes and whose answers it sets.
class ScriptedLoaderImage final : public ComObject<ScriptedLoaderImage, ILoaderImage> {
public:
    HRESULT getSize(std::uint32_t* w, std::uint32_t* h) override
    {
        // A scripted failure returns before the outputs are written, so the caller's values stay
        // untouched.
        if (FAILED(sizeResult))
            return sizeResult;
        *w = width;
        *h = height;
        return S_OK;
    }
    HRESULT getPixels(std::uint32_t** out) override
    {
        *out = pixels;
        // The pointer is stored even when it is null; the result tells whether there are pixels.
        return pixels ? S_OK : E_FAIL;
    }
    // Widened to 64 bits before multiplying, so that large dimensions do not overflow in 32 bits.
    std::uint64_t getByteSize() override { return std::uint64_t(width) * height * 4; }
    HRESULT persist(IFileDiskCache*, IUnknown*) override { return S_OK; }

    // The size and answers are public so that a test can change them after the image has been
    // wrapped.
    std::uint32_t width = 7;
    std::uint32_t height = 3;
    std::uint32_t* pixels = nullptr;
    HRESULT sizeResult = S_OK;
};

// Lists files and folders at every depth. A set makes two listings comparable whatever order the
// directory iterator returns.
std::set<std::string> filesUnder(const std::filesystem::path& folder)
{
    std::set<std::string> names;
    for (const auto& item : std::filesystem::recursive_directory_iterator(folder))
        names.insert(item.path().string());
    return names;
}

class RasterLoaderImageTest : public testing::TempFolderTest {
protected:
    RasterLoaderImageTest() : TempFolderTest("vm-raster-loader-image") {}
};

TEST(RasterLoaderImage, ByteSizeFollowsThePixelTypeOfTheRaster)
{
    struct Case {
        std::uint32_t type;
        std::uint64_t bytes; // of 100 x 50 pixels
    };
    // 5000 pixels at 4 bytes give 20000, at 1 byte 5000, at 16 bytes 80000 and at 6 bytes 30000.
    // Type 99 has no known pixel size, so its total is 0.
    const Case cases[] = {
        {kPixelBgra8, 20000},     {kPixelRgba8, 20000}, {kPixelGray8, 5000},
        {kPixelRgbaFloat, 80000}, {kPixelRgb16, 30000}, {99, 0}, // an unknown type counts nothing
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        Holder<IRasterImage> raster(new ShapeOnlyRaster(100, 50, c.type));
        Holder<ILoaderImage> image;
        ASSERT_EQ(createRasterLoaderImage(image.put(), raster.get()), S_OK);
        EXPECT_EQ(image->getByteSize(), c.bytes);
        std::uint32_t w = 0, h = 0;
        ASSERT_EQ(image->getSize(&w, &h), S_OK);
        EXPECT_EQ(w, 100u);
        EXPECT_EQ(h, 50u);
        // Without a pixel block there are no pixels to hand out.
        std::uint32_t* pixels = reinterpret_cast<std::uint32_t*>(1);
        EXPECT_EQ(image->getPixels(&pixels), E_FAIL);
        EXPECT_EQ(pixels, nullptr);
    }
}

TEST_F(RasterLoaderImageTest, HandsOutTheRasterPixelsAndPersistsNothing)
{
    Holder<IRasterImage> raster;
    ASSERT_EQ(makeRgba8Image(raster.put(), 100, 50), S_OK);
    Holder<ILoaderImage> image;
    ASSERT_EQ(createRasterLoaderImage(image.put(), raster.get()), S_OK);
    std::uint32_t* pixels = nullptr;
    ASSERT_EQ(image->getPixels(&pixels), S_OK);
    // The same address means that the adapter lends the raster's own block instead of copying it.
    EXPECT_EQ(static_cast<void*>(pixels), raster->getPixels());
    EXPECT_EQ(image->getByteSize(), 20000u);

    const std::filesystem::path folder = dir_ / "cache";
    Holder<IFileDiskCache> cache;
    ASSERT_EQ(createDiskCache(kDiskCacheGivenFolder, utf8ToUtf16(folder.string()).c_str(), cache.put()), S_OK);
    // Taken after the cache was created, so anything it puts into the folder by itself is already
    // counted and a difference could come from persist alone.
    const std::set<std::string> before = filesUnder(folder);
    EXPECT_EQ(image->persist(cache.get(), raster.get()), S_FALSE);
    EXPECT_EQ(filesUnder(folder), before);
    // S_FALSE with null arguments too: the adapter has nothing to store and needs neither the
    // cache nor the key object.
    EXPECT_EQ(image->persist(nullptr, nullptr), S_FALSE);
    ASSERT_EQ(cache->close(), S_OK);
}

TEST(RasterLoaderImage, RefusesWhatItCannotWrap)
{
    Holder<IRasterImage> raster(new ShapeOnlyRaster(1, 1, kPixelBgra8));
    // A dummy address again: a refused source must also set the output to null, so the caller is
    // not left with a stale pointer.
    ILoaderImage* image = reinterpret_cast<ILoaderImage*>(1);
    EXPECT_EQ(createRasterLoaderImage(&image, nullptr), E_INVALIDARG);
    EXPECT_EQ(image, nullptr);
    EXPECT_EQ(createRasterLoaderImage(nullptr, raster.get()), E_POINTER);

    IRasterImage* reader = reinterpret_cast<IRasterImage*>(1);
    EXPECT_EQ(createLoaderImageRaster(&reader, nullptr), E_INVALIDARG);
    EXPECT_EQ(reader, nullptr);
    Holder<ScriptedLoaderImage> scripted(new ScriptedLoaderImage);
    EXPECT_EQ(createLoaderImageRaster(nullptr, scripted.get()), E_POINTER);
    // Wrapping asks the loader image for its size at once, and a failure there is returned
    // unchanged instead of being turned into a general error.
    scripted->sizeResult = E_ACCESSDENIED;
    EXPECT_EQ(createLoaderImageRaster(&reader, scripted.get()), E_ACCESSDENIED);
    EXPECT_EQ(reader, nullptr);
}

TEST(LoaderImageRaster, ShowsTheImageWithTheSizeItHadWhenWrapped)
{
    // Room for 7 x 3 pixels, the scripted image's initial size.
    std::uint32_t block[21] = {};
    Holder<ScriptedLoaderImage> scripted(new ScriptedLoaderImage);
    Holder<IRasterImage> reader;
    ASSERT_EQ(createLoaderImageRaster(reader.put(), scripted.get()), S_OK);
    // Changed after wrapping: the reader must go on showing 7 x 3, as it read the size once when
    // it was created.
    scripted->width = 70;
    scripted->height = 30;
    EXPECT_EQ(reader->getWidth(), 7u);
    EXPECT_EQ(reader->getHeight(), 3u);
    EXPECT_EQ(reader->getPixelType(), 0u);
    // The arguments fit the image, with 28 bytes for a row of 7 pixels at 4 bytes each, so the
    // refusal is not caused by a bad size.
    EXPECT_EQ(reader->copyPixels(nullptr, block, sizeof(block), 28), E_NOTIMPL);
    // The pixel pointer is asked for at every call.
    EXPECT_EQ(reader->getPixels(), nullptr);
    scripted->pixels = block;
    EXPECT_EQ(reader->getPixels(), static_cast<void*>(block));
}

// Wraps a raster twice, so size and pixel address have to survive both adapters.
TEST(LoaderImageRaster, ARasterRoundTripsThroughTheLoaderImage)
{
    Holder<IRasterImage> raster;
    ASSERT_EQ(makeRgba8Image(raster.put(), 5, 4), S_OK);
    Holder<ILoaderImage> image;
    ASSERT_EQ(createRasterLoaderImage(image.put(), raster.get()), S_OK);
    Holder<IRasterImage> reader;
    ASSERT_EQ(createLoaderImageRaster(reader.put(), image.get()), S_OK);
    EXPECT_EQ(reader->getWidth(), 5u);
    EXPECT_EQ(reader->getHeight(), 4u);
    EXPECT_EQ(reader->getPixels(), raster->getPixels());
    // The reader holds the image, which holds the raster.
    image.reset();
    raster.reset();
    // With both outside references gone, the chain of holders is all that keeps the pixel block
    // alive. There is no raster left to compare with, so the check is for a non-null pointer.
    EXPECT_NE(reader->getPixels(), nullptr);
}

} // namespace
} // namespace vm
