/*
 * Builds ortho projections from a computable pixel pattern, saves and reloads them, and compares
 * what comes back with the same pattern. Pixels travel from the block callback in build into PNG
 * blocks in the disk cache, while the saved stream carries only records and block tables, so a
 * reloaded projection finds its pixels through the same cache_. Other tests write records by hand
 * with Bytes, at fixed offsets, to check old versions, damaged fields and oversized block grids.
 * The last test stands apart and checks how an edge collector numbers shared vertices.
 */
#include "applications/core/streams/memory_stream.h"
#include "applications/core/streams/stream_copy.h"
#include "applications/core/streams/tests/test_streams.h"
#include "applications/core/tasks/parallel.h"
#include "applications/document/ortho/ortho_projection.h"
#include "applications/document/ortho/ortho_raster_source.h"
#include "applications/imaging/image/imaging_helper.h"
#include "platform/testing/temp_folder_test.h"
#include "platform/wide_text.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

namespace vm {
namespace {

using testing::RecordingStream;

constexpr GUID kProjectionId = makeGuid("0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9");
// The lowest finite float, 0xFF7FFFFF as a word. Depth holes carry it through the PNG blocks, so
// one changed bit would turn a hole into an ordinary number or a NaN.
constexpr float kHole = -3.4028235e38f;

// Each step can be undone, so different inputs give different outputs. The result looks random
// enough that PNG cannot shrink it, yet a test can compute it again for any pixel.
std::uint32_t fmix32(std::uint32_t v)
{
    v ^= v >> 16;
    v *= 0x85EBCA6Bu;
    v ^= v >> 13;
    v *= 0xC2B2AE35u;
    v ^= v >> 16;
    return v;
}

// The test pattern: noise colours (incompressible), a depth ramp, holes.
struct Pattern {
    std::uint32_t width;
    bool holes = true;
    // Holes are patches of 5 x 3 pixels. In row 0 the first one covers x 15 to 19, where 15 / 5 +
    // 0 / 3 = 3; a frame that is too small has none.
    bool hole(std::uint32_t x, std::uint32_t y) const { return holes && (x / 5 + y / 3) % 7 == 3; }
    std::uint32_t colour(std::uint32_t x, std::uint32_t y) const
    {
        // The index runs over the whole frame, so a pixel fetched from the wrong tile, block or
        // row shows up as a different colour. Width must therefore be the frame width, not that of
        // a tile.
        return hole(x, y) ? 0 : fmix32(0x9E3779B1u * (x + width * y));
    }
    float depth(std::uint32_t x, std::uint32_t y) const
    {
        return hole(x, y) ? kHole : static_cast<float>(0.001 * x - 0.002 * y + 0.25);
    }
    // Gives both layers as raw 32-bit words. The depth is copied bit by bit and not converted,
    // which lets the tests compare holes and ordinary depths exactly.
    std::uint32_t word(std::uint32_t kind, std::uint32_t x, std::uint32_t y) const
    {
        if (kind == kOrthoLayerColour)
            return colour(x, y);
        const float d = depth(x, y);
        std::uint32_t w = 0;
        std::memcpy(&w, &d, 4);
        return w;
    }
};

OrthoFrame northUpFrame(std::uint32_t width, std::uint32_t height, double pixel)
{
    const Vector3 rows[3] = {{1, 0, 0}, {0, -1, 0}, {0, 0, 1}};
    OrthoFrame frame{};
    buildOrthoFrame({100, 200, 30}, rows, width, height, pixel, pixel, frame);
    frame.width = width;
    frame.height = height;
    frame.depth = 10;
    return frame;
}

// The tile counts are not set here. A build works them out from the frame and tile size, while a
// test that calls assembleOrthoProjection with tiles has to set them itself.
OrthoProjectionRecord recordOf(std::uint32_t width, std::uint32_t height, std::uint32_t tileWidth,
                               std::uint32_t tileHeight, bool colour = true, bool depth = true)
{
    OrthoProjectionRecord record;
    OrthoProjectionHeader& h = record.header;
    h.tileWidth = tileWidth;
    h.tileHeight = tileHeight;
    h.projectionId = kProjectionId;
    h.rotation = Matrix3::identity();
    h.similarity = SimilarityTransform::identity();
    h.frame = northUpFrame(width, height, 0.5);
    h.colourLayer = colour;
    h.depthLayer = depth;
    // The two texts are 35 and 19 characters long, and the byte offsets in the save and damage
    // tests count on that. Changing a text means changing those sums too.
    EXPECT_EQ(S_OK, setString(record.definition, u"+proj=geocent +ellps=WGS84 +no_defs"));
    EXPECT_EQ(S_OK, setString(record.name, u"local:1 - Euclidean"));
    record.trailing = 0xFFFFFFFFu;
    return record;
}

class OrthoProjectionTest : public vm::testing::TempFolderTest {
protected:
    OrthoProjectionTest() : TempFolderTest("vm-ortho-projection") {}

    void SetUp() override
    {
        // The base class comes first because the cache folder is placed below its dir_.
        TempFolderTest::SetUp();
        ASSERT_EQ(S_OK,
                  createDiskCache(kDiskCacheGivenFolder, utf8ToUtf16((dir_ / "cache").string()).c_str(), cache_.put()));
    }

    // Feeds the pattern to the builder block by block. The callback gets positions in the whole
    // frame, not in the tile, and a failed build is reported but still returns the holder, so
    // callers check it before use.
    Holder<IOrthoProjection> build(const OrthoProjectionRecord& record, std::uint32_t blockWidth,
                                   std::uint32_t blockHeight, bool holes = true)
    {
        const Pattern pattern{record.header.frame.width, holes};
        Holder<IOrthoProjection> projection;
        EXPECT_EQ(S_OK, buildOrthoProjectionFromBlocks(
                            record, blockWidth, blockHeight,
                            [&](std::uint32_t kind, std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h,
                                void* pixels) -> HRESULT {
                                // Rows in the block buffer are blockWidth words apart even when w
                                // is smaller at the right edge of a tile. Stepping by w would
                                // slant the pixels of such narrow blocks.
                                auto* words = static_cast<std::uint32_t*>(pixels);
                                for (std::uint32_t j = 0; j < h; ++j)
                                    for (std::uint32_t i = 0; i < w; ++i)
                                        words[i + j * blockWidth] = pattern.word(kind, x + i, y + j);
                                return S_OK;
                            },
                            cache_.get(), projection.put()));
        return projection;
    }

    static std::vector<std::uint8_t> saved(IOrthoProjection* projection)
    {
        RecordingStream stream;
        EXPECT_EQ(S_OK, projection->Save(&stream));
        return stream.bytes;
    }

    // With a result pointer the code is handed back unchecked, for tests that expect a refusal;
    // without one a failure counts against the test. The stream lives only for this call.
    Holder<IOrthoProjection> load(const std::vector<std::uint8_t>& bytes, HRESULT* result = nullptr)
    {
        RecordingStream stream(bytes);
        Holder<IOrthoProjection> projection;
        const HRESULT hr = loadOrthoProjection(&stream, cache_.get(), projection.put());
        if (result)
            *result = hr;
        else
            EXPECT_EQ(S_OK, hr);
        return projection;
    }

    // Reads the rectangle and compares every word with the pattern.
    static void expectRect(IWICBitmapSource* source, std::uint32_t kind, const WICRect& r, std::uint32_t width)
    {
        const Pattern pattern{width};
        // The buffer starts with a marker value, so pixels that the source skips count as wrong.
        // Mismatches are summed and reported once per rectangle, not once per pixel. The pattern
        // here has holes, so it suits only builds with holes.
        std::vector<std::uint32_t> words(std::size_t(r.Width) * r.Height, 0xDEADBEEFu);
        ASSERT_EQ(S_OK, source->CopyPixels(&r, r.Width * 4, static_cast<std::uint32_t>(words.size() * 4),
                                           reinterpret_cast<std::uint8_t*>(words.data())));
        int wrong = 0;
        for (std::int32_t j = 0; j < r.Height; ++j)
            for (std::int32_t i = 0; i < r.Width; ++i)
                wrong += words[i + j * r.Width] != pattern.word(kind, r.X + i, r.Y + j);
        EXPECT_EQ(wrong, 0) << "rect " << r.X << " " << r.Y << " " << r.Width << " " << r.Height;
    }

    Holder<IFileDiskCache> cache_;
};

// Frame 23 x 17 in tiles of 7 x 6 (the last ones narrower), blocks of 4 x 4.
TEST_F(OrthoProjectionTest, RasterSourcesReadAcrossTileAndBlockBordersBitForBit)
{
    // Tiles come out as 4 x 3: three columns of 7 and one of 2, two rows of 6 and one of 5. Blocks
    // restart in each tile, so block borders lie at 4, 7, 11, 14 and so on, not at multiples of 4.
    Holder<IOrthoProjection> built = build(recordOf(23, 17, 7, 6), 4, 4);
    ASSERT_TRUE(built);
    Holder<IOrthoProjection> loaded = load(saved(built.get()));
    ASSERT_TRUE(loaded);
    const WICRect rects[] = {
        {0, 0, 23, 17}, // all
        {6, 0, 2, 17}, // last column of one tile, first of the next
        {3, 3, 12, 10}, // block and tile borders both ways
        {22, 16, 1, 1}, // the last pixel
        {13, 5, 8, 2}, // inside a tile row, across a block row
    };
    // The loaded projection shares the cache entries of the built one, and both must give the same
    // pixels although one has its block tables from memory and the other from the stream.
    for (IOrthoProjection* projection : {built.get(), loaded.get()}) {
        for (std::uint32_t kind : {std::uint32_t(kOrthoLayerColour), std::uint32_t(kOrthoLayerDepth)}) {
            Holder<IWICBitmapSource> source;
            ASSERT_EQ(S_OK, kind == kOrthoLayerColour ? createOrthoColorSource(projection, source.put())
                                                      : createOrthoDepthSource(projection, source.put()));
            for (const WICRect& r : rects)
                expectRect(source.get(), kind, r, 23);
            std::uint32_t w = 0, h = 0;
            ASSERT_EQ(S_OK, source->GetSize(&w, &h));
            EXPECT_EQ(w, 23u);
            EXPECT_EQ(h, 17u);
            GUID format{};
            ASSERT_EQ(S_OK, source->GetPixelFormat(&format));
            EXPECT_EQ(format,
                      kind == kOrthoLayerColour ? GUID_WICPixelFormat32bppBGRA : GUID_WICPixelFormat32bppGrayFloat);
            double rx = 0, ry = 0;
            ASSERT_EQ(S_OK, source->GetResolution(&rx, &ry));
            // Resolution is pixels per world unit, the inverse of the pixel size: 1 / 0.5 = 2.
            EXPECT_DOUBLE_EQ(rx, 2.0);
            EXPECT_DOUBLE_EQ(ry, 2.0);
        }
    }
    // A load and a save give the same bytes again.
    EXPECT_EQ(saved(loaded.get()), saved(built.get()));
}

// Readers on several threads share one source (its lock serialises the
// block cache) and a second source of their own over the same projection.
TEST_F(OrthoProjectionTest, ReadersOnSeveralThreadsGetTheirOwnPixels)
{
    Holder<IOrthoProjection> projection = build(recordOf(23, 17, 7, 6), 4, 4);
    Holder<IWICBitmapSource> shared;
    ASSERT_EQ(S_OK, createOrthoColorSource(projection.get(), shared.put()));
    const Pattern pattern{23};
    // Workers only count mismatches; the check is made on the main thread once the joins have
    // ended all the counting.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            Holder<IWICBitmapSource> own;
            if (FAILED(createOrthoDepthSource(projection.get(), own.put())))
                ++wrong;
            for (int round = 0; round < 20 && own; ++round) {
                // The rectangle stays inside 23 x 17: x is at most 19 and y at most 13, so 3 x 3
                // pixels end at 22 and 16. The different starts make the threads ask the shared
                // source for different blocks at once.
                const WICRect r{(t * 5 + round) % 20, (round * 3) % 14, 3, 3};
                std::uint32_t words[9] = {};
                for (IWICBitmapSource* source : {shared.get(), own.get()}) {
                    const std::uint32_t kind = source == shared.get() ? kOrthoLayerColour : kOrthoLayerDepth;
                    if (FAILED(source->CopyPixels(&r, 12, 36, reinterpret_cast<std::uint8_t*>(words))))
                        ++wrong;
                    for (int k = 0; k < 9; ++k)
                        wrong += words[k] != pattern.word(kind, r.X + k % 3, r.Y + k / 3);
                }
                GUID format{};
                double rx = 0, ry = 0;
                // The getters run while other threads copy pixels from the shared source, so they
                // are checked for the same kind of interference.
                if (FAILED(shared->GetPixelFormat(&format)) || FAILED(shared->GetResolution(&rx, &ry)) || rx != 2.0)
                    ++wrong;
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST_F(OrthoProjectionTest, NoiseBlocksLargerThanTheirPixelsAreStored)
{
    // Holes are off because their equal pixels would compress. Each 32 x 32 block holds 4096 bytes
    // of noise, and PNG adds filter bytes and chunk headers to that, so a stored block can end up
    // larger than its pixels.
    Holder<IOrthoProjection> projection = build(recordOf(64, 64, 64, 64), 32, 32, false);
    ASSERT_TRUE(projection);
    Holder<IOrthoTileGrid> grid;
    ASSERT_EQ(S_OK, projection.queryTo(grid));
    Holder<IOrthoImageLayer> layer;
    ASSERT_EQ(S_OK, grid->GetTileColorLayer(0, 0, layer.put()));
    const CountedBuffer<OrthoBlockEntry>& table = *layer->blockTable();
    ASSERT_EQ(table.size(), 4u);
    bool larger = false;
    for (std::uint64_t k = 0; k < table.size(); ++k)
        larger = larger || table.data()[k].size > 32u * 32u * 4u;
    EXPECT_TRUE(larger);
}

TEST_F(OrthoProjectionTest, ParallelEncodingWritesWhatOneThreadWrites)
{
    // The saved bytes contain the offset and size of each block, so they match only if the blocks
    // are laid out in the same order for one thread and for four.
    setParallelMaxThreads(1);
    Holder<IOrthoProjection> one = build(recordOf(40, 30, 40, 30), 8, 4);
    setParallelMaxThreads(4);
    Holder<IOrthoProjection> four = build(recordOf(40, 30, 40, 30), 8, 4);
    // The limit is shared by the whole process. It goes back to 0 before the assertions, because a
    // failed one would leave the test early and keep the limit for the tests that follow.
    setParallelMaxThreads(0);
    ASSERT_TRUE(one && four);
    EXPECT_EQ(saved(one.get()), saved(four.get()));
}

// Every allocation of a build and of a load failing in turn: each run ends
// with a failure code or a whole projection, never a crash or a success
// that lost something.
TEST_F(OrthoProjectionTest, AllocationFailuresEndBuildsAndLoadsCleanly)
{
    // One thread keeps the order of allocations the same from run to run, so each value of after
    // stands for one definite point in the build or the load. The reference bytes are made before
    // any failure is switched on.
    setParallelMaxThreads(1);
    const std::vector<std::uint8_t> good = saved(build(recordOf(9, 7, 5, 4), 4, 4).get());
    const OrthoProjectionRecord record = recordOf(9, 7, 5, 4);
    int failed = 0;
    HRESULT lastBuilt = E_FAIL, lastLoaded = E_FAIL;
    // The bound of 400 must stay above the number of allocations in one build and in one load. If
    // either comes to need more, the last round still fails and the final check says so.
    for (int after = 0; after < 400; ++after) {
        Holder<IOrthoProjection> projection;
        HRESULT built = S_OK, loaded = S_OK;
        {
            vm::testing::FailAllocations failing(after);
            built = buildOrthoProjectionFromBlocks(
                record, 4, 4,
                [](std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, void*) { return S_OK; },
                cache_.get(), projection.put());
        }
        {
            vm::testing::FailAllocations failing(after);
            RecordingStream stream(good);
            Holder<IOrthoProjection> back;
            loaded = loadOrthoProjection(&stream, cache_.get(), back.put());
            if (SUCCEEDED(loaded)) {
                EXPECT_EQ(saved(back.get()), good) << after;
            }
        }
        // Success and a filled out pointer have to go together: a failed build must not leave a
        // half-made projection behind, and a successful one must not return null.
        EXPECT_EQ(SUCCEEDED(built), projection.get() != nullptr) << after;
        failed += FAILED(built) || FAILED(loaded);
        lastBuilt = built;
        lastLoaded = loaded;
    }
    setParallelMaxThreads(0);
    // Some allocations failed, and the sweep went past the last one.
    EXPECT_GT(failed, 10);
    EXPECT_TRUE(SUCCEEDED(lastBuilt) && SUCCEEDED(lastLoaded));
}

TEST_F(OrthoProjectionTest, RasterSourceRefusesRectanglesBuffersAndStridesThatDoNotFit)
{
    Holder<IOrthoProjection> projection = build(recordOf(10, 8, 6, 5), 4, 4);
    Holder<IWICBitmapSource> source;
    ASSERT_EQ(S_OK, createOrthoColorSource(projection.get(), source.put()));
    std::vector<std::uint8_t> buffer(10 * 8 * 4 + 64, 0xAB);
    // The smallest accepted buffer for 3 x 2 pixels is 12 bytes a row and 24 in all, so 23 bytes
    // or a stride of 11 are one short. A rectangle without area succeeds even with stride 0 and
    // size 0.
    struct Case {
        WICRect rect;
        std::uint32_t stride, size;
        HRESULT expected;
    } cases[] = {
        {{1, 0, 10, 1}, 40, 40, E_INVALIDARG}, // x + w one past the width
        {{0, 1, 1, 8}, 4, 32, E_INVALIDARG}, // y + h one past the height
        {{-1, 0, 1, 1}, 4, 4, E_INVALIDARG},
        {{0, 0, 3, 2}, 12, 23, E_INVALIDARG}, // buffer one byte short
        {{0, 0, 3, 2}, 11, 24, E_INVALIDARG}, // stride short
        {{9, 7, 0, 1}, 0, 0, S_OK}, // empty
        {{2, 3, 1, 0}, 4, 0, S_OK},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.expected, source->CopyPixels(&c.rect, c.stride, c.size, buffer.data()))
            << c.rect.X << " " << c.rect.Y << " " << c.rect.Width << " " << c.rect.Height;
    }
    // Refused and empty requests alike must leave the first byte of the caller's buffer as it was.
    EXPECT_EQ(buffer[0], 0xAB);
    // A wider stride is honoured and leaves the gaps alone.
    const WICRect r{4, 3, 3, 2};
    // Each row has five words for three pixels, which makes the stride 20 bytes. The rectangle
    // covers x 4 to 6 and y 3 to 4, so it crosses a tile border at x = 6 and a block border at y =
    // 4.
    std::vector<std::uint32_t> words(2 * 5, 0x12345678u);
    ASSERT_EQ(S_OK, source->CopyPixels(&r, 20, 40, reinterpret_cast<std::uint8_t*>(words.data())));
    const Pattern pattern{10};
    for (int j = 0; j < 2; ++j) {
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(words[j * 5 + i], pattern.colour(4 + i, 3 + j));
        EXPECT_EQ(words[j * 5 + 3], 0x12345678u);
    }
}

TEST_F(OrthoProjectionTest, BlockCacheDecodesEachBlockOnceWhileItStays)
{
    Holder<IOrthoProjection> projection = build(recordOf(8, 8, 8, 8), 4, 4);
    Holder<IOrthoTileGrid> grid;
    ASSERT_EQ(S_OK, projection.queryTo(grid));
    Holder<IOrthoImageLayer> layer;
    ASSERT_EQ(S_OK, grid->GetTileDepthLayer(0, 0, layer.put()));
    BlockRowCache cache;
    // The cache is sized for one row of blocks with their width, height and bytes per pixel. A
    // second init is refused, so a cache stays with the layout it was first given.
    ASSERT_EQ(S_OK, cache.init(layer->blocksAcross(), 4, 4, 4));
    EXPECT_EQ(E_UNEXPECTED, cache.init(layer->blocksAcross(), 4, 4, 4));
    std::uint32_t word = 0;
    const auto read = [&](std::int32_t x, std::int32_t y) {
        const WICRect r{x, y, 1, 1};
        return layer->copyPixels(&r, 4, 4, reinterpret_cast<std::uint8_t*>(&word), &cache);
    };
    const struct {
        std::int32_t y;
        std::uint64_t decodes;
    } steps[] = {{1, 1}, {2, 1}, {5, 2}, {0, 3}, {3, 3}};
    // One block is kept per block column. Rows 1 and 2 share a block, row 5 replaces it, and row 0
    // has to decode the first one again, which makes 3; row 3 then finds it in place.
    for (const auto& step : steps) {
        ASSERT_EQ(S_OK, read(1, step.y));
        EXPECT_EQ(cache.decodeCount(), step.decodes) << step.y;
        EXPECT_EQ(word, Pattern{8}.word(kOrthoLayerDepth, 1, step.y));
    }
    // A read crossing the block row border loads both blocks of the column.
    const WICRect across{0, 2, 1, 4};
    // Rows 2 to 5 take their first half from the block still held after the last step and decode
    // only the lower one, so the count goes from 3 to 4.
    std::uint32_t column[4] = {};
    ASSERT_EQ(S_OK, layer->copyPixels(&across, 4, 16, reinterpret_cast<std::uint8_t*>(column), &cache));
    EXPECT_EQ(cache.decodeCount(), 4u);
    EXPECT_EQ(column[3], Pattern{8}.word(kOrthoLayerDepth, 0, 5));
}

TEST_F(OrthoProjectionTest, HolesAndTheLowestFloatComeBackBitForBit)
{
    // The hole at x 15 to 19 covers all three rows, 15 pixels, and is cut by the block borders at
    // x = 16 and y = 2, so it has to be put together from four blocks.
    Holder<IOrthoProjection> projection = build(recordOf(35, 3, 35, 3), 16, 2);
    Holder<IWICBitmapSource> source;
    ASSERT_EQ(S_OK, createOrthoDepthSource(projection.get(), source.put()));
    std::vector<float> depths(35 * 3);
    ASSERT_EQ(S_OK, source->CopyPixels(nullptr, 35 * 4, 35 * 3 * 4, reinterpret_cast<std::uint8_t*>(depths.data())));
    int holes = 0;
    for (std::uint32_t k = 0; k < depths.size(); ++k) {
        std::uint8_t bytes[4];
        std::memcpy(bytes, &depths[k], 4);
        if (Pattern{35}.hole(k % 35, k / 35)) {
            ++holes;
            // These are the little-endian bytes of 0xFF7FFFFF. Looking at bytes leaves no room for
            // a float comparison that would accept a near value.
            EXPECT_EQ(bytes[0], 0xFF);
            EXPECT_EQ(bytes[1], 0xFF);
            EXPECT_EQ(bytes[2], 0x7F);
            EXPECT_EQ(bytes[3], 0xFF);
        }
    }
    EXPECT_GT(holes, 0);
}

TEST_F(OrthoProjectionTest, ProjectionAnswersItsGridAndSavesOneTileRecordPerTile)
{
    Holder<IOrthoProjection> projection = build(recordOf(5, 4, 5, 4), 8, 8);
    Holder<IOrthoTileGrid> grid;
    ASSERT_EQ(S_OK, projection.queryTo(grid));
    EXPECT_EQ(grid->GetTilesAcross(), 1u);
    Holder<IOrthoTile> tile;
    EXPECT_EQ(E_POINTER, grid->GetTile(0, 0, nullptr));
    EXPECT_EQ(E_INVALIDARG, grid->GetTile(1, 0, tile.put()));
    // The column and row are checked before the out pointer here: row 1 does not exist, so the
    // answer is about the index although the pointer is null as well.
    EXPECT_EQ(E_INVALIDARG, grid->GetTileColorLayer(0, 1, nullptr));
    Holder<ICoordinateSystem> system;
    EXPECT_EQ(S_OK, projection->GetCoordinateSystem(system.put()));
    // recordOf stores a definition text but leaves the georeferenced flag alone, and the text by
    // itself does not produce a coordinate system.
    EXPECT_EQ(system.get(), nullptr);
    Holder<IGuidValue> text;
    ASSERT_EQ(S_OK, projection.queryTo(text));
    char16_t digits[37];
    ASSERT_EQ(S_OK, text->FormatText(digits, 37));
    EXPECT_EQ(std::u16string(digits), u"0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9");

    const std::vector<std::uint8_t> bytes = saved(projection.get());
    std::uint32_t words[2];
    std::memcpy(words, bytes.data(), 8);
    EXPECT_EQ(words[0], kOrthoProjectionTag);
    EXPECT_EQ(words[1], 6u);
    // HEG (8 + 464 + two texts + 4), then HPG (8 + 200 + texts + 4), then
    // two OMG records of one block each.
    const std::size_t texts = 4 + 2 * 35 + 4 + 2 * 19;
    // The texts take 4 + 70 + 4 + 38 = 116 bytes, which gives 592 for the projection record, 328
    // for the tile and 96 for each layer: 1112 in all. The tile record repeats both texts. No
    // pixel data is counted, since the blocks stay in the cache.
    const std::size_t heg = 8 + 464 + texts + 4, hpg = 8 + 200 + texts + 4, omg = 8 + 64 + 8 + 16;
    ASSERT_EQ(bytes.size(), heg + hpg + 2 * omg);
    std::memcpy(words, bytes.data() + heg, 8);
    EXPECT_EQ(words[0], kOrthoTileTag);
    EXPECT_EQ(words[1], 5u);
    std::memcpy(words, bytes.data() + heg + hpg, 8);
    EXPECT_EQ(words[0], kOrthoLayerTag);
    // A stream that takes fewer bytes or fails ends the save with E_FAIL or
    // its own code, wherever that happens.
    for (std::uint64_t limit : {std::uint64_t(0), std::uint64_t(heg), std::uint64_t(heg + hpg + 50)}) {
        RecordingStream full;
        // The three limits stop the save at its first byte, exactly between the projection and
        // tile records, and 50 bytes into the first layer record, so each kind of record meets a
        // short write.
        full.writeLimit = limit;
        EXPECT_EQ(E_FAIL, projection->Save(&full)) << limit;
    }
    RecordingStream failing;
    failing.failWrites = E_ACCESSDENIED;
    EXPECT_EQ(E_ACCESSDENIED, projection->Save(&failing));

    // The raster source hands its projection back.
    Holder<IWICBitmapSource> colourSource;
    ASSERT_EQ(S_OK, createOrthoColorSource(projection.get(), colourSource.put()));
    Holder<IOrthoRasterSource> raster;
    ASSERT_EQ(S_OK, colourSource.queryTo(raster));
    Holder<IOrthoProjection> back;
    ASSERT_EQ(S_OK, raster->getProjection(back.put()));
    // The same object must come back, not a copy, so the pointers are compared.
    EXPECT_EQ(back.get(), projection.get());
    EXPECT_EQ(E_POINTER, raster->getProjection(nullptr));

    // Colour only: the depth getter answers E_FAIL even without an out pointer.
    Holder<IOrthoProjection> colourOnly = build(recordOf(5, 4, 5, 4, true, false), 8, 8);
    Holder<IOrthoTileGrid> colourGrid;
    ASSERT_EQ(S_OK, colourOnly.queryTo(colourGrid));
    EXPECT_EQ(E_FAIL, colourGrid->GetTileDepthLayer(0, 0, nullptr));
    Holder<IWICBitmapSource> source;
    EXPECT_EQ(E_FAIL, createOrthoDepthSource(colourOnly.get(), source.put()));
    // Without the depth layer one record of 96 bytes is gone, leaving 1016, and the load must not
    // look for it. That rests on the layer flags in the records.
    EXPECT_EQ(saved(load(saved(colourOnly.get())).get()).size(), heg + hpg + omg);
}

// Builds the byte form of records by hand.
struct Bytes {
    std::vector<std::uint8_t> data;
    template <class T>
    Bytes& put(const T& value)
    {
        // Copies the value as it lies in memory, so it suits only plain structures whose layout
        // equals the stored one. Each call returns the object, which lets a record be written as
        // one chain.
        const auto* p = reinterpret_cast<const std::uint8_t*>(&value);
        data.insert(data.end(), p, p + sizeof(T));
        return *this;
    }
    Bytes& zeros(std::size_t n)
    {
        data.insert(data.end(), n, 0);
        return *this;
    }
    // Two empty texts and the trailing word 7 that end a projection or tile record. The odd value
    // lets a test see that the reader stopped at the right place.
    Bytes& texts() { return put(std::uint32_t(0)).put(std::uint32_t(0)).put(std::uint32_t(7)); }
    template <class T>
    void at(std::size_t offset, const T& value)
    {
        // Overwrites bytes that are already there and never grows the data, so zeros must have
        // reserved the place first.
        std::memcpy(data.data() + offset, &value, sizeof(T));
    }
};

OrthoOldFrame oldFrame(float width, float height)
{
    OrthoOldFrame old{};
    old.rows[0][0] = 1;
    old.rows[1][1] = -1;
    old.rows[2][2] = 1;
    old.width = width;
    old.height = height;
    // The near limit stays 0, so the converted frame must show a depth of 4 - 0 = 4.
    old.farLimit = 4;
    old.pixelSizeX = 1;
    old.pixelSizeY = 1;
    return old;
}

TEST(OrthoProjectionRecord, OlderVersionsTakeTheirFramesAndFlags)
{
    // Offsets count from the end of the 8 bytes of tag and version, hence the 8 added at each use.
    // In all four versions the offset follows the old frame by 96 bytes; flagsAt is -1 where the
    // version has no layer flags.
    struct Case {
        std::uint32_t version, size, frameAt, offsetAt;
        int flagsAt;
        bool identitySimilarity;
    } cases[] = {{2, 672, 496, 592, -1, true},
                 {3, 528, 400, 496, -1, false},
                 {4, 432, 304, 400, -1, false},
                 {5, 432, 288, 384, 416, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        Bytes b;
        b.put(kOrthoProjectionTag).put(c.version).zeros(c.size);
        b.at(8 + 0, std::uint32_t(10)); // tile width
        b.at(8 + 8, std::uint32_t(3)); // tiles across
        b.at(8 + 16, kProjectionId);
        // Version 2 is left without a scale, and the reader must supply the identity with scale 1.
        // The later versions have to return the stored 2.5.
        if (c.version != 2)
            b.at(8 + 152 + 96, 2.5); // similarity scale
        b.at(8 + c.frameAt, oldFrame(25.5f, 7));
        b.at(8 + c.offsetAt, 100.0);
        // The three flag bytes are colour, depth and altitude, set to 0, 1, 1 so that they differ
        // from the values given to versions without flags, which are 1, 1, 0.
        if (c.flagsAt >= 0) {
            b.at(8 + c.flagsAt, std::uint8_t(0));
            b.at(8 + c.flagsAt + 1, std::uint8_t(1));
            b.at(8 + c.flagsAt + 2, std::uint8_t(1));
        }
        b.texts();
        RecordingStream stream(b.data);
        OrthoProjectionRecord record;
        ASSERT_EQ(S_OK, readOrthoProjectionRecord(&stream, record));
        const OrthoProjectionHeader& h = record.header;
        EXPECT_EQ(h.tileWidth, 10u);
        EXPECT_EQ(h.tilesAcross, 3u);
        EXPECT_EQ(h.projectionId, kProjectionId);
        EXPECT_EQ(h.similarity.scale, c.identitySimilarity ? 1.0 : 2.5);
        EXPECT_EQ(h.frame.width, 25u);
        EXPECT_EQ(h.frame.depth, 4.0);
        EXPECT_EQ(h.offset[0], 100.0);
        EXPECT_EQ(h.colourLayer, c.flagsAt >= 0 ? 0 : 1);
        EXPECT_EQ(h.depthLayer, 1);
        EXPECT_EQ(h.altitudeLayer, c.flagsAt >= 0 ? 1 : 0);
        EXPECT_EQ(record.trailing, 7u);
        // Cut short anywhere: E_FAIL.
        for (std::size_t cut : {std::size_t(4), std::size_t(100), b.data.size() - 1}) {
            // The cuts fall inside tag and version, inside the fixed body and one byte before the
            // end of the trailing word. The last one shows that the trailing word is required.
            RecordingStream shortStream(std::vector<std::uint8_t>(b.data.begin(), b.data.begin() + cut));
            OrthoProjectionRecord part;
            EXPECT_EQ(E_FAIL, readOrthoProjectionRecord(&shortStream, part)) << cut;
        }
    }
    for (std::uint32_t version : {1u, 7u}) {
        // Versions 1 and 7 lie just outside the accepted range of 2 to 6. The 700 zero bytes are
        // more than enough for a record, so the refusal comes from the version and not from a
        // short read, which would give E_FAIL.
        RecordingStream stream(Bytes().put(kOrthoProjectionTag).put(version).zeros(700).data);
        OrthoProjectionRecord record;
        EXPECT_EQ(E_INVALIDARG, readOrthoProjectionRecord(&stream, record)) << version;
    }
    RecordingStream wrongTag(Bytes().put(kOrthoTileTag).put(6u).zeros(700).data);
    OrthoProjectionRecord record;
    EXPECT_EQ(E_INVALIDARG, readOrthoProjectionRecord(&wrongTag, record));
    // An old frame narrower than a pixel.
    Bytes narrow;
    narrow.put(kOrthoProjectionTag).put(5u).zeros(432).texts();
    // 288 is the place of the frame in version 5, as in the table above. A width of 0.5 truncates
    // to zero pixels, and the record reader passes on the refusal.
    narrow.at(8 + 288, oldFrame(0.5f, 7));
    RecordingStream narrowStream(narrow.data);
    EXPECT_EQ(E_INVALIDARG, readOrthoProjectionRecord(&narrowStream, record));
}

TEST(OrthoProjectionRecord, OlderTileVersionsTakeTheirFramesAndFlags)
{
    // Tile records have their own version numbers: 2 to 4 hold old frames, 5 is what a save
    // writes, and 6 is refused, although 6 is valid for a projection record.
    struct Case {
        std::uint32_t version, size, frameAt, offsetAt;
        int flagsAt;
    } cases[] = {{2, 640, 464, 560, -1}, {3, 176, 48, 144, -1}, {4, 176, 32, 128, 160}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        Bytes b;
        b.put(kOrthoTileTag).put(c.version).zeros(c.size);
        b.at(8 + 4, std::uint32_t(2)); // row
        b.at(8 + 20, std::uint32_t(9)); // blocks down
        b.at(8 + c.frameAt, oldFrame(30, 20));
        b.at(8 + c.offsetAt, 5.0);
        // Only the colour byte is set; the depth byte keeps the zero from zeros(), so version 4
        // must answer that there is no depth layer where versions 2 and 3 assume one.
        if (c.flagsAt >= 0)
            b.at(8 + c.flagsAt, std::uint8_t(1));
        b.texts();
        RecordingStream stream(b.data);
        OrthoTileRecord record;
        ASSERT_EQ(S_OK, readTileRecord(&stream, record));
        EXPECT_EQ(record.header.row, 2u);
        EXPECT_EQ(record.header.blocksDown, 9u);
        EXPECT_EQ(record.header.frame.width, 30u);
        EXPECT_EQ(record.header.offset[0], 5.0);
        EXPECT_EQ(record.header.colourLayer, 1);
        EXPECT_EQ(record.header.depthLayer, c.flagsAt >= 0 ? 0 : 1);
        EXPECT_EQ(record.header.altitudeLayer, 0);
    }
    RecordingStream bad(Bytes().put(kOrthoTileTag).put(6u).zeros(300).data);
    OrthoTileRecord record;
    EXPECT_EQ(E_INVALIDARG, readTileRecord(&bad, record));
}

TEST_F(OrthoProjectionTest, DamagedGridsTilesAndLayersAreRefusedBeforeAllocating)
{
    const std::vector<std::uint8_t> good = saved(build(recordOf(23, 17, 7, 6), 4, 4).get());
    const std::size_t header = 8; // the projection header's place in the stream
    const std::size_t heg = 8 + 464 + 4 + 2 * 35 + 4 + 2 * 19 + 4;
    const std::size_t firstTile = heg;
    // The right grid is 4 x 3. Three columns of 7 reach only 21 of 23 pixels, and a fifth would
    // start at 28, past the edge. The first tile must name column 0 and row 0, its place in the
    // stream.
    struct Case {
        const char* what;
        std::size_t offset;
        std::uint32_t value;
    } cases[] = {
        {"tile width 0", header + 0, 0},
        {"tile height 0", header + 4, 0},
        {"too few tiles across", header + 8, 3},
        {"a tile column wholly outside", header + 8, 5},
        {"huge tiles across", header + 8, 0x40000000},
        {"huge tiles down", header + 12, 0xFFFFFFFF},
        {"tile column off its slot", firstTile + 8, 1},
        {"tile row off its slot", firstTile + 12, 3},
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> bytes = good;
        std::memcpy(bytes.data() + c.offset, &c.value, 4);
        HRESULT hr = S_OK;
        EXPECT_FALSE(load(bytes, &hr)) << c.what;
        EXPECT_EQ(E_INVALIDARG, hr) << c.what;
    }
    {
        // A grid of one-pixel tiles that fits the frame: 391 tiles cannot
        // fit the bytes that follow.
        std::vector<std::uint8_t> bytes = good;
        // This grid passes the size check, since 23 x 1 and 17 x 1 match the frame. About 7200
        // bytes follow, some 18 for each tile, while a tile's tag, version and fixed body alone
        // take 208, so the count can be refused before room is made for it.
        const std::uint32_t grid[4] = {1, 1, 23, 17};
        std::memcpy(bytes.data() + header, grid, sizeof grid);
        HRESULT hr = S_OK;
        EXPECT_FALSE(load(bytes, &hr));
        EXPECT_EQ(E_INVALIDARG, hr);
    }
    // The first tile's colour layer: its geometry follows the tile record.
    const std::size_t hpg = 8 + 200 + 4 + 2 * 35 + 4 + 2 * 19 + 4;
    const std::size_t geometry = firstTile + hpg + 8;
    // A tile 7 pixels wide needs two block columns of 4. One column covers only 4 pixels, three do
    // not match the 4 entries in the table, and a frame width of 9 exceeds the 8 pixels of two
    // blocks. The largest block side is 16384.
    const struct {
        const char* what;
        std::size_t offset;
        std::uint32_t value;
    } layerCases[] = {
        {"block width 0", 0, 0},
        {"block width 16385", 0, 16385},
        {"block height 0", 4, 0},
        {"blocks across short of the frame", 8, 1},
        {"blocks across beyond the table", 8, 3},
        {"frame wider than the blocks", 16, 9},
        {"three bytes a pixel", 52, 3},
        {"depth kind in the colour slot", 56, 0},
        {"version 3", std::size_t(-4), 3},
    };
    for (const auto& c : layerCases) {
        std::vector<std::uint8_t> bytes = good;
        // The version field lies just before the geometry. Its offset of size_t(-4) wraps around
        // in the addition, which is well defined for unsigned types, and comes out as geometry -
        // 4.
        std::memcpy(bytes.data() + geometry + c.offset, &c.value, 4);
        HRESULT hr = S_OK;
        EXPECT_FALSE(load(bytes, &hr)) << c.what;
        EXPECT_EQ(E_INVALIDARG, hr) << c.what;
    }
    // Cut short anywhere after the header: a failure, never a crash.
    for (std::size_t cut = 0; cut < good.size(); cut += 37) {
        // A step of 37 shares no factor with 4 or 8, so the cuts drift through the fields and fall
        // at changing places inside them instead of only between records.
        HRESULT hr = S_OK;
        EXPECT_FALSE(load(std::vector<std::uint8_t>(good.begin(), good.begin() + cut), &hr)) << cut;
        EXPECT_TRUE(FAILED(hr)) << cut;
    }
}

TEST_F(OrthoProjectionTest, BlockEntriesOutsideTheirEntryFailTheRead)
{
    const std::vector<std::uint8_t> good = saved(build(recordOf(8, 4, 8, 4), 4, 4).get());
    const std::size_t heg = 8 + 464 + 4 + 2 * 35 + 4 + 2 * 19 + 4;
    const std::size_t hpg = 8 + 200 + 4 + 2 * 35 + 4 + 2 * 19 + 4;
    // The table begins at byte 592 + 328 + 80 = 1000. An entry is an offset followed by a size, 8
    // bytes each, which is why the cases patch field 0 or 8.
    const std::size_t table = heg + hpg + 8 + 64 + 8; // the first colour block's entry
    const struct {
        const char* what;
        std::size_t field;
        std::uint64_t value;
    } cases[] = {
        {"offset beyond the entry", 0, 1u << 30},
        {"size beyond the entry", 8, 60000},
        {"size beyond the slack", 8, 4 * 4 * 4 + kOrthoBlockSlack + 1},
        {"size 0", 8, 0},
        {"a cut PNG", 8, 20},
    };
    for (const auto& c : cases) {
        std::vector<std::uint8_t> bytes = good;
        std::memcpy(bytes.data() + table + c.field, &c.value, 8);
        // The load must succeed, because block entries point into the cache and are checked only
        // when a block is read. Raw pixels take 4 * 4 * 4 = 64 bytes here, and a stored block may
        // exceed that by kOrthoBlockSlack at most.
        Holder<IOrthoProjection> projection = load(bytes);
        ASSERT_TRUE(projection) << c.what;
        Holder<IWICBitmapSource> source;
        ASSERT_EQ(S_OK, createOrthoColorSource(projection.get(), source.put()));
        std::vector<std::uint8_t> pixels(8 * 4 * 4);
        EXPECT_TRUE(FAILED(source->CopyPixels(nullptr, 32, 128, pixels.data()))) << c.what;
        // The other block column still reads.
        const WICRect right{4, 0, 4, 4};
        EXPECT_EQ(S_OK, source->CopyPixels(&right, 16, 64, pixels.data())) << c.what;
    }
}

// A layer claiming 1025 block columns of 16384 x 1 pixels (a frame wider
// than 2^24 pixels) whose entries all point at one stored block.
TEST_F(OrthoProjectionTest, WideLayersAreReadWithIntegerBlockQuotientsAndCachedLazily)
{
    constexpr std::uint32_t kBlock = 16384, kColumns = 1025;
    Holder<IGuidValue> id;
    ASSERT_EQ(S_OK, createGuidObject(id.put(), kProjectionId));
    std::vector<std::uint32_t> block(kBlock);
    for (std::uint32_t i = 0; i < kBlock; ++i)
        block[i] = fmix32(i);
    Holder<IStream> entry;
    ASSERT_EQ(S_OK, cache_->createEntryStream(kOrthoDepthEntry, id.get(), 0, entry.put()));
    {
        ImagingHelper helper;
        // Depth blocks too are stored as 32-bit BGRA PNG. The format is only a carrier for the
        // four bytes of each value, so no conversion touches them.
        ASSERT_EQ(S_OK, helper.writeBitmapToStream(entry.get(), GUID_ContainerFormatPng, GUID_WICPixelFormat32bppBGRA,
                                                   kBlock, 1, kBlock * 4, block.data()));
    }
    std::uint64_t size = 0;
    // The entry holds just this one image, so the position after writing is the block's size,
    // needed for the table below.
    ASSERT_EQ(S_OK, entry->Seek(0, STREAM_SEEK_CUR, &size));
    // The writing stream is released before the layer opens the same entry for reading.
    entry.reset();

    OrthoLayerGeometry g{};
    g.blockWidth = kBlock;
    g.blockHeight = 1;
    g.blocksAcross = kColumns;
    g.blocksDown = 1;
    // 16384 * 1025 = 16793600, above 2^24 = 16777216, where a float can no longer tell
    // neighbouring pixels apart.
    g.frameWidth = kBlock * kColumns;
    g.frameHeight = 1;
    g.bytesPerPixel = 4;
    g.kind = kOrthoLayerDepth;
    Bytes b;
    // A layer record is its tag, version 2, the geometry, a 64-bit entry count and then the
    // entries. The count has to equal blocks across times blocks down, here 1025 * 1.
    b.put(kOrthoLayerTag).put(2u).put(g).put(std::uint64_t(kColumns));
    for (std::uint32_t k = 0; k < kColumns; ++k)
        b.put(OrthoBlockEntry{0, size});
    RecordingStream stream(b.data);
    Holder<IOrthoImageLayer> layer;
    ASSERT_EQ(S_OK, loadOrthoImageLayer(&stream, kOrthoLayerDepth, cache_.get(), id.get(), layer.put()));
    BlockRowCache cache;
    ASSERT_EQ(S_OK, cache.init(layer->blocksAcross(), kBlock, 1, 4));
    // x = 1025 * 16384 - 1 rounds up to the next block in single precision.
    const std::int32_t xs[] = {kBlock * kColumns - 1, kBlock * 1024 + 1, kBlock};
    for (std::int32_t x : xs) {
        std::uint32_t words[2] = {};
        // Two pixels are read so that the case x = 16384 spans the border between blocks 0 and 1.
        // All columns show the same stored block, so the expected word depends only on x modulo
        // 16384.
        const WICRect r{x - 1, 0, 2, 1};
        ASSERT_EQ(S_OK, layer->copyPixels(&r, 8, 8, reinterpret_cast<std::uint8_t*>(words), &cache)) << x;
        EXPECT_EQ(words[0], block[(x - 1) % kBlock]) << x;
        EXPECT_EQ(words[1], block[x % kBlock]) << x;
    }
}

// A projection whose tile layers claim 4096 block columns of 16384 x 16384
// pixels: a source over it reserves nothing until a block is read.
TEST_F(OrthoProjectionTest, RasterSourceAllocatesBlockBuffersOnlyWhenRead)
{
    OrthoProjectionRecord record = recordOf(4, 4, 4, 4);
    Holder<IGuidValue> id;
    ASSERT_EQ(S_OK, createGuidObject(id.put(), kProjectionId));
    OrthoLayerGeometry g{};
    // One such block takes 16384 * 16384 * 4 bytes, 1 GiB, and a row of 4096 would take 4 TiB. A
    // source that reserved the whole row on creation could not succeed.
    g.blockWidth = g.blockHeight = 16384;
    g.blocksAcross = 4096;
    g.blocksDown = 1;
    g.frameWidth = 4;
    g.frameHeight = 4;
    g.bytesPerPixel = 4;
    Bytes layers;
    for (std::uint32_t kind : {std::uint32_t(kOrthoLayerColour), std::uint32_t(kOrthoLayerDepth)}) {
        g.kind = kind;
        // The entries are all zero, with no block behind them, which is enough because nothing is
        // read. The larger grid over a 4 x 4 frame still loads.
        layers.put(kOrthoLayerTag).put(2u).put(g).put(std::uint64_t(4096)).zeros(4096 * 16);
    }
    RecordingStream stream(layers.data);
    Holder<IOrthoImageLayer> colour, depth;
    // Both layers come from one stream, so the first load must stop exactly at the end of its
    // table for the second to find its tag.
    ASSERT_EQ(S_OK, loadOrthoImageLayer(&stream, kOrthoLayerColour, cache_.get(), id.get(), colour.put()));
    ASSERT_EQ(S_OK, loadOrthoImageLayer(&stream, kOrthoLayerDepth, cache_.get(), id.get(), depth.put()));
    OrthoTileRecord tileRecord;
    tileRecord.header.frame = record.header.frame;
    // The record's flags have to be set along with the layers that are passed in.
    tileRecord.header.colourLayer = tileRecord.header.depthLayer = 1;
    Holder<IOrthoTile> tile;
    ASSERT_EQ(S_OK,
              createOrthoTileFromLayers(tileRecord, colour.get(), depth.get(), nullptr, cache_.get(), tile.put()));
    IOrthoTile* tiles[1] = {tile.get()};
    record.header.tilesAcross = record.header.tilesDown = 1;
    Holder<IOrthoProjection> projection;
    ASSERT_EQ(S_OK, assembleOrthoProjection(record, tiles, cache_.get(), projection.put()));
    Holder<IWICBitmapSource> source;
    ASSERT_EQ(S_OK, createOrthoColorSource(projection.get(), source.put()));

    // Without tiles there is nothing to read.
    OrthoProjectionRecord empty = recordOf(0, 0, 4, 4);
    Holder<IOrthoProjection> none;
    ASSERT_EQ(S_OK, assembleOrthoProjection(empty, nullptr, cache_.get(), none.put()));
    EXPECT_EQ(E_INVALIDARG, createOrthoColorSource(none.get(), source.put()));
}

} // namespace
} // namespace vm

namespace vm {
namespace {

// The tag of a vertex marks the edge from it to the next one, so by default each side of a polygon
// is collected.
ClipVertex flagged(float x, float y, std::int32_t tag = EdgeCollector::kEdgeFlag)
{
    ClipVertex v{};
    v.screen = {x, y, 0, 1};
    v.tag = tag;
    return v;
}

TEST(OrthoEdgeCollector, FlaggedEdgesShareTheirVertices)
{
    Holder<ITriangleSink> sink;
    // The extra parentheses keep the comma between the template arguments from splitting the
    // macro's arguments. The cast below only looks at the object; the holder still owns it.
    ASSERT_EQ(S_OK, (createObject<ITriangleSink, EdgeCollector>(sink.put())));
    auto* collector = static_cast<EdgeCollector*>(sink.get());
    const ClipVertex first[3] = {flagged(0, 0), flagged(4, 0), flagged(0, 4)};
    sink->onTriangle(0, first, 3);
    EXPECT_EQ(collector->vertexCount(), 3u);
    ASSERT_EQ(collector->edges().size(), 6u);
    // Each flag stores vertex i + 1, then vertex i, numbering them as they
    // come: (4, 0) is 0, (0, 0) 1, (0, 4) 2.
    const std::uint32_t expected[6] = {0, 1, 2, 0, 1, 2};
    for (int k = 0; k < 6; ++k)
        EXPECT_EQ(collector->edges().data()[k], expected[k]) << k;

    // A second polygon sharing (4, 0) and (0, 4); only its last vertex is flagged.
    const ClipVertex second[3] = {flagged(4, 0, 0), flagged(4, 4, 1), flagged(0, 4)};
    // Vertex (4, 4) lies on no flagged edge and is not stored, so the count stays 3. Tag 1 must
    // not pass for the edge flag.
    sink->onTriangle(1, second, 3);
    EXPECT_EQ(collector->vertexCount(), 3u);
    ASSERT_EQ(collector->edges().size(), 8u);
    EXPECT_EQ(collector->edges().data()[6], 0u); // to (4, 0)
    EXPECT_EQ(collector->edges().data()[7], 2u); // from (0, 4)

    // Enough vertices to rebuild the buckets several times: each is stored
    // once and found again under its first index.
    for (int k = 0; k < 200; ++k) {
        // The end of one strip is the start of the next. The coordinates are exact in a float, so
        // both calls give the same bits and the vertex is recognised; 200 strips add 201 vertices,
        // not 400.
        const ClipVertex strip[2] = {flagged(10.5f + k, -3.25f * k), flagged(10.5f + k + 1, -3.25f * (k + 1))};
        sink->onTriangle(2, strip, 2);
    }
    EXPECT_EQ(collector->vertexCount(), 3u + 201u);
    EXPECT_EQ(collector->status(), S_OK);
    // A polygon of two vertices has two flagged edges, there and back, and each edge stores two
    // indices. The 200 strips add 800 to the 8 already present.
    const std::uint64_t n = collector->edges().size();
    for (std::uint64_t k = 8; k < n; ++k) {
        float x = 0, y = 0;
        collector->vertex(collector->edges().data()[k], &x, &y);
        const std::uint64_t strip = (k - 8) / 4, slot = (k - 8) % 4;
        // Per strip: (1, 0) then (0, 1), vertex 1 being k + 1.
        const int step = static_cast<int>(strip) + (slot == 0 || slot == 3 ? 1 : 0);
        EXPECT_EQ(x, 10.5f + step) << k;
    }
}

} // namespace
} // namespace vm
