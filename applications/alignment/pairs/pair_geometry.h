// The verdict on a camera pair: the match filter keeps mutual, distinctive
// matches; the pair estimate runs the two-view estimators over the kept
// matches (control matches first) and stores the relative geometry and its
// support; inlier marking tests every kept match against that geometry.
//
// One PairGeometryContext per worker thread: its stamped filter tables,
// correspondence buffer and estimator objects are reused from pair to pair.
// A pair is touched by one thread at a time.
#pragma once

#include "applications/alignment/engine/alignment_settings.h"
#include "applications/alignment/engine/engine_records.h"
#include "applications/alignment/twoview/relative_pose_estimators.h"
#include "applications/core/containers/growable_array.h"
#include "applications/numerics/point_correspondence.h"
#include "platform/hresult.h"

#include <cstdint>

namespace vm {

// The estimators' code for a run that stopped its sampling early, its best
// hypothesis left in the result record.
inline constexpr HRESULT kEstimatorStoppedEarly = static_cast<HRESULT>(0x83000001u);

// One feature's slot in a filter table; valid only while `epoch` is the
// current pair's.
struct MatchFilterSlot {
    std::uint32_t partner;
    std::uint32_t epoch;
    std::uint32_t best;
    std::uint32_t second;
};

struct MatchFilterTables {
    std::uint32_t epoch = 1;
    GrowableArray<MatchFilterSlot> secondCamera; // by feature index of the second camera
    GrowableArray<MatchFilterSlot> firstCamera;
};

enum class PairEstimatorKind : std::int32_t {
    Calibrated = 0, // both lenses known without distortion
    CalibratedDistorted = 1,
    Uncalibrated = 2, // focal and one division coefficient unknown
};

struct PairGeometryContext;

// The seam through which the pair estimate runs an estimator: the kind, its
// sampling iterations, the pair record and the correspondences (one array
// serves both correspondence inputs). Tests put a double here.
using PairEstimatorRun = HRESULT (*)(PairGeometryContext& context, PairEstimatorKind kind, std::int32_t iterations,
                                     const CameraPairPrior& prior, PointCorrespondence* correspondences,
                                     std::uint32_t count, TwoViewEstimate& result);

// Runs the context's own estimator of that kind.
HRESULT runPairEstimator(PairGeometryContext& context, PairEstimatorKind kind, std::int32_t iterations,
                         const CameraPairPrior& prior, PointCorrespondence* correspondences, std::uint32_t count,
                         TwoViewEstimate& result);

struct PairGeometryContext {
    MatchFilterTables filter;
    // Correspondences of the pair being judged; `reference` holds the
    // address of the FeatureMatch.
    GrowableArray<PointCorrespondence> correspondences;
    const AlignmentSettings* settings = nullptr;
    SevenPointEstimator calibrated;
    KnownDistortionEstimator calibratedDistorted;
    TenPointEstimator uncalibrated;
    float inlierThreshold = 4.0f; // 2 e pixels
    PairEstimatorRun estimate = runPairEstimator;
};

// The estimators' settings: first threshold 2 e for all three (e the
// maximum feature reprojection error) and twice the first estimator's
// hypotheses per iteration for the ten-point one.
// Destroys `count` contexts made in place in one block and frees the block.
void destroyPairGeometryContexts(PairGeometryContext* contexts, std::uint32_t count);

void configurePairEstimators(PairGeometryContext& context, const AlignmentSettings& settings);

// Epoch 1, the settings, the estimators and the filter tables sized for
// `maxFeatures` features per camera (zeroed). E_OUTOFMEMORY.
HRESULT setUpPairGeometryContext(PairGeometryContext& context, const AlignmentSettings& settings,
                                 std::uint64_t maxFeatures);

// Once per pair (flag 0x80): keeps mutual best matches that pass the ratio
// test against both second-best distances and both features' bounds; the
// kept nodes stand first in `matches`. Nodes naming a feature beyond the
// tables are never kept.
void filterPairMatches(PairGeometryContext& context, SfmCameraPair& pair);

// Filters, then the correspondences of the control matches and of the kept
// matches, first camera to second. E_OUTOFMEMORY when the buffer cannot
// grow.
HRESULT gatherPairCorrespondences(PairGeometryContext& context, SfmCameraPair& pair, std::uint32_t* controlCount,
                                  std::uint32_t* total, PointCorrespondence** buffer);

// The control matches and the kept matches marked inlier, oriented so that
// `camera` comes first.
HRESULT gatherPairInlierCorrespondences(PairGeometryContext& context, SfmCameraPair& pair, const SfmCamera* camera,
                                        std::uint32_t* controlCount, std::uint32_t* total,
                                        PointCorrespondence** buffer);

// Chooses the estimator by the two cameras' lenses and runs it; an early
// stop is turned into the pair's result here. Returns the estimator's code.
HRESULT estimateRelativePose(PairGeometryContext& context, std::int32_t iterations, SfmCameraPair& pair,
                             const CameraPairPrior& prior, std::uint32_t count, PointCorrespondence* correspondences,
                             TwoViewEstimate& result);

// Once per pair (flag 0x100): pose, inlier count and ratio, and the
// expected fraction. A failure of the estimator is returned and leaves the
// pair as it was.
HRESULT estimatePairGeometry(PairGeometryContext& context, SfmCameraPair& pair, std::uint32_t controlCount,
                             std::uint32_t total, PointCorrespondence* correspondences);

HRESULT refreshPairGeometry(PairGeometryContext& context, SfmCameraPair& pair);

// The epipolar residual of a correspondence under a pose record (rays
// rounded to float), weighted by the two squared pixel scales.
float pairEpipolarResidual(const RelativePoseRecord& pose, const CameraIntrinsics& lensA,
                           const CameraIntrinsics& lensB, const PointCorrespondence& c, double weightA,
                           double weightB);

// Once per pair (flag 0x400): control matches are inliers; a kept match is
// one when its residual is below (2 e)².
void markPairInliers(PairGeometryContext& context, SfmCameraPair& pair);

// The candidate loops of the registration: the filter over the first n
// pairs (the largest score found is returned in `bestScore`), and the
// estimate over the first n pairs not yet evaluated. One context per
// thread; the first failure is returned.
HRESULT filterCandidatePairs(PairGeometryContext* contexts, int threads, SfmCameraPair* const* pairs,
                             std::uint64_t n, std::uint32_t* bestScore);
HRESULT evaluateCandidatePairs(PairGeometryContext* contexts, int threads, SfmCameraPair* const* pairs,
                               std::uint64_t n);

} // namespace vm
