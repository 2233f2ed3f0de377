// The three robust estimators of the epipolar geometry of an image pair,
// chosen by what is known of the two lenses:
//
// - estimateFundamentalSevenPoint: both lenses calibrated without
//   distortion. Seven-point samples with dominant-plane handling, Sampson
//   residuals; the result is the fundamental matrix between normalised image
//   coordinates with unit lenses and flags 0.
// - estimateFundamentalKnownDistortion: both lenses calibrated, a division
//   coefficient known for at least one. The same on rays lifted through the
//   known lenses, with division epipolar residuals; the result is the
//   essential matrix of the lifted rays scaled by fA·aA·fB·aB, with the
//   pair's lenses and flags 0.
// - estimateFundamentalTwoDistortions: a lens without calibration.
//   Ten-point samples that also estimate one division coefficient per image;
//   the result carries focal length 1 and the estimated coefficient of each
//   image, flags 0x30.
//
// Every run: iterations of up to H hypotheses from random minimal samples
// (several solutions of one sample are decided by a few extra
// correspondences), scored preemptively on blocks of a run-wide random
// permutation of the scoring set with a robust cost; the best iteration
// winner is the result. Random numbers come from the calling thread's
// generator (platform/runtime_random.h).
//
// Results: S_OK; S_FALSE when the sampling set is below the least size (8, or
// 11 for the ten-point estimator) and the result holds its initial values
// (zero model, unit lenses, flags 0, score 1e10, no inliers); E_OUTOFMEMORY.
// An estimator object serves many runs on one thread and keeps its storage
// between them; nothing is shared between objects.
#pragma once

#include "applications/alignment/twoview/dominant_plane.h"
#include "applications/alignment/twoview/two_view_records.h"

#include <cstdint>

namespace vm {

struct EstimatorSettings {
    std::int32_t iterations = 25;
    // Above `iterations`: the iterations a run may go on to while its best
    // hypothesis has not met the sampling confidence at its inlier share
    // (sampling_rounds.h); 0 keeps the count fixed.
    std::int32_t iterationCap = 0;
    std::int32_t hypothesesPerIteration = 50;
    std::int32_t blockSize = 50;
    float firstThreshold = 3.0f; // pixels
    float secondThreshold = 24.0f; // pixels, for the correspondences below splitIndex
};

// What every estimator object holds: its settings, the pair prior of the
// current run, the plane search and the working arrays.
struct EstimatorCore {
    EstimatorSettings settings;
    CameraPairPrior prior{};
    std::int32_t extraPoints = 10;
    PlaneSearch planeSearch;
    ThresholdSet first{};
    ThresholdSet second{};
    EstimateArray estimates;
    IndexArray indices;
    IndexArray permutation;
    TwoViewEstimate solutions[10];
};

struct SevenPointEstimator {
    EstimatorCore core;
};

struct KnownDistortionEstimator {
    EstimatorCore core;
    Matrix3 scaledInverseA{}; // fA aA K_A⁻¹
    Matrix3 scaledInverseB{};
    GrowableArray<PointCorrespondence> liftedScoring;
    GrowableArray<PointCorrespondence> liftedSampling;
};

struct TenPointEstimator {
    EstimatorCore core;
};

HRESULT estimateFundamentalSevenPoint(SevenPointEstimator& estimator, const CameraPairPrior& prior,
                                      const PointCorrespondence* sampling, std::uint32_t samplingCount,
                                      const PointCorrespondence* scoring, std::uint32_t scoringCount,
                                      TwoViewEstimate& result);

HRESULT estimateFundamentalKnownDistortion(KnownDistortionEstimator& estimator, const CameraPairPrior& prior,
                                           const PointCorrespondence* sampling, std::uint32_t samplingCount,
                                           const PointCorrespondence* scoring, std::uint32_t scoringCount,
                                           TwoViewEstimate& result);

// Divides the points of both sets by their w in place (w = 0 stays as it is)
// before estimating.
HRESULT estimateFundamentalTwoDistortions(TenPointEstimator& estimator, const CameraPairPrior& prior,
                                          PointCorrespondence* sampling, std::uint32_t samplingCount,
                                          PointCorrespondence* scoring, std::uint32_t scoringCount,
                                          TwoViewEstimate& result);

// K = [[f, s, cx], [0, f a, cy], [0, 0, 1]] and N = f a K⁻¹.
Matrix3 intrinsicMatrix(const CameraIntrinsics& k);
Matrix3 scaledInverseIntrinsicMatrix(const CameraIntrinsics& k);

// model := K_Bᵀ model K_A with the lenses given.
void toEssential(TwoViewEstimate& record, const CameraIntrinsics& lensA, const CameraIntrinsics& lensB);

// The state a run starts its result from.
void initialiseResult(TwoViewEstimate& result);

} // namespace vm
