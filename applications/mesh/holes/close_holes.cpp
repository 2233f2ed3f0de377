/*
 * Closes holes in a model, or in a selected region of it, by sorting the holes into groups of
 * parts and running one job per group. Both entry points collect boundary edges, turn them into a
 * group list and a seam registry, and hand these to fillHolesByGroups, whose scheduler brings each
 * group to fillWorkingMesh. The registry is shared by the jobs and is changed under its lock. For
 * a selection the work is done on a second processor and merged into the model afterwards.
 * restoreModel fills nothing and just commits the model it opened.
 */
#include "applications/mesh/holes/close_holes.h"

#include "applications/document/modelstore/tagged_part_mesh.h"
#include "applications/mesh/blocks/part_mesh_arrays.h"
#include "applications/mesh/groups/model_operation_steps.h"
#include "applications/mesh/groups/part_adjacency.h"
#include "applications/mesh/holes/hole_filler.h"
#include "applications/mesh/processor/model_processor.h"
#include "applications/mesh/region/merge_back.h"
#include "applications/mesh/region/region_extract.h"
#include "applications/mesh/seams/collect_model_parts.h"

namespace vm {
namespace {

HRESULT fillWorkingMesh(PartGroupJob& job, IPartMesh* working, IPartVertexColours* colours, IUnknown** outMesh,
                        IPartVertexColours** outColours)
{
    // The outputs are cleared before any step that can fail, so a caller finds null there after an
    // error.
    if (!outMesh)
        return E_POINTER;
    *outMesh = nullptr;
    // A place for colours is required only when colours come in.
    if (colours && !outColours)
        return E_POINTER;
    if (outColours)
        *outColours = nullptr;
    if (!working)
        return E_FAIL;
    Holder<ITaggedPartMesh> mesh;
    VM_RETURN_IF_FAILED(wrapPartMeshWithTags(mesh.put(), 1, working));
    MeshDescription d;
    VM_RETURN_IF_FAILED(readPartMeshArrays(mesh.get(), d));
    // The filler gets the address of this table, so the table is declared first and outlives it.
    CornerTwinTable twins;
    VM_RETURN_IF_FAILED(twins.build(d));
    HoleFiller filler;
    VM_RETURN_IF_FAILED(filler.init(job.parameter(), d, &twins));
    // A mesh without open corners is still passed on, so the group has a result to write back.
    if (filler.openCornerCount() > 0)
        VM_RETURN_IF_FAILED(filler.fillHoles());
    if (!filler.newTriangles().empty()) {
        Holder<IPartMeshEdit> edit;
        VM_RETURN_IF_FAILED(mesh->QueryInterface(IPartMeshEdit::IID_, reinterpret_cast<void**>(edit.put())));
        // All new triangles go in with one call, after the filler has finished reading the arrays
        // described by d.
        VM_RETURN_IF_FAILED(edit->insertTriangles(static_cast<std::uint32_t>(filler.newTriangles().size()),
                                                  filler.newTriangles().data()));
    }
    const std::vector<VertexKey> keys = filler.filledVertexKeys();
    // The vertices around a filled hole no longer lie on an open border, so their keys leave the
    // registry. Other group jobs may be doing the same at this moment, hence the lock.
    if (SeamVertexRegistry* registry = job.scheduler().registry()) {
        std::lock_guard<std::mutex> guard(registry->lock());
        for (const VertexKey& key : keys)
            registry->removeKey(key);
    }
    *outMesh = mesh.detach();
    // Filling adds triangles but no vertices, so the colours still fit and the same object is
    // returned with one more reference.
    if (colours) {
        colours->AddRef();
        *outColours = colours;
    }
    return S_OK;
}

// The collected holes as part groups, with the seam registry finished and
// ready to lock.
HRESULT groupCollectedHoles(BoundaryEdgeCollector& collector, Holder<IPartGroupList>& groups,
                            SeamVertexRegistry& registry)
{
    VM_RETURN_IF_FAILED(createHolePartGroupList(groups.put(), &collector));
    VM_RETURN_IF_FAILED(collector.finishCollection(registry));
    // Each job that fills holes locks the registry, so the lock has to exist before the scheduler
    // starts.
    if (!registry.lockReady())
        VM_RETURN_IF_FAILED(registry.initLock());
    return S_OK;
}

} // namespace

HRESULT runCloseHolesGroup(PartGroupJob& job, IPartMesh* working, IPartVertexColours* colours, const MergeCounters&,
                           IProgressReportCallback*, IUnknown** outMesh, IPartVertexColours** outColours)
{
    const HRESULT hr = fillWorkingMesh(job, working, colours, outMesh, outColours);
    // Progress moves on even when filling failed; the filling error then takes precedence over one
    // from the progress call.
    const HRESULT progress = advanceGroupProgress(job);
    return FAILED(hr) ? hr : progress;
}

HRESULT makeCloseHolesGroupJob(PartTaskScheduler& scheduler, std::uint32_t group, std::uint32_t count,
                               const std::uint32_t* parts, ITask** out)
{
    // The untyped parameter is the address of maximumHoleSize in fillHolesByGroups, so the type
    // here and the type there must change together.
    const auto* maximum = static_cast<const std::int32_t*>(scheduler.parameter());
    if (!maximum)
        return E_INVALIDARG;
    return createPartGroupJob(out, 1, runCloseHolesGroup, *maximum, group, count, parts, &scheduler);
}

HRESULT fillHolesByGroups(std::uint64_t budget, std::int32_t maximumHoleSize, ModelProcessor& processor,
                          IPartGroupList* groups, SeamVertexRegistry& registry, IProgressReportCallback* progress,
                          std::uint32_t* count)
{
    PartTaskScheduler scheduler;
    beginModelStage(progress, kStageInitGroups, 0.1f);
    // The group jobs advance this counter, so it starts from zero for each run.
    processor.progressDone = 0;
    HRESULT hr = scheduler.init(&processor, groups, makeCloseHolesGroupJob, &maximumHoleSize, &registry, nullptr,
                                progress);
    // Called on failure too, so that each begun stage is also ended; the code it returns decides
    // whether to go on.
    hr = endModelStage(progress, hr);
    if (SUCCEEDED(hr))
        hr = fitBudgetToGroups(processor, groups);
    if (SUCCEEDED(hr)) {
        beginModelStage(progress, kStageRunGroups, 0.5f);
        hr = endModelStage(progress, scheduler.runGroups(budget));
    }
    // Written even when the run failed. It counts corrupted parts, not holes.
    if (count)
        *count = countCorruptedParts(processor);
    return hr;
}

HRESULT closeHolesInModel(std::int32_t maximumHoleSize, IReconstruction* model, IProgressReportCallback* progress,
                          IReconstruction** out, std::uint32_t* count)
{
    if (!model || !out)
        return E_INVALIDARG;
    *out = nullptr;
    return runModelOperation(
        kProcessColours, memoryBudget(0.25), model, progress, out, [&](ModelProcessor& processor) -> HRESULT {
            Holder<IPartGroupList> groups;
            // Declared outside the block below because the jobs still need it after the collector
            // is gone.
            SeamVertexRegistry registry;
            HRESULT hr = S_OK;
            {
                // The collector lives only in this block, which frees its edges before filling
                // starts. From then on the groups and the registry have to do without it.
                BoundaryEdgeCollector collector;
                beginModelStage(progress, kStageCollectHoles, 0.3f);
                hr = endModelStage(progress, collectModelParts(processor, progress, collector));
                if (SUCCEEDED(hr))
                    hr = groupCollectedHoles(collector, groups, registry);
            }
            if (SUCCEEDED(hr)) {
                // The shares 0.3, 0.6 and 0.1 of this operation add up to 1, so a new stage has to
                // take its share from the others.
                beginModelStage(progress, kStageFillHoles, 0.6f);
                hr = endModelStage(progress, fillHolesByGroups(memoryBudget(0.5), maximumHoleSize, processor,
                                                               groups.get(), registry, progress, count));
            }
            if (SUCCEEDED(hr))
                hr = commitModelStage(processor, progress, 0.1f, out);
            return hr;
        });
}

HRESULT closeHolesInSelection(std::int32_t maximumHoleSize, IReconstruction* model, IUnknown* selection,
                              IProgressReportCallback* progress, IReconstruction** out, std::uint32_t* count)
{
    // Checked ahead of the other arguments so that the output can be cleared before they are
    // refused.
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!model || !selection)
        return E_INVALIDARG;
    Holder<ISelectionSet> set;
    if (FAILED(selection->QueryInterface(ISelectionSet::IID_, reinterpret_cast<void**>(set.put()))) || !set)
        return E_INVALIDARG;
    ModelProcessor working;
    ModelProcessorScope workingScope;
    // From here on errors are kept in hr instead of being returned, so the clean-up at the end is
    // reached on each of these paths.
    HRESULT hr = workingScope.open(working, kProcessColours, memoryBudget(0.3), model, progress);
    Holder<ITriangleSelectionParts> triangles;
    Holder<IPartGroupList> groups;
    SeamVertexRegistry registry;
    if (SUCCEEDED(hr)) {
        BoundaryEdgeCollector collector;
        beginModelStage(progress, kStageCollectHoles, 0.3f);
        hr = endModelStage(progress, extractSelectionRegion(working, set.get(), progress, collector, triangles.put()));
        if (SUCCEEDED(hr))
            hr = groupCollectedHoles(collector, groups, registry);
    }
    if (SUCCEEDED(hr)) {
        beginModelStage(progress, kStageFillHoles, 0.5f);
        hr = endModelStage(progress, fillHolesByGroups(memoryBudget(0.5), maximumHoleSize, working, groups.get(),
                                                       registry, progress, count));
    }
    // Opens the unchanged model a second time and puts the filled region into it. The working
    // processor is read during the merge and must stay open until then.
    if (SUCCEEDED(hr))
        hr = runModelOperation(
            kProcessColours, memoryBudget(0.3), model, progress, out, [&](ModelProcessor& merged) -> HRESULT {
                beginModelStage(progress, kStageRunGroups, 0.1f);
                HRESULT merging = endModelStage(progress, runMergeBack(merged, working, triangles.get(), progress));
                // Replaces the number fillHolesByGroups found in the working copy by that of the
                // merged model, which is the one handed out.
                if (SUCCEEDED(merging) && count)
                    *count = countCorruptedParts(merged);
                if (SUCCEEDED(merging))
                    merging = commitModelStage(merged, progress, 0.1f, out);
                return merging;
            });
    // The groups and the selected triangles are let go before the processor they were made from is
    // emptied and closed.
    groups.reset();
    triangles.reset();
    // The working copy is never committed.
    discardResultParts(working);
    workingScope.close();
    return hr;
}

HRESULT restoreModel(IReconstruction* model, IProgressReportCallback* progress, IReconstruction** out,
                     std::uint32_t* count)
{
    if (!model || !out)
        return E_INVALIDARG;
    *out = nullptr;
    return runModelOperation(kProcessColours | kProcessTextureMaps, memoryBudget(0.25), model, progress, out,
                             [&](ModelProcessor& processor) -> HRESULT {
                                 // Counted before the commit, while the processor still stands as
                                 // it was opened.
                                 if (count)
                                     *count = countCorruptedParts(processor);
                                 return commitModelStage(processor, progress, 1.0f, out);
                             });
}

} // namespace vm
