/*
 * Checks how loader images are decoded, using synthetic frames held in memory and small files in a
 * temporary folder. flat() makes a frame of one colour, optionally with an embedded thumbnail, and
 * decodeLoaderImage runs on it so that size, colour and byte count can be compared with a table.
 * The file tests go through loadImageFile instead, with a real PNG, a text file and a missing
 * path. The last test steps a clock by hand, so the time a decode seems to take decides whether
 * persist leaves an entry in the fixture's disk cache.
 */
#include "applications/ui/loader/image_file_loading.h"

#include "applications/imaging/image/imaging_helper.h"
#include "applications/ui/loader/thumbnail_bitmap.h"
#include "applications/ui/views2d/tiled_image.h"
#include "platform/testing/temp_folder_test.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace vm {
namespace {

// Copies each char into one UTF-16 unit without decoding, so it holds for ASCII text only.
std::u16string wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// A BGRA picture of one colour, made row by row on demand, so a
// 4000 x 3000 source costs nothing to hold.
class FlatSource : public ComObject<FlatSource, IWICBitmapFrameDecode> {
public:
    // The colour is kept as the 32-bit word each pixel gets: 0xFF336699 lies in little-endian
    // memory as 99 66 33 FF, which is blue, green, red, alpha.
    HRESULT init(std::uint32_t w, std::uint32_t h, std::uint32_t colour, IWICBitmapSource* thumbnail)
    {
        width_ = w;
        height_ = h;
        colour_ = colour;
        thumbnail_.retain(thumbnail);
        return S_OK;
    }
    // One pointer serves all three ids because IWICBitmapFrameDecode derives from IWICBitmapSource
    // and that from IUnknown. The caller owns the added reference, and a refusal clears the out
    // pointer, as COM requires.
    HRESULT QueryInterface(const IID& iid, void** out) override
    {
        if (iid == IWICBitmapSource::IID_ || iid == IWICBitmapFrameDecode::IID_ || iid == IID_IUnknown) {
            AddRef();
            *out = static_cast<IWICBitmapFrameDecode*>(this);
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    HRESULT GetSize(std::uint32_t* w, std::uint32_t* h) override
    {
        *w = width_;
        *h = height_;
        return S_OK;
    }
    HRESULT GetPixelFormat(WICPixelFormatGUID* format) override
    {
        *format = GUID_WICPixelFormat32bppBGRA;
        return S_OK;
    }
    HRESULT GetResolution(double* x, double* y) override
    {
        *x = *y = 96;
        return S_OK;
    }
    HRESULT CopyPalette(IWICPalette*) override { return E_NOTIMPL; }
    HRESULT CopyPixels(const WICRect* rect, std::uint32_t stride, std::uint32_t size, std::uint8_t* buffer) override
    {
        const WICRect all{0, 0, std::int32_t(width_), std::int32_t(height_)};
        const WICRect r = rect ? *rect : all;
        // Negative origins are refused before the sums are cast to unsigned. A rectangle may touch
        // the right and bottom edges but not pass them.
        if (r.X < 0 || r.Y < 0 || std::uint32_t(r.X + r.Width) > width_ || std::uint32_t(r.Y + r.Height) > height_)
            return E_INVALIDARG;
        // The last row needs its pixels only, not a full stride: 3 rows of 10 pixels at stride 64
        // need 2 * 64 + 40 = 168 bytes. The 64-bit product keeps a large stride from wrapping.
        if (r.Height > 0 && std::uint64_t(stride) * (r.Height - 1) + std::uint64_t(r.Width) * 4 > size)
            return E_INVALIDARG;
        for (std::int32_t y = 0; y < r.Height; ++y)
            for (std::int32_t x = 0; x < r.Width; ++x)
                std::memcpy(buffer + std::size_t(y) * stride + std::size_t(x) * 4, &colour_, 4);
        return S_OK;
    }
    HRESULT GetMetadataQueryReader(IWICMetadataQueryReader**) override { return E_NOTIMPL; }
    HRESULT GetColorContexts(std::uint32_t, IWICColorContext**, std::uint32_t*) override { return E_NOTIMPL; }
    // Without a thumbnail the out pointer is null and the codec's own "no thumbnail" code comes
    // back; otherwise the caller gets a reference of its own.
    HRESULT GetThumbnail(IWICBitmapSource** out) override
    {
        *out = thumbnail_.get();
        if (!*out)
            return WINCODEC_ERR_CODECNOTHUMBNAIL;
        (*out)->AddRef();
        return S_OK;
    }

private:
    std::uint32_t width_ = 0, height_ = 0, colour_ = 0;
    Holder<IWICBitmapSource> thumbnail_;
};

// EXPECT rather than ASSERT, since gtest's ASSERT macros cannot be used in a function that returns
// a value.
Holder<IWICBitmapFrameDecode> flat(std::uint32_t w, std::uint32_t h, std::uint32_t colour,
                                   IWICBitmapSource* thumbnail = nullptr)
{
    Holder<IWICBitmapFrameDecode> source;
    EXPECT_EQ(S_OK, (createObject<IWICBitmapFrameDecode, FlatSource>(source.put(), w, h, colour, thumbnail)));
    return source;
}

// Ticks in milliseconds, each reading `step` after the last.
struct SteppingClock : TileBuildClock {
    std::uint64_t now = 0;
    std::uint64_t step = 0;
    // Returns the time before the step is added, so two readings in a row differ by exactly
    // `step`: from 7 with step 1001 they give 7 and 1008.
    std::uint64_t ticks() override
    {
        const std::uint64_t t = now;
        now += step;
        return t;
    }
    std::uint64_t ticksPerSecond() override { return 1000; }
};

// One row of the decoding table. `scaled` is what the report must say, while `fromEmbedded` picks
// the colour that shows which source the pixels came from.
struct ThumbnailCase {
    const char* what;
    std::uint32_t kind;
    std::uint32_t width, height;
    std::uint32_t embeddedWidth, embeddedHeight; // 0: none
    std::uint32_t wantWidth, wantHeight;
    bool scaled;
    bool fromEmbedded;
};

// The wanted sizes follow from a box of 160 x 120 and the smaller of the two ratios: 3000 x 4000
// gives min(0.053, 0.03), so 90 x 120. The 5000 x 10 strip gives 0.032 and a height of 0.32, which
// is raised to 1. An embedded thumbnail that fits is not enlarged.
TEST(LoaderImageDecoding, ThumbnailsFitTheBoxOrUseTheEmbeddedOneAsItIs)
{
    const ThumbnailCase cases[] = {
        {"wide photo", kImageKindThumbnail, 4000, 3000, 0, 0, 160, 120, true, false},
        {"tall photo", kImageKindThumbnail, 3000, 4000, 0, 0, 90, 120, true, false},
        {"square photo", kImageKindThumbnail, 500, 500, 0, 0, 120, 120, true, false},
        {"thin strip keeps a pixel", kImageKindThumbnail, 5000, 10, 0, 0, 160, 1, true, false},
        {"small embedded one", kImageKindThumbnail, 4000, 3000, 160, 120, 160, 120, false, true},
        {"smaller embedded one", kImageKindThumbnail, 4000, 3000, 100, 75, 100, 75, false, true},
        {"big embedded one is scaled", kImageKindThumbnail, 4000, 3000, 320, 240, 160, 120, true, true},
        {"whole image ignores the embedded one", kImageKindFullImage, 300, 200, 160, 120, 300, 200, false, false},
        {"pinned image", kImageKindPinnedImage, 64, 48, 0, 0, 64, 48, false, false},
    };
    // The two colours must differ to tell the sources apart. Scaling a flat colour leaves it
    // unchanged, so the pixels can be compared exactly even in the scaled cases.
    const std::uint32_t photoColour = 0xFF336699u, embeddedColour = 0xFFCC8844u;
    for (const ThumbnailCase& c : cases) {
        SCOPED_TRACE(c.what);
        Holder<IWICBitmapFrameDecode> embedded;
        if (c.embeddedWidth)
            embedded = flat(c.embeddedWidth, c.embeddedHeight, embeddedColour);
        Holder<IWICBitmapFrameDecode> frame = flat(c.width, c.height, photoColour, embedded.get());
        Holder<ILoaderImage> image;
        ImageFileLoad report;
        ASSERT_EQ(S_OK, decodeLoaderImage(frame.get(), c.kind, nullptr, 0, image.put(), &report));
        std::uint32_t w = 0, h = 0;
        ASSERT_EQ(S_OK, image->getSize(&w, &h));
        EXPECT_EQ(c.wantWidth, w);
        EXPECT_EQ(c.wantHeight, h);
        EXPECT_EQ(c.scaled, report.scaled);
        EXPECT_EQ(std::uint64_t(w) * h * 4, image->getByteSize());
        std::uint32_t* pixels = nullptr;
        ASSERT_EQ(S_OK, image->getPixels(&pixels));
        const std::uint32_t want = c.fromEmbedded ? embeddedColour : photoColour;
        EXPECT_EQ(want, pixels[0]);
        // Checking the last pixel as well as the first catches a picture filled only in part.
        EXPECT_EQ(want, pixels[std::size_t(w) * h - 1]);
    }
}

TEST(LoaderImageDecoding, StarNamesFailForEveryFileKind)
{
    for (std::uint32_t kind : {0u, 1u, 5u, 7u}) {
        Holder<ILoaderImage> image;
        EXPECT_EQ(kLoaderInvalidName, loadImageFile(u"*7A0B-layer_1.png$ortho", kind, nullptr, image.put(), nullptr))
            << kind;
        EXPECT_FALSE(image);
    }
}

class LoaderImageFiles : public testing::TempFolderTest {
protected:
    LoaderImageFiles() : TempFolderTest("vm-loader-images") {}
    void TearDown() override
    {
        // The cache is null unless a test made one. Its folder lies under dir_, so it is closed
        // before the base class tears down.
        if (cache)
            cache->close();
        TempFolderTest::TearDown();
    }
    Holder<IFileDiskCache> cache;
};

TEST_F(LoaderImageFiles, WholeImagesDecodeToBgraAndBadFilesFail)
{
    std::vector<std::uint32_t> pixels(37 * 21);
    // The multiplication binds before the shift, which scatters the colours so that a moved row or
    // swapped channel shows; i = 1 gives 0xFF9E3779. Alpha is forced to FF.
    for (std::size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = 0xFF000000u | std::uint32_t(i * 2654435761u >> 8);
    const std::u16string path = wide((dir_ / "photo.png").string());
    {
        ImagingHelper helper;
        ASSERT_EQ(S_OK, helper.writeImageFile(path.c_str(), GUID_ContainerFormatPng, GUID_WICPixelFormat32bppBGRA, 37,
                                              21, 37 * 4, pixels.data()));
    }
    Holder<ILoaderImage> image;
    ASSERT_EQ(S_OK, loadImageFile(path.c_str(), kImageKindFullImage, nullptr, image.put(), nullptr));
    std::uint32_t w = 0, h = 0, *got = nullptr;
    ASSERT_EQ(S_OK, image->getSize(&w, &h));
    ASSERT_EQ(S_OK, image->getPixels(&got));
    ASSERT_EQ(37u, w);
    ASSERT_EQ(21u, h);
    // PNG is lossless, so the decoded pixels must match bit for bit, with rows packed at 37 * 4 =
    // 148 bytes.
    EXPECT_EQ(0, std::memcmp(pixels.data(), got, pixels.size() * 4));

    const std::u16string junk = wide((dir_ / "junk.jpg").string());
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // load below.
    std::ofstream(dir_ / "junk.jpg") << "not an image";
    for (const std::u16string& bad : {junk, wide((dir_ / "missing.png").string())}) {
        Holder<ILoaderImage> none;
        EXPECT_TRUE(FAILED(loadImageFile(bad.c_str(), kImageKindThumbnail, nullptr, none.put(), nullptr)));
        EXPECT_FALSE(none);
    }
}

// A thumbnail that took more than a second is written to the disk cache
// when evicted; one made within a second never is.
TEST_F(LoaderImageFiles, OnlySlowThumbnailsPersist)
{
    ASSERT_EQ(S_OK, createDiskCache(kDiskCacheGivenFolder, wide((dir_ / "cache").string()).c_str(), cache.put()));
    const struct {
        std::uint64_t elapsedMs;
        bool saved;
    } cases[] = {{0, false}, {1000, false}, {1001, true}, {5000, true}};
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.elapsedMs);
        SteppingClock clock;
        // Starting at 7 and not 0 proves that the start time passed in is used. With step 1000 the
        // decode reads 1007; measured from zero that would count as slow and the second row would
        // fail.
        clock.now = 7;
        clock.step = c.elapsedMs;
        // Each case has a name of its own, so an entry saved by one cannot answer for another.
        const std::u16string name = u"/photos/IMG_" + wide(std::to_string(n++)) + u".JPG";
        Holder<IUnknown> key;
        ASSERT_EQ(S_OK, createTileCacheKey(key.put(), name.c_str(), 1, 0));
        Holder<IWICBitmapFrameDecode> frame = flat(400, 300, 0xFF808080u);
        Holder<ILoaderImage> thumbnail;
        ASSERT_EQ(S_OK,
                  decodeLoaderImage(frame.get(), kImageKindThumbnail, &clock, clock.ticks(), thumbnail.put(), nullptr));
        EXPECT_EQ(S_OK, thumbnail->persist(cache.get(), key.get()));
        // persist returns S_OK whether or not it wrote anything, so only this lookup tells the two
        // outcomes apart.
        EXPECT_EQ(c.saved, cache->exists(3, key.get(), kDiskCacheNoSubKey) == S_OK);
        if (c.saved) {
            Holder<IStream> stream;
            ASSERT_EQ(S_OK, cache->openEntryStream(3, key.get(), kDiskCacheNoSubKey, stream.put()));
            ImagingHelper helper;
            Holder<IWICBitmapSource> back;
            ASSERT_EQ(S_OK, helper.decodeImageStream(stream.get(), nullptr, back.put()));
            std::uint32_t w = 0, h = 0;
            ASSERT_EQ(S_OK, back->GetSize(&w, &h));
            // The entry holds the scaled picture, not the source: 400 x 300 times 0.4.
            EXPECT_EQ(160u, w);
            EXPECT_EQ(120u, h);
        }
    }
}

} // namespace
} // namespace vm
