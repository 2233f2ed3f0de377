/*
 * Checks, through the function pointers of a camera's descriptor, which parameter blocks it lists
 * for the solver and how it applies a solver step. The list tests build a camera from a code and
 * fix flags and compare the entries with a written-out table, including buffers that are too
 * small. The rig tests link cameras to a master, whose pose block joins their list and whose
 * updated pose they are composed from. In those updates the master must be stepped before its
 * cameras, and a serial number keeps a sensor pose shared by two cameras from being stepped twice.
 */
#include "applications/bundle/cameramodels/camera_parameter_blocks.h"
#include "applications/bundle/records/camera_model_type.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace vm {
namespace {

// The ids are distinct so that a swapped block shows up in a comparison; the master's pose id
// differs from the camera's own for the same reason.
constexpr std::uint32_t kPose = 10, kFocal = 20, kCentre = 21, kAspect = 22, kSkew = 23, kDistortion = 24,
                        kSensor = 30, kMasterPose = 40;
constexpr std::uint32_t P = kPoseBlockType;
// The low bits added to this value tell the intrinsic groups apart: 0 focal, 1 skew, 2 aspect, 3
// centre, 4 distortion.
constexpr std::uint32_t I = kIntrinsicBlockType;

// Expects a code that has a descriptor, since the callers dereference modelType unchecked. The
// value initialisation leaves rigLink and sensorPose null, so even a rig code starts without a
// master.
AdjustedCamera makeCamera(CameraModelCode code, std::uint32_t flags)
{
    AdjustedCamera c{};
    c.rotation = Matrix3::identity();
    // Order of the values: focal, cx, cy, aspect, skew, k1 to k4, p1, p2.
    c.intrinsics = {1.0, 0.0, 0.0, 1.0, 0.0, 0, 0, 0, 0, 0, 0};
    c.poseBlockId = kPose;
    c.focalBlockId = kFocal;
    c.principalPointBlockId = kCentre;
    c.aspectBlockId = kAspect;
    c.skewBlockId = kSkew;
    c.distortionBlockId = kDistortion;
    c.sensorBlockId = kSensor;
    c.modelType = getCameraModelType(code);
    c.fixFlags = flags;
    c.residualScale = 1.0;
    return c;
}

// The buffer holds 16 entries whatever the capacity, so capacity must not exceed 16. Entries the
// call counts but does not write keep the value 99 and fail the comparison.
std::vector<ParameterBlockEntry> list(const AdjustedCamera& c, std::uint32_t capacity = 16)
{
    std::vector<ParameterBlockEntry> out(16, ParameterBlockEntry{99, 99, 99, 99});
    const std::uint32_t n = c.modelType->listParameterBlocks(&c, out.data(), capacity);
    // The returned count may be larger than the capacity; the cut keeps the result to what the
    // call was allowed to write.
    out.resize(std::min(n, capacity));
    return out;
}

void expectList(const std::vector<ParameterBlockEntry>& got, const std::vector<ParameterBlockEntry>& want)
{
    // The assertion leaves this helper on a size mismatch, before the loop could index past the
    // shorter list; the calling test carries on.
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(got[i].kind, want[i].kind) << i;
        EXPECT_EQ(got[i].count, want[i].count) << i;
        EXPECT_EQ(got[i].blockId, want[i].blockId) << i;
        EXPECT_EQ(got[i].type, want[i].type) << i;
    }
}

TEST(CameraParameterBlocks, FreeListsFollowTheModelAndTheFlags)
{
    struct Case {
        CameraModelCode code;
        std::uint32_t flags;
        std::vector<ParameterBlockEntry> want;
    };
    // Flag bits as the rows show them: 0x1 and 0x2 each take three values from the pose, 0x4 drops
    // the focal, 0x8 the centre, 0x10 the aspect, 0x20 the skew and 0x100 the distortion. So 0x3C
    // on 0x404 leaves the pose and its five distortion values. A group the model lacks stays
    // absent whatever the flags: 0x300 lists no focal even with flags 0.
    const Case cases[] = {
        {0x000, 0x0, {{2, 6, kPose, P}, {2, 1, kFocal, I | 0}}},
        {0x000, 0x4, {{2, 6, kPose, P}}},
        {0x300, 0x0, {{2, 6, kPose, P}}},
        {0x300, 0x4, {{2, 6, kPose, P}}},
        {0x000, 0x1, {{2, 3, kPose, P}, {2, 1, kFocal, I}}},
        {0x000, 0x2, {{2, 3, kPose, P}, {2, 1, kFocal, I}}},
        {0x405, 0x0, {{2, 6, kPose, P}, {2, 1, kFocal, I}, {2, 1, kSkew, I | 1}, {2, 1, kAspect, I | 2},
                      {2, 2, kCentre, I | 3}, {2, 6, kDistortion, I | 4}}},
        {0x405, 0x13F, {}},
        {0x404, 0x3C, {{2, 6, kPose, P}, {2, 5, kDistortion, I | 4}}},
        {0x402, 0x10, {{2, 6, kPose, P}, {2, 1, kFocal, I}, {2, 1, kSkew, I | 1}, {2, 2, kCentre, I | 3},
                       {2, 3, kDistortion, I | 4}}},
        {0x200, 0x0, {{2, 6, kPose, P}}},
        {0x201, 0x3C, {{2, 6, kPose, P}, {2, 1, kDistortion, I | 4}}},
        {0x301, 0x103, {}},
        {0x001, 0x0, {{2, 6, kPose, P}, {2, 1, kFocal, I}, {2, 1, kDistortion, I | 4}}},
        {0x103, 0x8, {{2, 6, kPose, P}, {2, 1, kFocal, I}, {2, 4, kDistortion, I | 4}}},
        {0x100, 0x0, {{2, 6, kPose, P}, {2, 1, kFocal, I}, {2, 2, kCentre, I | 3}}},
        {0x400, 0x100, {{2, 6, kPose, P}, {2, 1, kFocal, I}, {2, 1, kSkew, I | 1}, {2, 1, kAspect, I | 2},
                        {2, 2, kCentre, I | 3}}},
        {0x02000300, 0x0, {{3, 6, kPose, P}}},
        // A rig-mounted code on a camera without a master lists the free list.
        {0x01000104, 0x0, {{2, 6, kPose, P}, {2, 1, kFocal, I}, {2, 2, kCentre, I | 3}, {2, 5, kDistortion, I | 4}}},
        {0x03000300, 0x1, {{3, 3, kPose, P}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << c.code << " flags " << c.flags);
        expectList(list(makeCamera(c.code, c.flags)), c.want);
        // One short: the count comes back and nothing is written.
        if (!c.want.empty()) {
            const AdjustedCamera cam = makeCamera(c.code, c.flags);
            ParameterBlockEntry buffer[16];
            for (auto& e : buffer)
                e = {99, 99, 99, 99};
            // Relies on the check for an empty list above: with no entries the subtraction would
            // wrap to a huge capacity.
            const std::uint32_t capacity = static_cast<std::uint32_t>(c.want.size() - 1);
            EXPECT_EQ(cam.modelType->listParameterBlocks(&cam, buffer, capacity), c.want.size());
            EXPECT_EQ(buffer[0].kind, 99u);
        }
    }
}

// The link is a plain pointer to the master member. Assigning a new value to master keeps it
// valid, while assigning a new camera clears it and the test has to link again.
struct RigFixture : ::testing::Test {
    AdjustedCamera master = makeCamera(0x200, 0x0);
    AdjustedCamera camera = makeCamera(0x01000100, 0x0);
    void SetUp() override
    {
        master.poseBlockId = kMasterPose;
        camera.rigLink = &master;
    }
};

TEST_F(RigFixture, RigListAppendsTheMastersPoseBlocks)
{
    // With a master linked, the sensor block takes the place of the camera's own pose block, and
    // the master's pose comes last.
    const std::vector<ParameterBlockEntry> full = {
        {2, 6, kSensor, P}, {2, 1, kFocal, I}, {2, 2, kCentre, I | 3}, {2, 6, kMasterPose, P}};
    expectList(list(camera), full);
    // One short: everything but the master's pose, and the full count.
    ParameterBlockEntry buffer[16];
    EXPECT_EQ(camera.modelType->listParameterBlocks(&camera, buffer, 3), 4u);
    expectList({buffer, buffer + 3}, {full.begin(), full.begin() + 3});
    // Below the camera's own entries: nothing written, own + master poses.
    buffer[0] = {99, 99, 99, 99};
    // Two places cannot hold the camera's three own entries, so not even the first is written; the
    // count is still 3 + 1.
    EXPECT_EQ(camera.modelType->listParameterBlocks(&camera, buffer, 2), 4u);
    EXPECT_EQ(buffer[0].kind, 99u);
    // A master with a fixed pose adds nothing; a master's intrinsics never.
    master.fixFlags = 0x3;
    expectList(list(camera), {full.begin(), full.begin() + 3});
    EXPECT_EQ(countRigPoseBlocks(&camera), 0u);
    // A 0x400 master has free intrinsics of its own, which must not show up in the camera's list.
    // Flag 0x1 leaves three pose values, so the count of the appended entry has to follow the
    // master's flags.
    master = makeCamera(0x400, 0x1);
    master.poseBlockId = kMasterPose;
    expectList(list(camera), {{2, 6, kSensor, P}, {2, 1, kFocal, I}, {2, 2, kCentre, I | 3}, {2, 3, kMasterPose, P}});
    EXPECT_EQ(countRigPoseBlocks(&camera), 1u);
}

TEST_F(RigFixture, RigDepthListCarriesKindThreeOnEveryEntry)
{
    camera = makeCamera(0x03000300, 0x0);
    camera.rigLink = &master;
    // The 0x200 master lists its pose with kind 2 when asked directly; in the depth camera's list
    // the same block has to carry kind 3.
    expectList(list(camera), {{3, 6, kSensor, P}, {3, 6, kMasterPose, P}});
}

TEST_F(RigFixture, ASelfLinkIsNoLink)
{
    // The pose block comes back in place of the sensor block, as for a camera with no link at all.
    camera.rigLink = &camera;
    expectList(list(camera), {{2, 6, kPose, P}, {2, 1, kFocal, I}, {2, 2, kCentre, I | 3}});
    EXPECT_EQ(countRigPoseBlocks(&camera), 0u);
}

// Reports one block more than the 16-entry buffers hold and writes nothing.
std::uint32_t listSeventeen(const AdjustedCamera*, ParameterBlockEntry*, std::uint32_t) { return 17; }

TEST_F(RigFixture, AMasterWithTooManyBlocksPassesItsCountOn)
{
    // The change goes into a local copy, so the descriptor other tests look up keeps its own
    // function.
    CameraModelType tooMany = *getCameraModelType(0x200);
    tooMany.listParameterBlocks = listSeventeen;
    master.modelType = &tooMany;
    ParameterBlockEntry buffer[16];
    // The camera's three entries fit here, yet the result is the master's 17 alone, not 20.
    EXPECT_EQ(camera.modelType->listParameterBlocks(&camera, buffer, 16), 17u);
    EXPECT_EQ(countRigPoseBlocks(&camera), 17u);
    // With room for fewer than the three own entries, the two counts are added instead: 17 + 3 =
    // 20.
    EXPECT_EQ(camera.modelType->listParameterBlocks(&camera, buffer, 1), 17u + 3u);
}

TEST(CameraParameterBlocks, FreeUpdateAddsEachFreeGroupInListOrder)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    AdjustedCamera source = makeCamera(0x404, 0x1);
    source.intrinsics = {1.0, 0.1, 0.2, 1.1, 0.01, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6};
    source.translation = {1, 2, 3};
    AdjustedCamera destination = source;
    // A write to k4 would replace the NaN with a number computed from the source's 0.4, so the NaN
    // surviving proves the field was left alone.
    destination.intrinsics.k4 = nan; // brown3t2 has no k4: never written
    // Pose (3 translation values) at 0, focal at 3, skew 4, aspect 5, centre
    // 6..7, distortion 8..12.
    const double step[13] = {1, 1, 1, 0.5, 0.01, 0.02, 0.03, 0.04, 1, 2, 3, 4, 5};
    // One offset for each listed group, in list order. Flag 0x1 leaves three pose values, so the
    // focal starts at 3 rather than 6.
    const std::uint32_t offsets[6] = {0, 3, 4, 5, 6, 8};
    const std::uint32_t serial = 1;
    EXPECT_EQ(source.modelType->updateFromStep(&source, &destination, step, offsets, &serial), 0u);
    const CameraIntrinsics& k = destination.intrinsics;
    EXPECT_DOUBLE_EQ(destination.translation.z, 4.0);
    EXPECT_DOUBLE_EQ(k.focal, 1.5);
    EXPECT_DOUBLE_EQ(k.skew, 0.02);
    EXPECT_DOUBLE_EQ(k.aspect, 1.12);
    EXPECT_DOUBLE_EQ(k.cx, 0.13);
    EXPECT_DOUBLE_EQ(k.cy, 0.24);
    EXPECT_DOUBLE_EQ(k.k1, 1.1);
    EXPECT_DOUBLE_EQ(k.k3, 3.3);
    EXPECT_TRUE(std::isnan(k.k4));
    EXPECT_DOUBLE_EQ(k.p1, 4.5);
    EXPECT_DOUBLE_EQ(k.p2, 5.6);

    // The focal stops at 0.1, also from 0.1 with a negative step.
    for (double focal : {0.3, 0.1}) {
        // Flag 0x3 fixes the whole pose, which makes the focal the first group, at offset 0. From
        // 0.3 the step gives -0.2 and from 0.1 it gives -0.4; both must end at exactly 0.1.
        source = makeCamera(0x000, 0x3);
        source.intrinsics.focal = focal;
        destination = source;
        const double down[1] = {-0.5};
        const std::uint32_t at[1] = {0};
        source.modelType->updateFromStep(&source, &destination, down, at, &serial);
        EXPECT_EQ(destination.intrinsics.focal, 0.1);
    }
}

// A rig of one master and two cameras of the same sensor, in two arrays
// as the solver keeps them.
struct RigUpdate : ::testing::Test {
    // Updates read from current and write to next. Both cameras point to the one sensor, whose
    // serial starts at 0, so an update with another serial counts as new.
    AdjustedCamera current[3], next[3];
    SensorPose sensor{};
    void SetUp() override
    {
        current[0] = makeCamera(0x000, 0x4);
        current[0].rotation = Matrix3::identity();
        current[0].translation = {0.5, 0.0, 0.0};
        Matrix3 sensorRotation;
        eulerToRotation(sensorRotation, 0.1, 0.2, 0.3);
        sensor = {sensorRotation, {0.1, 0.2, 0.3}, 0};
        for (int i = 1; i < 3; ++i) {
            current[i] = makeCamera(0x01000000, 0x4);
            current[i].rigLink = &current[0];
            current[i].sensorPose = &sensor;
            // The starting poses must agree with sensor and master, because the tests recover the
            // sensor pose from them.
            compose(current[i], current[0]);
        }
        for (int i = 0; i < 3; ++i) {
            next[i] = current[i];
            // The copy still links to the master in current; without this the cameras would be
            // composed from the master's old pose.
            if (i)
                next[i].rigLink = &next[0];
        }
    }
    // Rotation is sensor times master; translation is the master's, turned by the sensor rotation,
    // plus the sensor's own.
    void compose(AdjustedCamera& c, const AdjustedCamera& m)
    {
        multiplyMatrix3(sensor.rotation, m.rotation, c.rotation);
        Vector3 moved;
        multiplyMatrix3Vector(sensor.rotation, m.translation, moved);
        c.translation = {moved.x + sensor.translation.x, moved.y + sensor.translation.y,
                         moved.z + sensor.translation.z};
    }
};

TEST_F(RigUpdate, TheSensorPoseAdvancesOncePerUpdate)
{
    // Step: master pose at 0..5, sensor pose at 6..11.
    const double step[12] = {0, 0, 0, 1, 0, 0, 0.1, 0, 0, 0, 0, 0.5};
    const std::uint32_t masterOffsets[1] = {0}, sensorOffsets[1] = {6};
    const std::uint32_t serial = 1;
    // The master goes first, since the cameras read its new pose from next[0]. Its x goes from 0.5
    // to 1.5 through step value 3: a pose block holds rotation at 0 to 2 and translation at 3 to
    // 5.
    current[0].modelType->updateFromStep(&current[0], &next[0], step, masterOffsets, &serial);
    EXPECT_DOUBLE_EQ(next[0].translation.x, 1.5);
    for (int i = 1; i < 3; ++i)
        current[i].modelType->updateFromStep(&current[i], &next[i], step, sensorOffsets, &serial);
    EXPECT_EQ(sensor.serial, 1u);
    // The sensor pose is the old relative pose stepped once.
    SensorPose want;
    const Matrix3 oldRotation = current[1].rotation;
    Matrix3 relative;
    // Camera rotation times the transposed master rotation cancels the master and leaves the
    // sensor rotation.
    multiplyMatrix3Transposed(oldRotation, current[0].rotation, relative);
    Vector3 moved;
    multiplyMatrix3Vector(relative, current[0].translation, moved);
    const Vector3 relT{current[1].translation.x - moved.x, current[1].translation.y - moved.y,
                       current[1].translation.z - moved.z};
    updateCameraFromStep(relative, relT, want.rotation, want.translation, step, sensorOffsets, 0);
    for (int i = 0; i < 9; ++i)
        EXPECT_NEAR(sensor.rotation.m[i], want.rotation.m[i], 1e-14);
    // One step takes z from 0.3 to 0.8; applying it again for the second camera would give 1.3.
    EXPECT_NEAR(sensor.translation.z, want.translation.z, 1e-14);
    // Both cameras are composed from it and the updated master.
    AdjustedCamera expected = next[1];
    // The sensor member has been stepped by now, so this composes the new sensor pose with the new
    // master.
    compose(expected, next[0]);
    for (int i = 1; i < 3; ++i) {
        for (int j = 0; j < 9; ++j)
            EXPECT_NEAR(next[i].rotation.m[j], expected.rotation.m[j], 1e-14);
        EXPECT_NEAR(next[i].translation.x, expected.translation.x, 1e-14);
    }
}

TEST_F(RigUpdate, TheSecondCameraOfASensorSkipsTheSensorBlock)
{
    // Cameras with a free focal: offsets {sensor, focal}.
    for (int i = 1; i < 3; ++i) {
        current[i].fixFlags = 0;
        next[i].fixFlags = 0;
    }
    const double step[8] = {0, 0, 0, 0, 0, 0.1, 0.25, 0.5};
    // Both cameras name the sensor block at 0 but have their own focal, at 6 and 7. The second
    // must skip the sensor step and still read its focal from the second offset: 1 + 0.5 = 1.5.
    const std::uint32_t first[2] = {0, 6}, second[2] = {0, 7};
    const std::uint32_t serial = 3;
    current[1].modelType->updateFromStep(&current[1], &next[1], step, first, &serial);
    current[2].modelType->updateFromStep(&current[2], &next[2], step, second, &serial);
    EXPECT_DOUBLE_EQ(next[1].intrinsics.focal, 1.25);
    EXPECT_DOUBLE_EQ(next[2].intrinsics.focal, 1.5);
    EXPECT_NEAR(sensor.translation.z, 0.3 + 0.1, 1e-14);
}

TEST_F(RigUpdate, WithoutASensorPoseTheRelativePoseComesFromTheSourceCamera)
{
    current[1].sensorPose = nullptr;
    next[1].sensorPose = nullptr;
    const double step[6] = {0, 0.2, 0, 0, 0.1, 0};
    const std::uint32_t offsets[1] = {0};
    const std::uint32_t serial = 1;
    // The relative pose has to be taken against the master in current, still at x 0.5; measuring
    // it against this moved one would give a wrong sensor translation.
    next[0].translation = {2.0, 0.0, 0.0}; // the master already moved
    current[1].modelType->updateFromStep(&current[1], &next[1], step, offsets, &serial);
    // The stored sensor pose stepped by hand, then composed.
    SensorPose stepped;
    updateCameraFromStep(sensor.rotation, sensor.translation, stepped.rotation, stepped.translation, step, offsets, 0);
    // compose reads the sensor member, so the hand-stepped pose is put there first. The update
    // could not have changed it, as the camera's sensorPose is null.
    sensor = stepped;
    AdjustedCamera expected = next[1];
    compose(expected, next[0]);
    for (int j = 0; j < 9; ++j)
        EXPECT_NEAR(next[1].rotation.m[j], expected.rotation.m[j], 1e-13);
    EXPECT_NEAR(next[1].translation.x, expected.translation.x, 1e-13);
    EXPECT_NEAR(next[1].translation.y, expected.translation.y, 1e-13);
}

TEST_F(RigUpdate, ASelfLinkedCameraUpdatesAsAFreeCamera)
{
    current[1].rigLink = &current[1];
    next[1].rigLink = &next[1];
    const double step[6] = {0, 0, 0, 1, 2, 3};
    const std::uint32_t offsets[1] = {0};
    const std::uint32_t serial = 1;
    const Vector3 t = current[1].translation;
    current[1].modelType->updateFromStep(&current[1], &next[1], step, offsets, &serial);
    EXPECT_DOUBLE_EQ(next[1].translation.x, t.x + 1);
    EXPECT_DOUBLE_EQ(next[1].translation.z, t.z + 3);
    // The camera still has a sensorPose, but without a real master the step goes to its own pose
    // and the sensor's serial stays at 0.
    EXPECT_EQ(sensor.serial, 0u);
}

} // namespace
} // namespace vm
