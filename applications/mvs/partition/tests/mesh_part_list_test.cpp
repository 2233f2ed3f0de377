#include "applications/mvs/partition/mesh_part_list.h"

#include "applications/mvs/partition/testing/part_fixtures.h"
#include "applications/mvs/samples/testing/synthetic_results.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>

namespace vm {
namespace {

using testing::BoxSpec;

// Four unit boxes in a row along x: neighbours overlap once grown by the
// seam margin (min(part cell 0.5, base cell / 4) = 0.25), others do not.
std::vector<BoxSpec> row()
{
    std::vector<BoxSpec> boxes;
    for (std::uint32_t i = 0; i < 4; ++i)
        boxes.push_back({{float(i), 0, 0, 0}, {float(i + 1), 1, 1, 0}});
    return boxes;
}

struct ListFixture : testing::CacheFixture {
    Holder<IRegionStructure> regions = testing::regionStructure(row());
    Holder<IPartSampleStore> store;
    Holder<IMeshPartList> list;
    std::map<std::uint32_t, Holder<IMeshPart>> parts;

    explicit ListFixture(std::vector<std::uint32_t> pointCounts = {}, const Vector4f* regionBox = nullptr)
    {
        std::vector<PartRecord> records = testing::partRecords(row());
        for (std::size_t i = 0; i < pointCounts.size(); ++i)
            records[i].pointCount = pointCounts[i];
        Holder<IStream> stream = testing::streamOver(testing::slsdBytes(records, {}, {}));
        EXPECT_EQ(S_OK, readPartSampleStore(store.put(), stream.get(), cache.get(), key.get(), regions.get()));
        EXPECT_EQ(S_OK, createMeshPartList(list.put(), regionBox, store.get(), regions.get(), nullptr));
    }

    void takeAll()
    {
        for (;;) {
            Holder<IMeshPart> part;
            if (list->nextPart(0xFFFFFFFFu, part.put()) != S_OK)
                break;
            const std::uint32_t cell = part->index();
            parts[cell] = std::move(part);
        }
    }

    MeshPartNode* node(std::uint32_t cell) { return parts[cell]->node(); }

    std::vector<std::uint32_t> items(IPartIndexList* l)
    {
        std::vector<std::uint32_t> out;
        for (std::uint32_t i = 0; i < l->count(); ++i) {
            std::uint32_t v = 0;
            EXPECT_EQ(S_OK, l->item(i, &v));
            out.push_back(v);
        }
        return out;
    }

    std::vector<std::uint32_t> waitNow(std::uint32_t cell)
    {
        Holder<IPartIndexList> l;
        EXPECT_EQ(S_OK, list->waitForOverlappingParts(node(cell), nullptr, l.put()));
        return l ? items(l.get()) : std::vector<std::uint32_t>{};
    }
};

// A seam wait on a thread of its own; `park` returns once the wait is on the
// waiting list or has ended.
struct Waiter {
    ListFixture& f;
    std::uint32_t cell;
    IProgressReportCallback* sink;
    std::atomic<bool> done{false};
    HRESULT result = E_UNEXPECTED;
    std::vector<std::uint32_t> listed;
    std::thread thread;

    Waiter(ListFixture& fixture, std::uint32_t c, IProgressReportCallback* s = nullptr)
        : f(fixture), cell(c), sink(s)
    {
        MeshPartNode* node = f.node(cell);
        thread = std::thread([this, node] {
            Holder<IPartIndexList> l;
            result = f.list->waitForOverlappingParts(node, sink, l.put());
            if (l)
                listed = f.items(l.get());
            done.store(true);
        });
    }
    ~Waiter()
    {
        if (thread.joinable())
            thread.join();
    }
    bool parked()
    {
        while (!done.load() && !f.list->isWaiting(cell))
            std::this_thread::yield();
        return !done.load();
    }
    void finish() { thread.join(); }
};

TEST(MeshPartList, NextPartAvoidsRunningNeighboursAndTheBudgetBreaksTies)
{
    // Pending runs from the last cell to the first.
    {
        ListFixture f({500, 200, 300, 100});
        Holder<IMeshPart> part;
        ASSERT_EQ(S_OK, f.list->nextPart(1000, part.put()));
        EXPECT_EQ(part->index(), 0u); // 3, then 2 (300 > 100), then 0 (500 > 300)
        Holder<IMeshPart> second;
        ASSERT_EQ(S_OK, f.list->nextPart(1000, second.put()));
        EXPECT_EQ(second->index(), 2u); // 1 neighbours the running 0; of 3 and 2 the larger
    }
    {
        ListFixture f({500, 200, 300, 100});
        Holder<IMeshPart> part;
        ASSERT_EQ(S_OK, f.list->nextPart(400, part.put()));
        EXPECT_EQ(part->index(), 2u); // 0 is over the budget
        EXPECT_EQ(part->estimatedVertices(), 300u);
    }
}

TEST(MeshPartList, PartsAreHandedOutUntilNoneIsPending)
{
    ListFixture f;
    EXPECT_EQ(f.list->count(), 4u);
    std::vector<std::uint32_t> order;
    for (int i = 0; i < 4; ++i) {
        Holder<IMeshPart> part;
        ASSERT_EQ(S_OK, f.list->nextPart(0xFFFFFFFFu, part.put()));
        order.push_back(part->index());
        f.parts[part->index()] = std::move(part);
    }
    // 3 first (the largest of the free ones), then away from the running
    // parts: 1 has no running neighbour, then 0 (one), then 2.
    EXPECT_EQ(order, (std::vector<std::uint32_t>{3, 1, 0, 2}));
    Holder<IMeshPart> none;
    EXPECT_EQ(f.list->nextPart(0xFFFFFFFFu, none.put()), E_FAIL);
    EXPECT_EQ(f.list->nextPart(0, nullptr), E_POINTER);
}

TEST(MeshPartList, EachOverlapIsListedOnceByTheLaterPart)
{
    ListFixture f;
    f.takeAll();
    EXPECT_TRUE(f.waitNow(0).empty()); // nothing in its seam phase yet
    Waiter b(f, 1);
    ASSERT_TRUE(b.parked()); // part 0 is in its seam phase
    Waiter c(f, 2);
    ASSERT_TRUE(c.parked()); // part 1 is
    f.parts[0]->boundaryBlockStored();
    f.parts[0]->release();
    b.finish();
    EXPECT_EQ(b.result, S_OK);
    EXPECT_EQ(b.listed, (std::vector<std::uint32_t>{0}));
    EXPECT_TRUE(c.parked());
    f.parts[1]->boundaryBlockStored();
    f.parts.erase(1); // the last reference releases
    c.finish();
    EXPECT_EQ(c.listed, (std::vector<std::uint32_t>{1}));
    // Part 3 comes after 2 is released: no wait, 2 listed.
    f.parts[2]->boundaryBlockStored();
    f.parts[2]->release();
    EXPECT_EQ(f.waitNow(3), (std::vector<std::uint32_t>{2}));
    EXPECT_FALSE(f.list->isWaiting(3));
}

TEST(MeshPartList, PartsReleasedWithoutTheirBlockAreNeverListed)
{
    ListFixture f;
    // A boundary block of an earlier run under the same key.
    Holder<IPartBoundaryBlock> stale;
    const SeamTetrahedronRecord seam{0, 0, 0, 1};
    ASSERT_EQ(S_OK, createPartBoundaryBlock(stale.put(), &seam, 1, nullptr, 0));
    ASSERT_EQ(S_OK, f.store->storeBoundaryBlock(0, stale.get()));
    f.takeAll();

    // Part 3 fails before its seam phase.
    f.parts[3]->release();
    EXPECT_TRUE(f.waitNow(0).empty());
    Waiter b(f, 1);
    ASSERT_TRUE(b.parked());
    Waiter c(f, 2);
    ASSERT_TRUE(c.parked());
    // Part 0 fails in its seam phase: its waiter still wakes, without it.
    f.parts[0]->release();
    b.finish();
    EXPECT_EQ(b.result, S_OK);
    EXPECT_TRUE(b.listed.empty());
    f.parts[1]->boundaryBlockStored();
    f.parts[1]->release();
    c.finish();
    EXPECT_EQ(c.listed, (std::vector<std::uint32_t>{1})); // not 3

    // A part that reaches its seam phase after its neighbour failed in its
    // own does not list it (its stale block is never read).
    ListFixture g;
    ASSERT_EQ(S_OK, g.store->storeBoundaryBlock(0, stale.get()));
    g.takeAll();
    EXPECT_TRUE(g.waitNow(0).empty());
    g.parts[0]->release();
    EXPECT_TRUE(g.waitNow(1).empty());
}

TEST(MeshPartList, CancelledWaitLeavesTheWaitingList)
{
    ListFixture f;
    f.takeAll();
    EXPECT_TRUE(f.waitNow(0).empty());
    Holder<testing::CancelSink> sink(new testing::CancelSink);
    Waiter b(f, 1, sink.get());
    ASSERT_TRUE(b.parked());
    sink->cancelled.store(true);
    b.finish();
    EXPECT_EQ(b.result, E_ABORT);
    EXPECT_FALSE(f.list->isWaiting(1));
    // A later release wakes nobody and touches no event.
    f.parts[0]->boundaryBlockStored();
    f.parts[0]->release();
    f.parts[1]->release();
    EXPECT_EQ(f.waitNow(2), (std::vector<std::uint32_t>{}));
}

TEST(MeshPartList, PartsAnswerTheirBoxesAndReleaseOnce)
{
    ListFixture f;
    Holder<IMeshPart> part;
    ASSERT_EQ(S_OK, f.list->nextPart(0xFFFFFFFFu, part.put()));
    Vector4f box[2], grid[2], region[2], bounds[2];
    ASSERT_EQ(S_OK, part->getPartBox(box));
    EXPECT_EQ(box[0].x, 3.0f);
    ASSERT_EQ(S_OK, part->getGridBoxes(grid, region));
    EXPECT_EQ(grid[1].x, 1.0f);
    EXPECT_EQ(region[0].x, 0.0f);
    EXPECT_EQ(region[1].x, 4.0f);
    ASSERT_EQ(S_OK, part->getPartGrid(grid, bounds));
    EXPECT_EQ(grid[1].x, 0.5f);
    EXPECT_EQ(bounds[1].x, 4.0f);
    ASSERT_EQ(S_OK, part->getReachBox(box));
    EXPECT_EQ(box[0].x, 3.0f); // no cameras: the cut box
    EXPECT_EQ(part->getGridBoxes(grid, nullptr), E_INVALIDARG);
    Holder<IRegionStructure> regions;
    ASSERT_EQ(S_OK, part->getRegionStructure(regions.put()));
    EXPECT_EQ(regions.get(), f.regions.get());
    Holder<IPartSampleStore> store;
    ASSERT_EQ(S_OK, part->getSeamExchange(store.put()));
    EXPECT_EQ(store.get(), f.store.get());

    MeshPartNode* node = part->node();
    EXPECT_EQ(f.list->releasePart(nullptr, false), E_INVALIDARG);
    part->release();
    part->release();
    EXPECT_EQ(part->node(), nullptr);
    Holder<IMeshPartList> owner;
    EXPECT_EQ(part->getOwner(owner.put()), E_FAIL);
    EXPECT_EQ(f.list->releasePart(node, true), E_FAIL);
    Holder<IPartIndexList> l;
    EXPECT_EQ(f.list->waitForOverlappingParts(node, nullptr, l.put()), E_INVALIDARG);
    EXPECT_EQ(f.list->waitForOverlappingParts(nullptr, nullptr, l.put()), E_INVALIDARG);
}

TEST(MeshPartList, RegionBoxSelectsTheCellsItMeets)
{
    const Vector4f outside[2] = {{10, 10, 10, 0}, {11, 11, 11, 0}};
    ListFixture none({}, outside);
    EXPECT_EQ(none.list->count(), 0u);
    Holder<IMeshPart> part;
    EXPECT_EQ(none.list->nextPart(0xFFFFFFFFu, part.put()), E_FAIL);

    const Vector4f middle[2] = {{1.5f, 0.25f, 0, 0}, {3, 1, 1, 0}}; // touches cell 3 only at x = 3
    ListFixture f({}, middle);
    EXPECT_EQ(f.list->count(), 2u);
    f.takeAll();
    ASSERT_EQ(f.parts.size(), 2u);
    Vector4f grid[2], region[2];
    ASSERT_EQ(S_OK, f.parts[1]->getGridBoxes(grid, region));
    EXPECT_EQ(region[0].x, 1.5f);
    EXPECT_EQ(region[0].y, 0.25f);
    EXPECT_EQ(region[1].x, 3.0f);
    EXPECT_TRUE(f.waitNow(1).empty());
    f.parts[1]->boundaryBlockStored();
    f.parts[1]->release();
    EXPECT_EQ(f.waitNow(2), (std::vector<std::uint32_t>{1}));
}

TEST(MeshPartList, ReachBoxGrowsByTheCamerasThatSeeThePartWithinTheRegion)
{
    // One camera at the origin looking along +z (depth limit 10.5, far
    // corners at x = +-6.56); two parts side by side in front of it.
    testing::SyntheticView v = testing::uniformView(256, 192, {0.0, 0.0, 0.0}, 9.5f, 10.5f, 100, 7);
    Holder<IDepthResult> result;
    ASSERT_EQ(S_OK, testing::makeDepthResult(v, result.put()));
    IDepthResult* raw = result.get();
    Holder<IDepthSampleSource> samples;
    ASSERT_EQ(S_OK, buildDepthSampleObject(samples.put(), &raw, 1, nullptr, nullptr));
    ASSERT_EQ(samples->getOrigin()[0], 0.0);

    const std::vector<BoxSpec> boxes = {{{-5, -4, 9, 0}, {0, 4, 11, 0}}, {{0, -4, 9, 0}, {5, 4, 11, 0}}};
    testing::CacheFixture c;
    Holder<IRegionStructure> regions = testing::regionStructure(boxes);
    Holder<IStream> stream = testing::streamOver(testing::slsdBytes(testing::partRecords(boxes), {}, {}));
    Holder<IPartSampleStore> store;
    ASSERT_EQ(S_OK, readPartSampleStore(store.put(), stream.get(), c.cache.get(), c.key.get(), regions.get()));
    Holder<IMeshPartList> list;
    ASSERT_EQ(S_OK, createMeshPartList(list.put(), nullptr, store.get(), regions.get(), samples.get()));
    Holder<IMeshPart> part;
    ASSERT_EQ(S_OK, list->nextPart(0xFFFFFFFFu, part.put()));
    ASSERT_EQ(part->index(), 1u);
    Vector4f reach[2];
    ASSERT_EQ(S_OK, part->getReachBox(reach));
    EXPECT_EQ(reach[0].x, -5.0f); // grown across the region by the far corners
    EXPECT_EQ(reach[1].x, 5.0f);
    EXPECT_EQ(reach[0].z, 9.0f); // the camera centre lies outside the region
    EXPECT_EQ(reach[1].y, 4.0f);

    // A camera that does not see the part leaves its box.
    Holder<IMeshPartList> blind;
    const std::vector<BoxSpec> behind = {{{-5, -4, -11, 0}, {0, 4, -9, 0}}, {{0, -4, -11, 0}, {5, 4, -9, 0}}};
    Holder<IRegionStructure> behindRegions = testing::regionStructure(behind);
    stream = testing::streamOver(testing::slsdBytes(testing::partRecords(behind), {}, {}));
    ASSERT_EQ(S_OK, readPartSampleStore(store.put(), stream.get(), c.cache.get(), c.key.get(), behindRegions.get()));
    ASSERT_EQ(S_OK, createMeshPartList(blind.put(), nullptr, store.get(), behindRegions.get(), samples.get()));
    ASSERT_EQ(S_OK, blind->nextPart(0xFFFFFFFFu, part.put()));
    ASSERT_EQ(S_OK, part->getReachBox(reach));
    EXPECT_EQ(reach[0].x, 0.0f);
    EXPECT_EQ(reach[1].x, 5.0f);
}

TEST(PartIndexList, ItemsAndErrors)
{
    Holder<IPartIndexList> l;
    ASSERT_EQ(S_OK, createPartIndexList(l.put()));
    ASSERT_EQ(S_OK, l->append(5));
    std::uint32_t v = 0;
    EXPECT_EQ(S_OK, l->item(0, &v));
    EXPECT_EQ(v, 5u);
    EXPECT_EQ(l->item(1, &v), E_INVALIDARG);
    EXPECT_EQ(l->item(0, nullptr), E_POINTER);
}

} // namespace
} // namespace vm
