#include "applications/mesh/recut/recut_model.h"

#include "applications/core/math/matrix.h"
#include "applications/mesh/blocks/box_crop_cut.h"
#include "applications/mesh/groups/model_operation_steps.h"
#include "applications/mesh/groups/part_group_lists.h"
#include "applications/mesh/holes/close_holes.h"
#include "applications/mesh/processor/model_processor.h"
#include "applications/mesh/recut/vertex_colour_transfer.h"
#include "applications/mesh/seams/collect_model_parts.h"
#include "applications/mesh/seams/key_space_allocator.h"

#include <cmath>

namespace vm {
namespace {

struct RecutRun {
    IReconstruction* model = nullptr;
    Matrix3 rotation{};
    KeySpaceAllocator* allocator = nullptr;
};

HRESULT cutWorkingMesh(PartGroupJob& job, IPartMesh* working, IPartVertexColours* colours, IUnknown** outMesh,
                       IPartVertexColours** outColours)
{
    if (!outMesh)
        return E_POINTER;
    *outMesh = nullptr;
    if (colours && !outColours)
        return E_POINTER;
    if (outColours)
        *outColours = nullptr;
    const auto* run = static_cast<const RecutRun*>(job.scheduler().parameter());
    if (!run || !run->model || !run->allocator || !working)
        return E_FAIL;
    const ModelPartInfo* info = run->model->getModelInfo(job.group());
    if (!info)
        return E_FAIL;
    // The box grown by a millionth of its diagonal: the vertices an earlier
    // group cut onto a shared face come back from the inverse turn a few
    // ulps to either side of it, and cutting them again would make new
    // vertices on top of them.
    const Float4 &lo = info->partBoxMin, &hi = info->partBoxMax;
    const float dx = hi.x - lo.x, dy = hi.y - lo.y, dz = hi.z - lo.z;
    const float grow = 1e-6f * std::sqrt(dx * dx + dy * dy + dz * dz);
    const float margin = std::isfinite(grow) ? grow : 0.0f;
    const Box box{{lo.x - margin, lo.y - margin, lo.z - margin, lo.w},
                  {hi.x + margin, hi.y + margin, hi.z + margin, hi.w}};
    std::uint32_t space = 0;
    VM_RETURN_IF_FAILED(allocateUniqueId(*run->allocator, &space));
    Holder<ITaggedPartMesh> cut;
    CountedBuffer<CutVertexOrigin> origins;
    VM_RETURN_IF_FAILED(cutPartMeshAlongBox(&run->rotation, box, working, space, cut.put(), &origins));
    if (colours)
        VM_RETURN_IF_FAILED(transferVertexColours(working, colours, origins, outColours));
    *outMesh = cut.detach();
    return S_OK;
}

HRESULT makeRecutGroupJob(PartTaskScheduler& scheduler, std::uint32_t group, std::uint32_t count,
                          const std::uint32_t* parts, ITask** out)
{
    return createPartGroupJob(out, 1, runRecutGroup, 0, group, count, parts, &scheduler);
}

} // namespace

HRESULT runRecutGroup(PartGroupJob& job, IPartMesh* working, IPartVertexColours* colours, const MergeCounters&,
                      IProgressReportCallback*, IUnknown** outMesh, IPartVertexColours** outColours)
{
    const HRESULT hr = cutWorkingMesh(job, working, colours, outMesh, outColours);
    const HRESULT progress = advanceGroupProgress(job);
    return FAILED(hr) ? hr : progress;
}

HRESULT runRecutGroups(std::uint64_t budget, ModelProcessor& processor, IProgressReportCallback* progress,
                       std::uint32_t* corrupted)
{
    if (!processor.source)
        return E_FAIL;
    KeySpaceAllocator allocator; // started by the collection run
    PartEdgeCollector collector;
    SeamVertexRegistry registry;
    beginModelStage(progress, kStageCollectHoles, 0.2f);
    HRESULT hr = endModelStage(progress, collectModelParts(processor, progress, collector, &allocator));
    if (SUCCEEDED(hr))
        hr = collector.finishCollection(registry);
    if (SUCCEEDED(hr) && !registry.lockReady())
        hr = registry.initLock();
    Holder<IPartGroupList> groups;
    if (SUCCEEDED(hr))
        hr = createPartBoxNeighbours(groups.put(), processor.source.get());
    RecutRun run;
    run.model = processor.source.get();
    run.allocator = &allocator;
    double m[9];
    processor.source->getRegionRotation(m);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            run.rotation(i, j) = m[3 * i + j];
    PartTaskScheduler scheduler;
    if (SUCCEEDED(hr)) {
        beginModelStage(progress, kStageInitGroups, 0.1f);
        processor.progressDone = 0;
        hr = endModelStage(
            progress, scheduler.init(&processor, groups.get(), makeRecutGroupJob, &run, &registry, nullptr, progress));
    }
    if (SUCCEEDED(hr))
        hr = fitBudgetToGroups(processor, groups.get());
    if (SUCCEEDED(hr)) {
        beginModelStage(progress, kStageRunGroups, 0.6f);
        hr = endModelStage(progress, scheduler.runGroups(budget));
    }
    if (corrupted)
        *corrupted = countCorruptedParts(processor);
    return hr;
}

HRESULT recutModel(IReconstruction* model, IProgressReportCallback* progress, IReconstruction** out,
                   std::uint32_t* corrupted)
{
    if (!model || !out)
        return E_INVALIDARG;
    *out = nullptr;
    ModelProcessor processor;
    HRESULT hr = openModelProcessor(processor, kProcessColours, memoryBudget(0.25), model, progress);
    if (SUCCEEDED(hr))
        hr = runRecutGroups(memoryBudget(0.5), processor, progress, corrupted);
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
    closeModelProcessor(processor);
    return hr;
}

} // namespace vm
