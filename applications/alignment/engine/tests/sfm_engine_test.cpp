/*
 * Creates engines over the fake front end and inspects their parts directly, without running an
 * alignment. The tests cover sizing from the input count, refused or failed creation, the life of
 * a pair from creation to reuse, growth of the pair map, the component slots and the interfaces
 * answered. Tests that activate pairs across components first create the slots and assign cameras
 * to them, because activation compares the components of the two cameras.
 */
#include "applications/alignment/engine/sfm_engine.h"

#include "applications/alignment/engine/tests/engine_fixture.h"
#include "applications/core/base/memory.h"
#include "applications/core/tasks/parallel.h"

#include <gtest/gtest.h>

namespace vm {
namespace {

using testing::EngineFixture;

TEST_F(EngineFixture, InitialisationSizesTheRunFromTheInputCount)
{
    // The thread limit outlives this test, so it is saved here and put back at the end for the
    // tests that follow.
    const int previousThreads = parallelMaxThreads();
    setParallelMaxThreads(3);
    // Without OpenMP (the ThreadSanitizer build) every team has one thread.
    const std::uint32_t threads = static_cast<std::uint32_t>(parallelMaxThreads());
    struct Case {
        std::uint32_t inputs, cameras, buckets;
    };
    // Camera capacity is three per input plus ten: 5 inputs give 25 and 100 give 310. The id map
    // gets the smallest power of two that holds the inputs, but at least 4, so 5 inputs give 8
    // buckets and 100 give 128.
    for (const Case c : {Case{0, 10, 4}, Case{4, 22, 4}, Case{5, 25, 8}, Case{100, 310, 128}}) {
        SCOPED_TRACE(c.inputs);
        SfmEngine* e = create(c.inputs);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->inputs.cameraCapacity, c.cameras);
        EXPECT_EQ(e->inputs.inputIdMap.bucketCount(), c.buckets);
        EXPECT_EQ(e->threadCount, threads);
        EXPECT_EQ(e->inputs.cameraCount, 0u);
        EXPECT_EQ(e->runStamp.load(), 1);
        EXPECT_EQ(e->pairGraph.deadPairMarker.flags, kPairRetired);
        EXPECT_EQ(e->tracks.rejectedPointMarker.flags, kPointRejected);
        // Camera j works on block j of the second array and saves to the first.
        for (std::uint32_t j = 0; j < e->inputs.cameraCapacity; ++j) {
            EXPECT_EQ(e->inputs.cameras[j].workingBlock, &e->inputs.workingBlocks[j]);
            EXPECT_EQ(e->inputs.cameras[j].savedBlock, &e->inputs.savedBlocks[j]);
            EXPECT_EQ(e->inputs.cameras[j].rigPoseIndex, -1);
            // Each record holds its own address, so the array cannot be moved by a plain copy
            // without setting these pointers again.
            EXPECT_EQ(e->inputs.cameras[j].self, &e->inputs.cameras[j]);
        }
        EXPECT_EQ(e->settings.ratioFactor, 1137);
    }
    setParallelMaxThreads(previousThreads);
}

TEST_F(EngineFixture, CreationRefusesMissingServicesAndSurvivesAllocationFailure)
{
    EXPECT_EQ(E_INVALIDARG, createSfmEngine(engine.put(), 1, nullptr, settings.get(), nullptr));
    EXPECT_EQ(E_INVALIDARG, createSfmEngine(engine.put(), 1, frontEnd.get(), nullptr, nullptr));
    EXPECT_EQ(E_POINTER, createSfmEngine(nullptr, 1, frontEnd.get(), settings.get(), nullptr));
    bool succeeded = false;
    // Each round lets one more allocation succeed before the next fails, so creation is broken off
    // at successive points until it gets through. The bound of 40 also limits how many allocations
    // creation may make.
    for (int after = 0; after < 40 && !succeeded; ++after) {
        HRESULT hr;
        {
            // The inner scope ends the forced failure before the checks below, which may allocate
            // themselves.
            testing::FailAllocations fail(after);
            hr = createSfmEngine(engine.put(), 40, frontEnd.get(), settings.get(), nullptr);
        }
        if (SUCCEEDED(hr))
            succeeded = true;
        else
            EXPECT_EQ(hr, E_OUTOFMEMORY);
    }
    EXPECT_TRUE(succeeded);
    // The front end does not answer the run output, so nothing is written.
    EXPECT_EQ(E_NOINTERFACE, engine->finishRun(nullptr));
}

TEST_F(EngineFixture, AStoredSettingOutsideItsRangeStopsTheStart)
{
    // -5 lies below the lower bound of 1. Creation is called directly here, since the fixture's
    // `create` expects success.
    settings->SetInt32(u"s141", -5);
    EXPECT_EQ(E_INVALIDARG, createSfmEngine(engine.put(), 4, frontEnd.get(), settings.get(), progress.get()));
    EXPECT_FALSE(engine);
    // One log line names both the stored key and the permitted range, so the user can find the bad
    // value.
    ASSERT_EQ(progress->logs.size(), 1u);
    EXPECT_NE(progress->logs[0].find(u"\"s141\""), std::u16string::npos);
    EXPECT_NE(progress->logs[0].find(u"from 1 to 100000"), std::u16string::npos);
    // Inside the range the engine starts with it.
    settings->SetInt32(u"s141", 5);
    SfmEngine* e = create(4);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->settings.componentAdjustmentIterations, 5);
}

TEST_F(EngineFixture, PairsQueueOnlyAcrossComponentsAndDeadPairsStayDead)
{
    SfmEngine* e = create(4);
    ASSERT_EQ(S_OK, e->componentSlots.createComponentSlots(4));
    SfmCamera* c = e->inputs.cameras;
    // Cameras 0 and 1 share a component, camera 2 is in another, and camera 3 is a laser scan to
    // which no component is assigned.
    c[0].component = c[1].component = &e->componentSlots[0];
    c[2].component = &e->componentSlots[1];
    c[3].flags = kCameraLaserScan;

    SfmCameraPair* same = nullptr;
    SfmCameraPair* across = nullptr;
    SfmCameraPair* scan = nullptr;
    ASSERT_EQ(S_OK, e->pairGraph.createPair(&c[1], &c[0], &same));
    ASSERT_EQ(S_OK, e->pairGraph.createPair(&c[0], &c[2], &across));
    ASSERT_EQ(S_OK, e->pairGraph.createPair(&c[2], &c[3], &scan));
    SfmCameraPair* refused = nullptr;
    // A camera cannot be paired with itself.
    EXPECT_EQ(E_INVALIDARG, e->pairGraph.createPair(&c[2], &c[2], &refused));
    EXPECT_EQ(e->pairGraph.findPair(0, 1), same);
    EXPECT_EQ(e->pairGraph.findPair(2, 0), across);

    ASSERT_EQ(S_OK, e->pairGraph.activatePair(same));
    ASSERT_EQ(S_OK, e->pairGraph.activatePair(across));
    ASSERT_EQ(S_OK, e->pairGraph.activatePair(scan));
    // kPairSameComponent is set on both pairs, so it does not tell them apart; kPairQueued marks
    // the one whose cameras lie in different components.
    EXPECT_EQ(same->flags, kPairSameComponent);
    EXPECT_EQ(across->flags, kPairSameComponent | kPairQueued);
    // `across` and `scan` are queued, in order of activation; a camera without a component does
    // not keep its pair out.
    EXPECT_EQ(e->pairGraph.pairQueueCount(), 2u);
    EXPECT_EQ(e->pairGraph.pairQueueAt(0), across);
    EXPECT_EQ(across->requiredInliers, 35);
    EXPECT_EQ(scan->requiredInliers, 20);
    // Camera 0 lists both of its pairs, newest first.
    EXPECT_EQ(c[0].pairs, across);

    // Killing: the map answers the marker for either order; the pair is
    // unlinked and goes back to the free list once no reference is left.
    e->pairGraph.killPair(across);
    EXPECT_EQ(e->pairGraph.findPair(0, 2), &e->pairGraph.deadPairMarker);
    EXPECT_EQ(e->pairGraph.findPair(2, 0), &e->pairGraph.deadPairMarker);
    EXPECT_EQ(c[0].pairs, same);
    // Killing leaves one reference, so the record is not yet reusable. Whoever holds that
    // reference must release it before the record reaches the free list.
    EXPECT_EQ(across->refCount, 1);
    e->pairGraph.releasePairReference(across);
    EXPECT_EQ(e->pairGraph.freePairs, across);
    // The retired flag stays on the freed record, so a leftover pointer still reads as a dead pair
    // until the record is reused.
    EXPECT_EQ(across->flags & kPairRetired, kPairRetired);
    EXPECT_EQ(e->pairGraph.deadPairMarker.flags, kPairRetired);

    // The freed record is handed out again, at the same address.
    SfmCameraPair* again = nullptr;
    ASSERT_EQ(S_OK, e->pairGraph.createPair(&c[1], &c[3], &again));
    // Reuse means that a pointer kept past the last release may come to name a different pair,
    // here cameras 1 and 3 instead of 0 and 2.
    EXPECT_EQ(again, across);
}

TEST_F(EngineFixture, PairMapBucketsFollowTheStoredHashThroughGrowth)
{
    SfmEngine* e = create(40);
    SfmCamera* c = e->inputs.cameras;
    std::vector<SfmCameraPair*> pairs;
    // Thirty pairs of neighbouring cameras give distinct keys and force one growth on the way; the
    // lookups below use the reverse order.
    for (std::uint32_t i = 0; i < 30; ++i) {
        SfmCameraPair* p = nullptr;
        ASSERT_EQ(S_OK, e->pairGraph.createPair(&c[i], &c[i + 1], &p));
        pairs.push_back(p);
    }
    EXPECT_EQ(e->pairGraph.pairMapCount(), 30u);
    EXPECT_EQ(e->pairGraph.pairMapBucketCount(),
              8u); // 4 buckets until 16 entries, then doubled
    for (std::uint32_t i = 0; i < 30; ++i)
        EXPECT_EQ(e->pairGraph.findPair(i + 1, i), pairs[i]);
    // The first index is multiplied by 129765 and the second by 1207, so (1, 2) gives 132179. The
    // hash depends on the order, so both orders of a pair must be brought to one before hashing.
    EXPECT_EQ(pairMapHash(1, 2), 2u * 1207u + 129765u);
    // Large indices pin the wrap-around at 32 bits, which a wider intermediate result would
    // change.
    EXPECT_EQ(pairMapHash(0xFFFFFFFFu, 0xFFFFFFFFu), 0xFFFFFFFFu * (1207u + 129765u));

    // A failed growth leaves the map as it was.
    const std::uint64_t buckets = e->pairGraph.pairMapBucketCount();
    {
        // Fails the very first allocation: growth must obtain its new buckets before it touches
        // the old ones.
        testing::FailAllocations fail(0);
        EXPECT_EQ(E_OUTOFMEMORY, e->pairGraph.rehashPairMap(64));
    }
    EXPECT_EQ(e->pairGraph.pairMapBucketCount(), buckets);
    EXPECT_EQ(e->pairGraph.findPair(7, 8), pairs[7]);
}

TEST_F(EngineFixture, ComponentSlotsComeFromTheFreeListUntilNoneIsLeft)
{
    SfmEngine* e = create(2);
    ASSERT_EQ(S_OK, e->componentSlots.createComponentSlots(2));
    SfmComponent* a = nullptr;
    SfmComponent* b = nullptr;
    SfmComponent* none = nullptr;
    ASSERT_EQ(S_OK, e->componentSlots.takeFreeComponent(&a));
    ASSERT_EQ(S_OK, e->componentSlots.takeFreeComponent(&b));
    EXPECT_EQ(a, &e->componentSlots[0]);
    // An empty point list is a sentinel linked to itself, so list code needs no null checks.
    EXPECT_EQ(a->pointSentinel.next, &a->pointSentinel);
    EXPECT_EQ(a->minusOne, -1);
    // A refused take also reports to the progress sink, once, as the checks below count.
    EXPECT_EQ(E_UNEXPECTED, e->componentSlots.takeFreeComponent(&none));
    EXPECT_EQ(none, nullptr);
    ASSERT_EQ(progress->errors.size(), 1u);
    EXPECT_EQ(progress->errors[0].code, E_UNEXPECTED); // the failing code, never 0
    EXPECT_EQ(progress->errors[0].message, u"Internal error MSS_AC001");

    // The released slot is the only free one, so the next take must return it.
    e->componentSlots.releaseComponent(a);
    EXPECT_EQ(a->state, kSlotFree);
    ASSERT_EQ(S_OK, e->componentSlots.takeFreeComponent(&none));
    EXPECT_EQ(none, a);
}

TEST_F(EngineFixture, EngineAnswersItsTwoInterfacesOnly)
{
    create(1);
    Holder<IDescriptorMatchSink> sink;
    // The match sink is reached by a query on the engine object, while the pipeline interface is
    // refused even though the engine was given a front end.
    EXPECT_EQ(S_OK, engine.queryTo(sink));
    Holder<ISfmPipeline> wrong;
    EXPECT_EQ(E_NOINTERFACE, engine.queryTo(wrong));
    EXPECT_EQ(engine->getRunDetectorSettings()->maxFeaturesPerImage, 40000);
    EXPECT_EQ(engine->getMergeFirst(), 0);
}

} // namespace
} // namespace vm
