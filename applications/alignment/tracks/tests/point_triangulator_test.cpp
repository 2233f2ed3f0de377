#include "applications/alignment/tracks/point_triangulator.h"

#include "applications/alignment/tracks/tests/triangulation_scene.h"
#include "platform/runtime_random.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace vm {
namespace {

using testing::lookAtCamera;
using testing::observe;

struct TriangulatorFixture : ::testing::Test {
    void SetUp() override { seedRuntimeRand(1); }

    // Cameras on an arc 10 m from the target, `spread` degrees apart.
    void makeCameras(int n, double spreadDegrees, double lift = 0.3, double distance = 10.0)
    {
        const double target[3] = {0.0, 0.0, 0.0};
        cameras.clear();
        for (int i = 0; i < n; ++i) {
            const double a = (i - (n - 1) / 2.0) * spreadDegrees * M_PI / 180.0;
            const double c[3] = {distance * std::sin(a), lift * i, -distance * std::cos(a)};
            cameras.push_back(lookAtCamera(c, target));
        }
        ASSERT_EQ(S_OK, initPointTriangulator(triangulator, 4.0f, cameras.data()));
    }

    std::vector<ImageObservation> observeAll(const double world[3])
    {
        std::vector<ImageObservation> obs;
        for (std::uint32_t i = 0; i < cameras.size(); ++i)
            obs.push_back(observe(cameras[i], i, world));
        return obs;
    }

    std::uint32_t classify(std::uint32_t flags, std::vector<ImageObservation>& obs, double point[4], float* error)
    {
        scratch.assign(3 * obs.size() + 3, 0.0);
        return classifyPoint(triangulator, flags, static_cast<std::uint32_t>(obs.size()), obs.data(),
                             scratch.data(), error, point);
    }

    std::vector<AdjustedCamera> cameras;
    PointTriangulator triangulator;
    std::vector<double> scratch;
};

TEST_F(TriangulatorFixture, FreshPointsAreRecoveredFromTwoToSixViews)
{
    const double truth[3] = {0.4, -0.3, 1.2};
    for (int n = 2; n <= 6; ++n) {
        makeCameras(n, 12.0);
        auto obs = observeAll(truth);
        double point[4] = {0.0, 0.0, 0.0, 0.0};
        float error = -1.0f;
        const std::uint32_t flags = classify(kPointTriangulateAfresh, obs, point, &error);
        EXPECT_EQ(0u, flags) << n;
        ASSERT_NE(0.0, point[3]);
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(truth[k], point[k] / point[3], 1e-4) << n;
        EXPECT_LT(error, 1e-3f) << n;
    }
}

TEST_F(TriangulatorFixture, RobustStartIgnoresAGrossOutlier)
{
    // The three-view case tries (0,1), (0,2), (1,2); only the last pair is
    // free of the moved observation 0.
    makeCameras(3, 15.0);
    const double truth[3] = {0.2, 0.1, -0.5};
    auto obs = observeAll(truth);
    obs[0].x += 0.05f; // about 150 pixels
    double start[4];
    scratch.assign(9, 0.0);
    triangulateInitial(triangulator, 3, obs.data(), scratch.data(), start);
    ASSERT_NE(0.0, start[3]);
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(truth[k], start[k] / start[3], 1e-3);
    std::uint32_t inliers = 0;
    scoreHypothesis(triangulator, 3, obs.data(), start, &inliers);
    EXPECT_EQ(2u, inliers);

    // The classification keeps the outlier in the refinement: the point is bad.
    double point[4] = {0.0, 0.0, 0.0, 0.0};
    float error = 0.0f;
    EXPECT_EQ(kPointBad, classify(kPointTriangulateAfresh, obs, point, &error) & kPointBad);
    EXPECT_GE(error, 4.0f);
}

TEST_F(TriangulatorFixture, ManyViewsDrawPairsWithFourRandCallsAndStopAtTheFirstAllInlierPair)
{
    makeCameras(6, 8.0);
    const double truth[3] = {0.3, 0.2, -0.4};
    auto obs = observeAll(truth);
    // The first trial's pair, drawn from the same sequence: r1 low, r1 high,
    // r2 low, r2 high.
    seedRuntimeRand(77);
    const std::uint32_t r1 = runtimeRand() | (runtimeRand() << 15);
    const std::uint32_t r2 = runtimeRand() | (runtimeRand() << 15);
    const std::uint32_t afterFirstTrial = runtimeRand();
    const std::uint32_t i = static_cast<std::uint32_t>((6ull * r1) >> 30);
    const std::uint32_t j = (static_cast<std::uint32_t>((5ull * r2) >> 30) + i + 1) % 6;

    seedRuntimeRand(77);
    double start[4];
    scratch.assign(18, 0.0);
    triangulateInitial(triangulator, 6, obs.data(), scratch.data(), start);
    // Noise-free: the first pair already has every observation inlying.
    EXPECT_EQ(afterFirstTrial, runtimeRand());

    TwoViewRecord record;
    setUpTwoView(record, cameras[i], cameras[j]);
    const double x1[2] = {scratch[3 * i], scratch[3 * i + 1]}, x2[2] = {scratch[3 * j], scratch[3 * j + 1]};
    double c1[2], c2[2], local[4], world[4];
    correctCorrespondence(record, x1, x2, c1, c2);
    triangulateTwoView(record, c1, c2, local);
    twoViewPointToWorld(cameras[i], local, world);
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(world[k], start[k]) << i << " " << j;
}

TEST_F(TriangulatorFixture, ScoresKeepOutliersDominant)
{
    makeCameras(4, 10.0);
    const double truth[3] = {0.0, 0.0, 0.0};
    auto obs = observeAll(truth);
    const double exact[4] = {0.0, 0.0, 0.0, 1.0};
    std::uint32_t inliers = 0;
    const double good = scoreHypothesis(triangulator, 4, obs.data(), exact, &inliers);
    EXPECT_EQ(4u, inliers);
    EXPECT_LT(good, 1e-6);
    obs[3].y += 0.01f; // 30 pixels: one outlier
    const double oneOut = scoreHypothesis(triangulator, 4, obs.data(), exact, &inliers);
    EXPECT_EQ(3u, inliers);
    EXPECT_GE(oneOut, 1.0);
    EXPECT_LT(oneOut, 2.0);
}

TEST_F(TriangulatorFixture, KnownPositionIsKeptAndOnlyItsFlagsChange)
{
    makeCameras(3, 10.0);
    const double truth[3] = {0.1, 0.2, 0.3};
    auto obs = observeAll(truth);
    struct Case {
        std::uint32_t flags;
        double shift; // metres along x
        std::uint32_t expected;
    };
    const Case cases[] = {
        {kPointPositionKnown, 0.0, kPointPositionKnown},
        {kPointPositionKnown, 0.05, kPointPositionKnown | kPointBad},
        {kPointPositionKnown | kPointControl, 0.05, kPointPositionKnown | kPointControl | kPointControlBad},
        {kPointPositionKnown | kPointFailedBatch | kPointNewlyBad, 0.0, kPointPositionKnown | kPointFailedBatch},
    };
    for (const Case& c : cases) {
        double point[4] = {truth[0] + c.shift, truth[1], truth[2], 1.0};
        const double before[4] = {point[0], point[1], point[2], point[3]};
        float error = 0.0f;
        EXPECT_EQ(c.expected, classify(c.flags, obs, point, &error)) << std::hex << c.flags;
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(before[k], point[k]);
    }
}

TEST_F(TriangulatorFixture, ObservationBehindItsCameraCostsTenThousand)
{
    makeCameras(2, 10.0);
    const double truth[3] = {0.0, 0.0, 0.0};
    auto obs = observeAll(truth);
    // The camera centre of camera 0 is at z = -10; a point behind it.
    const double behind[4] = {0.0, 0.0, -20.0, 1.0};
    EXPECT_EQ(kBehindCameraError, observationError(cameras[0], obs[0], behind));
    EXPECT_EQ(kBehindCameraError, largestError(triangulator, 2, obs.data(), behind));
}

TEST_F(TriangulatorFixture, MeasuredDepthsPlaceThePoint)
{
    makeCameras(2, 10.0);
    const double truth[3] = {0.3, -0.2, 0.5};
    // Depth of the truth in camera 1 as a measured depth of feature 7.
    double c[3];
    const double p[4] = {truth[0], truth[1], truth[2], 1.0};
    double projected[3];
    projectPoint(cameras[1], p, projected);
    (void)c;
    std::vector<float> depths(8, 0.0f);
    depths[7] = static_cast<float>(projected[2]);
    cameras[1].depthCount = 8;
    cameras[1].depthTable = depths.data();
    std::vector<ImageObservation> obs = {observe(cameras[1], 1, truth, 7), observe(cameras[0], 0, truth)};

    double point[4] = {0.0, 0.0, 0.0, 0.0};
    float error = -1.0f;
    EXPECT_EQ(kPointFromDepth, classify(kPointFromDepth, obs, point, &error));
    EXPECT_EQ(0.0f, error);
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(truth[k], point[k], 1e-5);

    // The robust start takes the depth candidate; the rays are then never
    // called parallel.
    double start[4];
    scratch.assign(6, 0.0);
    triangulateInitial(triangulator, 2, obs.data(), scratch.data(), start);
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(truth[k], start[k] / start[3], 1e-5);
    EXPECT_FALSE(isNearlyParallel(cameras.data(), start, obs.data(), scratch.data(), 2));
}

TEST_F(TriangulatorFixture, NarrowRaysAreFlaggedAndPointsBehindAreMirrored)
{
    // Two cameras 0.5 degrees apart as seen from the point.
    makeCameras(2, 0.5, 0.0);
    const double truth[3] = {0.0, 0.0, 0.0};
    auto obs = observeAll(truth);
    double point[4] = {0.0, 0.0, 0.0, 0.0};
    float error = 0.0f;
    const std::uint32_t flags = classify(kPointTriangulateAfresh, obs, point, &error);
    EXPECT_EQ(kPointPoorlyConditioned, flags & kPointPoorlyConditioned);

    // A point behind the first camera on the mirror image of the true one.
    const double centre[3] = {10.0 * std::sin(-0.25 * M_PI / 180.0), 0.0, -10.0 * std::cos(0.25 * M_PI / 180.0)};
    double behind[4] = {2 * centre[0] - truth[0], 2 * centre[1] - truth[1], 2 * centre[2] - truth[2], 1.0};
    std::vector<double> directions(6, 0.0);
    // Directions towards the true point (what the parallel test leaves).
    const double p[4] = {0.0, 0.0, 0.0, 1.0};
    ASSERT_TRUE(isNearlyParallel(cameras.data(), p, obs.data(), directions.data(), 2));
    mirrorBehindCamera(cameras.data(), behind, 2, obs.data(), directions.data());
    double projected[3];
    projectPoint(cameras[0], behind, projected);
    EXPECT_GT(projected[2], 0.0);
}

TEST_F(TriangulatorFixture, PointsAtInfinityNeverReadDirections)
{
    makeCameras(2, 10.0);
    const double truth[3] = {0.0, 0.0, 0.0};
    auto obs = observeAll(truth);
    const double direction[4] = {0.0, 0.0, 1.0, 0.0};
    std::vector<double> directions(6, std::nan(""));
    EXPECT_TRUE(isNearlyParallel(cameras.data(), direction, obs.data(), directions.data(), 2));
    for (double d : directions)
        EXPECT_TRUE(std::isnan(d));
    double mirrored[4] = {0.0, 0.0, 1.0, 0.0};
    mirrorBehindCamera(cameras.data(), mirrored, 2, obs.data(), directions.data());
    EXPECT_EQ(0.0, mirrored[0]);
    EXPECT_EQ(1.0, mirrored[2]);
}

TEST_F(TriangulatorFixture, TwoViewCorrectionFallsBackToTheMeasuredPoints)
{
    makeCameras(2, 20.0);
    TwoViewRecord record;
    // One camera against itself: no baseline, E = 0, every pass fails.
    setUpTwoView(record, cameras[0], cameras[0]);
    const double x1[2] = {0.1, 0.2}, x2[2] = {0.3, -0.1};
    double c1[2], c2[2];
    EXPECT_FALSE(correctCorrespondence(record, x1, x2, c1, c2));
    EXPECT_EQ(x1[0], c1[0]);
    EXPECT_EQ(x2[1], c2[1]);
    double local[4];
    triangulateTwoView(record, x1, x2, local);
    EXPECT_NEAR(0.0, local[0], 1e-12); // no depth along the ray

    // A real pair: the corrected points satisfy the epipolar constraint.
    setUpTwoView(record, cameras[0], cameras[1]);
    const double truth[3] = {0.2, 0.1, 0.3};
    const ImageObservation o1 = observe(cameras[0], 0, truth), o2 = observe(cameras[1], 1, truth);
    const double f = cameras[0].intrinsics.focal;
    const double y1[2] = {o1.x / f + 0.001, o1.y / f}, y2[2] = {o2.x / f, o2.y / f};
    ASSERT_TRUE(correctCorrespondence(record, y1, y2, c1, c2));
    const double p1[3] = {c1[0], c1[1], 1.0}, p2[3] = {c2[0], c2[1], 1.0};
    double residual = 0.0;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            residual += p2[i] * record.essential(i, j) * p1[j];
    EXPECT_LT(std::fabs(residual), 1e-9);
}

TEST_F(TriangulatorFixture, EvaluatingWithOneMoreObservationLeavesThePoint)
{
    makeCameras(3, 10.0);
    const double truth[3] = {0.1, 0.0, 0.2};
    SfmCamera engineCameras[3]{};
    SfmFeature features[3]{};
    PointObservationNode nodes[2]{};
    for (std::uint32_t i = 0; i < 3; ++i) {
        engineCameras[i].cameraIndex = i;
        const ImageObservation o = observe(cameras[i], i, truth);
        features[i].camera = &engineCameras[i];
        features[i].index = 0xFFFFFFFFu;
        features[i].x = o.x;
        features[i].y = o.y;
    }
    nodes[0] = {&nodes[1], &features[0]};
    nodes[1] = {nullptr, &features[1]};
    SfmPoint point{};
    point.observations = &nodes[0];
    point.observationCount = 2;
    point.flags = kPointTriangulateAfresh;
    float error = -1.0f;
    ASSERT_EQ(S_OK, evaluatePoint(triangulator, &point, &error));
    EXPECT_EQ(0u, point.flags);
    const double saved[4] = {point.position[0], point.position[1], point.position[2], point.position[3]};
    ImageObservation extra = observationOfFeature(features[2]);
    extra.x += 0.01f; // 30 pixels off
    ASSERT_EQ(S_OK, evaluatePointWithObservation(triangulator, &point, extra, &error));
    EXPECT_GT(error, 4.0f);
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(saved[k], point.position[k]);
}

} // namespace
} // namespace vm
