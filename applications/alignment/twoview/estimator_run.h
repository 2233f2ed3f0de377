// The random-sampling run the two-view estimators share: the shared round
// loop (sampling_rounds.h) over hypotheses from random minimal samples
// (several solutions of one sample decided by a few extra correspondences),
// scored preemptively with a robust cost. Internal to the estimators of this
// folder.
#pragma once

#include "applications/alignment/twoview/epipolar_residuals.h"
#include "applications/alignment/twoview/preemptive_selection.h"
#include "applications/alignment/twoview/relative_pose_estimators.h"
#include "applications/alignment/twoview/sampling_rounds.h"
#include "applications/numerics/correspondence_sampling.h"

#include <algorithm>
#include <cstdint>

namespace vm::detail {

template <class Policy>
void prepareHypothesis(Policy& policy, const TwoViewEstimate& h)
{
    if constexpr (requires { policy.prepareHypothesis(h); })
        policy.prepareHypothesis(h);
}

// The largest minimal sample (ten) and the extra correspondences behind it.
constexpr std::uint32_t kMaxSampleBuffer = 10 + 10;

// A correspondence set as the residuals read it: the records and, for the
// known-distortion estimator, their lifted rays.
struct SetView {
    const PointCorrespondence* points;
    const PointCorrespondence* lifted;
};

inline float robustCost(const ThresholdSet& set, float r) { return set.thresholdSq * r / (r + set.softScale); }

// A two-view estimator as the shared round loop drives it. A sample whose
// solver gives several solutions draws a few extra correspondences to decide
// which one goes on; what the chosen solution yields is the policy's.
template <class Policy>
struct TwoViewRounds {
    using Hypothesis = TwoViewEstimate;

    EstimatorCore& core;
    Policy& policy;
    const SetView& samplingView;
    std::uint32_t ns;
    const SetView& scoringView;
    PointCorrespondence sample[kMaxSampleBuffer]{};
    std::uint32_t drawn[kMaxSampleBuffer]{};

    bool drawSample()
    {
        return SUCCEEDED(drawCorrespondenceSample(sample, drawn, 0, Policy::kSampleSize, policy.drawSet(), ns));
    }

    std::uint32_t solveSample(TwoViewEstimate* slots, std::uint32_t room)
    {
        constexpr std::uint32_t s = Policy::kSampleSize;
        TwoViewEstimate* solutions = core.solutions;
        const std::uint32_t c = policy.solve(sample, solutions);
        if (c == 0)
            return 0;
        if (c >= 2) {
            const std::uint32_t m = std::min<std::uint32_t>(ns - s, std::uint32_t(std::clamp(core.extraPoints, 0, 10)));
            if (FAILED(drawCorrespondenceSample(sample, drawn + s, s, m, policy.drawSet(), ns)))
                return 0;
            const float thresholdSq = core.first.thresholdSq;
            const double inlierWeight = 1.0 / (double(ns) * double(thresholdSq));
            std::uint32_t best = 0;
            for (std::uint32_t k = 0; k < c; ++k) {
                solutions[k].score = 0.0;
                solutions[k].inlierCount = 0;
                prepareHypothesis(policy, solutions[k]);
                for (std::uint32_t j = 0; j < m; ++j) {
                    const float r = policy.residual(solutions[k], samplingView, drawn[s + j]);
                    solutions[k].score += r > thresholdSq ? 1.0 : double(r) * inlierWeight;
                    if (r < thresholdSq)
                        ++solutions[k].inlierCount;
                }
                if (solutions[k].score < solutions[best].score)
                    best = k;
            }
            if (best != 0)
                solutions[0] = solutions[best];
        }
        return policy.yield(solutions[0], sample, drawn, slots, room);
    }

    void scoreBlock(const std::uint32_t* listed, std::uint32_t listedCount, const std::uint32_t* block,
                    std::uint32_t length)
    {
        TwoViewEstimate* estimates = core.estimates.data();
        const std::int32_t split = core.prior.splitIndex;
        for (std::uint32_t l = 0; l < listedCount; ++l) {
            TwoViewEstimate& h = estimates[listed[l]];
            prepareHypothesis(policy, h);
            for (std::uint32_t j = 0; j < length; ++j) {
                const std::uint32_t i = block[j];
                const ThresholdSet& set = std::int64_t(i) < split ? core.second : core.first;
                const float r = policy.residual(h, scoringView, i);
                h.score += double(robustCost(set, r));
                if (r < set.thresholdSq)
                    ++h.inlierCount;
            }
        }
    }

    HRESULT finishWinner(TwoViewEstimate& winner)
    {
        policy.postProcess(winner);
        return S_OK;
    }
};

// The run shared by every two-view estimator. The policy supplies the
// sample size, the set samples are drawn from, the minimal solver, the
// residual, what a sample's chosen solution yields (dominant-plane
// handling), the post-processing of an iteration winner and the final
// conversion; a policy whose residual needs something formed once per
// hypothesis (an inverse) has `prepareHypothesis`, called before a
// hypothesis is scored on a block or on the extra correspondences.
template <class Policy>
HRESULT runEstimator(EstimatorCore& core, Policy& policy, const SetView& samplingView, std::uint32_t ns,
                     const SetView& scoringView, std::uint32_t n, TwoViewEstimate& result)
{
    initialiseResult(result);
    if (ns < Policy::kLeastSamplingSize)
        return S_FALSE;
    core.first = makeThresholdSet(core.settings.firstThreshold, n, core.prior);
    core.second = makeThresholdSet(core.settings.secondThreshold, n, core.prior);
    const std::uint32_t capacity = std::uint32_t(std::max(core.settings.hypothesesPerIteration, 0));
    const std::uint32_t blockSize = std::uint32_t(std::max(core.settings.blockSize, 1));
    HRESULT hr = resizeEstimateArray(core.estimates, capacity);
    if (SUCCEEDED(hr))
        hr = core.indices.setSize(capacity);
    if (SUCCEEDED(hr))
        hr = core.permutation.setSize(n);
    if (FAILED(hr))
        return hr;
    shuffleIndices(n, core.permutation.data());

    TwoViewEstimate* estimates = core.estimates.data();
    TwoViewRounds<Policy> rounds{core, policy, samplingView, ns, scoringView};
    SamplingRoundsSetup<TwoViewEstimate> setup;
    setup.batch = estimates;
    setup.scratch = core.indices.data();
    setup.capacity = capacity;
    setup.permutation = core.permutation.data();
    setup.scoringCount = n;
    setup.blockSize = blockSize;
    setup.rounds = std::uint32_t(std::max(core.settings.iterations, 0));
    setup.roundCap = std::uint32_t(std::max(core.settings.iterationCap, 0));
    setup.sampleSize = Policy::kSampleSize;
    runSamplingRounds(rounds, setup, result);
    policy.finalConversion(result);
    return S_OK;
}

inline void prepareCore(EstimatorCore& core, const CameraPairPrior& prior)
{
    core.prior = prior;
    core.extraPoints = 10;
    core.planeSearch.planes.clear();
}

inline void divideByW(PointCorrespondence* points, std::uint32_t n)
{
    for (std::uint32_t i = 0; i < n; ++i) {
        PointCorrespondence& c = points[i];
        if (c.w1 != 0.0f) {
            c.x1 /= c.w1;
            c.y1 /= c.w1;
            c.w1 = 1.0f;
        }
        if (c.w2 != 0.0f) {
            c.x2 /= c.w2;
            c.y2 /= c.w2;
            c.w2 = 1.0f;
        }
    }
}

// The start the estimators on known lenses share: N_A and N_B kept for
// undoing the solver's scaling, the scoring set lifted and, when the sampling
// set is another one (or longer), the sampling set too. `*liftedSampling`
// names the lifted sampling set.
template <class Estimator>
HRESULT liftBothSets(Estimator& estimator, const CameraPairPrior& prior, const PointCorrespondence* sampling,
                     std::uint32_t samplingCount, const PointCorrespondence* scoring, std::uint32_t scoringCount,
                     const PointCorrespondence** liftedSampling)
{
    estimator.scaledInverseA = scaledInverseIntrinsicMatrix(prior.intrinsicsA);
    estimator.scaledInverseB = scaledInverseIntrinsicMatrix(prior.intrinsicsB);
    HRESULT hr = estimator.liftedScoring.setSize(scoringCount);
    if (FAILED(hr))
        return hr;
    liftCorrespondences(prior.intrinsicsA, prior.intrinsicsB, scoring, scoringCount, estimator.liftedScoring.data());
    *liftedSampling = estimator.liftedScoring.data();
    if (sampling != scoring || samplingCount > scoringCount) {
        hr = estimator.liftedSampling.setSize(samplingCount);
        if (FAILED(hr))
            return hr;
        liftCorrespondences(prior.intrinsicsA, prior.intrinsicsB, sampling, samplingCount,
                            estimator.liftedSampling.data());
        *liftedSampling = estimator.liftedSampling.data();
    }
    return S_OK;
}

// model := N_Bᵀ model N_A: a winner on lifted rays back in pixel terms.
template <class Estimator>
void undoLensScaling(const Estimator& estimator, Matrix3& model)
{
    Matrix3 left;
    multiplyTransposedMatrix3(estimator.scaledInverseB, model, left);
    multiplyMatrix3(left, estimator.scaledInverseA, model);
}

// The winner of an estimator with one unknown division coefficient per image
// keeps only those coefficients, on unit intrinsics, flagged as estimated.
inline void keepOnlyEstimatedDivision(TwoViewEstimate& winner)
{
    const double ka = winner.intrinsicsA.k1, kb = winner.intrinsicsB.k1;
    winner.intrinsicsA = unitIntrinsics();
    winner.intrinsicsA.k1 = ka;
    winner.intrinsicsB = unitIntrinsics();
    winner.intrinsicsB.k1 = kb;
    winner.flagsA = kEstimatedDivision;
    winner.flagsB = kEstimatedDivision;
}

} // namespace vm::detail
