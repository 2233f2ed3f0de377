/*
 * Tests for the tile pyramid builder, driven by generated pixel planes and small COM fakes. A
 * plane is wrapped as a bitmap source and passed through build() to buildTilePyramid, and the
 * resulting levels are read back and compared with a reduction computed separately here. The
 * fixture tests add a disk cache in a temporary folder and a fake image service whose budget, held
 * image and store result steer the builder between keeping levels in memory and writing a tile
 * file. Timing comes from a stepping clock, so those choices depend on how often the builder reads
 * the clock and not on the speed of the machine.
 */
#include "applications/ui/views2d/tile_pyramid.h"

#include "applications/core/base/memory.h"
#include "applications/imaging/codecs/wic_types.h"
#include "applications/imaging/image/imaging_helper.h"
#include "applications/ui/views2d/deep_zoom_file.h"
#include "platform/testing/temp_folder_test.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace vm {
namespace {

// Widens byte by byte with no decoding, so the text has to be ASCII; the folder paths and decimal
// numbers passed here rely on that.
std::u16string wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// Row-major pixels without padding: the pixel at (x, y) is pixels[y * width + x]. For a float
// image each element holds the bit pattern of a float, so one type serves both kinds and
// comparisons are bit-exact.
struct Plane {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint32_t> pixels;
};

// Opaque, transparent and mixed-alpha areas of varied colour.
Plane colourSource(std::uint32_t w, std::uint32_t h)
{
    Plane p{w, h, std::vector<std::uint32_t>(std::size_t(w) * h)};
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            // A deterministic hash of the pixel's row-major index, so every run sees the same
            // varied colours. The + 1 keeps pixel 0 from hashing to 0.
            std::uint32_t v = (x + w * y) * 0x9E3779B1u + 1;
            v ^= v >> 15;
            v *= 0x85EBCA6Bu;
            v ^= v >> 13;
            // For w = 1000 the columns 0 to 332 are opaque, 333 to 665 transparent, and from 666
            // on alpha is the top byte of the hash. Transparent pixels keep their colour bits, so
            // a reduction that cleared or premultiplied them would show up as a difference.
            const std::uint32_t alpha = x < w / 3 ? 0xFFu : x < 2 * w / 3 ? 0u : (v >> 24);
            p.pixels[std::size_t(y) * w + x] = (alpha << 24) | (v & 0xFFFFFFu);
        }
    return p;
}

// Fills the plane with floats from -125 to 125 in steps of 1/8, all exactly representable.
// Negative values matter because the float reduction takes a maximum.
Plane floatSource(std::uint32_t w, std::uint32_t h)
{
    Plane p{w, h, std::vector<std::uint32_t>(std::size_t(w) * h)};
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            // The remainder is cast to int before 1000 is subtracted; in unsigned arithmetic small
            // remainders would wrap. At x = 1, y = 0: 7919 % 2001 = 1916, minus 1000 is 916,
            // divided by 8 gives 114.5.
            const float value = float(int((x * 7919 + y * 104729) % 2001) - 1000) / 8.0f;
            p.pixels[std::size_t(y) * w + x] = std::bit_cast<std::uint32_t>(value);
        }
    return p;
}

// The next level as a reader of the format computes it, whole-image.
Plane reduced(const Plane& p, bool colour)
{
    // Halving rounds down, so an odd last column or row is dropped: width 257 becomes 128, and the
    // last pixel read is 2 * 127 + 1 = 255. The 2 x 2 block below therefore stays inside the
    // source.
    Plane r{p.width / 2, p.height / 2, {}};
    r.pixels.resize(std::size_t(r.width) * r.height);
    for (std::uint32_t y = 0; y < r.height; ++y)
        for (std::uint32_t x = 0; x < r.width; ++x) {
            const std::uint32_t q[4] = {p.pixels[(2 * y) * std::size_t(p.width) + 2 * x],
                                        p.pixels[(2 * y) * std::size_t(p.width) + 2 * x + 1],
                                        p.pixels[(2 * y + 1) * std::size_t(p.width) + 2 * x],
                                        p.pixels[(2 * y + 1) * std::size_t(p.width) + 2 * x + 1]};
            std::uint32_t out = 0;
            if (colour) {
                // Each byte, alpha included, is divided by 4 before summing, and the rounding is
                // part of the expected result. Four bytes of 255 give 4 * 63 = 252, and four of 3
                // give 0. The sum never exceeds 252, so it cannot carry into the neighbouring
                // byte.
                for (int b = 0; b < 4; ++b) {
                    std::uint32_t sum = 0;
                    for (std::uint32_t v : q)
                        sum += ((v >> (8 * b)) & 0xFF) / 4;
                    out |= sum << (8 * b);
                }
            } else {
                // The maximum starts from the first sample and not from 0, so a block of only
                // negative values keeps its largest one: -3, -1, -2, -8 gives -1.
                float m = std::bit_cast<float>(q[0]);
                for (std::uint32_t v : q)
                    m = std::max(m, std::bit_cast<float>(v));
                out = std::bit_cast<std::uint32_t>(m);
            }
            r.pixels[std::size_t(y) * r.width + x] = out;
        }
    return r;
}

// Copies the plane into a shared-array image and wraps that as a WIC source. The copy assumes the
// image's rows are packed at width * 4 bytes, like those of Plane.
Holder<IWICBitmapSource> sourceOf(const Plane& p)
{
    Holder<ILoaderImage> holder;
    EXPECT_EQ(S_OK, createSharedArrayHolder(holder.put(), p.width, p.height));
    std::uint32_t* pixels = nullptr;
    EXPECT_EQ(S_OK, holder->getPixels(&pixels));
    std::memcpy(pixels, p.pixels.data(), p.pixels.size() * 4);
    Holder<IWICBitmapSource> source;
    // detach gives up the holder's reference, so the holder no longer releases the image when this
    // function returns.
    EXPECT_EQ(S_OK, createTileBitmapSource(source.put(), holder.detach()));
    return source;
}

// Joins the tiles of one resident level into a single plane. If assembly fails, the failure is
// recorded and an empty 0 x 0 plane comes back, which keeps the null image from being
// dereferenced.
Plane assembled(ITiledImage* image, std::uint32_t level)
{
    Holder<ILoaderImage> holder;
    EXPECT_EQ(S_OK, assembleTileLevel(image, level, holder.put()));
    Plane p;
    if (!holder)
        return p;
    std::uint32_t* pixels = nullptr;
    EXPECT_EQ(S_OK, holder->getSize(&p.width, &p.height));
    EXPECT_EQ(S_OK, holder->getPixels(&pixels));
    p.pixels.assign(pixels, pixels + std::size_t(p.width) * p.height);
    return p;
}

// A clock that moves `step` ticks (of 1 ms) on every reading.
class SteppingClock final : public TileBuildClock {
public:
    // Time advances before the value is returned: with a step of 100 the readings are 5100, 5200
    // and so on. The time measured between two readings is the step times the number of readings
    // taken from one to the other, so an extra reading in the builder changes what these tests
    // measure.
    explicit SteppingClock(std::uint64_t step) : step_(step) {}
    std::uint64_t ticks() override { return now_ += step_; }
    std::uint64_t ticksPerSecond() override { return 1000; }

private:
    std::uint64_t step_;
    std::uint64_t now_ = 5000;
};

class FakeTileService final : public ComObject<FakeTileService, ITileImageService> {
public:
    HRESULT getLoadedImage(const char16_t*, std::uint32_t kind, ILoaderImage** out) override
    {
        // The output is cleared first, so a failed lookup leaves null. The lookup succeeds just
        // for kind 0, and then only when a test has filled in whole.
        ++lookups;
        *out = nullptr;
        if (kind != 0 || !whole)
            return 0x80070490;
        return whole.copyTo(out);
    }
    HRESULT addImageEntry(const char16_t* name, std::uint32_t kind, ITiledImage* image) override
    {
        // The offer is recorded before storeResult is returned, so a store that is set to fail
        // still counts in stores.
        storedName = name;
        storedKind = kind;
        stored.retain(image);
        ++stores;
        return storeResult;
    }
    std::uint64_t getBudgetFifth() override { return budget; }

    // The default is the largest value, so the budget does not push a build into file mode unless
    // a test lowers it.
    std::uint64_t budget = ~0ull;
    Holder<ILoaderImage> whole;
    HRESULT storeResult = S_OK;
    int lookups = 0;
    int stores = 0;
    std::u16string storedName;
    std::uint32_t storedKind = 0;
    Holder<ITiledImage> stored;
};

Holder<FakeTileService> fakeService()
{
    FakeTileService* service = nullptr;
    EXPECT_EQ(S_OK, (createObject<FakeTileService, FakeTileService>(&service)));
    // adopt takes over the reference that createObject returned.
    return Holder<FakeTileService>::adopt(service);
}

// Puts a new image into the holder on each call and then builds into it. When only the build
// fails, the holder still has the image, so callers can check that it has no levels.
HRESULT build(Holder<ITiledImage>& image, TileKind kind, const char16_t* name, ITileImageService* service,
              IFileDiskCache* cache, IWICBitmapSource* source, TileBuildClock* clock, TilePyramidReport* report)
{
    HRESULT hr = createTiledImage(image.put(), kind);
    if (SUCCEEDED(hr))
        hr = buildTilePyramid(image.get(), kind, name, service, cache, 90, 80, source, clock, report);
    return hr;
}

TEST(TilePyramid, EveryLevelEqualsTheReductionOfTheOneBelow)
{
    struct Case {
        std::uint32_t width;
        std::uint32_t height;
        TileKind kind;
        // Tile counts round up: 1000 pixels need 4 tiles of 256, then 500 need 2 and 250 need 1.
        // Levels go on until both counts are 1, so a single row alone does not end the pyramid.
        std::vector<std::uint32_t> columns; // per level
        std::vector<std::uint32_t> rows;
    } cases[] = {
        {256, 256, kTileKindColour, {1}, {1}},
        {257, 257, kTileKindColour, {2, 1}, {2, 1}},
        {1000, 600, kTileKindColour, {4, 2, 1}, {3, 2, 1}},
        // Level 1 (500 x 256) has one tile row but is not the coarsest:
        // level 2 must still be filled from it.
        {1000, 513, kTileKindColour, {4, 2, 1}, {3, 1, 1}},
        {513, 1000, kTileKindColour, {3, 1, 1}, {4, 2, 1}},
        {600, 520, kTileKindFloat, {3, 2, 1}, {3, 2, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        const bool colour = c.kind == kTileKindColour;
        Plane level = colour ? colourSource(c.width, c.height) : floatSource(c.width, c.height);
        Holder<IWICBitmapSource> source = sourceOf(level);
        SteppingClock clock(1);
        Holder<ITiledImage> image;
        TilePyramidReport report;
        ASSERT_EQ(S_OK, build(image, c.kind, u"mem:source", nullptr, nullptr, source.get(), &clock, &report));
        ASSERT_EQ(c.columns.size(), image->getLevelCount());
        EXPECT_EQ(TilePyramidMode::memory, report.mode);
        TileLevel* levels = nullptr;
        ASSERT_EQ(S_OK, image->getLevels(&levels));
        for (std::uint32_t l = 0; l < c.columns.size(); ++l) {
            SCOPED_TRACE("level " + std::to_string(l));
            EXPECT_EQ(c.columns[l], levels[l].columns);
            EXPECT_EQ(c.rows[l], levels[l].rows);
            const Plane got = assembled(image.get(), l);
            // The sizes are asserted before the pixels, since equal pixel vectors alone would not
            // prove equal shapes.
            ASSERT_EQ(level.width, got.width);
            ASSERT_EQ(level.height, got.height);
            EXPECT_TRUE(level.pixels == got.pixels);
            // The expectation moves on only after the comparison. It is derived from the expected
            // level and not from the one read back, so an error in one level cannot become the
            // reference for the next.
            level = reduced(level, colour);
        }
        std::uint32_t w = 0;
        std::uint32_t h = 0;
        ASSERT_EQ(S_OK, image->getSize(&w, &h));
        EXPECT_EQ(c.width, w);
        EXPECT_EQ(c.height, h);
        // The integer division comes before the factor 4, so the order matters for odd areas: 257
        // * 257 = 66049, times 3 / 2 is 99073, times 4 is 396292 bytes.
        EXPECT_EQ((std::uint64_t(c.width) * c.height * 3 / 2) * 4, image->getMemorySize());
        EXPECT_EQ(std::u16string(u"mem:source"), image->getSourceName());
    }
}

// Reports any size and counts what is read from it.
class SizeOnlySource final : public ComObject<SizeOnlySource, IWICBitmapSource> {
public:
    // Receives the extra arguments given to createObject.
    HRESULT init(std::uint32_t w, std::uint32_t h)
    {
        w_ = w;
        h_ = h;
        return S_OK;
    }
    HRESULT GetSize(std::uint32_t* w, std::uint32_t* h) override
    {
        *w = w_;
        *h = h_;
        return S_OK;
    }
    HRESULT GetPixelFormat(WICPixelFormatGUID*) override { return E_NOTIMPL; }
    HRESULT GetResolution(double*, double*) override { return E_NOTIMPL; }
    HRESULT CopyPalette(IWICPalette*) override { return E_NOTIMPL; }
    HRESULT CopyPixels(const WICRect*, std::uint32_t, std::uint32_t, std::uint8_t*) override
    {
        ++reads;
        return E_FAIL;
    }
    int reads = 0;

private:
    std::uint32_t w_ = 0;
    std::uint32_t h_ = 0;
};

TEST(TilePyramid, SourcesTheTileFileCannotHoldAreRefusedBeforeAnyAllocation)
{
    struct Case {
        std::uint32_t width;
        // The accepted side ends at 1000000, so the first two cases are one pixel over the limit
        // in each direction. 70000 * 15 = 1050000 is over it too, and the last two cases have one
        // side of zero.
        std::uint32_t height;
    } cases[] = {{1000001, 1}, {1, 1000001}, {0xFFFFFFFFu, 0xFFFFFFFFu}, {70000, 70000 * 15}, {0, 5}, {5, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        SizeOnlySource* raw = nullptr;
        ASSERT_EQ(S_OK, (createObject<SizeOnlySource, SizeOnlySource>(&raw, c.width, c.height)));
        Holder<SizeOnlySource> source = Holder<SizeOnlySource>::adopt(raw);
        Holder<ITiledImage> image;
        // Image, service and clock are created before the failing-allocation guard, because they
        // need memory themselves. The guard's block then covers nothing but the build call, which
        // leaves the checks after it free to allocate.
        ASSERT_EQ(S_OK, createTiledImage(image.put(), kTileKindColour));
        Holder<FakeTileService> service = fakeService();
        service->budget = 0;
        SteppingClock clock(1);
        HRESULT hr = S_OK;
        {
            // Any allocation on the way to the refusal would answer
            // E_OUTOFMEMORY instead.
            testing::FailAllocations fail(0, true);
            hr = buildTilePyramid(image.get(), kTileKindColour, u"big", service.get(), nullptr, 90, 80, source.get(),
                                  &clock, nullptr);
        }
        EXPECT_EQ(E_INVALIDARG, hr);
        EXPECT_EQ(0, source->reads);
        EXPECT_EQ(0u, image->getLevelCount());
    }
    // The largest accepted side is not refused for its size.
    SizeOnlySource* raw = nullptr;
    ASSERT_EQ(S_OK, (createObject<SizeOnlySource, SizeOnlySource>(&raw, 1000000u, 1u)));
    Holder<SizeOnlySource> source = Holder<SizeOnlySource>::adopt(raw);
    Holder<ITiledImage> image;
    EXPECT_EQ(E_FAIL, build(image, kTileKindColour, u"wide", nullptr, nullptr, source.get(), nullptr, nullptr));
    // A single read shows that the size was accepted and that the build stopped at the first
    // failing read.
    EXPECT_EQ(1, source->reads);
}

TEST(TilePyramid, ArgumentsAndSourcesThatCannotBuild)
{
    Holder<ITiledImage> image;
    ASSERT_EQ(S_OK, createTiledImage(image.put(), kTileKindColour));
    // Kind 4 is refused as such, while the next call is refused because the image was created as
    // colour and the build asks for float.
    EXPECT_EQ(E_INVALIDARG, buildTilePyramid(image.get(), 4, u"x", nullptr, nullptr, 0, 0, nullptr, nullptr));
    EXPECT_EQ(E_INVALIDARG,
              buildTilePyramid(image.get(), kTileKindFloat, u"x", nullptr, nullptr, 0, 0, nullptr, nullptr));
    // A float pyramid cannot come from a file name alone.
    ASSERT_EQ(S_OK, createTiledImage(image.put(), kTileKindFloat));
    EXPECT_EQ(E_NOTIMPL,
              buildTilePyramid(image.get(), kTileKindFloat, u"/no/such.tif", nullptr, nullptr, 0, 0, nullptr, nullptr));
    Holder<ITiledImage> out;
    EXPECT_EQ(E_NOTIMPL, buildFloatTiledImage(out.put(), u"/no/such.tif", nullptr, nullptr, nullptr));
    // The convenience builders leave the output null when they fail.
    EXPECT_FALSE(out);
    EXPECT_FALSE(SUCCEEDED(buildColorTiledImage(out.put(), u"/no/such.png", nullptr, nullptr, 90, 80, nullptr)));
    EXPECT_FALSE(out);
}

// Gives each test its own cache folder, a 1000 x 513 colour plane and a fresh fake service with an
// unlimited budget. That plane has three levels, of 4 x 3, 2 x 1 and 1 x 1 tiles.
class TilePyramidModes : public testing::TempFolderTest {
protected:
    TilePyramidModes() : TempFolderTest("vm-tile-pyramid") {}
    void SetUp() override
    {
        // The base class goes first because dir_ is used for the cache path.
        TempFolderTest::SetUp();
        ASSERT_EQ(S_OK, createDiskCache(kDiskCacheGivenFolder, wide((dir_ / "cache").string()).c_str(), cache.put()));
        source = colourSource(1000, 513);
        service = fakeService();
    }
    void TearDown() override
    {
        // The cache is closed and released before the base class tears down the folder it lies in.
        // The check covers a SetUp that stopped before the cache existed, since gtest still calls
        // TearDown then.
        if (cache)
            cache->close();
        cache.reset();
        TempFolderTest::TearDown();
    }

    // The tile file the build left in the cache, checked entry by entry.
    void expectCompleteTileFile(const char16_t* name)
    {
        Holder<IUnknown> key;
        ASSERT_EQ(S_OK, createTileCacheKey(key.put(), name, kTileKindColour, 0));
        Holder<IStream> file;
        ASSERT_EQ(S_OK, cache->openEntryStream(kTileFileCacheCategory, key.get(), kDiskCacheNoSubKey, file.put()));
        bool complete = false;
        ASSERT_EQ(S_OK, isTileFileComplete(file.get(), &complete));
        EXPECT_TRUE(complete);
        std::uint64_t offset = 0;
        TileFileHeader header;
        ASSERT_EQ(S_OK, tileEntryOffset(file.get(), 0, 0, 0, &offset, &header));
        EXPECT_EQ(1000u, header.width);
        EXPECT_EQ(513u, header.height);
        EXPECT_EQ(256u, header.tileSize);
        EXPECT_EQ(3u, header.levelCount);
        EXPECT_EQ(0u, header.sourceStamp);
        const std::uint32_t rows[3] = {3, 1, 1};
        const std::uint32_t columns[3] = {4, 2, 1};
        Plane level = source;
        for (std::uint32_t l = 0; l < 3; ++l) {
            for (std::uint32_t r = 0; r < rows[l]; ++r)
                for (std::uint32_t c = 0; c < columns[l]; ++c) {
                    SCOPED_TRACE(std::to_string(l) + "/" + std::to_string(r) + "/" + std::to_string(c));
                    // Room for a full tile, though edge tiles fill less: the last column of level
                    // 0 has 1000 - 768 = 232 pixels. Rows in the buffer are packed at read.width,
                    // not at 256.
                    std::vector<std::uint32_t> pixels(256 * 256);
                    TileRead read;
                    ASSERT_EQ(S_OK, readTilePixels(file.get(), kTileKindColour, l, r, c, pixels.data(), pixels.size(),
                                                   &read));
                    // The tile's alpha went into its mode exactly.
                    std::uint32_t orBits = 0;
                    // OR and AND over the expected alphas classify the tile: OR of 0 means fully
                    // transparent, AND of 0xFF fully opaque, anything else mixed. At level 0,
                    // column 0 is all 255 and gives mode 1; column 1 spans opaque and transparent
                    // pixels, so AND is 0 and the mode is 2. At level 1, opaque areas have alpha
                    // 252 and count as mixed.
                    std::uint32_t andBits = 0xFF;
                    for (std::uint32_t y = 0; y < read.height; ++y)
                        for (std::uint32_t x = 0; x < read.width; ++x) {
                            const std::uint32_t want =
                                level.pixels[std::size_t(256 * r + y) * level.width + 256 * c + x] >> 24;
                            EXPECT_EQ(want, pixels[std::size_t(y) * read.width + x] >> 24);
                            orBits |= want;
                            andBits &= want;
                        }
                    EXPECT_EQ(orBits == 0 ? 0u : andBits == 0xFF ? 1u : 2u, read.alphaMode);
                }
            level = reduced(level, true);
        }
    }

    Holder<IFileDiskCache> cache;
    Plane source;
    Holder<FakeTileService> service;
};

TEST_F(TilePyramidModes, AnAllowanceBelowEightBytesAPixelWritesTheFileFromTheStart)
{
    // One byte under the threshold: 8 * 1000 * 513 = 4104000, so the budget is 4103999. The 1 ms
    // clock step keeps the projected time tiny, which leaves the budget as the reason for file
    // mode.
    service->budget = 8ull * 1000 * 513 - 1;
    SteppingClock clock(1);
    Holder<IWICBitmapSource> bitmap = sourceOf(source);
    Holder<ITiledImage> image;
    TilePyramidReport report;
    ASSERT_EQ(S_OK, build(image, kTileKindColour, u"mem:a", service.get(), cache.get(), bitmap.get(), &clock, &report));
    EXPECT_EQ(TilePyramidMode::file, report.mode);
    EXPECT_TRUE(report.wroteTileFile);
    // With the tile file written, the image holds no levels in memory but still reports its size.
    EXPECT_EQ(0u, image->getLevelCount());
    std::uint32_t w = 0;
    std::uint32_t h = 0;
    ASSERT_EQ(S_OK, image->getSize(&w, &h));
    EXPECT_EQ(1000u, w);
    EXPECT_EQ(513u, h);
    EXPECT_EQ(0, service->stores);
    expectCompleteTileFile(u"mem:a");
}

TEST_F(TilePyramidModes, TheProjectionAfterTheFirstBandDecides)
{
    struct Case {
        std::uint64_t step; // ms per clock reading
        TilePyramidMode mode;
        int stores;
    } cases[] = {
        // 300 ms for 256 of 513 rows projects to about 0.6 s: file.
        {300, TilePyramidMode::file, 0},
        // 100 ms projects to 0.2 s: memory, and the 200 ms build is offered.
        {100, TilePyramidMode::memory, 1},
        // 10 ms: memory, and a 20 ms build is not worth caching.
        {10, TilePyramidMode::memory, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        // A fresh service resets the store count and the budget, so the clock alone decides. The
        // name includes the step, which gives each case its own cache entry.
        service = fakeService();
        SteppingClock clock(c.step);
        Holder<IWICBitmapSource> bitmap = sourceOf(source);
        Holder<ITiledImage> image;
        TilePyramidReport report;
        const std::u16string name = u"mem:" + wide(std::to_string(c.step));
        ASSERT_EQ(S_OK, build(image, kTileKindColour, name.c_str(), service.get(), cache.get(), bitmap.get(), &clock,
                              &report));
        EXPECT_EQ(c.mode, report.mode);
        EXPECT_EQ(c.stores, service->stores);
        if (c.stores) {
            EXPECT_EQ(name, service->storedName);
            EXPECT_EQ(2u, service->storedKind);
            EXPECT_EQ(image.get(), service->stored.get());
        }
        EXPECT_EQ(c.mode == TilePyramidMode::file ? 0u : 3u, image->getLevelCount());
        if (c.mode == TilePyramidMode::file)
            expectCompleteTileFile(name.c_str());
    }
}

TEST_F(TilePyramidModes, FileModeWithoutACacheStaysResident)
{
    // A budget of 0 selects file mode, but with no cache there is nowhere to write. The report
    // still says file, and the levels stay in memory as the only copy of the result.
    service->budget = 0;
    Holder<IWICBitmapSource> bitmap = sourceOf(source);
    Holder<ITiledImage> image;
    TilePyramidReport report;
    ASSERT_EQ(S_OK, build(image, kTileKindColour, u"mem:b", service.get(), nullptr, bitmap.get(), nullptr, &report));
    EXPECT_EQ(TilePyramidMode::file, report.mode);
    EXPECT_FALSE(report.wroteTileFile);
    EXPECT_EQ(3u, image->getLevelCount());
    EXPECT_TRUE(assembled(image.get(), 2).pixels == reduced(reduced(source, true), true).pixels);
}

TEST_F(TilePyramidModes, TheServicesWholeImageIsTheSourceAndIsNotStoredAgain)
{
    const Plane small = colourSource(300, 200);
    // The service holds the pixels while the name points to no file and no bitmap is passed, so a
    // successful build must have taken them from the service.
    ASSERT_EQ(S_OK, createSharedArrayHolder(service->whole.put(), small.width, small.height));
    std::uint32_t* pixels = nullptr;
    ASSERT_EQ(S_OK, service->whole->getPixels(&pixels));
    std::memcpy(pixels, small.pixels.data(), small.pixels.size() * 4);
    SteppingClock clock(100); // slow enough to be offered, were it not held
    Holder<ITiledImage> image;
    TilePyramidReport report;
    ASSERT_EQ(S_OK, build(image, kTileKindColour, u"/no/such/file.jpg", service.get(), cache.get(), nullptr, &clock,
                          &report));
    EXPECT_EQ(0u, report.sourceStamp);
    EXPECT_EQ(0, service->stores);
    EXPECT_TRUE(assembled(image.get(), 0).pixels == small.pixels);
}

TEST_F(TilePyramidModes, AFailingStoreIsTheResult)
{
    service->storeResult = E_ACCESSDENIED;
    // The same step that gets a memory build offered to the service in the projection test;
    // without that offer the failing store would not be reached.
    SteppingClock clock(100);
    Holder<IWICBitmapSource> bitmap = sourceOf(source);
    Holder<ITiledImage> image;
    EXPECT_EQ(E_ACCESSDENIED,
              build(image, kTileKindColour, u"mem:c", service.get(), cache.get(), bitmap.get(), &clock, nullptr));
}

TEST_F(TilePyramidModes, AFileThatIsNotAnImageFailsAndAnImageFileGetsItsStamp)
{
    const std::string junk = (dir_ / "junk.jpg").string();
    std::ofstream(junk) << "not an image at all";
    Holder<ITiledImage> image;
    EXPECT_FALSE(
        SUCCEEDED(build(image, kTileKindColour, wide(junk).c_str(), nullptr, cache.get(), nullptr, nullptr, nullptr)));
    // The failed build leaves an image without levels, not a partly filled one.
    EXPECT_EQ(0u, image->getLevelCount());

    const Plane photo = colourSource(300, 200);
    const std::u16string path = wide((dir_ / "photo.png").string());
    {
        ImagingHelper helper;
        ASSERT_EQ(S_OK, helper.writeImageFile(path.c_str(), GUID_ContainerFormatPng, GUID_WICPixelFormat32bppBGRA,
                                              photo.width, photo.height, photo.width * 4, photo.pixels.data()));
    }
    struct stat status {};
    // The expected stamp is built from the file's modification time: seconds times 10^7,
    // nanoseconds cut down to units of 100, plus the distance from 1601 to 1970. A time of 1 s and
    // 250 ns after 1970 gives 10000000 + 2 on top of that offset.
    ASSERT_EQ(0, ::stat((dir_ / "photo.png").c_str(), &status));
    // 100 ns ticks since 1601.
    const std::uint64_t stamp = std::uint64_t(status.st_mtim.tv_sec) * 10000000ull +
                                std::uint64_t(status.st_mtim.tv_nsec) / 100 + 116444736000000000ull;
    // Forces file mode, so that even this small image leaves a tile file to inspect.
    service->budget = 0;
    TilePyramidReport report;
    ASSERT_EQ(S_OK, build(image, kTileKindColour, path.c_str(), service.get(), cache.get(), nullptr, nullptr, &report));
    EXPECT_EQ(stamp, report.sourceStamp);
    EXPECT_TRUE(report.wroteTileFile);
    Holder<IUnknown> key;
    // The stamp is part of the cache key as well as of the file: the entry is found with the
    // expected stamp, and the value stored inside is then compared with it.
    ASSERT_EQ(S_OK, createTileCacheKey(key.put(), path.c_str(), kTileKindColour, stamp));
    Holder<IStream> file;
    ASSERT_EQ(S_OK, cache->openEntryStream(kTileFileCacheCategory, key.get(), kDiskCacheNoSubKey, file.put()));
    std::uint64_t stored = 0;
    ASSERT_EQ(S_OK, readTileFileStamp(file.get(), &stored));
    EXPECT_EQ(stamp, stored);
}

} // namespace
} // namespace vm
