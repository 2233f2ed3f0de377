/*
 * Exercises prior pose conversion through a coordinate system, pose comparison, the grouping of
 * relative priors and the offset between rig cameras. The group tests share a fixture of three
 * components with one camera apiece: a test sets priors or rig ids on the fake inputs, runs
 * collectPosePriorGroups, then reads group transforms and conflict records from the context. Input
 * values therefore have to be in place before the collection runs. Conversion and offset tests
 * build their poses by hand and call the function directly.
 */
#include "applications/alignment/constraints/pose_prior_groups.h"

#include "applications/alignment/constraints/testing/fake_control_point_store.h"
#include "applications/alignment/engine/testing/recording_progress.h"
#include "applications/imaging/input/testing/fake_image_input.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace vm {
namespace {

using testing::FakeImageInput;
using testing::OffsetCoordinateSystem;
using testing::RecordingProgress;

constexpr GUID kGroupA = {0xA, 1, 2, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr GUID kGroupB = {0xB, 1, 2, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr GUID kRigOne = {0x100, 0, 0, {0}};
constexpr GUID kRigTwo = {0x200, 0, 0, {0}};
constexpr GUID kInstance = {0x300, 0, 0, {9}};

Matrix3 rotationZ(double a)
{
    return Matrix3{{std::cos(a), -std::sin(a), 0, std::sin(a), std::cos(a), 0, 0, 0, 1}};
}

Matrix3 rotationX(double a)
{
    return Matrix3{{1, 0, 0, 0, std::cos(a), -std::sin(a), 0, std::sin(a), std::cos(a)}};
}

// The first nine doubles take the rotation row by row and the last three the position, so x is
// pose[9] and z is pose[11]. The tests index poses by this layout.
void setPose(double pose[12], const Matrix3& r, Vector3 c)
{
    std::memcpy(pose, r.m, sizeof r.m);
    pose[9] = c.x;
    pose[10] = c.y;
    pose[11] = c.z;
}

TEST(ConvertPriorPose, WithoutSystemNothingChanges)
{
    double pose[12];
    setPose(pose, rotationZ(0.2), {1, 2, 3});
    double before[12];
    std::memcpy(before, pose, sizeof pose);
    bool local = false;
    EXPECT_EQ(S_FALSE, convertPriorPose(pose, true, nullptr, local, nullptr));
    EXPECT_EQ(0, std::memcmp(before, pose, sizeof pose));
}

// A system whose local axes are turned about z at every point.
class TurnedSystem final : public ComObject<TurnedSystem, ICoordinateSystem> {
public:
    HRESULT failure = S_OK;
    HRESULT transformPoints(std::uint32_t, double*) override { return S_OK; }
    // Both effects are easy to recognise: z grows by 100 and the local axes are a turn of 0.5
    // about z. On failure it returns before writing, so a pose changed in that case would have
    // been changed by convertPriorPose itself.
    HRESULT transformPointWithFrame(double* point, double* rotation) override
    {
        if (FAILED(failure))
            return failure;
        point[2] += 100.0;
        const Matrix3 l = rotationZ(0.5);
        std::memcpy(rotation, l.m, sizeof l.m);
        return S_OK;
    }
    HRESULT isLocalSystem(bool* out) override { return *out = true, S_OK; }
    HRESULT getUnitsToMeter(double* f) override { return *f = 1.0, S_OK; }
    HRESULT transformPointsFromCommon(std::uint32_t, double*) override { return E_NOTIMPL; }
    HRESULT isGeographic(bool* out) override { return *out = false, S_OK; }
    HRESULT getName(IString** out) override { return *out = nullptr, E_NOTIMPL; }
    HRESULT getProjectionName(IString** out) override { return *out = nullptr, E_NOTIMPL; }
    HRESULT getPrimeMeridianName(IString** out) override { return *out = nullptr, E_NOTIMPL; }
    HRESULT getUnitsShortName(IString** out) override { return *out = nullptr, E_NOTIMPL; }
    HRESULT getUnitsLongName(IString** out) override { return *out = nullptr, E_NOTIMPL; }
};

// The calls build on one another: the second converts the already converted pose again, taking z
// from 103 to 203, so checks of the first result must stay directly behind the first call.
TEST(ConvertPriorPose, RotationTakesTheLocalAxesAndFailuresAreReported)
{
    Holder<TurnedSystem> system;
    ASSERT_EQ(S_OK, (createObject<TurnedSystem, TurnedSystem>(system.put())));
    double pose[12];
    setPose(pose, rotationX(0.3), {1, 2, 3});
    bool local = false;
    ASSERT_EQ(S_OK, convertPriorPose(pose, false, system.get(), local, nullptr));
    EXPECT_FALSE(local); // asked only with the query flag
    EXPECT_EQ(103.0, pose[11]);
    // The local frame is multiplied on the right of the camera rotation. Turns about x and z do
    // not commute, so the swapped order would give other entries.
    const Matrix3 expected = product(rotationX(0.3), rotationZ(0.5));
    for (int i = 0; i < 9; ++i)
        EXPECT_NEAR(expected.m[i], pose[i], 1e-15);
    ASSERT_EQ(S_OK, convertPriorPose(pose, true, system.get(), local, nullptr));
    EXPECT_TRUE(local);

    Holder<RecordingProgress> progress;
    ASSERT_EQ(S_OK, (createObject<RecordingProgress, RecordingProgress>(progress.put())));
    system->failure = E_INVALIDARG;
    double before[12];
    std::memcpy(before, pose, sizeof pose);
    EXPECT_EQ(E_INVALIDARG, convertPriorPose(pose, true, system.get(), local, progress.get()));
    EXPECT_EQ(0, std::memcmp(before, pose, sizeof pose));
    ASSERT_EQ(1u, progress->errors.size());
    EXPECT_EQ(u"Camera position is not valid for specified coordinate system", progress->errors[0].message);
}

// The two differences straddle the limit: 3.0e-8 still counts as equal and 3.3e-8 does not. One
// differing entry out of twelve is enough to break the agreement.
TEST(PosesAgree, ToleranceIsAbout3e8PerValue)
{
    double a[12] = {}, b[12] = {};
    b[5] = 3.0e-8;
    EXPECT_TRUE(posesAgree(a, b));
    b[5] = 3.3e-8;
    EXPECT_FALSE(posesAgree(a, b));
}

// Components with one camera each; camera i's input is inputs[i].
struct PriorGroupFixture : ::testing::Test {
    static constexpr std::uint32_t kCount = 3;
    // Holds the references; the cameras keep plain pointers to the same objects. Growth of the
    // vector moves the holders but not the inputs they point to, so those pointers stay valid.
    std::vector<Holder<FakeImageInput>> inputs;
    SfmCamera cameras[kCount]{};
    AdjustedCamera blocks[kCount]{};
    SfmComponent components[kCount]{};
    AlignmentSettings settings{};
    PosePriorContext context;
    bool localFrame = false;

    void SetUp() override
    {
        settings.cameraPrior = 1;
        for (std::uint32_t i = 0; i < kCount; ++i) {
            Holder<FakeImageInput> input;
            ASSERT_EQ(S_OK, (createObject<FakeImageInput, FakeImageInput>(input.put(), u"image.jpg")));
            inputs.push_back(std::move(input));
            blocks[i].rotation = Matrix3::identity();
            cameras[i].savedBlock = cameras[i].workingBlock = &blocks[i];
            cameras[i].input = inputs[i].get();
            cameras[i].cameraIndex = i;
            components[i].firstCamera = &cameras[i];
            components[i].state = kSlotSingleCamera;
        }
        // The context is given addresses of fixture members, so it must not be used after the
        // fixture is gone.
        initPosePriorContext(context, &settings, nullptr, kCount, components, nullptr, &localFrame);
    }
    FakeImageInput& input(std::uint32_t i) { return *inputs[i].get(); }
};

// Image 0 knows its pose twice, relative to group A and absolutely, and that pair determines the
// transform of the group. Feeding the relative pose back in must therefore return the absolute
// one, the turn of 0.7 about x at (10, 20, 30).
TEST_F(PriorGroupFixture, ExactGroupAndAbsolutePriorsFixTheGroupTransform)
{
    // Image 0: relative pose P1 in group A and the absolute pose P2.
    setPose(input(0).sidecarPose, rotationZ(0.4), {1, 0, 0});
    input(0).sidecarFlags = kPriorExact | kPriorPosition | kPriorRotation;
    input(0).sidecarComponent = kGroupA;
    input(0).label = u"left";
    setPose(input(0).posePrior, rotationX(0.7), {10, 20, 30});
    input(0).posePriorFlags = kPriorExact | kPriorPosition | kPriorRotation;
    ASSERT_EQ(S_OK, collectPosePriorGroups(context));
    ASSERT_EQ(1u, context.absoluteGroupTransforms.size());
    // The label is part of the key: the transform belongs to group A with "left", so the same
    // group with "right" finds nothing.
    EXPECT_EQ(nullptr, context.absoluteGroupTransforms.find({kGroupA, u"right"}));

    // The same relative pose resolves to the absolute one; another relative
    // pose in the group is carried along.
    double out[12];
    std::uint32_t flags = 0;
    // Image 1 gets no absolute prior of its own, so the pose has to come from the group transform.
    input(1).posePriorFlags = 0;
    ASSERT_EQ(S_OK, resolveAbsolutePosePrior(context, inputs[1].get(), {kGroupA, u"left"}, input(0).sidecarPose,
                                             kPriorExact, out, &flags));
    EXPECT_EQ(kPriorExact, flags);
    EXPECT_TRUE(posesAgree(out, input(0).posePrior));

    // Off: no group transforms, and the identity with flags 0.
    settings.cameraPrior = 0;
    PosePriorContext off;
    initPosePriorContext(off, &settings, nullptr, kCount, components, nullptr, &localFrame);
    ASSERT_EQ(S_OK, collectPosePriorGroups(off));
    EXPECT_EQ(0u, off.absoluteGroupTransforms.size());
    ASSERT_EQ(S_OK, resolveAbsolutePosePrior(off, inputs[0].get(), {kGroupA, u"left"}, input(0).sidecarPose,
                                             kPriorExact, out, &flags));
    // Before this call out held x = 10 and flags held kPriorExact, so the zeros show that both
    // were overwritten.
    EXPECT_EQ(0u, flags);
    EXPECT_EQ(1.0, out[0]);
    EXPECT_EQ(0.0, out[9]);
}

struct RigConflictCase {
    const char* name;
    bool exactPrior;
    bool groupHasTransform;
    bool expectConflict;
    bool expectGroup;
    bool expectInstance;
};

class RigConflicts : public PriorGroupFixture, public ::testing::WithParamInterface<RigConflictCase> {};

// Images 0 and 1 claim one rig instance under two rig ids. Where the clash is recorded depends on
// image 1: an exact prior in group B, which has an absolute transform, sets the overall conflict;
// one in group A, which has none, marks that group; without an exact prior the instance itself is
// marked.
TEST_P(RigConflicts, InstanceSharedByTwoRigs)
{
    const RigConflictCase& c = GetParam();
    for (std::uint32_t i = 0; i < 2; ++i) {
        input(i).hasRig = true;
        input(i).rigInstanceId = kInstance;
        input(i).rigId = i == 0 ? kRigOne : kRigTwo;
    }
    // Group B holds an absolute transform through image 2.
    setPose(input(2).sidecarPose, Matrix3::identity(), {0, 0, 0});
    input(2).sidecarFlags = kPriorExact;
    input(2).sidecarComponent = kGroupB;
    // Identity at the origin against identity at (5, 5, 5) makes the transform of group B a pure
    // shift.
    setPose(input(2).posePrior, Matrix3::identity(), {5, 5, 5});
    input(2).posePriorFlags = kPriorExact | kPriorPosition;
    if (c.exactPrior) {
        input(1).sidecarFlags = kPriorExact;
        input(1).sidecarComponent = c.groupHasTransform ? kGroupB : kGroupA;
    }
    ASSERT_EQ(S_OK, collectPosePriorGroups(context));
    EXPECT_EQ(c.expectConflict, context.conflict);
    EXPECT_EQ(c.expectGroup, context.conflictingGroups.find({kGroupA, nullptr}) != nullptr);
    EXPECT_EQ(c.expectInstance, context.conflictingRigInstances.find({kInstance, nullptr}) != nullptr);
}

// The row's name becomes the suffix of the test name, so it must be unique and made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Cases, RigConflicts,
                         ::testing::Values(RigConflictCase{"groupWithTransform", true, true, true, false, false},
                                           RigConflictCase{"otherGroup", true, false, false, true, false},
                                           RigConflictCase{"noExactPrior", false, false, false, false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The planted error works as a probe: a free slot must be passed over, giving S_OK, while the same
// camera in a live component must bring the error out of the collection.
TEST_F(PriorGroupFixture, AbsorbedComponentsAreNeverExamined)
{
    components[0].state = kSlotFree;
    input(0).sidecarResult = E_UNEXPECTED; // would end the stage if read
    ASSERT_EQ(S_OK, collectPosePriorGroups(context));
    components[0].state = kSlotComponent;
    EXPECT_EQ(E_UNEXPECTED, collectPosePriorGroups(context));
}

// A rig whose second camera is turned relative to the first: the offset is
// the centre difference in the engine frame, not the slot's translation.
TEST(RigOffset, IsTheCentreDifferenceOfTurnedRigCameras)
{
    SensorPose slots[2]{};
    slots[0].rotation = Matrix3::identity();
    slots[1].rotation = rotationZ(1.2);
    slots[1].translation = {0.5, -0.2, 0.1};
    SfmRig rig{};
    rig.slotCount = 2;
    rig.slotPoses = slots;
    SfmRigInstance instance{};
    instance.rig = &rig;
    // Reference camera pose in the engine frame, and the second camera
    // composed from it.
    const Matrix3 rRef = rotationX(0.3);
    const Vector3 tRef{1, 2, 3};
    AdjustedCamera second{};
    // Poses map a point p to R p + t, so with slot pose (S, s) the second camera becomes (S rRef,
    // S tRef + s). The numbers added to rt repeat the slot's translation and have to change along
    // with it.
    second.rotation = product(slots[1].rotation, rRef);
    const Vector3 rt = vectorOf(product(slots[1].rotation, columnOf(tRef)));
    second.translation = {rt.x + 0.5, rt.y - 0.2, rt.z + 0.1};
    SfmCamera camera{};
    camera.savedBlock = &second;
    camera.rigInstance = &instance;
    camera.rigPoseIndex = 1;
    // R transposed times t is the negated camera centre, hence the signs below: the offset is the
    // camera's centre minus the reference's. Its length equals that of the slot translation,
    // sqrt(0.25 + 0.04 + 0.01) or about 0.548, but its direction differs.
    const Vector3 cRef = vectorOf(transposedProduct(rRef, columnOf(tRef)));
    const Vector3 cCam = vectorOf(transposedProduct(second.rotation, columnOf(second.translation)));
    const Vector3 offset = getRigOffset(camera);
    EXPECT_NEAR(-cCam.x + cRef.x, offset.x, 1e-12);
    EXPECT_NEAR(-cCam.y + cRef.y, offset.y, 1e-12);
    EXPECT_NEAR(-cCam.z + cRef.z, offset.z, 1e-12);
    camera.rigPoseIndex = 0;
    EXPECT_EQ(0.0, getRigOffset(camera).x);
}

} // namespace
} // namespace vm
