/*
 * Compares two spatial hashes with a plain search over all items. PositionHash sorts entries into
 * buckets by cell and finds the nearest one strictly inside a query radius; CellHashGrid spreads
 * entries over a coarse grid with a hash per cell. The hashes hand back payload pointers, so where
 * the items live in a vector, it is sized before the first insert to keep their addresses valid.
 * The first tests cover two helpers, the table of search offsets and the rounding to integers.
 */
#include "applications/mvs/fusion/cell_hash_grid.h"
#include "applications/mvs/fusion/position_hash.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <random>
#include <vector>

namespace vm {
namespace {

TEST(SearchOffsets, TableHoldsEveryHalfCellOffsetWithinReachSortedByDistance)
{
    std::uint32_t count = 0;
    const SearchOffset* offsets = searchOffsets(&count);
    ASSERT_EQ(count, 1736u);
    EXPECT_EQ(offsets[0].w, 0.0f);
    for (std::uint32_t i = 0; i < count; ++i) {
        const SearchOffset& t = offsets[i];
        if (i > 0) {
            EXPECT_LE(offsets[i - 1].w, t.w);
        }
        EXPECT_LE(t.w, 34.75f);
        for (float d : {t.dx, t.dy, t.dz}) {
            EXPECT_LE(std::fabs(d), 6.5f);
            // Every component is a whole number plus one half, negative ones too: -2.5 -
            // floor(-2.5) is 0.5.
            EXPECT_EQ(d - std::floor(d), 0.5f);
        }
    }
}

TEST(NearestInt, RoundsHalfToEvenAndClamps)
{
    struct Case {
        // 0.49999997 catches rounding by adding one half, since the sum rounds up to 1 in float;
        // 3e9 lies beyond the int range.
        float v;
        std::int32_t expected;
    } cases[] = {{0.5f, 0}, {1.5f, 2}, {2.5f, 2}, {-0.5f, 0}, {-1.5f, -2}, {0.49999997f, 0}, {3e9f, 2147483647},
                 {-3e9f, -2147483647 - 1}, {NAN, 0}};
    for (int mode : {FE_TONEAREST, FE_DOWNWARD, FE_UPWARD}) {
        std::fesetround(mode);
        for (const Case& c : cases)
            EXPECT_EQ(nearestInt(c.v), c.expected) << c.v << " mode " << mode;
    }
    // The mode outlasts the test, so the default is put back for those that follow.
    std::fesetround(FE_TONEAREST);
}

struct Item {
    Vector4f p;
};

float distance2(const Vector4f& a, const Vector4f& b)
{
    const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    return dx * dx + dy * dy + dz * dz;
}

// The nearest item strictly within q.w, by looking at all of them.
const Item* bruteNearest(const std::vector<Item>& items, const Vector4f& q)
{
    const Item* best = nullptr;
    // Starting at the squared radius makes the limit strict, and the strict comparison keeps the
    // first of equally near items, as the hash is expected to.
    float bestD = q.w * q.w;
    for (const Item& item : items) {
        const float d = distance2(item.p, q);
        if (d < bestD) {
            bestD = d;
            best = &item;
        }
    }
    return best;
}

TEST(PositionHash, FindsTheNearestEntryForSmallMediumAndLargeRadii)
{
    PositionHash hash;
    // The cell edge is 2 * 0.05 = 0.1, and the largest radius is 3.5 * 0.05, or 1.75 cells.
    ASSERT_EQ(hash.init(3000, 2.0f, 0.05f), S_OK);
    EXPECT_EQ(hash.bucketCount(), 1024u);
    EXPECT_FLOAT_EQ(hash.largestRadius(), 0.175f);
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    std::vector<Item> items(3000);
    for (Item& item : items) {
        item.p = {u(rng), u(rng), u(rng), 0.05f};
        ASSERT_EQ(hash.insert(item.p, &item), S_OK);
    }
    // Radii below half a cell (one cell), up to two cells per axis, and
    // beyond (the offset walk).
    for (float r : {0.01f, 0.04f, 0.09f, 0.15f, 0.175f}) {
        int found = 0;
        for (int i = 0; i < 400; ++i) {
            // Every other query lies next to an entry, so that small radii hit.
            Vector4f q{u(rng), u(rng), u(rng), r};
            if (i % 2) {
                const Vector4f& near = items[std::size_t(i) * 7 % items.size()].p;
                // Each axis moves by up to r, so the query can lie up to about 1.73 r away and
                // some still miss.
                q = {near.x + q.x * r, near.y + q.y * r, near.z + q.z * r, r};
            }
            const Item* expected = bruteNearest(items, q);
            const void* got = hash.findNearest(q);
            EXPECT_EQ(got, expected) << "r " << r << " query " << i;
            found += expected != nullptr;
        }
        // Guards against a run in which both searches agree only because nothing is ever near.
        EXPECT_GT(found, 0) << r;
    }
}

// Columns of entries along z fill the same buckets from many cells (z does
// not enter the hash), and far from the origin (2^25 cells) the walk's
// cells run past the grid that marks the cells searched: the answer is
// still the nearest.
TEST(PositionHash, ColumnsAlongZAndFarCoordinatesStillGiveTheNearest)
{
    struct Case {
        float origin; // added to x and y of every entry and query
        float scale;
    };
    // At 6.7e7 neighbouring floats are 4 apart, so the jitter in x and y is lost and the entries
    // of a column share the same x and y.
    const Case cases[] = {{0.0f, 0.05f}, {3.0e4f, 0.05f}, {6.7e7f, 1.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.origin);
        PositionHash hash;
        ASSERT_EQ(hash.init(2000, 2.0f, c.scale), S_OK);
        std::mt19937 rng(5);
        std::uniform_real_distribution<float> u(-1.0f, 1.0f);
        std::vector<Item> items(2000);
        for (std::size_t i = 0; i < items.size(); ++i) {
            // 50 columns of 40 entries each, spread along z.
            const std::size_t column = i % 50;
            const float x = c.origin + c.scale * 8.0f * float(column % 7);
            const float y = c.origin + c.scale * 8.0f * float(column / 7);
            items[i].p = {x + c.scale * 0.3f * u(rng), y + c.scale * 0.3f * u(rng), c.scale * 20.0f * u(rng), 0};
            ASSERT_EQ(hash.insert(items[i].p, &items[i]), S_OK);
        }
        for (float r : {0.3f, 0.9f, 1.7f}) {
            int found = 0;
            for (int i = 0; i < 300; ++i) {
                const Vector4f& near = items[std::size_t(i) * 13 % items.size()].p;
                // With a cell of 2 * scale, r counts in cells; 1.7 stays below the largest radius
                // of 1.75 cells.
                const float radius = r * c.scale * 2.0f;
                const Vector4f q{near.x + radius * u(rng), near.y + radius * u(rng), near.z + radius * u(rng),
                                 radius};
                // Far out, coordinates are coarse and ties common: the
                // distance found is compared.
                const Item* expected = bruteNearest(items, q);
                const Item* got = static_cast<const Item*>(hash.findNearest(q));
                ASSERT_EQ(got == nullptr, expected == nullptr) << "r " << r << " query " << i;
                if (got) {
                    EXPECT_EQ(distance2(got->p, q), distance2(expected->p, q)) << "r " << r << " query " << i;
                }
                found += expected != nullptr;
            }
            EXPECT_GT(found, 0) << r;
        }
    }
}

TEST(PositionHash, DistanceMustBeStrictlyBelowTheRadiusAndTiesKeepTheFirst)
{
    PositionHash hash;
    ASSERT_EQ(hash.init(8, 2.0f, 1.0f), S_OK);
    Item a{{1.0f, 0.0f, 0.0f, 1.0f}}, b{{1.0f, 0.0f, 0.0f, 1.0f}};
    ASSERT_EQ(hash.insert(a.p, &a), S_OK);
    ASSERT_EQ(hash.insert(b.p, &b), S_OK);
    EXPECT_EQ(hash.findNearest({0.0f, 0.0f, 0.0f, 1.0f}), nullptr);
    EXPECT_EQ(hash.findNearest({0.0f, 0.0f, 0.0f, 1.0001f}), &a);
    EXPECT_EQ(hash.findNearest({1.0f, 0.0f, 0.0f, 0.1f}), &a);
}

TEST(PositionHash, SizesItsBucketsFromTheCount)
{
    struct Case {
        // The smallest power of two above n / 4 in whole numbers: 7 / 4 = 1 gives 2, 8 / 4 = 2
        // gives 4, and 400 / 4 = 100 gives 128.
        std::uint64_t n, buckets;
    } cases[] = {{0, 1}, {3, 1}, {4, 2}, {7, 2}, {8, 4}, {400, 128}};
    PositionHash hash;
    for (const Case& c : cases) {
        ASSERT_EQ(hash.init(c.n, 2.0f, 1.0f), S_OK);
        EXPECT_EQ(hash.bucketCount(), c.buckets) << c.n;
    }
}

TEST(PositionHash, RefusesACellThatIsNotFiniteAndPositive)
{
    PositionHash hash;
    // 1e-45 is positive, but the reciprocal of such a cell overflows a float.
    for (float scale : {0.0f, -1.0f, INFINITY, NAN, 1e-45f})
        EXPECT_EQ(hash.init(16, 2.0f, scale), E_INVALIDARG) << scale;
    ASSERT_EQ(hash.init(16, 2.0f, 1.0f), S_OK);
    EXPECT_EQ(hash.rebuild(0.0f), E_INVALIDARG);
    // A refused rebuild leaves the hash as it was, still sized for a scale of 1.
    EXPECT_FLOAT_EQ(hash.largestRadius(), 3.5f);
}

TEST(PositionHash, BucketOfThreeNeverTakesTheSecondHash)
{
    PositionHash hash;
    ASSERT_EQ(hash.init(64, 2.0f, 0.5f), S_OK); // cell 1, 16 buckets
    const PositionHashCells& cells = hash.cells();
    // Cells x = k * 16 share the first bucket when their second buckets differ
    // from it.
    std::vector<std::int32_t> xs;
    const std::uint32_t first = cells.firstBucketOf(0, 0);
    for (std::int32_t x = 0; xs.size() < 6 && x < 100000; ++x) {
        // A cell whose two buckets coincide could not show which hash was taken.
        if (cells.firstBucketOf(x, 0) == first && cells.secondBucketOf(x, 0) != first)
            xs.push_back(x);
    }
    ASSERT_EQ(xs.size(), 6u);
    std::vector<Item> items(6);
    for (int i = 0; i < 4; ++i) {
        items[i].p = {float(xs[i]), 0.0f, 0.0f, 0.1f};
        ASSERT_EQ(hash.insert(items[i].p, &items[i]), S_OK);
    }
    // The fourth entry joined the first bucket although the second was empty.
    EXPECT_EQ(cells.buckets[first].count, 4u);
    items[4].p = {float(xs[4]), 0.0f, 0.0f, 0.1f};
    ASSERT_EQ(hash.insert(items[4].p, &items[4]), S_OK);
    EXPECT_EQ(cells.buckets[first].count, 4u);
    // insert turns to the second bucket only once the first holds four, and findNearest looks
    // there under the same condition; if the search asked for a fuller first bucket, this entry
    // would be missed.
    EXPECT_EQ(cells.buckets[cells.secondBucketOf(xs[4], 0)].count, 1u);
    // Found through the second hash because the first bucket holds four.
    EXPECT_EQ(hash.findNearest({float(xs[4]), 0.0f, 0.0f, 0.1f}), &items[4]);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(hash.findNearest({float(xs[i]), 0.0f, 0.0f, 0.1f}), &items[i]);
}

TEST(PositionHash, RebuildForALargerRadiusKeepsEveryEntry)
{
    PositionHash hash;
    ASSERT_EQ(hash.init(500, 2.0f, 0.01f), S_OK);
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> u(-0.5f, 0.5f);
    std::vector<Item> items(500);
    for (Item& item : items) {
        item.p = {u(rng), u(rng), u(rng), 0.01f};
        ASSERT_EQ(hash.insert(item.p, &item), S_OK);
    }
    // Cells grow from 0.02 to 0.4, so every entry has to be placed again; the new largest radius
    // is 3.5 * 0.2.
    ASSERT_EQ(hash.rebuild(0.2f), S_OK);
    EXPECT_FLOAT_EQ(hash.largestRadius(), 0.7f);
    for (const Item& item : items)
        EXPECT_EQ(hash.findNearest({item.p.x, item.p.y, item.p.z, 1e-6f}), &item);
    for (int i = 0; i < 200; ++i) {
        const Vector4f q{u(rng), u(rng), u(rng), 0.3f};
        EXPECT_EQ(hash.findNearest(q), bruteNearest(items, q));
    }
}

// The origin is the middle of cell 0, as points go to the nearest index, so the extent between the
// first and last middle is n - 1 cells. For n = 4 the strides in y and z are 4 and 16, with 64
// cells.
CollectorGrid makeGrid(float cell, std::uint32_t n)
{
    CollectorGrid g;
    g.origin = {-1.0f, -2.0f, 0.5f, 0.0f};
    g.cellSize = {cell, cell, cell, cell};
    g.extent = {cell * float(n - 1), cell * float(n - 1), cell * float(n - 1), 0.0f};
    g.nx = g.ny = g.nz = n;
    g.strides[1] = n;
    g.strides[2] = n * n;
    g.cellCount = std::uint64_t(n) * n * n;
    return g;
}

TEST(CellHashGrid, FindsNearestAcrossCoarseCells)
{
    const CollectorGrid grid = makeGrid(1.0f, 4);
    std::vector<CellHashSize> sizes(grid.cellCount, CellHashSize{8, 0.02f});
    CellHashGrid hashes;
    ASSERT_EQ(hashes.init(grid, sizes.data()), S_OK);
    std::mt19937 rng(8);
    // Relative to the origin the points run from -0.4 to 2.4 on each axis, so they fill three
    // cells per axis, and some near a border have their nearest neighbour in the next cell.
    std::uniform_real_distribution<float> ux(-1.4f, 1.4f), uy(-2.4f, 0.4f), uz(0.1f, 2.9f);
    std::vector<Item> items(2000);
    for (Item& item : items) {
        item.p = {ux(rng), uy(rng), uz(rng), 0.02f};
        ASSERT_EQ(hashes.insert(item.p, &item), S_OK);
    }
    // 0.2 exceeds the 0.07 that a hash for size 0.02 covers, and the answer must still be right.
    for (float r : {0.01f, 0.05f, 0.2f}) {
        for (int i = 0; i < 300; ++i) {
            const Vector4f q{ux(rng), uy(rng), uz(rng), r};
            EXPECT_EQ(hashes.findNearest(q), bruteNearest(items, q)) << r << " " << i;
        }
    }
}

TEST(CellHashGrid, ClampsPointsJustOutsideTheGrid)
{
    const CollectorGrid grid = makeGrid(1.0f, 2);
    std::vector<CellHashSize> sizes(grid.cellCount, CellHashSize{4, 0.1f});
    CellHashGrid hashes;
    ASSERT_EQ(hashes.init(grid, sizes.data()), S_OK);
    // Nearest index 2 on x would spill into the next row; it is clamped to 1.
    Item beyond{{-1.0f + 1.6f, -2.0f, 0.5f, 0.1f}};
    // x rounds to -1 and is clamped to 0; y gives 1, so the item goes to cell 0 + 1 * 2 = 2.
    Item below{{-1.0f - 0.6f, -2.0f + 1.0f, 0.5f, 0.1f}};
    ASSERT_EQ(hashes.insert(beyond.p, &beyond), S_OK);
    ASSERT_EQ(hashes.insert(below.p, &below), S_OK);
    EXPECT_EQ(hashes.cellHash(1)->entryCount(), 1u);
    EXPECT_EQ(hashes.cellHash(2)->entryCount(), 1u);
    EXPECT_EQ(hashes.findNearest({beyond.p.x, beyond.p.y, beyond.p.z, 0.05f}), &beyond);
    EXPECT_EQ(hashes.findNearest({below.p.x, below.p.y, below.p.z, 0.05f}), &below);
}

TEST(CellHashGrid, RefusesBadSizesAndCellsWithoutHash)
{
    const CollectorGrid grid = makeGrid(1.0f, 2);
    std::vector<CellHashSize> sizes(grid.cellCount, CellHashSize{4, 0.1f});
    CellHashGrid hashes;
    // 3 is not a power of two, unlike the bucket counts that the other tests use.
    sizes[3].buckets = 3;
    EXPECT_EQ(hashes.init(grid, sizes.data()), E_INVALIDARG);
    sizes[3] = {4, 0.0f};
    EXPECT_EQ(hashes.init(grid, sizes.data()), E_INVALIDARG);
    // Zero buckets mean a cell without a hash: init accepts it, an insert there fails, and a
    // search finds nothing.
    sizes[3] = {0, 0.0f};
    ASSERT_EQ(hashes.init(grid, sizes.data()), S_OK);
    int payload = 0;
    EXPECT_EQ(hashes.insert({0.0f, -1.0f, 0.5f, 0.1f}, &payload), E_UNEXPECTED); // cell (1, 1, 0)
    EXPECT_EQ(hashes.findNearest({0.0f, -1.0f, 0.5f, 0.1f}), nullptr);
}

TEST(CellHashGrid, LargeRadiusRebuildsTheCellHash)
{
    const CollectorGrid grid = makeGrid(4.0f, 2);
    std::vector<CellHashSize> sizes(grid.cellCount, CellHashSize{4, 0.01f});
    CellHashGrid hashes;
    ASSERT_EQ(hashes.init(grid, sizes.data()), S_OK);
    EXPECT_FLOAT_EQ(hashes.cellHash(0)->largestRadius, 0.035f);
    Item small{{-0.5f, -1.5f, 1.0f, 0.01f}}, large{{-0.2f, -1.2f, 1.3f, 1.0f}};
    ASSERT_EQ(hashes.insert(small.p, &small), S_OK);
    // The size of 1.0 in w is above the 0.035 the hash was built for, so this insert rebuilds it
    // for 1.0 with the small item kept.
    ASSERT_EQ(hashes.insert(large.p, &large), S_OK);
    EXPECT_FLOAT_EQ(hashes.cellHash(0)->largestRadius, 3.5f);
    EXPECT_EQ(hashes.findNearest({-0.5f, -1.5f, 1.0f, 0.1f}), &small);
    // The small item is about 0.43 away here, outside the radius of 0.2.
    EXPECT_EQ(hashes.findNearest({-0.25f, -1.25f, 1.25f, 0.2f}), &large);
}

} // namespace
} // namespace vm
