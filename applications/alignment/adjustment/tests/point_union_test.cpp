/*
 * Checks how correspondences between features are united into points: creating, extending, merging
 * and dissolving them. The tests pass small sets of pairs through link, which clears the changed
 * list and takes a fresh stamp, and then look at the features' point pointers. A point may hold
 * one feature per camera; a pair that would break this dissolves the point, and its features then
 * refer to one shared marker. Points removed during a pass keep their place in the changed list,
 * but the entry is replaced by the marker.
 */
#include "applications/alignment/adjustment/tests/track_scene.h"

#include "applications/alignment/adjustment/point_passes.h"

namespace vm::testing {
namespace {

using PointUnion = TrackScene;

TEST_F(PointUnion, TriangleOfCorrespondencesGivesOnePointListedOnce)
{
    SfmFeature *a = f(0, 0), *b = f(1, 0), *c = f(2, 0);
    // Marks a as already sent to the matcher, so camera 0, unlike camera 1, is not asked to
    // rebuild its query order.
    a->flags = kFeatureQueued;
    // The third pair closes the triangle: both its features are already in the same point, so it
    // must neither add an observation nor list the point again.
    ASSERT_EQ(S_OK, link({{a, b}, {b, c}, {a, c}}, 0x4000));
    SfmPoint* p = a->point;
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(p, b->point);
    EXPECT_EQ(p, c->point);
    EXPECT_EQ(3u, p->observationCount);
    EXPECT_EQ(std::vector<SfmPoint*>{p}, changed());
    // The point remembers its position in the changed list, which lets a later merge find and
    // strike the entry.
    EXPECT_EQ(0u, p->changedIndex);
    EXPECT_EQ(0x4000u | kPointChanged, p->flags);
    EXPECT_EQ(p, component->pointSentinel.previous);
    // Only cameras of features not yet sent to the matcher rebuild their
    // query order; every feature is in its camera's observation list.
    EXPECT_EQ(0u, engine->inputs.cameras[0].flags & kCameraRebuildQueryOrder);
    EXPECT_EQ(kCameraRebuildQueryOrder, engine->inputs.cameras[1].flags & kCameraRebuildQueryOrder);
    EXPECT_EQ(std::vector<SfmFeature*>{c}, observed(2));
}

TEST_F(PointUnion, MergedAwayPointIsStruckOutOfTheChangedList)
{
    SfmFeature *a = f(0, 1), *b = f(1, 1), *c = f(2, 1), *d = f(3, 1);
    // The first two pairs create two points and the third joins them; the point of a and b
    // survives.
    ASSERT_EQ(S_OK, link({{a, b}, {c, d}, {b, c}}));
    SfmPoint* p = a->point;
    for (SfmFeature* x : {b, c, d})
        EXPECT_EQ(p, x->point);
    EXPECT_EQ(4u, p->observationCount);
    // The list keeps its length of two, so the positions remembered by other points stay valid.
    EXPECT_EQ((std::vector<SfmPoint*>{p, marker()}), changed());
    // The merged-away point went to the free list and comes out first.
    SfmPoint* reused = nullptr;
    ASSERT_EQ(S_OK, allocPoint(engine->tracks, &reused));
    EXPECT_NE(p, reused);
    EXPECT_EQ(kPointRejected, reused->flags);
    // Two slots served the two original points, and the reuse took no third one.
    EXPECT_EQ(2u, engine->tracks.pointPool.handedOut());
}

TEST_F(PointUnion, SecondFeatureOfACameraDissolvesThePoint)
{
    // b and c both belong to camera 1, so a cannot be linked to both.
    SfmFeature *a = f(0, 2), *b = f(1, 2), *c = f(1, 3);
    ASSERT_EQ(S_OK, link({{a, b}, {a, c}}));
    for (SfmFeature* x : {a, b, c})
        EXPECT_EQ(marker(), x->point);
    EXPECT_EQ(std::vector<SfmPoint*>{marker()}, changed());
    // Dissolving also takes the features out of their cameras' observation lists, and the point
    // out of the component's list, which is left empty.
    EXPECT_TRUE(observed(0).empty());
    EXPECT_TRUE(observed(1).empty());
    EXPECT_EQ(&component->pointSentinel, component->pointSentinel.next);
}

TEST_F(PointUnion, FeaturesOfOnePointAndRepeatedFeaturesChangeNothing)
{
    SfmFeature *a = f(0, 4), *b = f(1, 4);
    ASSERT_EQ(S_OK, link({{a, b}}));
    SfmPoint* p = a->point;
    // The same pair in reverse order. link has just rewound the changed list, so an empty list
    // means this pass changed nothing.
    ASSERT_EQ(S_OK, link({{b, a}}));
    EXPECT_TRUE(changed().empty());
    // S_FALSE reports that the feature was already in the point; the point stays valid with its
    // two observations.
    EXPECT_EQ(S_FALSE, addFeatureToPoint(engine->tracks, p, b));
    EXPECT_EQ(2u, p->observationCount);
    EXPECT_EQ(p, b->point);
    EXPECT_EQ(0u, p->flags & kPointRejected);
}

// The marker is shared by every thread: a correspondence that touches a
// rejected feature must neither stamp nor list it, only pass the rejection
// on.
TEST_F(PointUnion, RejectedFeaturePoisonsItsPartnerWithoutTouchingTheMarker)
{
    SfmFeature *a = f(0, 5), *b = f(1, 5), *c = f(1, 6);
    ASSERT_EQ(S_OK, link({{a, b}, {a, c}})); // a, b, c rejected
    // Taken after the first pass, so any later stamping of the marker would show.
    const std::int32_t markerStamp = marker()->passStamp;
    SfmFeature *d = f(2, 5), *e = f(3, 5), *g = f(4, 5);
    // The order within this one pass matters: d takes the rejection from a and hands it on to
    // camera 5's feature, while e and g first form a point that b then dissolves.
    ASSERT_EQ(S_OK, link({{a, d}, {e, g}, {e, b}, {d, f(5, 5)}}));
    EXPECT_EQ(marker(), d->point);
    EXPECT_EQ(marker(), e->point);
    EXPECT_EQ(marker(), g->point);
    EXPECT_EQ(marker(), f(5, 5)->point);
    // The point of (e, g) was listed, then dissolved: its entry is struck.
    EXPECT_EQ(std::vector<SfmPoint*>{marker()}, changed());
    EXPECT_EQ(markerStamp, marker()->passStamp);
    EXPECT_EQ(kPointRejected, marker()->flags);
    EXPECT_EQ(nullptr, marker()->observations);
    EXPECT_EQ(0u, marker()->observationCount);
}

TEST_F(PointUnion, MergingPointsThatShareACameraDissolvesBoth)
{
    // a and c are different features of camera 0, so the two points cannot become one.
    SfmFeature *a = f(0, 7), *b = f(1, 7), *c = f(0, 8), *d = f(2, 7);
    ASSERT_EQ(S_OK, link({{a, b}, {c, d}}));
    SfmPoint *p = a->point, *q = c->point;
    EXPECT_EQ(S_FALSE, mergePoints(*engine, p, q));
    for (SfmFeature* x : {a, b, c, d})
        EXPECT_EQ(marker(), x->point);
    // Neither point survives the failed merge, and both lose every other flag.
    EXPECT_EQ(kPointRejected, p->flags);
    EXPECT_EQ(kPointRejected, q->flags);
    // A later correspondence that touches one of their features dissolves
    // the point it is linked to.
    SfmFeature *e = f(3, 7), *g = f(4, 7);
    ASSERT_EQ(S_OK, link({{e, g}, {g, d}}));
    EXPECT_EQ(marker(), e->point);
    EXPECT_EQ(marker(), g->point);
}

TEST_F(PointUnion, MergeCarriesAKnownPositionAndApplyingListsNothing)
{
    SfmFeature *a = f(0, 9), *b = f(1, 9), *c = f(2, 9), *d = f(3, 9);
    // Only the second pair carries kPointPositionKnown, so the point that will be merged away is
    // the one with the position.
    const FeatureCorrespondence list[] = {{a, b, 0, 0}, {c, d, 0, kPointPositionKnown}};
    // This test calls the apply function directly, so it must clear the changed list itself, which
    // link does elsewhere.
    engine->tracks.changedPoints.rewind();
    ASSERT_EQ(S_OK, applyFeatureCorrespondences(*engine, 77, list, 2));
    EXPECT_TRUE(changed().empty());
    EXPECT_EQ(77, a->point->passStamp);
    SfmPoint *p = a->point, *q = c->point;
    // Written by hand as a recognisable value; the surviving point must hold it after the merge.
    q->position[0] = 5.0, q->position[3] = 1.0;
    const FeatureCorrespondence join[] = {{b, c, 0, 0}};
    ASSERT_EQ(S_OK, applyFeatureCorrespondences(*engine, 78, join, 1));
    EXPECT_EQ(p, d->point);
    // The survivor takes over the known flag together with the position. It is marked as changed
    // even though applying does not list it.
    EXPECT_EQ(kPointPositionKnown | kPointChanged, p->flags);
    EXPECT_EQ(5.0, p->position[0]);
    EXPECT_EQ(4u, p->observationCount);
    // The sentinel's next and previous are the same point, so the merged-away one has left the
    // component's list.
    EXPECT_EQ(p, component->pointSentinel.next);
    EXPECT_EQ(p, component->pointSentinel.previous);
}

TEST_F(PointUnion, PairPointCreationUnitesWithExistingPoints)
{
    SfmFeature *a = f(0, 10), *b = f(1, 10), *c = f(2, 10), *d = f(3, 10), *e = f(4, 10);
    ASSERT_EQ(S_OK, link({{a, b}, {c, d}}));
    SfmPoint* p = a->point;
    SfmCamera* cams = engine->inputs.cameras;
    // b and c already have different points, so the call merges these instead of creating a third.
    EXPECT_EQ(S_OK, createPointFromPair(*engine, b, &cams[1], c, &cams[2], 0));
    EXPECT_EQ(p, d->point);
    // e has no point yet and joins the one of a, making five observations from five cameras.
    EXPECT_EQ(S_OK, createPointFromPair(*engine, e, &cams[4], a, &cams[0], 0));
    EXPECT_EQ(p, e->point);
    EXPECT_EQ(5u, p->observationCount);
    // Camera 0 is already in the point through a, so adding another of its features dissolves the
    // point, and e falls back to the marker.
    EXPECT_EQ(S_FALSE, createPointFromPair(*engine, f(0, 11), &cams[0], e, &cams[4], 0));
    EXPECT_EQ(marker(), e->point);
}

} // namespace
} // namespace vm::testing
