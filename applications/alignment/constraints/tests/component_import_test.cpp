/*
 * Checks the import of a component's stored point observations into a matching run, along with the
 * two-key hash map FeatureIdMap. The map tests need no engine and pin bucket counts, growth and
 * placement. The import tests build three cameras with four features each, write a component whose
 * observations name those features by camera, index and position, then import it. Where the
 * cameras sit in separate slots the result is read from the pair graph; where they share a slot it
 * is read from the points hung on the features.
 */
#include "applications/alignment/constraints/component_import.h"

#include "applications/alignment/engine/tests/engine_fixture.h"
#include "applications/document/component/component.h"
#include "applications/document/component/input_record_table.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace vm {
namespace {

TEST(FeatureIdMap, StartsWithSixteenBucketsOrAQuarterOfTheFeatures)
{
    FeatureIdMap map;
    // Integer division gives 67 / 4 = 16, the last feature count that stays at the minimum; 68 / 4
    // = 17 is the first to need the next power of two.
    ASSERT_EQ(S_OK, map.create(67));
    EXPECT_EQ(16u, map.bucketCount());
    ASSERT_EQ(S_OK, map.create(68));
    EXPECT_EQ(32u, map.bucketCount()); // 17 rounded up
    ASSERT_EQ(S_OK, map.create(4096));
    EXPECT_EQ(1024u, map.bucketCount());
}

TEST(FeatureIdMap, FindsEveryKeyThroughGrowth)
{
    FeatureIdMap map;
    ASSERT_EQ(S_OK, map.create(0));
    // The second key alone is distinct for each i, while the first repeats every seven, so a
    // lookup that mixed up entries would return the wrong value.
    for (std::uint32_t i = 0; i < 1000; ++i)
        ASSERT_EQ(S_OK, map.insert(i % 7, i * 13 + 5, std::int32_t(i)));
    EXPECT_EQ(1000u, map.size());
    // Growth doubles from 16: 64 buckets hold 512 entries at eight each, too few for 1000, while
    // 128 hold up to 1024.
    EXPECT_EQ(128u, map.bucketCount()); // grown while above eight per bucket
    for (std::uint32_t i = 0; i < 1000; ++i) {
        const std::int32_t* v = map.find(i % 7, i * 13 + 5);
        ASSERT_NE(nullptr, v) << i;
        EXPECT_EQ(std::int32_t(i), *v);
    }
    // Second keys start at 5, so 4 was never inserted and the lookup has to answer null.
    EXPECT_EQ(nullptr, map.find(3, 4));
}

TEST(FeatureIdMap, FullFirstBucketGivesWayToALessFilledSecond)
{
    FeatureIdMap map;
    ASSERT_EQ(S_OK, map.create(0));
    // With 16 buckets the first hash depends on k1 alone: keys {k0, 0}
    // share bucket 0 and spread over second buckets.
    std::vector<std::uint32_t> keys;
    // Keys whose second bucket is also 0 are skipped, since they would have nowhere else to go
    // once bucket 0 is full.
    for (std::uint32_t k0 = 1; keys.size() < 6 && k0 < 1000; ++k0)
        if (map.firstBucket(k0, 0) == 0 && map.secondBucket(k0, 0) != 0)
            keys.push_back(k0);
    ASSERT_EQ(6u, keys.size());
    for (int i = 0; i < 4; ++i)
        ASSERT_EQ(S_OK, map.insert(keys[std::size_t(i)], 0, i));
    EXPECT_EQ(4u, map.bucketSize(0));
    const std::uint32_t second = map.secondBucket(keys[4], 0);
    // Read before the insert so that the check below measures the change and does not assume the
    // bucket was empty.
    const std::uint32_t before = map.bucketSize(second);
    ASSERT_EQ(S_OK, map.insert(keys[4], 0, 4));
    EXPECT_EQ(4u, map.bucketSize(0));
    EXPECT_EQ(before + 1, map.bucketSize(second));
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(i, *map.find(keys[std::size_t(i)], 0));
}

// Three run cameras (inputs 0, 1, 2) with four features each, and a run
// component over the same inputs.
struct ImportFixture : testing::EngineFixture {
    SfmEngine* engine = nullptr;
    SfmFeature features[3][4]{};
    SfmComponent slots[3]{};
    Holder<IComponent> component;
    std::vector<PointObservation> observations;

    void SetUp() override
    {
        EngineFixture::SetUp();
        engine = create(3);
        ASSERT_NE(nullptr, engine);
        for (std::uint32_t i = 0; i < 3; ++i) {
            std::uint32_t c = 0;
            // The tests use the component's camera number, the input number and the record index
            // interchangeably, which holds only while inputs numbered in the order 0, 1, 2 receive
            // records 0, 1, 2.
            ASSERT_EQ(S_OK, engine->numberCamera(i, &c));
            SfmCamera& camera = engine->inputs.cameras[c];
            camera.cameraIndex = c;
            camera.featureCount = 4;
            camera.features = features[c];
            camera.flags = 0;
            // One slot per camera makes observations of a point cross slots, the case that yields
            // pair matches. A test that wants points puts the cameras into one slot afterwards.
            camera.component = &slots[c];
            for (std::uint32_t j = 0; j < 4; ++j) {
                features[c][j].camera = &camera;
                features[c][j].cameraIndex = c;
                features[c][j].index = j;
                // Positions differ between all twelve features: feature 2 of camera 1 lies at
                // (1.2, -0.1).
                features[c][j].x = 0.1f * float(j) + float(c);
                features[c][j].y = -0.05f * float(j);
            }
            // A sentinel linked to itself is an empty ring, so each slot starts without points.
            slots[c].pointSentinel.next = slots[c].pointSentinel.previous = &slots[c].pointSentinel;
        }
    }

    // Points given as lists of {camera record, feature index}; positions
    // taken from the features unless `offset` moves them.
    void makeComponent(const std::vector<std::vector<std::pair<std::uint32_t, std::uint32_t>>>& points,
                       std::uint32_t pointFlags = 0, float offset = 0.0f)
    {
        // The observations of all points share one array, so its full length must be known before
        // the component is created.
        std::size_t total = 0;
        for (const auto& p : points)
            total += p.size();
        Holder<IInputRecordTable> table;
        ASSERT_EQ(S_OK, createInputRecordTable(table.put()));
        ASSERT_EQ(S_OK, createComponent(GUID{}, 0x101, 3, points.size(), 0, total, table.get(), component.put()));
        for (std::uint32_t i = 0; i < 3; ++i) {
            CameraRecord record{};
            record.rotation = Matrix3::identity();
            record.inputIndex = i;
            ASSERT_EQ(S_OK, component->setCamera(i, record));
        }
        PointObservation* stored = nullptr;
        std::int32_t count = 0;
        ASSERT_EQ(S_OK, component->getObservations(&stored, &count));
        ASSERT_EQ(std::int32_t(total), count);
        TrackPoint* trackPoints = nullptr;
        std::int32_t pointCount = 0;
        ASSERT_EQ(S_OK, component->getPoints(&trackPoints, &pointCount));
        std::size_t k = 0;
        for (std::size_t p = 0; p < points.size(); ++p) {
            // Each point refers to its run inside the shared array, so stored + k is taken before
            // the inner loop advances k. Points of 3 and 2 observations start at 0 and 3.
            trackPoints[p] = TrackPoint{{0, 0, 0, 1}, 0, pointFlags, std::uint32_t(points[p].size()), -1, stored + k};
            for (auto [camera, feature] : points[p]) {
                // Indexes outside the fixture are stored as given, with position (0, 0), so that
                // tests can write bad records without reading past the feature table here.
                const SfmFeature* f = camera < 3 && feature < 4 ? &features[camera][feature] : nullptr;
                stored[k++] = {camera, feature, f ? f->x + offset : 0.0f, f ? f->y : 0.0f};
            }
        }
        for (std::uint32_t c = 0; c < 3; ++c) {
            // The camera's raw pointer owns a reference. Taking the new one before releasing the
            // old keeps the object alive even if both are the same component.
            component->AddRef();
            if (engine->inputs.cameras[c].runComponent)
                engine->inputs.cameras[c].runComponent->Release();
            engine->inputs.cameras[c].runComponent = component.get();
        }
    }
};

TEST_F(ImportFixture, ObservationsInDifferentCamerasBecomePairMatches)
{
    // One point seen by three cameras gives the three pairs (0, 1), (1, 2) and (0, 2).
    makeComponent({{{0, 1}, {1, 2}, {2, 3}}}, 0x8);
    ASSERT_EQ(S_OK, importComponentMatches(*engine, component.get()));
    SfmCameraPair* pair = engine->pairGraph.findPair(0, 1);
    ASSERT_NE(nullptr, pair);
    EXPECT_EQ(1u, pair->forwardCount);
    EXPECT_EQ(1u, pair->reverseCount);
    EXPECT_EQ(1u, pair->matches[0]->first);
    EXPECT_EQ(2u, pair->matches[0]->second);
    EXPECT_EQ(kMatchCarriedIntoPoint, pair->matches[0]->flags);
    EXPECT_NE(0u, pair->flags & 0x2000000u);
    EXPECT_NE(nullptr, engine->pairGraph.findPair(1, 2));
    EXPECT_NE(nullptr, engine->pairGraph.findPair(0, 2));
    EXPECT_NE(0u, engine->inputs.cameras[0].flags & 0x4u);
}

// Camera indexes come from the file: one that names no camera of the
// component used to index the camera map past its end.
TEST_F(ImportFixture, CameraIndexPastTheComponentIsUnmatched)
{
    // The second point keeps a single valid observation, too few for a pair. Its bad index is -1
    // when read as signed, which a check of the upper bound alone would let through.
    makeComponent({{{0, 1}, {7, 2}, {1, 2}}, {{0xFFFFFFFFu, 0}, {2, 1}}});
    EXPECT_EQ(S_FALSE, importComponentMatches(*engine, component.get()));
    // The valid observations still make their match.
    SfmCameraPair* pair = engine->pairGraph.findPair(0, 1);
    ASSERT_NE(nullptr, pair);
    EXPECT_EQ(1u, pair->forwardCount);
    EXPECT_EQ(nullptr, engine->pairGraph.findPair(0, 2));
}

TEST_F(ImportFixture, UnmatchedPositionsAndForcedRematchAnswerOne)
{
    // The shift moves feature 1 of camera 0 from x = 0.1 to 0.35 while y stays at -0.05, so no
    // feature lies at the stored position.
    makeComponent({{{0, 1}, {1, 2}}}, 0, 0.25f);
    EXPECT_EQ(S_FALSE, importComponentMatches(*engine, component.get()));
    EXPECT_EQ(nullptr, engine->pairGraph.findPair(0, 1));

    // Positions agree this time, so the S_FALSE below comes from the setting alone.
    makeComponent({{{0, 1}, {1, 2}}});
    engine->settings.forceComponentRematch = 1;
    EXPECT_EQ(S_FALSE, importComponentMatches(*engine, component.get()));
    ASSERT_EQ(S_OK, markComponentCameras(*engine, component.get()));
    EXPECT_EQ(0x80000001u, engine->inputs.cameras[1].matchGroup);
    EXPECT_EQ(1, engine->getMergeFirst());
}

TEST_F(ImportFixture, ObservationsWithinOneSlotBecomeOnePoint)
{
    for (std::uint32_t c = 0; c < 3; ++c)
        engine->inputs.cameras[c].component = &slots[0];
    makeComponent({{{0, 0}, {1, 1}, {2, 2}}, {{0, 3}, {2, 3}}}, 0x8);
    ASSERT_EQ(S_OK, importComponentMatches(*engine, component.get()));
    SfmPoint* point = features[0][0].point;
    ASSERT_NE(nullptr, point);
    EXPECT_EQ(point, features[1][1].point);
    EXPECT_EQ(point, features[2][2].point);
    EXPECT_EQ(3u, point->observationCount);
    SfmPoint* pairPoint = features[0][3].point;
    ASSERT_NE(nullptr, pairPoint);
    EXPECT_EQ(pairPoint, features[2][3].point);
    EXPECT_EQ(0x4000u | 0x200000u, pairPoint->flags);
    SfmCameraPair* pair = engine->pairGraph.findPair(0, 1);
    ASSERT_NE(nullptr, pair);
    EXPECT_EQ(0u, pair->forwardCount); // a point, never a pair match
    // The first point touches three pairs and the second falls on (0, 2) again, which is listed
    // once: three entries, not four.
    EXPECT_EQ(3u, engine->matching.refilterPairs.size());
}

TEST_F(ImportFixture, CamerasBoundToAnotherComponentImportNothing)
{
    makeComponent({{{0, 1}, {1, 2}}});
    Holder<IComponent> other;
    Holder<IInputRecordTable> table;
    ASSERT_EQ(S_OK, createInputRecordTable(table.put()));
    ASSERT_EQ(S_OK, createComponent(GUID{}, 0x101, 1, 0, 0, 0, table.get(), other.put()));
    for (std::uint32_t c = 0; c < 3; ++c) {
        // Releasing first is fine here because the fixture's holder still keeps the old component
        // alive.
        engine->inputs.cameras[c].runComponent->Release();
        other->AddRef();
        engine->inputs.cameras[c].runComponent = other.get();
    }
    // Being bound elsewhere is not reported as unmatched: the answer is S_OK, although the
    // positions would have matched.
    EXPECT_EQ(S_OK, importComponentMatches(*engine, component.get()));
    EXPECT_EQ(nullptr, engine->pairGraph.findPair(0, 1));
}

} // namespace
} // namespace vm
