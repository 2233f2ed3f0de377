/*
 * Checks the robust pose estimator against synthetic scenes whose camera is known, first end to
 * end, then piece by piece. The end-to-end runs seed the runtime generator so that their draws can
 * be repeated. The scoring test bypasses the round loop, so it fills the estimator's per-call
 * state by hand. The observer test relies on that state surviving a call: it scores the result
 * again with the same estimator and compares.
 */
#include "applications/alignment/absolute/uncalibrated_pose_estimator.h"

#include "applications/alignment/absolute/tests/pose_scene.h"
#include "platform/runtime_random.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace vm {
namespace {

using testing::makePoseScene;
using testing::PoseScene;
using testing::rotationGap;

constexpr double kImageScale = 3072.0;

// The weights stay zero, so the focal length set here adds nothing to a cost until a test raises a
// weight. With the default `primary` of 0, each scoring record is secondary and is judged by T1.
PosePrior noPrior(std::uint32_t primary = 0)
{
    PosePrior p{};
    p.imageScale = kImageScale;
    p.intrinsics.focal = 1.0;
    p.primaryCount = primary;
    return p;
}

// A fountain-like camera; `outliers` of every ten records get a wrong image
// point, the others 0.5 px of noise.
PoseScene noisyScene(unsigned seed, int count, int outliersInTen, std::vector<bool>& inlier)
{
    std::mt19937 rng(seed);
    PoseScene s = makePoseScene(rng, count, 2759.48 / 3072.0, -0.1, 5.0, 13.0);
    std::normal_distribution<double> noise(0.0, 0.5 / kImageScale);
    std::uniform_real_distribution<double> anywhere(-0.45, 0.45);
    inlier.assign(count, true);
    for (int i = 0; i < count; ++i) {
        PoseCorrespondence& r = s.records[i];
        // With 3 of ten, records 0, 1, 2, 10, 11, 12 and so on are wrong: 120 of 400, leaving 280
        // good ones.
        if (i % 10 < outliersInTen) {
            r.image[0] = static_cast<float>(anywhere(rng));
            r.image[1] = static_cast<float>(anywhere(rng) * 0.66);
            inlier[i] = false;
        } else {
            r.image[0] += static_cast<float>(noise(rng));
            r.image[1] += static_cast<float>(noise(rng));
        }
    }
    return s;
}

UncalibratedPoseEstimator engineEstimator()
{
    UncalibratedPoseEstimator e;
    e.T1 = 4.0f;
    e.T2 = 16.0f;
    return e;
}

TEST(UncalibratedPoseEstimator, RecoversPoseFocalAndDistortionAmongWrongMatches)
{
    for (unsigned seed : {1u, 2u, 3u}) {
        std::vector<bool> inlier;
        PoseScene s = noisyScene(seed, 400, 3, inlier);
        seedRuntimeRand(seed);
        UncalibratedPoseEstimator e = engineEstimator();
        PoseHypothesis result{};
        std::vector<PoseCorrespondence> list = s.records;
        // One array serves as sample and scoring list, so the in-place normalisation also reaches
        // the records being scored. The scorer reads x and y without dividing by w.
        ASSERT_EQ(estimateUncalibratedPose(e, noPrior(), list.data(), 400, list.data(), 400, result), S_OK);
        EXPECT_NEAR(result.intrinsics.focal, s.focal, 0.01 * s.focal) << seed;
        EXPECT_NEAR(result.intrinsics.k1 / (result.intrinsics.focal * result.intrinsics.focal), -0.1, 0.02);
        EXPECT_LT(rotationGap(result.rotation, s.rotation), 0.0035) << seed; // about 0.2 degrees
        EXPECT_GE(result.inlierCount, 266) << seed;                           // 95 % of the 280
        EXPECT_LE(result.inlierCount, 280 + 6) << seed;
        // Each wrong match costs at most T1^2 = 16, a good one about 0.1.
        EXPECT_LT(result.score, 120 * 16.0 + 100.0) << seed;
    }
}

TEST(UncalibratedPoseEstimator, SixRecordsLeaveTheInitialResult)
{
    std::mt19937 rng(4);
    PoseScene s = makePoseScene(rng, 6, 1.0, 0.0);
    UncalibratedPoseEstimator e = engineEstimator();
    PoseHypothesis result{};
    // A stale count that the call must overwrite even though it stops early: six records are one
    // short of the minimum of 7.
    result.inlierCount = 9;
    EXPECT_EQ(estimateUncalibratedPose(e, noPrior(), s.records.data(), 6, s.records.data(), 6, result), S_FALSE);
    EXPECT_EQ(result.score, 1e10);
    EXPECT_EQ(result.inlierCount, 0);
    EXPECT_EQ(result.intrinsics.focal, 1.0);
    EXPECT_EQ(result.intrinsics.aspect, 1.0);
    EXPECT_EQ(rotationGap(result.rotation, Matrix3::identity()), 0.0);
}

// A point behind the camera costs 1000 T1^2 through the threshold of its
// class and is never an inlier; a point on its projection costs nothing.
TEST(UncalibratedPoseEstimator, ScoringCostsByClassAndDepth)
{
    UncalibratedPoseEstimator e = engineEstimator();
    PoseCorrespondence records[2]{};
    records[0].point[2] = -5.0; // behind
    records[0].point[3] = 1.0;
    records[1].point[2] = 5.0; // projects to the centre
    records[1].point[3] = 1.0;
    std::vector<PoseCorrespondence> list(records, records + 2);
    // Index 0 lies below primaryCount 1 and gets T2, index 1 gets T1. These fields are what
    // estimateUncalibratedPose would fill before scoring.
    e.prior = noPrior(1); // the first record is primary (T2)
    e.scoringCount = 2;
    e.scoringList = list.data();
    e.secondary = ThresholdSet{16.0f, 5.064281f * 16.0f, 4.0f, 2, kImageScale, kImageScale};
    e.primary = ThresholdSet{256.0f, 5.064281f * 256.0f, 16.0f, 2, kImageScale, kImageScale};
    PoseHypothesis h[1]{};
    h[0].rotation = Matrix3::identity();
    h[0].intrinsics.focal = 1.0;
    h[0].intrinsics.aspect = 1.0;
    const std::uint32_t listed = 0;
    const std::uint32_t items[2] = {0, 1};
    scorePoseHypotheses(e, h, &listed, 1, items, 2);
    // The penalty is 1000 x 16 = 16000 although the record is primary. The primary set then
    // saturates it to 16000 x 256 / (16000 + 1296.5) = 236.8, below its limit of 256.
    const float behind = 1000.0f * 16.0f;
    const float expected = behind * 256.0f / (behind + 5.064281f * 256.0f);
    EXPECT_FLOAT_EQ(static_cast<float>(h[0].score), expected);
    EXPECT_EQ(h[0].inlierCount, 1);

    // The prior adds its share count / scoringCount.
    e.prior.weights[0] = 2.0;
    e.prior.intrinsics.focal = 0.5;
    PoseHypothesis g[1] = {h[0]};
    // The scorer adds to both values, so they restart from zero. `items + 1` passes the centred
    // record alone, whose reprojection cost is zero, which leaves the prior's share as the whole
    // score.
    g[0].score = 0;
    g[0].inlierCount = 0;
    scorePoseHypotheses(e, g, &listed, 1, items + 1, 1);
    EXPECT_DOUBLE_EQ(g[0].score, 1.0 * 0.5); // ((1 - 0.5) 2)^2 x 1/2
}

TEST(UncalibratedPoseEstimator, ProjectionDepthOfPointsAtInfinity)
{
    CameraIntrinsics k{};
    k.focal = 2.0;
    k.aspect = 1.0;
    double out[2];
    // W is 2, so the depth is 4 / 2 = 2, while the image x is focal x 1 / 4 = 0.5 and does not
    // depend on W.
    const double finite[4] = {1.0, 0.5, 4.0, 2.0};
    EXPECT_DOUBLE_EQ(projectWithPoseAndIntrinsics(Matrix3::identity(), {0, 0, 0}, k, finite, out), 2.0);
    EXPECT_DOUBLE_EQ(out[0], 0.5);
    // A W of 0 gives a large positive depth, so a point at infinity does not count as behind the
    // camera.
    const double infinite[4] = {1.0, 0.5, 4.0, 0.0};
    EXPECT_EQ(projectWithPoseAndIntrinsics(Matrix3::identity(), {0, 0, 0}, k, infinite, out), 1e38);
    const double behind[4] = {0.0, 0.0, -3.0, 1.0};
    EXPECT_LT(projectWithPoseAndIntrinsics(Matrix3::identity(), {0, 0, 0}, k, behind, out), 0.0);
}

// Counts the calls and gives answers the test can change between calls. The starting answers keep
// a round winner's cost (1) and ask for a full scoring of the final result (0).
struct RecordingObserver final : PoseHypothesisObserver {
    int hypotheses = 0;
    int roundBest = 0;
    int finals = 0;
    HRESULT roundAnswer = 1;
    HRESULT finalAnswer = 0;
    HRESULT onHypothesis(PoseHypothesis&, const PoseCorrespondence* sample, std::uint32_t flags) override
    {
        EXPECT_NE(sample, nullptr);
        EXPECT_EQ(flags, 31u);
        ++hypotheses;
        return 1;
    }
    HRESULT refineRoundBest(PoseHypothesis&) override
    {
        ++roundBest;
        return roundAnswer;
    }
    HRESULT refineFinal(PoseHypothesis& h) override
    {
        ++finals;
        h.score = -1.0; // changed cost: must be replaced by a full scoring on 0
        return finalAnswer;
    }
};

TEST(UncalibratedPoseEstimator, ObserverRefinesRoundWinnersAndTheResult)
{
    std::vector<bool> inlier;
    PoseScene s = noisyScene(5, 150, 2, inlier);
    UncalibratedPoseEstimator e = engineEstimator();
    e.rounds = 3;
    e.hypothesesPerRound = 10;
    RecordingObserver observer;
    e.observer = &observer;
    seedRuntimeRand(5);
    PoseHypothesis result{};
    ASSERT_EQ(estimateUncalibratedPose(e, noPrior(), s.records.data(), 150, s.records.data(), 150, result), S_OK);
    EXPECT_EQ(observer.roundBest, 3);
    EXPECT_EQ(observer.finals, 1);
    EXPECT_GE(observer.hypotheses, 3);
    EXPECT_LE(observer.hypotheses, 30);
    // refineFinal answered 0: the result carries a full scoring.
    PoseHypothesis again = result;
    const std::uint32_t listed = 0;
    again.score = 0;
    again.inlierCount = 0;
    std::vector<std::uint32_t> all(150);
    for (std::uint32_t i = 0; i < 150; ++i)
        all[i] = i;
    // Uses the thresholds, prior and scoring list left in the estimator by the call. The indices
    // run in order here and shuffled there, so the sums may differ by rounding; hence the relative
    // tolerance.
    scorePoseHypotheses(e, &again, &listed, 1, all.data(), 150);
    EXPECT_NEAR(result.score, again.score, 1e-9 * again.score);
    EXPECT_EQ(result.inlierCount, again.inlierCount);

    // A positive answer of refineFinal is returned unchanged, a negative
    // answer of refineRoundBest ends the call.
    observer.finalAnswer = 7;
    EXPECT_EQ(estimateUncalibratedPose(e, noPrior(), s.records.data(), 150, s.records.data(), 150, result), 7);
    observer.roundAnswer = E_ABORT;
    // Cleared so that the 1 below proves the failure ended the call at the first round's winner.
    observer.roundBest = 0;
    EXPECT_EQ(estimateUncalibratedPose(e, noPrior(), s.records.data(), 150, s.records.data(), 150, result), E_ABORT);
    EXPECT_EQ(observer.roundBest, 1);
}

TEST(UncalibratedPoseEstimator, InconsistentArgumentsAreRefused)
{
    UncalibratedPoseEstimator e;
    PoseHypothesis result{};
    EXPECT_EQ(estimateUncalibratedPose(e, noPrior(), nullptr, 10, nullptr, 0, result), E_INVALIDARG);
    std::mt19937 rng(6);
    PoseScene s = makePoseScene(rng, 8, 1.0, 0.0);
    EXPECT_EQ(estimateUncalibratedPose(e, noPrior(9), s.records.data(), 8, s.records.data(), 8, result), E_INVALIDARG);
}

TEST(UncalibratedPoseEstimator, FactoryGivesTheDefaults)
{
    UncalibratedPoseEstimator* e = nullptr;
    ASSERT_EQ(createCalibratedPoseSolver(&e), S_OK);
    EXPECT_EQ(e->rounds, 25u);
    EXPECT_EQ(e->hypothesesPerRound, 50u);
    EXPECT_EQ(e->blockSize, 50u);
    EXPECT_EQ(e->T1, 3.0f);
    EXPECT_EQ(e->T2, 24.0f);
    // An object from the factory must be released here, not with `delete`, since it lives in a
    // block from its own allocator.
    destroyCalibratedPoseSolver(e);
    EXPECT_EQ(createCalibratedPoseSolver(nullptr), E_POINTER);
}

} // namespace
} // namespace vm
