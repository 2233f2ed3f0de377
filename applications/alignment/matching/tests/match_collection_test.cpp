/*
 * Calls the engine's match sink directly with hand-made candidates, without a matcher, and checks
 * what each call leaves behind. An offer lowers the bounds of the query and the found feature,
 * then applies the ratio test. An accepted match is recorded in the camera pair, queues the found
 * feature as a later query and may activate the pair or list it for filtering. Two tests call the
 * sink from several threads, to show that rejected offers need no main lock and that recording
 * stays complete beside them.
 */
#include "applications/alignment/matching/match_collection.h"

#include "applications/core/properties/property_set.h"
#include "applications/imaging/camera/testing/fake_camera_image_inputs.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>
#include <vector>

namespace vm {
namespace {

// An engine of four hand-made cameras with a few features each; cameras 2
// and 3 are one rig instance (same match group).
struct SinkFixture : ::testing::Test {
    static constexpr std::uint32_t kCameras = 4;
    static constexpr std::uint32_t kFeatures = 64;

    void SetUp() override
    {
        ASSERT_EQ(S_OK, (createObject<ISfmPipeline, testing::FakeSfmPipeline>(frontEnd.put())));
        ASSERT_EQ(S_OK, createPropertySet(settings.put()));
        ASSERT_EQ(S_OK, createSfmEngine(engineHolder.put(), kCameras, frontEnd.get(), settings.get(), nullptr));
        // The tests read engine internals, so they need the concrete class. This pointer is only
        // borrowed; engineHolder keeps the engine alive.
        engine = static_cast<SfmEngine*>(engineHolder.get());
        // The distances and counts in the tests are worked out for these two settings, so a
        // changed default stops the setup here instead of failing later in a confusing way.
        ASSERT_EQ(engine->settings.ratioFactor, 1137);
        ASSERT_EQ(engine->settings.minInliers, 20);
        ASSERT_GE(engine->inputs.cameraCapacity, kCameras);
        engine->inputs.cameraCount = kCameras; // as loading numbers them
        for (std::uint32_t c = 0; c < kCameras; ++c) {
            SfmCamera& camera = engine->inputs.cameras[c];
            camera.cameraIndex = c;
            // Every camera starts in a group of its own, because the sink records no matches
            // between cameras of one group.
            camera.matchGroup = c | 0x80000000u;
            camera.features = features[c];
            camera.featureCount = kFeatures;
            for (std::uint32_t i = 0; i < kFeatures; ++i) {
                features[c][i] = SfmFeature{};
                features[c][i].camera = &camera;
                features[c][i].cameraIndex = c;
                features[c][i].index = i;
                // This lies above every second distance the tests offer, so the first offer to a
                // feature always tightens its bound.
                features[c][i].minDistance = 5000;
            }
        }
        engine->inputs.cameras[3].matchGroup = engine->inputs.cameras[2].matchGroup;
    }

    HRESULT offer(SfmFeature* query, SfmFeature* best, std::uint32_t b, std::uint32_t s)
    {
        // The list is a single candidate on this stack frame, valid only until the sink returns.
        ImageMatchCandidate candidate{best, nullptr, 1, b, s};
        return engine->onDescriptorMatches(query, &candidate);
    }

    Holder<ISfmPipeline> frontEnd;
    Holder<IPropertySet> settings;
    Holder<ISfmEngine> engineHolder;
    SfmEngine* engine = nullptr;
    SfmFeature features[kCameras][kFeatures];
};

TEST_F(SinkFixture, RatioTestAgainstTheTightenedBound)
{
    struct Case {
        std::uint32_t best;
        bool accepted;
    };
    // 900 x 1137 >> 10 is 999, within the bound of 1000; 950 x 1137 >> 10 is 1054, above it. The
    // accepted case must run first: it creates the pair in which the rejected case then finds the
    // count still at 1. The remainders 4 and 5 select different features, so each case starts from
    // an untouched bound of 5000.
    for (const Case c : {Case{900, true}, Case{950, false}}) {
        SfmFeature* query = &features[0][c.best % 7];
        SfmFeature* found = &features[1][c.best % 7];
        ASSERT_EQ(S_OK, offer(query, found, c.best, 1000));
        // a = min(5000, 1000, max(b, 5000)) = 1000; the found feature's
        // bound drops to max(a, b) = 1000 either way.
        EXPECT_EQ(query->minDistance, 1000u);
        EXPECT_EQ(found->minDistance, 1000u);
        SfmCameraPair* pair = engine->pairGraph.findPair(0, 1);
        if (c.accepted) {
            ASSERT_NE(pair, nullptr);
            ASSERT_NE(pair->matches[0], nullptr);
            EXPECT_EQ(pair->matches[0]->first, query->index);
            EXPECT_EQ(pair->matches[0]->second, found->index);
            EXPECT_EQ(pair->matches[0]->distance, 900u);
            EXPECT_EQ(pair->forwardCount, 1u);
            // The found feature is queued to be sent as a query itself, which is how matches in
            // the other direction come about.
            EXPECT_NE(found->flags & kFeatureQueued, 0u);
            EXPECT_EQ(engine->matching.pendingQueries(0).handedOut(), 1u);
        } else {
            EXPECT_EQ(pair->forwardCount, 1u) << "the rejected match is not recorded";
        }
    }
}

TEST_F(SinkFixture, SameMatchGroupAndDeadPairsGetNoMatchesButBoundsStillDrop)
{
    ASSERT_EQ(S_OK, offer(&features[2][0], &features[3][0], 900, 1000));
    EXPECT_EQ(engine->pairGraph.findPair(2, 3), nullptr);
    EXPECT_EQ(features[3][0].minDistance, 1000u);

    SfmCameraPair* pair = nullptr;
    ASSERT_EQ(S_OK, engine->pairGraph.createPair(&engine->inputs.cameras[0], &engine->inputs.cameras[2], &pair));
    engine->pairGraph.killPair(pair);
    // A killed pair is not looked up as null but as a marker that belongs to the whole graph, so
    // the sink must recognise it and write no count or match into it.
    ASSERT_EQ(engine->pairGraph.findPair(0, 2), &engine->pairGraph.deadPairMarker);
    ASSERT_EQ(S_OK, offer(&features[0][1], &features[2][1], 900, 1000));
    EXPECT_EQ(engine->pairGraph.deadPairMarker.forwardCount, 0u);
    EXPECT_EQ(engine->pairGraph.deadPairMarker.matches[0], nullptr);
    EXPECT_EQ(features[2][1].minDistance, 1000u);
}

TEST_F(SinkFixture, TwentiethMatchEachWayActivatesThePairOnce)
{
    // Matches in one direction alone never activate the pair, even when there are 25 of them.
    for (std::uint32_t i = 0; i < 25; ++i) {
        ASSERT_EQ(S_OK, offer(&features[0][i], &features[1][i], 100, 1000));
        SfmCameraPair* pair = engine->pairGraph.findPair(0, 1);
        EXPECT_EQ(pair->flags & kPairSameComponent, 0u);
    }
    for (std::uint32_t i = 0; i < 25; ++i) {
        // Features 30 to 54 were not used by the first loop, so their bounds are fresh and each
        // found feature is queued once, giving 25 + 25 = 50 pending queries. The twentieth match
        // back comes at i = 19; the five after it must not queue the pair again.
        ASSERT_EQ(S_OK, offer(&features[1][30 + i], &features[0][30 + i], 100, 1000));
        SfmCameraPair* pair = engine->pairGraph.findPair(0, 1);
        EXPECT_EQ((pair->flags & kPairSameComponent) != 0, i >= 19) << i;
    }
    SfmCameraPair* pair = engine->pairGraph.findPair(0, 1);
    EXPECT_EQ(pair->forwardCount, 25u);
    EXPECT_EQ(pair->reverseCount, 25u);
    EXPECT_EQ(engine->pairGraph.pairQueueCount(), 1u);
    EXPECT_EQ(pair->refCount, 2) << "the map's reference and the activation's";
    EXPECT_EQ(engine->matching.pendingQueries(0).handedOut(), 50u);
}

TEST_F(SinkFixture, PairInsideOneComponentIsListedForFilteringDuringRegistration)
{
    ASSERT_EQ(S_OK, engine->componentSlots.createComponentSlots(1));
    engine->inputs.cameras[0].component = &engine->componentSlots[0];
    engine->inputs.cameras[1].component = &engine->componentSlots[0];
    // With both cameras in one component and registration running, one match each way is enough to
    // list the pair, far below the 20 needed for activation. Two offers still list it only once.
    engine->registrationPhase = 1;
    ASSERT_EQ(S_OK, offer(&features[0][0], &features[1][0], 100, 1000));
    ASSERT_EQ(S_OK, offer(&features[1][1], &features[0][1], 100, 1000));
    SfmCameraPair* pair = engine->pairGraph.findPair(0, 1);
    EXPECT_EQ(pair->inlierCount, 1u);
    EXPECT_NE(pair->flags & kPairRefilter, 0u);
    EXPECT_EQ(engine->matching.refilterPairs.size(), 1u);
    // Outside registration a verified pair is only flagged.
    engine->registrationPhase = 0;
    // The whole flag word is replaced here and compared whole below, so the sink must keep the
    // verified bit, set the refilter bit and leave no other bit standing.
    pair->flags = kPairVerified | 0x80;
    ASSERT_EQ(S_OK, offer(&features[0][2], &features[1][2], 100, 1000));
    EXPECT_EQ(pair->flags, kPairVerified | kPairRefilter);
    EXPECT_EQ(engine->matching.refilterPairs.size(), 1u);
}

// b x 1137 / 1024 above every bound a query can reach: never accepted.
constexpr std::uint32_t kRejectedBest = 950;

TEST_F(SinkFixture, QueriesThatRecordNothingRunWhileTheMainLockIsHeld)
{
    std::unique_lock<CriticalSection> held(engine->mainLock);
    // The offers run on a second thread, so a sink that needed the lock would have to wait for
    // this one.
    auto queries = std::async(std::launch::async, [&] {
        HRESULT hr = S_OK;
        for (std::uint32_t i = 0; i < kFeatures && SUCCEEDED(hr); ++i)
            hr = offer(&features[0][i], &features[1][i], kRejectedBest, 1000);
        return hr;
    });
    // A sink that took the lock for these would still be waiting.
    ASSERT_EQ(queries.wait_for(std::chrono::minutes(2)), std::future_status::ready);
    held.unlock();
    EXPECT_EQ(queries.get(), S_OK);
    // Rejected offers create no pair, yet the bounds of the found features have dropped to
    // max(1000, 950) = 1000.
    EXPECT_EQ(engine->pairGraph.findPair(0, 1), nullptr);
    for (std::uint32_t i = 0; i < kFeatures; ++i)
        EXPECT_EQ(features[1][i].minDistance, 1000u) << i;
}

TEST_F(SinkFixture, ConcurrentRejectedQueriesAndRecordingQueriesKeepThePairGraphWhole)
{
    constexpr std::uint32_t kReaders = 3;
    constexpr std::uint32_t kRecorded = 32;
    std::vector<std::thread> threads;
    // Each thread writes only its own slot, the last one being the recording thread's. Starting
    // from E_FAIL makes a result that was never stored count as a failure.
    std::vector<HRESULT> results(kReaders + 1, E_FAIL);
    for (std::uint32_t t = 0; t < kReaders; ++t)
        threads.emplace_back([&, t] {
            HRESULT hr = S_OK;
            for (std::uint32_t round = 0; round < 20 && SUCCEEDED(hr); ++round)
                for (std::uint32_t i = 0; i < kFeatures && SUCCEEDED(hr); ++i) {
                    // The second distance runs from 1000 to 1060, shifted by thread so that
                    // different values compete for the same feature. The best distance is 95
                    // percent of it, which the ratio test rejects at either end: 950 gives 1054
                    // and 1007 gives 1118.
                    const std::uint32_t second = 1000 + 10 * ((round + t) % 7);
                    hr = offer(&features[0][i], &features[1][i], second * kRejectedBest / 1000, second);
                }
            results[t] = hr;
        });
    threads.emplace_back([&] {
        HRESULT hr = S_OK;
        for (std::uint32_t i = 0; i < kRecorded && SUCCEEDED(hr); ++i)
            hr = offer(&features[2][i], &features[0][i], 100, 1000);
        results[kReaders] = hr;
    });
    for (std::thread& thread : threads)
        thread.join();
    for (HRESULT hr : results)
        EXPECT_EQ(hr, S_OK);
    EXPECT_EQ(engine->pairGraph.findPair(0, 1), nullptr);
    SfmCameraPair* pair = engine->pairGraph.findPair(0, 2);
    ASSERT_NE(pair, nullptr);
    // The query's camera 2 has the higher index of the pair, so its matches count as reverse and
    // hang in matches[1].
    EXPECT_EQ(pair->forwardCount, 0u);
    EXPECT_EQ(pair->reverseCount, kRecorded);
    std::uint32_t listed = 0;
    // The list is counted link by link, since a lost insertion could leave it shorter than the
    // counter claims.
    for (FeatureMatch* m = pair->matches[1]; m != nullptr; m = m->next)
        ++listed;
    EXPECT_EQ(listed, kRecorded);
    EXPECT_EQ(engine->matching.pendingQueries(0).handedOut(), kRecorded);
    // 1060 is the largest second distance offered, so this limit holds however the threads
    // interleave.
    for (std::uint32_t i = 0; i < kFeatures; ++i)
        EXPECT_LE(features[1][i].minDistance, 1060u) << i;
}

// A null list stands for a query that found nothing; it must succeed and leave the query's bound
// alone.
TEST_F(SinkFixture, EmptyListChangesNothing)
{
    EXPECT_EQ(S_OK, engine->onDescriptorMatches(&features[0][0], nullptr));
    EXPECT_EQ(features[0][0].minDistance, 5000u);
}

} // namespace
} // namespace vm
