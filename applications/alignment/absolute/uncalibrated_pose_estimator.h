// The robust estimator of a camera's pose, focal length and division
// distortion from matches between its image points and reconstructed 3-D
// points (registering a photograph whose lens is not calibrated).
//
// Rounds of up to `hypothesesPerRound` hypotheses from random six-record
// samples (solvePoseSample), scored preemptively on blocks of a call-wide
// random permutation of the scoring list; the cost per correspondence is
// the saturating e T^2 / (e + 5.064281 T^2) of the squared pixel
// reprojection error e, with T2 for the first `primaryCount` (primary)
// correspondences and T1 for the rest, plus a weighted prior on focal length
// and k1. The lowest-cost round winner is the result. An optional observer
// refines each round's winner and the final result.
//
// One estimator per worker thread; it keeps its arrays between calls and
// allocates only when a call needs more room. Random numbers come from the
// calling thread's generator (platform/runtime_random.h).
#pragma once

#include "applications/alignment/absolute/absolute_records.h"
#include "applications/alignment/twoview/two_view_records.h"
#include "applications/core/containers/growable_array.h"
#include "platform/hresult.h"

#include <cstdint>

namespace vm {

// The caller's prior: only the focal length and k1 of `intrinsics` and their
// two weights enter the cost.
struct PosePrior {
    double imageScale; // pixels per normalised unit (the larger image side)
    CameraIntrinsics intrinsics;
    double weights[11]; // one per intrinsic value
    std::uint32_t carriedCount; // not read here
    std::uint32_t primaryCount; // the first entries of the scoring list are primary
};

// Refinement hooks of the caller (the engine's camera refinement). Borrowed
// by the estimator for one call; called on the estimator's thread.
struct PoseHypothesisObserver {
    // Once per produced hypothesis after a round's draws, with the last
    // drawn sample and the value 31; the result is ignored.
    virtual HRESULT onHypothesis(PoseHypothesis& hypothesis, const PoseCorrespondence* sample, std::uint32_t flags) = 0;
    // May change the pose and intrinsics in place. 0: score it again on all
    // correspondences; positive: keep its cost; negative: a failure that
    // ends the call.
    virtual HRESULT refineRoundBest(PoseHypothesis& hypothesis) = 0;
    virtual HRESULT refineFinal(PoseHypothesis& hypothesis) = 0;

protected:
    ~PoseHypothesisObserver() = default;
};

struct UncalibratedPoseEstimator {
    std::uint32_t rounds = 25;
    // Above `rounds`: the rounds a call may go on to while its best pose has
    // not met the sampling confidence at its inlier share (sampling_rounds.h).
    std::uint32_t roundCap = 0;
    std::uint32_t hypothesesPerRound = 50;
    std::uint32_t blockSize = 50;
    float T1 = 3.0f; // pixels, the secondary correspondences
    float T2 = 24.0f; // pixels, the primary correspondences
    PoseHypothesisObserver* observer = nullptr; // set by the caller before each call
    // Scoring state of the current call.
    PosePrior prior{};
    std::uint32_t scoringCount = 0;
    ThresholdSet secondary{};
    ThresholdSet primary{};
    GrowableArray<PoseHypothesis> hypotheses;
    GrowableArray<std::uint32_t> candidates;
    GrowableArray<std::uint32_t> order;
    PoseCorrespondence lastSample[kPoseSampleSize]{};
    const PoseCorrespondence* sampleList = nullptr;
    std::uint32_t sampleCount = 0;
    const PoseCorrespondence* scoringList = nullptr;
};

// Creates an estimator with the defaults above (25 rounds, 50 hypotheses,
// blocks of 50, thresholds 3 and 24). E_POINTER, E_OUTOFMEMORY.
HRESULT createCalibratedPoseSolver(UncalibratedPoseEstimator** out);
void destroyCalibratedPoseSolver(UncalibratedPoseEstimator* estimator);

// Normalises the first sampleCount records of the sample list in place (X,
// Y, Z divided by W and x, y by w, both set to 1; a zero W or w stays); the
// scoring list is read only. Returns S_OK after the rounds, S_FALSE (1) when
// sampleCount is below 7 (the result holds its initial values: identity,
// focal 1, aspect 1, cost 1e10, no inliers), E_OUTOFMEMORY, E_INVALIDARG
// for a null list with a count or a primary count above the scoring count,
// an observer's failure, or the positive value of its refineFinal. The
// result holds the best hypothesis found.
HRESULT estimateUncalibratedPose(UncalibratedPoseEstimator& estimator, const PosePrior& prior,
                                 PoseCorrespondence* sampleList, std::uint32_t sampleCount,
                                 const PoseCorrespondence* scoringList, std::uint32_t scoringCount,
                                 PoseHypothesis& result);

// Projects the homogeneous point X with the pose (R, t) and the division
// model of `intrinsics` (focal and k1; no principal point) into `out`
// (normalised image coordinates). Returns the depth c_z / W of the camera
// coordinates c = R (X, Y, Z) + t W, or 1e38 when W^2 <= 1e-15; a negative
// depth means the point lies behind the camera.
double projectWithPoseAndIntrinsics(const Matrix3& rotation, const Vector3& translation,
                                    const CameraIntrinsics& intrinsics, const double point[4], double out[2]);

// Adds the costs and inliers of the listed correspondences (indices into the
// scoring list) to the listed hypotheses, including the prior's share
// count / scoringCount. Exposed for tests.
void scorePoseHypotheses(const UncalibratedPoseEstimator& estimator, PoseHypothesis* hypotheses,
                         const std::uint32_t* listed, std::uint32_t listedCount, const std::uint32_t* correspondences,
                         std::uint32_t count);

} // namespace vm
