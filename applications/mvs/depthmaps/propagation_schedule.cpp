/*
 * Queues the device work that turns a tile's prior hypotheses into downloaded depths and
 * statistics. The current estimate lives in slice 0; a trial is copied to another slice, altered,
 * evaluated, and merged by keepBetterHypotheses, whose second slice collects the winners.
 * estimateTileStandard reaches the random depth and angle steps through the estimator's routine
 * table, so a replaced entry changes the schedule, while refineByTexture is called directly. Costs
 * must belong to the hypotheses and settings they are compared under, so slice 0 is evaluated
 * again after smoothing in the loops and after fullScale changes.
 */
#include "applications/mvs/depthmaps/propagation_schedule.h"

#include "applications/mvs/depthmaps/hypothesis_filtering.h"
#include "applications/mvs/depthmaps/hypothesis_propagation.h"
#include "applications/mvs/gpu/gpu_result_codes.h"
#include "platform/cuda/cuda_runtime.h"

namespace vm {
namespace {

struct Sweep {
    int dx, dy, slice;
};
// Slices 1 and 2 also serve the random steps as scratch; that is harmless because each sweep first
// overwrites its slice with slice 0.
constexpr Sweep kSweeps[4] = {{0, 1, 1}, {0, -1, 2}, {1, 0, 3}, {-1, 0, 4}};

void evaluate(TiledDepthEstimator& e, int slice, CudaStream& stream, const HypothesisTileContext& context)
{
    evaluateHypotheses(e.threshold, slice, stream.stream, context, e.imageInfo(), e.params->similarity);
}

} // namespace

TileRoutineTable standardTileRoutines() { return {trialRandomAngles, refineRandomDepths, estimateTileStandard}; }

void refineRandomDepths(TiledDepthEstimator& estimator, bool initInvalid, const float* ranges, int start, int steps,
                        int sliceA, int sliceB, int sliceC, CudaStream& stream, HypothesisTileContext& context,
                        DepthEstimationParams& params)
{
    if (steps <= 0)
        return;
    // The unperturbed estimate enters the contest with its cost, so a pixel where no trial wins
    // gets its old hypothesis back.
    copyHypothesisSlice(sliceA, sliceC, stream.stream, context);
    for (int i = 0; i < steps; ++i) {
        // Clamped to the last of the six ranges: start 3 with 4 steps uses entries 3, 4, 5, 5.
        const int entry = start + i < 5 ? start + i : 5;
        // Each trial starts from sliceA, which stays unchanged until the final copy, so trials do
        // not build on one another.
        perturbDepths(initInvalid, ranges[entry], sliceA, sliceB, stream.stream, context);
        evaluateHypotheses(estimator.threshold, sliceB, stream.stream, context, estimator.imageInfo(),
                           params.similarity);
        keepBetterHypotheses(sliceB, sliceC, stream.stream, context);
    }
    copyHypothesisSlice(sliceC, sliceA, stream.stream, context);
}

void trialRandomAngles(TiledDepthEstimator& estimator, int sliceA, int sliceB, CudaStream& stream,
                       HypothesisTileContext& context)
{
    copyHypothesisSlice(sliceA, sliceB, stream.stream, context);
    randomizeAngles(sliceB, stream.stream, context);
    evaluate(estimator, sliceB, stream, context);
    // The winner goes straight back into sliceA, so one scratch slice is enough here.
    keepBetterHypotheses(sliceB, sliceA, stream.stream, context);
}

void refineByTexture(TiledDepthEstimator& estimator, float a, float b, int sliceB, int sliceC, CudaStream& stream,
                     HypothesisTileContext& context, DepthEstimationParams& params)
{
    const cuda::StreamHandle s = stream.stream;
    const DeviceImageInfo& info = estimator.imageInfo();
    copyHypothesisSlice(0, sliceC, s, context);
    copyHypothesisSlice(0, sliceB, s, context);
    shiftDepthsByTexture(a, b, sliceB, s, context);
    evaluateHypotheses(estimator.threshold, sliceB, s, context, info, params.similarity);
    keepBetterHypotheses(sliceB, sliceC, s, context);
    // Reloaded so that the opposite shift starts from the unshifted estimate, not from the first
    // trial.
    copyHypothesisSlice(0, sliceB, s, context);
    shiftDepthsByTexture(-a, -b, sliceB, s, context);
    evaluateHypotheses(estimator.threshold, sliceB, s, context, info, params.similarity);
    keepBetterHypotheses(sliceB, sliceC, s, context);
    copyHypothesisSlice(sliceC, 0, s, context);
}

HRESULT estimateTileStandard(TiledDepthEstimator& estimator, int tileX, int tileY, CudaStream& stream,
                             HypothesisTileContext& context)
{
    DepthEstimationParams& params = *estimator.params;
    const cuda::StreamHandle s = stream.stream;
    DepthPhaseTimes& times = estimator.phaseTimes;
    PhaseClock clock;
    // params refers to the estimator's own parameters, so evaluate() sees this too. The previous
    // tile left it at 0.
    params.similarity.fullScale = 1;
    VM_RETURN_IF_FAILED(uploadTileHypotheses(tileX, tileY, s, context, estimator.volumes));
    prepareSmoothingWeights(s, context);
    clock.lap(times.upload);
    evaluate(estimator, 0, stream, context);
    clock.lap(times.initialisation);
    for (int g = 0; g < params.iterationCount; ++g) {
        estimator.routines.refineRandomDepths(estimator, false, kPerturbationRanges, g, params.randomStepCount, 0, 1, 2,
                                              stream, context, params);
        estimator.routines.trialRandomAngles(estimator, 0, 1, stream, context);
        for (const Sweep& sweep : kSweeps) {
            copyHypothesisSlice(0, sweep.slice, s, context);
            // A sweep steps from line to line, one step fewer than there are lines: a tile 256
            // wide and 200 high passes 255 for the horizontal sweeps and 199 for the vertical
            // ones.
            const int lineCount = sweep.dy == 0 ? context.width : context.height;
            propagateSweep(lineCount - 1, sweep.dx, sweep.dy, sweep.slice, s, context, estimator.imageInfo(),
                           params.similarity);
            // Merged before the next direction starts, so that sweep already spreads what this one
            // found.
            keepBetterHypotheses(sweep.slice, 0, s, context);
        }
        smoothHypotheses(s, context);
        evaluate(estimator, 0, stream, context);
        VM_RETURN_IF_FAILED(gpuRuntimeResult(cuda::streamSynchronize(s)));
    }
    clock.lap(times.propagation);
    // A negative count runs no iteration and must not lower the total.
    times.iterations += params.iterationCount > 0 ? params.iterationCount : 0;
    smoothHypotheses(s, context);
    smoothHypotheses(s, context);
    params.similarity.fullScale = 0;
    evaluate(estimator, 0, stream, context);
    for (int k = 0; k < 5; ++k) {
        refineByTexture(estimator, 0.0f, 1.0f, 1, 2, stream, context, params);
        smoothHypotheses(s, context);
        evaluate(estimator, 0, stream, context);
    }
    cleanHypotheses(estimator.threshold, 1, s, context);
    clock.lap(times.filtering);
    VM_RETURN_IF_FAILED(
        downloadTileSlice(estimator.volumes.hypothesisIndex, tileX, tileY, 0, s, context, estimator.volumes));
    computeHypothesisStatistics(1, 2, s, context, estimator.imageInfo(), params.similarity);
    VM_RETURN_IF_FAILED(
        downloadTileSlice(estimator.volumes.statisticsIndex, tileX, tileY, 2, s, context, estimator.volumes));
    // The slices downloaded above are complete only after this wait; the lap is taken before
    // returning, so a failed wait is timed too.
    const HRESULT hr = gpuRuntimeResult(cuda::streamSynchronize(s));
    clock.lap(times.writeBack);
    return hr;
}

} // namespace vm
