/*
 * Tests the preparation of imported components on an engine with four cameras, after a separate
 * check of the pair sort it relies on. The fixture chains all cameras into one component and gives
 * each its own match group. Tests either make pairs by hand with pair() and call a single step, or
 * store points through runComponent() and run the whole chain. The run component hangs on camera
 * 0, where the counting step finds it. Results are read from the pairs, the component's link list,
 * the camera flags and the recorded progress lines.
 */
#include "applications/alignment/preparation/registration_preparation.h"

#include "applications/alignment/engine/tests/engine_fixture.h"
#include "applications/alignment/growth/growth_cycle.h"
#include "applications/alignment/growth/registration_loop.h"
#include "applications/alignment/seeds/seed_pairs.h"
#include "applications/document/component/component.h"
#include "applications/document/component/input_record_table.h"

#include <gtest/gtest.h>

#include <vector>

namespace vm {
namespace {

TEST(SortPairsByInliers, EndsInDescendingOrder)
{
    // Covers an empty list, a single pair, repeated counts and a fully ascending list. Just the
    // counts are compared, so the order among equal pairs stays open.
    const std::vector<std::vector<std::uint32_t>> cases = {{}, {5}, {3, 9, 1, 9}, {1, 2, 3, 4, 5, 6, 7}, {4, 4, 4}};
    for (const auto& counts : cases) {
        // Sized once before addresses are taken; growing it later would leave the pointers in list
        // dangling.
        std::vector<SfmCameraPair> pairs(counts.size());
        std::vector<SfmCameraPair*> list;
        for (std::size_t i = 0; i < counts.size(); ++i) {
            pairs[i].inlierCount = counts[i];
            list.push_back(&pairs[i]);
        }
        sortPairsByInliers(list.data(), list.size());
        std::vector<std::uint32_t> sorted;
        for (SfmCameraPair* p : list)
            sorted.push_back(p->inlierCount);
        std::vector<std::uint32_t> expected = counts;
        std::sort(expected.rbegin(), expected.rend());
        EXPECT_EQ(expected, sorted);
    }
}

// Four cameras (input ids 0-3) in one imported component.
struct PreparationFixture : testing::EngineFixture {
    static constexpr std::uint32_t kCameras = 4;
    SfmEngine* engine = nullptr;
    SfmComponent* component = nullptr;

    void SetUp() override
    {
        EngineFixture::SetUp();
        engine = create(kCameras);
        ASSERT_NE(nullptr, engine);
        ASSERT_EQ(S_OK, engine->componentSlots.createComponentSlots(kCameras));
        component = &engine->componentSlots[0];
        component->state = kSlotComponent;
        for (std::uint32_t i = 0; i < kCameras; ++i) {
            std::uint32_t c = 0;
            ASSERT_EQ(S_OK, engine->numberCamera(i, &c));
            SfmCamera& camera = engine->inputs.cameras[c];
            camera.component = component;
            // A different group for each camera, so a pair is across match groups unless a test
            // says otherwise.
            camera.matchGroup = c | 0x80000000u;
            // Chains the cameras by number, 0 to 3, with null after the last, which is the order
            // the component walks follow.
            camera.nextInComponent = c + 1 < kCameras ? &engine->inputs.cameras[c + 1] : nullptr;
        }
        component->firstCamera = &engine->inputs.cameras[0];
        component->cameraCountInComponent = kCameras;
    }

    // Makes a pair with a given support. Creating it is not enough: selectImportedLinks walks the
    // cameras' own pair lists, so the pair must be linked to them too.
    SfmCameraPair* pair(std::uint32_t a, std::uint32_t b, std::uint32_t inliers)
    {
        SfmCameraPair* p = nullptr;
        EXPECT_EQ(S_OK, engine->pairGraph.createPair(&engine->inputs.cameras[a], &engine->inputs.cameras[b], &p));
        engine->pairGraph.linkPairToCameras(p);
        p->inlierCount = inliers;
        return p;
    }

    // A run component of cameras with the given input ids and flags, and
    // points seen by the listed run-component camera indexes.
    Holder<IComponent> runComponent(const std::vector<std::uint32_t>& inputs, const std::vector<std::uint32_t>& flags,
                                    const std::vector<std::vector<std::uint32_t>>& points)
    {
        // The component is created with its final sizes, so the observations of all points have to
        // be added up first.
        std::uint64_t observations = 0;
        for (const auto& p : points)
            observations += p.size();
        Holder<IInputRecordTable> table;
        EXPECT_EQ(S_OK, createInputRecordTable(table.put()));
        Holder<IComponent> run;
        EXPECT_EQ(S_OK, createComponent(GUID{}, 0x102, inputs.size(), points.size(), 0, observations, table.get(),
                                        run.put()));
        for (std::uint32_t i = 0; i < inputs.size(); ++i) {
            CameraRecord r{};
            r.rotation = Matrix3::identity();
            r.inputIndex = inputs[i];
            r.cameraFlags = flags[i];
            EXPECT_EQ(S_OK, run->setCamera(i, r));
        }
        TrackPoint* written = nullptr;
        PointObservation* obs = nullptr;
        std::int32_t n = 0;
        // Returns the component's own storage, which the loop below fills in place.
        EXPECT_EQ(S_OK, run->getPoints(&written, &n));
        EXPECT_EQ(S_OK, run->getObservations(&obs, &n));
        for (std::size_t k = 0; k < points.size(); ++k) {
            written[k] = TrackPoint{};
            written[k].position[3] = 1.0;
            written[k].observationCount = std::uint32_t(points[k].size());
            // All points share one observation array, and each stores where its part begins. After
            // a point seen by {0, 1, 3}, obs has moved on by three and the next point starts
            // there.
            written[k].observations = obs;
            for (std::uint32_t c : points[k])
                *obs++ = PointObservation{c, 0, 0.0f, 0.0f};
        }
        engine->inputs.cameras[0].runComponent = run.get();
        // The camera keeps a plain pointer, so it gets a reference of its own besides the one in
        // the returned holder.
        run->AddRef();
        return run;
    }
};

TEST_F(PreparationFixture, StoredPointsCountTheSupportOfThePairsTheyJoin)
{
    // Run cameras 0-2 are engine cameras 0-2; run camera 3 is not used by
    // the engine (flag 0x4) and 4 names an input the engine lacks. Index 9
    // lies beyond the run component's cameras.
    std::vector<std::vector<std::uint32_t>> points(20, {0, 1, 3});
    points.push_back({0, 1, 2});
    points.push_back({2, 9, 1});
    points.push_back({4, 2});
    Holder<IComponent> run = runComponent({0, 1, 2, 3, 7}, {0, 0, 0, 0x4, 0}, points);
    ASSERT_EQ(S_OK, prepareImportedComponent(*engine, *component));
    SfmCameraPair* ab = engine->pairGraph.findPair(0, 1);
    SfmCameraPair* ac = engine->pairGraph.findPair(0, 2);
    SfmCameraPair* bc = engine->pairGraph.findPair(1, 2);
    ASSERT_NE(nullptr, ab);
    ASSERT_NE(nullptr, ac);
    ASSERT_NE(nullptr, bc);
    // The 20 points {0, 1, 3} give 0-1 one each, as run camera 3 is not mapped, and {0, 1, 2} adds
    // one more, making 21. That same point is the only support of 0-2. For 1-2 there is also {2,
    // 9, 1}, where the unknown index 9 is skipped but 2 and 1 still count. {4, 2} supports
    // nothing.
    EXPECT_EQ(21u, ab->inlierCount);
    EXPECT_EQ(1u, ac->inlierCount);
    EXPECT_EQ(2u, bc->inlierCount);
    // Camera 3 exists in the engine, but its run record is flagged as unused, so no pair was
    // created for it.
    EXPECT_EQ(nullptr, engine->pairGraph.findPair(0, 3));
    // Reaching the minimum activated the pair once: the map's reference and
    // the activation's.
    EXPECT_EQ(kPairSameComponent, ab->flags & kPairSameComponent);
    // A support of 2 stays below the minimum, so this pair exists without having been activated.
    EXPECT_EQ(0u, bc->flags & kPairSameComponent);
    EXPECT_EQ(0u, engine->pairGraph.pairQueueCount());
}

TEST_F(PreparationFixture, TheChosenLinksAreHandedToGuidedMatching)
{
    // Every camera in its own match group: the forests' pairs become links,
    // and the preparation ends by matching them, so none is left waiting.
    std::vector<std::vector<std::uint32_t>> points(20, {0, 1, 2, 3});
    // All 20 points are seen by all four cameras, so each of the six possible pairs is created
    // with a support of 20.
    Holder<IComponent> run = runComponent({0, 1, 2, 3}, {0, 0, 0, 0}, points);
    ASSERT_EQ(S_OK, prepareImportedComponent(*engine, *component));
    EXPECT_EQ(nullptr, component->linkPairs);
    std::uint32_t offered = 0;
    for (std::uint32_t a = 0; a < kCameras; ++a)
        for (std::uint32_t b = a + 1; b < kCameras; ++b) {
            SfmCameraPair* p = engine->pairGraph.findPair(a, b);
            ASSERT_NE(nullptr, p);
            // Set when the link was chosen and cleared again once the link was worked through.
            EXPECT_EQ(0u, p->flags & kPairLinkedFromComponent);
            if (p->flags & kPairOfferedToForests)
                ++offered;
        }
    EXPECT_EQ(6u, offered); // two forests of three pairs each
}

TEST_F(PreparationFixture, TwoSpanningForestsAreVerifiedAndCrossGroupPairsBecomeLinks)
{
    // A-B 50, B-C 40, A-C 30, C-D 20.
    SfmCameraPair* ab = pair(0, 1, 50);
    SfmCameraPair* bc = pair(1, 2, 40);
    SfmCameraPair* ac = pair(0, 2, 30);
    SfmCameraPair* cd = pair(2, 3, 20);
    engine->inputs.cameras[3].matchGroup = engine->inputs.cameras[2].matchGroup; // C and D are never matched
    // Called by itself, so the chosen links stay on the component; in the full chain the next step
    // would take them off.
    ASSERT_EQ(S_OK, selectImportedLinks(*engine, *component));
    for (SfmCameraPair* p : {ab, bc, ac, cd})
        EXPECT_EQ(kPairAccepted, p->flags & kPairAccepted);
    // Accepted but not linked: both its cameras are in one match group, so there is nothing across
    // groups to match.
    EXPECT_EQ(0u, cd->flags & kPairLinkedFromComponent);
    std::vector<SfmCameraPair*> links;
    for (PairLinkNode* n = component->linkPairs; n; n = n->next)
        links.push_back(n->pair);
    EXPECT_EQ(3u, links.size());
    // One reference from creating the pair and one from its link node; the pair C-D below has the
    // first alone.
    EXPECT_EQ(2, ab->refCount);
    EXPECT_EQ(1, cd->refCount);
    EXPECT_EQ(kCameraInPairGraph, engine->inputs.cameras[0].flags & kCameraInPairGraph);
    // Camera 3 belongs to no pair but C-D, and a pair that does not become a link leaves its
    // cameras' flags alone.
    EXPECT_EQ(0u, engine->inputs.cameras[3].flags & kCameraInPairGraph);
}

TEST_F(PreparationFixture, RegisterImagesRunsInItsStageAndLeavesTheListsEmpty)
{
    // The engine component holds none of the stored points, so the check
    // that ends the preparation takes it apart again; the stage and the
    // lists are what stays to see.
    std::vector<std::vector<std::uint32_t>> points(20, {0, 1, 2, 3});
    Holder<IComponent> run = runComponent({0, 1, 2, 3}, {0, 0, 0, 0}, points);
    engine->inputs.cameraCount = kCameras;
    ASSERT_EQ(S_OK, engine->registerImages());
    // Seven steps for each camera, 28 here, is the starting total; the check allows for it having
    // grown.
    EXPECT_GE(engine->progressTotal.load(), 7u * kCameras);
    ASSERT_GE(progress->lines.size(), 2u);
    EXPECT_EQ("begin 0x00013008 0.05", progress->lines.front());
    EXPECT_EQ("end 0x00000000", progress->lines.back());
    EXPECT_EQ(0u, engine->schedule.workList.handedOut());
    // The pair made while counting the stored points is still found after the component was taken
    // apart.
    EXPECT_NE(nullptr, engine->pairGraph.findPair(0, 3));
}

TEST_F(PreparationFixture, GivenPairsAreMarkedFullyEvaluated)
{
    // Cameras 2 and 3 form a second component; both are state 2.
    SfmComponent& other = engine->componentSlots[1];
    other.state = kSlotComponent;
    // Cuts the chain after camera 1. The link from camera 2 to camera 3 is still there from SetUp,
    // so the second component gets a complete list of its own.
    engine->inputs.cameras[1].nextInComponent = nullptr;
    other.firstCamera = &engine->inputs.cameras[2];
    engine->inputs.cameras[2].component = engine->inputs.cameras[3].component = &other;
    // Both pairs join the two components, whose states are equal, so a single control match is
    // enough to use the pair's required inliers.
    SfmCameraPair* withControl = pair(1, 2, 0);
    SfmCameraPair* without = pair(0, 3, 0);
    for (SfmCameraPair* p : {withControl, without}) {
        p->flags |= kPairImportedMatches;
        p->forwardCount = 30;
        p->requiredInliers = 15;
    }
    withControl->controlCount = 3;
    // Lives on the stack and has to outlast the call below, which writes its flags. The scores
    // come from the counts set by hand, not from the length of the lists.
    FeatureMatch m{};
    withControl->matches[2] = &m;
    markGivenPairs(*engine);
    // With three control matches the bonus is the required 15, which gives 48. Without any, the
    // engine's minimum of 20 is added, which gives 50 below.
    EXPECT_EQ(3u + 30u + 15u, withControl->score);
    EXPECT_EQ(withControl->score, withControl->inlierCount);
    EXPECT_EQ(withControl->score, withControl->presetScore);
    EXPECT_EQ(0u + 30u + 20u, without->score);
    EXPECT_EQ(30u, without->keptCount);
    EXPECT_EQ(kPairGivenGeometry, without->flags & kPairGivenGeometry);
    EXPECT_EQ(1.0f, without->inlierRatio);
    EXPECT_EQ(kMatchInlier, m.flags & kMatchInlier);
}

} // namespace
} // namespace vm
