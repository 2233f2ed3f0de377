/*
 * Places a synthetic camera from points whose image positions were projected through it, and
 * compares the recovered pose, stage codes and prior weights with known answers. The fixture
 * prepares a worker and a true camera, and scene() turns that camera into correspondences with a
 * chosen block of outliers. The tests then follow the resection from its outside inwards: the gate
 * on item counts, the robust estimate, the priors given to the refiner and the callback that
 * refines hypotheses. A refusal is answered with S_FALSE and also written into the pairs of the
 * list, so the tests read both.
 */
#include "applications/alignment/registration/image_resection.h"
#include "applications/alignment/tracks/tests/triangulation_scene.h"
#include "applications/core/properties/property_set.h"
#include "platform/runtime_random.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace vm::testing {
namespace {

struct ImageResection : ::testing::Test {
    void SetUp() override
    {
        Holder<IPropertySet> store;
        ASSERT_EQ(S_OK, createPropertySet(store.put()));
        DetectorSettings detector{};
        ASSERT_EQ(S_OK, readAlignmentSettings(store.get(), nullptr, &settings, &detector));
        ASSERT_EQ(S_OK, initResectionWorker(worker, settings));
        // The runtime generator is seeded again before each test, so its draws do not depend on
        // which tests ran earlier.
        seedRuntimeRand(7);
        const double centre[3] = {1.0, 0.5, -10.0}, target[3] = {0.0, 0.0, 0.0};
        truth = lookAtCamera(centre, target, 1.2, 3000.0);
        accepted = lookAtCamera(centre, target, 1.2, 3000.0);
        // Both blocks of the image point at a second camera equal to the true one, so a write
        // through the image cannot change the values the tests compare with.
        image.savedBlock = &accepted;
        image.workingBlock = &accepted;
        for (SfmCameraPair& p : pairs)
            list.push_back(&p);
    }

    // n items: the first `outliers` of them (after `exactFirst` good ones)
    // are moved to random image positions.
    std::vector<PoseCorrespondence> scene(std::uint32_t n, std::uint32_t exactFirst, std::uint32_t outliers)
    {
        // The fixed seed makes equal arguments give equal items. The points lie in a cube of half
        // size 2 around the origin, at most about 3.5 from it, while the camera stands about 10
        // away and looks at it, so every point is in front of the camera.
        std::mt19937 rng(11);
        std::uniform_real_distribution<double> u(-2.0, 2.0), v(-0.3, 0.3);
        std::vector<PoseCorrespondence> items(n);
        for (std::uint32_t i = 0; i < n; ++i) {
            PoseCorrespondence& c = items[i];
            c = PoseCorrespondence{};
            c.point[0] = u(rng), c.point[1] = u(rng), c.point[2] = u(rng), c.point[3] = 1.0;
            double xy[2];
            projectWithPoseAndIntrinsics(truth.rotation, truth.translation, truth.intrinsics, c.point, xy);
            // For scene(80, 20, 16) the items 20 to 35 are moved and the other 64 stay exact.
            const bool moved = i >= exactFirst && i < exactFirst + outliers;
            // Only a moved item draws from v, and it takes two extra numbers from the shared
            // generator, so the points after an outlier differ from those of a scene without it.
            c.image[0] = static_cast<float>(moved ? v(rng) : xy[0]);
            c.image[1] = static_cast<float>(moved ? v(rng) : xy[1]);
            c.image[2] = 1.0f;
        }
        return items;
    }

    AlignmentSettings settings{};
    ResectionWorker worker;
    AdjustedCamera truth{};
    AdjustedCamera accepted{};
    SfmCamera image{};
    SfmCameraPair pairs[2]{};
    std::vector<SfmCameraPair*> list;
};

TEST_F(ImageResection, GateRefusesTooFewCorrespondencesButLetsSixTrustedOnesThrough)
{
    std::vector<PoseCorrespondence> items = scene(9, 9, 0);
    AdjustedCamera out{};
    std::int32_t code = -1;
    // Five trusted items out of nine are refused. Here rejectValue carries the total of nine and
    // rejectExtra stays 0.
    EXPECT_EQ(S_FALSE, resectImageGated(worker, image, 2, list.data(), 5, 9, items.data(), &out, &code));
    EXPECT_EQ(kStageNotEnoughData, code);
    for (const SfmCameraPair& p : pairs) {
        EXPECT_EQ(kReasonTooFewCorrespondences, p.rejectCode);
        EXPECT_EQ(9u, p.rejectValue);
        EXPECT_EQ(0u, p.rejectExtra);
    }
    // Six trusted items pass the gate; the estimator then runs (and its
    // iteration count is left at 50 by the trusted-only solve).
    EXPECT_EQ(25u, worker.solver->rounds);
    // The refused call left its reason in both pairs; without this reset the check of pairs[0]
    // below would read the old one.
    pairs[0].rejectCode = pairs[1].rejectCode = 0;
    code = -1;
    const HRESULT hr = resectImageGated(worker, image, 2, list.data(), 6, 9, items.data(), &out, &code);
    // Either answer will do, because this test is about the gate and not about the quality of the
    // pose; only an error code fails.
    EXPECT_TRUE(hr == S_OK || hr == S_FALSE);
    EXPECT_NE(kStageNotEnoughData, code);
    EXPECT_NE(kReasonTooFewCorrespondences, pairs[0].rejectCode);
    // The count was still 25 after the refused call, so the new value shows that the solver was
    // reached this time.
    EXPECT_EQ(kResectionRoundsAfterSecondSolve, worker.solver->rounds);
}

TEST_F(ImageResection, PlacesTheCameraThroughOutliers)
{
    // With 8 trusted items the trusted ones are items 0 to 7, which lie before the outliers at 20
    // to 35 and are therefore exact. With 0 the estimate has to do without such help.
    for (std::uint32_t trusted : {0u, 8u}) {
        SCOPED_TRACE(trusted);
        std::vector<PoseCorrespondence> items = scene(80, 20, 16);
        AdjustedCamera out{};
        std::int32_t code = -1;
        ASSERT_EQ(S_OK, robustResection(worker, image, truth.intrinsics, kResectionAllKnown, 2, list.data(), trusted,
                                        80, items.data(), &out, &code));
        EXPECT_EQ(kStageAccepted, code);
        for (int i = 0; i < 9; ++i)
            EXPECT_NEAR(truth.rotation.m[i], out.rotation.m[i], 1e-4);
        EXPECT_NEAR(truth.translation.x, out.translation.x, 1e-3);
        EXPECT_NEAR(truth.translation.y, out.translation.y, 1e-3);
        EXPECT_NEAR(truth.translation.z, out.translation.z, 1e-3);
        EXPECT_NEAR(1.2, out.intrinsics.focal, 1e-4);
        EXPECT_EQ(0u, pairs[0].rejectCode);
    }
}

TEST_F(ImageResection, RefusesAnImageWhoseCorrespondencesAreNoise)
{
    // No exact items and 60 outliers: every index is moved, so no image position belongs to its
    // point.
    std::vector<PoseCorrespondence> items = scene(60, 0, 60);
    AdjustedCamera out{};
    std::int32_t code = -1;
    ASSERT_EQ(S_FALSE, robustResection(worker, image, truth.intrinsics, kResectionAllKnown, 2, list.data(), 0, 60,
                                       items.data(), &out, &code));
    EXPECT_EQ(kStageFailed, code);
    EXPECT_EQ(kReasonResectionInliers, pairs[1].rejectCode);
    // For this reason code the item count is in rejectExtra, unlike at the gate, which puts it in
    // rejectValue.
    EXPECT_EQ(60u, pairs[1].rejectExtra);
    // Only an upper bound is checked, since some random items may fit a pose by chance.
    EXPECT_LE(pairs[1].rejectValue, 18u);
}

// Bad metadata can give a focal of exactly 0: the focal prior's weight
// then stays finite instead of dividing by zero.
TEST_F(ImageResection, ZeroFocalGivesAFiniteFocalPriorWeight)
{
    CameraIntrinsics lens = truth.intrinsics;
    lens.focal = 0.0;
    PosePrior start{};
    ASSERT_EQ(S_OK, prepareResectionCamera(worker.refiner.get(), settings.maxError, lens, kResectionFocalKnown,
                                           &start, truth, 40, 3.0));
    EXPECT_TRUE(std::isfinite(start.weights[0]));
    // With a focal of 0 nothing is divided: 40 * 3.0 * 0.5 gives 60.
    EXPECT_DOUBLE_EQ(40 * 3.0 * 0.5, start.weights[0]);
    EXPECT_DOUBLE_EQ(0.01 * 40 * 3.0, start.weights[5]);
    // Only the weight is guarded; the zero focal itself is passed on unchanged.
    EXPECT_EQ(0.0, start.intrinsics.focal);

    lens.focal = 1.5;
    // A usable focal divides the weight: 40 * 3.0 * 0.1 / 1.5 gives 8. With the K1 flag set,
    // weights[5] rises from 1.2 to 120.
    ASSERT_EQ(S_OK, prepareResectionCamera(worker.refiner.get(), settings.maxError, lens, kResectionFocalEstimated |
                                           kResectionK1Known, &start, truth, 40, 3.0));
    EXPECT_DOUBLE_EQ(40 * 3.0 * 0.1 / 1.5, start.weights[0]);
    EXPECT_DOUBLE_EQ(1.0 * 40 * 3.0, start.weights[5]);
}

} // namespace
} // namespace vm::testing

namespace vm::testing {
namespace {

TEST_F(ImageResection, RefinementCallbackFreesTheCameraAndRaisesTheLimitForGood)
{
    std::vector<PoseCorrespondence> items = scene(30, 30, 0);
    AdjustedCamera source = truth;
    // Of these bits only 0x30000 survives in the callback's own camera, and the rig link is
    // dropped there too.
    source.fixFlags = 0x3013f;
    source.rigLink = &truth;
    CameraRefinementCallback callback;
    initCameraRefinementCallback(callback, 100, settings.imageModelType, source, worker.refiner.get(), items.data(), 30);
    EXPECT_EQ(0x30000u, callback.camera.fixFlags);
    EXPECT_EQ(nullptr, callback.camera.rigLink);
    EXPECT_EQ(settings.imageModelType, callback.camera.modelType);
    // Setup leaves the refiner at 5 iterations, although 100 was passed in; that larger limit is
    // applied only by refineFinal.
    EXPECT_EQ(5u, worker.refiner->parameters()->maxIterations);

    PoseHypothesis h{};
    h.rotation = truth.rotation;
    h.translation = truth.translation;
    h.intrinsics = truth.intrinsics;
    h.intrinsics.focal = 0.01; // raised to 0.1 before a round winner is refined
    EXPECT_EQ(S_OK, callback.refineRoundBest(h));
    EXPECT_GE(h.intrinsics.focal, 0.1);
    EXPECT_EQ(5u, worker.refiner->parameters()->maxIterations);
    h.rotation = truth.rotation;
    h.translation = truth.translation;
    // The start is moved in depth and its focal set to 1.1, so reaching 1.2 again needs a real
    // refinement.
    h.translation.z += 0.05;
    h.intrinsics = truth.intrinsics;
    h.intrinsics.focal = 1.1;
    EXPECT_EQ(S_OK, callback.refineFinal(h));
    EXPECT_EQ(100u, worker.refiner->parameters()->maxIterations);
    EXPECT_NEAR(1.2, h.intrinsics.focal, 1e-3);
    // A round refinement after the final one does not lower the limit back to 5.
    EXPECT_EQ(S_OK, callback.refineRoundBest(h));
    EXPECT_EQ(100u, worker.refiner->parameters()->maxIterations);
    EXPECT_EQ(1, callback.onHypothesis(h, nullptr, 31));
}

} // namespace
} // namespace vm::testing
