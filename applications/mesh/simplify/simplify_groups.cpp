#include "applications/mesh/simplify/simplify_groups.h"

#include "applications/document/modelstore/tagged_part_mesh.h"
#include "applications/mesh/groups/model_operation_steps.h"
#include "applications/mesh/groups/part_group_lists.h"
#include "applications/mesh/holes/close_holes.h"
#include "applications/mesh/processor/model_processor.h"
#include "applications/mesh/seams/collect_model_parts.h"
#include "applications/mesh/seams/mesh_description.h"
#include "applications/mesh/simplify/simplify_engine.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

namespace vm {
namespace {

struct SimplifyRun {
    SimplificationCounts counts;
    std::vector<std::uint32_t> shares;
    double edgeLengthLimit = 0.0;
};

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
    auto* run = static_cast<SimplifyRun*>(job.scheduler().operationData());
    if (!run || !working)
        return E_FAIL;
    MeshDescription d;
    VM_RETURN_IF_FAILED(getMeshDescription(working, d));

    SimplifyInput input;
    SimplificationTarget target;
    try {
        input.positions.assign(d.positions, d.positions + d.vertexTotal);
        const auto* triangles = reinterpret_cast<const MeshTriangle*>(d.triangles);
        input.triangles.assign(triangles, triangles + d.triangleTotal);
        // The merged triangles come part by part: a triangle's region is
        // its part's position in the group's list.
        const std::vector<std::uint32_t>& perPart = job.partTriangleCounts();
        target.triangleRegions.assign(d.triangleTotal, kNoRegion);
        std::uint32_t next = 0;
        for (std::uint32_t k = 0; k < perPart.size(); ++k) {
            for (std::uint32_t t = 0; t < perPart[k] && next < d.triangleTotal; ++t)
                target.triangleRegions[next++] = k;
            const std::uint32_t part = job.parts()[k];
            target.regionTargets.push_back(part < run->shares.size() ? run->shares[part] : 0);
            target.regionCounts.push_back(perPart[k]);
            if (part == job.group())
                target.ownRegion = k;
        }
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    if (target.regionCounts.empty())
        return E_FAIL;
    input.movable = d.owned.count;
    target.counts = &run->counts;
    target.lastCurrent = run->counts.current.load();

    SimplifyOutput result;
    VM_RETURN_IF_FAILED(simplifyOwnRegion(input, 0, run->edgeLengthLimit, target, result));

    Float4* colourData = nullptr;
    std::uint32_t colourCount = 0;
    if (colours)
        VM_RETURN_IF_FAILED(colours->getColours(&colourData, &colourCount));
    Holder<IPartMesh> reduced;
    VM_RETURN_IF_FAILED(buildSimplifiedPartMesh(d, working->getOrigin(), result, colourData, colourCount, reduced.put(),
                                                colours ? outColours : nullptr));
    // The write-back sends each triangle home by its working triangle.
    Holder<ITaggedPartMesh> tagged;
    VM_RETURN_IF_FAILED(wrapPartMeshWithTags(tagged.put(), 0, reduced.get()));
    std::uint32_t tagCount = 0;
    std::uint32_t* tags = nullptr;
    VM_RETURN_IF_FAILED(tagged->getTriangleTags(&tagCount, &tags));
    if (tagCount != result.triangleSource.size())
        return E_UNEXPECTED;
    if (tagCount)
        std::memcpy(tags, result.triangleSource.data(), sizeof(std::uint32_t) * tagCount);
    *outMesh = tagged.detach();
    return S_OK;
}

HRESULT makeSimplifyGroupJob(PartTaskScheduler& scheduler, std::uint32_t group, std::uint32_t count,
                             const std::uint32_t* parts, ITask** out)
{
    return createPartGroupJob(out, 1, runSimplifyGroup, 0, group, count, parts, &scheduler);
}

} // namespace

HRESULT runSimplifyGroup(PartGroupJob& job, IPartMesh* working, IPartVertexColours* colours, const MergeCounters&,
                         IProgressReportCallback*, IUnknown** outMesh, IPartVertexColours** outColours)
{
    const HRESULT hr = simplifyWorkingMesh(job, working, colours, outMesh, outColours);
    const HRESULT progress = advanceGroupProgress(job);
    return FAILED(hr) ? hr : progress;
}

HRESULT simplifyPartGroups(IReconstruction* model, const SimplificationParams& params,
                           IProgressReportCallback* progress, IReconstruction** out, std::uint32_t* corrupted)
{
    if (!model || !out)
        return E_INVALIDARG;
    *out = nullptr;
    if (corrupted)
        *corrupted = 0;
    const ReconstructionHeader* header = model->getHeader();
    const std::uint64_t total = header ? header->totalTriangles : 0;
    SimplifyRun run;
    run.counts.target = simplifyTargetCount(total, params.relative, params.absolute);
    run.counts.initial = total;
    run.counts.current = total;
    run.edgeLengthLimit = params.edgeLengthLimit;
    if (run.counts.target >= total)
        return restoreModel(model, progress, out, corrupted);
    std::vector<std::uint64_t> partTriangles;
    for (const PartFigures& part : modelPartFigures(model))
        partTriangles.push_back(part.triangles);
    run.shares = sharePartTargets(run.counts.target, total, partTriangles);

    ModelProcessor processor;
    HRESULT hr = openModelProcessor(processor, kProcessColours, memoryBudget(0.25), model, progress);
    PartEdgeCollector collector;
    SeamVertexRegistry registry;
    Holder<IPartGroupList> groups;
    if (SUCCEEDED(hr)) {
        beginModelStage(progress, kStageCollectHoles, 0.2f);
        hr = endModelStage(progress, collectModelParts(processor, progress, collector));
    }
    if (SUCCEEDED(hr))
        hr = collector.finishCollection(registry);
    if (SUCCEEDED(hr) && !registry.lockReady())
        hr = registry.initLock();
    if (SUCCEEDED(hr))
        hr = createPartBoxNeighbours(groups.put(), model);
    PartTaskScheduler scheduler;
    if (SUCCEEDED(hr)) {
        beginModelStage(progress, kStageInitGroups, 0.1f);
        processor.progressDone = 0;
        hr = endModelStage(progress, scheduler.init(&processor, groups.get(), makeSimplifyGroupJob, nullptr, &registry,
                                                    &run, progress));
    }
    if (SUCCEEDED(hr))
        hr = fitBudgetToGroups(processor, groups.get());
    if (SUCCEEDED(hr)) {
        beginModelStage(progress, kStageRunGroups, 0.6f);
        hr = endModelStage(progress, scheduler.runGroups(memoryBudget(0.5)));
    }
    if (SUCCEEDED(hr) && corrupted)
        *corrupted = countCorruptedParts(processor);
    if (SUCCEEDED(hr)) {
        beginModelStage(progress, kStageCommitModel, 0.1f);
        hr = endModelStage(progress, commitAsNewModel(processor, out, progress, nullptr));
    }
    if (FAILED(hr)) {
        if (*out) {
            discardCommittedModel(*out);
            (*out)->Release();
            *out = nullptr;
        }
        discardResultParts(processor);
    }
    groups.reset();
    closeModelProcessor(processor);
    return hr;
}

} // namespace vm
