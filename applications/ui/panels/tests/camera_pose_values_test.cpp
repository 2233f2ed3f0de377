// A rig camera's pose as rows: the angles read from rotations (a quarter
// turn, rotations rounded just past it), the rotations composed from
// angles against reference matrices worked out independently, the round
// trip, and the pose kind read from and written into the flag word.
#include "applications/ui/panels/camera_pose_values.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace vm {
namespace {

// Pairs three angles with their row-major rotation, so one table checks the conversion in both
// directions. Element 6 is minus the sine of the pitch: for a pitch of 10 degrees it is -0.1736.
// The second entry also serves as the expected rotation when angles are set on a whole camera.
struct ComposedCase {
    CameraPoseAngles angles;
    double rotation[9];
};

// Rz(roll) Ry(pitch) Rx(yaw) of each case, computed with numpy.
const ComposedCase kComposed[] = {
    {{90, 0, 0}, {1, 0, 0, 0, 0, -1, 0, 1, 0}},
    {{90, 10, -20},
     {0.92541657839832325, 0.16317591116653485, -0.34202014332566877, -0.33682408883346521, -0.059391174613884663,
      -0.93969262078590832, -0.17364817766693036, 0.98480775301220802, 6.0302083125094881e-17}},
    {{-35, 60, 150},
     {-0.43301270189221941, 0.02060630511878847, -0.90115225139226662, 0.25, -0.95777236236229935, -0.14202852493404278,
      -0.86602540378443849, -0.28678821817552302, 0.40957602214449607}},
};

TEST(CameraPoseValues, ComposesAndReadsBackTheAngles)
{
    for (const ComposedCase& c : kComposed) {
        SCOPED_TRACE(c.angles.yawDegrees);
        double r[9];
        cameraPoseRotationFromAngles(c.angles, r);
        for (int i = 0; i < 9; ++i)
            EXPECT_NEAR(r[i], c.rotation[i], 1e-12) << i;
        // Reads the reference matrix, not the r composed above, so a mistake shared by both
        // directions cannot cancel out.
        const CameraPoseAngles back = cameraPoseAnglesFromRotation(c.rotation);
        // Looser than the element check because the angles are in degrees, which magnifies an
        // error in radians about 57 times. A new case needs a pitch between -90 and 90, since a
        // rotation built with 120 would read back as a different triple.
        EXPECT_NEAR(back.yawDegrees, c.angles.yawDegrees, 1e-9);
        EXPECT_NEAR(back.pitchDegrees, c.angles.pitchDegrees, 1e-9);
        EXPECT_NEAR(back.rollDegrees, c.angles.rollDegrees, 1e-9);
    }
}

TEST(CameraPoseValues, PitchOfARotationRoundedPastAQuarterTurnIsClamped)
{
    // The closest double above 1, the size of excess that rounding leaves in a computed rotation.
    const double above = std::nextafter(1.0, 2.0);
    // R20 just beyond -1 and +1: asin alone would answer NaN.
    const double upward[9] = {0, 0, 1, 0, 1, 0, -above, 0, 0};
    const double downward[9] = {0, 0, -1, 0, 1, 0, above, 0, 0};
    // Only the pitch is checked: at a quarter turn yaw and roll turn about the same axis, so many
    // pairs give the same rotation.
    const CameraPoseAngles up = cameraPoseAnglesFromRotation(upward);
    const CameraPoseAngles down = cameraPoseAnglesFromRotation(downward);
    ASSERT_FALSE(std::isnan(up.pitchDegrees));
    ASSERT_FALSE(std::isnan(down.pitchDegrees));
    EXPECT_DOUBLE_EQ(up.pitchDegrees, 90.0);
    EXPECT_DOUBLE_EQ(down.pitchDegrees, -90.0);
}

TEST(CameraPoseValues, AnglesKeepTranslationIntrinsicsAndFlags)
{
    RigCamera camera{};
    camera.translation[0] = 0.5;
    camera.translation[2] = -2;
    camera.intrinsics[0] = 1200;
    camera.priorFlags = kCameraPoseFlagsExact;
    RigCamera before;
    // A byte copy, so the memcmp calls below demand that translation and intrinsics stay identical
    // to the last bit.
    std::memcpy(&before, &camera, sizeof camera);
    setCameraPoseAngles(camera, {90, 10, -20});
    for (int i = 0; i < 9; ++i)
        EXPECT_NEAR(camera.rotation[i], kComposed[1].rotation[i], 1e-12) << i;
    EXPECT_EQ(std::memcmp(camera.translation, before.translation, sizeof camera.translation), 0);
    EXPECT_EQ(std::memcmp(camera.intrinsics, before.intrinsics, sizeof camera.intrinsics), 0);
    EXPECT_EQ(camera.priorFlags, kCameraPoseFlagsExact);
}

TEST(CameraPoseValues, KindFromFlags)
{
    // Bit 0x100 makes the pose exact even beside the draft bits, as 0x700 shows. Without it,
    // either 0x200 or 0x400 is enough for a draft, and other bits alone leave the kind unknown.
    const struct {
        std::uint32_t flags;
        CameraPoseKind kind;
    } cases[] = {
        {0, CameraPoseKind::Unknown},
        {kCameraPoseFlagsUnknown, CameraPoseKind::Unknown},
        {0x800u | 0x1000u, CameraPoseKind::Unknown},
        {0x100, CameraPoseKind::Exact},
        {0x700, CameraPoseKind::Exact},
        {kCameraPoseFlagsExact, CameraPoseKind::Exact},
        {0x200, CameraPoseKind::Draft},
        {0x400, CameraPoseKind::Draft},
        {kCameraPoseFlagsDraft, CameraPoseKind::Draft},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cameraPoseKindFromFlags(c.flags), c.kind) << std::hex << c.flags;
}

TEST(CameraPoseValues, ChoiceReplacesTheWholeFlagWord)
{
    // Choices outside 0 to 2 are stored like choice 0.
    const struct {
        std::int32_t choice;
        std::uint32_t flags;
    } cases[] = {{0, 0x800000}, {1, 0x800600}, {2, 0x800100}, {3, 0x800000}, {-1, 0x800000}};
    for (const auto& c : cases) {
        RigCamera camera{};
        // Starts with every bit set, so a bit that was kept instead of replaced would show up in
        // the result.
        camera.priorFlags = 0xFFFFFFFFu;
        setCameraPoseChoice(camera, c.choice);
        EXPECT_EQ(camera.priorFlags, c.flags) << c.choice;
        // What is written reads back as the kind chosen.
        const std::int32_t kind = static_cast<std::int32_t>(cameraPoseKindFromFlags(camera.priorFlags));
        EXPECT_EQ(kind, c.choice == 1 || c.choice == 2 ? c.choice : 0) << c.choice;
    }
}

} // namespace
} // namespace vm
