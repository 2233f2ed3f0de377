/*
 * Checks how a part sample store splits each part's points into per-image blocks, chains the
 * blocks of one image across parts, and reads them back. Cell grids are queued with
 * queueCellGridWrite and completed with finishCellGridWrites, or go through storePartSamples in
 * one call; image, grid and pyramid data land in cache entries, while part records, chains and
 * block records form an index that is written to a separate stream. A store reopened from that
 * index needs the same cache, key and part count to reach the data. Other cases damage the index
 * or its offsets, push an image entry to its size limit, and vary the number of threads.
 */
#include "applications/mvs/partition/part_sample_store.h"

#include "applications/core/tasks/parallel.h"
#include "applications/mvs/partition/testing/part_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <thread>

namespace vm {
namespace {

using testing::BoxSpec;
using testing::ListSpec;

// Neighbouring boxes share a face at x = 1 and x = 2, and the box index is the part index used
// throughout.
std::vector<BoxSpec> threeBoxes()
{
    return {{{0, 0, 0, 0}, {1, 1, 1, 0}}, {{1, 0, 0, 0}, {2, 1, 1, 0}}, {{2, 0, 0, 0}, {3, 1, 1, 0}}};
}

// Coordinates encode the part and the point: x is the part number plus 0.001 per point, so a point
// read back from the wrong part or position shows up. Point 64 of part 2 has x = 2.064, z = 0.25 +
// 0.001 * 12 = 0.262 and w = 0.01 * 5 = 0.05.
std::vector<Vector4f> pointsOf(std::uint32_t part, std::uint32_t n)
{
    std::vector<Vector4f> points;
    for (std::uint32_t i = 0; i < n; ++i)
        points.push_back({float(part) + 0.001f * float(i), 0.5f, 0.25f + 0.001f * float(i % 13), 0.01f * float(1 + i % 5)});
    return points;
}

// The indices 0 to n - 1, used as a point list that takes the first n points of a part; n = 0
// gives an empty list.
std::vector<std::uint32_t> range(std::uint32_t n)
{
    std::vector<std::uint32_t> r(n);
    for (std::uint32_t i = 0; i < n; ++i)
        r[i] = i;
    return r;
}

struct StoreFixture : testing::CacheFixture {
    Holder<IRegionStructure> regions = testing::regionStructure(threeBoxes());
    Holder<IPartSampleStore> store;

    // The base class supplies the cache and key, and regions is initialised before this body runs;
    // the store needs all three.
    StoreFixture() { EXPECT_EQ(S_OK, createPartSampleStore(store.put(), cache.get(), key.get(), regions.get())); }

    bool has(std::uint32_t code, std::uint32_t index)
    {
        return cache->exists(code, key.get(), index) == S_OK;
    }

    // The index as bytes, written to a fresh stream each time, so it reflects the store at the
    // moment of the call.
    std::vector<std::uint8_t> index()
    {
        Holder<IStream> stream;
        EXPECT_EQ(S_OK, createPagedMemoryStream(stream.put()));
        EXPECT_EQ(S_OK, store->writePartSampleStore(stream.get()));
        return testing::streamBytes(stream.get());
    }
};

// Image 7 is seen by the three parts with 10, 64 and 65 points; part 1 also
// has image 8 (a list of its first point only).
void storeThreeParts(StoreFixture& f)
{
    // 64 and 65 sit on either side of the limit up to which a block stays raw, so part 1 gets a
    // raw block for image 7 and part 2 a compressed one.
    const std::uint32_t counts[3] = {10, 64, 65};
    for (std::uint32_t p = 0; p < 3; ++p) {
        std::vector<ListSpec> lists{{7, range(counts[p])}};
        if (p == 1)
            lists.push_back({8, {0}});
        const BoxSpec box = threeBoxes()[p];
        Holder<ICellGrid> grid = testing::makeCellGrid(p, pointsOf(p, counts[p]), lists, box.min, box.max);
        ASSERT_EQ(S_OK, f.store->queueCellGridWrite(p, grid.get()));
        // Parts are appended in order so the chain order is known.
        ASSERT_EQ(S_OK, f.store->finishCellGridWrites());
    }
}

TEST(PartSampleStore, ImageChainsRunPartByPartRawUpToSixtyFourPoints)
{
    StoreFixture f;
    storeThreeParts(f);
    ImageBlockChain chain{};
    ASSERT_TRUE(f.store->imageChain(7, &chain));
    // 10 + 64 + 65 points over the three parts.
    EXPECT_EQ(chain.totalPoints, 139u);
    std::uint32_t blockCount = 0;
    const ImageBlockRecord* blocks = f.store->blockRecords(&blockCount);
    // Three blocks belong to image 7 and one to image 8; block records of all images share one
    // array, linked by next.
    ASSERT_EQ(blockCount, 4u);
    std::vector<std::uint32_t> firsts, parts, compressed;
    for (std::uint32_t b = chain.first; b != kNoImageBlock; b = blocks[b].next) {
        firsts.push_back(blocks[b].firstPoint);
        parts.push_back(blocks[b].partIndex);
        // The top bit of dataOffset marks a compressed block and the lower 31 bits are the offset,
        // so the shift leaves 1 or 0.
        compressed.push_back(blocks[b].dataOffset >> 31);
    }
    // firstPoint is the running sum of the blocks before it in the chain: 0, then 10, then 10 + 64
    // = 74.
    EXPECT_EQ(firsts, (std::vector<std::uint32_t>{0, 10, 74}));
    EXPECT_EQ(parts, (std::vector<std::uint32_t>{0, 1, 2}));
    EXPECT_EQ(compressed, (std::vector<std::uint32_t>{0, 0, 1}));
    EXPECT_EQ(blocks[chain.first].lower.x, 0.0f);
    // The block's box fits its points and not the part's box: the last of ten points has x = 0.001
    // * 9. The w component is bounded as well, and its largest value is 0.01 * 5.
    EXPECT_FLOAT_EQ(blocks[chain.first].upper.x, 0.009f);
    EXPECT_FLOAT_EQ(blocks[chain.first].upper.w, 0.05f);

    Vector4f record[2];
    ASSERT_EQ(S_OK, f.store->getStoredNodeBox(2, record));
    EXPECT_EQ(record[0].x, 2.0f);
    ASSERT_EQ(S_OK, f.store->getStoredBounds(1, record));
    // Bounds also follow the points: point 63 of part 1 lies at 1 + 0.063, although the part's box
    // reaches x = 2.
    EXPECT_FLOAT_EQ(record[1].x, 1.063f);
    ASSERT_EQ(S_OK, f.store->getStoredPartGrid(1, record));
    EXPECT_EQ(record[1].x, 1000.0f);
    EXPECT_EQ(f.store->getStoredPointCount(2), 65u);
    // Part 3 is one past the end. The point count answers 0 for it, while the box getters report
    // an error.
    EXPECT_EQ(f.store->getStoredPointCount(3), 0u);
    EXPECT_EQ(f.store->getStoredNodeBox(3, record), E_INVALIDARG);
    EXPECT_EQ(f.store->getStoredBounds(0, nullptr), E_POINTER);
    EXPECT_TRUE(f.has(kPartCellGridEntryCode, 2) && f.has(kPartPyramidEntryCode, 2));

    // Every point comes back with its weight, in chain order.
    std::uint32_t points = 0, count = 0;
    // A null frustum selects the whole chain. The two counts give the array sizes readImageBlocks
    // needs, so this call comes first.
    ASSERT_EQ(S_OK, f.store->countImageBlocks(7, nullptr, &points, &count));
    EXPECT_EQ(points, 139u);
    EXPECT_EQ(count, 3u);
    std::vector<Vector4f> out(points);
    std::vector<float> weights(points);
    std::vector<ImageBlockInfo> infos(count);
    ASSERT_EQ(S_OK, f.store->readImageBlocks(7, nullptr, points, count, out.data(), weights.data(), infos.data()));
    EXPECT_EQ(infos[2].firstPoint, 74u);
    EXPECT_EQ(infos[2].partIndex, 2u);
    const std::vector<Vector4f> last = pointsOf(2, 65);
    for (std::uint32_t i = 0; i < 65; ++i) {
        // The lists are plain ranges, so position i in the block is also point i of the part, and
        // 74 + i is its place in the output.
        EXPECT_EQ(out[74 + i].x, last[i].x);
        EXPECT_EQ(out[74 + i].w, last[i].w);
        EXPECT_EQ(weights[74 + i], 0.25f + float(i % 7));
    }

    // One point short: the last block's info is written, then the read ends.
    infos[2] = ImageBlockInfo{};
    // The info was cleared just before, so the 65 found after the failure can only come from this
    // call: a failed read may leave its output arrays partly filled.
    EXPECT_EQ(f.store->readImageBlocks(7, nullptr, points - 1, count, out.data(), weights.data(), infos.data()),
              E_INVALIDARG);
    EXPECT_EQ(infos[2].pointCount, 65u);
    EXPECT_EQ(f.store->readImageBlocks(7, nullptr, points, count - 1, out.data(), weights.data(), infos.data()),
              E_INVALIDARG);
    EXPECT_EQ(f.store->readImageBlocks(9, nullptr, points, count, out.data(), weights.data(), infos.data()),
              E_INVALIDARG);
    // An image without a chain is an error here, not a count of zero; hasImageBlocks is the call
    // that asks without failing.
    EXPECT_EQ(f.store->countImageBlocks(9, nullptr, &points, &count), E_INVALIDARG);
    EXPECT_EQ(f.store->countImageBlocks(7, nullptr, nullptr, &count), E_POINTER);
    EXPECT_TRUE(f.store->hasImageBlocks(8));
    EXPECT_FALSE(f.store->hasImageBlocks(9));
}

TEST(PartSampleStore, FrustumSkipsBlocksOutsideTheView)
{
    StoreFixture f;
    storeThreeParts(f);
    // Planes x > 1.5 and x < 2.5 (the others always hold).
    CameraFrustum frustum{};
    // Planes are stored component by component: element 0 of a group holds the x factors and
    // element 3 the offsets. The first lane of group 0 therefore reads 1 * x - 1.5 > 0, and that
    // of group 1 reads -x + 2.5 > 0.
    frustum.group[0][0] = {1, 0, 0, 0};
    frustum.group[0][3] = {-1.5f, 1, 1, 0};
    frustum.group[1][0] = {-1, 0, 0, 0};
    frustum.group[1][3] = {2.5f, 1, 1, 0};
    std::uint32_t points = 0, count = 0;
    ASSERT_EQ(S_OK, f.store->countImageBlocks(7, &frustum, &points, &count));
    // Along x the blocks span 0 to 0.009, 1 to 1.063 and 2 to 2.064, so only the one from part 2
    // lies between 1.5 and 2.5.
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(points, 65u);
    std::vector<Vector4f> out(points);
    std::vector<float> weights(points);
    ImageBlockInfo info{};
    ASSERT_EQ(S_OK, f.store->readImageBlocks(7, &frustum, points, 1, out.data(), weights.data(), &info));
    EXPECT_EQ(info.partIndex, 2u);
    // firstPoint counts from the start of this read's output, so it is 0 here although the same
    // block starts at 74 in the full chain. The frustum must match the one used for counting, or
    // the array sizes no longer fit.
    EXPECT_EQ(info.firstPoint, 0u);
}

TEST(PartSampleStore, PartWithoutListsWritesOnlyItsGridEntries)
{
    StoreFixture f;
    const BoxSpec box = threeBoxes()[0];
    Holder<ICellGrid> grid = testing::makeCellGrid(0, {}, {}, box.min, box.max);
    ASSERT_EQ(S_OK, f.store->storePartSamples(0, grid.get()));
    EXPECT_TRUE(f.has(kPartCellGridEntryCode, 0));
    EXPECT_TRUE(f.has(kPartPyramidEntryCode, 0));
    // Starts nonzero so that the 0 below must have been written by blockRecords.
    std::uint32_t blocks = 9;
    f.store->blockRecords(&blocks);
    EXPECT_EQ(blocks, 0u);
    // Valid part indices run from 0 to 2. A bad index is refused by the queueing call itself, and
    // the finish that follows still succeeds because nothing was queued.
    EXPECT_EQ(f.store->storePartSamples(3, grid.get()), E_INVALIDARG);
    EXPECT_EQ(f.store->storePartSamples(0, nullptr), E_INVALIDARG);
    EXPECT_EQ(f.store->queueCellGridWrite(3, grid.get()), E_INVALIDARG);
    EXPECT_EQ(f.store->finishCellGridWrites(), S_OK);
}

TEST(PartSampleStore, IndexReadsBackAndTheStoreServesChunksAndBoundaryBlocks)
{
    StoreFixture f;
    storeThreeParts(f);
    const std::vector<std::uint8_t> bytes = f.index();
    Holder<IStream> stream = testing::streamOver(bytes);
    Holder<IPartSampleStore> back;
    ASSERT_EQ(S_OK, readPartSampleStore(back.put(), stream.get(), f.cache.get(), f.key.get(), f.regions.get()));
    std::uint32_t n = 0, m = 0;
    const PartRecord* a = f.store->partRecords(&n);
    const PartRecord* b = back->partRecords(&m);
    ASSERT_EQ(n, m);
    // The records must match byte for byte, so reserved or padding bytes have to survive the round
    // trip too.
    EXPECT_EQ(0, std::memcmp(a, b, n * sizeof(PartRecord)));
    const ImageBlockRecord* ab = f.store->blockRecords(&n);
    const ImageBlockRecord* bb = back->blockRecords(&m);
    ASSERT_EQ(n, m);
    EXPECT_EQ(0, std::memcmp(ab, bb, n * sizeof(ImageBlockRecord)));
    CountedBuffer<std::uint32_t> keysA, keysB;
    ASSERT_EQ(S_OK, f.store->imageKeys(keysA));
    ASSERT_EQ(S_OK, back->imageKeys(keysB));
    // Compared as sets because the order in which a store lists its image keys is not part of what
    // must be kept.
    EXPECT_EQ(std::set<std::uint32_t>(keysA.begin(), keysA.end()), std::set<std::uint32_t>(keysB.begin(), keysB.end()));
    ImageBlockChain ca{}, cb{};
    ASSERT_TRUE(back->imageChain(7, &cb));
    ASSERT_TRUE(f.store->imageChain(7, &ca));
    EXPECT_EQ(0, std::memcmp(&ca, &cb, sizeof ca));

    // The read store serves the part's samples through the chunk reader.
    Holder<ISampleChunk> chunk;
    // The added reference is for readSampleChunk to take over; back is still used afterwards and
    // keeps its own.
    back->AddRef();
    ASSERT_EQ(S_OK, readSampleChunk(chunk.put(), back.get(), 1));
    const Vector4f* points = nullptr;
    std::uint64_t count = 0;
    ASSERT_EQ(S_OK, chunk->getPoints(&points, &count));
    EXPECT_EQ(count, 64u);
    Holder<ISampleLevel> level;
    EXPECT_EQ(S_OK, back->readPartLevel(1, 0, level.put()));
    Holder<ICellGridQuery> query;
    const Vector4f box[2] = {{0, 0, 0, 0}, {3, 1, 1, 0}};
    ASSERT_EQ(S_OK, back->queryPartCellGrid(2, box, query.put()));

    // Boundary blocks: none until stored.
    Holder<IPartBoundaryBlock> boundary;
    // Before anything is stored the read must fail, but no particular code is required.
    EXPECT_TRUE(FAILED(back->readBoundaryBlock(1, boundary.put())));
    const SeamTetrahedronRecord seam{1, 2, 3, 4};
    ASSERT_EQ(S_OK, createPartBoundaryBlock(boundary.put(), &seam, 1, nullptr, 0));
    ASSERT_EQ(S_OK, back->storeBoundaryBlock(1, boundary.get()));
    EXPECT_EQ(back->storeBoundaryBlock(1, nullptr), E_INVALIDARG);
    Holder<IPartBoundaryBlock> read;
    ASSERT_EQ(S_OK, back->readBoundaryBlock(1, read.put()));
    const SeamTetrahedronRecord* seams = nullptr;
    ASSERT_EQ(S_OK, read->getSeamTetrahedra(&count, &seams));
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(back->readBoundaryBlock(1, nullptr), E_INVALIDARG);

    // Another region structure with another part count does not fit.
    Holder<IRegionStructure> two = testing::regionStructure({threeBoxes()[0], threeBoxes()[1]});
    stream = testing::streamOver(bytes);
    // The index holds three part records and this structure has two parts, so the same bytes that
    // were accepted above are now refused.
    EXPECT_EQ(readPartSampleStore(back.put(), stream.get(), f.cache.get(), f.key.get(), two.get()), E_INVALIDARG);
}

TEST(PartSampleStore, DamagedIndexesAreRefused)
{
    // Three parts; image 7 with blocks 0 -> 1 -> 2, image 8 with block 3.
    const std::vector<PartRecord> parts = testing::partRecords(threeBoxes());
    std::vector<ImageBlockRecord> blocks(4);
    // Blocks 0 to 2 start at points 0, 5 and 10 and link 0 -> 1 -> 2; block 3 stands alone, starts
    // at 0 and belongs to part 0.
    for (std::uint32_t b = 0; b < 4; ++b) {
        blocks[b].pointCount = 5;
        blocks[b].firstPoint = b < 3 ? 5 * b : 0;
        blocks[b].partIndex = b % 3;
        blocks[b].next = b < 2 ? b + 1 : kNoImageBlock;
    }
    // The values are image key, first block, last block and point total: 3 * 5 = 15 for image 7
    // and 5 for image 8.
    const std::vector<ImageBlockChain> chains{{7, 0, 2, 15}, {8, 3, 3, 5}};
    struct Case {
        const char* what;
        std::function<void(std::vector<ImageBlockChain>&, std::vector<ImageBlockRecord>&)> damage;
    };
    // Each case changes the good chains and blocks in one way, and the reader has to notice it by
    // walking the chains, since the byte layout itself stays well formed.
    const Case cases[] = {
        {"part index beyond the parts", [](auto&, auto& b) { b[1].partIndex = 3; }},
        {"next index beyond the blocks", [](auto&, auto& b) { b[1].next = 4; }},
        {"chain start beyond the blocks", [](auto& c, auto&) { c[1].first = 4; }},
        {"chain end beyond the blocks", [](auto& c, auto&) { c[0].last = 7; }},
        {"a chain that loops", [](auto&, auto& b) { b[2].next = 0; }},
        {"a chain that loops on itself", [](auto&, auto& b) { b[3].next = 3; }},
        {"two chains sharing blocks", [](auto&, auto& b) { b[3].next = 2; }},
        {"a walk that does not end at the last block", [](auto& c, auto&) { c[0].last = 1; }},
        {"first points that do not add up", [](auto&, auto& b) { b[2].firstPoint = 9; }},
        {"a point total that does not add up", [](auto& c, auto&) { c[0].totalPoints = 16; }},
        {"an image key given twice", [](auto& c, auto&) { c[1].imageKey = 7; }},
        {"an empty chain with points", [](auto& c, auto&) { c.push_back({9, kNoImageBlock, kNoImageBlock, 1}); }},
        {"a block whose positions would pass 4 GiB",
         [](auto& c, auto& b) {
             b[3].pointCount = kLargestImageBlock + 1;
             b[3].dataOffset = kCompressedImageBlock;
             // The total is raised along with the block's count so that the sum still adds up and
             // the size limit is the rule that refuses it.
             c[1].totalPoints = kLargestImageBlock + 1;
         }},
    };
    testing::CacheFixture f;
    Holder<IRegionStructure> regions = testing::regionStructure(threeBoxes());
    auto read = [&](const std::vector<std::uint8_t>& bytes) {
        Holder<IStream> stream = testing::streamOver(bytes);
        Holder<IPartSampleStore> store;
        return readPartSampleStore(store.put(), stream.get(), f.cache.get(), f.key.get(), regions.get());
    };
    // The undamaged index must load first; otherwise the refusals below would prove nothing about
    // the damage.
    EXPECT_EQ(read(testing::slsdBytes(parts, chains, blocks)), S_OK);
    for (const Case& c : cases) {
        // Fresh copies for each case, so one case's damage does not carry over into the next.
        std::vector<ImageBlockChain> cs = chains;
        std::vector<ImageBlockRecord> bs = blocks;
        c.damage(cs, bs);
        EXPECT_EQ(read(testing::slsdBytes(parts, cs, bs)), E_INVALIDARG) << c.what;
    }
    // Two part records against a structure of three parts; block 2 also names part 2, which then
    // has no record.
    EXPECT_EQ(read(testing::slsdBytes({parts[0], parts[1]}, chains, blocks)), E_INVALIDARG);
    const std::vector<std::uint8_t> good = testing::slsdBytes(parts, chains, blocks);
    // Steps of five make the cuts fall at each remainder modulo 4, so they land inside four-byte
    // values as well as between them.
    for (std::size_t n = 0; n < good.size(); n += 5) {
        const HRESULT hr = read(std::vector<std::uint8_t>(good.begin(), good.begin() + n));
        EXPECT_TRUE(hr == E_FAIL || hr == E_INVALIDARG) << n;
    }
    std::vector<std::uint8_t> version = good;
    version[4] = 2;
    EXPECT_EQ(read(version), E_INVALIDARG);
}

TEST(PartSampleStore, BlockDataOutsideTheImageEntryIsRefused)
{
    StoreFixture f;
    storeThreeParts(f);
    std::uint32_t n = 0;
    const ImageBlockRecord* stored = f.store->blockRecords(&n);
    // Copied because the records belong to the store and are read-only here, while the cases below
    // alter them.
    std::vector<ImageBlockRecord> blocks(stored, stored + n);
    ImageBlockChain chain{};
    ASSERT_TRUE(f.store->imageChain(7, &chain));
    const std::uint32_t raw = blocks[chain.first].next; // the 64-point block
    const std::uint32_t packed = blocks[raw].next;      // the 65-point block
    std::uint32_t partCount = 0;
    const PartRecord* records = f.store->partRecords(&partCount);
    const std::vector<PartRecord> parts(records, records + partCount);
    ImageBlockChain other{};
    ASSERT_TRUE(f.store->imageChain(8, &other));

    // Opens an altered index over the untouched cache entries. Loading must still succeed, because
    // offsets are not compared with the size of the image entry until readImageBlocks fetches the
    // data; the returned code is that of the read.
    auto readAll = [&](const std::vector<ImageBlockRecord>& bs) {
        Holder<IStream> stream = testing::streamOver(testing::slsdBytes(parts, {chain, other}, bs));
        Holder<IPartSampleStore> store;
        EXPECT_EQ(S_OK, readPartSampleStore(store.put(), stream.get(), f.cache.get(), f.key.get(), f.regions.get()));
        std::vector<Vector4f> points(139);
        std::vector<float> weights(139);
        ImageBlockInfo infos[3];
        return store->readImageBlocks(7, nullptr, 139, 3, points.data(), weights.data(), infos);
    };
    EXPECT_EQ(readAll(blocks), S_OK);
    std::vector<ImageBlockRecord> bad = blocks;
    // The top bit stays clear, so the block still counts as raw and only its position is wrong.
    bad[raw].dataOffset = 0x7FFFFFF0u; // past the entry
    EXPECT_EQ(readAll(bad), E_INVALIDARG);
    bad = blocks;
    bad[packed].dataOffset = blocks[raw].dataOffset | kCompressedImageBlock; // raw bytes read as a byte count
    // Only failure is required, not a fixed code: the byte count is taken from sample data, so the
    // step that rejects it can vary.
    EXPECT_NE(readAll(bad), S_OK);
    bad = blocks;
    // Clearing the flag makes the compressed block's offset a raw one; 64 raw points need more
    // bytes than remain from there to the end of the entry.
    bad[raw].dataOffset = blocks[packed].dataOffset & ~kCompressedImageBlock; // raw size past the end
    bad[raw].pointCount = 64;
    EXPECT_EQ(readAll(bad), E_INVALIDARG);
}

TEST(PartSampleStore, ImageEntriesStopBeforeTwoGibibytes)
{
    StoreFixture f;
    const BoxSpec box = threeBoxes()[0];
    Holder<ICellGrid> first = testing::makeCellGrid(0, pointsOf(0, 3), {{7, {0, 1, 2}}}, box.min, box.max);
    ASSERT_EQ(S_OK, f.store->storePartSamples(0, first.get()));
    // Make the image's entry reach just below, then exactly to, 2 GiB
    // without writing it (a sparse file).
    char16_t name[512] = {};
    ASSERT_EQ(S_OK, f.cache->getFileName(kImageBlocksCode, f.key.get(), 7, false, 512, name));
    std::u16string wide(name);
    const std::filesystem::path path(std::string(wide.begin(), wide.end()));
    // New blocks are appended at the end of the entry, so its file size decides the next offset.
    // At 0x80000000 - 100 that offset still fits in the lower 31 bits.
    std::filesystem::resize_file(path, 0x80000000ull - 100);
    Holder<ICellGrid> second = testing::makeCellGrid(1, pointsOf(1, 3), {{7, {0, 1, 2}}}, box.min, box.max);
    ASSERT_EQ(S_OK, f.store->storePartSamples(1, second.get()));
    ImageBlockChain chain{};
    ASSERT_TRUE(f.store->imageChain(7, &chain));
    std::uint32_t n = 0;
    const ImageBlockRecord* blocks = f.store->blockRecords(&n);
    // Three points stay raw, so the flag bit is clear and the whole word equals the old file size.
    EXPECT_EQ(blocks[chain.last].dataOffset, 0x80000000u - 100);

    // An offset of exactly 0x80000000 would need the bit that marks compressed blocks, so the
    // append has to be refused and not recorded.
    std::filesystem::resize_file(path, 0x80000000ull);
    Holder<ICellGrid> third = testing::makeCellGrid(2, pointsOf(2, 3), {{7, {0, 1, 2}}}, box.min, box.max);
    EXPECT_EQ(f.store->storePartSamples(2, third.get()), kImageEntryTooLarge);
    blocks = f.store->blockRecords(&n);
    // The refused part adds no block record; the two from parts 0 and 1 remain.
    EXPECT_EQ(n, 2u);
    // Emptied so that no entry of two gibibytes is left in the cache once the checks are done.
    std::filesystem::resize_file(path, 0);
}

// What a store leaves behind: its index and every entry it wrote.
std::vector<std::vector<std::uint8_t>> storedBytes(StoreFixture& f, const std::vector<std::uint32_t>& images)
{
    // The order is fixed so that the position in a failure message names the entry. With six
    // images, 0 is the index, 1 to 6 are the images, and from 7 on each part has its grid and then
    // its pyramid.
    std::vector<std::vector<std::uint8_t>> out{f.index()};
    auto entry = [&](std::uint32_t code, std::uint32_t index) {
        Holder<IStream> stream;
        EXPECT_EQ(S_OK, f.cache->openEntryStream(code, f.key.get(), index, stream.put()));
        // An entry that fails to open still adds an empty item, which keeps later positions in
        // step.
        out.push_back(stream ? testing::streamBytes(stream.get()) : std::vector<std::uint8_t>{});
    };
    for (std::uint32_t image : images)
        entry(kImageBlocksCode, image);
    for (std::uint32_t p = 0; p < 3; ++p) {
        entry(kPartCellGridEntryCode, p);
        entry(kPartPyramidEntryCode, p);
    }
    return out;
}

TEST(PartSampleStore, EveryTeamStoresTheSameBytes)
{
    // Parts of unequal size, each seen by several images with raw and
    // deflated blocks, one list empty and one image seen by a single part.
    const std::uint32_t counts[3] = {400, 7, 1500};
    const std::vector<std::uint32_t> images{1, 2, 3, 4, 5, 9};
    // Images 3 and 5 are capped at 64 and 65 points to hit both sides of the raw limit. Part 1 has
    // only 7 points, so its blocks are all raw. Image 4 has an empty list in each part, yet
    // storedBytes expects its entry to open.
    auto listsOf = [&](std::uint32_t p) {
        const std::uint32_t n = counts[p];
        std::vector<ListSpec> lists{{1, range(n)}, {2, range(n / 3)}, {3, range(std::min(n, 64u))}, {4, {}}};
        lists.push_back({5, range(std::min(n, 65u))});
        if (p == 2)
            lists.push_back({9, range(n / 2)});
        return lists;
    };
    std::vector<std::vector<std::uint8_t>> first;
    for (int team : {1, 2, 3, 8}) {
        SCOPED_TRACE(team);
        StoreFixture f;
        {
            // The scope closes before the bytes are read back, so the team applies to the storing
            // alone.
            ParallelTeamScope scope{ParallelTeam(team)};
            for (std::uint32_t p = 0; p < 3; ++p) {
                const BoxSpec box = threeBoxes()[p];
                Holder<ICellGrid> grid = testing::makeCellGrid(p, pointsOf(p, counts[p]), listsOf(p), box.min, box.max);
                ASSERT_EQ(S_OK, f.store->queueCellGridWrite(p, grid.get()));
                // Finishing after each part fixes the order of appends, which leaves the team size
                // as the one thing that differs between runs.
                ASSERT_EQ(S_OK, f.store->finishCellGridWrites());
            }
        }
        const std::vector<std::vector<std::uint8_t>> bytes = storedBytes(f, images);
        // The run with a team of one provides the reference for the others.
        if (first.empty()) {
            first = bytes;
            continue;
        }
        // Must hold before the loop, which indexes both lists with the same i.
        ASSERT_EQ(bytes.size(), first.size());
        for (std::size_t i = 0; i < bytes.size(); ++i)
            EXPECT_EQ(bytes[i], first[i]) << "entry " << i;
    }
}

TEST(PartSampleStore, WritesQueuedFromManyThreadsKeepEveryImageChainWhole)
{
    testing::CacheFixture f;
    std::vector<BoxSpec> boxes;
    for (std::uint32_t i = 0; i < 12; ++i)
        boxes.push_back({{float(i), 0, 0, 0}, {float(i + 1), 1, 1, 0}});
    Holder<IRegionStructure> regions = testing::regionStructure(boxes);
    Holder<IPartSampleStore> store;
    ASSERT_EQ(S_OK, createPartSampleStore(store.put(), f.cache.get(), f.key.get(), regions.get()));
    // Queued from three threads at once, as the parallel node preparation
    // does.
    std::vector<Holder<ICellGrid>> grids;
    for (std::uint32_t p = 0; p < 12; ++p) {
        // From 20 points for part 0 to 119 for part 11. Image 1 gets raw blocks up to part 4 (56
        // points) and compressed ones from part 5 (65); image 2 takes half, at most 59, and stays
        // raw.
        const std::uint32_t n = 20 + 9 * p;
        grids.push_back(testing::makeCellGrid(p, pointsOf(p, n), {{1, range(n)}, {2, range(n / 2)}}, boxes[p].min,
                                              boxes[p].max));
    }
    // The threads only count failures, and the check is made once after they have ended.
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (std::uint32_t t = 0; t < 3; ++t)
        threads.emplace_back([&, t] {
            // Thread t takes parts t, t + 3, t + 6 and t + 9, so no part is queued twice.
            for (std::uint32_t p = t; p < 12; p += 3)
                if (store->queueCellGridWrite(p, grids[p].get()) != S_OK)
                    ++failures;
        });
    // Joined before finishCellGridWrites, so that all twelve grids are queued when the store is
    // asked to complete them.
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(failures.load(), 0);
    ASSERT_EQ(S_OK, store->finishCellGridWrites());
    for (std::uint32_t key : {1u, 2u}) {
        std::uint32_t points = 0, count = 0;
        ASSERT_EQ(S_OK, store->countImageBlocks(key, nullptr, &points, &count));
        EXPECT_EQ(count, 12u);
        std::vector<Vector4f> out(points);
        std::vector<float> weights(points);
        std::vector<ImageBlockInfo> infos(count);
        ASSERT_EQ(S_OK, store->readImageBlocks(key, nullptr, points, count, out.data(), weights.data(), infos.data()));
        std::set<std::uint32_t> parts;
        // Parts may be chained in any order here, so each block is matched to its expected points
        // through partIndex and not through its place in the chain.
        for (const ImageBlockInfo& info : infos) {
            parts.insert(info.partIndex);
            const std::vector<Vector4f> expected = pointsOf(info.partIndex, 20 + 9 * info.partIndex);
            // Image 1 lists all points of a part and image 2 the first half, rounded down: 119 and
            // 59 for part 11.
            EXPECT_EQ(info.pointCount, key == 1 ? expected.size() : expected.size() / 2);
            for (std::uint32_t i = 0; i < info.pointCount; ++i)
                EXPECT_EQ(out[info.firstPoint + i].x, expected[i].x);
        }
        // Twelve blocks with twelve different parts means that none was lost and none appended
        // twice.
        EXPECT_EQ(parts.size(), 12u);
    }
}

} // namespace
} // namespace vm
