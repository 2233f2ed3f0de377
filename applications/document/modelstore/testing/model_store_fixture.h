// A test fixture with a disk cache in a fresh folder of its own, and small
// page images.
#pragma once

#include "applications/core/streams/memory_stream.h"
#include "applications/document/modelstore/testing/model_block_writers.h"
#include "applications/imaging/codecs/wic_types.h"
#include "applications/imaging/diskcache/disk_cache.h"
#include "applications/imaging/image/imaging_helper.h"
#include "applications/imaging/image/raster_image.h"
#include "platform/testing/temp_folder_test.h"
#include "platform/wide_text.h"

#include <gtest/gtest.h>

namespace vm::testing {

// Gives each test an open disk cache in a folder below dir_, and shuts it down before the base
// class tears down. The free helpers beside it make an image with known pixels, encode one as PNG
// bytes and compare two, so a test can check what comes back from storage.
class ModelStoreTest : public TempFolderTest {
protected:
    ModelStoreTest() : TempFolderTest("vm-model-store") {}
    void SetUp() override
    {
        TempFolderTest::SetUp();
        ASSERT_EQ(S_OK, createDiskCache(kDiskCacheGivenFolder, utf8ToUtf16((dir_ / "cache").string()).c_str(),
                                        cache_.put()));
    }
    void TearDown() override
    {
        // The cache is null here if SetUp failed to create it.
        if (cache_)
            cache_->close();
        cache_.reset();
        TempFolderTest::TearDown();
    }

    Holder<IFileDiskCache> cache_;
};

// A size × size BGRA image whose pixels tell where they are.
inline Holder<IRasterImage> patternImage(std::uint32_t size, std::uint8_t seed)
{
    Holder<IRasterImage> image;
    if (FAILED(makeRgba8Image(image.put(), size, size)))
        return {};
    auto* p = static_cast<std::uint8_t*>(image->getPixels());
    for (std::uint32_t i = 0; i < size * size; ++i) {
        // Values wrap at 256: with seed 250, pixel 20 gets 270 - 256 = 14, then 60, 250 and 255.
        p[4 * i] = std::uint8_t(i + seed);
        p[4 * i + 1] = std::uint8_t(i * 3);
        p[4 * i + 2] = seed;
        p[4 * i + 3] = 255;
    }
    return image;
}

inline Bytes pngOf(IRasterImage* image)
{
    Holder<IStream> stream;
    if (FAILED(createPagedMemoryStream(stream.put())))
        return {};
    ImagingHelper helper;
    const std::uint32_t w = image->getWidth();
    // The row stride is w * 4, so rows must be packed without padding.
    if (FAILED(helper.writeBitmapToStream(stream.get(), GUID_ContainerFormatPng, GUID_WICPixelFormat32bppBGRA, w,
                                          image->getHeight(), w * 4, image->getPixels())))
        return {};
    return streamBytes(stream.get());
}

inline bool samePixels(IRasterImage* a, IRasterImage* b)
{
    // Sizes must match before memcmp, which reads the byte count of a from both images.
    if (!a || !b || a->getWidth() != b->getWidth() || a->getHeight() != b->getHeight())
        return false;
    return std::memcmp(a->getPixels(), b->getPixels(), std::size_t(a->getWidth()) * a->getHeight() * 4) == 0;
}

} // namespace vm::testing
