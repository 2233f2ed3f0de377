/*
 * Exercises how measurements of one control point tie cameras together. The fixture moves one
 * camera into a second component, projects a fixed world point into the chosen cameras and hangs
 * each result on both the camera and the control point. Every test calls measure first, because
 * obs and the linking calls read what it fills in. The checks then follow the data into the pair
 * graph, the match counts and the points behind the measurement features.
 */
#include "applications/alignment/constraints/control_links.h"

#include "applications/alignment/adjustment/tests/engine_scene.h"
#include "applications/core/base/memory.h"

#include <gtest/gtest.h>

#include <vector>

namespace vm {
namespace {

const double kWorld[3] = {0.2, 0.1, 0.3};

// Cameras 0 to 4 share component 0, camera 5 stands alone in component 1;
// one control point measured in the cameras given.
struct ControlLinkFixture : testing::EngineScene {
    GroundControlSet control;

    void measure(std::vector<std::uint32_t> cameras, std::uint32_t flags = kControlPointFlag)
    {
        // Both ends of the move are set: camera 5 points at slot 1, and the member chain of
        // component 0 now stops at camera 4.
        engine->inputs.cameras[5].component = &engine->componentSlots[1];
        engine->inputs.cameras[4].nextInComponent = nullptr;
        ASSERT_EQ(S_OK, control.points.reallocateFilled(1, 0));
        ASSERT_EQ(S_OK, control.cameras.reallocateFilled(kCameras, 0));
        SfmControlPoint& cp = control.points[0];
        cp.flags = flags;
        cp.weight[0] = 4.0;
        for (std::uint32_t c : cameras) {
            auto* o = static_cast<SfmControlObservation*>(allocateBlock(sizeof(SfmControlObservation)));
            *o = SfmControlObservation{};
            control.cameras[c].items = o;
            control.cameras[c].count = 1;
            SfmCamera& camera = engine->inputs.cameras[c];
            camera.controlObservations = o;
            camera.controlObservationCount = 1;
            const ImageObservation seen = testing::observe(*camera.workingBlock, c, kWorld);
            o->camera = c;
            o->x = o->measuredX = seen.x;
            o->y = o->measuredY = seen.y;
            // The measurement takes the index just past the camera's own features, which is where
            // featureAt has to find it.
            o->featureIndex = std::uint32_t(camera.featureCount);
            o->controlPoint = &cp;
            // Pushed at the head, so cameras given as 0, 1, 5 end up listed as 5, 1, 0.
            o->next = cp.observations;
            cp.observations = o;
            refreshControlFeature(engine->inputs, *o);
        }
    }
    SfmControlObservation& obs(std::uint32_t c) { return control.cameras[c].items[0]; }
};

TEST_F(ControlLinkFixture, MeasurementsTieTheirCamerasAndMakeAPointInsideOneComponent)
{
    measure({0, 1, 5});
    SfmCameraPair* preset = nullptr;
    ASSERT_EQ(S_OK, engine->pairGraph.createPair(&engine->inputs.cameras[0], &engine->inputs.cameras[5], &preset));
    engine->settings.requiredInliers = 7; // activation sets the pair's requirement
    const std::uint32_t before = preset->inlierCount;

    ASSERT_EQ(S_OK, linkControlPointObservations(*engine, control));
    // Three cameras give three pairs. Pair 0-5 existed before the call, while the other two have
    // to be created by it.
    for (auto [lo, hi] : {std::pair{0u, 1u}, std::pair{0u, 5u}, std::pair{1u, 5u}}) {
        SfmCameraPair* pair = engine->pairGraph.findPair(lo, hi);
        ASSERT_NE(nullptr, pair);
        EXPECT_EQ(1u, pair->controlCount);
        ASSERT_NE(nullptr, pair->matches[2]);
        EXPECT_EQ(kMatchControl, pair->matches[2]->flags);
        // The control match names the measurement features, lower camera first.
        EXPECT_EQ(&obs(lo).feature, featureAt(*pair->cameras[0], pair->matches[2]->first));
        EXPECT_EQ(&obs(hi).feature, featureAt(*pair->cameras[1], pair->matches[2]->second));
    }
    EXPECT_EQ(before + 8u, preset->inlierCount); // required inliers once, then one per control match

    // Inside component 0 the two measurements became a control point.
    SfmPoint* point = obs(0).feature.point;
    ASSERT_NE(nullptr, point);
    EXPECT_EQ(point, obs(1).feature.point);
    // Camera 5 is in the other component, so its measurement gains matches but no point.
    EXPECT_EQ(nullptr, obs(5).feature.point);
    EXPECT_NE(0u, point->flags & kPointControl);
    EXPECT_EQ(4.0, point->controlWeight);
    // The position is homogeneous, so it is divided by its fourth coordinate before it is
    // compared.
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(kWorld[k], point->position[k] / point->position[3], 1e-4);
    // The mask holds two bits, and either one being set satisfies the check.
    EXPECT_NE(0u, engine->pairGraph.findPair(0, 1)->flags & 0x1400000u);

    // A second control match adds one inlier, not the required ones again.
    ASSERT_EQ(S_OK, addControlCorrespondence(*engine, &obs(5).feature, &obs(0).feature));
    // The features were passed with the higher camera first, yet the match lands on the same pair
    // 0-5: 7 + 1 + 1 = 9.
    EXPECT_EQ(before + 9u, preset->inlierCount);
    EXPECT_EQ(2u, preset->controlCount);
}

TEST_F(ControlLinkFixture, AGivenUpPairTakesNothing)
{
    measure({1, 5});
    SfmCameraPair* pair = nullptr;
    ASSERT_EQ(S_OK, engine->pairGraph.createPair(&engine->inputs.cameras[1], &engine->inputs.cameras[5], &pair));
    pair->refCount = 1;
    engine->pairGraph.killPair(pair);
    const std::uint64_t matches = engine->pairGraph.matchPool.handedOut();
    // The answer 1 is a success code distinct from S_OK: nothing was added, but nothing failed
    // either. That is why linking the whole point below still returns S_OK.
    EXPECT_EQ(1, addControlCorrespondence(*engine, &obs(1).feature, &obs(5).feature));
    // An unchanged pool counter shows that no match was even taken from the pool for the dead
    // pair.
    EXPECT_EQ(matches, engine->pairGraph.matchPool.handedOut());
    EXPECT_EQ(S_OK, linkControlPointObservations(*engine, control));
}

TEST_F(ControlLinkFixture, FeatureLookupReachesPastTheFeaturesOnlyIntoControlObservations)
{
    measure({2});
    SfmCamera& camera = engine->inputs.cameras[2];
    EXPECT_EQ(&obs(2).feature, featureAt(camera, camera.featureCount));
    EXPECT_EQ(nullptr, featureAt(camera, camera.featureCount + 1));
    EXPECT_EQ(&obs(2), controlObservationOf(&obs(2).feature));
    // An ordinary feature is not embedded in a control observation, so the way back from it has to
    // give null.
    EXPECT_EQ(nullptr, controlObservationOf(&features[2][0]));
}

} // namespace
} // namespace vm
