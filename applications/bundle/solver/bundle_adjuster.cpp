/*
 * Takes in the caller's problem, checks constraints and builds them into the residual store, and
 * starts a run. The setter for the problem only keeps pointers and sizes the working copies; a run
 * then resets the results, prepares the links and scratch, refines the points and enters the
 * damped loop. Camera constraints go through one build helper and do not read the stored arrays,
 * while a point prior is hung on a track's list and so needs the problem to be set first.
 * `selector_` and `prepared_` are the state shared with the other sections: which copy is current,
 * and whether preparation succeeded.
 */
#include "applications/bundle/solver/bundle_adjuster.h"

#include "applications/bundle/pairs/camera_pair_constraint.h"
#include "applications/bundle/priors/camera_orientation_prior.h"
#include "applications/bundle/priors/camera_position_prior.h"
#include "applications/bundle/priors/equal_parameter_constraint.h"
#include "applications/bundle/priors/intrinsics_prior.h"
#include "applications/bundle/solver/bundle_adjuster_impl.h"

#include <cstring>
#include <utility>

namespace vm {
namespace adjuster_detail {
namespace {

// What a prior on one camera's pose needs before it is built: a pose kind
// with prior classes (up to `maxKind`), a known metric, and the rig master
// when the camera is mounted on a rig (else null).
HRESULT checkPosePrior(const ConstraintRecord& record, const AdjustedCamera& camera, std::uint32_t maxKind,
                       const AdjustedCamera** master)
{
    // The kind is tested before the metric, so a record that is wrong in both ways returns
    // E_NOTIMPL, not E_INVALIDARG.
    if (getPoseParameterKind(camera) > maxKind)
        return E_NOTIMPL;
    if (record.metric >= kMetricCount)
        return E_INVALIDARG;
    // Callers choose between the rig and the free builder by testing this pointer for null, so it
    // must be cleared when no link is reported.
    if (camera.modelType->getRigLink(&camera, master) == 0)
        *master = nullptr;
    return S_OK;
}

} // namespace

HRESULT BundleAdjuster::setProblem(AdjustedCamera* cameras, std::uint32_t cameraCount, ImageObservation* observations,
                                   std::uint32_t observationCount, PointTrack* tracks, AdjustedPoint* points,
                                   std::uint32_t pointCount)
{
    // A null array is accepted only with a count of zero. The test comes before any member
    // changes, so a refused call leaves the previous problem in place.
    if ((cameraCount && !cameras) || (observationCount && !observations) || (pointCount && (!tracks || !points)))
        return E_POINTER;
    cameras_ = cameras;
    cameraCount_ = cameraCount;
    observations_ = observations;
    observationCount_ = observationCount;
    tracks_ = tracks;
    points_ = points;
    pointCount_ = pointCount;
    // The caller's arrays become the current copy, and both flags drop before the allocations
    // below, so a failed allocation leaves the adjuster unprepared.
    selector_ = 0;
    prepared_ = false;
    solveReady_ = false;
    VM_RETURN_IF_FAILED(workPoints_.setSize(pointCount));
    VM_RETURN_IF_FAILED(workCameras_.setSize(cameraCount));
    VM_RETURN_IF_FAILED(outlierCounts_.setSize(cameraCount));
    // Rounds up to whole chunks of 1024 points: 1024 points give 1 sum, 1025 give 2 and 0 give
    // none. The 64-bit cast keeps the addition from wrapping for counts near the 32-bit limit.
    VM_RETURN_IF_FAILED(chunkCosts_.setSize((std::uint64_t(pointCount) + kCostChunk - 1) / kCostChunk));
    if (cameraCount)
        std::memset(outlierCounts_.data(), 0, sizeof(std::uint32_t) * cameraCount);
    cameraNodes_.rewind();
    return S_OK;
}

double BundleAdjuster::computeCost()
{
    // Before a successful preparation the result is 0.0, which must not be read as a perfect fit.
    return prepared_ ? observationCost(currentCameras(), currentPoints(), false) : 0.0;
}

HRESULT BundleAdjuster::run(IProgressReportCallback* progress)
{
    // The results are reset before anything can fail, so a run that stops early shows costs of -1
    // and kStopNotFinished, not the values of the run before.
    selector_ = 0;
    lm_.acceptedSteps = 0;
    lm_.initialCost = -1.0;
    lm_.finalCost = -1.0;
    lm_.stopReason = kStopNotFinished;
    refinementMetric_ = 0;
    // Set before prepare(), because the per-thread scratch is prepared for this many threads and
    // later teams are capped by it.
    threads_ = maxThreads();
    const HRESULT hr = prepare();
    if (FAILED(hr)) {
        prepared_ = false;
        return hr;
    }
    prepared_ = true;
    // The second argument 1 selects the caller's arrays, which are current at this point. A
    // negative count passes this test but refines nothing.
    if (settings_.refineIterationsBefore != 0)
        refinePoints(0, 1, settings_.refineIterationsBefore);
    // Comes after the refinement, so the errors belong to the refined points.
    computePointErrors();
    return solve(progress);
}

HRESULT BundleAdjuster::addPointPrior(std::uint32_t pointIndex, const double position[3], const double weights[3],
                                      const void* tag)
{
    if (!position || !weights)
        return E_POINTER;
    // The count is zero until setProblem has run, so every index is refused before then and the
    // null `tracks_` is never indexed.
    if (pointIndex >= pointCount_)
        return E_INVALIDARG;
    PointPrior* node = nullptr;
    VM_RETURN_IF_FAILED(priors_.takeNextSlot(&node));
    node->pointIndex = pointIndex;
    std::memcpy(node->position, position, sizeof(node->position));
    std::memcpy(node->weights, weights, sizeof(node->weights));
    node->tag = tag;
    // The old head is saved in the node before the node replaces it; swapping the two lines would
    // link the node to itself. Several priors on one point all stay listed, newest first.
    node->next = tracks_[pointIndex].priors;
    tracks_[pointIndex].priors = node;
    return S_OK;
}

// The residual is filled in a local object and placed only after `init` succeeds, so a half-built
// one never reaches the slot. `init` must not take a slot itself, since the failure path gives
// back the last one taken.
template <class Residual, class Init>
HRESULT BundleAdjuster::buildResidual(Init&& init)
{
    void* slot = nullptr;
    VM_RETURN_IF_FAILED(residuals_.allocateResidualBlock(&slot));
    Residual residual{};
    const HRESULT hr = init(residual);
    if (FAILED(hr)) {
        residuals_.releaseLastResidualBlock();
        return hr;
    }
    placeResidual(slot, residual);
    return hr;
}

HRESULT BundleAdjuster::addIntrinsicsPrior(const ConstraintRecord* record, const AdjustedCamera* camera,
                                           std::uint32_t index, const CameraIntrinsics* target,
                                           const CameraIntrinsics* weights)
{
    if (!record || !camera || !target || !weights)
        return E_POINTER;
    // The metric must be in range before it is used below to pick the prior's operations.
    if (record->metric >= kMetricCount)
        return E_INVALIDARG;
    // The lambda may capture by reference because buildResidual calls it before returning and does
    // not keep it.
    return buildResidual<IntrinsicsPrior>([&](IntrinsicsPrior& prior) {
        prior.ops = intrinsicsPriorOps(record->metric);
        return setupIntrinsicsPrior(&prior, camera, index, target, weights, record->params);
    });
}

HRESULT BundleAdjuster::addEqualParameterConstraint(const ConstraintRecord* record, const AdjustedCamera* cameraA,
                                                    std::uint32_t indexA, const AdjustedCamera* cameraB,
                                                    std::uint32_t indexB, const double* weights)
{
    if (!record || !cameraA || !cameraB || !cameraA->modelType || !cameraB->modelType || !weights)
        return E_POINTER;
    // A camera tied to itself would need its diagonal block twice.
    if (record->metric >= kMetricCount || indexA == indexB)
        return E_INVALIDARG;
    // A failure inside the initialiser comes back as this method's result, after the slot has been
    // released.
    return buildResidual<EqualParameterConstraint>([&](EqualParameterConstraint& tie) {
        tie.ops = equalParameterConstraintOps(record->metric);
        return initEqualParameterConstraint(&tie, *cameraA, indexA, *cameraB, indexB, weights, record->params);
    });
}

HRESULT BundleAdjuster::addCameraPairConstraint(const ConstraintRecord* record, float rotationWeight,
                                                float positionWeight, const AdjustedCamera* cameraA,
                                                std::uint32_t indexA, const AdjustedCamera* cameraB,
                                                std::uint32_t indexB)
{
    if (!record || !cameraA || !cameraB || !cameraA->modelType || !cameraB->modelType)
        return E_POINTER;
    // The kind is the first camera's; two rig-mounted cameras have no class.
    const std::uint32_t kind = getPoseParameterKind(*cameraA);
    const AdjustedCamera* master = nullptr;
    const bool rigA = cameraA->modelType->getRigLink(cameraA, &master) != 0 && master;
    // Cleared so that the second query cannot be judged by the master found for the first camera.
    master = nullptr;
    const bool rigB = cameraB->modelType->getRigLink(cameraB, &master) != 0 && master;
    // Tested before the record, so an unsupported pairing gives E_NOTIMPL even when the record is
    // bad too.
    if (kind > 1 || (rigA && rigB))
        return E_NOTIMPL;
    VM_RETURN_IF_FAILED(checkCameraPairRecord(*record));
    // A camera tied to itself would write its diagonal block as a pair block.
    if (indexA == indexB)
        return E_INVALIDARG;
    // At most one camera is on a rig here, so `rigB` means that the first one is free. Camera and
    // index are swapped together, or the residual would address the other camera's blocks.
    if (rigB) { // the rig-mounted camera goes first
        std::swap(cameraA, cameraB);
        std::swap(indexA, indexB);
    }
    const bool rig = rigA || rigB;
    return buildResidual<CameraPairConstraint>([&](CameraPairConstraint& pair) {
        pair.ops = cameraPairConstraintOps(record->metric, rig, kind);
        return rig ? initCameraPairConstraint(&pair, *record, rotationWeight, positionWeight, *cameraA, indexA,
                                              *cameraB, indexB)
                   : buildCameraPairConstraint(&pair, *record, rotationWeight, positionWeight, *cameraA, indexA,
                                               *cameraB, indexB);
    });
}

HRESULT BundleAdjuster::addCameraPositionPrior(const ConstraintRecord* record, const AdjustedCamera* camera,
                                               std::uint32_t index, const double* position, const double* weights)
{
    if (!record || !camera || !camera->modelType || !position || !weights)
        return E_POINTER;
    const AdjustedCamera* master = nullptr;
    // The limit 1 admits pose kinds 0 and 1. On success `master` is either the rig master or null,
    // and that one value picks both the operations and the builder below, so the two agree.
    VM_RETURN_IF_FAILED(checkPosePrior(*record, *camera, 1, &master));
    return buildResidual<CameraPositionPrior>([&](CameraPositionPrior& prior) {
        prior.ops = cameraPositionPriorOps(record->metric, master != nullptr, getPoseParameterKind(*camera));
        return master ? initRigPositionPrior(&prior, *camera, *master, index, position, weights, record->params)
                      : buildCameraPositionPrior(&prior, *camera, index, position, weights, record->params);
    });
}

HRESULT BundleAdjuster::addCameraOrientationPrior(const ConstraintRecord* record, const AdjustedCamera* camera,
                                                  std::uint32_t index, const double* rotation, double weight)
{
    if (!record || !camera || !camera->modelType || !rotation)
        return E_POINTER;
    const AdjustedCamera* master = nullptr;
    // Orientation priors accept pose kinds 0 to 3, two more than position priors.
    VM_RETURN_IF_FAILED(checkPosePrior(*record, *camera, 3, &master));
    return buildResidual<CameraOrientationPrior>([&](CameraOrientationPrior& prior) {
        prior.ops = cameraOrientationPriorOps(record->metric, master != nullptr, getPoseParameterKind(*camera));
        return master ? initRigOrientationPrior(&prior, *camera, *master, index, rotation, weight, record->params)
                      : buildCameraOrientationPrior(&prior, *camera, index, rotation, weight, record->params);
    });
}

// Only stores the counts. The first is read at the start of a run and the second after each step,
// where zero or less means no refinement.
void BundleAdjuster::setPointRefinement(std::int32_t before, std::int32_t after)
{
    settings_.refineIterationsBefore = before;
    settings_.refineIterationsAfter = after;
}

void BundleAdjuster::setOutlierGuard(double threshold, double fraction)
{
    // Kept squared so that it compares directly with squared errors: a threshold of 2 is stored as
    // 4. The sign of the threshold is lost.
    settings_.outlierThresholdSquared = threshold * threshold;
    // Zero or a negative fraction switches the guard off in the damped loop.
    settings_.outlierFraction = fraction;
}

} // namespace adjuster_detail

HRESULT createBundleAdjuster(IBundleAdjuster** out)
{
    return createObject<IBundleAdjuster, adjuster_detail::BundleAdjuster>(out);
}

} // namespace vm
