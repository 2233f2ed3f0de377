/*
 * Checks picking through octrees, the cache keys behind those octrees, and the storage of point
 * set and mesh part nodes. The picking tests place points by pixel offset, call hitTest with a
 * hand-built PickRecord and read the outcome from that record. Their fixture registers a fake
 * application context that holds an object cache, because hitTest fails when it needs an index and
 * has no cache. A hit narrows the record it was given, so tests that pick again after a hit start
 * from a fresh one.
 */
#include "applications/render/scene/point_set_node.h"

#include "applications/core/cache/object_cache.h"
#include "applications/core/tasks/application_context_registry.h"
#include "applications/core/tasks/testing/fake_application_context.h"
#include "applications/render/scene/element_buffer.h"
#include "applications/render/scene/scene_node.h"
#include "applications/render/scene/spatial_index.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace vm {
namespace {

class NodeListener final : public ComObject<NodeListener, ISceneNodeListener> {
public:
    // Keeps the change bits in call order, so a test can compare the whole sequence of
    // notifications and not just the last one.
    HRESULT onNodeChanged(ISceneNode*, std::int32_t, std::uint32_t bits) override
    {
        seen.push_back(bits);
        return S_OK;
    }
    HRESULT onNodeEvent(ISceneNode*, std::uint32_t, std::uintptr_t) override { return S_OK; }
    std::vector<std::uint32_t> seen;
};

class DataSink final : public ComObject<DataSink, IDataRequestSink> {
public:
    HRESULT onDataFailed(std::uint32_t, HRESULT) override { return S_OK; }
    // Answers S_FALSE, a success code distinct from S_OK. The slot test expects that same code
    // from requestData.
    HRESULT onDataReady(std::uint32_t index, IUnknown* object) override
    {
        readyIndex = index;
        readyObject = object;
        return S_FALSE;
    }
    // Means that no data has arrived: ~0u is none of the slots the tests request, so a test can
    // reset to it and see whether the sink was called.
    std::uint32_t readyIndex = ~0u;
    // Holds no reference. It serves to compare identity while the test keeps the buffer alive.
    IUnknown* readyObject = nullptr;
};

// A point for the tests: an offset in pixels from the picked pixel, a depth
// and the value a hit reports.
struct PickPoint {
    float dx, dy, depth;
    std::uint32_t value;
};

// Sizes the arrays, writes through the returned pointers and commits last. Points and values are
// sized separately, so `values` may be shorter, longer or empty; the test of value counts depends
// on that.
Holder<IScenePointSet> makePointSet(const std::vector<ScenePoint>& points, const std::vector<std::uint32_t>& values,
                                    bool part = false)
{
    Holder<IScenePointSet> set;
    EXPECT_EQ((part ? createPartPointSetNode : createPointSetNode)(set.put(), u"sparsePointCloud"), S_OK);
    ScenePoint* data = nullptr;
    EXPECT_EQ(set->resizePoints(static_cast<std::uint32_t>(points.size()), &data), S_OK);
    // An empty vector may give a null data pointer, and memcpy must not get one even for zero
    // bytes.
    if (!points.empty())
        std::memcpy(data, points.data(), points.size() * sizeof(ScenePoint));
    std::uint32_t* valueData = nullptr;
    EXPECT_EQ(set->resizePointValues(static_cast<std::uint32_t>(values.size()), &valueData), S_OK);
    if (!values.empty())
        std::memcpy(valueData, values.data(), values.size() * 4);
    EXPECT_EQ(set->commitPoints(), S_OK);
    return set;
}

// Orthographic picking of pixel (100, 50) in a view whose pixels are one
// unit apart: x and y are pixel offsets, z the depth, w 1.
PickRecord orthographicRecord()
{
    PickRecord record{};
    setIdentityMatrix(record.pickMatrix);
    // Points are row vectors, so the translation sits in elements 12 and 13. A point at (105, 50,
    // 10) becomes (5, 0, 10, 1): five pixels from the picked one, at depth 10.
    record.pickMatrix[12] = -100.0f;
    record.pickMatrix[13] = -50.0f;
    // The start depth is also the far limit of the pick, since a point has to be nearer than
    // bestDepth to be taken.
    record.bestDepth = kPickStartDepth;
    record.bestDistanceSquared = kPickStartDepth;
    record.maxDistanceSquared = kPickMaxDistanceSquared;
    record.pickCategories = PickCategories::All;
    return record;
}

// A camera at the origin looking along +z, focal length 500 pixels, centre
// (320, 240), picking pixel (px, py): X / W is the pixel offset, Z = W the
// view depth.
PickRecord perspectiveRecord(float px, float py)
{
    // Keeps the limits and categories of the orthographic record; the matrix is then cleared and
    // rebuilt, so nothing of the translation stays.
    PickRecord record = orthographicRecord();
    std::memset(record.pickMatrix, 0, sizeof record.pickMatrix);
    record.pickMatrix[0] = 500.0f;
    record.pickMatrix[5] = 500.0f;
    // The picked pixel is subtracted here, scaled by z, so that it survives the division by W. For
    // px = 370 the point (1, 0, 10) gives X = 500 + (320 - 370) x 10 = 0 and W = 10, which is
    // exactly on the picked pixel.
    record.pickMatrix[8] = 320.0f - px;
    record.pickMatrix[9] = 240.0f - py;
    record.pickMatrix[10] = 1.0f;
    record.pickMatrix[11] = 1.0f;
    return record;
}

// Places the offsets around (100, 50), the pixel orthographicRecord picks. The value of a
// PickPoint is not carried over; a test passes values to makePointSet separately.
std::vector<ScenePoint> orthographicPoints(const std::vector<PickPoint>& picks)
{
    std::vector<ScenePoint> points;
    for (const PickPoint& p : picks)
        points.push_back({100.0f + p.dx, 50.0f + p.dy, p.depth, 0xFFFFFFFFu});
    return points;
}

class PointSetPickTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(createObjectCache(cache_.put()), S_OK);
        ASSERT_EQ((createObject<IApplicationContext, vm::testing::FakeApplicationContext>(context_.put())), S_OK);
        static_cast<vm::testing::FakeApplicationContext*>(context_.get())->objectCache = cache_.get();
        // The cache is put into the context before the context is registered, so a pick that finds
        // the context finds the cache with it.
        ASSERT_EQ(registerApplicationContext(context_.get()), S_OK);
    }
    void TearDown() override
    {
        // Takes the context out of the registry so the next test does not inherit it. A test may
        // already have done this itself, so a second call with nullptr has to be harmless.
        registerApplicationContext(nullptr);
        cache_->Clear();
    }

    // Asks with a newly made key, so a match depends on what the key describes and not on its
    // address. Nothing is built by asking. `mesh` has to name the kind of index in question, as a
    // node's point index and mesh index are separate entries.
    bool cached(ISceneNode* node, bool mesh = false)
    {
        Holder<IObjectCacheKey> key;
        EXPECT_EQ((mesh ? createMeshOctreeProvider : createPointOctreeProvider)(key.put(), node), S_OK);
        return cache_->Contains(key.get());
    }

    Holder<IObjectCache> cache_;
    Holder<IApplicationContext> context_;
};

// The distance is cut to whole pixels and divided by four to give a ring. The lowest ring wins,
// and depth decides only inside it. Distances 5 and 7 both give ring 1, so depth 5 beats depth 10;
// distance 3 gives ring 0 and wins even at depth 900.
TEST_F(PointSetPickTest, NearestRingThenNearestDepthWins)
{
    struct Case {
        const char* what;
        std::vector<PickPoint> points;
        int expected; // index into points, -1 for no hit
    };
    const Case cases[] = {
        {"5 and 7 pixels share a ring: the nearer to the viewer", {{5, 0, 10, 1}, {0, -7, 5, 2}}, 1},
        {"the same ring the other way round", {{5, 0, 5, 1}, {0, 7, 10, 2}}, 0},
        {"3 pixels beat both whatever the depth", {{5, 0, 1, 1}, {7, 0, 1, 2}, {0, 3, 900, 3}}, 2},
        {"3.9 pixels are in ring 0, 4 in ring 1", {{4, 0, 1, 1}, {3.9f, 0, 2, 2}}, 1},
        {"65 pixels are beyond reach", {{65, 0, 1, 1}, {0, -65.5f, 1, 2}}, -1},
        {"64.9 pixels count as 64", {{64.9f, 0, 1, 1}}, 0},
        {"diagonally 64.5 pixels count too", {{45.6f, 45.6f, 1, 1}}, 0},
        {"points on or behind the viewer are skipped", {{0, 0, 0, 1}, {1, 0, -5, 2}}, -1},
        {"a point beyond the start depth is skipped", {{0, 0, 2.0e10f, 1}, {30, 0, 1, 2}}, 1},
    };
    for (const Case& c : cases) {
        std::vector<std::uint32_t> values;
        // Adding 100 keeps the values apart from the point indexes, which a pick reports when
        // values and points differ in number.
        for (const PickPoint& p : c.points)
            values.push_back(p.value + 100);
        Holder<IScenePointSet> set = makePointSet(orthographicPoints(c.points), values);
        PickRecord record = orthographicRecord();
        ASSERT_EQ(queryNode<ISceneNode>(set.get())->hitTest(&record), S_OK) << c.what;
        // A miss still returns S_OK, so the caller can tell it only from the record, which must
        // keep its starting state.
        if (c.expected < 0) {
            EXPECT_EQ(record.hitNode, nullptr) << c.what;
            EXPECT_EQ(record.hitFlags, 0u) << c.what;
            EXPECT_EQ(record.bestDepth, kPickStartDepth) << c.what;
            continue;
        }
        const PickPoint& winner = c.points[static_cast<std::size_t>(c.expected)];
        // Both sides are ISceneNode pointers. The set's own interface pointer may have another
        // address for the same object.
        EXPECT_EQ(record.hitNode, queryNode<ISceneNode>(set.get()).get()) << c.what;
        EXPECT_EQ(record.hitItem, static_cast<std::int32_t>(winner.value + 100)) << c.what;
        EXPECT_EQ(record.hitItemKind, 0) << c.what;
        EXPECT_EQ(record.hitFlags, PickHitFlags::PointSetHit) << c.what;
        EXPECT_EQ(record.bestDepth, winner.depth) << c.what;
        // A point hit leaves the best distance to the line hits.
        EXPECT_EQ(record.bestDistanceSquared, kPickStartDepth) << c.what;
    }
}

// The bound is strict: with bestDepth 8, the points at depths 9 and 8 are refused although they
// lie 0 and 1 pixels away. The point 20 pixels off wins because its depth of 7 is the only one
// below the bound.
TEST_F(PointSetPickTest, TheRecordsBestDepthBoundsThePick)
{
    Holder<IScenePointSet> set = makePointSet(orthographicPoints({{0, 0, 9, 1}, {20, 0, 7, 2}, {1, 0, 8, 3}}),
                                              {1, 2, 3});
    PickRecord record = orthographicRecord();
    record.bestDepth = 8.0f;
    // A flag already in the record has to survive, as a hit adds its own bit to those present.
    record.hitFlags = 0x100;
    ASSERT_EQ(queryNode<ISceneNode>(set.get())->hitTest(&record), S_OK);
    EXPECT_EQ(record.hitItem, 2);
    EXPECT_EQ(record.bestDepth, 7.0f);
    EXPECT_EQ(record.hitFlags, 0x100u | PickHitFlags::PointSetHit);
}

// Compares the octree walk with a plain loop over all 30000 points, so a branch the walk wrongly
// skips shows up as a different item or depth.
TEST_F(PointSetPickTest, AgreesWithTheRingRuleOverEveryPoint)
{
    // The fixed seed makes a failing ray repeatable with the same standard library.
    std::mt19937 random(20261231);
    std::uniform_real_distribution<float> coordinate(-10.0f, 10.0f);
    std::vector<ScenePoint> points(30000);
    std::vector<std::uint32_t> values(points.size());
    for (std::size_t i = 0; i < points.size(); ++i) {
        points[i] = {coordinate(random), coordinate(random), coordinate(random), 0};
        // i x 7 + 3 is unique for each point and differs from i, so reporting the index in place
        // of the value would fail.
        values[i] = static_cast<std::uint32_t>(i * 7 + 3);
    }
    Holder<IScenePointSet> set = makePointSet(points, values);
    Holder<ISceneNode> node = queryNode<ISceneNode>(set.get());
    // Placed 30 units in front of the camera and turned a little.
    float local[16];
    setIdentityMatrix(local);
    // A rotation about y, as 0.8² + 0.6² = 1. The view depth is 0.6x + 0.8z + 30, which stays
    // between 16 and 44 for coordinates within 10, so the whole cloud is in front of the camera.
    local[0] = 0.8f;
    local[2] = 0.6f;
    local[8] = -0.6f;
    local[10] = 0.8f;
    local[14] = 30.0f;
    ASSERT_EQ(node->setLocalTransform(local), S_OK);

    std::uniform_real_distribution<float> pixelX(0.0f, 640.0f), pixelY(0.0f, 480.0f);
    int hits = 0;
    for (int ray = 0; ray < 300; ++ray) {
        PickRecord record = perspectiveRecord(std::floor(pixelX(random)), std::floor(pixelY(random)));
        float m[16];
        // World transform first, then the pick matrix, as row vectors need. The depths are
        // compared exactly below, and multiplying in another order could round differently.
        multiplyRowMatrices(node->getWorldTransform(), record.pickMatrix, m);
        std::uint32_t bestRing = std::numeric_limits<std::uint32_t>::max();
        float bestDepth = 0.0f;
        std::int32_t bestItem = -1;
        for (std::size_t i = 0; i < points.size(); ++i) {
            float q[4];
            transformPoint(m, points[i].x, points[i].y, points[i].z, q);
            // Comes before the division: here W equals the depth, so this also keeps zero out of
            // the divisor.
            if (!(q[2] > 0.0f && q[2] < record.bestDepth))
                continue;
            const float x = q[0] / q[3], y = q[1] / q[3];
            const float distance = std::sqrt(x * x + y * y);
            // The limit is 65 and not 64 because distances are cut to whole pixels: 64.9 counts as
            // 64 and is still within reach.
            if (!(distance < 65.0f))
                continue;
            const std::uint32_t ring = static_cast<std::uint32_t>(distance) / 4;
            // Ring first, depth second. Ring 0 at depth 40 replaces ring 1 at depth 20, but not
            // the other way round.
            if (ring < bestRing || (ring == bestRing && q[2] < bestDepth)) {
                bestRing = ring;
                bestDepth = q[2];
                bestItem = static_cast<std::int32_t>(values[i]);
            }
        }
        ASSERT_EQ(node->hitTest(&record), S_OK);
        if (bestItem < 0) {
            EXPECT_EQ(record.hitNode, nullptr) << ray;
            continue;
        }
        ++hits;
        EXPECT_EQ(record.hitItem, bestItem) << ray;
        EXPECT_EQ(record.bestDepth, bestDepth) << ray;
    }
    // Rays that miss pass easily, so this makes sure that enough of the 300 really compared a hit.
    EXPECT_GT(hits, 100);
}

// The nearest point is the one at index 1, in ring 0. Three values for three points report its
// value, 71; with two, none or four values the pick falls back to the index, 1.
TEST_F(PointSetPickTest, ValuesNameTheHitOnlyWhenThereIsOneAPoint)
{
    const std::vector<ScenePoint> points = orthographicPoints({{9, 0, 1, 0}, {0, 1, 1, 0}, {30, 0, 1, 0}});
    struct Case {
        std::vector<std::uint32_t> values;
        std::int32_t expected;
    };
    const Case cases[] = {{{70, 71, 72}, 71}, {{70, 71}, 1}, {{}, 1}, {{70, 71, 72, 73}, 1}};
    for (const Case& c : cases) {
        Holder<IScenePointSet> set = makePointSet(points, c.values);
        PickRecord record = orthographicRecord();
        ASSERT_EQ(queryNode<ISceneNode>(set.get())->hitTest(&record), S_OK);
        EXPECT_EQ(record.hitItem, c.expected) << c.values.size();
    }
}

// The cache recognises an index by the node's content key, not by looking at the points, so
// whoever changes points must also change the key for picks to see them.
TEST_F(PointSetPickTest, TheIndexIsRebuiltWhenTheContentKeyChanges)
{
    Holder<IScenePointSet> set = makePointSet(orthographicPoints({{2, 0, 1, 0}, {30, 0, 1, 0}}), {10, 11});
    Holder<ISceneNode> node = queryNode<ISceneNode>(set.get());
    PickRecord record = orthographicRecord();
    ASSERT_EQ(node->hitTest(&record), S_OK);
    EXPECT_EQ(record.hitItem, 10);
    Holder<IPointOctree> first, again;
    ASSERT_EQ(getPointOctree(node.get(), first.put()), S_OK);
    ASSERT_EQ(getPointOctree(node.get(), again.put()), S_OK);
    EXPECT_EQ(first.get(), again.get());

    // New points under the same key: the index in the cache still answers.
    ScenePoint* data = nullptr;
    ASSERT_EQ(set->resizePoints(2, &data), S_OK);
    // Now the first point is 60 pixels away and the second 1 pixel, so an index of the new points
    // would report 11. Getting 10 shows that the old positions, 2 and 30 pixels away, are still in
    // use.
    data[0].x = 160.0f;
    data[1].x = 101.0f;
    ASSERT_EQ(set->commitPoints(), S_OK);
    record = orthographicRecord();
    ASSERT_EQ(node->hitTest(&record), S_OK);
    EXPECT_EQ(record.hitItem, 10);

    // getContentKey hands out the node's own bytes, so this write changes the key in place.
    node->getContentKey()[5] = 1;
    record = orthographicRecord();
    ASSERT_EQ(node->hitTest(&record), S_OK);
    EXPECT_EQ(record.hitItem, 11);
    Holder<IPointOctree> rebuilt;
    ASSERT_EQ(getPointOctree(node.get(), rebuilt.put()), S_OK);
    // `first` still holds its index, so the new one cannot have been given the same address by
    // chance.
    EXPECT_NE(rebuilt.get(), first.get());
    // An index keeps the key bytes it was built under; the node's later change does not reach the
    // older one.
    EXPECT_EQ(rebuilt->getContentKey()[5], 1);
    EXPECT_EQ(first->getContentKey()[5], 0);
    // Two points and one node: (1 x 7 + 2) x 16 bytes.
    EXPECT_EQ(rebuilt->GetSize(), 144u);
}

// The offsets of 200 pixels and more are outside the 65-pixel reach, and the negative depths lie
// behind the viewer. Such picks succeed without a hit, and no index is built for them.
TEST_F(PointSetPickTest, SetsOutsideTheWindowAndEmptySetsNeverReachTheCache)
{
    Holder<IScenePointSet> far = makePointSet(orthographicPoints({{200, 0, 1, 0}, {300, 10, 1, 0}}), {});
    Holder<IScenePointSet> behind = makePointSet(orthographicPoints({{0, 0, -1, 0}, {1, 1, -3, 0}}), {});
    Holder<IScenePointSet> empty = makePointSet({}, {});
    for (IScenePointSet* set : {far.get(), behind.get(), empty.get()}) {
        PickRecord record = orthographicRecord();
        Holder<ISceneNode> node = queryNode<ISceneNode>(set);
        ASSERT_EQ(node->hitTest(&record), S_OK);
        EXPECT_EQ(record.hitNode, nullptr);
        EXPECT_FALSE(cached(node.get()));
    }
}

// The point lies exactly on the picked pixel, so the pick cannot be turned away early and has to
// ask for an index.
TEST_F(PointSetPickTest, WithoutACacheThePickFailsAndChangesNothing)
{
    Holder<IScenePointSet> set = makePointSet(orthographicPoints({{0, 0, 1, 0}}), {});
    registerApplicationContext(nullptr);
    PickRecord record = orthographicRecord();
    EXPECT_EQ(queryNode<ISceneNode>(set.get())->hitTest(&record), E_FAIL);
    EXPECT_EQ(record.hitNode, nullptr);
    EXPECT_EQ(record.bestDepth, kPickStartDepth);
    EXPECT_EQ(queryNode<ISceneNode>(set.get())->hitTest(nullptr), E_INVALIDARG);
}

// The two sets hold equal points, so their keys can differ only by the node they stand for. The
// kind tells point indexes from mesh indexes, not one node from another.
TEST(SpatialIndexTest, KeysAcceptIndexesOfTheirOwnSourceWhileTheContentKeyHolds)
{
    Holder<IScenePointSet> a = makePointSet(orthographicPoints({{0, 0, 1, 0}}), {});
    Holder<IScenePointSet> b = makePointSet(orthographicPoints({{0, 0, 1, 0}}), {});
    Holder<ISceneNode> nodeA = queryNode<ISceneNode>(a.get());
    Holder<ISceneNode> nodeB = queryNode<ISceneNode>(b.get());
    Holder<IObjectCacheKey> keyA, keyB, meshKeyA;
    ASSERT_EQ(createPointOctreeProvider(keyA.put(), nodeA.get()), S_OK);
    ASSERT_EQ(createPointOctreeProvider(keyB.put(), nodeB.get()), S_OK);
    ASSERT_EQ(createMeshOctreeProvider(meshKeyA.put(), nodeA.get()), S_OK);
    EXPECT_EQ(keyA->GetKind(), keyB->GetKind());
    EXPECT_NE(keyA->GetKind(), meshKeyA->GetKind());
    EXPECT_EQ(createPointOctreeProvider(keyB.put(), nullptr), E_INVALIDARG);
    // Made again because the refused call went through put() and may have left keyB empty.
    ASSERT_EQ(createPointOctreeProvider(keyB.put(), nodeB.get()), S_OK);

    Holder<IObjectCacheValue> value;
    ASSERT_EQ(keyA->CreateValue(value.put()), S_OK);
    EXPECT_TRUE(value->IsFor(keyA.get()));
    EXPECT_FALSE(value->IsFor(keyB.get()));
    EXPECT_TRUE(keyA->IsCurrent(value.get()));
    // A point index is no mesh index, and a mesh key cannot index a point set.
    EXPECT_FALSE(meshKeyA->IsCurrent(value.get()));
    EXPECT_FALSE(queryNode<IMeshOctreeMarker>(value.get()));
    Holder<IObjectCacheValue> refused;
    // A mesh key can be created for a point set without complaint; the mismatch comes to light
    // only when the value is built.
    EXPECT_EQ(meshKeyA->CreateValue(refused.put()), E_NOINTERFACE);
    // One changed byte is enough to outdate the value, although source and points are the same as
    // before.
    nodeA->getContentKey()[31] = 0x80;
    EXPECT_FALSE(keyA->IsCurrent(value.get()));
}

TEST(PointSetNodeTest, PointsValuesAndBounds)
{
    Holder<IScenePointSet> set;
    ASSERT_EQ(createPointSetNode(set.put(), u"cloud"), S_OK);
    Holder<ISceneNode> node = queryNode<ISceneNode>(set.get());
    EXPECT_EQ(std::u16string(node->getName()), u"cloud");
    GUID kind{};
    EXPECT_EQ(*node->getKind(&kind), kPointSetKind);
    Holder<NodeListener> listener;
    ASSERT_EQ((createObject<NodeListener, NodeListener>(listener.put())), S_OK);
    ASSERT_EQ(node->addListener(listener.get(), 0, 0xFFFFFFFF), S_OK);

    float m[16];
    setIdentityMatrix(m);
    m[12] = 5.0f;
    float min[4], max[4];
    ASSERT_EQ(set->commitPoints(), S_OK);
    // With no points the result is false, yet both corners are still written: they collapse to the
    // origin moved by the transform, hence 5 in x.
    EXPECT_FALSE(node->getBounds(m, min, max));
    EXPECT_EQ(min[0], 5.0f);
    EXPECT_EQ(max[0], 5.0f);
    // Exactly one entry: the commit notifies, and adding the listener does not.
    EXPECT_EQ(listener->seen, (std::vector<std::uint32_t>{NodeChangeFlags::ChangeGeometry}));

    ScenePoint* points = nullptr;
    ASSERT_EQ(set->resizePoints(3, &points), S_OK);
    points[0] = {1, 2, 3, 0};
    points[1] = {-1, 4, 0, 0};
    points[2] = {0, 0, 9, 0};
    // No commit has followed the new points, so the box comes from the current buffer. In x the
    // points span -1 to 1, and the translation by 5 makes that 4 to 6.
    ASSERT_TRUE(node->getBounds(m, min, max));
    EXPECT_EQ(min[0], 4.0f);
    EXPECT_EQ(max[0], 6.0f);
    EXPECT_EQ(min[1], 0.0f);
    EXPECT_EQ(max[1], 4.0f);
    EXPECT_EQ(min[2], 0.0f);
    EXPECT_EQ(max[2], 9.0f);
    EXPECT_EQ(min[3], 1.0f);

    std::uint32_t count = 0;
    const ScenePoint* read = nullptr;
    ASSERT_EQ(set->getPoints(&count, &read), S_OK);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(read, points);
    // The same count hands out the same buffer.
    ScenePoint* same = nullptr;
    ASSERT_EQ(set->resizePoints(3, &same), S_OK);
    EXPECT_EQ(same, points);

    // Counts whose bytes overflow 32 bits are refused and change nothing.
    ScenePoint* huge = nullptr;
    EXPECT_EQ(set->resizePoints(kMaxScenePoints + 1, &huge), E_OUTOFMEMORY);
    EXPECT_EQ(set->resizePoints(0xFFFFFFFFu, &huge), E_OUTOFMEMORY);
    ASSERT_EQ(set->getPoints(&count, &read), S_OK);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(read, points);
    std::uint32_t* values = nullptr;
    // Values share the count limit of the points, although one value takes only 4 bytes.
    EXPECT_EQ(set->resizePointValues(kMaxScenePoints + 1, &values), E_OUTOFMEMORY);
    // Two values beside three points are accepted; the node does not force the counts to agree.
    ASSERT_EQ(set->resizePointValues(2, &values), S_OK);
    const std::uint32_t* readValues = nullptr;
    ASSERT_EQ(set->getPointValues(&count, &readValues), S_OK);
    EXPECT_EQ(count, 2u);

    EXPECT_EQ(set->resizePoints(1, nullptr), E_POINTER);
    EXPECT_EQ(set->resizePointValues(1, nullptr), E_POINTER);
    EXPECT_EQ(set->getPoints(nullptr, &read), E_POINTER);
    EXPECT_EQ(set->getPoints(&count, nullptr), E_POINTER);
    EXPECT_EQ(set->getPointValues(&count, nullptr), E_POINTER);
    EXPECT_EQ(set->reservedPointOperation(), S_OK);
    void* reserved = &count;
    EXPECT_EQ(node->queryReserved(IScenePointSet::IID_, &reserved), E_NOINTERFACE);
    EXPECT_EQ(createPointSetNode(nullptr, u"x"), E_POINTER);
}

// A plain point set does not answer IPartIndex, while the part point set and the mesh part do,
// starting at index 0.
TEST(PointSetNodeTest, PartKindsAnswerThePartIndex)
{
    Holder<IScenePointSet> plain, part;
    Holder<IMeshGeometry> mesh;
    ASSERT_EQ(createPointSetNode(plain.put(), u"a"), S_OK);
    ASSERT_EQ(createPartPointSetNode(part.put(), u"b"), S_OK);
    ASSERT_EQ(createMeshPartNode(mesh.put(), u"c"), S_OK);
    EXPECT_FALSE(queryNode<IPartIndex>(plain.get()));
    // Seen as IUnknown, both part kinds can go through the same checks.
    for (IUnknown* object : {static_cast<IUnknown*>(part.get()), static_cast<IUnknown*>(mesh.get())}) {
        Holder<IPartIndex> index = queryNode<IPartIndex>(object);
        ASSERT_TRUE(index);
        EXPECT_EQ(index->getPartIndex(), 0u);
        EXPECT_EQ(index->setPartIndex(12), S_OK);
        EXPECT_EQ(index->getPartIndex(), 12u);
        // Every interface leads back to the same node.
        EXPECT_EQ(queryNode<ISceneNode>(index.get()).get(), queryNode<ISceneNode>(object).get());
    }
    GUID kind{};
    EXPECT_EQ(*queryNode<ISceneNode>(mesh.get())->getKind(&kind), kMeshPartKind);
    EXPECT_TRUE(queryNode<IMeshGeometry>(mesh.get()));
}

TEST(MeshPartNodeTest, SlotsTransformTextureAndShading)
{
    Holder<IMeshGeometry> mesh;
    ASSERT_EQ(createMeshPartNode(mesh.put(), u"part"), S_OK);
    Holder<ISceneNode> node = queryNode<ISceneNode>(mesh.get());
    Holder<NodeListener> listener;
    ASSERT_EQ((createObject<NodeListener, NodeListener>(listener.put())), S_OK);
    ASSERT_EQ(node->addListener(listener.get(), 0, 0xFFFFFFFF), S_OK);

    EXPECT_EQ(mesh->getShadingMode(), 1u);
    const GUID texture = makeGuid("01234567-89AB-CDEF-0123-456789ABCDEF");
    ASSERT_EQ(mesh->setTextureId(texture), S_OK);
    // Setting a texture moves the shading mode from its initial 1 to 2. A mode set afterwards
    // replaces that, so the order of the two calls matters.
    EXPECT_EQ(mesh->getShadingMode(), 2u);
    GUID read{};
    ASSERT_EQ(mesh->getTextureId(&read), S_OK);
    EXPECT_EQ(read, texture);
    ASSERT_EQ(mesh->setShadingMode(4), S_OK);
    EXPECT_EQ(mesh->getShadingMode(), 4u);
    ASSERT_EQ(mesh->setUserValue(77), S_OK);
    EXPECT_EQ(mesh->getUserValue(), 77u);

    float matrix[16];
    // The mesh transform is optional: reading it fails until one is set, and passing nullptr
    // removes it again.
    EXPECT_EQ(mesh->getMeshTransform(matrix), E_FAIL);
    float set[16];
    setIdentityMatrix(set);
    set[13] = 3.0f;
    ASSERT_EQ(mesh->setMeshTransform(set), S_OK);
    ASSERT_EQ(mesh->getMeshTransform(matrix), S_OK);
    EXPECT_EQ(matrix[13], 3.0f);
    ASSERT_EQ(mesh->setMeshTransform(nullptr), S_OK);
    EXPECT_EQ(mesh->getMeshTransform(matrix), E_FAIL);
    // Texture, shading mode, user value and mesh transform all change without a notification; a
    // caller who depends on them is not told.
    EXPECT_TRUE(listener->seen.empty());

    Holder<IElementBuffer> buffer;
    ASSERT_EQ(createPixelBuffer(buffer.put(), ElementFormat::TriangleIndices), S_OK);
    Holder<IUnknown> object;
    // A valid but empty slot gives E_FAIL, while an index at Count or a null output is an argument
    // error.
    EXPECT_EQ(mesh->getData(9, object.put()), E_FAIL);
    EXPECT_EQ(mesh->getData(MeshDataSlot::Count, object.put()), E_INVALIDARG);
    EXPECT_EQ(mesh->getData(9, nullptr), E_POINTER);
    EXPECT_EQ(mesh->setData(MeshDataSlot::Count, buffer.get()), E_INVALIDARG);
    ASSERT_EQ(mesh->setData(9, buffer.get()), S_OK);
    EXPECT_EQ(listener->seen, (std::vector<std::uint32_t>{NodeChangeFlags::ChangeGeometry}));
    ASSERT_EQ(mesh->getData(9, object.put()), S_OK);
    EXPECT_EQ(object.get(), static_cast<IUnknown*>(buffer.get()));

    Holder<DataSink> sink;
    ASSERT_EQ((createObject<DataSink, DataSink>(sink.put())), S_OK);
    // For a filled slot the sink is called before requestData returns, so its fields can be read
    // straight away.
    EXPECT_EQ(mesh->requestData(9, sink.get()), S_FALSE);
    EXPECT_EQ(sink->readyIndex, 9u);
    EXPECT_EQ(sink->readyObject, static_cast<IUnknown*>(buffer.get()));
    // Reset so that the next request, for an empty slot, shows whether onDataReady was called.
    sink->readyIndex = ~0u;
    EXPECT_EQ(mesh->requestData(3, sink.get()), E_FAIL);
    EXPECT_EQ(sink->readyIndex, ~0u);

    ASSERT_EQ(mesh->clearData(9), S_OK);
    EXPECT_EQ(mesh->getData(9, object.put()), E_FAIL);
    // Still the single entry from setData: emptying a slot does not notify listeners.
    EXPECT_EQ(listener->seen.size(), 1u);
}

// Vertices with 20-byte elements: x, y, z, then two words the index skips.
Holder<IElementBuffer> vertexBuffer(const std::vector<PickPoint>& picks)
{
    Holder<IElementBuffer> buffer;
    EXPECT_EQ(createPixelBuffer(buffer.put(), ElementFormat::Vertices), S_OK);
    void* data = nullptr;
    // The 20-byte step is larger than the 12 bytes of a position, so an index that ignored the
    // buffer's element size would read wrong positions from the second vertex on.
    EXPECT_EQ(buffer->lock(static_cast<std::uint32_t>(picks.size()), 20, &data), S_OK);
    auto* bytes = static_cast<std::uint8_t*>(data);
    for (std::size_t i = 0; i < picks.size(); ++i) {
        const float element[5] = {100.0f + picks[i].dx, 50.0f + picks[i].dy, picks[i].depth, -1.0f, -1.0f};
        std::memcpy(bytes + i * 20, element, sizeof element);
    }
    EXPECT_EQ(buffer->unlock(), S_OK);
    return buffer;
}

// Distances 30, 6, 5 and 9 fall into rings 7, 1, 1 and 2. Vertices 1 and 2 share the lowest ring,
// and depth 2 beats depth 4, so the hit is vertex 2, reported by its index.
TEST_F(PointSetPickTest, MeshPartsPickTheirVertices)
{
    Holder<IMeshGeometry> mesh;
    ASSERT_EQ(createMeshPartNode(mesh.put(), u"part"), S_OK);
    Holder<ISceneNode> node = queryNode<ISceneNode>(mesh.get());
    PickRecord record = orthographicRecord();
    // No vertices: nothing to pick and nothing to index.
    ASSERT_EQ(node->hitTest(&record), S_OK);
    EXPECT_EQ(record.hitNode, nullptr);
    EXPECT_FALSE(cached(node.get(), true));

    Holder<IElementBuffer> vertices = vertexBuffer({{30, 0, 1, 0}, {6, 0, 4, 0}, {0, 5, 2, 0}, {-9, 0, 1, 0}});
    ASSERT_EQ(mesh->setData(MeshDataSlot::Vertices, vertices.get()), S_OK);
    // The record can be used again because the miss above left it as it was.
    ASSERT_EQ(node->hitTest(&record), S_OK);
    EXPECT_EQ(record.hitNode, node.get());
    EXPECT_EQ(record.hitItem, 2);
    EXPECT_EQ(record.hitFlags, PickHitFlags::MeshHit);
    EXPECT_EQ(record.bestDepth, 2.0f);
    // Unlike a point set hit, a mesh hit sets the best distance to zero.
    EXPECT_EQ(record.bestDistanceSquared, 0.0f);
    EXPECT_TRUE(cached(node.get(), true));
    // A point index of the same node is a different entry.
    EXPECT_FALSE(cached(node.get(), false));

    // The box of the last index turns away picks far from the part before
    // the cache is asked.
    cache_->Clear();
    record = orthographicRecord();
    // The vertices span x from 91 to 130, so they now lie at least 870 pixels from the picked one.
    record.pickMatrix[12] = -1000.0f;
    ASSERT_EQ(node->hitTest(&record), S_OK);
    EXPECT_EQ(record.hitNode, nullptr);
    // The cache was just cleared, so an entry here would mean that the far pick had built an
    // index.
    EXPECT_FALSE(cached(node.get(), true));
    record = orthographicRecord();
    ASSERT_EQ(node->hitTest(&record), S_OK);
    EXPECT_EQ(record.hitItem, 2);
    // The near pick builds the index anew, so the remembered box must not block picks once the
    // cached index is gone.
    EXPECT_TRUE(cached(node.get(), true));
}

TEST_F(PointSetPickTest, VertexDataTooShortForPositionsIsRefused)
{
    Holder<IMeshGeometry> mesh;
    ASSERT_EQ(createMeshPartNode(mesh.put(), u"part"), S_OK);
    Holder<IElementBuffer> vertices;
    ASSERT_EQ(createPixelBuffer(vertices.put(), ElementFormat::Vertices), S_OK);
    void* data = nullptr;
    // Elements of 8 bytes cannot hold the 12 bytes of x, y and z. setData still accepts the
    // buffer; the error appears at the first pick, which leaves the record without a hit.
    ASSERT_EQ(vertices->lock(4, 8, &data), S_OK);
    ASSERT_EQ(vertices->unlock(), S_OK);
    ASSERT_EQ(mesh->setData(MeshDataSlot::Vertices, vertices.get()), S_OK);
    PickRecord record = orthographicRecord();
    EXPECT_EQ(queryNode<ISceneNode>(mesh.get())->hitTest(&record), E_INVALIDARG);
    EXPECT_EQ(record.hitNode, nullptr);
}

} // namespace
} // namespace vm
