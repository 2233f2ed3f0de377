/*
 * Checks the batch passes that triangulate many points at once, over a component, over windows of
 * cameras, or from the threads' correspondence lists. Each test places features at exact
 * projections, shifts one of them to make an outlier, links them into points and runs a pass. A
 * failing tie point is first flagged and put on a thread's failed list; dissolveFailedPoints later
 * rejects it and hands its features to the shared marker. Control points with the same error must
 * survive.
 */
#include "applications/alignment/tracks/point_batches.h"
#include "applications/alignment/adjustment/tests/track_scene.h"

#include <cmath>

namespace vm::testing {
namespace {

// Adds helpers to the track scene. Feature k of the different cameras is used for the same world
// point, so the second index names the point throughout.
struct PointBatches : TrackScene {
    // Feature k of camera c placed at the projection of `world`, moved by
    // `shift` (normalised units; 0.01 is about 30 pixels here).
    SfmFeature* place(std::uint32_t c, std::uint32_t k, const double world[3], float shift = 0.0f)
    {
        // Projects with the camera's current working pose, so a feature has to be placed again if
        // that pose changes.
        const ImageObservation o = observe(*engine->inputs.cameras[c].workingBlock, c, world);
        SfmFeature* x = f(c, k);
        x->x = o.x + shift;
        x->y = o.y;
        return x;
    }

    std::uint64_t failedCount()
    {
        // Every thread keeps its own failed list, and which thread meets a point is not fixed, so
        // only the sum can be tested.
        std::uint64_t n = 0;
        for (std::uint32_t t = 0; t < engine->threadCount; ++t)
            n += engine->threadStates[t].failedPoints.size();
        return n;
    }

    // A good point over cameras 0-2, a tie point and a control point both
    // with one observation 30 pixels off.
    void threePoints()
    {
        const double w0[3] = {0.2, 0.1, 0.5}, w1[3] = {-0.3, 0.2, 0.0}, w2[3] = {0.1, -0.4, 0.3};
        // Two pairs that share camera 1's feature join into one point with three observations.
        // Placing that feature twice writes the same values, so the repetition is harmless.
        ASSERT_EQ(S_OK, link({{place(0, 0, w0), place(1, 0, w0)}, {place(1, 0, w0), place(2, 0, w0)}}));
        good = f(0, 0)->point;
        // Only camera 2's feature is shifted; cameras 0 and 1 still agree on the point exactly.
        ASSERT_EQ(S_OK, link({{place(0, 1, w1), place(1, 1, w1)}, {place(0, 1, w1), place(2, 1, w1, 0.01f)}}));
        bad = f(0, 1)->point;
        // The flag travels with the correspondences and ends up on the point they create.
        ASSERT_EQ(S_OK, link({{place(0, 2, w2), place(1, 2, w2)}, {place(0, 2, w2), place(2, 2, w2, 0.01f)}},
                             kPointControl));
        control = f(0, 2)->point;
    }

    // These three stay null until threePoints has run.
    SfmPoint* good = nullptr;
    SfmPoint* bad = nullptr;
    SfmPoint* control = nullptr;
};

TEST_F(PointBatches, ComponentBatchesCullTiePointsButNeverControlPoints)
{
    threePoints();
    ASSERT_EQ(S_OK, retriangulateComponentPoints(*engine, component));
    // link rewinds the changed list on each call, so after threePoints it holds one point; the
    // count of three comes from the retriangulation itself.
    EXPECT_EQ(3u, engine->tracks.changedPoints.handedOut());
    EXPECT_EQ(0u, failedCount());
    for (SfmPoint* p : {good, bad, control})
        EXPECT_EQ(0u, p->flags & kPointRejected);

    ASSERT_EQ(S_OK, batchComponentPoints(*engine, component));
    EXPECT_EQ(1u, failedCount());
    // The mask selects the two bits a failed batch sets, and both must be present. The control
    // point has the same 30 pixel error but gets neither.
    EXPECT_EQ(kPointQueuedForRemoval | kPointFailedBatch, bad->flags & 0xC00000u);
    EXPECT_EQ(0u, control->flags & 0xC00000u);
    EXPECT_EQ(0u, good->flags & 0xC00000u);
    EXPECT_NEAR(0.2, good->position[0] / good->position[3], 1e-3);
    EXPECT_EQ(0u, bad->flags & kPointRejected); // dissolution waits

    // Rejection is a separate step: it empties the failed lists, leaves kPointRejected as the
    // point's sole flag and points its features at the marker.
    dissolveFailedPoints(*engine);
    EXPECT_EQ(0u, failedCount());
    EXPECT_EQ(kPointRejected, bad->flags);
    EXPECT_EQ(marker(), f(2, 1)->point);
    EXPECT_EQ(f(0, 0)->point, good);
    EXPECT_EQ(f(0, 2)->point, control);
}

TEST_F(PointBatches, RebuildLinksEveryThreadsCorrespondences)
{
    const double w0[3] = {0.2, 0.1, 0.5}, w1[3] = {-0.3, 0.2, 0.0};
    // The first pair and the second meet in camera 1's feature and give one point seen by cameras
    // 0, 1 and 3. The last two meet in camera 0's feature, with camera 4 off by 30 pixels.
    const FeatureCorrespondence list[] = {
        {place(0, 0, w0), place(1, 0, w0), 0, 0},
        {place(3, 0, w0), place(1, 0, w0), 0, 0},
        {place(0, 1, w1), place(1, 1, w1), 0, 0},
        {place(0, 1, w1), place(4, 1, w1, 0.01f), 0, 0},
    };
    // Dealing the pairs out in turn puts those of one point on different threads whenever there
    // are several, so the rebuild has to join across lists.
    for (std::uint32_t i = 0; i < 4; ++i) {
        CorrespondenceList& l = engine->threadStates[i % engine->threadCount].correspondences;
        FeatureCorrespondence* slot = nullptr;
        ASSERT_EQ(S_OK, l.takeNextSlot(&slot));
        *slot = list[i];
    }
    ASSERT_EQ(S_OK, rebuildPoints(*engine, engine->settings.squaredError));
    // The rebuild consumes the lists; a leftover entry would be linked again by the next one.
    for (std::uint32_t t = 0; t < engine->threadCount; ++t)
        EXPECT_EQ(0u, engine->threadStates[t].correspondences.handedOut());
    SfmPoint* p = f(0, 0)->point;
    ASSERT_NE(marker(), p);
    EXPECT_EQ(3u, p->observationCount);
    EXPECT_NEAR(0.5, p->position[2] / p->position[3], 1e-3);
    // One bad observation costs the whole tie point, so the features of cameras 0 and 1 are
    // rejected along with camera 4's.
    EXPECT_EQ(marker(), f(0, 1)->point);
    EXPECT_EQ(marker(), f(4, 1)->point);
    // The rebuild has already dissolved its own failures, so no call to dissolveFailedPoints is
    // needed here.
    EXPECT_EQ(0u, failedCount());
}

TEST_F(PointBatches, WindowBatchesCollectEachPointOnce)
{
    threePoints();
    // Camera 1 is in both windows and all three points are seen by cameras 0 and 1, so each point
    // can be reached three times but must be listed once. Camera 5 sees nothing.
    SfmCamera* first[] = {&engine->inputs.cameras[0], &engine->inputs.cameras[1]};
    SfmCamera* second[] = {&engine->inputs.cameras[1], &engine->inputs.cameras[5]};
    const PointWindow windows[] = {{first, 2}, {second, 2}};
    // Watching the point lets the pass report its turn from good to bad through kPointNewlyBad.
    bad->flags |= kPointWatched;
    ASSERT_EQ(S_OK, batchWindowPointsAndRefine(*engine, windows, 2));
    EXPECT_EQ(3u, engine->tracks.changedPoints.handedOut());
    EXPECT_EQ(kPointBad | kPointNewlyBad, bad->flags & (kPointBad | kPointNewlyBad));
    EXPECT_EQ(0u, good->flags & kPointNewlyBad);
    // The refining variant marks the point bad but does not queue it as failed; the plain variant
    // below does.
    EXPECT_EQ(0u, failedCount());

    // This window holds camera 5 alone. The zero that follows also shows that the pass clears the
    // list left by the previous one.
    const PointWindow onlyEmpty[] = {{second + 1, 1}};
    ASSERT_EQ(S_OK, batchWindowPoints(*engine, onlyEmpty, 1));
    EXPECT_EQ(0u, engine->tracks.changedPoints.handedOut());
    ASSERT_EQ(S_OK, batchWindowPoints(*engine, windows, 1));
    EXPECT_EQ(3u, engine->tracks.changedPoints.handedOut());
    EXPECT_EQ(1u, failedCount());
    dissolveFailedPoints(*engine);
    EXPECT_EQ(kPointRejected, bad->flags);
}

TEST_F(PointBatches, WeakPointsOfComponentsAreDissolved)
{
    threePoints();
    bad->flags |= kPointBad;
    control->flags |= kPointBad;
    // With this slot state the component is passed over, so the bad tie point survives the first
    // call; with kSlotComponent the same call rejects it.
    component->state = kSlotSingleCamera;
    ASSERT_EQ(S_OK, dissolveWeakPoints(*engine));
    EXPECT_EQ(0u, bad->flags & kPointRejected);
    component->state = kSlotComponent;
    ASSERT_EQ(S_OK, dissolveWeakPoints(*engine));
    EXPECT_EQ(kPointRejected, bad->flags);
    EXPECT_EQ(0u, control->flags & kPointRejected);
    EXPECT_EQ(0u, good->flags & kPointRejected);
}

} // namespace
} // namespace vm::testing
