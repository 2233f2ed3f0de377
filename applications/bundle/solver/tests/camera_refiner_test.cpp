/*
 * Checks single-camera refinement against synthetic data whose answer is known. A camera with a
 * known pose projects random points into exact image positions, a disturbed copy of that camera is
 * refined on them, and the result is compared with the original through its centre, final cost or
 * focal length. The refiner has to be given a metric through setup before it refines; iteration
 * limits go in and statistics come out through the block that parameters() returns. Other cases
 * cover priors, refused cameras, a camera with nothing free, and refinement on a chosen subset.
 */
#include "applications/bundle/solver/camera_refiner.h"

#include "applications/bundle/records/camera_model_type.h"
#include "applications/bundle/records/robust_reweighting.h"
#include "applications/bundle/solver/testing/synthetic_bundle_problem.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace vm {
namespace {

using testing_support::centreOf;
using testing_support::lookAtOrigin;
using testing_support::rotateSmall;
using testing_support::setCentre;

// Holds the reference handed out by createCameraRefiner for the length of a test, so an ASSERT
// that returns early from the test body still releases it.
struct Refiner {
    ICameraRefiner* r = nullptr;
    // The fatal ASSERT macros return from the enclosing function and cannot be used in a
    // constructor, so a failed creation is recorded as a test failure here and the null check in
    // the destructor covers a pointer that was never filled.
    Refiner() { EXPECT_EQ(createCameraRefiner(&r), S_OK); }
    ~Refiner()
    {
        if (r)
            r->Release();
    }
    ICameraRefiner* operator->() { return r; }
};

// A fixed full-K pinhole camera (pose only) and exact correspondences.
AdjustedCamera trueCamera()
{
    // Value initialisation clears the fields not named below, such as the fix flags, the rig link
    // and the depth table.
    AdjustedCamera c{};
    c.modelType = getCameraModelType(0x200);
    c.intrinsics.focal = 1.2;
    c.intrinsics.aspect = 1.0;
    c.intrinsics.cx = 0.01;
    c.intrinsics.cy = -0.02;
    c.residualScale = 1000.0;
    // The pose is kept as a rotation and a translation, and the centre depends on both, so the
    // rotation goes in before the centre is set.
    c.rotation = lookAtOrigin({9, 4, 3});
    setCentre(c, {9, 4, 3});
    return c;
}

std::vector<PoseCorrespondence> itemsFor(const AdjustedCamera& c)
{
    std::vector<PoseCorrespondence> items;
    // The fixed seed makes the same points come back on each run and on each call, so a failure
    // can be repeated.
    std::mt19937_64 rng(3);
    // The camera sits sqrt(81 + 16 + 9), about 10.3, from the origin and looks at it, while a
    // corner of this box is at most about 3.5 away, so the points stay in front of the camera.
    std::uniform_real_distribution<double> box(-2.0, 2.0);
    for (int i = 0; i < 30; ++i) {
        PoseCorrespondence item{};
        item.point[0] = box(rng);
        item.point[1] = box(rng);
        item.point[2] = box(rng);
        item.point[3] = 1.0;
        double out[3];
        projectPoint(c, item.point, out);
        // Narrowing to float is the one error in these correspondences. It is why the tests
        // compare with small tolerances instead of expecting the exact pose.
        item.image[0] = float(out[0]);
        item.image[1] = float(out[1]);
        item.image[2] = 1.0f;
        items.push_back(item);
    }
    return items;
}

TEST(CameraRefiner, RecoversThePoseUnderEveryTruncation)
{
    const AdjustedCamera truth = trueCamera();
    ASSERT_NE(truth.modelType, nullptr);
    const std::vector<PoseCorrespondence> items = itemsFor(truth);
    for (std::uint32_t metric : {kMetricSquared, kMetricTruncated, kMetricScaledTruncated}) {
        SCOPED_TRACE(metric);
        ConstraintRecord record{};
        ASSERT_EQ(setupRobustLoss(metric, 3.0f, &record), S_OK);
        Refiner r;
        ASSERT_EQ(r->setup(metric, record.params), S_OK);
        // Set before refine, which runs under this limit; the same block is read for the cost and
        // step count afterwards.
        r->parameters()->maxIterations = 50;
        AdjustedCamera c = truth;
        // The start is off by a few hundredths of a radian and by (0.1, -0.1, 0.05) in the centre,
        // a distance of 0.15. The 1e-4 tolerance below can therefore be met only if the refiner
        // really moves the camera.
        rotateSmall(c.rotation, 0.01, -0.02, 0.01);
        setCentre(c, {9.1, 3.9, 3.05});
        c.carried[0] = 77;
        ASSERT_EQ(r->refine(&c, items.data(), std::uint32_t(items.size())), S_OK);
        const Vector3 a = centreOf(c), b = centreOf(truth);
        EXPECT_NEAR(a.x, b.x, 1e-4);
        EXPECT_NEAR(a.y, b.y, 1e-4);
        EXPECT_NEAR(a.z, b.z, 1e-4);
        EXPECT_LT(r->parameters()->finalCost, 1e-3);
        EXPECT_GT(r->parameters()->acceptedSteps, 0u);
        EXPECT_EQ(c.carried[0], 77u); // only the parameters are written back
    }
}

// A free depth camera whose table holds a far-off depth at entry 0: the
// correspondences carry image positions only, so no observation takes that
// depth and the pose comes back exactly.
TEST(CameraRefiner, DepthCameraObservationsHaveNoMeasuredDepth)
{
    AdjustedCamera truth = trueCamera();
    truth.modelType = getCameraModelType(0x02000300);
    // Clears the principal point taken from trueCamera, so that focal is the one intrinsic given a
    // value here.
    truth.intrinsics = CameraIntrinsics{};
    truth.intrinsics.focal = 1.2;
    // The camera refers to this array instead of owning it, and the copy refined below shares it,
    // so it has to outlive the refine call.
    const float depths[2] = {50.0f, 60.0f};
    truth.depthCount = 2;
    truth.depthTable = depths;
    // The points lie roughly 7 to 14 from the camera, so with a nonzero weight a residual against
    // depth 50 would drag the pose visibly away from the truth.
    truth.depthWeight = 1.0;
    const std::vector<PoseCorrespondence> items = itemsFor(truth);
    ConstraintRecord record{};
    ASSERT_EQ(setupRobustLoss(kMetricSquared, 3.0f, &record), S_OK);
    Refiner r;
    ASSERT_EQ(r->setup(kMetricSquared, record.params), S_OK);
    r->parameters()->maxIterations = 50;
    AdjustedCamera c = truth;
    rotateSmall(c.rotation, 0.01, -0.02, 0.01);
    setCentre(c, {9.1, 3.9, 3.05});
    ASSERT_EQ(r->refine(&c, items.data(), std::uint32_t(items.size())), S_OK);
    const Vector3 a = centreOf(c), b = centreOf(truth);
    EXPECT_NEAR(a.x, b.x, 1e-4);
    EXPECT_NEAR(a.y, b.y, 1e-4);
    EXPECT_NEAR(a.z, b.z, 1e-4);
    EXPECT_LT(r->parameters()->finalCost, 1e-3);
}

// Taking the subset as a reference to an array of eight lets the compiler check that its length
// agrees with the count passed on.
HRESULT refineSubsetOf(ICameraRefiner* r, AdjustedCamera& c, const std::vector<PoseCorrespondence>& items,
                       const std::uint32_t (&subset)[8])
{
    return r->refineSubset(&c, items.data(), subset, 8);
}

TEST(CameraRefiner, PriorsRefusalsAndAFixedCamera)
{
    const AdjustedCamera truth = trueCamera();
    const std::vector<PoseCorrespondence> items = itemsFor(truth);
    Refiner r;
    const float params[4] = {};
    // The refused metric does not spoil the object: the next call sets up the same refiner with a
    // valid one.
    EXPECT_EQ(r->setup(7, params), E_INVALIDARG);
    ASSERT_EQ(r->setup(kMetricSquared, params), S_OK);
    ConstraintRecord squared{};
    ASSERT_EQ(setupRobustLoss(kMetricSquared, 1.0f, &squared), S_OK);
    // Zero weights make these priors pull on nothing; they are here to fill the places, and the
    // refine below must still succeed with them attached.
    CameraIntrinsics values = truth.intrinsics, weights{};
    for (int i = 0; i < 4; ++i)
        ASSERT_EQ(r->addPrior(&squared, &truth, &values, &weights), S_OK);
    EXPECT_EQ(r->addPrior(&squared, &truth, &values, &weights), E_UNEXPECTED); // a fifth
    ConstraintRecord bad = squared;
    bad.metric = 9;
    // The places are already full at this point, yet the answer is E_INVALIDARG and not
    // E_UNEXPECTED, so a bad metric is reported ahead of a lack of room.
    EXPECT_EQ(r->addPrior(&bad, &truth, &values, &weights), E_INVALIDARG);
    AdjustedCamera c = truth;
    ASSERT_EQ(r->refine(&c, items.data(), std::uint32_t(items.size())), S_OK);
    r->clearPriors();
    // A model whose camera-block kernels this build lacks is refused (every
    // shipped model has them: a copy of one without).
    CameraModelType lacking = *getCameraModelType(0x02000300);
    for (auto& slot : lacking.accumulateCameraBlock)
        slot = nullptr;
    AdjustedCamera other = truth;
    other.modelType = &lacking;
    // A recognisable value, different from the true 1.2, that must still be there after the
    // refusal.
    other.intrinsics.focal = 5.0;
    EXPECT_EQ(r->refine(&other, items.data(), std::uint32_t(items.size())), E_NOTIMPL);
    EXPECT_EQ(other.intrinsics.focal, 5.0);
    // A rig-mounted camera is refused before it is touched.
    AdjustedCamera mounted = truth;
    mounted.modelType = getCameraModelType(0x01000200);
    ASSERT_NE(mounted.modelType, nullptr);
    mounted.rigLink = &c;
    // Moved off the solution, so that a refinement that started before the refusal would show up
    // as a changed translation.
    mounted.translation.x += 1.0;
    const double before = mounted.translation.x;
    EXPECT_EQ(r->refine(&mounted, items.data(), std::uint32_t(items.size())), E_INVALIDARG);
    EXPECT_EQ(mounted.translation.x, before);
    // Nothing free: S_OK, camera unchanged.
    AdjustedCamera fixed = truth;
    fixed.fixFlags = kFixAll;
    fixed.translation.x += 1.0;
    EXPECT_EQ(r->refine(&fixed, items.data(), std::uint32_t(items.size())), S_OK);
    EXPECT_EQ(fixed.translation.x, truth.translation.x + 1.0);
    // A subset of the items refines as well.
    const std::uint32_t subset[] = {0, 3, 5, 7, 9, 11, 13, 15};
    AdjustedCamera moved = truth;
    setCentre(moved, {9.05, 4.0, 3.0});
    ASSERT_EQ(refineSubsetOf(r.r, moved, items, subset), S_OK);
    EXPECT_NEAR(centreOf(moved).x, 9.0, 1e-4);
}

// A focal-only division camera: a strong focal prior holds the focal at
// its prior value, and without it the points recover the true focal.
TEST(CameraRefiner, FocalPriorPullsTheFocal)
{
    AdjustedCamera truth = trueCamera();
    truth.modelType = getCameraModelType(0x001);
    ASSERT_NE(truth.modelType, nullptr);
    const std::vector<PoseCorrespondence> items = itemsFor(truth);
    ConstraintRecord squared{};
    ASSERT_EQ(setupRobustLoss(kMetricSquared, 1.0f, &squared), S_OK);
    Refiner r;
    ASSERT_EQ(r->setup(kMetricSquared, squared.params), S_OK);
    AdjustedCamera free = truth;
    // Starts 0.05 away from the true focal with the pose already correct.
    free.intrinsics.focal = 1.25;
    ASSERT_EQ(r->refine(&free, items.data(), std::uint32_t(items.size())), S_OK);
    EXPECT_NEAR(free.intrinsics.focal, truth.intrinsics.focal, 1e-5);
    CameraIntrinsics values = truth.intrinsics, weights{};
    values.focal = 1.3;
    weights.focal = 1e6;
    // Added after the free run, so the first result is untouched by it. The same refiner then
    // serves both runs without a second setup.
    ASSERT_EQ(r->addPrior(&squared, &truth, &values, &weights), S_OK);
    // Starts at the truth, where the image residuals are almost zero, so it is the prior that has
    // to move the focal from 1.2 to 1.3. Ending within 1e-4 of 1.3 shows that the points could not
    // pull it back.
    AdjustedCamera held = truth;
    ASSERT_EQ(r->refine(&held, items.data(), std::uint32_t(items.size())), S_OK);
    EXPECT_NEAR(held.intrinsics.focal, 1.3, 1e-4);
}

} // namespace
} // namespace vm
