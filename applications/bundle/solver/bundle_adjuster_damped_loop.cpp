// The adjuster's damped loop: Levenberg-Marquardt steps on the reduced
// camera system, each tried on the other copy of cameras and points and
// kept when the cost falls and no camera gains too many outliers; the
// kept copy is committed into the caller's arrays at the end.
#include "applications/bundle/solver/bundle_adjuster_impl.h"
#include "applications/bundle/solver/damped_stall_rule.h"

#include <cmath>
#include <cstring>

namespace vm::adjuster_detail {
namespace {

// Solver tolerances of the damped solve.
constexpr double kAbsoluteTolerance = 1e-20;
constexpr double kRelativeTolerance = 1e-6;
// The block pool is given back after a run when it holds more chunks.
constexpr std::uint64_t kPoolChunksKept = 16;
// The camera parameters: rotation, translation and intrinsics.
constexpr std::size_t kCameraParameterBytes = 23 * sizeof(double);

} // namespace

HRESULT BundleAdjuster::solve(IProgressReportCallback* progress)
{
    if (!prepared_)
        return E_UNEXPECTED;
    // The system must be set up before the first linearisation writes into it.
    VM_RETURN_IF_FAILED(setUpSystem());
    return runLevenbergMarquardt(progress);
}

// Builds a full candidate in the copy that is not current, then makes it current. Cameras move
// first because the point passes that follow work from the moved cameras.
void BundleAdjuster::applyStep(const double* step, std::uint32_t serial)
{
    const AdjustedCamera* source = currentCameras();
    AdjustedCamera* target = otherCameras();
    for (std::uint32_t c : solveList_)
        target[c].modelType->updateFromStep(&source[c], &target[c], step, plans_[position_[c]].offsets, &serial);
    if (settings_.pointUpdateMode == kPointUpdateTransfer) {
        transferPoints();
    } else {
        AdjustedPoint* to = otherPoints();
        const AdjustedPoint* from = currentPoints();
        for (std::uint32_t i = 0; i < pointCount_; ++i)
            to[i].pointWeight = from[i].pointWeight;
    }
    if (settings_.triangulateAfterStep)
        triangulatePoints();
    // Selects the candidate copy: with selector 0 it passes 0 for the working arrays, with
    // selector 1 it passes 1 for the caller's.
    refinePoints(0, selector_ == 0 ? 0u : 1u, settings_.refineIterationsAfter);
    // The candidate is now current, so its cost can be computed; the loop flips back if it refuses
    // the step.
    selector_ ^= 1;
}

void BundleAdjuster::saveSensorPoses()
{
    for (std::uint64_t i = 0; i < sensors_.size(); ++i)
        savedSensors_[i] = *sensors_[i];
}

void BundleAdjuster::restoreSensorPoses()
{
    // Only rotation and translation are put back; the other fields of a sensor pose keep their
    // present values.
    for (std::uint64_t i = 0; i < sensors_.size(); ++i) {
        sensors_[i]->rotation = savedSensors_[i].rotation;
        sensors_[i]->translation = savedSensors_[i].translation;
    }
}

void BundleAdjuster::commit()
{
    // With selector 0 the kept state already lies in the caller's arrays.
    if (selector_ != 1)
        return;
    // Copies the first 23 doubles, 184 bytes, of each camera taking part, so the rest of the
    // caller's record is untouched. This relies on the parameters standing at the start of
    // AdjustedCamera.
    for (std::uint32_t j = 0; j < cameraCount_; ++j)
        if (position_[j] != kNone)
            std::memcpy(static_cast<void*>(&cameras_[j]), &workCameras_[j], kCameraParameterBytes);
    if (pointCount_)
        std::memcpy(static_cast<void*>(points_), workPoints_.data(), sizeof(AdjustedPoint) * pointCount_);
    selector_ = 0;
}

// Each camera may have this many observations over the outlier threshold
// in a candidate before the step is refused: its share of the fraction,
// plus five.
HRESULT BundleAdjuster::setOutlierLimits()
{
    VM_RETURN_IF_FAILED(outlierLimits_.setSize(cameraCount_));
    const double fraction = settings_.outlierFraction;
    for (std::uint32_t j = 0; j < cameraCount_; ++j) {
        // With a fraction of 0.2, 100 observations allow 20 + 5 = 25 outliers, and 4 observations
        // truncate to 0 and allow 5.
        const double allowed = std::trunc(observationCounts_[j] * fraction);
        // Large shares saturate, so adding 5 cannot wrap: 4294967289 + 5 still fits in 32 bits.
        outlierLimits_[j] = allowed >= 4294967290.0 ? 0xFFFFFFFFu
                            : allowed > 0.0         ? static_cast<std::uint32_t>(allowed) + 5u
                                                    : 5u;
    }
    return S_OK;
}

// Reads the counts left by the last computeCandidateCost, so that must run first. One camera above
// its limit is enough to refuse; a count equal to the limit passes.
bool BundleAdjuster::outlierGuardFails() const
{
    for (std::uint32_t p = 0; p < active_.size(); ++p)
        if (outlierCounts_[active_[p]] > outlierLimits_[active_[p]])
            return true;
    return false;
}

HRESULT BundleAdjuster::runLevenbergMarquardt(IProgressReportCallback* progress)
{
    VM_RETURN_IF_FAILED(setOutlierLimits());
    // Gives the first trial a state to return to if it is refused.
    saveSensorPoses();
    const double fraction = settings_.outlierFraction;
    double lambda = lm_.initialLambda;
    double cap = lm_.maximumLambda;
    double cost = -1.0;
    double committedCost = -1.0;
    double largestGradient = 1e10;
    std::uint32_t k = 0;
    std::uint32_t streak = 0;
    std::uint32_t reason = kStopNotFinished;
    bool linearised = false;
    for (;;) {
        // A refused step leaves the current state unchanged, so the system is reused and only the
        // damping differs. A new linearisation follows an accepted step.
        if (!linearised) {
            double pointTerm = 0.0;
            const HRESULT hr = linearize(&system_, lambda, &pointTerm, &cost);
            // Steps accepted so far are still committed, but the final cost and stop reason keep
            // the values set when the run began.
            if (FAILED(hr)) {
                restoreSensorPoses();
                commit();
                return hr;
            }
            largestGradient = system_.gradientNorm();
            const double largestDiagonal = system_.maxDiagonal();
            linearised = true;
            // The relative limits need the largest diagonal, known only after the first
            // linearisation. A relative start of 1e-8 with a diagonal of 1e6 gives lambda 0.01;
            // the cap can only be raised here.
            if (k == 0) {
                lm_.initialCost = cost;
                committedCost = cost;
                if (lm_.relativeMaximumLambda > 0.0 || (lm_.relativeInitialLambda > 0.0 && lm_.diagonalFactor == 0.0)) {
                    if (lm_.relativeInitialLambda > 0.0)
                        lambda = lm_.relativeInitialLambda * largestDiagonal;
                    if (lm_.relativeMaximumLambda > 0.0)
                        cap = std::fmax(cap, lm_.relativeMaximumLambda * largestDiagonal);
                }
            }
        }
        if (progress && progress->IsCancelled()) {
            restoreSensorPoses();
            commit();
            return E_ABORT;
        }
        system_.setDamping(1.0 + lambda * lm_.diagonalFactor, lambda);
        const double* step = system_.solveDampedSystem(kAbsoluteTolerance, kRelativeTolerance);
        // The serial starts at 1 and differs from trial to trial.
        applyStep(step, k + 1);
        const double candidate = computeCandidateCost();
        // Must follow the candidate cost, which fills the outlier counts.
        const bool guardFails = fraction > 0.0 && outlierGuardFails();
        const double decrease = cost - candidate;
        // An equal cost is refused, and so is a NaN, because the comparison is then false.
        const bool accepted = !guardFails && decrease > 0.0;
        if (accepted) {
            if (lambda > lm_.minimumLambda)
                lambda *= lm_.decreaseFactor;
            ++lm_.acceptedSteps;
            linearised = false;
            // `cost` is refreshed only by the next linearisation, so the accepted value is kept
            // here in case the loop ends first.
            committedCost = candidate;
            saveSensorPoses();
        } else {
            lambda *= lm_.increaseFactor;
            // Makes the kept copy current again; the next trial overwrites the refused one.
            selector_ ^= 1;
            restoreSensorPoses();
        }
        // Tested after the trial with `k` counting from 0, so a limit of 10 allows 11 trials and a
        // limit of 0 still allows one.
        if (k >= lm_.maxIterations) {
            reason = kStopIterationLimit;
            break;
        }
        if (lambda > cap) {
            reason = kStopLambdaCap;
            break;
        }
        // This gradient was measured before the step just tried, so even a start at a minimum gets
        // one trial.
        if (lm_.gradientThreshold > largestGradient) {
            reason = kStopSmallGradient;
            break;
        }
        if (dampedTrialEndsRun(lm_, cost, accepted, decrease, streak, reason))
            break;
        ++k;
    }
    commit();
    if (system_.poolChunkCount() > kPoolChunksKept)
        system_.releasePool();
    lm_.iterations = k;
    lm_.finalCost = committedCost;
    lm_.stopReason = reason;
    return S_OK;
}

} // namespace vm::adjuster_detail
