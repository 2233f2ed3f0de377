// Robust resection of an image against a component: the gate on the number
// of 2-D/3-D correspondences, the intrinsics prior of the camera refiner,
// the two runs of the uncalibrated pose estimator (all correspondences, then
// one round sampled from the trusted ones only) and the acceptance test on
// the inlier share. Every hypothesis the estimator keeps is refined through
// the camera-refinement callback with the worker's camera refiner.
//
// A refused image is no error: the pairs carry the reason (0x81000004 too
// few correspondences, 0x81000001 too small an inlier share).
#pragma once

#include "applications/alignment/absolute/uncalibrated_pose_estimator.h"
#include "applications/alignment/engine/alignment_settings.h"
#include "applications/alignment/engine/engine_records.h"
#include "applications/bundle/solver/camera_refiner.h"
#include "platform/hresult.h"

#include <cstdint>

namespace vm {

// Reasons stored on refused pairs (code, count, second count).
inline constexpr std::uint32_t kReasonResectionInliers = 0x81000001u;
inline constexpr std::uint32_t kReasonRegistrationKept = 0x81000002u;
inline constexpr std::uint32_t kReasonTooFewSupporting = 0x81000003u;
inline constexpr std::uint32_t kReasonTooFewCorrespondences = 0x81000004u;

// Outcome codes handed between the registration stages.
inline constexpr std::int32_t kStageAccepted = 0;
inline constexpr std::int32_t kStageFailed = 8;
inline constexpr std::int32_t kStageNotEnoughData = 104;

// Calibration flags of a resection: focal known (0x1) or estimated from its
// group (0x2), first distortion coefficient known (0x10) or estimated
// (0x20), principal point known (0x40).
inline constexpr std::uint32_t kResectionFocalKnown = 0x1;
inline constexpr std::uint32_t kResectionFocalEstimated = 0x2;
inline constexpr std::uint32_t kResectionK1Known = 0x10;
inline constexpr std::uint32_t kResectionK1Estimated = 0x20;
inline constexpr std::uint32_t kResectionPrincipalPointKnown = 0x40;
// What a merge anchor is resected with: its intrinsics all known.
inline constexpr std::uint32_t kResectionAllKnown = 0x51;

// The iteration count the estimator keeps after a call that ran its
// trusted-only second solve.
inline constexpr std::uint32_t kResectionRoundsAfterSecondSolve = 50;
// The rounds a resection on all correspondences may go on to when its best
// pose so far leaves the sampling confidence unmet (a low inlier share).
inline constexpr std::uint32_t kResectionRoundCap = 400;

// One worker's resection tools: the estimator and the camera refiner.
struct ResectionWorker {
    UncalibratedPoseEstimator* solver = nullptr; // owned
    Holder<ICameraRefiner> refiner;
    const AlignmentSettings* settings = nullptr;

    ResectionWorker() = default;
    ResectionWorker(const ResectionWorker&) = delete;
    ResectionWorker& operator=(const ResectionWorker&) = delete;
    ~ResectionWorker() { destroyCalibratedPoseSolver(solver); }
};

HRESULT initResectionWorker(ResectionWorker& worker, const AlignmentSettings& settings);

// Refines each hypothesis the estimator hands over with the camera refiner:
// the round winners with the refiner's current iteration limit (5 from
// initialisation on) and the focal raised to at least 0.1, the final
// result after raising the limit to the full one for good.
struct CameraRefinementCallback final : PoseHypothesisObserver {
    AdjustedCamera camera{}; // the working camera; its intrinsics are the prior's target
    ICameraRefiner* refiner = nullptr;
    const PoseCorrespondence* items = nullptr;
    std::uint32_t count = 0;
    std::uint32_t fullIterations = 0;

    HRESULT onHypothesis(PoseHypothesis&, const PoseCorrespondence*, std::uint32_t) override { return 1; }
    HRESULT refineRoundBest(PoseHypothesis& hypothesis) override;
    HRESULT refineFinal(PoseHypothesis& hypothesis) override;
};

// A copy of the source camera with every parameter free, the given model
// and no rig link; the refiner's iteration limit becomes 5.
void initCameraRefinementCallback(CameraRefinementCallback& callback, std::uint32_t fullIterations,
                                  const CameraModelType* modelType, const AdjustedCamera& source,
                                  ICameraRefiner* refiner, const PoseCorrespondence* items, std::uint32_t count);

// Gives the refiner its intrinsics prior (weights by how well focal and k1
// are known, scaled by n times factor; the focal weight divided by the focal,
// whose reciprocal is taken as 1 for a focal of exactly 0) and fills the
// estimator's starting camera and prior. `maxError` is setting "s222".
HRESULT prepareResectionCamera(ICameraRefiner* refiner, float maxError, const CameraIntrinsics& intrinsics,
                               std::uint32_t flags, PosePrior* start, const AdjustedCamera& priorCamera,
                               std::uint32_t n, double factor);

// Stores a reason on every listed pair.
void storePairReason(std::uint64_t count, SfmCameraPair* const* pairs, std::uint32_t reason, std::uint32_t value,
                     std::uint32_t second);

// 0 with code 0 and the parameters in `camera` (rotation, translation,
// intrinsics) when the inlier share exceeds `resectionInlierShare`; 1 with code 8
// when refused; a failure of the estimator or refiner. The items (trusted
// ones first) are normalised in place.
HRESULT robustResection(ResectionWorker& worker, const SfmCamera& image, const CameraIntrinsics& intrinsics,
                        std::uint32_t flags, std::uint64_t pairCount, SfmCameraPair* const* pairs,
                        std::uint32_t trusted, std::uint32_t total, PoseCorrespondence* items, AdjustedCamera* camera,
                        std::int32_t* code);

// Fewer than 6 trusted and fewer than `growthMinimum` items in all: code 104, reason
// 0x81000004 with the total, result 1. Otherwise robustResection with the
// image's saved intrinsics and the flags of a fully known camera.
HRESULT resectImageGated(ResectionWorker& worker, const SfmCamera& image, std::uint64_t pairCount,
                         SfmCameraPair* const* pairs, std::uint32_t trusted, std::uint32_t total,
                         PoseCorrespondence* items, AdjustedCamera* camera, std::int32_t* code);

} // namespace vm
