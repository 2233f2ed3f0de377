/*
 * Cuts a window of cameras out of a component, adjusts it and joins it back, checking the records
 * at each stage. Detaching gives a border camera a clone that stays with the outside, and splits
 * the points between the two sides; a point left with one observation on either side becomes a
 * pair of feature links. Releasing the clones unites the points again, while the links wait until
 * both cameras have the same window number. The last test drives the same cycle through the
 * pending-camera pass.
 */
#include "applications/alignment/constraints/ground_control.h"
#include "applications/alignment/registration/camera_clones.h"
#include "applications/alignment/registration/pending_adjustment.h"
#include "applications/alignment/registration/tests/tie_point_scene.h"
#include "applications/alignment/registration/window_adjustment.h"
#include "applications/alignment/registration/window_detach.h"
#include "applications/alignment/tracks/point_union.h"
#include "applications/bundle/records/camera_model_type.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace vm::testing {
namespace {

// Six cameras in a chain of accepted pairs, 14 points seen by all of them;
// cameras 0-2 form the window.
struct WindowDetach : TiePointScene {
    // The pair point is added before the features are linked to their cameras, so that its two
    // features are linked as well. Cameras 1 and 4 therefore have 15 features and the others 14.
    void SetUp() override
    {
        TiePointScene::SetUp();
        component->cameraCountInComponent = kCameras;
        const double w[3] = {0.2, 0.1, -0.3};
        pairPoint = addPoint(w, {1, 4});
        for (std::uint32_t c = 0; c < kCameras; ++c)
            for (std::uint64_t f = 0; f < engine->inputs.cameras[c].featureCount; ++f)
                linkToCamera(&features[c][f]);
        // Pair c joins cameras c and c + 1, which makes pairs[2] (cameras 2 and 3) the one
        // accepted pair that crosses the window's edge.
        for (std::uint32_t c = 0; c + 1 < kCameras; ++c) {
            SfmCameraPair* pair = nullptr;
            ASSERT_EQ(S_OK, engine->pairGraph.createPair(&engine->inputs.cameras[c], &engine->inputs.cameras[c + 1], &pair));
            engine->pairGraph.linkPairToCameras(pair);
            pair->flags = kPairSameComponent | kPairAccepted;
            pairs.push_back(pair);
        }
        // Counts down and pushes at the head, so the free list ends up in ascending order: with a
        // capacity of 8 and six cameras, slot 7 goes in first and slot 6 becomes the head.
        for (std::uint32_t j = engine->inputs.cameraCapacity; j-- > kCameras;) {
            SfmCamera& spare = engine->inputs.cameras[j];
            spare.flags = kCameraSpare;
            spare.nextFree = engine->inputs.freeCameras;
            engine->inputs.freeCameras = &spare;
        }
        for (std::uint32_t c = 0; c < 3; ++c)
            ASSERT_EQ(S_OK, window.push(&engine->inputs.cameras[c]));
    }

    // Both ends of the range are included. A point with no observations passes too, so the tests
    // check the observation count separately.
    bool seenOnlyBy(const SfmPoint* p, std::uint32_t first, std::uint32_t last) const
    {
        for (const PointObservationNode* n = p->observations; n; n = n->next) {
            const std::uint32_t c = n->feature->camera->cameraIndex;
            if (c < first || c > last)
                return false;
        }
        return true;
    }

    // One observation lies inside the window (camera 1) and one outside (camera 4).
    SfmPoint* pairPoint = nullptr;
    std::vector<SfmCameraPair*> pairs;
    // detachWindow takes this container itself and not just its data, which is why the first test
    // checks that it still has three cameras.
    GrowableArray<SfmCamera*> window;
};

TEST_F(WindowDetach, BorderCameraGetsACloneAndPointsSplit)
{
    // Camera 2 is the border: its pair with camera 3 leaves the window, while cameras 0 and 1 are
    // paired only inside it.
    EXPECT_EQ(1u, countBorderCameras(*engine, window.data(), 3));
    ASSERT_EQ(S_OK, detachWindow(*engine, window, component));
    EXPECT_EQ(3u, window.size());
    EXPECT_EQ(1, component->cloneCount);
    EXPECT_EQ(int(kCameras) + 1, component->cameraCountInComponent);
    // The clone is found at the head of the component's camera list, and its self pointer leads to
    // the camera it stands for.
    SfmCamera* clone = component->firstCamera;
    ASSERT_TRUE(clone->flags & kCameraClone);
    EXPECT_EQ(&engine->inputs.cameras[2], clone->self);
    ASSERT_EQ(14u, clone->featureCount);
    // The border pair is kept out; a pair of the clone stands for it.
    EXPECT_TRUE(pairs[2]->flags & kPairKeepOut);
    // The second reference lasts as long as the clone does; after the release below the count is 1
    // again.
    EXPECT_EQ(2, pairs[2]->refCount);
    // The outside keeps the points with the clone's copies; the window
    // cameras see new points of their own.
    for (SfmPoint* p : points) {
        // Six observations and the clone's copy make seven: cameras 3, 4, 5 and the clone stay on
        // the old point, cameras 0, 1, 2 go to the new one.
        EXPECT_EQ(4u, p->observationCount);
        EXPECT_FALSE(seenOnlyBy(p, 0, 2));
        // The find gives the place k of p in the list, and features[0][k] is camera 0's feature of
        // that same point, which by now refers to the new inside point.
        SfmPoint* inside = features[0][&*std::find(points.begin(), points.end(), p) - &points[0]].point;
        ASSERT_NE(nullptr, inside);
        EXPECT_NE(p, inside);
        EXPECT_EQ(3u, inside->observationCount);
        EXPECT_TRUE(seenOnlyBy(inside, 0, 2));
    }
    // The point of cameras 1 and 4 became a feature link.
    EXPECT_TRUE(pairPoint->flags & kPointRejected);
    ASSERT_NE(nullptr, engine->inputs.cameras[1].featureLinks);
    ASSERT_NE(nullptr, engine->inputs.cameras[4].featureLinks);
    EXPECT_EQ(engine->inputs.cameras[4].featureLinks, engine->inputs.cameras[1].featureLinks->partner);

    // The window adjusts on its own; folding the clone back reunites the
    // points.
    component->windowCounter = 3;
    ASSERT_EQ(S_OK, adjustWindow(workspace, window.data(), 3, component));
    // The window run gives number 3 to its own cameras, so camera 1 now differs from camera 4,
    // which took no part. The wait for the feature link below depends on this.
    EXPECT_EQ(3u, engine->inputs.cameras[1].windowNumber);
    ASSERT_EQ(S_OK, releaseComponentClones(*engine, component));
    EXPECT_EQ(0, component->cloneCount);
    EXPECT_EQ(int(kCameras), component->cameraCountInComponent);
    for (std::size_t k = 0; k < points.size(); ++k) {
        // The point is looked up through a feature and not through the points list, since either
        // half may be the one that survives the union. Cameras 0 and 5 come from opposite sides
        // and must agree on it.
        SfmPoint* p = features[5][k].point;
        ASSERT_NE(nullptr, p);
        EXPECT_EQ(6u, p->observationCount);
        EXPECT_EQ(p, features[0][k].point);
    }
    EXPECT_EQ(1, pairs[2]->refCount);
    // The mask shows both effects in one comparison: accepted is still set and the keep-out bit is
    // gone.
    EXPECT_EQ(kPairAccepted, pairs[2]->flags & (kPairAccepted | kPairKeepOut));
    // Cameras 1 and 4 have different window numbers: the link waits, until
    // they share one.
    EXPECT_NE(nullptr, engine->inputs.cameras[1].featureLinks);
    engine->inputs.cameras[4].windowNumber = 3;
    ASSERT_EQ(S_OK, resolveFeatureLinks(*engine, &engine->inputs.cameras[1]));
    EXPECT_EQ(nullptr, engine->inputs.cameras[1].featureLinks);
    EXPECT_EQ(nullptr, engine->inputs.cameras[4].featureLinks);
    // The pair point was added last, so its feature is the last one of camera 1. Resolving the
    // link gives that feature a point with two observations again.
    const std::uint64_t last = engine->inputs.cameras[1].featureCount - 1;
    ASSERT_NE(nullptr, features[1][last].point);
    EXPECT_EQ(2u, features[1][last].point->observationCount);
}

// The border camera measures depths and a control point that cameras 3
// and 4 measure too: its clone copies the control observation after the
// features and the depths of everything it copies.
TEST_F(WindowDetach, CloneOfADepthCameraCopiesItsDepthsAndControlObservations)
{
    // The control point, its observations and the depth table are locals, while the cameras belong
    // to the fixture and outlive them. The pointers to them are therefore cleared at the end of
    // the test.
    SfmControlPoint controlPoint{};
    SfmControlObservation controls[3]{};
    SfmPoint* seen = nullptr;
    ASSERT_EQ(S_OK, engine->tracks.pointPool.takeNextSlot(&seen));
    *seen = SfmPoint{};
    seen->position[3] = 1.0;
    seen->flags = kPointControl;
    for (std::uint32_t k = 0; k < 3; ++k) {
        SfmCamera& camera = engine->inputs.cameras[2 + k];
        SfmControlObservation& o = controls[k];
        o.camera = 2 + k;
        o.x = o.measuredX = 0.01f * float(k);
        o.y = o.measuredY = -0.02f;
        // Control observations are numbered on from the features: with 14 features in camera 2,
        // its control observation gets index 14.
        o.featureIndex = static_cast<std::uint32_t>(camera.featureCount);
        o.controlPoint = &controlPoint;
        camera.controlObservations = &o;
        camera.controlObservationCount = 1;
        refreshControlFeature(engine->inputs, o);
        o.feature.point = seen;
        PointObservationNode* node = nullptr;
        ASSERT_EQ(S_OK, engine->tracks.observationPool.takeNextSlot(&node));
        node->feature = &o.feature;
        node->next = seen->observations;
        seen->observations = node;
        // The count is kept by hand next to the list, and both must agree.
        ++seen->observationCount;
        linkToCamera(&o.feature);
    }
    SfmPoint& sentinel = component->pointSentinel;
    seen->next = &sentinel;
    seen->previous = sentinel.previous;
    // Appends the point at the end of the ring. The old last point must be linked to the new one
    // before the sentinel's previous pointer is overwritten, or the way to it is lost.
    sentinel.previous->next = seen;
    sentinel.previous = seen;
    SfmCamera& border = engine->inputs.cameras[2];
    // One depth for each feature and one more for the control observation. The values all differ,
    // from 1.0 at index 0 to 8.0 at index 14, so a depth copied from the wrong place shows up.
    std::vector<float> depths(border.featureCount + 1);
    for (std::size_t i = 0; i < depths.size(); ++i)
        depths[i] = 1.0f + 0.5f * float(i);
    border.workingBlock->depthTable = depths.data();
    border.workingBlock->depthCount = static_cast<std::uint32_t>(depths.size());
    border.matchGroup = 77;

    ASSERT_EQ(S_OK, detachWindow(*engine, window, component));
    SfmCamera* clone = component->firstCamera;
    ASSERT_TRUE(clone->flags & kCameraClone);
    ASSERT_EQ(14u, clone->featureCount);
    ASSERT_EQ(1u, clone->controlObservationCount);
    EXPECT_EQ(77u, clone->matchGroup); // the border camera's group value
    SfmControlObservation& copy = clone->controlObservations[0];
    EXPECT_EQ(14u, copy.feature.index);
    // The index counts in the clone and the root index in the border camera. Both are 14 here
    // because the clone copied all 14 features.
    EXPECT_EQ(border.featureCount, copy.feature.rootIndex);
    EXPECT_EQ(&copy, controlObservationOf(featureAt(*clone, 14)));
    EXPECT_EQ(seen, copy.feature.point); // the copy joined the outside side
    const AdjustedCamera& block = *clone->workingBlock;
    ASSERT_EQ(15u, block.depthCount);
    ASSERT_NE(nullptr, block.depthTable);
    // The clone must have a table of its own, as the release below gives it up while the border
    // camera goes on using the original.
    EXPECT_NE(depths.data(), block.depthTable);
    // Compared through the root index, so the check does not depend on the order in which the
    // features were copied.
    for (std::uint32_t i = 0; i < 14; ++i)
        EXPECT_EQ(depths[clone->features[i].rootIndex], block.depthTable[i]);
    EXPECT_EQ(depths[border.featureCount], block.depthTable[14]);
    EXPECT_EQ(1.0, block.depthWeight);
    EXPECT_EQ(getCameraModelType(0x02000300), block.modelType);
    // Working and saved block share one table, so it must be freed once, not once per block.
    EXPECT_EQ(block.depthTable, clone->savedBlock->depthTable);

    // Folding back returns the copy's observation to the border camera's
    // own control observation and frees the clone's arrays.
    ASSERT_EQ(S_OK, releaseComponentClones(*engine, component));
    EXPECT_EQ(nullptr, clone->controlObservations);
    EXPECT_EQ(nullptr, clone->workingBlock->depthTable);
    EXPECT_EQ(seen, controls[0].feature.point);
    for (std::uint32_t k = 0; k < 3; ++k)
        engine->inputs.cameras[2 + k].controlObservations = nullptr, engine->inputs.cameras[2 + k].controlObservationCount = 0;
    border.workingBlock->depthTable = nullptr;
    border.workingBlock->depthCount = 0;
}

TEST_F(WindowDetach, WindowWithoutBorderIsLeftAsItIs)
{
    for (SfmCameraPair* pair : pairs)
        pair->flags &= ~kPairAccepted;
    // With cameras 3 to 5 added the window holds the whole chain, so nothing is left outside to
    // split from, and the pairs are no longer accepted either.
    ASSERT_EQ(S_OK, window.push(&engine->inputs.cameras[3]));
    ASSERT_EQ(S_OK, window.push(&engine->inputs.cameras[4]));
    ASSERT_EQ(S_OK, window.push(&engine->inputs.cameras[5]));
    EXPECT_EQ(0u, countBorderCameras(*engine, window.data(), 6));
    ASSERT_EQ(S_OK, detachWindow(*engine, window, component));
    EXPECT_EQ(0, component->cloneCount);
    for (SfmPoint* p : points)
        EXPECT_EQ(6u, p->observationCount);
    EXPECT_EQ(2u, pairPoint->observationCount);
    EXPECT_EQ(nullptr, engine->inputs.cameras[1].featureLinks);
}

TEST_F(WindowDetach, PendingCamerasAdjustInADetachedWindow)
{
    engine->settings.windowLimitShare = 0.7f;
    component->windowCounter = 2;
    // Each camera is pushed at the head, so going through 1 and then 0 leaves camera 0 in front of
    // camera 1.
    for (std::uint32_t c : {1u, 0u}) {
        engine->inputs.cameras[c].flags |= kCameraPending;
        engine->inputs.cameras[c].requestBits = kRequestWindow;
        engine->inputs.cameras[c].pendingNext = component->pendingCameras;
        component->pendingCameras = &engine->inputs.cameras[c];
    }
    engine->inputs.cameras[1].workingBlock->translation.x += 0.003;
    *engine->inputs.cameras[1].savedBlock = *engine->inputs.cameras[1].workingBlock;
    ASSERT_EQ(S_OK, adjustPendingComponent(workspace, component));
    // The pass must have stayed with a window; a full adjustment would leave no adjusted window to
    // look at.
    EXPECT_EQ(0u, component->passFlags & kComponentPassFullAdjustment);
    ASSERT_NE(nullptr, component->adjustedWindows);
    EXPECT_EQ(nullptr, component->refinedWindows);
    std::vector<std::uint32_t> members;
    for (SfmCamera* c = component->adjustedWindows->cameras; c; c = c->windowLink)
        members.push_back(c->cameraIndex);
    // Sorted because the order of the window's list is not part of the expectation. Camera 2 was
    // not pending and still belongs to the window, where it is the border camera with the clone.
    std::sort(members.begin(), members.end());
    EXPECT_EQ((std::vector<std::uint32_t>{0, 1, 2}), members);
    EXPECT_EQ(1, component->cloneCount);
    for (std::uint32_t c = 0; c < 3; ++c)
        EXPECT_EQ(2u, engine->inputs.cameras[c].windowNumber);
    // Camera 3 lies outside and keeps number 0, whereas the window took the counter's value 2.
    EXPECT_EQ(0u, engine->inputs.cameras[3].windowNumber);
    // The next pass adjusts the whole component and folds the clone back.
    component->passFlags = kComponentPassFullAdjustment;
    ASSERT_EQ(S_OK, adjustPendingComponent(workspace, component));
    EXPECT_EQ(0, component->cloneCount);
    EXPECT_EQ(nullptr, component->adjustedWindows);
    for (std::size_t k = 0; k < points.size(); ++k)
        EXPECT_EQ(6u, features[5][k].point->observationCount);
}

} // namespace
} // namespace vm::testing
