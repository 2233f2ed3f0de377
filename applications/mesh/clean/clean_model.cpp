/*
 * Runs the clean of a whole model as three passes over one processor: key renumbering, seam repair
 * and hole closing. The public entry points wrap these passes in runModelOperation and commit only
 * when all of them succeeded. Each pass walks the parts anew with its own collector or allocator,
 * because the pass before may have changed keys and triangles. In the seam pass, the scheduler
 * builds jobs through makeCleanGroupJob, and each job calls back into runCleanGroup, which finds
 * the shared key allocator in the scheduler's operation data.
 */
#include "applications/mesh/clean/clean_model.h"

#include "applications/core/base/out_of_memory.h"
#include "applications/mesh/clean/clean_mesh.h"
#include "applications/mesh/clean/key_renumbering.h"
#include "applications/mesh/groups/model_operation_steps.h"
#include "applications/mesh/groups/part_group_lists.h"
#include "applications/mesh/holes/close_holes.h"
#include "applications/mesh/processor/model_processor.h"
#include "applications/mesh/seams/collect_model_parts.h"
#include "applications/mesh/seams/repair_edge_collector.h"

#include <new>

namespace vm {
namespace {

// Cleans one group's merged mesh: draws a key space, splits the released vertices, then removes
// triangles the split left isolated. The outputs are written only after the last step that can
// fail.
HRESULT cleanWorkingMesh(PartGroupJob& job, IPartMesh* working, IPartVertexColours* colours, IUnknown** outMesh,
                         IPartVertexColours** outColours)
{
    auto* allocator = static_cast<KeySpaceAllocator*>(job.scheduler().operationData());
    if (!working)
        return E_INVALIDARG;
    std::uint32_t space = 0;
    // Each job draws its own id, so the keys that cleanMesh numbers from 0 cannot collide with
    // those of another group.
    VM_RETURN_IF_FAILED(allocateUniqueId(*allocator, &space));
    MeshDescription d;
    VM_RETURN_IF_FAILED(readMeshArrays(working, d));
    const std::uint32_t first = job.firstReleasedVertex();
    // The released vertices are the tail of the owned range: with 100 owned and the first released
    // at 80, 20 are examined. The test keeps the unsigned difference from wrapping when none were
    // released. With a count of 0, cleanMesh still rebuilds the mesh and gives its owned vertices
    // new keys.
    const std::uint32_t count = first < d.owned.count ? d.owned.count - first : 0;
    CleanedMesh cleaned;
    VM_RETURN_IF_FAILED(cleanMesh(first, count, space, working, colours, cleaned));
    Holder<ITaggedPartMesh> result;
    Holder<IPartVertexColours> resultColours;
    VM_RETURN_IF_FAILED(
        removeIsolatedTriangles(cleaned.mesh.get(), cleaned.colours.get(), result.put(), resultColours.put()));
    // Null means that no triangle was isolated. The cleaned mesh is then wrapped, so the caller
    // gets a tagged mesh either way, and its colours are taken from the clean because the removal
    // produced none.
    if (!result) {
        VM_RETURN_IF_FAILED(wrapPartMeshWithTags(result.put(), 1, cleaned.mesh.get()));
        resultColours = std::move(cleaned.colours);
    }
    if (!result)
        return E_FAIL;
    *outMesh = result.detach();
    if (outColours)
        *outColours = resultColours.detach();
    return S_OK;
}

// Factory handed to the scheduler's init; it binds runCleanGroup as the operation of every job.
HRESULT makeCleanGroupJob(PartTaskScheduler& scheduler, std::uint32_t group, std::uint32_t count,
                          const std::uint32_t* parts, ITask** out)
{
    return createPartGroupJob(out, 1, runCleanGroup, 0, group, count, parts, &scheduler);
}

// Records the key spaces in the allocator before renumberVertexKeys draws new ones from it, so
// this order must stay.
HRESULT renumberRegionKeys(ModelProcessor& processor, IProgressReportCallback* progress)
{
    KeySpaceAllocator allocator;
    // The work is an argument of endModelStage, so it runs between begin and end, and the stage is
    // closed even when the work fails. The other stages here follow the same pattern.
    beginModelStage(progress, kStageCleanCollect, 0.4f);
    VM_RETURN_IF_FAILED(endModelStage(progress, recordKeySpaces(processor, progress, allocator)));
    beginModelStage(progress, kStageCleanPartPass, 0.6f);
    return endModelStage(progress, renumberVertexKeys(processor, allocator, progress));
}

// Repairs the flagged parts one by one first, then the seam vertices in groups. One walk over the
// parts fills both the edge collector and the allocator, and both repair steps draw their key
// spaces from that allocator.
HRESULT repairPartSeams(ModelProcessor& processor, IProgressReportCallback* progress, std::uint32_t* corrupted)
{
    KeySpaceAllocator allocator;
    RepairEdgeCollector collector;
    beginModelStage(progress, kStageCleanCollect, 0.4f);
    VM_RETURN_IF_FAILED(endModelStage(progress, collectModelParts(processor, progress, collector, &allocator)));
    // The groups are the parts around the vertices to repair; the jobs
    // release and register seam vertices in the registry of every seam.
    SeamVertexRegistry repair;
    // Two registries are in play: `repair` holds only the vertices to mend and decides the groups,
    // while the collector's own registry is the one the jobs work on. `repair` is declared before
    // the group list, which was given its address, and so outlives it.
    VM_RETURN_IF_FAILED(collector.finishRepair(repair));
    Holder<IPartGroupList> groups;
    VM_RETURN_IF_FAILED(createRegistryPartSubsetList(groups.put(), &repair));
    SeamVertexRegistry& registry = collector.registry();
    // The lock must exist before the group jobs share the registry; it is created only if it is
    // not ready yet.
    if (!registry.lockReady())
        VM_RETURN_IF_FAILED(registry.initLock());
    std::vector<std::uint32_t> flagged;
    VM_RETURN_IF_FAILED(collector.flaggedParts(flagged));
    beginModelStage(progress, kStageCleanPartPass, 0.2f);
    VM_RETURN_IF_FAILED(endModelStage(progress, repairFlaggedParts(processor, flagged, allocator, progress)));
    beginModelStage(progress, kStageCleanRun, 0.4f);
    return endModelStage(
        progress, runCleanGroups(memoryBudget(0.5), processor, groups.get(), allocator, registry, progress, corrupted));
}

// Collects the boundary edges afresh, since the seam pass may have changed them. No allocator is
// passed to the collection here, unlike in repairPartSeams.
HRESULT closeSmallHoles(ModelProcessor& processor, IProgressReportCallback* progress, std::uint32_t* corrupted)
{
    BoundaryEdgeCollector collector;
    beginModelStage(progress, kStageCleanCollect, 0.5f);
    VM_RETURN_IF_FAILED(endModelStage(progress, collectModelParts(processor, progress, collector)));
    Holder<IPartGroupList> groups;
    // The list is given the collector's address, so the collector is declared first and outlives
    // it.
    VM_RETURN_IF_FAILED(createHolePartGroupList(groups.put(), &collector));
    SeamVertexRegistry registry;
    VM_RETURN_IF_FAILED(collector.finishCollection(registry));
    if (!registry.lockReady())
        VM_RETURN_IF_FAILED(registry.initLock());
    beginModelStage(progress, kStageCleanRun, 0.5f);
    return endModelStage(progress, fillHolesByGroups(memoryBudget(0.5), kCleanHoleLimit, processor, groups.get(),
                                                     registry, progress, corrupted));
}

} // namespace

// Called by the scheduler's jobs. The outputs are cleared before any other check, so a refusal
// leaves them null.
HRESULT runCleanGroup(PartGroupJob& job, IPartMesh* working, IPartVertexColours* colours, const MergeCounters&,
                      IProgressReportCallback*, IUnknown** outMesh, IPartVertexColours** outColours)
{
    if (!outMesh)
        return E_POINTER;
    *outMesh = nullptr;
    if (outColours)
        *outColours = nullptr;
    if (!job.scheduler().operationData())
        return E_UNEXPECTED;
    HRESULT hr = S_OK;
    // An exception for lack of memory must not leave the job, so the clean runs inside the guard
    // and its answer becomes the result.
    hr = answerOutOfMemory([&] {
        hr = cleanWorkingMesh(job, working, colours, outMesh, outColours);
        return hr;
    });
    // Progress advances even when the clean failed, so the group still counts as done. The clean's
    // own failure takes precedence; otherwise a failure from the progress step is returned.
    const HRESULT progress = advanceGroupProgress(job);
    return FAILED(hr) ? hr : progress;
}

// Sets up the scheduler, fits the processor's budget to the groups and runs them, each step only
// if the one before succeeded.
HRESULT runCleanGroups(std::uint64_t budget, ModelProcessor& processor, IPartGroupList* groups,
                       KeySpaceAllocator& allocator, SeamVertexRegistry& registry, IProgressReportCallback* progress,
                       std::uint32_t* corrupted)
{
    if (!groups)
        return E_INVALIDARG;
    PartTaskScheduler scheduler;
    beginModelStage(progress, kStageInitGroups, 0.1f);
    // Reset before init, so that this run does not start from the count of an earlier pass on the
    // same processor.
    processor.progressDone = 0;
    HRESULT hr = endModelStage(
        progress, scheduler.init(&processor, groups, makeCleanGroupJob, nullptr, &registry, &allocator, progress));
    if (SUCCEEDED(hr))
        hr = fitBudgetToGroups(processor, groups);
    if (SUCCEEDED(hr)) {
        beginModelStage(progress, kStageRunGroups, 0.8f);
        hr = endModelStage(progress, scheduler.runGroups(budget));
    }
    // Counted on failure too, so the caller learns how many parts are corrupted even when the run
    // stopped early.
    if (corrupted)
        *corrupted = countCorruptedParts(processor);
    return hr;
}

// Leaves the processor open on success and on failure; closing it is up to the caller.
HRESULT cleanModelStages(IReconstruction* model, IProgressReportCallback* progress, std::uint32_t* corrupted,
                         ModelProcessor& processor)
{
    if (!model)
        return E_INVALIDARG;
    // The processor is opened with a budget fraction of 0.25, while the group runs ask for 0.5
    // each.
    VM_RETURN_IF_FAILED(openModelProcessor(processor, kProcessColours, memoryBudget(0.25), model, progress));
    std::uint32_t count = 0;
    beginModelStage(progress, kStageCleanRun, 0.3f);
    VM_RETURN_IF_FAILED(endModelStage(progress, renumberRegionKeys(processor, progress)));
    beginModelStage(progress, kStageRepairSeams, 0.3f);
    VM_RETURN_IF_FAILED(endModelStage(progress, repairPartSeams(processor, progress, &count)));
    beginModelStage(progress, kStageCloseSmallHoles, 0.4f);
    // Both repair passes report into the local count. The caller's value is written only after all
    // passes succeeded and is left untouched otherwise.
    VM_RETURN_IF_FAILED(endModelStage(progress, closeSmallHoles(processor, progress, &count)));
    if (corrupted)
        *corrupted = count;
    return S_OK;
}

// *out is cleared before the operation starts, and commitAsNewModel is reached only when every
// pass succeeded.
HRESULT cleanModelToNew(IReconstruction* model, IProgressReportCallback* progress, IReconstruction** out,
                        std::uint32_t* corrupted)
{
    if (!model || !out)
        return E_INVALIDARG;
    *out = nullptr;
    return runModelOperation(out, [&](ModelProcessor& processor) -> HRESULT {
        beginModelStage(progress, kStageCleanPasses, 0.9f);
        HRESULT hr = endModelStage(progress, cleanModelStages(model, progress, corrupted, processor));
        if (SUCCEEDED(hr)) {
            beginModelStage(progress, kStageCleanCommit, 0.1f);
            hr = endModelStage(progress, commitAsNewModel(processor, out, progress, nullptr));
        }
        return hr;
    });
}

// Same passes as cleanModelToNew, but there is no output model, hence the null first argument. A
// failed or cancelled pass skips commitInPlace.
HRESULT cleanModelInPlace(IReconstruction* model, IProgressReportCallback* progress, std::uint32_t* corrupted)
{
    if (!model)
        return E_INVALIDARG;
    return runModelOperation(nullptr, [&](ModelProcessor& processor) -> HRESULT {
        beginModelStage(progress, kStageCleanPasses, 0.9f);
        HRESULT hr = endModelStage(progress, cleanModelStages(model, progress, corrupted, processor));
        if (SUCCEEDED(hr)) {
            beginModelStage(progress, kStageCleanCommit, 0.1f);
            hr = endModelStage(progress, commitInPlace(processor, progress));
        }
        return hr;
    });
}

} // namespace vm
