/*
 * Reduces a model, or a selected region of one, in two passes: first the parts by themselves, then
 * either the parts joined into one mesh or overlapping part groups run by a scheduler. The
 * scheduler carries one SimplificationBudget as its operation data, and the group jobs read it
 * back and lower its shared count, so triangles removed in one group bring the others closer to
 * stopping. Seam vertices must be collected into the registry, and the registry's lock made ready,
 * before the scheduler starts. A selection is reduced in a separate working processor, and its
 * result is then merged into a second processor opened on the same model, which is the one
 * committed.
 */
#include "applications/mesh/simplify/simplify_groups.h"

#include "applications/core/base/out_of_memory.h"
#include "applications/document/modelstore/tagged_part_mesh.h"
#include "applications/mesh/groups/model_operation_steps.h"
#include "applications/mesh/groups/part_group_lists.h"
#include "applications/mesh/holes/close_holes.h"
#include "applications/mesh/processor/model_processor.h"
#include "applications/mesh/region/merge_back.h"
#include "applications/mesh/region/region_extract.h"
#include "applications/mesh/seams/collect_model_parts.h"
#include "applications/mesh/simplify/simplify_engine.h"
#include "applications/mesh/simplify/simplify_parts.h"
#include "applications/mesh/structures/mesh_description.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

namespace vm {
namespace {

// Turns a group's merged mesh into engine input, reduces it with the own-region variant and
// returns it as a tagged mesh. The out pointers are cleared before any work, so an early failure
// leaves no stale pointer behind. The scheduler's operation data must be a SimplificationBudget,
// because the cast is unchecked.
HRESULT simplifyWorkingMesh(PartGroupJob& job, IPartMesh* working, IPartVertexColours* colours, IUnknown** outMesh,
                            IPartVertexColours** outColours)
{
    if (!outMesh)
        return E_POINTER;
    *outMesh = nullptr;
    if (colours && !outColours)
        return E_POINTER;
    if (outColours)
        *outColours = nullptr;
    auto* run = static_cast<SimplificationBudget*>(job.scheduler().operationData());
    if (!run || !working)
        return E_FAIL;
    MeshDescription d;
    VM_RETURN_IF_FAILED(getMeshDescription(working, d));

    SimplifyInput input;
    SimplificationTarget target;
    VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
        input.positions.assign(d.positions, d.positions + d.vertexTotal);
        const auto* triangles = reinterpret_cast<const MeshTriangle*>(d.triangles);
        input.triangles.assign(triangles, triangles + d.triangleTotal);
        // The merged triangles come part by part: a triangle's region is
        // its part's position in the group's list.
        const std::vector<std::uint32_t>& perPart = job.partTriangleCounts();
        // Triangles that no part accounts for keep kNoRegion. With part counts {3, 2} and six
        // triangles the table becomes 0, 0, 0, 1, 1, kNoRegion.
        target.triangleRegions.assign(d.triangleTotal, kNoRegion);
        std::uint32_t next = 0;
        for (std::uint32_t k = 0; k < perPart.size(); ++k) {
            // The second condition keeps the writes inside the table if the part counts add up to
            // more than the mesh holds.
            for (std::uint32_t t = 0; t < perPart[k] && next < d.triangleTotal; ++t)
                target.triangleRegions[next++] = k;
            const std::uint32_t part = job.parts()[k];
            // Targets and counts are pushed together so that both are indexed by k, the position
            // in the group's list, and not by part number. A part beyond the budget's table gets
            // target 0.
            target.regionTargets.push_back(part < run->partTargets.size() ? run->partTargets[part] : 0);
            target.regionCounts.push_back(perPart[k]);
            // The own region is a position too: for group 7 with the parts {4, 7} it is 1.
            if (part == job.group())
                target.ownRegion = k;
        }
        return S_OK;
    }));
    // A group without parts has no region to reduce, and ownRegion would point at nothing.
    if (target.regionCounts.empty())
        return E_FAIL;
    // Vertices from this index on are borders to the engine: they keep their exact positions,
    // which is what lets the reduced group fit its neighbours again.
    input.movable = d.owned.count;
    Float4* colourData = nullptr;
    std::uint32_t colourCount = 0;
    if (colours)
        VM_RETURN_IF_FAILED(colours->getColours(&colourData, &colourCount));
    // The engine needs one colour per vertex or none, so an array that is too short leaves the
    // input colours empty.
    if (colourData && colourCount >= d.vertexTotal) {
        VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
            input.colours.assign(colourData, colourData + d.vertexTotal);
            return S_OK;
        }));
    }
    target.counts = &run->counts;
    // Read after the copying above, just before the run, because other engines may lower the
    // shared count in the meantime and this one stops by the value it last saw.
    target.lastCurrent = run->counts.current.load();

    SimplifyOutput result;
    // The minimum of 0 gives the group no floor of its own; the shared target, the region quotas
    // and the edge length limit hold it back.
    VM_RETURN_IF_FAILED(simplifyOwnRegion(input, 0, run->edgeLengthLimit, target, result));

    Holder<IPartMesh> reduced;
    VM_RETURN_IF_FAILED(buildSimplifiedPartMesh(d, working->getOrigin(), result, colourData, colourCount, reduced.put(),
                                                colours ? outColours : nullptr));
    // The write-back sends each triangle home by its working triangle.
    Holder<ITaggedPartMesh> tagged;
    VM_RETURN_IF_FAILED(wrapPartMeshWithTags(tagged.put(), 0, reduced.get()));
    std::uint32_t tagCount = 0;
    std::uint32_t* tags = nullptr;
    VM_RETURN_IF_FAILED(tagged->getTriangleTags(&tagCount, &tags));
    // The tags are overwritten in place below, so the array must hold exactly one entry per output
    // triangle.
    if (tagCount != result.triangleSource.size())
        return E_UNEXPECTED;
    // If output triangle 5 came from working triangle 9, its tag becomes 9. An empty result skips
    // the copy, since data() of an empty vector may be null and memcpy must not be given a null
    // pointer even for zero bytes.
    if (tagCount)
        std::memcpy(tags, result.triangleSource.data(), sizeof(std::uint32_t) * tagCount);
    *outMesh = tagged.detach();
    return S_OK;
}

// The scheduler calls this to make the job for a group; it binds runSimplifyGroup as the job's
// work.
HRESULT makeSimplifyGroupJob(PartTaskScheduler& scheduler, std::uint32_t group, std::uint32_t count,
                             const std::uint32_t* parts, ITask** out)
{
    return createPartGroupJob(out, 1, runSimplifyGroup, 0, group, count, parts, &scheduler);
}

// Part i's group over the parts of a region that kept triangles: an empty
// part's group is taken from the start and no group lists an empty part.
class RegionPartGroups final : public ExplicitPartGroupList<RegionPartGroups> {
public:
    // Copies the inner lists without their empty parts and keeps no reference to inner. If part 2
    // is empty, an inner group {0, 1, 2} is stored as {0, 1}, and group 2 itself stays empty and
    // taken.
    HRESULT init(IPartGroupList* inner, ModelProcessor* processor)
    {
        const std::uint32_t n = inner->groupCount();
        return answerOutOfMemory([&] {
            std::vector<std::uint8_t> kept(partCount(*processor), 0);
            for (std::uint32_t p = 0; p < kept.size(); ++p) {
                const ModelPartInfo* record = partRecord(*processor, p);
                kept[p] = record && record->hasMesh && record->triangleCount > 0 ? 1 : 0;
            }
            groups_.resize(n);
            // Each group starts as taken and is released only once its list is filled, so a group
            // skipped below is not handed out as work.
            taken_.assign(n, 1);
            for (std::uint32_t g = 0; g < n; ++g) {
                // Group g belongs to part g, so the same index looks up whether that part kept
                // triangles.
                if (g >= kept.size() || !kept[g])
                    continue;
                std::uint32_t count = 0;
                const std::uint32_t* parts = nullptr;
                VM_RETURN_IF_FAILED(inner->groupParts(g, &count, &parts));
                for (std::uint32_t k = 0; k < count; ++k)
                    if (parts[k] < kept.size() && kept[parts[k]])
                        groups_[g].push_back(parts[k]);
                taken_[g] = 0;
            }
            return S_OK;
        });
    }
};

// Runs the group pass over a budget and registry owned by the caller, which must both outlive the
// run because the scheduler is given only their addresses.
HRESULT runSimplifyScheduler(std::uint64_t jobBudget, ModelProcessor& processor, SimplificationBudget& budget,
                             IPartGroupList* groups, SeamVertexRegistry& registry, IProgressReportCallback* progress)
{
    PartTaskScheduler scheduler;
    beginModelStage(progress, kStageInitGroups, 0.1f);
    processor.progressDone = 0;
    // The result passes through endModelStage, so the stage is closed before a failure returns
    // early.
    VM_RETURN_IF_FAILED(endModelStage(
        progress, scheduler.init(&processor, groups, makeSimplifyGroupJob, nullptr, &registry, &budget, progress)));
    // Fitted before runGroups, because the jobs read the budget as soon as they run.
    VM_RETURN_IF_FAILED(fitBudgetToGroups(processor, groups));
    beginModelStage(progress, kStageRunGroups, 0.8f);
    return endModelStage(progress, scheduler.runGroups(jobBudget));
}

constexpr std::uint32_t kStageSimplifyRegion = 0x2048;

} // namespace

// Progress advances even when the group failed, so the group still counts as handled. The
// simplifier's error takes precedence; an error from the progress step is returned only if the
// group itself succeeded.
HRESULT runSimplifyGroup(PartGroupJob& job, IPartMesh* working, IPartVertexColours* colours, const MergeCounters&,
                         IProgressReportCallback*, IUnknown** outMesh, IPartVertexColours** outColours)
{
    const HRESULT hr = simplifyWorkingMesh(job, working, colours, outMesh, outColours);
    const HRESULT progress = advanceGroupProgress(job);
    return FAILED(hr) ? hr : progress;
}

// The group pass for a processor that already has its source. The target is the final count for
// the whole model, not a further amount to remove.
HRESULT simplifyGroupsInProcessor(std::uint64_t jobBudget, ModelProcessor& processor, std::uint64_t target,
                                  double edgeLengthLimit, IProgressReportCallback* progress)
{
    if (!processor.source)
        return E_FAIL;
    SimplificationBudget budget;
    VM_RETURN_IF_FAILED(initSimplificationBudget(budget, target, edgeLengthLimit, &processor));
    PartEdgeCollector collector;
    beginModelStage(progress, kStageSimplifyCollect, 0.1f);
    VM_RETURN_IF_FAILED(endModelStage(progress, collectModelParts(processor, progress, collector)));
    SeamVertexRegistry registry;
    VM_RETURN_IF_FAILED(collector.finishCollection(registry));
    // The registry is shared by the group jobs, so its lock has to exist before the scheduler gets
    // it.
    if (!registry.lockReady())
        VM_RETURN_IF_FAILED(registry.initLock());
    Holder<IPartGroupList> groups;
    VM_RETURN_IF_FAILED(createPartBoxNeighbours(groups.put(), processor.source.get()));
    beginModelStage(progress, kStageSimplifyGroups, 0.4f);
    return endModelStage(progress,
                         runSimplifyScheduler(jobBudget, processor, budget, groups.get(), registry, progress));
}

// Reduces a whole model. The stage shares add up to 1 on both paths: 0.4 for the parts and 0.6 for
// the joined mesh, or 0.4 for the parts, 0.1 and 0.4 inside simplifyGroupsInProcessor and 0.1 for
// the commit.
HRESULT simplifyModelInParts(IReconstruction* model, const SimplificationParams& params, bool oneMesh,
                             IProgressReportCallback* progress, IReconstruction** out, std::uint32_t* corrupted)
{
    if (!model || !out)
        return E_INVALIDARG;
    *out = nullptr;
    if (corrupted)
        *corrupted = 0;
    const ReconstructionHeader* header = model->getHeader();
    const std::uint64_t total = header ? header->totalTriangles : 0;
    const std::uint64_t target = simplifyTargetCount(total, params.relative, params.absolute);
    // Nothing has to go, so the model takes the restore path. A model without a header or
    // triangles has total 0 and lands here as well, since no unsigned target is below 0.
    if (target >= total)
        return restoreModel(model, progress, out, corrupted);

    return runModelOperation(
        kProcessColours, memoryBudget(0.25), model, progress, out, [&](ModelProcessor& processor) -> HRESULT {
            beginModelStage(progress, kStageSimplifyParts, 0.4f);
            HRESULT hr = endModelStage(progress, simplifyPartsFirst(memoryBudget(0.5), processor, params, progress));
            if (SUCCEEDED(hr) && oneMesh) {
                Holder<IReconstruction> reduced;
                beginModelStage(progress, kStageSimplifyGroups, 0.6f);
                hr = buildResultFromNonEmptyParts(&processor, reduced.put());
                // Target and total are those of the original model. With 1000 triangles, a target
                // of 400 and 600 left after the parts pass, the joined run still gets 400 and
                // 1000.
                if (SUCCEEDED(hr))
                    hr = simplifyJoinedModel(reduced.get(), target, total, params.edgeLengthLimit, out);
                hr = endModelStage(progress, hr);
                // The parts reduced on the way are joined into the new model; their
                // stored records are not needed any more.
                reduced.reset();
                // Comes after reduced is released, so this function no longer holds the model
                // built from these parts when they are discarded.
                if (SUCCEEDED(hr))
                    discardResultParts(processor);
                // The joined model was never stored: it is only let go.
                if (FAILED(hr) && *out) {
                    (*out)->Release();
                    *out = nullptr;
                }
            } else if (SUCCEEDED(hr)) {
                hr = simplifyGroupsInProcessor(memoryBudget(0.5), processor, target, params.edgeLengthLimit, progress);
                if (SUCCEEDED(hr) && corrupted)
                    *corrupted = countCorruptedParts(processor);
                if (SUCCEEDED(hr))
                    hr = commitModelStage(processor, progress, 0.1f, out);
            }
            return hr;
        });
}

// Reduces the selected triangles in the working processor region and then merges them back into a
// fresh pass over the model.
HRESULT simplifySelection(IReconstruction* model, const SimplificationParams& params, IUnknown* selection,
                          IProgressReportCallback* progress, IReconstruction** out, std::uint32_t* corrupted)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (corrupted)
        *corrupted = 0;
    if (!model || !selection)
        return E_INVALIDARG;
    Holder<ISelectionSet> set;
    if (FAILED(selection->QueryInterface(ISelectionSet::IID_, reinterpret_cast<void**>(set.put()))) || !set)
        return E_INVALIDARG;
    ModelProcessor region;
    ModelProcessorScope regionScope;
    // From here on a failure is carried in hr instead of returned, so the cleanup at the end is
    // still reached.
    HRESULT hr = regionScope.open(region, kProcessColours, memoryBudget(0.25), model, progress);
    Holder<ITriangleSelectionParts> triangles;
    Holder<IPartGroupList> groups;
    SeamVertexRegistry registry;
    if (SUCCEEDED(hr)) {
        BoundaryEdgeCollector collector;
        beginModelStage(progress, kStageSimplifyRegion, 0.1f);
        hr = extractSelectionRegion(region, set.get(), progress, collector, triangles.put());
        if (SUCCEEDED(hr))
            hr = collector.finishCollection(registry);
        if (SUCCEEDED(hr) && !registry.lockReady())
            hr = registry.initLock();
        Holder<IPartGroupList> neighbours;
        if (SUCCEEDED(hr))
            hr = createPartBoxNeighbours(neighbours.put(), region.source.get());
        // Wrapping the neighbour lists keeps parts without selected triangles out of the group
        // run. The lists are copied, so neighbours can go at the end of this block.
        if (SUCCEEDED(hr))
            hr = createObject<IPartGroupList, RegionPartGroups>(groups.put(), neighbours.get(), &region);
        hr = endModelStage(progress, hr);
    }
    std::uint64_t selected = 0;
    // hr is tested first because triangles may be null after a failure.
    for (std::uint32_t p = 0; SUCCEEDED(hr) && p < partCount(region); ++p)
        selected += triangles->rowSelectedCount(p);
    // The target is measured against the selection: with 200 triangles selected in a model of
    // 10000, it is worked out from 200.
    const std::uint64_t target = simplifyTargetCount(selected, params.relative, params.absolute);
    // If this is false without an error, both reduction passes are skipped but the merge below
    // still runs, so the caller gets a model all the same.
    const bool reduce = SUCCEEDED(hr) && selected > 0 && target < selected;
    if (reduce) {
        beginModelStage(progress, kStageSimplifyParts, 0.4f);
        hr = endModelStage(progress, simplifyPartsFirst(memoryBudget(0.5), region, params, progress, selected));
    }
    if (reduce && SUCCEEDED(hr)) {
        SimplificationBudget budget;
        // Set before the budget is initialised, so the group pass has the same base count that the
        // parts pass was given.
        budget.baseTotal = selected;
        hr = initSimplificationBudget(budget, target, params.edgeLengthLimit, &region);
        if (SUCCEEDED(hr)) {
            beginModelStage(progress, kStageSimplifyCollect, 0.2f);
            hr = endModelStage(
                progress, runSimplifyScheduler(memoryBudget(0.5), region, budget, groups.get(), registry, progress));
        }
    }
    // The region must still be open here, because the merge reads the reduced triangles from it.
    if (SUCCEEDED(hr))
        hr = runModelOperation(
            kProcessColours, memoryBudget(0.25), model, progress, out, [&](ModelProcessor& merged) -> HRESULT {
                beginModelStage(progress, kStageRunGroups, 0.1f);
                HRESULT merging = endModelStage(progress, runMergeBack(merged, region, triangles.get(), progress));
                if (SUCCEEDED(merging) && corrupted)
                    *corrupted = countCorruptedParts(merged);
                if (SUCCEEDED(merging))
                    merging = commitModelStage(merged, progress, 0.1f, out);
                return merging;
            });
    // The groups and the selection were made from region, so they are released before its results
    // are discarded and its scope is closed.
    groups.reset();
    triangles.reset();
    // The working copy is never committed.
    discardResultParts(region);
    regionScope.close();
    return hr;
}

} // namespace vm
