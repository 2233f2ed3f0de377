/*
 * Estimates the epipolar geometry of an image pair by robust sampling, with one entry point for
 * each state of lens knowledge. The entry points prepare the estimator's core from the pair prior,
 * bring the point sets into the form their solver needs, and pass a policy object to the shared
 * runEstimator. A policy supplies the parts that differ: solving a minimal sample, measuring a
 * residual, turning a solution into hypothesis records and finishing the winner. Policies hold
 * references and raw pointers to the estimator and the point sets, so these must outlive the run.
 * The two seven-sample policies share the plane handling, which keeps its state in the core's
 * plane search.
 */
#include "applications/alignment/twoview/relative_pose_estimators.h"

#include "applications/alignment/twoview/epipolar_residuals.h"
#include "applications/alignment/twoview/estimator_run.h"
#include "applications/alignment/twoview/plane_homography.h"
#include "applications/alignment/twoview/preemptive_selection.h"
#include "applications/alignment/twoview/seven_point.h"
#include "applications/alignment/twoview/ten_point.h"
#include "applications/numerics/correspondence_sampling.h"

#include <algorithm>

namespace vm {

namespace {

using detail::divideByW;
using detail::liftBothSets;
using detail::prepareCore;
using detail::runEstimator;
using detail::SetView;
using detail::undoLensScaling;

// The dominant-plane step of the seven-point estimators: the sample's
// solution, or plane-and-parallax hypotheses when the sample is planar.
std::uint32_t yieldWithPlaneHandling(EstimatorCore& core, const TwoViewEstimate& solution, std::uint32_t k,
                                     const Matrix3& h, const std::uint32_t* order,
                                     const TransferErrorSource& sampleSource,
                                     const TransferErrorSource& samplingSource, std::uint32_t ns,
                                     TwoViewEstimate* records, std::uint32_t room)
{
    // Neither h nor order is read below five, so the planarity test need not have filled them.
    // With k = 5, two of the seven matches lie off the plane; with k = 4 the sample's own solution
    // is used.
    if (k >= 5) {
        std::uint64_t plane = 0;
        // A plane already known is tried first, and the short circuit then skips the search for a
        // new one over the whole sampling set. establishPlane must return exactly S_OK: S_FALSE
        // also passes SUCCEEDED but does not count as a plane here. Whichever call succeeds leaves
        // its plane in `plane` for the generator.
        if (SUCCEEDED(matchKnownPlane(core.planeSearch, sampleSource, order, k, &plane, core.first)) ||
            establishPlane(core.planeSearch, h, samplingSource, ns, &plane, core.first) == S_OK)
            return generatePlaneParallaxEstimates(core.planeSearch, plane, records, room,
                                                  samplingSource.fitPoints());
    }
    // Only the model is written. The lenses and flags of the record stay as they were until
    // postProcess sets them on the winner, which is enough because the seven-sample residuals take
    // nothing but the model from a hypothesis.
    records[0].model = solution.model;
    return 1;
}

// Policy for lenses without distortion. It works on the points as given, so its set views carry no
// lifted array and residual must read set.points alone.
struct SevenPointPolicy {
    static constexpr std::uint32_t kSampleSize = 7;
    // One more than the sample, so at least one correspondence is left outside it.
    static constexpr std::uint32_t kLeastSamplingSize = 8;
    EstimatorCore& core;
    const PointCorrespondence* sampling;
    std::uint32_t ns;

    const PointCorrespondence* drawSet() const { return sampling; }
    std::uint32_t solve(const PointCorrespondence* sample, TwoViewEstimate* out)
    {
        return makeSevenPointHypotheses(sample, out);
    }
    float residual(const TwoViewEstimate& h, const SetView& set, std::uint32_t i) const
    {
        return sampsonError(h.model, set.points[i], core.first.pixelScaleA, core.first.pixelScaleB);
    }
    std::uint32_t yield(const TwoViewEstimate& solution, const PointCorrespondence* sample, const std::uint32_t*,
                        TwoViewEstimate* records, std::uint32_t room)
    {
        Matrix3 h;
        std::uint32_t order[7];
        const std::uint32_t k = testPlanarSample(solution.model, sample, core.first.threshold, h, order,
                                                 core.first.pixelScaleA, core.first.pixelScaleB);
        TransferErrorSource sampleSource;
        sampleSource.points = sample;
        sampleSource.scaleA = core.first.pixelScaleA;
        sampleSource.scaleB = core.first.pixelScaleB;
        // The copy takes over the scales, so sample and sampling set are measured alike; only the
        // points differ.
        TransferErrorSource samplingSource = sampleSource;
        samplingSource.points = sampling;
        return yieldWithPlaneHandling(core, solution, k, h, order, sampleSource, samplingSource, ns, records, room);
    }
    void postProcess(TwoViewEstimate& winner) const
    {
        winner.intrinsicsA = unitIntrinsics();
        winner.intrinsicsB = unitIntrinsics();
        winner.flagsA = 0;
        winner.flagsB = 0;
    }
    void finalConversion(TwoViewEstimate& result) const
    {
        // The lenses come from the result itself, so postProcess must have set them on the winner
        // before this runs.
        const CameraIntrinsics a = result.intrinsicsA, b = result.intrinsicsB;
        toEssential(result, a, b);
    }
};

// Policy for known division lenses. Samples are drawn and solved on lifted rays, while residuals
// and the plane test also need the observed points, so sampling and liftedSampling must stay
// parallel: entry i of both is the same correspondence.
struct KnownDistortionPolicy {
    static constexpr std::uint32_t kSampleSize = 7;
    static constexpr std::uint32_t kLeastSamplingSize = 8;
    KnownDistortionEstimator& estimator;
    const PointCorrespondence* sampling;
    const PointCorrespondence* liftedSampling;
    std::uint32_t ns;

    // Returned by reference because yield stores the addresses in its error sources; a returned
    // copy would leave those pointers dangling.
    const CameraIntrinsics& lensA() const { return estimator.core.prior.intrinsicsA; }
    const CameraIntrinsics& lensB() const { return estimator.core.prior.intrinsicsB; }
    const PointCorrespondence* drawSet() const { return liftedSampling; }
    std::uint32_t solve(const PointCorrespondence* sample, TwoViewEstimate* out)
    {
        return makeSevenPointHypotheses(sample, out);
    }
    float residual(const TwoViewEstimate& h, const SetView& set, std::uint32_t i) const
    {
        // The division error takes squared scales, unlike sampsonError, which gets them plain: a
        // scale of 2 is passed as 4.
        const double sa = estimator.core.first.pixelScaleA, sb = estimator.core.first.pixelScaleB;
        return divisionEpipolarError(h.model, lensA(), lensB(), set.lifted[i], set.points[i], sa * sa, sb * sb);
    }
    std::uint32_t yield(const TwoViewEstimate& solution, const PointCorrespondence* liftedSample,
                        const std::uint32_t* drawn, TwoViewEstimate* records, std::uint32_t room)
    {
        EstimatorCore& core = estimator.core;
        // Fetches the observed points behind the lifted sample. If drawn[2] is 41, seven[2]
        // becomes sampling[41], the partner of the ray in liftedSample[2].
        PointCorrespondence seven[7];
        for (int k = 0; k < 7; ++k)
            seven[k] = sampling[drawn[k]];
        Matrix3 h;
        std::uint32_t order[7];
        const std::uint32_t k =
            testPlanarSampleDivision(solution.model, lensA(), lensB(), liftedSample, seven, core.first.threshold, h,
                                     order, core.first.pixelScaleA, core.first.pixelScaleB);
        TransferErrorSource sampleSource;
        sampleSource.points = seven;
        sampleSource.lifted = liftedSample;
        sampleSource.lensA = &lensA();
        sampleSource.lensB = &lensB();
        sampleSource.scaleA = core.first.pixelScaleA;
        sampleSource.scaleB = core.first.pixelScaleB;
        TransferErrorSource samplingSource = sampleSource;
        // Both arrays have to be replaced together. Leaving the seven-entry lifted sample in place
        // would pair sampling-set positions with the wrong rays and index past its end.
        samplingSource.points = sampling;
        samplingSource.lifted = liftedSampling;
        return yieldWithPlaneHandling(core, solution, k, h, order, sampleSource, samplingSource, ns, records, room);
    }
    void postProcess(TwoViewEstimate& winner) const
    {
        winner.intrinsicsA = lensA();
        winner.intrinsicsB = lensB();
        // The model was solved on lifted rays; this has to happen before finalConversion, which
        // multiplies the lens matrices back in.
        undoLensScaling(estimator, winner.model);
        winner.flagsA = 0;
        winner.flagsB = 0;
    }
    void finalConversion(TwoViewEstimate& result) const { toEssential(result, lensA(), lensB()); }
};

// Policy for uncalibrated lenses. A solution consists of a model and the two lenses estimated with
// it, and the three must travel together. It has no plane handling.
struct TenPointPolicy {
    static constexpr std::uint32_t kSampleSize = 10;
    static constexpr std::uint32_t kLeastSamplingSize = 11;
    EstimatorCore& core;
    const PointCorrespondence* sampling;

    const PointCorrespondence* drawSet() const { return sampling; }
    std::uint32_t solve(const PointCorrespondence* sample, TwoViewEstimate* out)
    {
        return makeTwoDistortionHypotheses(sample, out);
    }
    float residual(const TwoViewEstimate& h, const SetView& set, std::uint32_t i) const
    {
        const double sa = core.first.pixelScaleA, sb = core.first.pixelScaleB;
        // The lenses are the hypothesis's own, not the prior's, since every solution has its own
        // distortion estimate.
        return divisionEpipolarErrorOwnLens(h.model, h.intrinsicsA, h.intrinsicsB, set.points[i], sa * sa, sb * sb);
    }
    std::uint32_t yield(const TwoViewEstimate& solution, const PointCorrespondence*, const std::uint32_t*,
                        TwoViewEstimate* records, std::uint32_t)
    {
        records[0].model = solution.model;
        // Without these copies the residual would measure the model against whatever lenses the
        // record held before.
        records[0].intrinsicsA = solution.intrinsicsA;
        records[0].intrinsicsB = solution.intrinsicsB;
        return 1;
    }
    void postProcess(TwoViewEstimate& winner) const { detail::keepOnlyEstimatedDivision(winner); }
    void finalConversion(TwoViewEstimate& result) const
    {
        const CameraIntrinsics a = result.intrinsicsA, b = result.intrinsicsB;
        toEssential(result, a, b);
    }
};


} // namespace

// Maps a ray to pixels. With focal 1000, aspect 1.1, no skew and centre (640, 360), the ray (0.1,
// 0.2, 1) lands on (740, 580, 1).
Matrix3 intrinsicMatrix(const CameraIntrinsics& k)
{
    return Matrix3{{k.focal, k.skew, k.cx, 0.0, k.focal * k.aspect, k.cy, 0.0, 0.0, 1.0}};
}

// The factor f a clears the denominators except that of skew / focal, so focal must not be zero.
// With focal 2, aspect 1, no skew and centre (3, 4), the pixel (5, 4, 1) gives (2, 0, 2), the ray
// (1, 0, 1) times 2. Multiplying by K afterwards leaves f a times the identity, which is where the
// scale of the known-distortion result comes from.
Matrix3 scaledInverseIntrinsicMatrix(const CameraIntrinsics& k)
{
    const double sf = k.skew / k.focal;
    return Matrix3{{k.aspect, -sf, sf * k.cy - k.aspect * k.cx, 0.0, 1.0, -k.cy, 0.0, 0.0, k.focal * k.aspect}};
}

// Rewrites a model that acts on pixels as one that acts on rays, since a pixel is K times its ray.
// Lenses and flags of the record are left alone, and a zero model stays zero.
void toEssential(TwoViewEstimate& record, const CameraIntrinsics& lensA, const CameraIntrinsics& lensB)
{
    const Matrix3 ka = intrinsicMatrix(lensA);
    const Matrix3 kb = intrinsicMatrix(lensB);
    // The first product needs its own matrix, because record.model is still being read while it is
    // formed.
    Matrix3 left;
    multiplyTransposedMatrix3(kb, record.model, left);
    multiplyMatrix3(left, ka, record.model);
}

void initialiseResult(TwoViewEstimate& result)
{
    // The model and the flags too: a run without any hypothesis must not
    // hand back whatever the caller's record held.
    result.model = Matrix3{};
    result.intrinsicsA = unitIntrinsics();
    result.intrinsicsB = unitIntrinsics();
    result.flagsA = 0;
    result.flagsB = 0;
    // The round loop accepts a winner only if it scores below the current best, so this start
    // value must lie above any score worth keeping.
    result.score = 1e10;
    result.inlierCount = 0;
}

HRESULT estimateFundamentalSevenPoint(SevenPointEstimator& estimator, const CameraPairPrior& prior,
                                      const PointCorrespondence* sampling, std::uint32_t samplingCount,
                                      const PointCorrespondence* scoring, std::uint32_t scoringCount,
                                      TwoViewEstimate& result)
{
    EstimatorCore& core = estimator.core;
    prepareCore(core, prior);
    // Smaller sets skip the plane storage, as no sample will be solved for them; the run then ends
    // with S_FALSE.
    if (samplingCount >= SevenPointPolicy::kLeastSamplingSize) {
        const HRESULT hr = core.planeSearch.prepare(samplingCount);
        if (FAILED(hr)) {
            // The run that would reset the result is not reached on this path, so it is done here.
            initialiseResult(result);
            return hr;
        }
    }
    SevenPointPolicy policy{core, sampling, samplingCount};
    return runEstimator(core, policy, SetView{sampling, nullptr}, samplingCount, SetView{scoring, nullptr},
                        scoringCount, result);
}

HRESULT estimateFundamentalKnownDistortion(KnownDistortionEstimator& estimator, const CameraPairPrior& prior,
                                           const PointCorrespondence* sampling, std::uint32_t samplingCount,
                                           const PointCorrespondence* scoring, std::uint32_t scoringCount,
                                           TwoViewEstimate& result)
{
    EstimatorCore& core = estimator.core;
    prepareCore(core, prior);
    const PointCorrespondence* liftedSampling = nullptr;
    // Lifting comes before the policy is built, because the policy and both set views take
    // pointers to the lifted arrays.
    HRESULT hr = liftBothSets(estimator, prior, sampling, samplingCount, scoring, scoringCount, &liftedSampling);
    if (FAILED(hr))
        return hr;
    if (samplingCount >= KnownDistortionPolicy::kLeastSamplingSize) {
        hr = core.planeSearch.prepare(samplingCount);
        if (FAILED(hr))
            return hr;
    }
    KnownDistortionPolicy policy{estimator, sampling, liftedSampling, samplingCount};
    return runEstimator(core, policy, SetView{sampling, liftedSampling}, samplingCount,
                        SetView{scoring, estimator.liftedScoring.data()}, scoringCount, result);
}

HRESULT estimateFundamentalTwoDistortions(TenPointEstimator& estimator, const CameraPairPrior& prior,
                                          PointCorrespondence* sampling, std::uint32_t samplingCount,
                                          PointCorrespondence* scoring, std::uint32_t scoringCount,
                                          TwoViewEstimate& result)
{
    divideByW(scoring, scoringCount);
    // When both sets start at the same address and sampling is no longer than scoring, the first
    // pass has covered it. With 100 scoring and 120 sampling points in one array, the second pass
    // reaches the last 20; the front then has w = 1 and does not change.
    if (sampling != scoring || samplingCount > scoringCount)
        divideByW(sampling, samplingCount);
    EstimatorCore& core = estimator.core;
    prepareCore(core, prior);
    // The plane search is not prepared here, because this policy's yield never consults it.
    TenPointPolicy policy{core, sampling};
    return runEstimator(core, policy, SetView{sampling, nullptr}, samplingCount, SetView{scoring, nullptr},
                        scoringCount, result);
}

} // namespace vm
