/*
 * Checks how model codes are joined, how a camera's model type is selected, and how a camera's
 * saved and working blocks are set up for a target model. The fixture tests work on one hand-built
 * camera. The last test runs the component loops on an engine with three loaded inputs, so it also
 * covers which cameras are chosen and how a cancel ends the loop.
 */
#include "applications/alignment/engine/camera_model_setup.h"

#include "applications/alignment/engine/camera_model.h"
#include "applications/alignment/engine/testing/feature_input.h"
#include "applications/alignment/engine/testing/recording_progress.h"
#include "applications/bundle/records/camera_model_type.h"
#include "applications/imaging/camera/testing/fake_camera_image_inputs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <vector>

namespace vm {
namespace {

TEST(JoinModelCodes, FollowsTheJoinTables)
{
    struct Case {
        std::uint32_t a, b, joined;
    };
    // A join is neither a maximum nor a bitwise or: 0x200 with 0x100 gives 0x400, and 3 with 4
    // gives 5. The order of the two codes must not matter, so each pair is tried both ways.
    for (const Case c : {Case{0x001, 0x102, 0x102}, Case{0x200, 0x100, 0x400}, Case{0x300, 0x201, 0x201},
                         Case{0x003, 0x004, 0x005}, Case{0x300, 0x000, 0x000}, Case{0x202, 0x301, 0x202}}) {
        EXPECT_EQ(c.joined, joinModelCodes(c.a, c.b)) << std::hex << c.a << " " << c.b;
        EXPECT_EQ(c.joined, joinModelCodes(c.b, c.a));
    }
}

// One camera whose block pointers refer to members of the same fixture. The test framework builds
// a new fixture for each test, so changes last only until the test ends.
struct ModelFixture : ::testing::Test {
    void SetUp() override
    {
        camera.savedBlock = &saved;
        camera.workingBlock = &working;
        // Zero is a valid pose index, so a zeroed camera needs -1 to start without one.
        camera.rigPoseIndex = -1;
        camera.calibration.focal = 1.0;
        camera.calibration.aspect = 1.0;
    }
    // Centred and undistorted intrinsics with focal and aspect 1; tests change only the fields
    // they are about.
    CameraIntrinsics plain() const
    {
        CameraIntrinsics c{};
        c.focal = 1.0;
        c.aspect = 1.0;
        return c;
    }
    SfmCamera camera{};
    AdjustedCamera saved{};
    AdjustedCamera working{};
};

TEST_F(ModelFixture, ModelTypeFollowsTheFixedIntrinsicsAndTheTarget)
{
    // fixed goes to the saved block, cx and aspect to the candidate intrinsics, and currentAspect
    // to the camera's present calibration. The result depends on the two aspects differing: 1.01
    // against 1.0 gives 0x401, where equal aspects give 0x101.
    struct Case {
        const char* name;
        std::uint32_t fixed;
        double cx, aspect, currentAspect;
        std::uint32_t target;
        CameraModelCode code;
    };
    const Case cases[] = {
        {"everything fixed, no distortion: whatever the target", 0x13C, 0.0, 1.0, 1.0, 2, 0x300},
        {"everything fixed, division target", 0x13C, 0.0, 1.0, 1.0, 1, 0x300},
        {"default fixed flags, brown3", 0x30, 0.0, 1.0, 1.0, 2, 0x102},
        {"default fixed flags, division", 0x30, 0.0, 1.0, 1.0, 1, 0x101},
        {"focal only free, brown3 joins to kind 1", 0x38, 0.01, 1.0, 1.0, 0x102, 0x102},
        {"focal only free, no distortion", 0x38, 0.01, 1.0, 1.0, 0, 0x000},
        {"focal and centre fixed", 0x3C, 0.01, 1.0, 1.0, 1, 0x201},
        {"aspect moved: free", 0x30, 0.0, 1.01, 1.0, 1, 0x401},
        {"aspect given and fixed, no distortion", 0x3C, 0.0, 1.01, 1.01, 0, 0x200},
        {"free intrinsics", 0x0, 0.0, 1.0, 1.0, 5, 0x405},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        saved.fixFlags = c.fixed;
        // The camera is shared by all cases, so each pass has to set every field that varies.
        camera.calibration.aspect = c.currentAspect;
        CameraIntrinsics k = plain();
        k.cx = c.cx;
        k.aspect = c.aspect;
        const CameraModelType* type = selectCameraModelType(camera, k, c.target);
        // Types are compared by address. Null is ruled out first, since an unknown code on both
        // sides would otherwise count as a match.
        ASSERT_NE(nullptr, type);
        EXPECT_EQ(getCameraModelType(c.code), type);
    }
}

TEST_F(ModelFixture, FamiliesOfRigsAndScans)
{
    // The steps build on each other, as the camera is not reset. A pose index above 0 adds
    // 0x1000000 to the code, a laser scan adds 0x2000000, and both together give 0x3000300. Index
    // 0 adds nothing even with a rig instance present.
    saved.fixFlags = 0x13C;
    SfmRigInstance instance{};
    camera.rigInstance = &instance;
    camera.rigPoseIndex = 1;
    EXPECT_EQ(getCameraModelType(0x1000300), selectCameraModelType(camera, plain(), 1));
    camera.rigPoseIndex = 0;
    EXPECT_EQ(getCameraModelType(0x300), selectCameraModelType(camera, plain(), 1));
    camera.flags = kCameraLaserScan;
    EXPECT_EQ(getCameraModelType(0x2000300), selectCameraModelType(camera, plain(), 1));
    camera.rigPoseIndex = 2;
    EXPECT_EQ(getCameraModelType(0x3000300), selectCameraModelType(camera, plain(), 1));
    // A scan view whose intrinsics are free has no descriptor.
    saved.fixFlags = 0;
    EXPECT_EQ(nullptr, selectCameraModelType(camera, plain(), 1));
}

TEST_F(ModelFixture, SetUpConvertsTheAdjustedCalibrationIntoTheTarget)
{
    saved.fixFlags = 0x30;
    saved.intrinsics = plain();
    // The adjusted focal and k1 differ from the prior's 1.0 and 0, so the result shows which
    // calibration was converted.
    saved.intrinsics.focal = 1.1;
    saved.intrinsics.k1 = -0.12;
    // A marker without a part in the conversion: finding it in the working block shows that the
    // whole saved block was copied.
    saved.translation.x = 3.0;
    camera.priorCalibration = plain();
    camera.priorCalibration.cx = 0.01;
    camera.priorDistortionModel = 1;
    camera.priorModelWord = 0x401;
    setUpCameraModel(camera, 0x102, 0x102);
    double expected[6];
    CameraIntrinsics source = plain();
    source.focal = 1.1;
    source.k1 = -0.12;
    // Converts from model 1 to model 2 with the adjusted focal, the same inputs the set-up should
    // use, so the coefficients can be compared exactly.
    ASSERT_EQ(S_OK, convertDistortion(source, 1, 2, expected));
    EXPECT_EQ(expected[0], saved.intrinsics.k1);
    EXPECT_EQ(expected[1], saved.intrinsics.k2);
    EXPECT_EQ(0.01, saved.intrinsics.cx) << "the prior's principal point";
    EXPECT_EQ(getCameraModelType(0x102), saved.modelType);
    EXPECT_EQ(saved.modelType, working.modelType);
    EXPECT_EQ(3.0, working.translation.x);
    EXPECT_EQ(saved.intrinsics.k2, working.intrinsics.k2);
}

TEST_F(ModelFixture, MovedDivisionCoefficientRefitsTheComponentModel)
{
    // A brown3 prior whose division equivalent is not what the adjustment
    // ended with: the saved block gets a brown3 fit, not the prior.
    camera.priorFlags = 0x10;
    camera.priorCalibration = plain();
    camera.priorCalibration.k1 = -0.08;
    camera.priorDistortionModel = 2;
    saved.fixFlags = 0x30;
    saved.intrinsics = plain();
    saved.intrinsics.k1 = -0.2;
    setUpCameraModel(camera, 0x102, 0x102);
    EXPECT_TRUE(std::isfinite(saved.intrinsics.k1));
    EXPECT_LT(saved.intrinsics.k1, -0.08) << "the stronger adjusted distortion shows in the fit";
    EXPECT_EQ(getCameraModelType(0x102), saved.modelType);

    // Unchanged division coefficient: the prior itself is converted.
    double division[6];
    ASSERT_EQ(S_OK, convertDistortion(camera.priorCalibration, 2, 1, division));
    // The first call has overwritten k1 with its fitted value, so the division equivalent of the
    // prior must be put back before the second call.
    saved.intrinsics.k1 = division[0];
    setUpCameraModel(camera, 0x102, 0x102);
    // The prior's own -0.08 comes back, which a new fit through the division model would not give
    // so closely.
    EXPECT_NEAR(-0.08, saved.intrinsics.k1, 1e-12);
}

TEST(ComponentCameraLoops, SetUpCamerasOfComponentsOnly)
{
    Holder<ISfmPipeline> frontEnd;
    ASSERT_EQ(S_OK, (createObject<ISfmPipeline, testing::FakeSfmPipeline>(frontEnd.put())));
    Holder<IPropertySet> settings;
    ASSERT_EQ(S_OK, createPropertySet(settings.put()));
    Holder<testing::RecordingProgress> progress;
    ASSERT_EQ(S_OK, (createObject<testing::RecordingProgress, testing::RecordingProgress>(progress.put())));
    Holder<ISfmEngine> holder;
    ASSERT_EQ(S_OK, createSfmEngine(holder.put(), 3, frontEnd.get(), settings.get(), progress.get()));
    // The cast reaches the engine's own fields behind the interface; the reference is valid only
    // while holder keeps the engine alive.
    SfmEngine& engine = *static_cast<SfmEngine*>(holder.get());
    std::vector<Holder<testing::FeatureInput>> inputs;
    for (std::int32_t i = 0; i < 3; ++i) {
        Holder<testing::FeatureInput> input;
        ASSERT_EQ(S_OK, (createObject<testing::FeatureInput, testing::FeatureInput>(input.put(), 12000, 9000, i)));
        input->setDetected(2);
        ASSERT_EQ(S_OK, engine.addInputWithFeatures(input.get(), &engine.detector));
        inputs.push_back(input);
    }
    // Loading follows after all inputs are added and comes before a slot is marked, because the
    // loops below work on the loaded cameras.
    ASSERT_EQ(S_OK, engine.loadAlignmentInputs());
    // Only the middle slot becomes a component, so its neighbours on both sides can show that they
    // were left out.
    engine.componentSlots[1].state = kSlotComponent;
    std::atomic<std::uint32_t> done{0};
    ASSERT_EQ(S_OK, setUpComponentCameras(engine, done, 3));
    EXPECT_EQ(1u, done.load());
    // Camera 1 gets 12000, the width of its input, while camera 0 stays at 2000 and has no model
    // type.
    EXPECT_NEAR(12000.0, engine.inputs.cameras[1].savedBlock->residualScale, 1e-9);
    EXPECT_NEAR(2000.0, engine.inputs.cameras[0].savedBlock->residualScale, 1e-9);
    EXPECT_EQ(getCameraModelType(0x102), engine.inputs.cameras[1].workingBlock->modelType);
    EXPECT_EQ(nullptr, engine.inputs.cameras[0].workingBlock->modelType);

    ASSERT_EQ(S_OK, setUpComponentCamerasDivision(engine, done, 3));
    // The division loop replaces the type that the first loop set on the same camera, 0x102, with
    // 0x101.
    EXPECT_EQ(getCameraModelType(0x101), engine.inputs.cameras[1].workingBlock->modelType);
    // Set last, because from here on the sink answers every progress call with E_ABORT, and the
    // loop has to hand that code back.
    progress->cancelled = true;
    EXPECT_EQ(E_ABORT, setUpComponentCameras(engine, done, 3));
}

} // namespace
} // namespace vm
