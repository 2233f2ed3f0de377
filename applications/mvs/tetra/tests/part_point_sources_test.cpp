/*
 * Builds a small scene of two stored parts and two depth views, wraps its region tree, sample
 * store and depth-sample object in one part point source, and compares what that source answers
 * with what the wrapped objects say themselves. The first test goes through the calls one by one
 * and then passes arguments that must be refused. The second hands the source to the point
 * assembly of part 0 and looks for samples of part 1 in the result. StoredParts is built anew in
 * each test, so the tests share no state.
 */
#include "applications/mvs/tetra/part_point_sources.h"

#include "applications/core/math/round_down_scope.h"
#include "applications/mvs/partition/testing/part_fixtures.h"
#include "applications/mvs/samples/testing/synthetic_results.h"
#include "applications/mvs/tetra/part_geometry_context.h"
#include "applications/mvs/tetra/point_set_assembly.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace vm {
namespace {

using testing::BoxSpec;

Vector4f v4(float x, float y, float z) { return Vector4f{x, y, z, 0.0f}; }

// Two parts side by side along x, stored in a part sample store over a disk
// cache, and a depth-sample object of two views with the keys 40 and 41.
struct StoredParts {
    testing::CacheFixture cache;
    std::vector<BoxSpec> boxes{{v4(0, 0, 0), v4(2, 2, 2)}, {v4(2, 0, 0), v4(4, 2, 2)}};
    Holder<IRegionStructure> regions = testing::regionStructure(boxes);
    Holder<IPartSampleStore> store;
    std::vector<Holder<IDepthResult>> views;
    Holder<IDepthSampleSource> object;
    std::vector<Vector4f> pointsA{v4(1, 1, 1), v4(1.9f, 1, 1), v4(0.5f, 0.5f, 0.5f)};
    // The first two lie in the first part's working box.
    std::vector<Vector4f> pointsB{v4(2.1f, 1, 1), v4(2.125f, 0.5f, 0.5f), v4(3, 1, 1), v4(3.5f, 1.5f, 1)};

    // The checks are EXPECT and not ASSERT because gtest's fatal assertions return from the
    // function, which a constructor does not allow. A failed step therefore lets the remaining
    // steps run.
    StoredParts()
    {
        EXPECT_EQ(S_OK, createPartSampleStore(store.put(), cache.cache.get(), cache.key.get(), regions.get()));
        // The lists tie each part to one view key: key 40 names points 0 to 2 of the first part,
        // key 41 points 0 to 3 of the second. The tests rely on this split, since finding key 41
        // then points to the second part.
        Holder<ICellGrid> a = testing::makeCellGrid(0, pointsA, {{40, {0, 1, 2}}}, boxes[0].min, boxes[0].max);
        Holder<ICellGrid> b = testing::makeCellGrid(1, pointsB, {{41, {0, 1, 2, 3}}}, boxes[1].min, boxes[1].max);
        EXPECT_EQ(S_OK, store->storePartSamples(0, a.get()));
        EXPECT_EQ(S_OK, store->storePartSamples(1, b.get()));
        // Holds borrowed pointers only. They stay valid after the move into views, because moving
        // a holder keeps the object it points to alive at the same address.
        std::vector<IDepthResult*> raw;
        for (std::int32_t i = 0; i < 2; ++i) {
            Holder<IDepthResult> r;
            EXPECT_EQ(S_OK, testing::makeDepthResult(
                                testing::uniformView(64, 48, {double(i), 0.0, 0.0}, 9.5f, 10.5f, 500, 40 + i), r.put()));
            raw.push_back(r.get());
            views.push_back(std::move(r));
        }
        EXPECT_EQ(S_OK, buildDepthSampleObject(object.put(), raw.data(), 2, nullptr, nullptr));
    }
};

TEST(PartPointSources, AnswersFromTheStructureTheStoreAndTheDepthSamples)
{
    StoredParts s;
    Holder<IPartPointSource> source;
    ASSERT_EQ(S_OK, createPartPointSource(source.put(), s.regions.get(), s.store.get(), s.object.get()));

    const RegionSplit* regionSplits = nullptr;
    std::uint32_t regionCount = 0;
    std::int32_t regionRoot = 0;
    ASSERT_EQ(S_OK, s.regions->getTree(&regionSplits, &regionCount, &regionRoot));
    const PartTreeSplit* splits = nullptr;
    std::uint64_t count = 0;
    std::int32_t root = 0;
    ASSERT_EQ(S_OK, source->getTree(&splits, &count, &root));
    // Fatal on purpose: the loop below indexes both split arrays with the same count, so unequal
    // counts would read past the end of the shorter one.
    ASSERT_EQ(count, regionCount);
    EXPECT_EQ(root, regionRoot);
    for (std::uint64_t i = 0; i < count; ++i) {
        EXPECT_EQ(splits[i].axis, regionSplits[i].axis);
        EXPECT_EQ(splits[i].value, regionSplits[i].value);
        EXPECT_EQ(splits[i].first, regionSplits[i].first);
        EXPECT_EQ(splits[i].second, regionSplits[i].second);
    }
    EXPECT_EQ(source->partCount(), 2u);

    for (std::uint32_t part = 0; part < 2; ++part) {
        Vector4f mine[2], theirs[2];
        ASSERT_EQ(S_OK, source->getStoredPartGrid(part, mine));
        ASSERT_EQ(S_OK, s.store->getStoredPartGrid(part, theirs));
        EXPECT_EQ(0, std::memcmp(mine, theirs, sizeof mine));
        ASSERT_EQ(S_OK, source->getStoredNodeBox(part, mine));
        // The comparison covers all four lanes, so the zero that v4 puts in the fourth lane has to
        // come back from the source as well.
        EXPECT_EQ(0, std::memcmp(&mine[0], &s.boxes[part].min, sizeof(Vector4f)));
        EXPECT_EQ(0, std::memcmp(&mine[1], &s.boxes[part].max, sizeof(Vector4f)));
        Holder<ISampleLevel> level;
        ASSERT_EQ(S_OK, source->readPartLevel(part, 0, level.put()));
        ASSERT_TRUE(level);
    }
    Holder<ICellGridQuery> query;
    // The query box is the whole box of part 1, so its four stored points are expected back.
    ASSERT_EQ(S_OK, source->queryPartCellGrid(1, v4(2, 0, 0), v4(4, 2, 2), query.put()));
    const QueryPoint* points = nullptr;
    std::uint64_t n = 0;
    ASSERT_EQ(S_OK, query->getQueryPoints(&points, &n));
    EXPECT_EQ(n, s.pointsB.size());

    EXPECT_EQ(source->getCameraCount(), 2u);
    // Starting at 9, which is no valid index with two cameras, makes an output that was never
    // written show up in the comparisons below.
    std::uint32_t first = 9, second = 9, none = 9;
    ASSERT_EQ(S_OK, source->getCameraOfKey(40, &first));
    ASSERT_EQ(S_OK, source->getCameraOfKey(41, &second));
    EXPECT_EQ(first, s.object->getCameraOfKey(40));
    EXPECT_EQ(second, s.object->getCameraOfKey(41));
    EXPECT_NE(first, second);
    // The object answers camera 0 for an unknown key; the source does not.
    EXPECT_EQ(source->getCameraOfKey(99, &none), E_FAIL);

    // Bad arguments are answered, not followed.
    Holder<ISampleLevel> level;
    // Index 2 is the first one past the end, as there are parts 0 and 1.
    EXPECT_EQ(source->readPartLevel(2, 0, level.put()), E_INVALIDARG);
    EXPECT_EQ(source->queryPartCellGrid(2, v4(0, 0, 0), v4(1, 1, 1), query.put()), E_INVALIDARG);
    // Part 0 is valid here, so the null output is the only reason to refuse the call, and the code
    // must be E_POINTER, not E_INVALIDARG.
    EXPECT_EQ(source->queryPartCellGrid(0, v4(0, 0, 0), v4(1, 1, 1), nullptr), E_POINTER);
    EXPECT_EQ(source->getCameraOfKey(40, nullptr), E_POINTER);
    Vector4f box[2];
    EXPECT_EQ(source->getStoredNodeBox(2, box), E_INVALIDARG);
    Holder<IPartPointSource> other;
    EXPECT_EQ(createPartPointSource(other.put(), nullptr, s.store.get(), s.object.get()), E_INVALIDARG);
    EXPECT_EQ(createPartPointSource(other.put(), s.regions.get(), nullptr, s.object.get()), E_INVALIDARG);
    EXPECT_EQ(createPartPointSource(other.put(), s.regions.get(), s.store.get(), nullptr), E_INVALIDARG);
    EXPECT_EQ(createPartPointSource(nullptr, s.regions.get(), s.store.get(), s.object.get()), E_POINTER);
}

// The point set of the first part over the stored objects: the second
// part's samples inside the working box arrive as neighbour samples with
// their stored indices as codes and their view's key as camera entry.
TEST(PartPointSources, FeedsThePointSetAssemblyOfAPart)
{
    StoredParts s;
    Holder<IPartPointSource> source;
    ASSERT_EQ(S_OK, createPartPointSource(source.put(), s.regions.get(), s.store.get(), s.object.get()));

    // Lives until the end of the test, so the assembly runs inside this scope.
    RoundDownScope roundDown;
    PartGeometryContext c;
    c.source = source.get();
    c.partIndex = 0;
    c.globalGrid = {v4(0, 0, 0), v4(1, 1, 1)};
    c.region = {v4(0, 0, 0), v4(4, 2, 2)};
    Vector4f grid[2], bounds[2];
    ASSERT_EQ(S_OK, s.store->getStoredPartGrid(0, grid));
    ASSERT_EQ(S_OK, s.store->getStoredBounds(0, bounds));
    c.partGrid = {grid[0], grid[1]};
    c.sampleBounds = {bounds[0], bounds[1]};
    c.reach = {v4(-1, -1, -1), v4(5, 3, 3)};
    c.partBox = {s.boxes[0].min, s.boxes[0].max};
    // The working box reaches 0.25 past the part face at x = 2. Of the second part's points, x =
    // 2.1 and 2.125 fall inside it, while 3 and 3.5 stay out.
    c.work = {v4(0, 0, 0), v4(2.25f, 2, 2)};
    ASSERT_EQ(S_OK, c.pointHash.init(16));
    SampleRecord* list = nullptr;
    ASSERT_EQ(S_OK, assemblePartPoints(c, &list));

    std::vector<std::uint32_t> codes;
    for (std::uint64_t i = 0; i < c.samples.size(); ++i) {
        const SampleRecord& r = c.samples[i];
        // For a neighbour's samples the level is the neighbour's part index, here 1.
        if (r.level != 1)
            continue;
        // Level 1 alone does not prove a stored sample, so the position is matched exactly against
        // pointsB. That works because stored coordinates are expected to come through unchanged,
        // and k is then the index the code must equal.
        bool stored = false;
        for (std::uint32_t k = 0; k < s.pointsB.size(); ++k)
            if (r.x == s.pointsB[k].x && r.y == s.pointsB[k].y && r.z == s.pointsB[k].z) {
                EXPECT_EQ(r.code, k);
                stored = true;
            }
        if (stored)
            codes.push_back(r.code);
    }
    // Compared as a vector, so the order counts too: the samples must have been appended by rising
    // stored index, with neither one repeated.
    EXPECT_EQ(codes, (std::vector<std::uint32_t>{0, 1}));
    ASSERT_EQ(c.seamRecords.size(), 2u);
    ASSERT_EQ(c.neighbourBoxes.size(), 1u);
    // The neighbour samples' camera entry is the second view's key.
    bool found = false;
    for (std::uint64_t e = 0; e < c.cameraEntries.size(); ++e)
        found = found || c.cameraEntries[e].cameraId == 41;
    EXPECT_TRUE(found);
}

} // namespace
} // namespace vm
