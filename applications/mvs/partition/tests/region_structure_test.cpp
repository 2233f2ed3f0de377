/*
 * Checks that a region structure survives being written to a stream and read back, and that
 * damaged or cut-off bytes are refused with an error code. Apart from the empty case, the tests
 * start from fourBoxes(): written() turns a structure into bytes, readBack() builds a new
 * structure from them, and put() overwrites single fields in between. The field offsets follow
 * from the number of boxes and the record sizes, so changing either means adjusting the constants
 * too. The last test leaves the stream out and checks how pickNextNode ranks candidate parts.
 */
#include "applications/mvs/partition/region_structure.h"

#include "applications/mvs/partition/testing/part_fixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>

namespace vm {
namespace {

using testing::BoxSpec;

// Four unit cubes in a row along x, sharing faces without overlap. Four parts need three splits,
// and the root's cut at x = 2 leaves two cubes on each side.
std::vector<BoxSpec> fourBoxes()
{
    return {{{0, 0, 0, 0}, {1, 1, 1, 0}},
            {{1, 0, 0, 0}, {2, 1, 1, 0}},
            {{2, 0, 0, 0}, {3, 1, 1, 0}},
            {{3, 0, 0, 0}, {4, 1, 1, 0}}};
}

// Uses EXPECT because gtest's ASSERT macros cannot be used in a function that returns a value;
// after a failure it still returns whatever bytes the stream holds.
std::vector<std::uint8_t> written(IRegionStructure* r)
{
    Holder<IStream> stream;
    EXPECT_EQ(S_OK, createPagedMemoryStream(stream.put()));
    EXPECT_EQ(S_OK, r->writeRegionStructure(stream.get()));
    return testing::streamBytes(stream.get());
}

// With the default count, block indices are not compared with a limit; passing a real count makes
// the reader refuse any index at or above it.
HRESULT readBack(const std::vector<std::uint8_t>& bytes, Holder<IRegionStructure>& out,
                 std::uint32_t blockCount = kUncheckedBlockCount)
{
    Holder<IStream> stream = testing::streamOver(bytes);
    return readRegionStructure(out.put(), stream.get(), blockCount);
}

TEST(RegionStructure, BlockRoundTripsAndNodesCarryTheirRuns)
{
    Holder<IRegionStructure> r = testing::regionStructure(fourBoxes(), 0.25f);
    const std::vector<std::uint8_t> bytes = written(r.get());
    // A 64-byte header, then four arrays, each behind an 8-byte count: parts of 64 bytes, image
    // keys and blocks of 4, splits of 16. For four boxes that gives 432 bytes.
    ASSERT_EQ(bytes.size(), 64u + 8 + 4 * 64 + 8 + 16 + 8 + 16 + 8 + 3 * 16);
    EXPECT_EQ(0, std::memcmp(bytes.data(), "ovsl", 4));

    Holder<IRegionStructure> back;
    ASSERT_EQ(S_OK, readBack(bytes, back, 4));
    // Comparing the rewritten bytes also covers fields that the getters below do not look at.
    EXPECT_EQ(written(back.get()), bytes);
    ASSERT_EQ(back->partCount(), 4u);

    CellGridNode node{};
    ASSERT_EQ(S_OK, back->getNode(2, &node));
    EXPECT_EQ(node.boxMin.x, 2.0f);
    EXPECT_EQ(node.boxMax.x, 3.0f);
    EXPECT_EQ(node.anchor.baseCell.x, 0.25f);
    EXPECT_EQ(node.imageCount, 1u);
    EXPECT_EQ(node.images[0], 102u);
    EXPECT_EQ(node.blockCount, 1u);
    EXPECT_EQ(node.blocks[0], 2u);
    EXPECT_EQ(node.index, 2u);
    EXPECT_EQ(back->getNode(4, &node), E_INVALIDARG);
    EXPECT_EQ(back->getNode(0, nullptr), E_POINTER);
    RegionPart part{};
    ASSERT_EQ(S_OK, back->getPart(2, &part));
    EXPECT_EQ(part.estimatedPoints, 3000u);
    EXPECT_EQ(back->getPart(4, &part), E_INVALIDARG);

    const RegionSplit* splits = nullptr;
    std::uint32_t count = 0;
    // Starts at a value the call must replace, so a root left unset cannot pass as 0.
    std::int32_t root = 7;
    ASSERT_EQ(S_OK, back->getTree(&splits, &count, &root));
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(root, 0);
    EXPECT_EQ(splits[0].value, 2.0f);
    EXPECT_EQ(back->getTree(nullptr, &count, &root), E_POINTER);

    Vector4f anchor[2];
    ASSERT_EQ(S_OK, back->getGridAnchor(anchor));
    EXPECT_EQ(anchor[1].w, 0.25f);
    EXPECT_EQ(back->getGridAnchor(nullptr), E_POINTER);
    EXPECT_EQ(back->writeRegionStructure(nullptr), E_INVALIDARG);
}

TEST(RegionStructure, EmptyStructureRoundTrips)
{
    Holder<IRegionStructure> r = testing::regionStructure({});
    EXPECT_EQ(r->partCount(), 0u);
    Holder<IRegionStructure> back;
    ASSERT_EQ(S_OK, readBack(written(r.get()), back, 0));
    EXPECT_EQ(back->partCount(), 0u);
    testing::LoadedImages table;
    // The table lives on the stack, so its reference count must never reach zero and delete it.
    // This reference is not given back, which keeps balanced AddRef and Release pairs from doing
    // so.
    table.AddRef();
    std::uint32_t none = 0, position = 9;
    // An empty candidate list succeeds and sets the position to 0, which names no part here;
    // partCount() tells the two situations apart.
    EXPECT_EQ(S_OK, back->pickNextNode(&none, 0, &table, &position));
    EXPECT_EQ(position, 0u);
}

// Offsets in the block of fourBoxes() (each array at its count): parts at 64,
// image keys at 328, blocks at 352, splits at 376.
constexpr std::size_t kParts = 72, kKeys = kParts + 4 * 64, kBlocks = kKeys + 8 + 16, kSplits = kBlocks + 8 + 16;

// Writes sizeof(T) bytes without a bounds check, so callers spell out T to match the field's
// width. The copy goes through memcpy because the offset need not be aligned for T.
template <class T>
void put(std::vector<std::uint8_t>& b, std::size_t at, T v)
{
    std::memcpy(b.data() + at, &v, sizeof v);
}

TEST(RegionStructure, DamagedBlocksAreRefused)
{
    const std::vector<std::uint8_t> good = written(testing::regionStructure(fourBoxes()).get());
    ASSERT_EQ(good.size(), kSplits + 8 + 48);
    struct Case {
        const char* what;
        std::function<void(std::vector<std::uint8_t>&)> damage;
        std::uint32_t blockCount;
    };
    // kParts already points past the count to the first record, so part 1 is at 72 + 64 = 136.
    // kKeys, kBlocks and kSplits point at their counts, hence the extra 8 in the split cases.
    const std::size_t part1 = kParts + 64;
    // A child of 0 or more is a split index and a negative one is the complement of a part index:
    // ~0 is part 0, and ~4 is one past the last of four parts. The count 0xFFFFFFFF added to a
    // nonzero run start wraps in 32 bits, so a plain 32-bit sum would miss it. The case with
    // blockCount 3 leaves the bytes intact: index 3 alone makes it fail.
    const Case cases[] = {
        {"version 2", [](auto& b) { put<std::uint32_t>(b, 4, 2); }, kUncheckedBlockCount},
        {"another tag", [](auto& b) { b[0] = 'x'; }, kUncheckedBlockCount},
        {"camera run past the image keys", [&](auto& b) { put<std::uint32_t>(b, part1 + 36, 4); }, kUncheckedBlockCount},
        {"camera count past the image keys", [&](auto& b) { put<std::uint32_t>(b, part1 + 32, 0xFFFFFFFFu); },
         kUncheckedBlockCount},
        {"block run past the block list", [&](auto& b) { put<std::uint32_t>(b, part1 + 44, 4); }, kUncheckedBlockCount},
        {"block index beyond the depth samples", [](auto&) {}, 3},
        {"axis 3", [](auto& b) { put<std::uint32_t>(b, kSplits + 8, 3); }, kUncheckedBlockCount},
        {"child split before its parent", [](auto& b) { put<std::int32_t>(b, kSplits + 8 + 16 + 8, 0); },
         kUncheckedBlockCount},
        {"child split out of range", [](auto& b) { put<std::int32_t>(b, kSplits + 8 + 8, 3); }, kUncheckedBlockCount},
        {"child part out of range", [](auto& b) { put<std::int32_t>(b, kSplits + 8 + 16 + 8, ~4); },
         kUncheckedBlockCount},
        {"part reached twice", [](auto& b) { put<std::int32_t>(b, kSplits + 8 + 16 + 12, ~0); }, kUncheckedBlockCount},
        {"split reached twice", [](auto& b) { put<std::int32_t>(b, kSplits + 8 + 12, 1); }, kUncheckedBlockCount},
        {"root out of range", [](auto& b) { put<std::int32_t>(b, 48, 3); }, kUncheckedBlockCount},
        {"root not the first split", [](auto& b) { put<std::int32_t>(b, 48, 1); }, kUncheckedBlockCount},
        {"base cell size 0", [](auto& b) { put<float>(b, 32, 0.0f); }, kUncheckedBlockCount},
        {"base cell size NaN", [](auto& b) { put<float>(b, 40, std::nanf("")); }, kUncheckedBlockCount},
        {"part count past the stream", [](auto& b) { put<std::uint64_t>(b, 64, 1u << 20); }, kUncheckedBlockCount},
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> bad = good;
        c.damage(bad);
        Holder<IRegionStructure> r;
        EXPECT_EQ(readBack(bad, r, c.blockCount), E_INVALIDARG) << c.what;
        EXPECT_FALSE(r) << c.what;
    }
    // The undamaged bytes pass with a limit of 4, so the refusals above come from the damage or
    // the lower limit.
    Holder<IRegionStructure> r;
    EXPECT_EQ(readBack(good, r, 4), S_OK);
}

TEST(RegionStructure, TruncationsAndFlippedBitsEndWithACode)
{
    const std::vector<std::uint8_t> good = written(testing::regionStructure(fourBoxes()).get());
    for (std::size_t n = 0; n < good.size(); ++n) {
        Holder<IRegionStructure> r;
        const HRESULT hr = readBack(std::vector<std::uint8_t>(good.begin(), good.begin() + n), r);
        EXPECT_TRUE(hr == E_FAIL || hr == E_INVALIDARG) << n;
    }
    // A step of 3 shares no factor with 8, so every run of three bytes has each of the eight bit
    // positions flipped once, at a third of the cost of trying all bits.
    for (std::size_t bit = 0; bit < good.size() * 8; bit += 3) {
        std::vector<std::uint8_t> bad = good;
        bad[bit / 8] ^= std::uint8_t(1u << (bit % 8));
        Holder<IRegionStructure> r;
        // Some flips, such as in a box coordinate, may still give a valid structure, so success is
        // allowed as long as the block indices stay below 4.
        if (SUCCEEDED(readBack(bad, r, 4))) {
            // What is accepted stays inside its arrays.
            for (std::uint32_t i = 0; i < r->partCount(); ++i) {
                CellGridNode node{};
                ASSERT_EQ(S_OK, r->getNode(i, &node));
                for (std::uint32_t k = 0; k < node.blockCount; ++k)
                    EXPECT_LT(node.blocks[k], 4u);
            }
        }
    }
}

TEST(RegionStructure, PickNextNodePrefersLoadedImagesAndNeverAPartWithoutCameras)
{
    RegionPartitionData d = testing::regionData(fourBoxes());
    d.parts[1].cameraCount = 0;
    d.parts[3].cameraCount = 2; // image keys 102 and 103
    d.parts[3].firstImageKey = 2;
    Holder<IRegionStructure> r;
    ASSERT_EQ(S_OK, createRegionStructureFromData(r.put(), std::move(d)));
    Holder<testing::LoadedImages> table(new testing::LoadedImages);
    std::uint32_t position = 9;

    // The result is a position in this list, not a part number. With no image loaded it falls back
    // to position 0, even though that entry is part 1, which has no cameras.
    const std::uint32_t noneLoaded[] = {1, 0, 2};
    ASSERT_EQ(S_OK, r->pickNextNode(noneLoaded, 3, table.get(), &position));
    EXPECT_EQ(position, 0u);

    table->loaded = {101, 102, 103};
    // The number of loaded images decides, not the share: part 2 has its only image loaded, part 3
    // has two of two, and part 3 wins although it comes later.
    const std::uint32_t order[] = {1, 2, 3, 0};
    ASSERT_EQ(S_OK, r->pickNextNode(order, 4, table.get(), &position));
    EXPECT_EQ(position, 2u); // part 3 sees two loaded images; part 1 has no cameras
    const std::uint32_t ties[] = {1, 0, 2};
    // Image 101 is loaded too, yet part 1 scores nothing because its camera count is 0. Parts 0
    // and 2 have one each, and part 0 comes first.
    table->loaded = {100, 101, 102};
    ASSERT_EQ(S_OK, r->pickNextNode(ties, 3, table.get(), &position));
    EXPECT_EQ(position, 1u); // the first of equal counts, never the camera-less part 1

    // One bad index fails the whole call, even after a valid candidate.
    const std::uint32_t outOfRange[] = {0, 4};
    EXPECT_EQ(r->pickNextNode(outOfRange, 2, table.get(), &position), E_INVALIDARG);
    EXPECT_EQ(r->pickNextNode(nullptr, 0, table.get(), &position), E_INVALIDARG);
    EXPECT_EQ(r->pickNextNode(order, 4, nullptr, &position), E_INVALIDARG);
    EXPECT_EQ(r->pickNextNode(order, 4, table.get(), nullptr), E_POINTER);
}

} // namespace
} // namespace vm
