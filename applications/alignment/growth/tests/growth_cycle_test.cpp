/*
 * Runs synthetic image sets through loading, matching and, for the larger fixtures, the complete
 * registration loop, then damages the result in a controlled way and calls one growth, merge or
 * scheduling function directly. The fixtures build on one another: a six-image scene registered
 * into one component, and on top of it a scene whose last camera has been detached and given a
 * wrong pose. The tests edit engine state by hand, so component links, slot states, reference
 * counts and stamps have to be left as the called function expects to find them. Helpers that
 * assert return only from themselves, so a failed precondition is recorded while the calling test
 * runs on. Smaller tests use stack-built pairs and link nodes to check ordering, thresholds and
 * duplicate handling.
 */
#include "applications/alignment/growth/component_merge.h"
#include "applications/alignment/engine/pair_links.h"
#include "applications/alignment/growth/component_passes.h"
#include "applications/alignment/growth/growth_cycle.h"
#include "applications/alignment/growth/registration_loop.h"
#include "applications/alignment/growth/tests/registration_scene.h"
#include "applications/alignment/matching/match_collection.h"
#include "applications/alignment/registration/camera_clones.h"
#include "applications/alignment/registration/image_resection.h"
#include "applications/core/math/ellipsoid.h"

#include <cmath>
#include <cstring>

namespace vm::testing {
namespace {

// Compares the bytes that precede `carried`, so equality is exact with no tolerance: it proves
// that one block was copied from the other, not that two estimates agree. Whatever lies from
// `carried` onwards may differ.
bool sameParameters(const AdjustedCamera& a, const AdjustedCamera& b)
{
    return std::memcmp(&a, &b, offsetof(AdjustedCamera, carried)) == 0;
}

// Six images registered into one component, then taken apart again by the
// tests.
struct RegisteredScene : RegistrationScene {
    void SetUp() override
    {
        RegistrationScene::SetUp();
        makeScene(6, 900);
        loadAndMatch();
        // The loop returns S_OK when one live component remains and 1 when it gives up earlier, so
        // this also demands that all six images joined. Only then does camera 0's component stand
        // for the whole scene.
        ASSERT_EQ(S_OK, runRegistrationLoop(*engine));
        ASSERT_EQ(1, engine->componentCount);
        component = engine->inputs.cameras[0].component;
    }

    // Camera x leaves the component for a single-camera slot of its own.
    void detach(SfmCamera* x)
    {
        // Walks the addresses of the links rather than the cameras, so removing the first camera
        // needs no special case. x must be on this list, because the counts below change whether
        // or not it was found.
        for (SfmCamera** link = &component->firstCamera; *link; link = &(*link)->nextInComponent) {
            if (*link == x) {
                *link = x->nextInComponent;
                break;
            }
        }
        SfmComponent* single = nullptr;
        ASSERT_EQ(S_OK, engine->componentSlots.takeFreeComponent(&single));
        single->state = kSlotSingleCamera;
        single->firstCamera = x;
        single->cameraCountInComponent = 1;
        single->pendingPairs = single->linkPairs = nullptr;
        single->pendingCameras = nullptr;
        // -1 means the component is not on the work list; queueComponent replaces it with an entry
        // number.
        single->passMarker = -1;
        x->nextInComponent = nullptr;
        x->component = single;
        // The old component loses a camera and the engine gains a live slot, so after the set-up
        // the count goes from 1 to 2. The pairs of x are left as they are, which is what lets
        // itemFor find its ways back into the component.
        --component->cameraCountInComponent;
        ++engine->componentCount;
    }

    // The work item of camera x joined to the component by all its pairs.
    void itemFor(SfmCamera* x, GrowthWorkItem& item)
    {
        // Collects the verified pairs of x whose other camera is still in the component. The first
        // one found becomes the main pair and is also pairs[0], which the tests rely on when they
        // pass a count of 1 to mean the main pair alone.
        item.mainPair = nullptr;
        ASSERT_EQ(S_OK, item.pairs.setSize(0));
        for (SfmCameraPair* p = x->pairs; p; p = nextPairOf(p, x)) {
            SfmCamera* other = p->cameras[0] == x ? p->cameras[1] : p->cameras[0];
            if (other->component != component || !(p->flags & kPairVerified))
                continue;
            if (!item.mainPair)
                item.mainPair = p;
            ASSERT_EQ(S_OK, item.pairs.push(p));
        }
        ASSERT_NE(nullptr, item.mainPair);
        item.posePairCount = static_cast<std::uint32_t>(item.pairs.size());
        // Tests that never hand the item to addCameraToComponent take this reference back
        // themselves.
        ++item.mainPair->refCount; // the work item's reference
    }

    SfmComponent* component = nullptr;
};

// The registration is refused, not failed: the call still returns S_OK, and the refusal shows in
// the slot state, the poses and the main pair's reject code.
TEST_F(RegisteredScene, AFailedRegistrationLeavesTheSavedPoseAndRestoresTheCurrentOne)
{
    SfmCamera* x = &engine->inputs.cameras[5];
    detach(x);
    GrowthWorkItem item;
    itemFor(x, item);
    // The features no longer show the scene: the pose cannot be found.
    std::mt19937 scramble(3);
    // The fixed seed keeps runs repeatable. x falls within 0.45 of zero and y within 0.45 * 0.6 =
    // 0.27, so the features stay spread over an image-like area and only their agreement with the
    // scene is lost.
    std::uniform_real_distribution<float> u(-0.45f, 0.45f);
    for (std::uint64_t i = 0; i < x->featureCount; ++i) {
        x->features[i].x = u(scramble);
        x->features[i].y = u(scramble) * 0.6f;
    }
    const AdjustedCamera saved = *x->savedBlock;
    // A current block that differs from the saved one, as an earlier
    // refinement may leave it.
    x->workingBlock->translation.x += 3.0;
    // With the working block now different from the saved one, the equality checked at the end can
    // only come from the saved block being copied back. Comparing against the local copy as well
    // rules out the opposite direction, where the damaged block would overwrite the saved one.
    x->workingBlock->intrinsics.focal = 7.5;

    GrowthThreadState growth;
    ASSERT_EQ(S_OK, initPairSelectionState(growth.selection, engine->settings, engine->inputs.cameraCount));
    growth.resection.reset(new ResectionWorker);
    ASSERT_EQ(S_OK, initResectionWorker(*growth.resection, engine->settings));
    ASSERT_EQ(S_OK, addCameraToComponent(*engine, 0, growth, item));

    EXPECT_EQ(kSlotSingleCamera, x->component->state);
    EXPECT_TRUE(sameParameters(saved, *x->savedBlock));
    EXPECT_TRUE(sameParameters(*x->savedBlock, *x->workingBlock));
    EXPECT_NE(0u, item.mainPair->rejectCode);
}

TEST_F(RegisteredScene, RelinkingAReworkedCameraDropsTheReferenceOfEachReleasedNode)
{
    SfmCamera* x = &engine->inputs.cameras[2];
    // One accepted link of x in the component's link list, its node holding
    // one reference.
    SfmCameraPair* pair = nullptr;
    for (SfmCameraPair* p = x->pairs; p && !pair; p = nextPairOf(p, x))
        if (p->flags & kPairVerified)
            pair = p;
    ASSERT_NE(nullptr, pair);
    PairLinkNode* node = nullptr;
    // The registration run may or may not have left a link node for this pair. If there is none,
    // one is built with its list entry, its reference and its flag together, so that the test
    // starts from the same state either way.
    for (PairLinkNode* n = component->linkPairs; n; n = n->next)
        if (n->pair == pair)
            node = n;
    if (!node) {
        ASSERT_EQ(S_OK, engine->schedule.linkNodePool.takeNextSlot(&node));
        node->pair = pair;
        node->next = component->linkPairs;
        component->linkPairs = node;
        ++pair->refCount;
        pair->flags |= kPairLinkedFromComponent;
    }
    ASSERT_TRUE(pair->flags & kPairLinkedFromComponent);
    addPendingCamera(x, kMarkReworked);
    // Read after the node's reference is in place and the camera is marked, so the expected drop
    // of one is the node's reference alone.
    const std::int32_t before = pair->refCount;

    ASSERT_EQ(S_OK, relinkReworkedCameraPairs(*engine, component));
    EXPECT_EQ(before - 1, pair->refCount);
    EXPECT_FALSE(pair->flags & kPairLinkedFromComponent);
    EXPECT_FALSE(pair->flags & kPairRetired);
    // The node must leave the component's list and turn up on the free list. Checking only one of
    // the two would miss a node that is lost or one that is on both lists.
    for (PairLinkNode* n = component->linkPairs; n; n = n->next)
        EXPECT_NE(pair, n->pair);
    bool freed = false;
    for (PairLinkNode* n = engine->schedule.freeLinkNodes; n; n = n->next)
        freed = freed || n == node;
    EXPECT_TRUE(freed);
    EXPECT_TRUE(engine->schedule.guidedPairs.empty());
}

// The rays and the points come from the same registered component, so the two frames coincide and
// the right scale is 1. That accepted answer is the control for the second call, which differs
// only in the focal length of camera 0.
TEST_F(RegisteredScene, AResectedCameraWithASingularProjectionFailsTheScaleRoute)
{
    // Rays of camera 1 to the tracks it sees: with the identity between the
    // frames the scale about camera 0 is found.
    MergeWorker worker;
    ASSERT_EQ(S_OK, initMergeWorker(worker));
    SfmCamera& ray = engine->inputs.cameras[1];
    for (std::uint64_t i = 0; i < ray.featureCount; ++i) {
        const SfmFeature& f = ray.features[i];
        // Features without a point have nothing to pair the ray with, and points seen by fewer
        // than three images are left out as weakly determined.
        if (!f.point || f.point->observationCount < 3)
            continue;
        RayPointCorrespondence item{};
        const float xy[2] = {f.x, f.y};
        double c[3], d[3];
        backProjectObservation(*ray.savedBlock, xy, c, d);
        item.origin = {c[0], c[1], c[2]};
        item.direction = {d[0], d[1], d[2]};
        std::memcpy(item.point, f.point->position, sizeof item.point);
        item.camera = ray.cameraIndex;
        item.imagePoint[0] = f.x;
        item.imagePoint[1] = f.y;
        ASSERT_EQ(S_OK, worker.cross.push(item));
    }
    ASSERT_GT(worker.cross.size(), 20u);
    const std::uint32_t n = static_cast<std::uint32_t>(worker.cross.size());
    SfmCamera& r = engine->inputs.cameras[0];
    SfmCameraPair* pairs[1] = {r.pairs};
    const Matrix3 identity = Matrix3::identity();
    const Vector3 zero{0.0, 0.0, 0.0};
    SimilarityTransform out = SimilarityTransform::identity();
    // A start value that is not the expected code shows that the call writes its verdict.
    std::int32_t code = -1;
    ASSERT_EQ(S_OK, solveScaleFromResection(*engine, worker, *r.savedBlock, &r, identity, zero, 1, pairs, 0, n, 0, 0,
                                            &out, &code));
    ASSERT_EQ(kGrowthAccepted, code);
    EXPECT_NEAR(1.0, out.scale, 0.02);

    // A zero focal leaves the accepted projection without an inverse.
    r.savedBlock->intrinsics.focal = 0.0;
    // 42 is a marker: if it survives, the failed route left the output transform untouched. The
    // reject code is cleared for the same reason, so that the code read afterwards belongs to the
    // second call.
    out.scale = 42.0;
    pairs[0]->rejectCode = 0;
    ASSERT_EQ(S_OK, solveScaleFromResection(*engine, worker, *r.savedBlock, &r, identity, zero, 1, pairs, 0, n, 0, 0,
                                            &out, &code));
    EXPECT_EQ(kGrowthPend, code);
    EXPECT_EQ(kReasonTooFewSupporting, pairs[0]->rejectCode);
    EXPECT_EQ(42.0, out.scale);
}

namespace {

// Gives the thread state its own selection state, resection worker and merge worker. These have to
// exist before the growth functions are called with it.
void prepareGrowth(SfmEngine& engine, GrowthThreadState& growth)
{
    ASSERT_EQ(S_OK, initPairSelectionState(growth.selection, engine.settings, engine.inputs.cameraCount));
    growth.resection.reset(new ResectionWorker);
    ASSERT_EQ(S_OK, initResectionWorker(*growth.resection, engine.settings));
    growth.merge.reset(new MergeWorker);
    ASSERT_EQ(S_OK, initMergeWorker(*growth.merge));
}

// A camera maps X to R X + t, so its centre is -R^T t; the sum runs down column k of the rotation,
// which is the transpose's row. With an identity rotation and t = (1, 2, 3) the centre is (-1, -2,
// -3).
Vector3 centreOf(const AdjustedCamera& b)
{
    Vector3 c;
    for (int k = 0; k < 3; ++k)
        (&c.x)[k] = -(b.rotation(0, k) * b.translation.x + b.rotation(1, k) * b.translation.y +
                      b.rotation(2, k) * b.translation.z);
    return c;
}

double distanceOf(const Vector3& a, const Vector3& b)
{
    return std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) + (a.z - b.z) * (a.z - b.z));
}

} // namespace

// Camera 5 leaves the component with a wrong pose, as if the merge had
// carried it badly; the points of its features are forgotten, so only its
// own side of each pair fails.
struct ReexaminedScene : RegisteredScene {
    // The true pose is copied before anything is disturbed. The slot is then turned from a single
    // camera into a component, since this fixture plays a component being merged, and the item's
    // reference is returned because only its pair list is used.
    void SetUp() override
    {
        RegisteredScene::SetUp();
        x = &engine->inputs.cameras[5];
        truth5 = *x->savedBlock;
        detach(x);
        x->component->state = kSlotComponent;
        itemFor(x, item);
        --item.mainPair->refCount;
        for (std::uint64_t i = 0; i < x->featureCount; ++i)
            x->features[i].point = nullptr;
        // A rotation keeps lengths, so the centre moves by sqrt(0.8^2 + 0.3^2), about 0.85. This
        // is well over the 0.5 by which a test later tells the wrong pose from the true one.
        x->savedBlock->translation.x += 0.8;
        x->savedBlock->translation.y -= 0.3;
        *x->workingBlock = *x->savedBlock;
        prepareGrowth(*engine, growth);
    }

    // The anchors as the merge collects them: the partner of the main pair
    // first, camera 5 second.
    void collectAnchors(std::uint64_t count)
    {
        // Both anchors share one item array: the partner's tracks come first and those of camera 5
        // start at second.offset. The order of the two calls therefore matters, and so does
        // emptying the array first.
        EngineThreadState& state = engine->threadStates[0];
        first.camera = item.mainPair->cameras[0] == x ? item.mainPair->cameras[1] : item.mainPair->cameras[0];
        second.camera = x;
        // fetch_add returns the old value, so adding one gives the stamp just reached. Both
        // collections use that same stamp and so count as one pass.
        const std::int32_t stamp = engine->passStamp.fetch_add(1) + 1;
        ASSERT_EQ(S_OK, growth.items.setSize(0));
        ASSERT_EQ(S_OK, collectImageTracks(state, first.camera, stamp, count, item.pairs.data(), growth.items,
                                           &first.counts));
        second.offset = static_cast<std::uint32_t>(growth.items.size());
        ASSERT_EQ(S_OK, collectImageTracks(state, x, stamp, count, item.pairs.data(), growth.items, &second.counts));
    }

    SfmCamera* x = nullptr;
    AdjustedCamera truth5{};
    GrowthWorkItem item;
    GrowthThreadState growth;
    MergeAnchor first, second;
};

// The failing pairs are to share one clone instead of getting one each. The image itself keeps its
// wrong pose, while the clone takes the pose that the pairs support.
TEST_F(ReexaminedScene, AnImageRegisteredAgainThroughItsFailingPairsGetsOneInstanceWithAllOfThem)
{
    const std::uint64_t count = item.pairs.size();
    ASSERT_GE(count, 2u);
    collectAnchors(count);
    std::uint64_t active = count;
    ASSERT_EQ(S_OK, reexamineMergePairs(*engine, 0, growth, first, second, nullptr, nullptr, &active,
                                        item.pairs.data()));
    EXPECT_EQ(count, active);
    SfmComponent* own = x->component;
    // The clone is expected at the head of the component's camera list, in front of x.
    ASSERT_EQ(1, own->cloneCount);
    SfmCamera* instance = own->firstCamera;
    ASSERT_NE(x, instance);
    EXPECT_TRUE(instance->flags & kCameraClone);
    // The instance carries the pose the pairs give; the image keeps its own.
    EXPECT_LT(distanceOf(centreOf(truth5), centreOf(*instance->savedBlock)), 0.05);
    EXPECT_GT(distanceOf(centreOf(truth5), centreOf(*x->savedBlock)), 0.5);
    EXPECT_TRUE(sameParameters(*x->savedBlock, *x->workingBlock));
    // Counts the clone's pairs that replace an original one. The pair linking the clone to its
    // image is also made for the clone, so it is excluded by its own flag; without that the count
    // would be one too high.
    std::uint32_t standIns = 0;
    for (SfmCameraPair* p = instance->pairs; p; p = nextPairOf(p, instance))
        standIns += (p->flags & kPairMadeForClone) && !(p->flags & kPairCloneLink) ? 1 : 0;
    EXPECT_EQ(count, standIns);
    for (std::uint64_t i = 0; i < count; ++i) {
        EXPECT_FALSE(item.pairs[i]->flags & kPairReexamined);
        EXPECT_TRUE(item.pairs[i]->flags & kPairFedClone);
    }
    EXPECT_GT(engine->threadStates[0].correspondences.handedOut(), 0u);
}

TEST_F(ReexaminedScene, ARefusedRegistrationThroughOneFailingPairMakesNoInstance)
{
    // The image's features no longer show the scene: its registration
    // through the main pair alone is refused.
    std::mt19937 scramble(5);
    std::uniform_real_distribution<float> u(-0.45f, 0.45f);
    for (std::uint64_t i = 0; i < x->featureCount; ++i) {
        x->features[i].x = u(scramble);
        x->features[i].y = u(scramble) * 0.6f;
    }
    collectAnchors(1);
    // The same refusal is run without and then with one control match on the main pair. `active`
    // is both input and output, so it is set back to 1 for each run; it must end at 0 in the first
    // and stay at 1 in the second.
    for (bool trusted : {false, true}) {
        item.mainPair->controlCount = trusted ? 1 : 0;
        std::uint64_t active = 1;
        ASSERT_EQ(S_OK, reexamineMergePairs(*engine, 0, growth, first, second, nullptr, nullptr, &active,
                                            item.pairs.data()));
        EXPECT_EQ(0, x->component->cloneCount);
        EXPECT_EQ(x, x->component->firstCamera);
        // Without trusted matches the pair is dropped; with them it stays.
        EXPECT_EQ(trusted ? 1u : 0u, active);
        EXPECT_TRUE(sameParameters(*x->savedBlock, *x->workingBlock));
    }
    item.mainPair->controlCount = 0;
}

// Moves a component from one geographic origin to another and checks that points, copied
// correspondences and camera poses move together. The origins differ in all three coordinates, so
// the turn between the local frames counts as well as the shift.
TEST_F(RegisteredScene, GeoreferencedComponentsJoinThroughTheirLocalFrames)
{
    const Ellipsoid grs80;
    const Vector3 o1 = grs80.geodeticToEcef(0.82, 0.21, 310.0);
    const Vector3 o2 = grs80.geodeticToEcef(0.8201, 0.2102, 290.0);
    const Matrix3 l1 = grs80.localFrameAtEcef(o1);
    const Matrix3 l2 = grs80.localFrameAtEcef(o2);
    component->origin[0] = o1.x;
    component->origin[1] = o1.y;
    component->origin[2] = o1.z;
    // Correspondences of camera 0 whose copied positions must follow.
    EngineThreadState& state = engine->threadStates[0];
    SfmCamera* c0 = &engine->inputs.cameras[0];
    std::vector<SfmCameraPair*> pairs;
    for (SfmCameraPair* p = c0->pairs; p; p = nextPairOf(p, c0))
        if (p->flags & kPairVerified)
            pairs.push_back(p);
    PoseCorrespondenceList items;
    TrackCollection counts{};
    ASSERT_EQ(S_OK, collectImageTracks(state, c0, engine->passStamp.fetch_add(1) + 1, pairs.size(), pairs.data(),
                                       items, &counts));
    ASSERT_GT(counts.totalItems, 10u);
    // Positions are homogeneous, so they are divided by the fourth coordinate before use.
    SfmPoint* point = poseCorrespondencePoint(items[0]);
    const double w = point->position[3];
    const Vector3 local{point->position[0] / w, point->position[1] / w, point->position[2] / w};
    // The point in the camera's own frame, R X + t, taken before the move. A change of world frame
    // must not alter it, which makes it the reference for the pose check at the end.
    const Vector3 seen = [&] {
        Vector3 r;
        multiplyMatrix3Vector(c0->savedBlock->rotation, local, r);
        return Vector3{r.x + c0->savedBlock->translation.x, r.y + c0->savedBlock->translation.y,
                       r.z + c0->savedBlock->translation.z};
    }();

    // The same origin: nothing moves.
    const AdjustedCamera before = *c0->savedBlock;
    // A count of 0 with a null list is a valid call: there are then no copied positions to update.
    transferGeoreferencedComponent(component, component->origin, 0, nullptr);
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR((&local.x)[k], point->position[k] / w, 1e-9);
    EXPECT_NEAR(before.translation.x, c0->savedBlock->translation.x, 1e-9);

    const double firstOrigin[3] = {o2.x, o2.y, o2.z};
    transferGeoreferencedComponent(component, firstOrigin, counts.totalItems, items.data());
    // The point: L2 (o1 + L1^T X - o2).
    Vector3 earth;
    multiplyMatrix3Vector(transposed(l1), local, earth);
    const Vector3 offset{o1.x + earth.x - o2.x, o1.y + earth.y - o2.y, o1.z + earth.z - o2.z};
    Vector3 expected;
    multiplyMatrix3Vector(l2, offset, expected);
    for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR((&expected.x)[k], point->position[k] / point->position[3], 1e-6);
        // The copy in the correspondence is homogeneous too, so the expected coordinate is
        // multiplied by the fourth one before comparing. A copy left behind would still hold the
        // position relative to the old origin.
        EXPECT_NEAR((&expected.x)[k] * point->position[3], items[0].point[k], 1e-6);
    }
    // The camera sees the point where it saw it before; the working pose
    // follows the saved one.
    Vector3 r;
    // Uses the fourth coordinate read before the move, so the comparison also relies on the
    // transfer leaving it unchanged.
    const Vector3 moved{point->position[0] / w, point->position[1] / w, point->position[2] / w};
    multiplyMatrix3Vector(c0->savedBlock->rotation, moved, r);
    EXPECT_NEAR(seen.x, r.x + c0->savedBlock->translation.x, 1e-6);
    EXPECT_NEAR(seen.y, r.y + c0->savedBlock->translation.y, 1e-6);
    EXPECT_NEAR(seen.z, r.z + c0->savedBlock->translation.z, 1e-6);
    EXPECT_TRUE(sameParameters(*c0->savedBlock, *c0->workingBlock));
}

// The first pose pair places the camera itself and each later one adds a clone. With five pairs,
// for example, x joins the component, four clones are made and four original pairs are marked to
// be kept out.
TEST_F(RegisteredScene, InconsistentPosePairsThatEachGiveAPoseAddClonesAfterTheFirst)
{
    SfmCamera* x = &engine->inputs.cameras[5];
    const AdjustedCamera truth = *x->savedBlock;
    detach(x);
    GrowthWorkItem item;
    itemFor(x, item);
    const std::uint64_t count = item.pairs.size();
    ASSERT_GE(count, 2u);
    // An agreement no pair can reach: every pose pair is inconsistent, and
    // each one alone gives the camera a pose.
    engine->settings.poseAgreementFloor = 1.5f;
    GrowthThreadState growth;
    prepareGrowth(*engine, growth);
    ASSERT_EQ(S_OK, addCameraToComponent(*engine, 0, growth, item));
    ASSERT_EQ(component, x->component);
    EXPECT_EQ(std::int32_t(count - 1), component->cloneCount);
    std::uint32_t clones = 0;
    for (SfmCamera* c = component->firstCamera; c; c = c->nextInComponent) {
        if (!(c->flags & kCameraClone))
            continue;
        ++clones;
        EXPECT_LT(distanceOf(centreOf(truth), centreOf(*c->savedBlock)), 0.1);
    }
    EXPECT_EQ(count - 1, clones);
    // The first pose is the camera's own; it is saved and current alike.
    EXPECT_LT(distanceOf(centreOf(truth), centreOf(*x->savedBlock)), 0.1);
    EXPECT_TRUE(sameParameters(*x->savedBlock, *x->workingBlock));
    // The later pairs are stood in for by the clones' pairs.
    std::uint32_t keptOut = 0;
    for (std::uint64_t i = 0; i < count; ++i)
        keptOut += (item.pairs[i]->flags & kPairKeepOut) ? 1 : 0;
    EXPECT_EQ(count - 1, keptOut);
}

// Two forests over the cameras decide which links are kept: a pair is taken if it joins two
// separate sets in the first forest or, failing that, in the second. The third argument of
// findCameraSet is a camera index and the second picks the forest.
TEST_F(RegisteredScene, TheLinkForestsChooseEachPairOnce)
{
    ASSERT_EQ(S_OK, resetCameraSets(*engine));
    // Three cameras: the two strongest links join the first forest, the
    // third the second one; every later offer is refused.
    SfmCameraPair ab{}, bc{}, ac{}, ad{}, cd{}, bd{}, again{};
    SfmCamera* a = &engine->inputs.cameras[0];
    SfmCamera* b = &engine->inputs.cameras[1];
    SfmCamera* c = &engine->inputs.cameras[2];
    SfmCamera* d = &engine->inputs.cameras[3];
    auto make = [](SfmCameraPair& p, SfmCamera* x, SfmCamera* y, std::uint32_t inliers) {
        p.cameras[0] = x;
        p.cameras[1] = y;
        p.inlierCount = inliers;
    };
    make(ab, a, b, 90);
    make(bc, b, c, 80);
    make(ac, a, c, 70);
    make(ad, a, d, 60);
    make(cd, c, d, 50);
    make(bd, b, d, 40);
    make(again, b, c, 80);
    // The list starts as 70, 90, 80, so the sort has to move its head and return a new one.
    PairLinkNode nodes[3] = {{&ac, nullptr}, {&ab, nullptr}, {&bc, nullptr}};
    nodes[0].next = &nodes[1];
    nodes[1].next = &nodes[2];
    PairLinkNode* sorted = sortPairLinksByInliers(&nodes[0]);
    ASSERT_EQ(&ab, sorted->pair);
    EXPECT_EQ(&bc, sorted->next->pair);
    EXPECT_EQ(&ac, sorted->next->next->pair);
    EXPECT_TRUE(joinCameraSets(*engine, &ab));
    EXPECT_TRUE(joinCameraSets(*engine, &bc));
    EXPECT_EQ(findCameraSet(*engine, 0, 0), findCameraSet(*engine, 0, 2));
    EXPECT_TRUE(joinCameraSets(*engine, &ac)); // the second forest
    // a and b are still apart in the second forest, which so far joins only a and c. The refusal
    // therefore comes from this pair having been taken already, not from the forests being full.
    EXPECT_FALSE(joinCameraSets(*engine, &ab)); // offered once
    // A fourth camera: the first forest takes a-d, the second c-d and b-d;
    // both forests then span all four and refuse any further pair.
    EXPECT_TRUE(joinCameraSets(*engine, &ad));
    EXPECT_EQ(findCameraSet(*engine, 0, 0), findCameraSet(*engine, 0, 3));
    // a-d went into the first forest, so the second still has d on its own. c-d and then b-d
    // complete it.
    EXPECT_NE(findCameraSet(*engine, 1, 0), findCameraSet(*engine, 1, 3));
    EXPECT_TRUE(joinCameraSets(*engine, &cd));
    EXPECT_TRUE(joinCameraSets(*engine, &bd));
    // A separate pair object that was never offered before, so this refusal does come from both
    // forests already connecting b and c.
    EXPECT_FALSE(joinCameraSets(*engine, &again));
}

// Counts 5, 7, 5, 7 must come out as nodes 1, 3, 0, 2: larger counts first and ties in their
// original order, which keeps the choice of links repeatable.
TEST(PairLinkOrder, EqualCountsKeepTheirListOrder)
{
    SfmCameraPair p[4]{};
    const std::uint32_t counts[4] = {5, 7, 5, 7};
    PairLinkNode nodes[4];
    for (int i = 0; i < 4; ++i) {
        p[i].inlierCount = counts[i];
        nodes[i] = {&p[i], i < 3 ? &nodes[i + 1] : nullptr};
    }
    PairLinkNode* n = sortPairLinksByInliers(&nodes[0]);
    const SfmCameraPair* want[4] = {&p[1], &p[3], &p[0], &p[2]};
    for (const SfmCameraPair* w : want) {
        ASSERT_NE(nullptr, n);
        EXPECT_EQ(w, n->pair);
        n = n->next;
    }
}

TEST_F(RegistrationScene, JudgementOfSupportFollowsItsThresholds)
{
    makeScene(2, 50);
    loadAndMatch();
    const AlignmentSettings& s = engine->settings;
    // The cases are built from the settings, so they follow a change of either threshold.
    // growthMinimum must be at least 1, because floor - 1 is computed unsigned.
    const std::uint32_t floor = static_cast<std::uint32_t>(s.growthMinimum);
    const std::uint32_t need = static_cast<std::uint32_t>(s.requiredInliers);
    const SfmCamera* x = &engine->inputs.cameras[0];
    struct Case {
        std::uint32_t h, g, u, b, c;
        std::int32_t code;
        std::uint32_t reason;
    } cases[] = {
        {0, 0, 1000, 0, floor - 1, kGrowthTooLittleSupport, kReasonTooFewCorrespondences},
        {0, 0, 1000, 1, floor - 1, kGrowthAccepted, kReasonTooFewCorrespondences}, // a control match passes
        {0, 0, 0, 0, floor, need > floor ? kGrowthTooLittleSupport : kGrowthAccepted,
         need > floor ? kReasonTooFewSupporting : 0},
        {0, 0, need, 0, need, kGrowthAccepted, 0},
        {need, 0, 0, 0, need, kGrowthReworkNeighbours, 0}, // half the support is weak
        {need, need, 0, 0, need, kGrowthReworkWindow, 0},  // and marked
    };
    // Every case gets a fresh pair, so the reason read is the one this call wrote. As the second
    // case shows, a reason may be recorded even when the verdict is acceptance; callers must go by
    // the returned code.
    for (const Case& k : cases) {
        SfmCameraPair reject{};
        EXPECT_EQ(k.code, judgeRegistration(*engine, x, &reject, k.h, k.g, k.u, k.b, k.c))
            << k.h << " " << k.g << " " << k.u << " " << k.b << " " << k.c;
        EXPECT_EQ(k.reason, reject.rejectCode) << k.c;
    }
}

TEST_F(RegistrationScene, TheSeedRatioGrowsOnlyBeforeAnyComponentAndStopsAtItsCap)
{
    makeScene(3, 50);
    loadAndMatch();
    startRegistrationThresholds(*engine);
    const float cap = engine->settings.seedRatioCap;
    const std::uint32_t floor = static_cast<std::uint32_t>(engine->settings.minInliers);
    // Forty steps are taken to be enough to reach both limits. The exact comparisons after the
    // loop then require the values to land on the cap and the floor themselves, not merely to come
    // near them.
    for (int i = 0; i < 40; ++i) {
        const float before = engine->schedule.seedRatioLimit;
        relaxRegistrationThresholds(*engine);
        EXPECT_GE(engine->schedule.seedRatioLimit, before);
        EXPECT_LE(engine->schedule.seedRatioLimit, cap);
        EXPECT_GE(engine->schedule.minimumScore, floor);
    }
    EXPECT_EQ(cap, engine->schedule.seedRatioLimit);
    EXPECT_EQ(floor, engine->schedule.minimumScore);
    // Once a component exists the limit stays.
    engine->schedule.seedRatioLimit = 0.6f;
    // One live component fewer stands for two images having joined, which ends the growth of the
    // seed ratio.
    --engine->componentCount;
    relaxRegistrationThresholds(*engine);
    EXPECT_EQ(0.6f, engine->schedule.seedRatioLimit);
}

TEST_F(RegisteredScene, QueueingComponentsAndWindowNumbers)
{
    // A work-list entry takes the bits once and ORs later ones in.
    engine->schedule.workList.rewind();
    component->passMarker = -1;
    ASSERT_EQ(S_OK, queueComponent(*engine, component, 0x4));
    ASSERT_EQ(S_OK, queueComponent(*engine, component, 0x8));
    EXPECT_EQ(1u, engine->schedule.workList.handedOut());
    EXPECT_EQ(0, component->passMarker);
    EXPECT_EQ(0xCu, component->passFlags);

    // Pairs whose cameras in the component carry different window numbers
    // are refused before any pose is estimated.
    SfmCamera* x = &engine->inputs.cameras[5];
    detach(x);
    GrowthWorkItem item;
    itemFor(x, item);
    ASSERT_GE(item.pairs.size(), 2u);
    EXPECT_EQ(kGrowthAccepted, checkWindowNumbers(component, item.pairs.size(), item.pairs.data()));
    // y is the component's camera in the second pair. Raising its number alone makes it disagree
    // with the first pair's camera, where the check before had found them equal.
    SfmCamera* y = item.pairs[1]->cameras[0] == x ? item.pairs[1]->cameras[1] : item.pairs[1]->cameras[0];
    ++y->windowNumber;
    EXPECT_EQ(kGrowthReworkWindow, checkWindowNumbers(component, item.pairs.size(), item.pairs.data()));
    --item.mainPair->refCount;
}

TEST_F(RegistrationScene, EqualComponentsQueueTheCameraOfTheFirstSlot)
{
    makeScene(4, 50);
    loadAndMatch();
    startRegistrationThresholds(*engine);
    // Two components of two cameras each.
    SfmComponent* k[2] = {engine->inputs.cameras[0].component, engine->inputs.cameras[2].component};
    for (int i = 0; i < 2; ++i) {
        k[i]->state = kSlotComponent;
        k[i]->cameraCountInComponent = 2;
        SfmCamera* second = &engine->inputs.cameras[2 * i + 1];
        // The second camera's own slot is freed before the camera is moved to the shared
        // component. In the other order the shared slot would be marked free.
        second->component->state = kSlotFree;
        second->component = k[i];
    }
    SfmCameraPair pair{};
    // The pair names the camera of the later slot first. Queueing from k[0] therefore shows that a
    // tie is settled by slot order and not by the order within the pair.
    pair.cameras[0] = &engine->inputs.cameras[3];
    pair.cameras[1] = &engine->inputs.cameras[1];
    ASSERT_EQ(S_OK, queueCameraForQueries(*engine, &pair));
    ASSERT_EQ(1u, engine->schedule.queuedCameras.size());
    EXPECT_EQ(k[0], engine->schedule.queuedCameras[0]->component);
    // Already queued this round: nothing more.
    ASSERT_EQ(S_OK, queueCameraForQueries(*engine, &pair));
    EXPECT_EQ(1u, engine->schedule.queuedCameras.size());
    // A smaller component wins over the slot order.
    k[0]->cameraCountInComponent = 3;
    // A new stamp starts a new round; without it the cameras would still count as queued and the
    // emptied list would stay empty.
    ++engine->firstStamp;
    ASSERT_EQ(S_OK, engine->schedule.queuedCameras.setSize(0));
    ASSERT_EQ(S_OK, queueCameraForQueries(*engine, &pair));
    ASSERT_EQ(1u, engine->schedule.queuedCameras.size());
    EXPECT_EQ(k[1], engine->schedule.queuedCameras[0]->component);
}

TEST_F(RegistrationScene, TheRoundListHoldsEachPairOfTheWorkItemsOnce)
{
    makeScene(2, 50);
    loadAndMatch();
    SfmCameraPair p[3]{};
    p[1].flags = 0x80; // already filtered
    engine->schedule.workItems.rewind();
    // The items hold {p0, p1} and {p0, p2}, so p0 is the duplicate. The 0x80 pass drops p1 by its
    // flag and lists p0 and p2; the 0x400 pass finds that flag on none and lists three. A total of
    // 3 and not 5 also shows that the list is rebuilt for each pass.
    for (int k = 0; k < 2; ++k) {
        GrowthWorkItem* item = nullptr;
        ASSERT_EQ(S_OK, engine->schedule.workItems.takeNextSlot(&item));
        ASSERT_EQ(S_OK, item->pairs.setSize(0));
        ASSERT_EQ(S_OK, item->pairs.push(&p[0]));
        ASSERT_EQ(S_OK, item->pairs.push(&p[k + 1]));
    }
    ASSERT_EQ(S_OK, collectRoundPairs(*engine, 0x80));
    ASSERT_EQ(2u, engine->schedule.cyclePairs.size());
    EXPECT_EQ(&p[0], engine->schedule.cyclePairs[0]);
    EXPECT_EQ(&p[2], engine->schedule.cyclePairs[1]);
    // The second pass of the round lists the filtered pair too.
    ASSERT_EQ(S_OK, collectRoundPairs(*engine, 0x400));
    EXPECT_EQ(3u, engine->schedule.cyclePairs.size());
    // The pairs live on this stack, so no handed-out work item may still point to them when the
    // test ends.
    engine->schedule.workItems.rewind();
}

TEST_F(RegistrationScene, ACameraWithFewerPendingFeaturesThanTheBatchEndsWithNone)
{
    makeScene(2, 60);
    loadAndMatch();
    SfmCamera& c = engine->inputs.cameras[0];
    // Put every feature back in the pending list, unsent.
    for (std::uint64_t i = 0; i < c.featureCount; ++i) {
        // The feature is linked in index order and marked unsent; the last one ends the list with
        // null. Flags, links, both list heads and queryPosition have to be reset together, since
        // they describe the same progress.
        c.features[i].flags &= ~kFeatureQueued;
        c.features[i].next = i + 1 < c.featureCount ? &c.features[i + 1] : nullptr;
    }
    c.firstFeature = c.nextQuery = &c.features[0];
    c.queryPosition = 0;
    c.flags |= kCameraRebuildQueryOrder;
    std::vector<std::uint32_t> counters;
    orderQueriesSpatially(*engine, c, counters);
    // Reordering may change the sequence only, so a count equal to featureCount shows that no
    // feature dropped out of the list.
    std::uint64_t listed = 0;
    for (SfmFeature* f = c.nextQuery; f; f = f->next)
        ++listed;
    EXPECT_EQ(c.featureCount, listed);
    // A batch larger than the feature count lets a single call take everything. The list must then
    // be empty and queryPosition must have reached featureCount, which is what hasQueriesLeft
    // tests.
    ASSERT_LT(c.featureCount, engine->settings.queryBatch);
    ChunkedArray<SfmFeature*, 65536> batch;
    ASSERT_EQ(S_OK, takeCameraQueries(*engine, c, batch));
    EXPECT_EQ(c.featureCount, batch.handedOut());
    EXPECT_EQ(nullptr, c.nextQuery);
    EXPECT_FALSE(hasQueriesLeft(&c));
}

} // namespace
} // namespace vm::testing
