#include "applications/alignment/twoview/calibrated_estimators.h"

#include "applications/alignment/twoview/distorted_homography.h"
#include "applications/alignment/twoview/epipolar_residuals.h"
#include "applications/alignment/twoview/estimator_run.h"
#include "applications/alignment/twoview/five_point.h"

#include <cmath>

namespace vm {

namespace {

using detail::divideByW;
using detail::liftBothSets;
using detail::prepareCore;
using detail::runEstimator;
using detail::SetView;
using detail::undoLensScaling;

struct HomographyPolicy {
    static constexpr std::uint32_t kSampleSize = 6;
    static constexpr std::uint32_t kLeastSamplingSize = 7;
    EstimatorCore& core;
    const PointCorrespondence* sampling;
    float scaleASq;
    float scaleBSq;
    Matrix3 inverse{};

    const PointCorrespondence* drawSet() const { return sampling; }
    std::uint32_t solve(const PointCorrespondence* sample, TwoViewEstimate* out)
    {
        return makeDistortedHomographyHypothesis(sample, out[0]);
    }
    void prepareHypothesis(const TwoViewEstimate& h)
    {
        // Every hypothesis has an inverse: singular ones were never made.
        invertMatrix3(h.model, inverse);
    }
    float residual(const TwoViewEstimate& h, const SetView& set, std::uint32_t i) const
    {
        return divisionTransferErrorOwnLens(h.model, inverse, h.intrinsicsA, h.intrinsicsB, set.points[i], scaleASq,
                                            scaleBSq);
    }
    std::uint32_t yield(const TwoViewEstimate& solution, const PointCorrespondence*, const std::uint32_t*,
                        TwoViewEstimate* records, std::uint32_t)
    {
        records[0] = solution;
        return 1;
    }
    void postProcess(TwoViewEstimate& winner) const { detail::keepOnlyEstimatedDivision(winner); }
    void finalConversion(TwoViewEstimate&) const {}
};

// What the two five-point estimators share: the solver on a prior's focal
// lengths, the extra-correspondence decision (in the run) and the copy of
// the chosen solution.
struct FivePointPolicyBase {
    static constexpr std::uint32_t kSampleSize = 5;
    static constexpr std::uint32_t kLeastSamplingSize = 6;
    EstimatorCore& core;
    const CameraPairPrior& solverPrior;

    std::uint32_t solve(const PointCorrespondence* sample, TwoViewEstimate* out) const
    {
        return solveFivePointScaled(solverPrior, sample, out);
    }
    std::uint32_t yield(const TwoViewEstimate& solution, const PointCorrespondence*, const std::uint32_t*,
                        TwoViewEstimate* records, std::uint32_t) const
    {
        records[0].model = solution.model;
        return 1;
    }
};

struct EssentialPolicy : FivePointPolicyBase {
    const PointCorrespondence* sampling;

    const PointCorrespondence* drawSet() const { return sampling; }
    float residual(const TwoViewEstimate& h, const SetView& set, std::uint32_t i) const
    {
        return sampsonError(h.model, set.points[i], core.first.pixelScaleA, core.first.pixelScaleB);
    }
    void postProcess(TwoViewEstimate& winner) const
    {
        winner.intrinsicsA = core.prior.intrinsicsA;
        winner.intrinsicsB = core.prior.intrinsicsB;
        winner.flagsA = 0;
        winner.flagsB = 0;
    }
    void finalConversion(TwoViewEstimate& result) const
    {
        const CameraIntrinsics a = result.intrinsicsA, b = result.intrinsicsB;
        toEssential(result, a, b);
    }
};

struct EssentialDistortedPolicy : FivePointPolicyBase {
    EssentialDistortedEstimator& estimator;
    const PointCorrespondence* liftedSampling;

    const CameraIntrinsics& lensA() const { return core.prior.intrinsicsA; }
    const CameraIntrinsics& lensB() const { return core.prior.intrinsicsB; }
    const PointCorrespondence* drawSet() const { return liftedSampling; }
    float residual(const TwoViewEstimate& h, const SetView& set, std::uint32_t i) const
    {
        const double sa = core.first.pixelScaleA, sb = core.first.pixelScaleB;
        return divisionEpipolarError(h.model, lensA(), lensB(), set.lifted[i], set.points[i], sa * sa, sb * sb);
    }
    void postProcess(TwoViewEstimate& winner) const
    {
        winner.intrinsicsA = lensA();
        winner.intrinsicsB = lensB();
        undoLensScaling(estimator, winner.model);
        // The solver writes models only: the records' flags would otherwise
        // be whatever an earlier run left in the reused array.
        winner.flagsA = 0;
        winner.flagsB = 0;
    }
    void finalConversion(TwoViewEstimate& result) const { toEssential(result, lensA(), lensB()); }
};

} // namespace

std::uint32_t makeDistortedHomographyHypothesis(const PointCorrespondence six[6], TwoViewEstimate& record)
{
    record.intrinsicsA = unitIntrinsics();
    record.intrinsicsB = unitIntrinsics();
    if (!solveDistortedHomographySixPoint(six, record.model, &record.intrinsicsA.k1, &record.intrinsicsB.k1))
        return 0;
    Matrix3 inverse;
    bool singular = false;
    invertMatrix3(record.model, inverse, &singular);
    if (singular)
        return 0;
    record.score = 0.0;
    record.inlierCount = 0;
    return 1;
}

HRESULT estimateHomographyDistorted(HomographyDistortedEstimator& estimator, const CameraPairPrior& prior,
                                    PointCorrespondence* sampling, std::uint32_t samplingCount,
                                    PointCorrespondence* scoring, std::uint32_t scoringCount,
                                    TwoViewEstimate& result)
{
    divideByW(scoring, scoringCount);
    if (sampling != scoring && samplingCount > scoringCount)
        divideByW(sampling, samplingCount);
    EstimatorCore& core = estimator.core;
    prepareCore(core, prior);
    const float sa = float(prior.pixelScaleA), sb = float(prior.pixelScaleB);
    HomographyPolicy policy{core, sampling, sa * sa, sb * sb};
    return runEstimator(core, policy, SetView{sampling, nullptr}, samplingCount, SetView{scoring, nullptr},
                        scoringCount, result);
}

HRESULT estimateEssentialFivePoint(EssentialEstimator& estimator, const CameraPairPrior& prior,
                                   const PointCorrespondence* sampling, std::uint32_t samplingCount,
                                   const PointCorrespondence* scoring, std::uint32_t scoringCount,
                                   TwoViewEstimate& result)
{
    EstimatorCore& core = estimator.core;
    prepareCore(core, prior);
    EssentialPolicy policy{{core, core.prior}, sampling};
    return runEstimator(core, policy, SetView{sampling, nullptr}, samplingCount, SetView{scoring, nullptr},
                        scoringCount, result);
}

HRESULT estimateEssentialFivePointDistorted(EssentialDistortedEstimator& estimator, const CameraPairPrior& prior,
                                            const PointCorrespondence* sampling, std::uint32_t samplingCount,
                                            const PointCorrespondence* scoring, std::uint32_t scoringCount,
                                            TwoViewEstimate& result)
{
    EstimatorCore& core = estimator.core;
    prepareCore(core, prior);
    estimator.solverPrior = prior;
    estimator.solverPrior.intrinsicsA = unitIntrinsics();
    estimator.solverPrior.intrinsicsB = unitIntrinsics();
    const PointCorrespondence* liftedSampling = nullptr;
    const HRESULT hr =
        liftBothSets(estimator, prior, sampling, samplingCount, scoring, scoringCount, &liftedSampling);
    if (FAILED(hr)) {
        initialiseResult(result);
        return hr;
    }
    EssentialDistortedPolicy policy{{core, estimator.solverPrior}, estimator, liftedSampling};
    return runEstimator(core, policy, SetView{sampling, liftedSampling}, samplingCount,
                        SetView{scoring, estimator.liftedScoring.data()}, scoringCount, result);
}

} // namespace vm
