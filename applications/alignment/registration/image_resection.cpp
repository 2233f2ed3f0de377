/*
 * Fits a camera pose and intrinsics to 2-D/3-D matches and either hands them to the caller or
 * marks the pairs with a reason for refusal. The gate passes on to the robust solve, which sets up
 * the worker's refiner, installs a callback on its estimator, solves once or twice and tests the
 * better pose. Estimator and refiner keep state between calls (observer, round limits, priors,
 * iteration limit), so a worker serves one resection at a time and each call sets up the refiner
 * again.
 */
#include "applications/alignment/registration/image_resection.h"

#include "applications/bundle/records/robust_reweighting.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vm {
namespace {

constexpr std::uint32_t kAllParametersFree = 0x13f;
constexpr std::uint32_t kQuickIterations = 5;

// The reciprocal of a value, 1 for an exact 0.
double reciprocal(double v) { return v == 0.0 ? 1.0 : 1.0 / v; }

// Only these three parts travel between hypothesis and camera; the model type, fix flags and other
// fields of the working camera persist from one hypothesis to the next.
void hypothesisToCamera(const PoseHypothesis& h, AdjustedCamera& c)
{
    c.rotation = h.rotation;
    c.translation = h.translation;
    c.intrinsics = h.intrinsics;
}

void cameraToHypothesis(const AdjustedCamera& c, PoseHypothesis& h)
{
    h.rotation = c.rotation;
    h.translation = c.translation;
    h.intrinsics = c.intrinsics;
}

} // namespace

// Tools that already exist are kept, so a repeated call only exchanges the settings. The settings
// are held by address and must outlive the worker's use of them.
HRESULT initResectionWorker(ResectionWorker& worker, const AlignmentSettings& settings)
{
    worker.settings = &settings;
    if (!worker.solver)
        VM_RETURN_IF_FAILED(createCalibratedPoseSolver(&worker.solver));
    if (!worker.refiner)
        VM_RETURN_IF_FAILED(createCameraRefiner(worker.refiner.put()));
    return S_OK;
}

HRESULT CameraRefinementCallback::refineRoundBest(PoseHypothesis& hypothesis)
{
    hypothesisToCamera(hypothesis, camera);
    // Raised before refinement, so a focal of 0.02 enters as 0.1; the refined result itself is not
    // clamped again.
    camera.intrinsics.focal = std::max(camera.intrinsics.focal, 0.1);
    refiner->refine(&camera, items, count);
    cameraToHypothesis(camera, hypothesis);
    return S_OK;
}

HRESULT CameraRefinementCallback::refineFinal(PoseHypothesis& hypothesis)
{
    hypothesisToCamera(hypothesis, camera);
    // In robustResection the callback is not initialised again between the solves, so once this
    // has run, round winners of the second solve are refined with the full limit too.
    refiner->parameters()->maxIterations = fullIterations;
    refiner->refine(&camera, items, count);
    cameraToHypothesis(camera, hypothesis);
    return S_OK;
}

void initCameraRefinementCallback(CameraRefinementCallback& callback, std::uint32_t fullIterations,
                                  const CameraModelType* modelType, const AdjustedCamera& source,
                                  ICameraRefiner* refiner, const PoseCorrespondence* items, std::uint32_t count)
{
    callback.camera = source;
    callback.camera.fixFlags &= ~kAllParametersFree;
    callback.camera.modelType = modelType;
    callback.camera.rigLink = nullptr;
    callback.refiner = refiner;
    callback.items = items;
    callback.count = count;
    callback.fullIterations = fullIterations;
    // Takes back the full limit that refineFinal may have left on the shared refiner during an
    // earlier resection.
    refiner->parameters()->maxIterations = kQuickIterations;
}

HRESULT prepareResectionCamera(ICameraRefiner* refiner, float maxError, const CameraIntrinsics& intrinsics,
                               std::uint32_t flags, PosePrior* start, const AdjustedCamera& priorCamera,
                               std::uint32_t n, double factor)
{
    // The refiner is reused from image to image; priors of the previous one would otherwise still
    // pull on this camera.
    refiner->clearPriors();
    // Known wins when both flags of a parameter are set, and with neither a weak 0.01 remains.
    double wf = (flags & kResectionFocalKnown) ? 0.5 : (flags & kResectionFocalEstimated) ? 0.1 : 0.01;
    double wk = (flags & kResectionK1Known) ? 1.0 : (flags & kResectionK1Estimated) ? 0.5 : 0.01;
    ConstraintRecord metric{};
    // Grows with the root of the count: 100 items and a maxError of 4 give 0.025 * 10 * 4 = 1.
    const float threshold = static_cast<float>(0.025 * std::sqrt(double(n)) * maxError);
    VM_RETURN_IF_FAILED(setupRobustLoss(5, threshold, &metric));
    // With n 100, factor 3, a known focal of 2 and a known k1, the weights become 300 * 0.5 / 2 =
    // 75 and 300.
    wf = double(n) * factor * wf * reciprocal(intrinsics.focal);
    wk = wk * double(n) * factor;
    CameraIntrinsics weights{};
    weights.focal = wf;
    weights.k1 = wk;
    VM_RETURN_IF_FAILED(refiner->addPrior(&metric, &priorCamera, &intrinsics, &weights));
    start->intrinsics = intrinsics;
    // Slots 0 and 5 repeat the refiner's focal and k1 weights, so both tools hold the intrinsics
    // equally hard; the other slots stay 0.
    std::fill(std::begin(start->weights), std::end(start->weights), 0.0);
    start->weights[0] = wf;
    start->weights[5] = wk;
    return S_OK;
}

void storePairReason(std::uint64_t count, SfmCameraPair* const* pairs, std::uint32_t reason, std::uint32_t value,
                     std::uint32_t second)
{
    for (std::uint64_t i = 0; i < count; ++i) {
        if (!pairs[i])
            continue;
        pairs[i]->rejectCode = reason;
        pairs[i]->rejectValue = value;
        pairs[i]->rejectExtra = second;
    }
}

HRESULT robustResection(ResectionWorker& worker, const SfmCamera& image, const CameraIntrinsics& intrinsics,
                        std::uint32_t flags, std::uint64_t pairCount, SfmCameraPair* const* pairs,
                        std::uint32_t trusted, std::uint32_t total, PoseCorrespondence* items, AdjustedCamera* camera,
                        std::int32_t* code)
{
    if (!worker.solver || !worker.refiner || !worker.settings || !image.savedBlock)
        return E_UNEXPECTED;
    // The trusted items are the first ones of the array, so their count cannot exceed the total.
    if (trusted > total || (total && !items))
        return E_INVALIDARG;
    const AlignmentSettings& settings = *worker.settings;
    const AdjustedCamera& accepted = *image.savedBlock;
    PosePrior start{};
    start.imageScale = accepted.residualScale;
    start.primaryCount = trusted;

    ConstraintRecord loss{};
    VM_RETURN_IF_FAILED(setupRobustLoss(4, 0.75f * settings.maxError, &loss));
    VM_RETURN_IF_FAILED(worker.refiner->setup(4, loss.params));
    CameraRefinementCallback callback;
    initCameraRefinementCallback(callback, static_cast<std::uint32_t>(std::max(settings.poseRefineIterations, 0)),
                                 settings.imageModelType, accepted, worker.refiner.get(), items, total);
    VM_RETURN_IF_FAILED(prepareResectionCamera(worker.refiner.get(), settings.maxError, intrinsics, flags, &start,
                                               callback.camera, total, 3.0));
    // The callback lives on this stack frame, so every return below must first clear the observer.
    worker.solver->observer = &callback;

    PoseHypothesis first{};
    worker.solver->roundCap = kResectionRoundCap;
    HRESULT hr = estimateUncalibratedPose(*worker.solver, start, items, total, items, total, first);
    // Reset before the result is looked at, so the cap applies to the first solve alone, even when
    // that fails.
    worker.solver->roundCap = 0;
    if (FAILED(hr)) {
        worker.solver->observer = nullptr;
        return hr;
    }
    const PoseHypothesis* kept = &first;
    double d = total;
    PoseHypothesis second{};
    if (trusted >= 6) {
        worker.solver->rounds = 1;
        // Samples come from the trusted items but the pose is judged on all of them, so its inlier
        // count can exceed `trusted`.
        hr = estimateUncalibratedPose(*worker.solver, start, items, trusted, items, total, second);
        worker.solver->rounds = kResectionRoundsAfterSecondSolve;
        if (FAILED(hr)) {
            worker.solver->observer = nullptr;
            return hr;
        }
        // The lower score wins and a tie keeps the first pose.
        if (first.score > second.score) {
            kept = &second;
            // Keeps the share at 1 or below: with 20 trusted items, 12 inliers give 12/20 = 0.6
            // and 30 give 30/30.
            d = std::max<double>(trusted, second.inlierCount);
        }
    }
    worker.solver->observer = nullptr;
    const double inliers = kept->inlierCount > 0 ? double(kept->inlierCount) : 0.0;
    // A share equal to the setting is refused, and the first test avoids dividing by zero when
    // there are no items. The output camera is written only on acceptance.
    if (d > 0.0 && inliers / d > double(settings.resectionInlierShare)) {
        *code = kStageAccepted;
        camera->rotation = kept->rotation;
        camera->translation = kept->translation;
        camera->intrinsics = kept->intrinsics;
        return S_OK;
    }
    *code = kStageFailed;
    storePairReason(pairCount, pairs, kReasonResectionInliers, static_cast<std::uint32_t>(inliers),
                    static_cast<std::uint32_t>(d));
    return S_FALSE;
}

HRESULT resectImageGated(ResectionWorker& worker, const SfmCamera& image, std::uint64_t pairCount,
                         SfmCameraPair* const* pairs, std::uint32_t trusted, std::uint32_t total,
                         PoseCorrespondence* items, AdjustedCamera* camera, std::int32_t* code)
{
    if (!worker.settings || !image.savedBlock)
        return E_UNEXPECTED;
    const std::int64_t floor = worker.settings->growthMinimum;
    // With a minimum of 30, 5 trusted of 29 are refused, while 5 of 30 pass but get only the solve
    // on all items; 6 trusted pass whatever the total.
    if (trusted < 6 && std::int64_t(total) < floor) {
        storePairReason(pairCount, pairs, kReasonTooFewCorrespondences, total, 0);
        *code = kStageNotEnoughData;
        return S_FALSE;
    }
    return robustResection(worker, image, image.savedBlock->intrinsics, kResectionAllKnown, pairCount, pairs, trusted,
                           total, items, camera, code);
}

} // namespace vm
