/*
 * Tests the refiners that find the transform Y = s R X + t between a points' frame and a cameras'
 * frame. Synthetic scenes are built from a known transform, run starts from a disturbed copy of
 * it, and the result is compared with the truth. The similarity variant must recover the scale as
 * well, while the rigid one must leave the caller's scale alone. Because run rewrites both the
 * start transform and the items' points, tests that run more than once copy their items for each
 * pass.
 */
#include "applications/bundle/solver/pose_set_refiner.h"

#include "applications/bundle/records/camera_model_type.h"
#include "applications/bundle/records/robust_reweighting.h"
#include "applications/bundle/solver/testing/synthetic_bundle_problem.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace vm {
namespace {

using testing_support::lookAtOrigin;
using testing_support::setCentre;

// Owns one reference to the refiner. A factory fills r through its address, and the destructor
// releases it, also when a failed ASSERT leaves the test early; r stays null if creation failed.
struct Refiner {
    IPoseSetRefiner* r = nullptr;
    ~Refiner()
    {
        if (r)
            r->Release();
    }
    IPoseSetRefiner* operator->() { return r; }
};

// X = R^T (Y - t) / s: cameras' frame to points' frame.
void inverse(const Similarity3& t, const double y[3], double x[3])
{
    double q[3];
    for (int i = 0; i < 3; ++i)
        q[i] = y[i] - t.translation[i];
    // The rotation is stored row by row, so indices i, 3 + i and 6 + i walk down column i, which
    // applies the transpose. This is the inverse only while the matrix is a pure rotation.
    for (int i = 0; i < 3; ++i)
        x[i] = (t.rotation[i] * q[0] + t.rotation[3 + i] * q[1] + t.rotation[6 + i] * q[2]) / t.scale;
}

// The angle is in radians, and a positive one turns the x axis towards y.
Similarity3 rotationAboutZ(double angle, double scale, double tx, double ty, double tz)
{
    const double c = std::cos(angle), s = std::sin(angle);
    return {{c, -s, 0, s, c, 0, 0, 0, 1}, {tx, ty, tz}, scale};
}

// Six cameras in the cameras' frame and five in the points' frame, points
// seen both ways, camera-centre priors for the first three cameras.
struct Scene {
    std::vector<AdjustedCamera> cameras;
    std::vector<RayPointCorrespondence> set1, set2;
    Similarity3 truth;

    explicit Scene(const Similarity3& t) : truth(t)
    {
        // Cameras 0 to 5 live in the cameras' frame and 6 to 10 in the points' frame. The choice
        // of camera for each item below depends on this split.
        for (int c = 0; c < 11; ++c) {
            AdjustedCamera cam{};
            cam.modelType = getCameraModelType(0x200);
            cam.intrinsics.focal = 1.0;
            cam.intrinsics.aspect = 1.0;
            cam.residualScale = 1000.0; // residuals in pixels
            // Steps of 0.6 radians reach 6.0 at camera 10, just short of a full turn, so no two
            // cameras share a direction.
            const double a = 0.6 * c;
            const Vector3 centre{12.0 * std::cos(a), 12.0 * std::sin(a), 3.0 + 0.2 * c};
            cam.rotation = lookAtOrigin(centre);
            setCentre(cam, centre);
            cameras.push_back(cam);
        }
        std::mt19937_64 rng(7);
        std::uniform_real_distribution<double> box(-2.0, 2.0);
        for (int p = 0; p < 40; ++p) {
            const double y[3] = {box(rng), box(rng), box(rng)}; // cameras' frame
            double x[3];
            inverse(truth, y, x);
            // Each point gives two items, and each item stores the point in the frame its camera
            // does not use, so the transform is needed to explain the image. Pass 0 images y and
            // stores x in set1; pass 1 images x and stores y in set2. Point 7, for example, goes
            // to cameras 1 and 8.
            for (int k = 0; k < 2; ++k) {
                RayPointCorrespondence item{};
                const std::uint32_t c = k == 0 ? std::uint32_t(p % 6) : std::uint32_t(6 + p % 5);
                item.camera = c;
                const double* at = k == 0 ? y : x;
                const double* stored = k == 0 ? x : y;
                const double hp[4] = {at[0], at[1], at[2], 1.0};
                double image[3];
                projectPoint(cameras[c], hp, image);
                // Rounding to float leaves a small residual even at the true transform, which is
                // why the tests compare within tolerances.
                item.imagePoint[0] = float(image[0]);
                item.imagePoint[1] = float(image[1]);
                for (int i = 0; i < 3; ++i)
                    item.point[i] = stored[i];
                item.point[3] = 1.0;
                (k == 0 ? set1 : set2).push_back(item);
            }
        }
    }
};

double rotationError(const Similarity3& a, const Similarity3& b)
{
    double worst = 0.0;
    for (int i = 0; i < 9; ++i)
        worst = std::fmax(worst, std::fabs(a.rotation[i] - b.rotation[i]));
    return worst;
}

TEST(PoseSetRefiner, SimilarityRecoversTheTransformFromAStartAway)
{
    const Similarity3 truth = rotationAboutZ(M_PI / 6, 2.5, 0.3, -0.2, 0.5);
    Scene scene(truth);
    ConstraintRecord record{};
    ASSERT_EQ(setupRobustLoss(kMetricSquared, 1.0f, &record), S_OK);
    Refiner r;
    ASSERT_EQ(createSimilarityPoseSetRefiner(&r.r, &record), S_OK);
    for (std::uint32_t c = 0; c < 3; ++c) {
        double centre[3], prior[3];
        const Vector3 cc = testing_support::centreOf(scene.cameras[c]);
        centre[0] = cc.x;
        centre[1] = cc.y;
        centre[2] = cc.z;
        // The prior is the camera's centre carried into the points' frame. It agrees exactly with
        // the truth, so it does not pull the minimum away from it.
        inverse(truth, centre, prior);
        const double w[3] = {0.1, 0.1, 0.1};
        ASSERT_EQ(r->addCameraCentrePrior(c, prior, w), S_OK);
    }
    // The start is off by 5 degrees, 10 percent in scale (2.75 against 2.5) and 0.5 in x.
    Similarity3 start = rotationAboutZ(M_PI / 6 + 5 * M_PI / 180, 2.5 * 1.1, 0.8, -0.2, 0.5);
    // Coincident rays give an all-zero item: skipped, never NaN.
    scene.set1.push_back(RayPointCorrespondence{});
    // The pointer and count are read after the extra item is appended, since push_back may move
    // the storage; set1 now holds 41 items.
    const double cost = r->run(&start, scene.cameras.data(), scene.set1.data(), std::uint32_t(scene.set1.size()),
                               scene.set2.data(), std::uint32_t(scene.set2.size()));
    EXPECT_LT(cost, 1e-6);
    EXPECT_LT(rotationError(start, truth), 1e-6);
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(start.translation[i], truth.translation[i], 1e-5);
    EXPECT_NEAR(start.scale, truth.scale, 1e-6);
    EXPECT_GT(r->parameters()->acceptedSteps, 0u);
    // Items were normalised in place.
    const double* x = scene.set1[0].point;
    // Points were built with w = 1, so a unit length can only come from run writing back to the
    // caller's array.
    EXPECT_NEAR(x[0] * x[0] + x[1] * x[1] + x[2] * x[2] + x[3] * x[3], 1.0, 1e-12);
}

TEST(PoseSetRefiner, RigidVariantKeepsTheCallersScale)
{
    // The truth has scale 1 while the start below carries 3. Recovering rotation and translation
    // therefore requires the fit to ignore the caller's scale.
    const Similarity3 truth = rotationAboutZ(0.4, 1.0, -0.3, 0.2, 0.1);
    Scene scene(truth);
    for (std::uint32_t metric : {kMetricSquared, kMetricTruncated, kMetricScaledTruncated}) {
        SCOPED_TRACE(metric);
        ConstraintRecord record{};
        ASSERT_EQ(setupRobustLoss(metric, 3.0f, &record), S_OK);
        Refiner r;
        ASSERT_EQ(createRigidPoseSetRefiner(&r.r, &record), S_OK);
        Similarity3 start = rotationAboutZ(0.45, 3.0, -0.1, 0.2, 0.1);
        // Fresh copies give every metric the same unnormalised input.
        std::vector<RayPointCorrespondence> set1 = scene.set1, set2 = scene.set2;
        r->run(&start, scene.cameras.data(), set1.data(), std::uint32_t(set1.size()), set2.data(),
               std::uint32_t(set2.size()));
        // Exact equality is intended: the scale must come back untouched, not merely close.
        EXPECT_EQ(start.scale, 3.0);
        EXPECT_LT(rotationError(start, truth), 1e-6);
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(start.translation[i], truth.translation[i], 1e-5);
    }
}

// One free depth camera sees every point: its image rows cannot tell the
// similarity's scale from a move along the rays, its depth rows can. With
// each item's depth index the scale comes back; without it, it does not.
TEST(PoseSetRefiner, DepthRowsOfADepthCameraFixTheScale)
{
    const Similarity3 truth = rotationAboutZ(0.3, 2.5, 0.4, -0.3, 0.2);
    AdjustedCamera camera{};
    camera.modelType = getCameraModelType(0x02000300);
    camera.intrinsics.focal = 1.0;
    camera.residualScale = 1000.0;
    // With identity rotation and zero translation, the camera's own frame is the cameras' frame,
    // so y serves as both.
    camera.rotation = Matrix3{{1, 0, 0, 0, 1, 0, 0, 0, 1}};
    std::vector<float> depths;
    std::vector<RayPointCorrespondence> items;
    std::mt19937_64 rng(5);
    std::uniform_real_distribution<double> box(-2.0, 2.0);
    for (std::uint32_t p = 0; p < 30; ++p) {
        // Depths lie between 6 and 10, so the divisions by y[2] below never meet zero.
        const double y[3] = {box(rng), box(rng), 8.0 + box(rng)}; // the camera's frame
        RayPointCorrespondence item{};
        inverse(truth, y, item.point);
        item.point[3] = 1.0;
        item.imagePoint[0] = float(y[0] / y[2]);
        item.imagePoint[1] = float(y[1] / y[2]);
        // The index is the position of this point's depth in the table; it holds because each pass
        // appends exactly one depth.
        item.secondIndex = p;
        depths.push_back(float(y[2]));
        items.push_back(item);
    }
    camera.depthCount = std::uint32_t(depths.size());
    // The camera only points into depths, so this is set after the vector has stopped growing, and
    // the vector must outlive the runs.
    camera.depthTable = depths.data();
    camera.depthWeight = 1.0;
    ConstraintRecord record{};
    ASSERT_EQ(setupRobustLoss(kMetricSquared, 1.0f, &record), S_OK);
    for (bool withDepths : {true, false}) {
        SCOPED_TRACE(withDepths);
        std::vector<RayPointCorrespondence> set = items;
        if (!withDepths)
            for (RayPointCorrespondence& item : set)
                item.secondIndex = kNoDepthIndex;
        Refiner r;
        ASSERT_EQ(createSimilarityPoseSetRefiner(&r.r, &record), S_OK);
        Similarity3 start = rotationAboutZ(0.31, 2.5 * 1.1, 0.4, -0.3, 0.2);
        const double cost = r->run(&start, &camera, set.data(), std::uint32_t(set.size()), nullptr, 0);
        // The cost is small in both cases. Multiplying scale and translation by the same factor
        // slides points along their rays: scale 2.75 with translation (0.44, -0.33, 0.22) gives
        // the same images as the truth, so image rows alone cannot reveal a wrong scale.
        EXPECT_LT(cost, 1e-6);
        if (withDepths) {
            EXPECT_NEAR(start.scale, truth.scale, 1e-6);
            EXPECT_LT(rotationError(start, truth), 1e-6);
        } else {
            EXPECT_GT(std::fabs(start.scale - truth.scale), 1e-3);
        }
    }
}

TEST(PoseSetRefiner, FactoriesRefuseBadMetrics)
{
    ConstraintRecord record{};
    ASSERT_EQ(setupRobustLoss(kMetricSquared, 1.0f, &record), S_OK);
    // Only the metric is changed in an otherwise valid record, so the refusal can be put down to
    // it.
    record.metric = 7;
    IPoseSetRefiner* r = nullptr;
    EXPECT_EQ(createRigidPoseSetRefiner(&r, &record), E_INVALIDARG);
    EXPECT_EQ(createSimilarityPoseSetRefiner(&r, nullptr), E_INVALIDARG);
    // Refused calls must leave the output null, so there is nothing to release here.
    EXPECT_EQ(r, nullptr);
    record.metric = kMetricCauchy;
    EXPECT_EQ(createSimilarityPoseSetRefiner(nullptr, &record), E_POINTER);
}

} // namespace
} // namespace vm
