// The estimators that decide whether an image pair can seed a
// reconstruction, on the random-sampling run of relative_pose_estimators.h:
//
// - estimateHomographyDistorted: does one plane explain the pair? Six-point
//   samples give a homography with one division coefficient per image
//   (distorted_homography.h), judged by the transfer error through the
//   hypothesis's own lenses. The result's model maps (x1, y1, 1 + λ_A r²)
//   to (x2, y2, 1 + λ_B r²) with focal length 1 (no final conversion); its
//   lenses carry focal length 1 and the estimated k1, flags 0x30. Least
//   sampling-set size 7. Divides the points of both sets by their w in place.
// - estimateEssentialFivePoint: both lenses calibrated without distortion.
//   Five-point samples with the focal lengths folded in (five_point.h),
//   Sampson residuals; the result is K_Bᵀ F K_A with its own lenses (the
//   prior's), flags 0. Least size 6.
// - estimateEssentialFivePointDistorted: calibrated lenses with division
//   distortion. The same on rays lifted through the known lenses, with
//   division epipolar residuals; the result is the essential matrix of the
//   lifted rays times fA·aA·fB·aB, with the prior's lenses, flags 0. Least
//   size 6.
//
// Results as the other estimators: S_OK; S_FALSE when the sampling set is
// below the least size (the result holds its initial values: zero model,
// unit lenses, flags 0, score 1e10, no inliers); E_OUTOFMEMORY. The object
// keeps its storage between runs on one thread.
#pragma once

#include "applications/alignment/twoview/relative_pose_estimators.h"

namespace vm {

struct HomographyDistortedEstimator {
    EstimatorCore core;
};

struct EssentialEstimator {
    EstimatorCore core;
};

struct EssentialDistortedEstimator {
    EstimatorCore core;
    CameraPairPrior solverPrior{}; // the prior with unit lenses: the solver's focal scaling does nothing
    Matrix3 scaledInverseA{};      // fA aA K_A⁻¹
    Matrix3 scaledInverseB{};
    GrowableArray<PointCorrespondence> liftedScoring;
    GrowableArray<PointCorrespondence> liftedSampling;
};

HRESULT estimateHomographyDistorted(HomographyDistortedEstimator& estimator, const CameraPairPrior& prior,
                                    PointCorrespondence* sampling, std::uint32_t samplingCount,
                                    PointCorrespondence* scoring, std::uint32_t scoringCount,
                                    TwoViewEstimate& result);

HRESULT estimateEssentialFivePoint(EssentialEstimator& estimator, const CameraPairPrior& prior,
                                   const PointCorrespondence* sampling, std::uint32_t samplingCount,
                                   const PointCorrespondence* scoring, std::uint32_t scoringCount,
                                   TwoViewEstimate& result);

HRESULT estimateEssentialFivePointDistorted(EssentialDistortedEstimator& estimator, const CameraPairPrior& prior,
                                            const PointCorrespondence* sampling, std::uint32_t samplingCount,
                                            const PointCorrespondence* scoring, std::uint32_t scoringCount,
                                            TwoViewEstimate& result);

// One attempt of the homography estimator on a drawn sample: `record` gets
// unit lenses, the solver's H and coefficients, score and inliers 0. Returns
// 0 (the attempt is used up) when the solver finds nothing or H has no
// inverse (|det H| < 1e-15): such a hypothesis could not be scored.
std::uint32_t makeDistortedHomographyHypothesis(const PointCorrespondence six[6], TwoViewEstimate& record);

} // namespace vm
