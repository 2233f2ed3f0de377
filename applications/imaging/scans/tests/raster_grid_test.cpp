/*
 * Fills raster grids with samples that can be computed from their position, writes them and reads
 * them back by tile and as a whole. A created grid has its samples in memory at once; a read one
 * serves single tiles from its stream until loadAllTiles succeeds, and from then on gives out only
 * the whole raster. The helpers build the written bytes and check tiles, and the tests share them.
 * Further tests cover the tile layout under other rounding modes, readers racing a full load, and
 * damaged headers, index entries and tile data.
 */
#include "applications/imaging/scans/raster_grid.h"
#include "applications/imaging/scans/testing/range_file_builders.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cfenv>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>
#include <vector>

namespace vm {
namespace {

using testing::Bytes;

// Makes the sample tell its position, so a swapped row and column or a shifted tile shows up: (2,
// 512) gives 2.5 and 131584. The float part is exact for the sizes used here, which stay within
// 640 x 480, so samples can be compared bit by bit.
RasterSample sampleAt(std::uint32_t x, std::uint32_t y) { return {float(x) + float(y) / 1024.0f, x * 65536u + y}; }

bool sameSample(const RasterSample& a, const RasterSample& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Returns an empty holder on failure, which writtenGrid turns into empty bytes. The samples are
// written straight through the pointer from getSamples, row after row, without a call to store
// them afterwards.
Holder<IRasterGrid> filledGrid(std::uint32_t w, std::uint32_t h, float cw, float ch)
{
    Holder<IRasterGrid> grid;
    RangeDescriptor d{{9, 8, 7, 6, 5, 4, 3, 2, 1}};
    if (FAILED(createRasterGrid(grid.put(), w, h, cw, ch, d)))
        return {};
    std::uint32_t gw = 0, gh = 0;
    RasterSample* samples = nullptr;
    if (FAILED(grid->getSamples(&gw, &gh, &samples)))
        return {};
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x)
            samples[std::size_t(y) * w + x] = sampleAt(x, y);
    return grid;
}

Bytes writtenGrid(std::uint32_t w, std::uint32_t h, float cw, float ch)
{
    Holder<IRasterGrid> grid = filledGrid(w, h, cw, ch);
    Holder<IStream> stream;
    if (!grid || FAILED(createPagedMemoryStream(stream.put())) || FAILED(grid->writeRasterGrid(stream.get())))
        return {};
    return testing::streamBytes(stream.get());
}

// Expects the samples of a tile row by row within its rectangle, where x1 and y1 are exclusive.
// The closing comparison catches a sample count larger than the area of the rectangle.
bool tileHoldsItsSamples(IRasterGridTile* tile)
{
    RasterTileRect r{};
    if (FAILED(tile->getRect(&r)))
        return false;
    std::vector<RasterSample> got(r.sampleCount);
    if (FAILED(tile->copySamples(got.size(), got.data())))
        return false;
    std::size_t k = 0;
    for (std::uint32_t y = r.y0; y < r.y1; ++y)
        for (std::uint32_t x = r.x0; x < r.x1; ++x, ++k)
            if (!sameSample(got[k], sampleAt(x, y)))
                return false;
    return k == r.sampleCount;
}

TEST(RasterGrid, TilesFollowTheCellsInSinglePrecisionClampedToTheRaster)
{
    struct Case {
        std::uint32_t w, h;
        float cw, ch;
        std::uint32_t tilesX, tilesY;
        std::uint32_t index;
        RasterTileRect rect;
    };
    // Each rectangle lists its sample count, then x0, y0, x1, y1. Index 13 with 10 tiles across is
    // column 3 of row 1, hence x 192 to 256 and y 60 to 120. The tile count is neither cut down
    // nor rounded up: 100 / 34 = 2.94 gives 3, 100 / 105 = 0.95 gives 1, and 10 / 3.3 = 3.03 gives
    // 3.
    const Case cases[] = {
        {640, 480, 64.0f, 60.0f, 10, 8, 13, {3840, 192, 60, 256, 120}},
        {640, 480, 64.00001f, 60.0f, 10, 8, 9, {64 * 60, 576, 0, 640, 60}},
        {100, 90, 34.0f, 30.0f, 3, 3, 8, {32 * 30, 68, 60, 100, 90}},     // clamped on the right
        {100, 90, 105.0f, 95.0f, 1, 1, 0, {100 * 90, 0, 0, 100, 90}},     // one cell beyond the raster
        {10, 10, 3.3f, 10.0f, 3, 1, 1, {3 * 10, 3, 0, 6, 10}},            // trunc(3.3) to trunc(6.6)
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << " cells " << c.cw << "x" << c.ch);
        Holder<IRasterGrid> grid;
        ASSERT_EQ(S_OK, createRasterGrid(grid.put(), c.w, c.h, c.cw, c.ch, RangeDescriptor{}));
        std::uint32_t tx = 0, ty = 0;
        grid->getTileCounts(&tx, &ty);
        EXPECT_EQ(c.tilesX, tx);
        EXPECT_EQ(c.tilesY, ty);
        RasterTileRect r{};
        ASSERT_EQ(S_OK, grid->getTileRect(c.index, &r));
        EXPECT_EQ(0, std::memcmp(&c.rect, &r, sizeof r))
            << r.sampleCount << " " << r.x0 << " " << r.y0 << " " << r.x1 << " " << r.y1;
    }
}

// 62 / 6 in single precision times 3 is 31 when rounded to nearest but
// just below it when rounded down: a grid written in the default mode must
// read back with the same tiles on a thread that rounds down (the region
// partition loads depth maps so), not be refused as damaged, and a grid read
// in one mode must load whole in the other without writing past a tile.
TEST(RasterGrid, TilesDoNotDependOnTheCallersRoundingMode)
{
    // Six tiles of about 10.33 samples in a single row. Tile 3 starts at three cells, which is 31
    // to nearest and would be cut to 30 if the product were rounded down. The bytes are written
    // here, before the mode is changed.
    const float cell = 62.0f / 6.0f;
    const Bytes bytes = writtenGrid(62, 5, cell, 5.0f);
    ASSERT_FALSE(bytes.empty());
    const int before = std::fegetround();
    for (int mode : {FE_DOWNWARD, FE_UPWARD, FE_TOWARDZERO}) {
        SCOPED_TRACE(mode);
        // Runs each mode twice: once with only the reading done in it and the load in the default
        // mode, once with both done in it.
        for (bool loadInMode : {false, true}) {
            Holder<IRasterGrid> grid;
            ASSERT_EQ(0, std::fesetround(mode));
            // Results are kept here and checked only after the mode is restored. A failing ASSERT
            // leaves the test at once, and the changed mode would otherwise stay on for whatever
            // this thread runs next.
            const HRESULT read = readRasterGrid(grid.put(), testing::streamOver(bytes).get());
            RasterTileRect third{};
            const HRESULT rect = SUCCEEDED(read) ? grid->getTileRect(3, &third) : read;
            if (!loadInMode)
                std::fesetround(before);
            const HRESULT loaded = SUCCEEDED(read) ? grid->loadAllTiles() : read;
            std::fesetround(before);
            ASSERT_EQ(S_OK, read);
            ASSERT_EQ(S_OK, rect);
            EXPECT_EQ(31u, third.x0);
            ASSERT_EQ(S_OK, loaded);
            std::uint32_t w = 0, h = 0;
            RasterSample* samples = nullptr;
            ASSERT_EQ(S_OK, grid->getSamples(&w, &h, &samples));
            for (std::uint32_t y = 0; y < h; ++y)
                for (std::uint32_t x = 0; x < w; ++x)
                    ASSERT_TRUE(sameSample(samples[std::size_t(y) * w + x], sampleAt(x, y))) << x << "," << y;
        }
    }
    EXPECT_EQ(before, std::fegetround());
}

TEST(RasterGrid, CreationRefusesCellsThatGiveNoTiles)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // NaN compares false with everything, so a test such as `cell <= 0` would let it through.
    // Cells of 0.5 are narrower than a sample, 64 / 100 = 0.64 gives no tile where 0.95 above
    // still gives one, and 64 / 1e-30 is far beyond a 32-bit tile count.
    const struct {
        std::uint32_t w, h;
        float cw, ch;
    } cases[] = {{64, 64, 0.0f, 8.0f}, {64, 64, 8.0f, -1.0f}, {64, 64, nan, 8.0f}, {64, 64, 8.0f, inf},
                 {64, 64, 0.5f, 8.0f}, {64, 64, 100.0f, 8.0f}, {0, 64, 8.0f, 8.0f}, {64, 64, 1e-30f, 8.0f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << " cells " << c.cw << "x" << c.ch);
        Holder<IRasterGrid> grid;
        EXPECT_EQ(E_INVALIDARG, createRasterGrid(grid.put(), c.w, c.h, c.cw, c.ch, RangeDescriptor{}));
        EXPECT_FALSE(grid);
    }
}

// Written, read back tile by tile and then whole, every sample as it was;
// the tiles at the right and bottom edges are clamped to the raster.
TEST(RasterGrid, WrittenGridReadsBackByTileAndWhole)
{
    const struct {
        std::uint32_t w, h;
        float cw, ch;
    } cases[] = {{640, 480, 64.0f, 60.0f}, {100, 90, 34.0f, 30.0f}, {100, 90, 105.0f, 95.0f}, {1, 1, 1.0f, 1.0f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << " cells " << c.cw << "x" << c.ch);
        const Bytes bytes = writtenGrid(c.w, c.h, c.cw, c.ch);
        ASSERT_FALSE(bytes.empty());
        Holder<IRasterGrid> grid;
        ASSERT_EQ(S_OK, readRasterGrid(grid.put(), testing::streamOver(bytes).get()));
        EXPECT_EQ(c.w, grid->getWidth());
        EXPECT_EQ(c.h, grid->getHeight());
        RangeDescriptor d{};
        ASSERT_EQ(S_OK, grid->getDescriptor(&d));
        // 9 is the first value that filledGrid puts into the descriptor, so the descriptor has
        // come through the stream too.
        EXPECT_EQ(9u, d.values[0]);
        std::uint32_t tx = 0, ty = 0;
        grid->getTileCounts(&tx, &ty);
        std::uint32_t w = 0, h = 0;
        RasterSample* samples = nullptr;
        // Reading the block does not unpack the samples: there is no raster to hand out until
        // loadAllTiles has run.
        EXPECT_EQ(E_FAIL, grid->getSamples(&w, &h, &samples));
        for (std::uint32_t i = 0; i < tx * ty; ++i) {
            Holder<IRasterGridTile> tile;
            ASSERT_EQ(S_OK, grid->readTile(i, tile.put()));
            EXPECT_TRUE(tileHoldsItsSamples(tile.get())) << i;
        }
        Holder<IRasterGridTile> tile;
        // Indexes run from 0 to tx * ty - 1, so this is the first one outside.
        EXPECT_EQ(E_INVALIDARG, grid->readTile(tx * ty, tile.put()));
        ASSERT_EQ(S_OK, grid->loadAllTiles());
        ASSERT_EQ(S_OK, grid->getSamples(&w, &h, &samples));
        for (std::uint32_t y = 0; y < c.h; ++y)
            for (std::uint32_t x = 0; x < c.w; ++x)
                ASSERT_TRUE(sameSample(samples[std::size_t(y) * c.w + x], sampleAt(x, y))) << x << "," << y;
        // Memory-only now: tiles are no longer read, and the loaded grid
        // writes the same block again.
        EXPECT_EQ(E_FAIL, grid->readTile(0, tile.put()));
        EXPECT_EQ(E_FAIL, grid->loadAllTiles());
        Holder<IStream> again;
        ASSERT_EQ(S_OK, createPagedMemoryStream(again.put()));
        ASSERT_EQ(S_OK, grid->writeRasterGrid(again.get()));
        EXPECT_EQ(bytes, testing::streamBytes(again.get()));
    }
}

TEST(RasterGrid, TileCopyNeedsRoomForItsSamples)
{
    const Bytes bytes = writtenGrid(64, 60, 32.0f, 30.0f);
    Holder<IRasterGrid> grid;
    ASSERT_EQ(S_OK, readRasterGrid(grid.put(), testing::streamOver(bytes).get()));
    Holder<IRasterGridTile> tile;
    // The raster splits into 2 x 2 tiles of 32 x 30, so tile 3 is the last and holds 960 samples.
    // A capacity of 959 is refused as a whole; the copy is not shortened to fit.
    ASSERT_EQ(S_OK, grid->readTile(3, tile.put()));
    std::vector<RasterSample> buffer(32 * 30);
    EXPECT_EQ(E_INVALIDARG, tile->copySamples(buffer.size() - 1, buffer.data()));
    EXPECT_EQ(E_POINTER, tile->copySamples(buffer.size(), nullptr));
}

// Threads reading tiles while another loads the whole grid: each read
// either gets its tile or, once the stream is gone, E_FAIL; the lock they
// take outlives the load.
TEST(RasterGrid, TileReadsRacingTheFullLoadEndInFailNotInAFreedLock)
{
    // 256 / 16 by 128 / 16 makes 16 x 8 = 128 tiles, the number that the readers count to below.
    const Bytes bytes = writtenGrid(256, 128, 16.0f, 16.0f);
    for (int round = 0; round < 5; ++round) {
        Holder<IRasterGrid> grid;
        ASSERT_EQ(S_OK, readRasterGrid(grid.put(), testing::streamOver(bytes).get()));
        std::atomic<int> bad{0};
        std::vector<std::thread> readers;
        for (int t = 0; t < 3; ++t)
            readers.emplace_back([&, t] {
                for (std::uint32_t i = 0; i < 128; ++i) {
                    Holder<IRasterGridTile> tile;
                    // 7 and 128 share no factor, so each reader visits all 128 tiles once, and `t`
                    // starts each reader at another tile.
                    const HRESULT hr = grid->readTile((i * 7 + std::uint32_t(t)) % 128, tile.put());
                    // Only two outcomes are right: S_OK with correct samples, or E_FAIL once the
                    // load has dropped the stream. Failures are counted in an atomic and checked
                    // by the main thread.
                    if (hr == S_OK ? !tileHoldsItsSamples(tile.get()) : hr != E_FAIL)
                        ++bad;
                }
            });
        // The result is checked only after the joins: leaving the test with threads still joinable
        // would end the program in std::terminate.
        const HRESULT loaded = grid->loadAllTiles();
        for (auto& r : readers)
            r.join();
        EXPECT_EQ(S_OK, loaded);
        EXPECT_EQ(0, bad.load());
        Holder<IRasterGridTile> tile;
        EXPECT_EQ(E_FAIL, grid->readTile(0, tile.put()));
    }
}

// Header values and index entries that would place tiles outside the raster
// or the stream, or promise more samples than the bytes can hold.
TEST(RasterGrid, ReadingRefusesWhatDoesNotDescribeTheRaster)
{
    const Bytes good = writtenGrid(640, 480, 64.0f, 60.0f);
    // The header takes 72 bytes and each index entry 16: the tile's offset in 8, its sample count
    // in 4 at +8 and its packed size in 4 at +12. Entry 13 therefore starts at byte 280; its tile
    // holds 64 x 60 = 3840 samples.
    const std::size_t entry13 = 72 + 16 * 13;
    const std::uint64_t size = good.size();
    // Gives the bit pattern of a float, so that it can be stored like the other 4-byte values:
    // 0.5f becomes 0x3F000000.
    auto f32 = [](float v) {
        std::uint32_t bits;
        std::memcpy(&bits, &v, 4);
        return bits;
    };
    struct Case {
        const char* what;
        std::size_t at;
        std::uint64_t value;
        int width;
        HRESULT want;
    };
    // Each row damages one field of a good grid of 10 x 8 tiles. An offset of 2^64 - 3 plus any
    // packed size above 2 wraps round to a small number, so comparing the plain sum with the
    // stream size would accept it. In the last row 3840 samples of 8 bytes are 30720 bytes, but
    // the packed size of 28 allows only 28 * 1032 = 28896.
    const Case cases[] = {
        {"other tag", 0, 0x58444254, 4, E_INVALIDARG},
        {"version 2", 4, 2, 4, E_INVALIDARG},
        {"width 0", 12, 0, 4, E_INVALIDARG},
        {"height 0", 16, 0, 4, E_INVALIDARG},
        {"tilesX not the cells' count", 20, 11, 4, E_INVALIDARG},
        {"tilesY 0", 24, 0, 4, E_INVALIDARG},
        {"cell width 0", 28, 0, 4, E_INVALIDARG},
        {"cell width NaN", 28, 0x7FC00000u, 4, E_INVALIDARG},
        {"cell height infinite", 32, 0x7F800000u, 4, E_INVALIDARG},
        {"cell width below one sample", 28, f32(0.5f), 4, E_INVALIDARG},
        {"raster larger than its bytes could hold", 12, 0xFFFFFFF0u, 4, E_INVALIDARG},
        {"tile sample count 10^9", entry13 + 8, 1000000000u, 4, E_INVALIDARG},
        {"tile sample count not its area", entry13 + 8, 3839, 4, E_INVALIDARG},
        {"tile offset past the stream", entry13, size, 8, E_INVALIDARG},
        {"tile offset wrapping", entry13, ~0ull - 2, 8, E_INVALIDARG},
        {"tile packed size past the stream", entry13 + 12, 0xFFFFFFF0u, 4, E_INVALIDARG},
        {"tile samples beyond 1032 times the packed size", entry13 + 12, 3840 * 8 / 1032 - 1, 4, E_INVALIDARG},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes b = good;
        if (c.width == 4)
            storeLe32(b.data() + c.at, std::uint32_t(c.value));
        else
            storeLe64(b.data() + c.at, c.value);
        Holder<IRasterGrid> grid;
        EXPECT_EQ(c.want, readRasterGrid(grid.put(), testing::streamOver(b).get()));
        EXPECT_FALSE(grid);
    }
    // The cuts fall inside the header, one byte before its end, and after 40 of the 80 index
    // entries. Any failure code will do here.
    for (const std::size_t cut : {std::size_t(10), std::size_t(71), std::size_t(72 + 16 * 40)}) {
        Bytes b(good.begin(), good.begin() + std::ptrdiff_t(cut));
        Holder<IRasterGrid> grid;
        EXPECT_TRUE(FAILED(readRasterGrid(grid.put(), testing::streamOver(b).get()))) << cut;
    }
}

// A damaged tile fails the load and leaves the grid as it was: tiles can
// still be read, samples stay unloaded.
TEST(RasterGrid, FailedLoadKeepsTheStream)
{
    Bytes b = writtenGrid(64, 60, 32.0f, 30.0f);
    // Takes the offset of tile 2 from its index entry and flips bits in its fourth byte. Header
    // and index stay as they were, so reading the grid still succeeds and the damage shows only
    // when the tile is unpacked.
    const std::uint64_t tile2 = loadLe64(b.data() + 72 + 16 * 2);
    b[tile2 + 3] ^= 0x55;
    Holder<IRasterGrid> grid;
    ASSERT_EQ(S_OK, readRasterGrid(grid.put(), testing::streamOver(b).get()));
    EXPECT_TRUE(FAILED(grid->loadAllTiles()));
    std::uint32_t w = 0, h = 0;
    RasterSample* samples = nullptr;
    // Tiles unpacked before the damaged one must not become visible as a partly filled raster.
    EXPECT_EQ(E_FAIL, grid->getSamples(&w, &h, &samples));
    Holder<IRasterGridTile> tile;
    ASSERT_EQ(S_OK, grid->readTile(0, tile.put()));
    EXPECT_TRUE(tileHoldsItsSamples(tile.get()));
}

} // namespace
} // namespace vm
