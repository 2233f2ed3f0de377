/*
 * Checks how an exactly known calibration value spreads to the cameras that share its group. Some
 * tests go through the engine's warnConflictingGroupPriors, others run the steps by hand: collect
 * the group numbers into a buffer, propagate one column, then store the buffer back. Prior values,
 * their flag bits and the group numbers change together, so the tests look at all three.
 */
#include "applications/alignment/constraints/group_priors.h"

#include "applications/alignment/engine/tests/engine_fixture.h"

#include <gtest/gtest.h>

namespace vm {
namespace {

// Four cameras: 0, 1 and 2 share intrinsics group 7 and distortion group 3,
// camera 3 stands alone.
struct GroupFixture : testing::EngineFixture {
    SfmEngine* engine = nullptr;

    void SetUp() override
    {
        EngineFixture::SetUp();
        engine = create(4);
        ASSERT_NE(nullptr, engine);
        for (std::uint32_t i = 0; i < 4; ++i) {
            std::uint32_t c = 0;
            ASSERT_EQ(S_OK, engine->numberCamera(i, &c));
            SfmCamera& camera = engine->inputs.cameras[c];
            // A group of -1 means the camera shares with nobody.
            camera.intrinsicsGroup = i < 3 ? 7 : -1;
            camera.distortionGroup = i < 3 ? 3 : -1;
            camera.priorFlags = camera.calibrationFlags = 0x2; // focal only as an initial value
            camera.priorCalibration = CameraIntrinsics{};
            // Focals run from 1.0 to 4.0, so a copied value shows which camera it came from.
            camera.priorCalibration.focal = 1.0 + i;
            camera.priorCalibration.aspect = 1.0;
            camera.calibration = camera.priorCalibration;
        }
    }
    SfmCamera& camera(std::uint32_t i) { return engine->inputs.cameras[i]; }
};

TEST_F(GroupFixture, ExactFocalSpreadsOverItsGroup)
{
    // Bit 0x1 marks the focal as exact. Camera 1 is the only one with it, so its 2.0 has to reach
    // cameras 0 and 2.
    camera(1).priorFlags = camera(1).calibrationFlags = 0x1 | 0x80;
    ASSERT_EQ(S_OK, engine->warnConflictingGroupPriors());
    for (std::uint32_t i : {0u, 2u}) {
        EXPECT_EQ(2.0, camera(i).priorCalibration.focal) << i;
        EXPECT_EQ(2.0, camera(i).calibration.focal) << i;
        // The mask covers both focal bits: exact has to be set and initial value has to be gone.
        EXPECT_EQ(0x1u, camera(i).priorFlags & 0x3) << i;
        EXPECT_EQ(0x1u, camera(i).calibrationFlags & 0x3) << i;
    }
    EXPECT_EQ(4.0, camera(3).priorCalibration.focal); // another group
    EXPECT_EQ(0x2u, camera(3).priorFlags);
    EXPECT_TRUE(progress->logs.empty());
    // Focal left the group; the other intrinsic columns keep it, distortion too.
    EXPECT_EQ(7, camera(0).intrinsicsGroup);
    EXPECT_EQ(3, camera(0).distortionGroup);
}

TEST_F(GroupFixture, DifferentExactValuesInOneGroupAreAConflict)
{
    camera(0).priorFlags = 0x1;
    camera(2).priorFlags = 0x1;
    CountedBuffer<std::int32_t> groups;
    ASSERT_EQ(S_OK, collectGroupColumns(engine->inputs, groups));
    // The result is true on a conflict. Cameras 0 and 2 are exact with 1.0 and 3.0, and camera 1
    // in between takes the first.
    EXPECT_TRUE(propagateGroupPriors(engine->inputs, kGroupPriorColumns[0], groups.data()));
    EXPECT_EQ(1.0, camera(1).priorCalibration.focal); // took camera 0's value
    EXPECT_EQ(3.0, camera(2).priorCalibration.focal); // kept its own
    // Equal exact values are no conflict.
    camera(2).priorCalibration.focal = 1.0;
    // The groups are collected again so that this pass does not start from what the previous one
    // left in the buffer.
    ASSERT_EQ(S_OK, collectGroupColumns(engine->inputs, groups));
    EXPECT_FALSE(propagateGroupPriors(engine->inputs, kGroupPriorColumns[0], groups.data()));
    // Through the engine the conflict is logged.
    camera(2).priorCalibration.focal = 5.0;
    // A conflict is only a warning: the call still succeeds and the log carries the message.
    ASSERT_EQ(S_OK, engine->warnConflictingGroupPriors());
    EXPECT_FALSE(progress->logs.empty());
}

TEST_F(GroupFixture, DistortionTravelsWithItsModelAndReleasesTheGroup)
{
    // For distortion, 0x10 is the exact bit, as 0x1 is for the focal, and 0x30 below masks the
    // pair.
    camera(2).priorFlags = 0x10;
    camera(2).priorCalibration.k1 = 0.25;
    camera(2).priorDistortionWork[0] = 0.25;
    camera(2).priorDistortionModel = 9;
    CountedBuffer<std::int32_t> groups;
    ASSERT_EQ(S_OK, collectGroupColumns(engine->inputs, groups));
    EXPECT_FALSE(propagateGroupPriors(engine->inputs, kGroupPriorColumns[4], groups.data()));
    // Writes the group numbers from the buffer back to the cameras; the checks on distortionGroup
    // below depend on this step.
    storeGroupColumns(engine->inputs, groups.data());
    for (std::uint32_t i : {0u, 1u}) {
        EXPECT_EQ(0.25, camera(i).priorCalibration.k1);
        EXPECT_EQ(0.25, camera(i).priorDistortionWork[0]);
        EXPECT_EQ(9, camera(i).priorDistortionModel);
        EXPECT_EQ(0x10u, camera(i).priorFlags & 0x30);
        EXPECT_EQ(-1, camera(i).distortionGroup);
        // Only the distortion column was propagated, so the intrinsics group stays whole.
        EXPECT_EQ(7, camera(i).intrinsicsGroup);
    }
}

} // namespace
} // namespace vm
