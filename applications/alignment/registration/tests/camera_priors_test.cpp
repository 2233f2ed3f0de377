/*
 * Checks the prior terms that tie a camera's intrinsics to its image's calibration, and the
 * consistency check made on an adjustment problem. The fixture gives a test a camera equal to its
 * prior, so that a test changes just what it is about: calibration flags, hold flags or single
 * intrinsics. Both prior functions write into the shared terms and may clear bits in
 * camera.fixFlags, which is why the flags are set again before a call that depends on them. The
 * validation test works without the fixture and breaks a small valid problem one field at a time.
 */
#include "applications/alignment/registration/camera_priors.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vm::testing {
namespace {

struct CameraPriors : ::testing::Test {
    void SetUp() override
    {
        image.priorCalibration = CameraIntrinsics{1.5, 0.01, -0.02, 1.0, 0.0, 0.1, 0, 0, 0, 0, 0};
        camera.intrinsics = image.priorCalibration;
    }
    SfmCamera image{};
    AdjustedCamera camera{};
    IntrinsicsPriorTerms terms{};
};

TEST_F(CameraPriors, FullPriorWeightsFollowWhatIsKnown)
{
    // Expected weights per point. The real weight is the entry times the 16 points, and for the
    // focal also divided by the focal value: 16 * 1000 / 1.5 in the first case, 16 * 0.01 / 1.2 in
    // the last.
    struct Case {
        std::uint32_t flags;
        bool relax;
        double focal, centre, skew, aspect, k1, p1;
        double focalValue;
    };
    const Case cases[] = {
        {0x1 | 0x40 | 0x800 | 0x2000 | 0x10, false, 1000, 1000, 1000, 1000, 1000, 1000, 1.5},
        {0x1 | 0x40 | 0x800 | 0x2000 | 0x10, true, 0.1, 0.01, 10, 10, 0, 0.05, 1.5},
        {0x2, false, 0.1, 0.01, 10, 10, 0, 0.05, 1.5},
        {0x0, false, 0.01, 0.01, 10, 10, 0, 0.05, 1.2}, // unknown focal: pulled towards 1.2
    };
    for (const Case& c : cases) {
        // The first two cases have equal flags, so relax goes in as the lowest bit to tell them
        // apart in a failure message.
        SCOPED_TRACE(c.flags * 2 + c.relax);
        image.calibrationFlags = c.flags;
        camera.fixFlags = 0;
        ASSERT_EQ(S_OK, imageIntrinsicsPriorTerms(camera, image, c.relax, 16, 2.0f, &terms));
        EXPECT_EQ(5u, terms.metric.metric);
        EXPECT_DOUBLE_EQ(c.focalValue, terms.values.focal);
        EXPECT_DOUBLE_EQ(16 * c.focal / c.focalValue, terms.weights.focal);
        EXPECT_DOUBLE_EQ(16 * c.centre, terms.weights.cx);
        EXPECT_DOUBLE_EQ(16 * c.centre, terms.weights.cy);
        EXPECT_DOUBLE_EQ(16 * c.skew, terms.weights.skew);
        EXPECT_DOUBLE_EQ(16 * c.aspect, terms.weights.aspect);
        EXPECT_DOUBLE_EQ(16 * c.k1, terms.weights.k1);
        EXPECT_DOUBLE_EQ(16 * c.p1, terms.weights.p2);
    }
}

TEST_F(CameraPriors, FixedIntrinsicsAreReleasedWhenThePriorDiffers)
{
    // Camera and prior are still equal, so both calls answer S_FALSE and the held bits stay.
    camera.fixFlags = 0x13c;
    EXPECT_EQ(S_FALSE, imageIntrinsicsPriorTerms(camera, image, false, 16, 2.0f, &terms));
    EXPECT_EQ(S_FALSE, imageFocalPriorTerms(camera, image, false, 16, 2.0f, 3.0f, &terms));
    EXPECT_EQ(0x13cu, camera.fixFlags);

    camera.intrinsics.k3 = 1e-9; // distortion compared bytewise
    // NaN is unequal to everything, so this centre counts as changed. Together with k3 it makes
    // 0x13c lose 0x100 and 0x8, which leaves 0x34.
    camera.intrinsics.cy = std::numeric_limits<double>::quiet_NaN();
    ASSERT_EQ(S_OK, imageIntrinsicsPriorTerms(camera, image, false, 16, 2.0f, &terms));
    EXPECT_EQ(0x34u, camera.fixFlags);
    // The focal still equals its prior and gets no weight, while the changed centre and distortion
    // do.
    EXPECT_EQ(0.0, terms.weights.focal);
    EXPECT_GT(terms.weights.cx, 0.0);
    EXPECT_GT(terms.weights.p1, 0.0);

    // Only focal and k1 matter to the focal prior.
    camera.fixFlags = 0x13c;
    // The changed k3 and the NaN in cy are still in place, so S_FALSE shows that they are ignored
    // here.
    EXPECT_EQ(S_FALSE, imageFocalPriorTerms(camera, image, false, 16, 2.0f, 3.0f, &terms));
    camera.intrinsics.k1 = 0.2;
    ASSERT_EQ(S_OK, imageFocalPriorTerms(camera, image, false, 16, 2.0f, 3.0f, &terms));
    // This time just 0x100 goes: 0x13c becomes 0x3c. The scale is 16 points * factor 3 = 48.
    EXPECT_EQ(0x3cu, camera.fixFlags);
    EXPECT_EQ(0.0, terms.weights.focal);
    EXPECT_DOUBLE_EQ(48 * 0.01, terms.weights.k1);
}

TEST_F(CameraPriors, FocalPriorScalesWithPointsAndFactor)
{
    image.calibrationFlags = 0x1 | 0x10;
    // 25 points times the factor 3 give 75. Relaxed, the focal weighs 75 * 0.5 / 1.5 = 25; not
    // relaxed, 75 * 1000 / 1.5 = 50000.
    ASSERT_EQ(S_OK, imageFocalPriorTerms(camera, image, true, 25, 2.0f, 3.0f, &terms));
    EXPECT_DOUBLE_EQ(75 * 0.5 / 1.5, terms.weights.focal);
    EXPECT_DOUBLE_EQ(75 * 1.0, terms.weights.k1);
    EXPECT_EQ(0.0, terms.weights.cx);
    EXPECT_EQ(0.0, terms.weights.p1);
    ASSERT_EQ(S_OK, imageFocalPriorTerms(camera, image, false, 25, 2.0f, 3.0f, &terms));
    EXPECT_DOUBLE_EQ(75 * 1000 / 1.5, terms.weights.focal);
}

// Bad metadata can leave a prior focal of exactly 0: the focal weight is
// then taken as if the focal were 1, never infinite.
TEST_F(CameraPriors, ZeroPriorFocalGivesFiniteWeights)
{
    image.priorCalibration.focal = 0.0;
    image.calibrationFlags = 0x1;
    ASSERT_EQ(S_OK, imageIntrinsicsPriorTerms(camera, image, false, 16, 2.0f, &terms));
    EXPECT_DOUBLE_EQ(16 * 1000.0, terms.weights.focal);
    ASSERT_EQ(S_OK, imageFocalPriorTerms(camera, image, false, 16, 2.0f, 3.0f, &terms));
    EXPECT_DOUBLE_EQ(48 * 1000.0, terms.weights.focal);
    EXPECT_TRUE(std::isfinite(terms.weights.focal));
}

TEST(ValidateAdjustmentProblem, RefusesInconsistentProblems)
{
    // Track 0 owns observations 0 and 1, track 1 owns observation 2. A broken field is put back
    // before the next one is tried, so a refusal has a single cause.
    AdjustedCamera cameras[2]{};
    ImageObservation observations[3]{};
    observations[0].cameraIndex = 0;
    observations[1].cameraIndex = 1;
    observations[2].cameraIndex = 1;
    PointTrack tracks[2]{};
    tracks[0].observationCount = 2;
    tracks[0].firstObservation = 0;
    tracks[1].observationCount = 1;
    tracks[1].firstObservation = 2;
    EXPECT_EQ(S_OK, validateAdjustmentProblem(cameras, 2, tracks, observations, 3, 2));

    cameras[1].fixFlags = 0x3010c; // track 1 sees only a fully held camera
    EXPECT_EQ(E_FAIL, validateAdjustmentProblem(cameras, 2, tracks, observations, 3, 2));
    // With one track counted, track 1 is not looked at, and track 0 is also seen by camera 0,
    // which is free.
    EXPECT_EQ(S_OK, validateAdjustmentProblem(cameras, 2, tracks, observations, 3, 1));
    cameras[1].fixFlags = 0;

    // Two cameras allow the indices 0 and 1, so 2 is the first one out of range.
    observations[1].cameraIndex = 2;
    EXPECT_EQ(E_FAIL, validateAdjustmentProblem(cameras, 2, tracks, observations, 3, 2));
    observations[1].cameraIndex = 1;

    tracks[1].observationCount = 2; // runs past the observations
    EXPECT_EQ(E_FAIL, validateAdjustmentProblem(cameras, 2, tracks, observations, 3, 2));
    // A track without observations is refused too.
    tracks[1].observationCount = 0;
    EXPECT_EQ(E_FAIL, validateAdjustmentProblem(cameras, 2, tracks, observations, 3, 2));
    tracks[1].observationCount = 1;

    PointPrior prior{};
    tracks[0].priors = &prior;
    EXPECT_EQ(E_FAIL, validateAdjustmentProblem(cameras, 2, tracks, observations, 3, 2));
    tracks[0].priors = nullptr;

    cameras[1].rigLink = &cameras[1]; // a link to itself is no link
    EXPECT_EQ(S_OK, validateAdjustmentProblem(cameras, 2, tracks, observations, 3, 2));
    // A rig link has to point into the camera array that is passed in, and this camera lies
    // outside it.
    AdjustedCamera outside{};
    cameras[1].rigLink = &outside;
    EXPECT_EQ(E_FAIL, validateAdjustmentProblem(cameras, 2, tracks, observations, 3, 2));
}

} // namespace
} // namespace vm::testing
