#include "applications/alignment/registration/camera_clones.h"
#include "applications/alignment/adjustment/tests/engine_scene.h"
#include "applications/alignment/constraints/ground_control.h"
#include "applications/alignment/tracks/point_union.h"

#include <vector>

namespace vm::testing {
namespace {

// Cameras 0-4 form the component; camera 5 (B) belongs to a component of
// its own and is registered into the first one as a clone.
struct CameraClones : EngineScene {
    void SetUp() override
    {
        EngineScene::SetUp();
        engine->inputs.cameras[4].nextInComponent = nullptr;
        other = &engine->componentSlots[1];
        other->firstCamera = b();
        b()->component = other;
        other->cameraCountInComponent = 1;
        component->cameraCountInComponent = 5;
        for (std::uint32_t j = engine->inputs.cameraCapacity; j-- > kCameras;) {
            SfmCamera& spare = engine->inputs.cameras[j];
            spare.flags = kCameraSpare;
            spare.nextFree = engine->inputs.freeCameras;
            engine->inputs.freeCameras = &spare;
        }
    }

    SfmCamera* b() { return &engine->inputs.cameras[5]; }

    // A feature of camera c seeing `world`, in no point.
    SfmFeature* addFeature(std::uint32_t c, const double world[3])
    {
        SfmCamera& camera = engine->inputs.cameras[c];
        SfmFeature& f = features[c][camera.featureCount];
        const ImageObservation o = observe(*camera.workingBlock, c, world);
        f = SfmFeature{};
        f.camera = &camera;
        f.cameraIndex = c;
        f.index = static_cast<std::uint32_t>(camera.featureCount++);
        f.x = o.x;
        f.y = o.y;
        return &f;
    }

    SfmCameraPair* pairOf(std::uint32_t a, std::uint32_t c)
    {
        SfmCameraPair* pair = nullptr;
        EXPECT_EQ(S_OK, engine->pairGraph.createPair(&engine->inputs.cameras[a], &engine->inputs.cameras[c], &pair));
        engine->pairGraph.linkPairToCameras(pair);
        pair->flags = kPairAccepted | kPairSameComponent;
        return pair;
    }

    // A match node of the pair between features of its two cameras.
    void addMatch(SfmCameraPair* pair, const SfmFeature* fa, const SfmFeature* fb, bool inlier, bool control)
    {
        FeatureMatch* node = nullptr;
        ASSERT_EQ(S_OK, engine->pairGraph.matchPool.takeNextSlot(&node));
        if (fa->camera != pair->cameras[0])
            std::swap(fa, fb);
        node->first = fa->index;
        node->second = fb->index;
        node->flags = inlier ? kMatchInlier : 0;
        FeatureMatch** list = &pair->matches[control ? 2 : 0];
        node->next = nullptr;
        while (*list)
            list = &(*list)->next;
        *list = node;
        (control ? pair->controlCount : pair->keptCount)++;
    }

    ClonePose poseOfB()
    {
        ClonePose pose{};
        pose.rotation = b()->workingBlock->rotation;
        pose.translation = b()->workingBlock->translation;
        pose.intrinsics = b()->workingBlock->intrinsics;
        return pose;
    }

    std::uint32_t pairCount(const SfmCamera* camera)
    {
        std::uint32_t n = 0;
        for (const SfmCameraPair* p = camera->pairs; p; p = p->links[p->cameras[0] == camera ? 0 : 1].next)
            ++n;
        return n;
    }

    // A control observation of camera c seeing `world`, numbered after the
    // camera's features (which must all be added first).
    SfmFeature* addControl(std::uint32_t c, const double world[3])
    {
        SfmCamera& camera = engine->inputs.cameras[c];
        SfmControlObservation& o = controls[c][camera.controlObservationCount];
        const ImageObservation seen = observe(*camera.workingBlock, c, world);
        o = SfmControlObservation{};
        o.camera = c;
        o.x = o.measuredX = seen.x;
        o.y = o.measuredY = seen.y;
        o.featureIndex = static_cast<std::uint32_t>(camera.featureCount + camera.controlObservationCount);
        o.controlPoint = &controlPoint;
        camera.controlObservations = controls[c];
        ++camera.controlObservationCount;
        refreshControlFeature(engine->inputs, o);
        return &o.feature;
    }

    SfmComponent* other = nullptr;
    SfmControlObservation controls[kCameras][2]{};
    SfmControlPoint controlPoint{};
};

const double kWorld[5][3] = {
    {0.1, 0.2, 0.3}, {-0.4, 0.1, 0.2}, {0.3, -0.3, -0.2}, {0.0, 0.4, -0.1}, {0.2, 0.0, 0.5}};

TEST_F(CameraClones, RegisteredCloneCopiesSupportedFeaturesOnceAndFoldsBack)
{
    SfmFeature* own[5];
    for (int k = 0; k < 5; ++k)
        own[k] = addFeature(5, kWorld[k]);
    SfmFeature* f1[3] = {addFeature(1, kWorld[0]), addFeature(1, kWorld[1]), addFeature(1, kWorld[2])};
    SfmFeature* f2[2] = {addFeature(2, kWorld[3]), addFeature(2, kWorld[4])};
    SfmFeature* f3 = addFeature(3, kWorld[0]);
    SfmFeature* ownControl[2] = {addControl(5, kWorld[2]), addControl(5, kWorld[4])};
    SfmFeature* c1 = addControl(1, kWorld[2]);
    SfmFeature* c2 = addControl(2, kWorld[4]);
    // Pair 1-B: two inliers, one outlier, one control match.
    SfmCameraPair* q1 = pairOf(1, 5);
    addMatch(q1, f1[0], own[0], true, false);
    addMatch(q1, f1[1], own[1], true, false);
    addMatch(q1, f1[2], own[2], false, false);
    addMatch(q1, c1, ownControl[0], false, true);
    // Pair 2-B: no inliers, one control match.
    SfmCameraPair* q2 = pairOf(2, 5);
    addMatch(q2, f2[0], own[3], false, false);
    addMatch(q2, c2, ownControl[1], false, true);
    // Pair 3-B: the feature matched in pair 1 again.
    SfmCameraPair* q3 = pairOf(3, 5);
    addMatch(q3, f3, own[0], true, false);

    SfmCameraPair* pairs[3] = {q1, q2, q3};
    EngineThreadState& thread = engine->threadStates[0];
    SfmCamera* clone = nullptr;
    ASSERT_EQ(S_OK, registerCameraClone(*engine, thread, component, b(), poseOfB(), 2, 3, pairs, &clone));
    ASSERT_NE(nullptr, clone);
    EXPECT_EQ(clone, component->firstCamera);
    EXPECT_EQ(1, component->cloneCount);
    EXPECT_EQ(6, component->cameraCountInComponent);
    EXPECT_EQ(b(), clone->self);
    // Features 0 and 1 (inliers), then copies of both control observations
    // numbered after them, naming B's control records as their roots.
    ASSERT_EQ(2u, clone->featureCount);
    for (std::uint32_t i = 0; i < 2; ++i) {
        EXPECT_EQ(i, clone->features[i].rootIndex);
        EXPECT_EQ(i, clone->features[i].index);
        EXPECT_EQ(clone, clone->features[i].camera);
    }
    ASSERT_EQ(2u, clone->controlObservationCount);
    for (std::uint32_t k = 0; k < 2; ++k) {
        SfmControlObservation& copy = clone->controlObservations[k];
        EXPECT_EQ(ownControl[k]->index, copy.feature.rootIndex);
        EXPECT_EQ(2 + k, copy.feature.index);
        EXPECT_EQ(2 + k, copy.featureIndex);
        EXPECT_EQ(clone->cameraIndex, copy.camera);
        EXPECT_EQ(&copy, controlObservationOf(featureAt(*clone, 2 + k)));
        EXPECT_EQ(&controlPoint, copy.controlPoint);
        EXPECT_EQ(nullptr, copy.next);
    }
    // Two registering pairs stand for their originals; the third adds
    // correspondences only. The link pair joins B and its clone.
    EXPECT_EQ(3u, pairCount(clone));
    EXPECT_EQ(2, q1->refCount);
    EXPECT_TRUE(q1->flags & kPairKeepOut);
    EXPECT_TRUE(q2->flags & kPairKeepOut);
    EXPECT_FALSE(q3->flags & kPairKeepOut);
    // Correspondences: 2 + 1 (pair 1), 1 (pair 2), 1 (pair 3); both of
    // feature 0's refer to one copy.
    ASSERT_EQ(5u, thread.correspondences.handedOut());
    std::vector<const FeatureCorrespondence*> toCopy0;
    for (std::uint64_t i = 0; i < thread.correspondences.handedOut(); ++i) {
        const FeatureCorrespondence& c = thread.correspondences[i];
        EXPECT_TRUE(c.a->camera == clone || c.b->camera == clone);
        if (c.a == &clone->features[0] || c.b == &clone->features[0])
            toCopy0.push_back(&c);
    }
    EXPECT_EQ(2u, toCopy0.size());

    // Points from the correspondences, then the fold-back.
    ASSERT_EQ(S_OK, linkCorrespondences(*engine, 7, thread.correspondences));
    SfmPoint* p0 = clone->features[0].point;
    ASSERT_NE(nullptr, p0);
    EXPECT_EQ(3u, p0->observationCount);
    ASSERT_EQ(S_OK, releaseComponentClones(*engine, component));
    EXPECT_EQ(0, component->cloneCount);
    EXPECT_EQ(5, component->cameraCountInComponent);
    EXPECT_EQ(&engine->inputs.cameras[0], component->firstCamera);
    EXPECT_TRUE(clone->flags & kCameraFreeRecord);
    EXPECT_EQ(clone, engine->inputs.freeCameras);
    EXPECT_EQ(0u, clone->featureCount);
    // B's own features took the copies' places in the points.
    EXPECT_EQ(p0, own[0]->point);
    EXPECT_EQ(3u, p0->observationCount);
    EXPECT_EQ(p0, f1[0]->point);
    EXPECT_EQ(p0, f3->point);
    EXPECT_EQ(nullptr, clone->controlObservations);
    ASSERT_NE(nullptr, ownControl[1]->point);
    EXPECT_EQ(c2->point, ownControl[1]->point);
    EXPECT_EQ(c1->point, ownControl[0]->point);
    // The originals are accepted again and hold their map reference only.
    EXPECT_EQ(1, q1->refCount);
    EXPECT_EQ(kPairAccepted, q1->flags & (kPairAccepted | kPairKeepOut));
    EXPECT_EQ(kPairAccepted, q2->flags & (kPairAccepted | kPairKeepOut));
    EXPECT_EQ(3u, pairCount(b()));
}

TEST_F(CameraClones, LonePointsAndLinksOnFoldBack)
{
    SfmFeature* own[3] = {addFeature(5, kWorld[0]), addFeature(5, kWorld[1]), addFeature(5, kWorld[2])};
    SfmFeature* f1[3] = {addFeature(1, kWorld[0]), addFeature(1, kWorld[1]), addFeature(1, kWorld[2])};
    SfmCameraPair* q1 = pairOf(1, 5);
    for (int k = 0; k < 3; ++k)
        addMatch(q1, f1[k], own[k], true, false);
    SfmCamera* clone = nullptr;
    SfmCameraPair* pairs[1] = {q1};
    ASSERT_EQ(S_OK, registerCameraClone(*engine, engine->threadStates[0], component, b(), poseOfB(), 1, 1, pairs,
                                        &clone));
    // Copy 1 and B's own feature 1 in one point: left alone with B's record
    // the point goes. Copy 0 likewise, but B's feature 0 has a measured depth.
    FeatureCorrespondence list[2] = {{&clone->features[0], own[0], 0, 0}, {&clone->features[1], own[1], 0, 0}};
    ASSERT_EQ(S_OK, linkCorrespondences(*engine, 3, list, 2));
    SfmPoint* deep = own[0]->point;
    SfmPoint* lone = own[1]->point;
    ASSERT_NE(nullptr, lone);
    ASSERT_NE(nullptr, deep);
    static const float depths[1] = {1.0f};
    b()->savedBlock->depthCount = 1;
    b()->savedBlock->depthTable = depths;
    // Copy 2 keeps a link to camera 1's feature, which has another window.
    ASSERT_EQ(S_OK, addFeatureLink(*engine, &clone->features[2], f1[2]));
    engine->inputs.cameras[1].windowNumber = 4;

    ASSERT_EQ(S_OK, releaseComponentClones(*engine, component));
    EXPECT_EQ(nullptr, own[1]->point);
    EXPECT_TRUE(lone->flags & kPointRejected);
    EXPECT_EQ(deep, own[0]->point);
    EXPECT_EQ(1u, deep->observationCount);
    EXPECT_TRUE(deep->flags & kPointFromDepth);
    // The link moved to B's own feature and waits.
    ASSERT_NE(nullptr, b()->featureLinks);
    EXPECT_EQ(own[2], b()->featureLinks->feature);
    EXPECT_EQ(nullptr, b()->featureLinks->next);
    EXPECT_EQ(f1[2], engine->inputs.cameras[1].featureLinks->feature);
    // Once both share a window number the link becomes a point.
    b()->windowNumber = 4;
    component->state = kSlotComponent;
    ASSERT_EQ(S_OK, resolveFeatureLinks(*engine, b()));
    EXPECT_EQ(nullptr, b()->featureLinks);
    EXPECT_EQ(nullptr, engine->inputs.cameras[1].featureLinks);
    ASSERT_NE(nullptr, own[2]->point);
    EXPECT_EQ(own[2]->point, f1[2]->point);
}

TEST_F(CameraClones, PairBetweenClonesMovesToTheRootThenFrees)
{
    SfmCamera* k1 = nullptr;
    SfmCamera* k2 = nullptr;
    ASSERT_EQ(S_OK, cloneCamera(*engine, &engine->inputs.cameras[1], &k1));
    ASSERT_EQ(S_OK, cloneCamera(*engine, &engine->inputs.cameras[2], &k2));
    for (SfmCamera* k : {k1, k2}) {
        k->component = component;
        k->nextInComponent = component->firstCamera;
        component->firstCamera = k;
        ++component->cameraCountInComponent;
        ++component->cloneCount;
    }
    SfmCameraPair* origin = pairOf(1, 2);
    SfmCameraPair* between = nullptr;
    ASSERT_EQ(S_OK, makeClonePair(engine->pairGraph, k1, k2, kPairMadeForClone | kPairAccepted, &between));
    between->origin = origin;
    ++origin->refCount;
    origin->flags = (origin->flags & ~kPairAccepted) | kPairKeepOut;

    // Fold k1 back first, by hand.
    std::lock_guard<CriticalSection> lock(engine->mainLock);
    SfmCamera** link = &component->firstCamera;
    while (*link != k1)
        link = &(*link)->nextInComponent;
    *link = k1->nextInComponent;
    ASSERT_EQ(S_OK, mergeCloneIntoSource(*engine, k1));
    // The pair now joins camera 1 and clone k2.
    EXPECT_EQ(&engine->inputs.cameras[1], between->cameras[0]);
    EXPECT_EQ(k2, between->cameras[1]);
    EXPECT_EQ(2, origin->refCount);
    ASSERT_EQ(S_OK, releaseComponentClones(*engine, component));
    EXPECT_EQ(0, component->cloneCount);
    EXPECT_TRUE(between->flags & kPairRetired);
    EXPECT_EQ(1, origin->refCount);
    EXPECT_EQ(kPairAccepted, origin->flags & (kPairAccepted | kPairKeepOut));
}

TEST_F(CameraClones, NoSpareRecordIsAnInternalError)
{
    engine->inputs.freeCameras = nullptr;
    SfmCamera* clone = reinterpret_cast<SfmCamera*>(this);
    EXPECT_EQ(E_UNEXPECTED, cloneCamera(*engine, b(), &clone));
    EXPECT_EQ(nullptr, clone);
    SfmCameraPair* pairs[1] = {nullptr};
    EXPECT_EQ(E_UNEXPECTED, registerCameraClone(*engine, engine->threadStates[0], component, b(), poseOfB(), 0, 0,
                                                pairs, &clone));
    EXPECT_EQ(0, component->cloneCount);
}

} // namespace
} // namespace vm::testing
