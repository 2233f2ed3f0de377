#include "applications/alignment/registration/track_tallies.h"
#include "applications/alignment/adjustment/tests/engine_scene.h"
#include "applications/alignment/constraints/ground_control.h"
#include "applications/alignment/tracks/point_union.h"

#include <deque>
#include <tuple>

namespace vm::testing {
namespace {

struct TrackTallies : EngineScene {
    void SetUp() override
    {
        EngineScene::SetUp();
        state = &engine->threadStates[0];
    }

    // Every feature slot of every camera counts and knows its camera.
    void openAllFeatures()
    {
        for (std::uint32_t c = 0; c < kCameras; ++c) {
            for (std::uint32_t k = engine->inputs.cameras[c].featureCount; k < kMaxPoints; ++k) {
                features[c][k].camera = &engine->inputs.cameras[c];
                features[c][k].index = k;
            }
            engine->inputs.cameras[c].featureCount = kMaxPoints;
        }
    }

    // A pair of cameras a and b: control matches (k in a, k in b) and
    // feature matches (k in a, k in b, inlier bit).
    SfmCameraPair& pair(std::uint32_t a, std::uint32_t b, std::vector<std::uint32_t> control,
                        std::vector<std::pair<std::uint32_t, bool>> kept)
    {
        SfmCameraPair& p = pairs.emplace_back();
        p.cameras[0] = &engine->inputs.cameras[a];
        p.cameras[1] = &engine->inputs.cameras[b];
        FeatureMatch** tail = &p.matches[2];
        for (std::uint32_t k : control) {
            *tail = &nodes.emplace_back(FeatureMatch{nullptr, k, k, 0, 0});
            tail = &(*tail)->next;
            ++p.controlCount;
        }
        tail = &p.matches[0];
        for (const auto& [k, inlier] : kept) {
            *tail = &nodes.emplace_back(FeatureMatch{nullptr, k, k, inlier ? kMatchInlier : 0u, 0});
            tail = &(*tail)->next;
            ++p.keptCount;
        }
        return p;
    }

    SfmPoint* point(std::uint32_t flags)
    {
        SfmPoint& p = points.emplace_back();
        p.flags = flags;
        p.position[0] = double(points.size());
        p.position[3] = 1.0;
        return &p;
    }

    EngineThreadState* state = nullptr;
    std::deque<SfmCameraPair> pairs;
    std::deque<FeatureMatch> nodes;
    std::deque<SfmPoint> points;
};

constexpr std::uint32_t kRejectedTrack = kPointPoorlyConditioned;
constexpr std::uint32_t kWeakTrack = kPointBad;
constexpr std::uint32_t kMarkedTrack = kPointNewlyBad;
constexpr std::uint32_t kPendingTrack = kPointRejected;

TEST_F(TrackTallies, PairCountsSortEveryKindOfMatch)
{
    openAllFeatures();
    // Camera 1's feature k carries the track of case k; -1: no track.
    const std::int64_t cases[] = {
        -1,                           // 0 control, no track: untracked
        kRejectedTrack,               // 1 control, rejected: untracked
        kWeakTrack,                   // 2 control, weak still supports
        0,                            // 3 feature, good: supporting
        0,                            // 4 feature without the inlier bit: ignored
        kWeakTrack,                   // 5 weak
        kWeakTrack | kMarkedTrack,    // 6 weak and marked
        kRejectedTrack,               // 7 rejected: untracked
        kPendingTrack,                // 8 pending removal: skipped
        -1,                           // 9 no track: untracked
        kMarkedTrack,                 // 10 marked and supporting
        kRejectedTrack | kWeakTrack,  // 11 rejected and weak: weak only
    };
    for (std::uint32_t k = 0; k < std::size(cases); ++k)
        features[1][k].point = cases[k] < 0 ? nullptr : point(std::uint32_t(cases[k]));
    const SfmCameraPair& p = pair(0, 1, {0, 1, 2},
                                  {{3, true}, {4, false}, {5, true}, {6, true}, {7, true}, {8, true},
                                   {9, true}, {10, true}, {11, true}});
    TrackTally t;
    ASSERT_EQ(S_OK, countPairTracks(*state, p, &engine->inputs.cameras[0], &t));
    EXPECT_EQ(3u, t.supporting); // 2, 3, 10
    EXPECT_EQ(1u, t.trusted);
    EXPECT_EQ(4u, t.untracked); // 0, 1, 7, 9
    EXPECT_EQ(3u, t.weak);      // 5, 6, 11
    EXPECT_EQ(2u, t.marked);    // 6, 10

    // Seen from camera 1 the other tracks are camera 0's: none.
    ASSERT_EQ(S_OK, countPairTracks(*state, p, &engine->inputs.cameras[1], &t));
    EXPECT_EQ(0u, t.supporting);
    EXPECT_EQ(11u, t.untracked);
    EXPECT_EQ(E_INVALIDARG, countPairTracks(*state, p, &engine->inputs.cameras[2], &t));
}

TEST_F(TrackTallies, ControlMatchesReachTheControlObservationsAfterTheFeatures)
{
    // Control matches index the control observations numbered after each
    // camera's features; their tracks are counted like those of features.
    SfmCamera& a = engine->inputs.cameras[0];
    SfmCamera& b = engine->inputs.cameras[1];
    a.featureCount = 2;
    b.featureCount = 3;
    SfmControlObservation obsA[2]{};
    SfmControlObservation obsB[2]{};
    for (std::uint32_t k = 0; k < 2; ++k) {
        obsA[k].feature.camera = &a;
        obsA[k].feature.index = a.featureCount + k;
        obsB[k].feature.camera = &b;
        obsB[k].feature.index = b.featureCount + k;
    }
    a.controlObservations = obsA;
    a.controlObservationCount = 2;
    b.controlObservations = obsB;
    b.controlObservationCount = 2;
    obsB[0].feature.point = point(0);
    obsB[1].feature.point = point(kWeakTrack);

    SfmCameraPair& p = pairs.emplace_back();
    p.cameras[0] = &a;
    p.cameras[1] = &b;
    FeatureMatch** tail = &p.matches[2];
    // Observation 0 and 1 of each camera, then one index past both.
    const std::pair<std::uint32_t, std::uint32_t> links[] = {{2, 3}, {3, 4}, {4, 5}};
    for (const auto& [i, j] : links) {
        *tail = &nodes.emplace_back(FeatureMatch{nullptr, i, j, 0, 0});
        tail = &(*tail)->next;
        ++p.controlCount;
    }
    TrackTally t;
    ASSERT_EQ(S_OK, countPairTracks(*state, p, &a, &t));
    EXPECT_EQ(2u, t.supporting); // a weak control track still supports
    EXPECT_EQ(0u, t.untracked);  // the index past both is left out
    a.controlObservations = nullptr;
    a.controlObservationCount = 0;
    b.controlObservations = nullptr;
    b.controlObservationCount = 0;
}

TEST_F(TrackTallies, StampedTalliesCountATrackOnceOverAllPairs)
{
    openAllFeatures();
    SfmPoint* shared = point(0);
    SfmPoint* weak = point(kWeakTrack | kMarkedTrack);
    features[1][0].point = shared;
    features[2][0].point = shared;
    features[1][1].point = weak;
    features[2][1].point = weak;
    features[2][2].point = point(kRejectedTrack);
    SfmCameraPair* list[] = {&pair(0, 1, {0}, {{1, true}}), &pair(3, 4, {0}, {}), &pair(2, 0, {}, {{0, true}, {1, true}, {2, true}})};

    TrackTally a, b;
    ASSERT_EQ(S_OK, countPairTracks(*state, *list[0], &engine->inputs.cameras[0], &a));
    ASSERT_EQ(S_OK, countPairTracks(*state, *list[2], &engine->inputs.cameras[0], &b));
    EXPECT_EQ(1u, a.supporting);
    EXPECT_EQ(1u, b.supporting);

    TrackTally t;
    ASSERT_EQ(S_OK, stampImageTracks(*engine, *state, &engine->inputs.cameras[0], component, 7, 3, list, &t));
    EXPECT_EQ(1u, t.supporting);
    EXPECT_EQ(1u, t.trusted);
    EXPECT_EQ(1u, t.weak);
    EXPECT_EQ(1u, t.marked);
    EXPECT_EQ(1u, t.untracked); // the rejected track
    EXPECT_EQ(7, shared->passStamp);

    // The same stamp again: every track was visited already.
    ASSERT_EQ(S_OK, stampImageTracks(*engine, *state, &engine->inputs.cameras[0], component, 7, 3, list, &t));
    EXPECT_EQ(0u, t.supporting);
    EXPECT_EQ(1u, t.untracked); // a rejected track is counted whatever its stamp

    // Collection: one item per newly stamped usable track, the list is
    // continued by a second image.
    PoseCorrespondenceList items;
    TrackCollection c;
    ASSERT_EQ(S_OK, collectImageTracks(*state, &engine->inputs.cameras[0], 8, 3, list, items, &c));
    EXPECT_EQ(1u, c.trustedItems);
    EXPECT_EQ(1u, c.totalItems);
    EXPECT_EQ(1u, c.weak);
    ASSERT_EQ(1u, items.size());
    EXPECT_EQ(shared, poseCorrespondencePoint(items[0]));
    EXPECT_EQ(&features[0][0], poseCorrespondenceFeature(items[0]));
    EXPECT_EQ(shared->position[0], items[0].point[0]);
    EXPECT_EQ(1.0f, items[0].image[2]);

    features[4][0].point = point(0);
    ASSERT_EQ(S_OK, collectImageTracks(*state, &engine->inputs.cameras[3], 8, 3, list, items, &c));
    EXPECT_EQ(1u, c.totalItems);
    ASSERT_EQ(2u, items.size());
    EXPECT_EQ(features[4][0].point, poseCorrespondencePoint(items[1]));
    EXPECT_EQ(&features[3][0], poseCorrespondenceFeature(items[1]));

    // Without stamps each pair gives its own items.
    ASSERT_EQ(S_OK, items.setSize(0));
    ASSERT_EQ(S_OK, collectPairTracks(*state, *list[0], &engine->inputs.cameras[0], items, &c));
    EXPECT_EQ(1u, c.trustedItems);
    EXPECT_EQ(1u, c.totalItems); // the weak track gives no item
    ASSERT_EQ(S_OK, collectPairTracks(*state, *list[2], &engine->inputs.cameras[0], items, &c));
    EXPECT_EQ(0u, c.trustedItems);
    EXPECT_EQ(1u, c.totalItems);
    EXPECT_EQ(1u, c.untracked);
    EXPECT_EQ(2u, items.size());
}

TEST_F(TrackTallies, StaleTracksAreRefreshedBeforeTheirFlagsAreRead)
{
    const double world[3] = {0.2, 0.1, 0.5};
    SfmPoint* p = addPoint(world, {1, 2}, kPointChanged | kPointBad);
    p->position[0] += 0.3; // the stored position is out of date
    openAllFeatures();
    features[1][0].point = p;
    const SfmCameraPair& pr = pair(0, 1, {}, {{0, true}});
    TrackTally t;
    ASSERT_EQ(S_OK, countPairTracks(*state, pr, &engine->inputs.cameras[0], &t));
    EXPECT_EQ(0u, p->flags & (kPointChanged | kPointBad));
    EXPECT_EQ(1u, t.supporting);
    EXPECT_EQ(0u, t.weak);
    EXPECT_NEAR(0.2, p->position[0] / p->position[3], 1e-3);
}

TEST_F(TrackTallies, ReprojectionCheckRetriangulatesBeforeItFails)
{
    const double w0[3] = {0.2, 0.1, 0.5}, w1[3] = {-0.3, 0.2, 0.0}, w2[3] = {0.1, -0.4, 0.3};
    addPoint(w0, {1, 2});
    addPoint(w1, {1, 2});
    SfmPoint* moved = addPoint(w2, {1, 2});
    // Camera 0 sees the first point where it is, the second 30 pixels off,
    // and the third where it is although its stored position is far off:
    // triangulated again with camera 0's feature it passes.
    const double* worlds[3] = {w0, w1, w2};
    for (std::uint32_t k = 0; k < 3; ++k) {
        const ImageObservation o = observe(*engine->inputs.cameras[0].workingBlock, 0, worlds[k]);
        features[0][k].x = o.x + (k == 1 ? 0.01f : 0.0f);
        features[0][k].y = o.y;
    }
    moved->position[0] = -moved->position[0];
    openAllFeatures();
    const SfmCameraPair& pr = pair(0, 1, {0}, {{1, true}, {2, true}});
    ReprojectionCheck check;
    ASSERT_EQ(S_OK, checkPairReprojection(*state, &engine->inputs.cameras[0], pr, 16.0f, &check));
    EXPECT_EQ(1u, check.trustedTested);
    EXPECT_EQ(1u, check.trustedPassed);
    EXPECT_EQ(3u, check.tested);
    EXPECT_EQ(2u, check.passed);
}

TEST_F(TrackTallies, PartitionMovesTheImagesOpenPairsToTheFront)
{
    SfmCameraPair& a = pair(1, 2, {}, {});
    SfmCameraPair& b = pair(0, 1, {}, {});
    SfmCameraPair& c = pair(2, 0, {}, {});
    SfmCameraPair& d = pair(0, 3, {}, {});
    d.flags = kPairReexamined;
    SfmCameraPair* list[] = {&a, &b, &c, &d};
    EXPECT_EQ(2u, partitionPairsOfImage(&engine->inputs.cameras[0], 4, list));
    EXPECT_EQ(&b, list[0]);
    EXPECT_EQ(&c, list[1]);

    b.flags = c.flags = kPairReexamined;
    SfmCameraPair* handled[] = {&b, &c, &d};
    EXPECT_EQ(0u, partitionPairsOfImage(&engine->inputs.cameras[0], 3, handled));
    EXPECT_EQ(&b, handled[0]);
    EXPECT_EQ(&c, handled[1]);
    EXPECT_EQ(&d, handled[2]);
}

} // namespace
} // namespace vm::testing
