/*
 * Checks the passes that re-evaluate existing points against their observations, and the creation
 * of a point from a pair of features. Points come from the scene with zero error, and a test
 * shifts one feature to make a point bad. The passes run over several threads, so results are read
 * from the points' flags, from the per-thread removal lists or from a shared counter.
 */
#include "applications/alignment/adjustment/point_passes.h"

#include "applications/alignment/adjustment/tests/engine_scene.h"
#include "applications/core/base/memory.h"

#include <gtest/gtest.h>

namespace vm {
namespace {

using PointPassFixture = testing::EngineScene;

// A feature of `camera` at the normalised position (x, y); other fields 0.
SfmFeature featureAt(SfmCamera* camera, std::uint32_t index, float x, float y)
{
    SfmFeature f{};
    f.camera = camera;
    f.index = index;
    f.x = x;
    f.y = y;
    return f;
}

// Positions near the origin, where all cameras of the arc are looking.
const double kGood[3] = {0.2, 0.1, 0.3};
const double kOther[3] = {-0.4, 0.3, 1.0};

TEST_F(PointPassFixture, AllPointsPassQueuesBadTiePointsAndKeepsControlPoints)
{
    SfmPoint* good = addPoint(kGood, {0, 1, 2});
    SfmPoint* bad = addPoint(kOther, {1, 2, 3});
    SfmPoint* control = addPoint(kOther, {2, 3, 4}, kPointControl);
    SfmPoint* freed = addPoint(kGood, {4, 5}, kPointRejected);
    // A value that no triangulation of kGood could give, so a pass that touched the rejected point
    // would be noticed.
    freed->position[0] = 7.0;
    // The first node belongs to the first camera listed: camera 1 for the bad point and camera 2
    // for the control point.
    bad->observations->feature->x += 0.01f; // 30 pixels
    control->observations->feature->x += 0.01f;
    ASSERT_EQ(S_OK, reevaluateAllPoints(*engine, 4.0f));
    EXPECT_EQ(0u, good->flags);
    // A tie point that fails is marked bad and gets the two removal bits; the control point is
    // only marked and never queued.
    EXPECT_EQ(kPointBad | 0xC00000u, bad->flags);
    EXPECT_EQ(kPointControl | kPointControlBad, control->flags);
    EXPECT_EQ(kPointRejected, freed->flags);
    EXPECT_EQ(7.0, freed->position[0]);
    // The point may be on any thread's list, so all lists are walked. Checking each entry as well
    // as the total rules out a second, wrong entry.
    std::uint64_t queued = 0;
    for (std::uint32_t t = 0; t < engine->threadCount; ++t) {
        const auto& list = engine->threadStates[t].removalList;
        for (std::uint64_t i = 0; i < list.size(); ++i) {
            EXPECT_EQ(bad, const_cast<GrowableArray<SfmPoint*>&>(list).data()[i]);
            ++queued;
        }
    }
    EXPECT_EQ(1u, queued);
}

TEST_F(PointPassFixture, AllPointsPassReportsAScratchBufferItCannotAllocate)
{
    SfmPoint* point = addPoint(kGood, {0, 1, 2});
    point->flags = kPointBad; // stale: the point is good
    // Every thread's scratch is still empty, so the first point needs an
    // allocation; it fails and the pass must not report success. Failures
    // are injected per thread: the pass runs on this one.
    const std::uint32_t threads = engine->threadCount;
    // With one thread the pass stays on the calling thread, where the injected failure applies.
    // The old count is restored before the flags are checked.
    engine->threadCount = 1;
    {
        // The inner scope ends the injection, so the next call can allocate again and must succeed
        // on the same engine.
        vm::testing::FailAllocations fail(0, true);
        EXPECT_EQ(E_OUTOFMEMORY, reevaluateAllPoints(*engine, 4.0f));
    }
    EXPECT_EQ(S_OK, reevaluateAllPoints(*engine, 4.0f));
    engine->threadCount = threads;
    // The successful pass recomputes the state and so clears the stale bad flag.
    EXPECT_EQ(0u, point->flags);
}

TEST_F(PointPassFixture, MarkedPassCountsPointsThatTurnBad)
{
    SfmPoint* watched = addPoint(kOther, {0, 1, 2}, kPointWatched);
    SfmPoint* unwatched = addPoint(kOther, {1, 2, 3});
    SfmPoint* stillGood = addPoint(kGood, {3, 4}, kPointWatched);
    watched->observations->feature->x += 0.01f;
    unwatched->observations->feature->x += 0.01f;
    std::atomic<std::uint32_t> newlyBad{0};
    ASSERT_EQ(S_OK, reevaluateMarkedPoints(*engine, newlyBad));
    // Both shifted points turn bad, but only the watched one counts as newly bad.
    EXPECT_EQ(1u, newlyBad.load());
    // The exact comparison also shows that kPointWatched is cleared by the pass, for this point as
    // well as for the one that stayed good.
    EXPECT_EQ(kPointBad | kPointNewlyBad, watched->flags);
    EXPECT_EQ(kPointBad, unwatched->flags);
    EXPECT_EQ(0u, stillGood->flags);
}

TEST_F(PointPassFixture, PairsStartPointsOnceAndFindTheirOwnPointAgain)
{
    // Cameras 0 and 2 stand 16 degrees apart on the arc, enough for a well-conditioned point,
    // hence the zero flags expected below.
    SfmCamera& a = engine->inputs.cameras[0];
    SfmCamera& b = engine->inputs.cameras[2];
    SfmFeature& p = features[0][0];
    SfmFeature& q = features[2][0];
    const ImageObservation op = testing::observe(*a.workingBlock, 0, kGood);
    const ImageObservation oq = testing::observe(*b.workingBlock, 2, kGood);
    p = featureAt(&a, 0, op.x, op.y);
    q = featureAt(&b, 0, oq.x, oq.y);
    ASSERT_EQ(S_OK, createPointFromPair(*engine, &p, &a, &q, &b, 0));
    SfmPoint* point = p.point;
    ASSERT_NE(nullptr, point);
    EXPECT_EQ(point, q.point);
    EXPECT_EQ(2u, point->observationCount);
    // The observation order follows the argument order: p first, then q.
    EXPECT_EQ(&p, point->observations->feature);
    EXPECT_EQ(&q, point->observations->next->feature);
    EXPECT_EQ(0u, point->flags);
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(kGood[k], point->position[k] / point->position[3], 1e-4);
    // A new point is appended at the end of its component's list.
    EXPECT_EQ(point, component->pointSentinel.previous);

    const std::uint64_t pointsBefore = engine->tracks.pointPool.handedOut();
    // The value 1 is S_FALSE: both features already share a point, so no pool slot is taken and no
    // observation is added.
    EXPECT_EQ(1, createPointFromPair(*engine, &p, &a, &q, &b, 0));
    EXPECT_EQ(pointsBefore, engine->tracks.pointPool.handedOut());
    EXPECT_EQ(2u, point->observationCount);

    // Nearly parallel rays from neighbouring cameras to a far point.
    SfmFeature& r = features[0][1];
    SfmFeature& s = features[1][0];
    // Cameras 0 and 1 are about 1.3 apart in x and the point is about 2000 away, so the rays meet
    // at roughly 0.04 degrees.
    const double far[3] = {0.0, 0.0, 2000.0};
    // The word or is an operator token in C++ and cannot be used as a name, unlike os for the
    // second observation.
    const ImageObservation orr = testing::observe(*a.workingBlock, 0, far);
    const ImageObservation os = testing::observe(*engine->inputs.cameras[1].workingBlock, 1, far);
    r = featureAt(&a, 1, orr.x, orr.y);
    s = featureAt(&engine->inputs.cameras[1], 0, os.x, os.y);
    ASSERT_EQ(S_OK, createPointFromPair(*engine, &r, &a, &s, &engine->inputs.cameras[1], kPointControl));
    // A weak angle does not stop the creation: the point is made and flagged, and the caller's
    // flags are kept beside the new one.
    EXPECT_EQ(kPointControl | kPointPoorlyConditioned, r.point->flags);
}

} // namespace
} // namespace vm
