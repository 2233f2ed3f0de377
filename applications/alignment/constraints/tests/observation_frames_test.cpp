/*
 * Checks the move of feature and control positions between the frame they were measured in and the
 * frame of the working division model. Reexpressing reads a position through the camera's stored
 * calibration and writes the equivalent working position; restoring puts the measured values back
 * from the retained array and from the control observation's measured fields. Restoring therefore
 * relies on reexpressing having kept that array. The last test runs the same round trip over all
 * cameras of an engine.
 */
#include "applications/alignment/constraints/observation_frames.h"

#include "applications/alignment/constraints/constraint_setup.h"
#include "applications/alignment/constraints/ground_control.h"
#include "applications/alignment/engine/tests/engine_fixture.h"
#include "applications/imaging/input/feature_array.h"
#include "applications/imaging/lens/camera_model_projector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace vm {
namespace {

struct ZeroCase {
    std::uint32_t kind;
    int nonZero; // the coefficient set to 0.3, -1 for none
    bool zero;
};

class DistortionZero : public ::testing::TestWithParam<ZeroCase> {};

TEST_P(DistortionZero, LooksOnlyAtTheKindsCoefficients)
{
    const ZeroCase& c = GetParam();
    // All coefficients start at zero and at most one is set, so the answer depends on whether the
    // kind reads that index.
    double k[6] = {};
    if (c.nonZero >= 0)
        k[c.nonZero] = 0.3;
    EXPECT_EQ(c.zero, isDistortionZero(k, c.kind));
}

// Kind 0 reads nothing and kind 1 stops after index 0. Kind 2 counts index 2 but not 3, and kind 3
// counts 3 but not 4. Kind 4 skips index 3 yet counts 2, 4 and 5, so the kind cannot be taken as a
// plain number of leading coefficients.
INSTANTIATE_TEST_SUITE_P(Kinds, DistortionZero,
                         ::testing::Values(ZeroCase{0, 0, true}, ZeroCase{1, -1, true}, ZeroCase{1, 0, false},
                                           ZeroCase{1, 1, true}, ZeroCase{2, 2, false}, ZeroCase{2, 3, true},
                                           ZeroCase{3, 3, false}, ZeroCase{3, 4, true}, ZeroCase{4, 3, true},
                                           ZeroCase{4, 2, false}, ZeroCase{4, 4, false}, ZeroCase{4, 5, false},
                                           ZeroCase{5, 3, false}, ZeroCase{5, 5, false}));

// One camera with four features and one control observation; the measured
// positions sit in its retained positions array.
struct CameraFrames : ::testing::Test {
    static constexpr std::uint32_t kFeatures = 4;
    static constexpr float kMeasured[kFeatures][2] = {{0.3f, -0.2f}, {-0.35f, 0.1f}, {0.05f, 0.25f}, {-0.1f, -0.3f}};

    void SetUp() override
    {
        camera.workingBlock = &block;
        camera.component = &component;
        // Restoring acts only on cameras whose slot has this state.
        component.state = kSlotComponent;
        // Stored and working focal are equal, so a test that changes one other calibration value
        // sees the effect of that value alone.
        camera.calibration.focal = block.intrinsics.focal = 1.1;
        camera.calibration.aspect = block.intrinsics.aspect = 1.0;
        camera.priorModelWord = 0x401;
        ASSERT_EQ(S_OK, createFeatureArray(positions.put(), kFeatures, 0, 8));
        std::memcpy(positions->getData(), kMeasured, sizeof kMeasured);
        // The array now has two owners, the holder and the camera. The camera's reference ends in
        // TearDown, or earlier when reexpressing drops the array.
        positions->AddRef();
        camera.featureArrays[3] = positions.get();
        for (std::uint32_t i = 0; i < kFeatures; ++i) {
            features[i].index = i;
            features[i].x = kMeasured[i][0];
            features[i].y = kMeasured[i][1];
        }
        camera.features = features;
        camera.featureCount = kFeatures;
        control.x = control.measuredX = control.feature.x = 0.2f;
        control.y = control.measuredY = control.feature.y = 0.15f;
        camera.controlObservations = &control;
        camera.controlObservationCount = 1;
    }
    void TearDown() override
    {
        // The pointer is already null after a test in which the camera gave up its array.
        if (camera.featureArrays[3])
            camera.featureArrays[3]->Release();
    }

    // Where the stored model sees the working position's ray.
    void expectSameRay(float wx, float wy, float mx, float my)
    {
        // Checks the result in the opposite direction: the working position is turned into a ray,
        // the stored model projects that ray, and it has to land on the measured position within
        // float precision.
        Holder<ICameraModelProjector> projector;
        ASSERT_EQ(S_OK, createCameraModelObject(projector.put(), CameraModelCode(camera.priorModelWord)));
        // The division model's ray of the working position (k = 0 here).
        const double ray[3] = {wx, wy, block.intrinsics.focal};
        float back[2];
        projector->ProjectCameraPoint(storedIntrinsics(camera), ray, back);
        EXPECT_NEAR(mx, back[0], 2e-6);
        EXPECT_NEAR(my, back[1], 2e-6);
    }

    AdjustedCamera block{};
    SfmComponent component{};
    SfmCamera camera{};
    SfmFeature features[kFeatures]{};
    SfmControlObservation control{};
    Holder<IFeatureArray> positions;
};

TEST_F(CameraFrames, DivisionOnlyCameraKeepsItsPositionsAndDropsTheRetainedArray)
{
    // The distortion is not zero, but the working model can express it and the centre is not
    // shifted, so no position has to move. With nothing to restore later, the retained array is
    // let go.
    camera.priorDistortionWork[0] = -0.2; // kind 1: the working model itself
    ASSERT_EQ(S_OK, reexpressCameraObservations(camera));
    EXPECT_EQ(0u, camera.flags & kCameraObservationsReexpressed);
    EXPECT_EQ(nullptr, camera.featureArrays[3]);
    EXPECT_EQ(kMeasured[0][0], features[0].x);
    EXPECT_EQ(0.2f, control.x);
}

TEST_F(CameraFrames, PrincipalPointAloneIsReexpressedAndRestored)
{
    // The first feature, measured at (0.3, -0.2), should move to (0.28, -0.19).
    camera.calibration.cx = 0.02;
    camera.calibration.cy = -0.01;
    ASSERT_EQ(S_OK, reexpressCameraObservations(camera));
    EXPECT_NE(0u, camera.flags & kCameraObservationsReexpressed);
    // The bounds start inside out, so the first feature replaces all four.
    float lo[2] = {1e10f, 1e10f}, hi[2] = {-1e10f, -1e10f};
    for (std::uint32_t i = 0; i < kFeatures; ++i) {
        // Same focal and no distortion: the centre shift alone.
        EXPECT_NEAR(kMeasured[i][0] - 0.02, features[i].x, 1e-6);
        EXPECT_NEAR(kMeasured[i][1] + 0.01, features[i].y, 1e-6);
        lo[0] = std::fmin(lo[0], features[i].x), lo[1] = std::fmin(lo[1], features[i].y);
        hi[0] = std::fmax(hi[0], features[i].x), hi[1] = std::fmax(hi[1], features[i].y);
    }
    // The box has to follow the working positions: x runs from -0.35 - 0.02 = -0.37 to 0.28. Both
    // sides come from the same stored floats, so exact equality holds.
    EXPECT_EQ(lo[0], camera.xmin);
    EXPECT_EQ(lo[1], camera.ymin);
    EXPECT_EQ(hi[0], camera.xmax);
    EXPECT_EQ(hi[1], camera.ymax);
    EXPECT_NEAR(0.18, control.x, 1e-6);
    EXPECT_EQ(control.x, control.feature.x);
    // The measured field stays at 0.2 while x moves to 0.18; it is the source for restoring the
    // control observation.
    EXPECT_EQ(0.2f, control.measuredX);

    restoreCameraObservations(camera);
    for (std::uint32_t i = 0; i < kFeatures; ++i) {
        // Equality is exact because the measured values are copied back, not computed by inverting
        // the model.
        EXPECT_EQ(kMeasured[i][0], features[i].x);
        EXPECT_EQ(kMeasured[i][1], features[i].y);
    }
    EXPECT_EQ(0.2f, control.x);
    EXPECT_EQ(0.15f, control.feature.y);
}

TEST_F(CameraFrames, RicherDistortionIsSeenThroughTheWorkingDivisionModel)
{
    for (std::uint32_t code : {0x402u, 0x405u}) {
        SCOPED_TRACE(code);
        // The camera's array reference has to be released before the camera is overwritten, or the
        // pointer to it would be lost. SetUp then builds the camera afresh for this model code.
        TearDown();
        camera = SfmCamera{};
        SetUp();
        camera.priorModelWord = std::int32_t(code);
        camera.priorDistortionWork[0] = 0.08;
        camera.priorDistortionWork[1] = -0.02;
        camera.priorDistortionWork[4] = code == 0x405u ? 0.003 : 0.0;
        ASSERT_EQ(S_OK, reexpressCameraObservations(camera));
        for (std::uint32_t i = 0; i < kFeatures; ++i) {
            EXPECT_NE(kMeasured[i][0], features[i].x);
            expectSameRay(features[i].x, features[i].y, kMeasured[i][0], kMeasured[i][1]);
        }
        // The control observation goes through the same model as the features.
        expectSameRay(control.x, control.y, 0.2f, 0.15f);
    }
}

TEST_F(CameraFrames, RestoreLeavesCamerasOutsideComponentsAlone)
{
    camera.calibration.skew = 0.01;
    ASSERT_EQ(S_OK, reexpressCameraObservations(camera));
    const float working = features[0].y;
    component.state = kSlotSingleCamera;
    restoreCameraObservations(camera);
    // With the slot in another state, restoring must leave the working value in place.
    EXPECT_EQ(working, features[0].y);
    // Once the state is back, the same call succeeds, so the skipped one did not use up the
    // retained array.
    component.state = kSlotComponent;
    restoreCameraObservations(camera);
    EXPECT_EQ(kMeasured[0][1], features[0].y);
}

TEST_F(CameraFrames, ModelCodeWithoutProjectorIsRefusedUnchanged)
{
    camera.priorModelWord = 0x40F;
    // The shifted centre gives the call something to reexpress, so it cannot finish by leaving the
    // positions as they are.
    camera.calibration.cx = 0.1;
    EXPECT_EQ(E_NOTIMPL, reexpressCameraObservations(camera));
    // The refusal comes before any change: the flag stays clear and the features keep their
    // measured values.
    EXPECT_EQ(0u, camera.flags & kCameraObservationsReexpressed);
    EXPECT_EQ(kMeasured[1][0], features[1].x);
}

struct ObservationGeometry : testing::EngineFixture {};

TEST_F(ObservationGeometry, SetUpReexpressesEveryCameraAndReturnsTheFirstFailure)
{
    SfmEngine* engine = create(2);
    ASSERT_NE(nullptr, engine);
    ASSERT_EQ(S_OK, engine->componentSlots.createComponentSlots(2));
    engine->inputs.cameraCount = 2;
    SfmFeature features[2][1]{};
    for (std::uint32_t c = 0; c < 2; ++c) {
        SfmCamera& camera = engine->inputs.cameras[c];
        camera.component = &engine->componentSlots[c];
        engine->componentSlots[c].state = kSlotComponent;
        camera.calibration.focal = camera.workingBlock->intrinsics.focal = 1.0;
        camera.calibration.aspect = 1.0;
        camera.calibration.cx = 0.05;
        camera.priorModelWord = 0x401;
        features[c][0].x = 0.25f;
        camera.features = features[c];
        camera.featureCount = 1;
        Holder<IFeatureArray> positions;
        ASSERT_EQ(S_OK, createFeatureArray(positions.put(), 1, 0, 8));
        const float xy[2] = {0.25f, 0.0f};
        std::memcpy(positions->getData(), xy, sizeof xy);
        // Detaching hands the holder's only reference to the camera, so no AddRef is needed here,
        // unlike in the fixture above.
        camera.featureArrays[3] = positions.detach();
    }
    // Focal and aspect are 1 and there is no distortion, so each x becomes 0.25 - 0.05 = 0.2.
    ASSERT_EQ(S_OK, updateObservationGeometry(*engine));
    for (std::uint32_t c = 0; c < 2; ++c)
        EXPECT_NEAR(0.2, features[c][0].x, 1e-6);
    ASSERT_EQ(S_OK, restoreObservations(engine->inputs));
    EXPECT_EQ(0.25f, features[1][0].x);

    // Only the second camera gets a code without a projector, so the error has to come through
    // although the first camera is fine.
    engine->inputs.cameras[1].priorModelWord = 0x7FF;
    EXPECT_EQ(E_NOTIMPL, updateObservationGeometry(*engine));
    for (std::uint32_t c = 0; c < 2; ++c) {
        // The features live on this test's stack while the engine belongs to the fixture, so the
        // cameras must stop pointing at them before the test returns.
        engine->inputs.cameras[c].features = nullptr;
        engine->inputs.cameras[c].featureCount = 0;
    }
}

} // namespace
} // namespace vm
