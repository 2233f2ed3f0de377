/*
 * Builds a component of six cameras in two well connected halves and checks how repair confirms
 * it, splits it or links its parts. A pair holds when its cameras share enough points for its
 * required inliers; cameras 2 and 3 share three where ten are asked for, so the component comes
 * apart between them. repairComponent answers 1 if the component stands and 0 after a split, and
 * new components are collected in the context. The split tests then follow cameras, points, pairs,
 * flags and free lists to their new places. The remaining tests cover rig links, window numbers,
 * window chains and the loop over the work list.
 */
#include "applications/alignment/registration/component_repair.h"
#include "applications/alignment/adjustment/tests/engine_scene.h"
#include "applications/alignment/constraints/absolute_orientation.h"
#include "applications/alignment/constraints/rig_setup.h"
#include "applications/alignment/registration/camera_clones.h"
#include "applications/alignment/registration/work_list_passes.h"
#include "applications/alignment/tracks/point_union.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace vm::testing {
namespace {

// Cameras 0-2 and 3-5 each share twelve points; a few points tie camera 2
// to camera 3 through one weak pair.
struct ComponentRepair : EngineScene {
    void SetUp() override
    {
        EngineScene::SetUp();
        // The scene's component leaves the free list; the other slot stays.
        SfmComponent* taken = nullptr;
        // The test does not rely on which slot comes first. If it is not the scene's component,
        // the second one is taken and the first handed back, so in the end the scene's component
        // is in use and a split finds the other slot free.
        ASSERT_EQ(S_OK, engine->componentSlots.takeFreeComponent(&taken));
        if (taken != component) {
            SfmComponent* second = nullptr;
            ASSERT_EQ(S_OK, engine->componentSlots.takeFreeComponent(&second));
            ASSERT_EQ(component, second);
            engine->componentSlots.releaseComponent(taken);
        }
        component->state = kSlotComponent;
        component->cameraCountInComponent = kCameras;
        // Features are numbered per camera in the order the points are added, so indices 0 to 11
        // are the twelve points of a camera's own half. The points across follow: cameras 2 and 3
        // have them at 12, 13 and 14, camera 1 has the last of them at 12. Later tests pick
        // features by these indices.
        for (std::uint32_t k = 0; k < 12; ++k) {
            const double a = k * 0.9;
            const double w[3] = {1.4 * std::sin(a), 0.5 * std::cos(1.7 * a), 1.1 * std::cos(a)};
            left.push_back(addPoint(w, {0, 1, 2}));
            const double u[3] = {w[2], w[0] * 0.8, w[1] + 0.2};
            right.push_back(addPoint(u, {3, 4, 5}));
        }
        const double c1[3] = {0.2, 0.3, -0.1}, c2[3] = {-0.3, 0.1, 0.4}, c3[3] = {0.5, -0.2, 0.2};
        across.push_back(addPoint(c1, {2, 3}));
        across.push_back(addPoint(c2, {2, 3}));
        across.push_back(addPoint(c3, {1, 2, 3}));
        for (std::uint32_t c = 0; c < kCameras; ++c)
            for (std::uint64_t f = 0; f < engine->inputs.cameras[c].featureCount; ++f)
                linkObservation(&features[c][f]);
        // pairs[k] joins cameras k and k + 1. The shared points are 12, 13, 3, 12 and 12; the
        // thirteenth of pairs[1] is across[2], which cameras 1 and 2 both see.
        for (std::uint32_t c = 0; c + 1 < kCameras; ++c)
            pairs.push_back(acceptedPair(c, c + 1));
        ASSERT_EQ(S_OK, initComponentRepairContext(context, engine));
    }

    // Pushes f to the front of its camera's list. observationLink points at the pointer that leads
    // to a feature, be it the camera's head or the neighbour's nextObservation, so a feature can
    // be taken out without walking the list. The old head's link is redirected while
    // camera->observations still names it.
    void linkObservation(SfmFeature* f)
    {
        SfmCamera* camera = f->camera;
        f->nextObservation = camera->observations;
        if (camera->observations)
            camera->observations->observationLink = &f->nextObservation;
        camera->observations = f;
        f->observationLink = &camera->observations;
    }

    // Creates a pair in the state of an accepted one and enters it in the lists of its cameras,
    // which createPair alone does not do. The ten required inliers lie between the twelve points
    // inside a half and the three across. EXPECT is used because ASSERT needs a function returning
    // void.
    SfmCameraPair* acceptedPair(std::uint32_t a, std::uint32_t b)
    {
        SfmCameraPair* pair = nullptr;
        EXPECT_EQ(S_OK, engine->pairGraph.createPair(&engine->inputs.cameras[a], &engine->inputs.cameras[b], &pair));
        engine->pairGraph.linkPairToCameras(pair);
        pair->flags = kPairSameComponent | kPairAccepted;
        pair->requiredInliers = 10;
        return pair;
    }

    std::vector<SfmCamera*> camerasOf(const SfmComponent* c) const
    {
        std::vector<SfmCamera*> out;
        for (SfmCamera* x = c->firstCamera; x; x = x->nextInComponent)
            out.push_back(x);
        return out;
    }

    ComponentRepairContext context;
    std::vector<SfmPoint*> left, right, across;
    std::vector<SfmCameraPair*> pairs;
};

TEST_F(ComponentRepair, StrongComponentIsConfirmed)
{
    // With a smaller required count the pair of cameras 2 and 3 is strong.
    pairs[2]->requiredInliers = 3;
    // The three points shared by cameras 2 and 3 now just meet the required three, so the
    // component stands and no new one appears.
    ASSERT_EQ(1, repairComponent(context, component));
    EXPECT_TRUE(context.newComponents.size() == 0);
    EXPECT_EQ(6u, camerasOf(component).size());
    // Camera 3 sees too few points of the first walk's window to join it:
    // the two halves get window numbers of their own.
    for (std::uint32_t c = 0; c < kCameras; ++c)
        EXPECT_EQ(engine->inputs.cameras[c < 3 ? 0 : 3].windowNumber, engine->inputs.cameras[c].windowNumber);
    EXPECT_NE(engine->inputs.cameras[0].windowNumber, engine->inputs.cameras[3].windowNumber);
    EXPECT_EQ(12u, pairs[0]->sharedTrackCount);
    EXPECT_EQ(13u, pairs[1]->sharedTrackCount);
    EXPECT_EQ(3u, pairs[2]->wideTrackCount);
    EXPECT_EQ(0u, pairs[2]->flags & kPairRetired);
}

TEST_F(ComponentRepair, WeakLinkSplitsTheComponentAndItsPoints)
{
    // A plain pair across the coming cut is queued once for re-examination.
    SfmCameraPair* plain = nullptr;
    ASSERT_EQ(S_OK, engine->pairGraph.createPair(&engine->inputs.cameras[1], &engine->inputs.cameras[4], &plain));
    engine->pairGraph.linkPairToCameras(plain);
    plain->flags = kPairSameComponent;
    // Pending cameras follow their cameras.
    for (std::uint32_t c : {1u, 4u}) {
        engine->inputs.cameras[c].flags |= kCameraPending;
        engine->inputs.cameras[c].pendingNext = component->pendingCameras;
        component->pendingCameras = &engine->inputs.cameras[c];
    }
    // Pushing at the front left the pending list as camera 4, then camera 1. The split has to cut
    // the link between them, or one part's list would run on into the other part.
    ASSERT_EQ(0, repairComponent(context, component));
    EXPECT_EQ(&engine->inputs.cameras[1], component->pendingCameras);
    EXPECT_EQ(nullptr, engine->inputs.cameras[1].pendingNext);
    EXPECT_EQ(&engine->inputs.cameras[4], context.newComponents.data()[0]->pendingCameras);
    ASSERT_EQ(1u, engine->schedule.reexaminePairs.size());
    EXPECT_EQ(plain, engine->schedule.reexaminePairs.data()[0]);
    EXPECT_EQ(kPairSameComponent | kPairReexamine, plain->flags);
    EXPECT_EQ(1, engine->componentsSplit);
    // Cameras on both sides of the cut get a match group made from their own index, so no two of
    // them share one any more.
    for (std::uint32_t c = 0; c < kCameras; ++c)
        EXPECT_EQ(c | kSplitMatchGroup, engine->inputs.cameras[c].matchGroup);
    ASSERT_EQ(1u, context.newComponents.size());
    SfmComponent* moved = context.newComponents.data()[0];
    // The part holding the last camera of the list moves.
    EXPECT_EQ(3u, camerasOf(moved).size());
    EXPECT_EQ(3u, camerasOf(component).size());
    for (SfmCamera* c : camerasOf(moved))
        EXPECT_GE(c->cameraIndex, 3u);
    EXPECT_EQ(kSlotComponent, moved->state);
    EXPECT_EQ(kSlotComponent, component->state);
    // The weak pair was discarded.
    EXPECT_NE(0u, pairs[2]->flags & kPairRetired);
    // A discarded pair is found as a shared marker, not as null. A lookup can thus tell a pair
    // that was dropped from one that never existed.
    EXPECT_EQ(&engine->pairGraph.deadPairMarker, engine->pairGraph.findPair(2, 3));
    // The point of cameras 1, 2 and 3 keeps 1 and 2; lone observations go.
    SfmPoint* spread = across[2];
    EXPECT_EQ(2u, spread->observationCount);
    for (const PointObservationNode* n = spread->observations; n; n = n->next)
        EXPECT_LT(n->feature->camera->cameraIndex, 3u);
    EXPECT_NE(0u, spread->flags & kPointChanged);
    // features[3][14] is camera 3's view of across[2], cut off from cameras 1 and 2.
    // features[2][12] is camera 2's view of across[0], whose other view lies in camera 3. Either
    // would be left as a single observation in its part, so both are rejected.
    EXPECT_EQ(&engine->tracks.rejectedPointMarker, features[3][14].point);
    EXPECT_EQ(&engine->tracks.rejectedPointMarker, features[2][12].point);
    // The right points now live in the new component's list.
    bool found = false;
    // The point list is a ring closed by its sentinel, so the walk ends there and not at null.
    for (SfmPoint* p = moved->pointSentinel.next; p != &moved->pointSentinel; p = p->next)
        found = found || p == right[0];
    EXPECT_TRUE(found);
}

TEST_F(ComponentRepair, SplitHandsLinkAndDeferredPairsToThePartsOfTheirCameras)
{
    // Every accepted pair linked from the component, each node holding a
    // reference; one pair deferred through camera 3.
    auto push = [&](PairLinkNode*& list, SfmCameraPair* pair) {
        // Puts a node at the front and takes a reference for it. The list comes in by reference,
        // so that the component's own head pointer changes. A failing ASSERT leaves just this
        // lambda, not the test.
        PairLinkNode* node = nullptr;
        ASSERT_EQ(S_OK, engine->schedule.linkNodePool.takeNextSlot(&node));
        node->pair = pair;
        node->next = list;
        list = node;
        ++pair->refCount;
    };
    for (SfmCameraPair* p : pairs) {
        push(component->linkPairs, p);
        p->flags |= kPairLinkedFromComponent;
    }
    SfmCameraPair* deferred = nullptr;
    ASSERT_EQ(S_OK, engine->pairGraph.createPair(&engine->inputs.cameras[3], &engine->inputs.cameras[5], &deferred));
    engine->pairGraph.linkPairToCameras(deferred);
    deferred->flags = 0x8; // deferred
    push(component->pendingPairs, deferred);
    // Nodes went in at the front, so the list reads pairs 4, 3, 2, 1, 0 and the third node holds
    // pairs[2]. It is remembered now because the split takes it out of the list.
    PairLinkNode* weakNode = component->linkPairs->next->next; // the pair of cameras 2 and 3
    ASSERT_EQ(pairs[2], weakNode->pair);

    ASSERT_EQ(0, repairComponent(context, component));
    ASSERT_EQ(1u, context.newComponents.size());
    SfmComponent* moved = context.newComponents.data()[0];
    // Lists are compared sorted by address, so the checks concern membership and not the order in
    // which the split relinks the nodes.
    auto listed = [](const PairLinkNode* list) {
        std::vector<const SfmCameraPair*> out;
        for (; list; list = list->next)
            out.push_back(list->pair);
        std::sort(out.begin(), out.end());
        return out;
    };
    auto sorted = [](std::vector<const SfmCameraPair*> v) {
        std::sort(v.begin(), v.end());
        return v;
    };
    EXPECT_EQ(sorted({pairs[0], pairs[1]}), listed(component->linkPairs));
    EXPECT_EQ(sorted({pairs[3], pairs[4]}), listed(moved->linkPairs));
    EXPECT_EQ(nullptr, component->pendingPairs);
    EXPECT_EQ(sorted({deferred}), listed(moved->pendingPairs));
    // One reference comes from creation and one from the list node. The count is still two, so the
    // move to the new component neither dropped nor added one.
    EXPECT_EQ(2, deferred->refCount);
    // The discarded pair's node gave back the last reference: the record is
    // free and the node back in the pool.
    EXPECT_EQ(0, pairs[2]->refCount);
    bool freePair = false;
    for (SfmCameraPair* p = engine->pairGraph.freePairs; p; p = p->nextFree)
        freePair = freePair || p == pairs[2];
    EXPECT_TRUE(freePair);
    bool freeNode = false;
    for (PairLinkNode* n = engine->schedule.freeLinkNodes; n; n = n->next)
        freeNode = freeNode || n == weakNode;
    EXPECT_TRUE(freeNode);
}

TEST_F(ComponentRepair, SplitPartsTakeTheirCamerasPriorWordsAndDropLinksAcrossTheCut)
{
    // Bit 0x20 is set on no camera, so it has to be gone after the split. The given flags start at
    // 0 to show that they are rebuilt and not kept.
    component->flags = kComponentOriented | 0x20;
    component->givenFlags = 0;
    // Camera 3 lacks 0x100, so its part has only 0x200 in common: 0x200 & 0x300 & 0x300 = 0x200,
    // where an OR would give 0x300. The left part keeps 0x300.
    for (std::uint32_t c = 0; c < kCameras; ++c) {
        engine->inputs.cameras[c].givenComponentFlags = c == 3 ? 0x200u : 0x300u;
        engine->inputs.cameras[c].componentFlagsAtSetUp = c < 3 ? 0x8u : 0x2u;
    }
    // Remembered correspondences: one inside the left part, one across.
    ASSERT_EQ(S_OK, addFeatureLink(*engine, &features[0][0], &features[2][0]));
    ASSERT_EQ(S_OK, addFeatureLink(*engine, &features[1][0], &features[4][0]));
    // A remembered correspondence has one half in the list of each of its cameras. Camera 4's half
    // is noted before the split, since that list is empty afterwards. The local name hides the
    // fixture's vector of points.
    FeatureLink* across = engine->inputs.cameras[4].featureLinks;
    ASSERT_EQ(0, repairComponent(context, component));
    ASSERT_EQ(1u, context.newComponents.size());
    SfmComponent* moved = context.newComponents.data()[0];
    // Only the oriented bit of the old OR survives; the rest comes from the
    // cameras each part holds.
    EXPECT_EQ(kComponentOriented | 0x8u, component->flags);
    EXPECT_EQ(0x300u, component->givenFlags);
    EXPECT_EQ(kComponentOriented | 0x2u, moved->flags);
    EXPECT_EQ(0x200u, moved->givenFlags);
    EXPECT_NE(nullptr, engine->inputs.cameras[0].featureLinks);
    EXPECT_NE(nullptr, engine->inputs.cameras[2].featureLinks);
    EXPECT_EQ(nullptr, engine->inputs.cameras[1].featureLinks);
    EXPECT_EQ(nullptr, engine->inputs.cameras[4].featureLinks);
    // Both halves went back to the free list.
    bool freed = false;
    for (FeatureLink* l = engine->tracks.freeLinks; l; l = l->next)
        freed = freed || l == across;
    EXPECT_TRUE(freed);
}

TEST_F(ComponentRepair, AnchoredPartStays)
{
    // Otherwise the part with camera 5, the last of the list, would move. With the anchor there it
    // stays, and cameras 0 to 2 go to the new component.
    engine->inputs.cameras[5].flags |= kCameraAnchored;
    ASSERT_EQ(0, repairComponent(context, component));
    ASSERT_EQ(1u, context.newComponents.size());
    for (SfmCamera* c : camerasOf(context.newComponents.data()[0]))
        EXPECT_LT(c->cameraIndex, 3u);

    // A moving part without an anchor of its own is not linked.
    EXPECT_EQ(nullptr, engine->pairGraph.findPair(0, 5));
}

TEST_F(ComponentRepair, PartWithItsOwnAnchorIsLinked)
{
    // With an anchor in each part, neither is moved out. A new pair between the two anchored
    // cameras, 0 and 5, holds the parts together instead, and the answer is still 0 although no
    // component was added.
    engine->inputs.cameras[5].flags |= kCameraAnchored;
    engine->inputs.cameras[0].flags |= kCameraAnchored;
    ASSERT_EQ(0, repairComponentForced(context, component));
    EXPECT_EQ(0u, context.newComponents.size());
    SfmCameraPair* link = engine->pairGraph.findPair(0, 5);
    ASSERT_NE(nullptr, link);
    EXPECT_EQ(kPairStandsFor | kPairMarked | kPairSameComponent, link->flags);
    EXPECT_EQ(6u, camerasOf(component).size());
}

TEST_F(ComponentRepair, LinkRigCamerasMarksOrLinks)
{
    // An active pair of one component is only marked.
    ASSERT_EQ(S_OK, linkRigCameras(*engine, &engine->inputs.cameras[1], &engine->inputs.cameras[0]));
    // The cameras were passed in reverse order, and the existing pair is found all the same. Its
    // count stays at the one reference from creation.
    EXPECT_NE(0u, pairs[0]->flags & kPairMarked);
    EXPECT_EQ(1, pairs[0]->refCount);
    // A pair that was never activated takes a reference and the lists.
    SfmCameraPair* idle = nullptr;
    // The pair is created but not entered in its cameras' lists. Linking adds a second reference
    // to the one from creation and puts the pair at the head of camera 0's list.
    ASSERT_EQ(S_OK, engine->pairGraph.createPair(&engine->inputs.cameras[0], &engine->inputs.cameras[4], &idle));
    ASSERT_EQ(S_OK, linkRigCameras(*engine, &engine->inputs.cameras[4], &engine->inputs.cameras[0]));
    EXPECT_EQ(2, idle->refCount);
    EXPECT_EQ(idle, engine->inputs.cameras[0].pairs);
    // A dead pair is replaced by a new one: its entry leaves the map.
    engine->pairGraph.killPair(pairs[4]);
    // Counted while the dead pair's entry is still in the map. An equal count afterwards means
    // that one entry left and one came; a dead entry left behind would make it one more.
    const std::uint64_t entries = engine->pairGraph.pairMapCount();
    ASSERT_EQ(S_OK, linkRigCameras(*engine, &engine->inputs.cameras[4], &engine->inputs.cameras[5]));
    SfmCameraPair* fresh = engine->pairGraph.findPair(4, 5);
    ASSERT_NE(&engine->pairGraph.deadPairMarker, fresh);
    EXPECT_EQ(&engine->inputs.cameras[4], fresh->cameras[0]);
    EXPECT_EQ(kPairStandsFor | kPairMarked | kPairSameComponent, fresh->flags);
    EXPECT_EQ(entries, engine->pairGraph.pairMapCount());
    EXPECT_TRUE(engine->pairGraph.removePairMapEntry(4, 5, fresh));
    EXPECT_EQ(nullptr, engine->pairGraph.findPair(4, 5)); // no stale entry behind it
    // A camera cannot be linked to itself.
    EXPECT_EQ(E_INVALIDARG, linkRigCameras(*engine, &engine->inputs.cameras[2], &engine->inputs.cameras[2]));
}

TEST_F(ComponentRepair, RelabelWindowNumbersSpreadsThroughPointsAndPairs)
{
    // The linked pair joins the numbers 1 and 2. Camera 3 takes the 1, and camera 4, which had the
    // same 2, follows it. Camera 5 shares twelve points with both but keeps its 7, which is not
    // one of the two numbers being joined.
    const std::uint32_t numbers[kCameras] = {1, 1, 1, 2, 2, 7};
    for (std::uint32_t c = 0; c < kCameras; ++c)
        engine->inputs.cameras[c].windowNumber = numbers[c];
    SfmCameraPair* linked[1] = {pairs[2]}; // cameras 2 and 3
    ASSERT_EQ(S_OK, relabelWindowNumbers(workspace, component, 1, linked));
    const std::uint32_t expected[kCameras] = {1, 1, 1, 1, 1, 7};
    for (std::uint32_t c = 0; c < kCameras; ++c)
        EXPECT_EQ(expected[c], engine->inputs.cameras[c].windowNumber) << c;
    // Equal numbers: nothing to do.
    EXPECT_EQ(S_OK, relabelWindowNumbers(workspace, component, 1, linked));
    EXPECT_EQ(7u, engine->inputs.cameras[5].windowNumber);
}

TEST_F(ComponentRepair, ChainsRepairAroundAdjustedWindows)
{
    EXPECT_EQ(0, repairComponentChains(context, component)); // no windows
    // The window lives on the stack of this test, so the component's pointer to it has to be
    // cleared before the test ends.
    AdjustmentWindow window{1, nullptr, nullptr};
    component->adjustedWindows = &window;
    // Strings the given cameras together as the window's list. Each windowLink is cleared before
    // use, so the last camera ends the chain and nothing of an earlier chain is left on it: camera
    // 1 ends the first chain and leads the second.
    auto chain = [&](std::initializer_list<std::uint32_t> cameras) {
        SfmCamera* previous = nullptr;
        for (std::uint32_t c : cameras) {
            SfmCamera* x = &engine->inputs.cameras[c];
            x->windowLink = nullptr;
            if (previous)
                previous->windowLink = x;
            else
                window.cameras = x;
            previous = x;
        }
    };
    // Cameras 0 and 1: their pairs hold.
    chain({0, 1});
    EXPECT_EQ(1, repairComponentChains(context, component));
    EXPECT_EQ(0u, context.newComponents.size());
    // Cameras 1 to 3: the weak pair of 2 and 3 splits the component.
    chain({1, 2, 3});
    // The answer 0 came up above for a component without windows as well, so the count of new
    // components is what shows the split.
    EXPECT_EQ(0, repairComponentChains(context, component));
    EXPECT_EQ(1u, context.newComponents.size());
    component->adjustedWindows = nullptr;
}

TEST_F(ComponentRepair, SplitLoopVisitsThePiecesItMakes)
{
    ASSERT_EQ(S_OK, appendToWorkList(*engine, component));
    ASSERT_EQ(S_OK, splitComponentsLoop(*engine));
    // One component went in. The part split off is appended behind it, so the list holds two and
    // the second entry is the new piece.
    ASSERT_EQ(2u, engine->schedule.workList.handedOut());
    SfmComponent* piece = engine->schedule.workList[1];
    EXPECT_EQ(3u, camerasOf(piece).size());
    EXPECT_EQ(3u, camerasOf(component).size());
    // Both parts in state 2 are normalised.
    ASSERT_EQ(S_OK, normaliseWorkListComponents(*engine));
    for (SfmComponent* c : {component, piece}) {
        // Averages the centres -R^T t, hence the minus sign, over the three cameras of a part.
        // Each part is centred by itself, so both means come out as 0 even though the halves were
        // once placed in one common frame.
        double mean[3] = {};
        for (SfmCamera* x : camerasOf(c)) {
            const AdjustedCamera& b = *x->workingBlock;
            for (int i = 0; i < 3; ++i)
                mean[i] -= (b.rotation(0, i) * b.translation.x + b.rotation(1, i) * b.translation.y +
                            b.rotation(2, i) * b.translation.z) / 3.0;
        }
        for (double m : mean)
            EXPECT_NEAR(0.0, m, 1e-9);
    }
}

} // namespace
} // namespace vm::testing
