/*
 * Solves the camera and point problem of a component or a window and puts the values back into the
 * engine's records. A run gathers cameras, builds problem blocks and points, adds residuals,
 * solves and writes back, matching cameras through problemBlockIndex and points by their place in
 * the owner list. Clones get one solve of their own, tied to their roots, and are folded back
 * before the trimming loop starts, which then enters at pass 2. The workspace holds the adjuster,
 * the problem cameras and their stamp, so two runs must not share it at once, and finishProblem
 * ends a run that failed too.
 */
#include "applications/alignment/registration/window_adjustment.h"

#include "applications/alignment/adjustment/adjustment_problem.h"
#include "applications/alignment/tracks/point_triangulator.h"
#include "applications/alignment/engine/sfm_engine.h"
#include "applications/alignment/adjustment/adjustment_constraints.h"
#include "applications/alignment/registration/camera_clones.h"
#include "applications/alignment/registration/camera_priors.h"
#include "applications/alignment/registration/component_adjustment.h"
#include "applications/core/containers/growable_array.h"

#include <algorithm>
#include <cstring>
#include <mutex>

namespace vm {
namespace {

constexpr std::uint32_t kAllOnes = 0xFFFFFFFFu;

// One problem: its cameras in block order, its blocks and points, and the
// engine point behind every problem point.
struct Run {
    GrowableArray<SfmCamera*> cameras;
    std::uint32_t blockCount = 0;
    AdjustedCamera* blocks = nullptr;
    // A camera belongs to this problem when its problemStamp equals this value; otherwise its
    // problemBlockIndex may be left from another problem.
    std::int32_t stamp = 0;
    ProblemPoints points{};
    // owners[k] belongs to points.values[k]. Both must be reordered together, or writeBack would
    // give positions to the wrong points.
    GrowableArray<SfmPoint*> owners;
    SfmComponent* component = nullptr; // null for a window
};

// Copies the solved values and nothing else. Assigning the whole block would also carry over the
// linked and fixed bits that were set just for this problem.
void copyParameters(const AdjustedCamera& from, AdjustedCamera& to)
{
    to.rotation = from.rotation;
    to.translation = from.translation;
    to.intrinsics = from.intrinsics;
}

// A point is left out when every camera observing it has all bits of kPointDropMask in its block.
// The mask starts full and loses a bit as soon as one observer lacks it, so two fully marked
// cameras drop the point and one camera missing a single bit keeps it. A point without
// observations leaves the mask full and is dropped. Every observer needs a valid block index in
// `blocks`.
bool keptInProblem(const SfmPoint& p, const AdjustedCamera* blocks)
{
    std::uint32_t mask = kPointDropMask;
    std::uint32_t k = 0;
    for (const PointObservationNode* node = p.observations; node && k < p.observationCount; node = node->next, ++k)
        mask &= blocks[node->feature->camera->problemBlockIndex].fixFlags;
    return mask != kPointDropMask;
}

// Rebuilds the list of engine points behind the problem points. forEachPoint has to visit them in
// the order in which the problem's points were built, since the pairing is by index. Blocks and
// points must therefore exist first.
template <class ForEachPoint>
HRESULT collectOwners(Run& run, ForEachPoint forEachPoint)
{
    VM_RETURN_IF_FAILED(run.owners.setSize(0));
    HRESULT hr = S_OK;
    // The visitor cannot stop the walk, so after a failed push the remaining points are passed
    // over and the first error survives.
    forEachPoint([&](SfmPoint* p) {
        if (SUCCEEDED(hr) && keptInProblem(*p, run.blocks))
            hr = run.owners.push(p);
    });
    VM_RETURN_IF_FAILED(hr);
    // A different number means that the filter here and the one that built the points disagree,
    // and no index could be relied on.
    return run.owners.size() == run.points.pointCount ? S_OK : E_UNEXPECTED;
}

HRESULT buildComponentRun(BundleAdjustmentWorkspace& ws, SfmComponent* component, Run& run)
{
    run.component = component;
    VM_RETURN_IF_FAILED(run.cameras.setSize(0));
    for (SfmCamera* c = component->firstCamera; c; c = c->nextInComponent) {
        // Cleared before the points are built, because the intrinsics prior is later given this
        // count for the camera.
        c->problemObservationCount = 0;
        VM_RETURN_IF_FAILED(run.cameras.push(c));
    }
    // Blocks come before points: building the points takes both the block array and the stamp made
    // here.
    VM_RETURN_IF_FAILED(buildComponentCameraBlocks(ws, component, &run.blockCount, &run.blocks, &run.stamp));
    VM_RETURN_IF_FAILED(buildComponentPoints(ws, component, run.blocks, run.stamp, &run.points));
    SfmPoint* sentinel = &component->pointSentinel;
    return collectOwners(run, [&](auto visit) {
        // The list is circular through the sentinel embedded in the component, so reaching it
        // again ends the walk. An empty list ends at once.
        for (SfmPoint* p = sentinel->next; p && p != sentinel; p = p->next)
            if (!(p->flags & kPointOutOfProblems))
                visit(p);
    });
}

// The workspace's problem cameras as a window problem.
HRESULT buildWindowRun(BundleAdjustmentWorkspace& ws, Run& run)
{
    run.component = nullptr;
    VM_RETURN_IF_FAILED(run.cameras.setSize(0));
    // The run takes its own list of the camera pointers in the workspace's order, so clones moved
    // to the front there are in front here too.
    VM_RETURN_IF_FAILED(run.cameras.append(ws.problemCameras.data(), ws.problemCameras.size()));
    for (std::uint64_t i = 0; i < run.cameras.size(); ++i)
        run.cameras.data()[i]->problemObservationCount = 0;
    VM_RETURN_IF_FAILED(buildWindowCameraBlocks(ws, &run.blockCount, &run.blocks, &run.stamp));
    VM_RETURN_IF_FAILED(collectWindowPoints(ws));
    VM_RETURN_IF_FAILED(buildWindowPoints(ws, run.blocks, run.stamp, &run.points));
    return collectOwners(run, [&](auto visit) {
        for (std::uint64_t i = 0; i < ws.problemPoints.handedOut(); ++i)
            visit(ws.problemPoints[i]);
    });
}

// Runs only after a successful solve. `count` is the number of points that survived trimming;
// those beyond it keep the position they had in the engine. A camera may lack a saved block, but
// its working block is required.
void writeBack(Run& run, std::uint32_t count, std::uint32_t windowNumber)
{
    for (std::uint64_t i = 0; i < run.cameras.size(); ++i) {
        SfmCamera* c = run.cameras.data()[i];
        const AdjustedCamera& b = run.blocks[c->problemBlockIndex];
        copyParameters(b, *c->workingBlock);
        if (c->savedBlock)
            copyParameters(b, *c->savedBlock);
        c->windowNumber = windowNumber;
    }
    for (std::uint32_t k = 0; k < count; ++k)
        std::memcpy(run.owners.data()[k]->position, run.points.values[k].coordinates, sizeof(double) * 4);
}

HRESULT solveOnce(BundleAdjustmentWorkspace& ws, Run& run, std::uint32_t count, IProgressReportCallback* progress)
{
    IBundleAdjuster* adjuster = ws.adjuster.get();
    ProblemPoints& pts = run.points;
    // `count` is passed instead of pts.pointCount so that points trimmed in earlier passes stay
    // out of the solve.
    VM_RETURN_IF_FAILED(adjuster->setProblem(run.blocks, run.blockCount, pts.observations, pts.observationCount,
                                             pts.tracks, pts.values, count));
    VM_RETURN_IF_FAILED(validateAdjustmentProblem(run.blocks, run.blockCount, pts.tracks, pts.observations,
                                                  pts.observationCount, count));
    return adjuster->run(progress);
}

// The trimming loop from pass p with squared threshold d.
HRESULT trimmingLoop(BundleAdjustmentWorkspace& ws, Run& run, std::uint32_t pass, float d, std::uint32_t windowNumber)
{
    const AlignmentSettings& settings = *ws.settings;
    IBundleAdjuster* adjuster = ws.adjuster.get();
    const float last = settings.squaredError;
    ProblemPoints& pts = run.points;
    std::uint32_t count = pts.pointCount;
    adjuster->setMaxIterations(static_cast<std::uint32_t>(std::max(settings.componentAdjustmentIterations, 0)));
    for (;;) {
        // With a floor of 4, a factor of 0.5 and d = 64, u is 32. If trimming then reports 10, d
        // becomes 10 and the next u is 5; the one after that is held at 4.
        float u = std::max(d * settings.trimThresholdFactor, last);
        // Group residuals and priors are added again below in each pass, so those of the previous
        // pass have to go first or they would count twice.
        adjuster->removeResidualBlocks(kAllOnes);
        if (pass == 0) {
            HRESULT groups = S_OK;
            if (run.component) {
                VM_RETURN_IF_FAILED(renumberCalibrationGroups(run.component));
                groups = addComponentGroupResiduals(ws, adjuster, run.blocks, run.component);
            } else {
                groups = addWindowGroupResiduals(ws, adjuster, run.blocks);
            }
            VM_RETURN_IF_FAILED(groups);
            if (groups == 1) {
                // Setting both values makes the test after the solve succeed, so this pass is the
                // last. The pooling branch is not entered either, as it belongs to the same if
                // chain.
                u = last;
                pass = 1;
            }
        } else if (pass == 1) {
            if (run.component) {
                // Pooling changes the problem blocks themselves and so has to precede the solve,
                // which starts from them.
                VM_RETURN_IF_FAILED(poolGroupIntrinsics(run.blocks, run.component));
                VM_RETURN_IF_FAILED(poolGroupDistortion(run.blocks, run.component));
            } else {
                const std::uint32_t n = static_cast<std::uint32_t>(run.cameras.size());
                VM_RETURN_IF_FAILED(poolWindowGroupIntrinsics(run.blocks, run.cameras.data(), n));
                VM_RETURN_IF_FAILED(poolWindowGroupDistortion(run.blocks, run.cameras.data(), n));
            }
        }
        for (std::uint64_t i = 0; i < run.cameras.size(); ++i) {
            SfmCamera* c = run.cameras.data()[i];
            const std::uint32_t index = static_cast<std::uint32_t>(c->problemBlockIndex);
            AdjustedCamera& block = run.blocks[index];
            // Fixed intrinsics recorded in the saved block are added to the problem block before
            // the prior and the solve see it. Bits are only added here, none is cleared.
            if (c->savedBlock)
                block.fixFlags |= c->savedBlock->fixFlags & kBlockFixedIntrinsics;
            VM_RETURN_IF_FAILED(addImageIntrinsicsPrior(adjuster, block, *c, index, false,
                                                        c->problemObservationCount, settings.maxError));
            // Neighbour priors apply to windows alone, and just to cameras with both rotation and
            // translation free; one fixed part is enough to leave the camera out.
            if (!run.component && !(block.fixFlags & (kFixRotation | kFixTranslation)))
                VM_RETURN_IF_FAILED(addNeighbourPriors(ws, adjuster, run.blocks, c));
        }
        configureSolverForObservations(adjuster, pts.observationCount, settings.maxError);
        VM_RETURN_IF_FAILED(solveOnce(ws, run, count, ws.engine->progress.get()));
        // Pass 0 cannot be the last even if u is already at the floor, because the group values
        // still have to be pooled in pass 1 and solved once more.
        if (pass != 0 && u <= last) {
            writeBack(run, count, windowNumber);
            return S_OK;
        }
        // Trim: control points always stay; a tie point at exactly u stays.
        const float largest = trimPointsAbove(pts, count, run.blocks, &ws.controlLoss, run.owners.data(), u);
        // If the trimming reports less than u, the next threshold shrinks from that smaller value,
        // which saves passes.
        d = std::min(u, largest);
        ++pass;
    }
}

// Returns the value before the increment. After a component run has set the counter to 1, the
// first window gets 1 and the next 2, while 0 stays the mark of a component-wide run.
std::int32_t nextWindowNumber(SfmEngine& engine, SfmComponent* component)
{
    std::lock_guard<CriticalSection> lock(engine.componentSlots.componentLock(component->index));
    return component->windowCounter++;
}

// The flag alone is not enough: the camera also needs a root other than itself, because callers
// follow `self` to it.
bool isClone(const SfmCamera* c) { return (c->flags & kCameraClone) && c->self && c->self != c; }

} // namespace

HRESULT adjustComponentClonesFirst(BundleAdjustmentWorkspace& workspace, SfmComponent* component)
{
    if (!component)
        return E_INVALIDARG;
    if (!workspace.engine || !workspace.settings || !workspace.adjuster)
        return E_UNEXPECTED;
    const AlignmentSettings& settings = *workspace.settings;
    IBundleAdjuster* adjuster = workspace.adjuster.get();
    Run run;
    HRESULT hr = buildComponentRun(workspace, component, run);
    if (SUCCEEDED(hr)) {
        for (std::uint64_t i = 0; i < run.cameras.size(); ++i) {
            SfmCamera* c = run.cameras.data()[i];
            if (!isClone(c))
                continue;
            run.blocks[c->problemBlockIndex].fixFlags |= kBlockRigLinked;
            // The root's block is touched only if the root takes part in this problem. Without the
            // stamp test its index could point at a stranger's block.
            if (c->self->problemStamp == run.stamp)
                run.blocks[c->self->problemBlockIndex].fixFlags |= kBlockRigLinked;
        }
        // The linked bits are set before this call, so the gauge choice works on blocks that
        // already carry them.
        chooseGaugeCameras(run.blockCount, run.blocks);
        configureSolverForObservations(adjuster, run.points.observationCount, settings.maxError);
        adjuster->setMaxIterations(static_cast<std::uint32_t>(std::max(settings.cloneStageIterations, 0)));
        adjuster->removeResidualBlocks(kAllOnes);
        for (std::uint64_t i = 0; i < run.cameras.size() && SUCCEEDED(hr); ++i) {
            SfmCamera* c = run.cameras.data()[i];
            // Clones get no intrinsics prior of their own; their tie to the root is added further
            // down by addCloneResiduals.
            if (!isClone(c))
                hr = addImageIntrinsicsPrior(adjuster, run.blocks[c->problemBlockIndex], *c,
                                             static_cast<std::uint32_t>(c->problemBlockIndex), false,
                                             c->problemObservationCount, settings.maxError);
        }
        if (SUCCEEDED(hr))
            hr = renumberCalibrationGroups(component);
        if (SUCCEEDED(hr)) {
            const HRESULT groups = addComponentGroupResiduals(workspace, adjuster, run.blocks, component);
            // An answer of 1 steers the passes of the trimming loop. This stage has a single
            // solve, so any success is treated alike.
            hr = FAILED(groups) ? groups : S_OK;
        }
        for (std::uint64_t i = 0; i < run.cameras.size() && SUCCEEDED(hr); ++i) {
            if (isClone(run.cameras.data()[i]))
                hr = addCloneResiduals(workspace, run.cameras.data()[i], adjuster, run.blocks);
        }
        if (SUCCEEDED(hr))
            hr = solveOnce(workspace, run, run.points.pointCount, workspace.engine->progress.get());
        if (SUCCEEDED(hr)) {
            writeBack(run, run.points.pointCount, 0);
            component->windowCounter = 1;
        }
    }
    // Errors are carried in hr up to here instead of returning early, so that the problem is
    // finished on both outcomes. Only then is a failure returned, which leaves the clones
    // unfolded.
    finishProblem(workspace);
    VM_RETURN_IF_FAILED(hr);
    VM_RETURN_IF_FAILED(releaseComponentClones(*workspace.engine, component));
    VM_RETURN_IF_FAILED(averageComponentFocal(component));
    return averageComponentDistortion(component);
}

HRESULT adjustComponent(BundleAdjustmentWorkspace& workspace, SfmComponent* component)
{
    if (!component)
        return E_INVALIDARG;
    if (!workspace.engine || !workspace.settings || !workspace.adjuster)
        return E_UNEXPECTED;
    // A component with this flag succeeds without a solve, and its window counter is left as it
    // was.
    if (component->givenFlags & kComponentNotAdjusted)
        return S_OK;
    const AlignmentSettings& settings = *workspace.settings;
    std::uint32_t pass = 0;
    float d = settings.squaredDoubleError;
    if (component->cloneCount > 0) {
        VM_RETURN_IF_FAILED(adjustComponentClonesFirst(workspace, component));
        // The clones-first stage has already used the group residuals and averaged the group
        // values, so passes 0 and 1 are skipped. With d at the floor and a factor of at most 1,
        // the loop ends after one solve.
        pass = 2;
        d = settings.squaredError;
    }
    // The problem is built afresh because folding the clones changed the component's cameras and
    // observations.
    Run run;
    HRESULT hr = buildComponentRun(workspace, component, run);
    // A component without problem points is no error: nothing is solved, yet the window counter is
    // still set to 1.
    if (SUCCEEDED(hr) && run.points.pointCount > 0)
        hr = trimmingLoop(workspace, run, pass, d, 0);
    if (SUCCEEDED(hr))
        component->windowCounter = 1;
    finishProblem(workspace);
    return hr;
}

HRESULT adjustWindow(BundleAdjustmentWorkspace& workspace, SfmCamera* const* cameras, std::uint32_t count,
                     SfmComponent* component)
{
    if (!component || (count && !cameras))
        return E_INVALIDARG;
    if (!workspace.engine || !workspace.settings || !workspace.adjuster)
        return E_UNEXPECTED;
    const AlignmentSettings& settings = *workspace.settings;
    SfmEngine& engine = *workspace.engine;
    // Has to come before the search for clones, which recognises a root in the window by the
    // problem stamp.
    VM_RETURN_IF_FAILED(setProblemCameras(workspace, cameras, count));
    // The number is used up even if the solve fails later, so window numbers rise but may have
    // gaps.
    const std::uint32_t w = static_cast<std::uint32_t>(nextWindowNumber(engine, component));
    // Clones whose root is in the window go first.
    SfmCamera** list = workspace.problemCameras.data();
    std::uint32_t r = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        SfmCamera* c = list[i];
        // The first r places hold the clones found so far. From [A, clone, B] the swap at i = 1
        // makes [clone, A, B] with r = 1. A clone whose root is outside the window stays among the
        // ordinary cameras.
        if (isClone(c) && c->self->problemStamp == workspace.problemStamp)
            std::swap(list[r++], list[i]);
    }
    std::uint32_t pass = 0;
    float d = settings.squaredDoubleError;
    HRESULT hr = S_OK;
    if (r > 0) {
        // One solve with the clones tied to their roots, then they go back.
        Run run;
        hr = buildWindowRun(workspace, run);
        if (SUCCEEDED(hr)) {
            IBundleAdjuster* adjuster = workspace.adjuster.get();
            for (std::uint32_t i = 0; i < r; ++i) {
                run.blocks[list[i]->problemBlockIndex].fixFlags |= kBlockRigLinked;
                // No stamp test is needed here, as the first r entries were chosen because their
                // roots are in the problem.
                run.blocks[list[i]->self->problemBlockIndex].fixFlags |= kBlockRigLinked;
            }
            chooseGaugeCameras(run.blockCount, run.blocks);
            configureSolverForObservations(adjuster, run.points.observationCount, settings.maxError);
            adjuster->setMaxIterations(static_cast<std::uint32_t>(std::max(settings.cloneStageIterations, 0)));
            adjuster->removeResidualBlocks(kAllOnes);
            // Starting at r passes over the clones, which stand first in the run's list as well.
            for (std::uint64_t i = r; i < run.cameras.size() && SUCCEEDED(hr); ++i) {
                SfmCamera* c = run.cameras.data()[i];
                const std::uint32_t index = static_cast<std::uint32_t>(c->problemBlockIndex);
                hr = addImageIntrinsicsPrior(adjuster, run.blocks[index], *c, index, true,
                                             c->problemObservationCount, settings.maxError);
                if (SUCCEEDED(hr) && !(run.blocks[index].fixFlags & (kFixRotation | kFixTranslation)))
                    hr = addNeighbourPriors(workspace, adjuster, run.blocks, c);
            }
            if (SUCCEEDED(hr)) {
                const HRESULT groups = addWindowGroupResiduals(workspace, adjuster, run.blocks);
                hr = FAILED(groups) ? groups : S_OK;
            }
            for (std::uint32_t i = 0; i < r && SUCCEEDED(hr); ++i)
                hr = addCloneResiduals(workspace, list[i], adjuster, run.blocks);
            if (SUCCEEDED(hr))
                hr = solveOnce(workspace, run, run.points.pointCount, engine.progress.get());
            if (SUCCEEDED(hr))
                writeBack(run, run.points.pointCount, w);
        }
        if (SUCCEEDED(hr))
            hr = releaseWindowClones(engine, r, r, list, component);
        if (SUCCEEDED(hr)) {
            // The folded clones leave the problem: the last cameras move into
            // their places.
            std::uint64_t n = workspace.problemCameras.size();
            // With r = 2, [c0, c1, a, b, d] first becomes [c0, d, a, b] and then [b, d, a]. The
            // order of the remaining cameras changes.
            for (std::uint32_t i = r; i-- > 0;) {
                // The stamp no longer matches the problem's, so a folded clone is not taken for
                // one of its cameras.
                list[i]->problemStamp -= 1;
                list[i] = list[--n];
            }
            hr = workspace.problemCameras.setSize(n);
        }
        if (SUCCEEDED(hr))
            hr = averageCamerasFocal(workspace.problemCameras.data(),
                                     static_cast<std::uint32_t>(workspace.problemCameras.size()));
        if (SUCCEEDED(hr))
            hr = averageCamerasDistortion(workspace.problemCameras.data(),
                                          static_cast<std::uint32_t>(workspace.problemCameras.size()));
        // The macro would return without finishing the problem. On success it is left open,
        // because the second run is built from the same problem cameras.
        if (FAILED(hr)) {
            finishProblem(workspace);
            return hr;
        }
        pass = 2;
        d = settings.squaredError;
    }
    Run run;
    hr = buildWindowRun(workspace, run);
    if (SUCCEEDED(hr) && run.points.pointCount > 0)
        hr = trimmingLoop(workspace, run, pass, d, w);
    finishProblem(workspace);
    return hr;
}

HRESULT refineWindowCameras(BundleAdjustmentWorkspace& workspace, SfmCamera* const* cameras, std::uint32_t count)
{
    if (count && !cameras)
        return E_INVALIDARG;
    if (!workspace.engine || !workspace.settings || !workspace.adjuster)
        return E_UNEXPECTED;
    const AlignmentSettings& settings = *workspace.settings;
    IBundleAdjuster* adjuster = workspace.adjuster.get();
    VM_RETURN_IF_FAILED(setProblemCameras(workspace, cameras, count));
    for (std::uint32_t i = 0; i < count; ++i)
        cameras[i]->problemObservationCount = 0;
    Run run;
    // Points are collected before the blocks here, unlike in a window run, because the neighbours
    // that need a block are the cameras that see these points.
    HRESULT hr = collectWindowPoints(workspace);
    if (SUCCEEDED(hr))
        hr = buildWindowCameraBlocksWithNeighbours(workspace, &run.blockCount, &run.blocks, &run.stamp);
    if (SUCCEEDED(hr))
        hr = buildWindowPoints(workspace, run.blocks, run.stamp, &run.points);
    if (SUCCEEDED(hr) && run.points.pointCount > 0) {
        configureSolverForObservations(adjuster, run.points.observationCount, settings.maxError);
        adjuster->setMaxIterations(static_cast<std::uint32_t>(std::max(settings.windowRefineIterations, 0)));
        adjuster->removeResidualBlocks(kAllOnes);
        hr = adjuster->setProblem(run.blocks, run.blockCount, run.points.observations, run.points.observationCount,
                                  run.points.tracks, run.points.values, run.points.pointCount);
        for (std::uint32_t i = 0; i < count && SUCCEEDED(hr); ++i) {
            SfmCamera* c = cameras[i];
            const std::uint32_t index = static_cast<std::uint32_t>(c->problemBlockIndex);
            hr = addImageIntrinsicsPrior(adjuster, run.blocks[index], *c, index, true, c->problemObservationCount,
                                         settings.maxError);
        }
        if (SUCCEEDED(hr))
            hr = validateAdjustmentProblem(run.blocks, run.blockCount, run.points.tracks, run.points.observations,
                                           run.points.observationCount, run.points.pointCount);
        // One solve without trimming and without progress reports.
        if (SUCCEEDED(hr))
            hr = adjuster->run(nullptr);
        if (SUCCEEDED(hr)) {
            // Only the cameras passed in are written, so the neighbours' records stay as they are.
            // The run's camera and owner lists were never filled, which is why writeBack is not
            // used; window numbers stay unchanged too.
            for (std::uint32_t i = 0; i < count; ++i) {
                SfmCamera* c = cameras[i];
                const AdjustedCamera& b = run.blocks[c->problemBlockIndex];
                copyParameters(b, *c->workingBlock);
                if (c->savedBlock)
                    copyParameters(b, *c->savedBlock);
            }
        }
    }
    finishProblem(workspace);
    return hr;
}

} // namespace vm
