/*
 * Estimates a camera by solving small random samples and keeping the cheapest hypothesis.
 * estimateUncalibratedPose copies the call's arguments into the estimator, normalises the sample
 * list, shuffles the scoring order and hands PoseRounds to the shared round loop. The loop's
 * callbacks draw, solve and score through that same estimator, so its prior, thresholds and
 * scoring list must be set before scorePoseHypotheses runs. Scoring adds to a hypothesis block by
 * block, so its cost and inlier count have to start from zero.
 */
#include "applications/alignment/absolute/uncalibrated_pose_estimator.h"

#include "applications/alignment/absolute/absolute_sample_drawers.h"
#include "applications/alignment/absolute/pose_focal_radial.h"
#include "applications/alignment/twoview/sampling_rounds.h"
#include "applications/core/base/memory.h"
#include "applications/imaging/lens/lens_projection.h"
#include "applications/numerics/correspondence_sampling.h"

#include <cmath>
#include <new>

namespace vm {
namespace {

constexpr std::uint32_t kLeastPoseSamples = 7;
constexpr std::uint32_t kHypothesisFlags = 31;
// A point behind the camera costs this many squared first thresholds.
constexpr float kBehindCameraFactor = 1000.0f;
// Below this W^2 a point lies at infinity and gets no depth.
constexpr double kPointAtInfinity = 1e-15;

// Holds the constants of the saturating cost, with the threshold in pixels. For t = 4, thresholdSq
// is 16 and softScale about 81.03: a squared error of 16 costs 16 x 16 / 97.03 = 2.64, and larger
// errors level off towards 16.
ThresholdSet makeThreshold(float t, std::uint32_t scoringCount, double imageScale)
{
    ThresholdSet s{};
    s.thresholdSq = t * t;
    s.softScale = 5.064281f * s.thresholdSq;
    s.threshold = t;
    s.scoringCount = scoringCount;
    s.pixelScaleA = imageScale;
    s.pixelScaleB = imageScale;
    return s;
}

void initialiseResult(PoseHypothesis& result)
{
    result.rotation = Matrix3::identity();
    result.translation = {0, 0, 0};
    result.intrinsics = CameraIntrinsics{};
    result.intrinsics.focal = 1.0;
    result.intrinsics.aspect = 1.0;
    result.inlierCount = 0;
    result.score = kUnscoredCost;
}

void normalizePoseCorrespondences(PoseCorrespondence* list, std::uint32_t n)
{
    for (std::uint32_t i = 0; i < n; ++i) {
        PoseCorrespondence& c = list[i];
        // W divides the first three values before it becomes 1, so (2, 4, 6, 2) turns into (1, 2,
        // 3, 1) and a second pass changes nothing. A zero W marks a point at infinity and must not
        // divide.
        if (c.point[3] != 0.0) {
            for (int j = 0; j < 3; ++j)
                c.point[j] /= c.point[3];
            c.point[3] = 1.0;
        }
        if (c.image[2] != 0.0f) {
            c.image[0] /= c.image[2];
            c.image[1] /= c.image[2];
            c.image[2] = 1.0f;
        }
    }
}

// Cost and inliers of one hypothesis over the whole scoring list.
void scoreOnAll(const UncalibratedPoseEstimator& e, PoseHypothesis& hypothesis)
{
    hypothesis.score = 0.0;
    hypothesis.inlierCount = 0;
    const std::uint32_t listed = 0;
    scorePoseHypotheses(e, &hypothesis, &listed, 1, e.order.data(), e.scoringCount);
}

// The pose estimator as the round loop drives it. The observer sees every
// hypothesis of a round with the round's last sample, and refines each
// round's winner (scored again on all records when it changed).
struct PoseRounds {
    using Hypothesis = PoseHypothesis;

    UncalibratedPoseEstimator& e;
    std::uint32_t drawn[kPoseSampleSize]{};

    bool drawSample() { return SUCCEEDED(drawPoseSample(e.lastSample, drawn, e.sampleList, e.sampleCount)); }

    std::uint32_t solveSample(PoseHypothesis* slots, std::uint32_t)
    {
        PoseHypothesis& slot = slots[0];
        if (solvePoseSample(e.lastSample, slot) == 0)
            return 0;
        // Block scoring adds to these two, so they start from zero. The sample is copied because
        // the next draw overwrites lastSample.
        slot.score = 0.0;
        slot.inlierCount = 0;
        for (std::uint32_t i = 0; i < kPoseSampleSize; ++i)
            slot.sample[i] = e.lastSample[i];
        return 1;
    }

    void batchMade(std::uint32_t produced)
    {
        if (e.observer) {
            for (std::uint32_t i = 0; i < produced; ++i)
                e.observer->onHypothesis(e.hypotheses[i], e.lastSample, kHypothesisFlags);
        }
    }

    void scoreBlock(const std::uint32_t* listed, std::uint32_t listedCount, const std::uint32_t* items,
                    std::uint32_t count)
    {
        scorePoseHypotheses(e, e.hypotheses.data(), listed, listedCount, items, count);
    }

    HRESULT finishWinner(PoseHypothesis& winner)
    {
        if (!e.observer)
            return S_OK;
        const HRESULT refined = e.observer->refineRoundBest(winner);
        if (refined < 0)
            return refined;
        // A positive answer keeps the winner's cost and ends here as S_OK, so it does not reach
        // the caller as one from refineFinal does.
        if (refined == 0)
            scoreOnAll(e, winner);
        return S_OK;
    }
};

} // namespace

HRESULT createCalibratedPoseSolver(UncalibratedPoseEstimator** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    // `*out` is already null here, so a failed allocation leaves no stale pointer. The object is
    // constructed inside the raw block, which is why destroying it takes an explicit destructor
    // call and then freeBlock.
    void* block = allocateBlock(sizeof(UncalibratedPoseEstimator));
    if (!block)
        return E_OUTOFMEMORY;
    *out = new (block) UncalibratedPoseEstimator();
    return S_OK;
}

void destroyCalibratedPoseSolver(UncalibratedPoseEstimator* estimator)
{
    if (!estimator)
        return;
    estimator->~UncalibratedPoseEstimator();
    freeBlock(estimator);
}

double projectWithPoseAndIntrinsics(const Matrix3& rotation, const Vector3& translation,
                                    const CameraIntrinsics& intrinsics, const double point[4], double out[2])
{
    const double* R = rotation.m;
    const double W = point[3];
    // Scaling the translation by W avoids dividing the point first. With W = 0 the point is a pure
    // direction and the translation drops out.
    const double c[3] = {R[0] * point[0] + R[1] * point[1] + R[2] * point[2] + translation.x * W,
                         R[3] * point[0] + R[4] * point[1] + R[5] * point[2] + translation.y * W,
                         R[6] * point[0] + R[7] * point[1] + R[8] * point[2] + translation.z * W};
    projectDivisionFocal(intrinsics, c, out);
    // Dividing by W keeps the sign right for a negative W: (0, 0, -5, -1) under the identity pose
    // has c_z = -5 and depth 5, in front of the camera.
    return W * W > kPointAtInfinity ? c[2] / W : 1e38;
}

void scorePoseHypotheses(const UncalibratedPoseEstimator& e, PoseHypothesis* hypotheses, const std::uint32_t* listed,
                         std::uint32_t listedCount, const std::uint32_t* correspondences, std::uint32_t count)
{
    const double scale2 = e.prior.imageScale * e.prior.imageScale;
    // Built from T1 for both classes, then saturated by the record's own threshold. With T1 = 3
    // and T2 = 24 it is 9000, which costs a secondary record 8.95 and a primary one 435.
    const float behind = kBehindCameraFactor * e.secondary.thresholdSq;
    // The blocks' shares add up to 1 once the whole list is scored, so the prior counts once; a
    // block of 50 out of 400 records adds 0.125 of it. The test for zero avoids a division by
    // zero.
    const double share = e.scoringCount == 0 ? 0.0 : double(count) / double(e.scoringCount);
    for (std::uint32_t h = 0; h < listedCount; ++h) {
        PoseHypothesis& hyp = hypotheses[listed[h]];
        double cost = 0.0;
        std::int32_t inliers = 0;
        for (std::uint32_t n = 0; n < count; ++n) {
            const std::uint32_t i = correspondences[n];
            const PoseCorrespondence& c = e.scoringList[i];
            double projected[2];
            const double depth = projectWithPoseAndIntrinsics(hyp.rotation, hyp.translation, hyp.intrinsics, c.point,
                                                              projected);
            const double dx = projected[0] - c.image[0];
            const double dy = projected[1] - c.image[1];
            float error = static_cast<float>((dx * dx + dy * dy) * scale2);
            // A non-finite error (a degenerate camera or point) counts as a
            // point behind the camera, so that it can never look cheap.
            const bool behindCamera = !(depth >= 0.0) || !std::isfinite(error);
            // The negated comparison above also catches a NaN depth, which `depth < 0.0` would
            // miss.
            if (behindCamera)
                error = behind;
            // The class follows from the index in the scoring list, not from the position in the
            // shuffled block, so primary records must come first in that list.
            const ThresholdSet& t = i < e.prior.primaryCount ? e.primary : e.secondary;
            // The flag is tested as well because the penalty alone may lie below a primary
            // threshold: T1 = 1 and T2 = 40 give 1000 against 1600.
            if (!behindCamera && t.thresholdSq > error)
                ++inliers;
            const float term = error * t.thresholdSq / (error + t.softScale);
            cost += term;
        }
        const double df = (hyp.intrinsics.focal - e.prior.intrinsics.focal) * e.prior.weights[0];
        const double dk = (hyp.intrinsics.k1 - e.prior.intrinsics.k1) * e.prior.weights[5];
        hyp.score += cost + (df * df + dk * dk) * share;
        hyp.inlierCount += inliers;
    }
}

HRESULT estimateUncalibratedPose(UncalibratedPoseEstimator& e, const PosePrior& prior, PoseCorrespondence* sampleList,
                                 std::uint32_t sampleCount, const PoseCorrespondence* scoringList,
                                 std::uint32_t scoringCount, PoseHypothesis& result)
{
    if ((!sampleList && sampleCount > 0) || (!scoringList && scoringCount > 0) || prior.primaryCount > scoringCount)
        return E_INVALIDARG;
    e.prior = prior;
    e.scoringCount = scoringCount;
    e.sampleList = sampleList;
    e.sampleCount = sampleCount;
    e.scoringList = scoringList;
    normalizePoseCorrespondences(sampleList, sampleCount);
    initialiseResult(result);
    if (sampleCount < kLeastPoseSamples)
        return S_FALSE;
    e.secondary = makeThreshold(e.T1, scoringCount, prior.imageScale);
    e.primary = makeThreshold(e.T2, scoringCount, prior.imageScale);
    HRESULT hr = e.hypotheses.setSize(e.hypothesesPerRound);
    if (SUCCEEDED(hr))
        hr = e.candidates.setSize(e.hypothesesPerRound);
    if (SUCCEEDED(hr))
        hr = e.order.setSize(scoringCount);
    if (FAILED(hr))
        return hr;
    shuffleIndices(scoringCount, e.order.data());
    SamplingRoundsSetup<PoseHypothesis> setup;
    // The pointers are taken after the arrays have their size, because growing an array can move
    // its storage.
    setup.batch = e.hypotheses.data();
    setup.scratch = e.candidates.data();
    setup.capacity = e.hypothesesPerRound;
    setup.permutation = e.order.data();
    setup.scoringCount = scoringCount;
    setup.blockSize = e.blockSize;
    setup.rounds = e.rounds;
    setup.roundCap = e.roundCap;
    setup.sampleSize = kPoseSampleSize;
    PoseRounds rounds{e};
    hr = runSamplingRounds(rounds, setup, result);
    if (FAILED(hr))
        return hr;
    if (!e.observer)
        return S_OK;
    const HRESULT refined = e.observer->refineFinal(result);
    // Only an answer of 0 goes on to a new scoring; a positive one returns with the observer's
    // version of the result, cost included.
    if (refined != 0)
        return refined;
    scoreOnAll(e, result);
    return S_OK;
}

} // namespace vm
