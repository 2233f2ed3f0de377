/*
 * Looks for mesh defects in each part, then for holes across all parts, and finally, if the parts
 * fit in memory together, for defects in the joined mesh. checkTopology drives these steps, and
 * checkPartMesh does the counting for both single parts and the joined mesh. Part jobs share the
 * counters at the start of the result, which is why these are raised atomically. Whether the
 * joined check runs depends on all parts still being loaded when the first two steps are over.
 */
#include "applications/mesh/checks/topology_check.h"

#include "applications/mesh/groups/model_operation_steps.h"
#include "applications/mesh/join/join_model_parts.h"
#include "applications/mesh/processor/model_processor.h"
#include "applications/mesh/seams/collect_model_parts.h"
#include "applications/mesh/topology/mesh_topology.h"

#include <atomic>
#include <cstring>

namespace vm {

namespace {

// Jobs for different parts raise the same counters; a plain increment could lose counts when two
// of them run at once.
void addOne(std::uint32_t& counter) { std::atomic_ref<std::uint32_t>(counter).fetch_add(1); }

// Checks one part in the pool. It keeps plain pointers to the result and the processor, so both
// must outlive the run of the job list.
class PartCheckJob final : public ComObject<PartCheckJob, IPoolTask> {
public:
    HRESULT init(std::uint32_t part, TopologyCheckResult* result, ModelProcessor* processor)
    {
        if (!result || !processor)
            return E_INVALIDARG;
        part_ = part;
        result_ = result;
        processor_ = processor;
        return S_OK;
    }

    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        HRESULT hr = S_OK;
        {
            // The inner block makes the mesh and part holders let go before the part is unpinned
            // below.
            Holder<IModelObject> part;
            VM_RETURN_IF_FAILED(pinPart(*processor_, part_, part.put()));
            // A part without geometry has nothing to count.
            if (part->hasMesh()) {
                Holder<IPartMesh> mesh;
                hr = part->loadMesh(mesh.put());
                if (SUCCEEDED(hr))
                    hr = checkPartMesh(mesh.get(), counters());
            }
        }
        // This step is reached even when loading or checking failed, so that a failed job does not
        // keep its part pinned. It unpins only if exactly one pin is left.
        const HRESULT released = processor_->residency->GetPinCount(part_) == 1 ? unpinPart(*processor_, part_)
                                                                                : kPartReleaseNotPinned;
        // The error of the check takes precedence over that of the release, and progress is
        // reported only when both went well.
        if (FAILED(hr))
            return hr;
        if (FAILED(released))
            return released;
        return reportPartDone(*processor_);
    }

private:
    TopologyCounters& counters()
    {
        // The first four fields of the result are used as a TopologyCounters, so both structs must
        // list the same counters in the same order. The assertion pins the size and the place of
        // the last one.
        static_assert(sizeof(TopologyCounters) == 16 && offsetof(TopologyCheckResult, partsWithIsolatedVertices) == 12);
        return *reinterpret_cast<TopologyCounters*>(result_);
    }

    std::uint32_t part_ = 0;
    TopologyCheckResult* result_ = nullptr;
    ModelProcessor* processor_ = nullptr;
};

// Also true for a model without parts, as there is none that is missing.
bool everyPartLoaded(ModelProcessor& processor)
{
    const std::uint32_t n = partCount(processor);
    for (std::uint32_t i = 0; i < n; ++i)
        if (!isPartLoaded(processor, i))
            return false;
    return true;
}

// Joins all parts into one mesh and counts its defects in the caller's own counters, leaving the
// part counts in the result alone.
HRESULT checkJoinedModel(IReconstruction* model, IProgressReportCallback* progress, TopologyCounters& counters)
{
    Holder<IReconstruction> joined;
    Holder<GroupVertexIndex> index;
    beginModelStage(progress, kStageTopologyHolesAndJoin, 0.45f);
    // The join is evaluated before endModelStage is entered, so the stage is closed on failure
    // too, before the macro returns.
    VM_RETURN_IF_FAILED(endModelStage(progress, joinModelParts(model, joined.put(), index.put())));
    if (joined->getModelCount() == 0)
        return E_UNEXPECTED;
    Holder<IModelObject> part;
    VM_RETURN_IF_FAILED(joined->getModel(0, part.put()));
    Holder<IPartMesh> mesh;
    VM_RETURN_IF_FAILED(part->loadMesh(mesh.put()));
    // Together with the stage around checkPartsAndHoles, the numbers passed for the outer stages
    // add up to 1: 0.5 + 0.45 + 0.05.
    beginModelStage(progress, kStageTopologyJoinedCheck, 0.05f);
    return endModelStage(progress, checkPartMesh(mesh.get(), counters));
}

} // namespace

// Raises each counter by at most one per call, however many defects the mesh has, so over many
// calls a counter gives the number of parts affected. Three isolated vertices in one part still
// count as 1.
HRESULT checkPartMesh(IPartMesh* mesh, TopologyCounters& counters)
{
    if (!mesh)
        return E_INVALIDARG;
    MeshDescription description;
    VM_RETURN_IF_FAILED(getMeshDescription(mesh, description));
    if (!hasUniqueVertexKeys(description))
        addOne(counters.nonUniqueKeys);
    if (countUnreferencedVertices(description) != 0)
        addOne(counters.isolatedVertices);
    std::uint8_t edges = 0;
    std::uint8_t vertices = 0;
    VM_RETURN_IF_FAILED(findNonManifoldEdges(description, &edges));
    VM_RETURN_IF_FAILED(findNonManifoldVertices(description, &vertices));
    if (vertices)
        addOne(counters.nonManifoldVertices);
    if (edges)
        addOne(counters.nonManifoldEdges);
    return S_OK;
}

// Creates one job per part and runs them under a memory budget, each entered with the mesh size
// from its part record, or 0 without a record. The done count is reset first because the processor
// may be used for further passes.
HRESULT runPartChecks(ModelProcessor& processor, IProgressReportCallback* progress, TopologyCheckResult& result)
{
    processor.progressDone = 0;
    Holder<IJobList> jobs;
    VM_RETURN_IF_FAILED(createJobList(jobs.put()));
    const std::uint32_t count = partCount(processor);
    for (std::uint32_t i = 0; i < count; ++i) {
        Holder<IPoolTask> job;
        VM_RETURN_IF_FAILED((createObject<IPoolTask, PartCheckJob>(job.put(), i, &result, &processor)));
        const ModelPartInfo* record = partRecord(processor, i);
        VM_RETURN_IF_FAILED(jobs->Add(i, record ? record->meshMemoryBytes : 0, job.get()));
    }
    return runPartJobs(memoryBudget(0.5), jobs.get(), &processor, progress);
}

HRESULT checkPartsAndHoles(IReconstruction* model, IProgressReportCallback* progress, TopologyCheckResult& result,
                           std::uint8_t* mergedChecked)
{
    if (!model || !mergedChecked)
        return E_INVALIDARG;
    *mergedChecked = 0;
    ModelProcessor processor;
    // Declared after the processor and therefore destroyed before it, so the scope never outlives
    // what it opened.
    ModelProcessorScope scope;
    HRESULT hr = scope.open(processor, 0, memoryBudget(0.25), model, progress);
    const bool opened = processor.residency != nullptr;
    if (SUCCEEDED(hr)) {
        beginModelStage(progress, kStageTopologyPartChecks, 0.5f);
        hr = endModelStage(progress, runPartChecks(processor, progress, result));
    }
    if (SUCCEEDED(hr)) {
        // The collector gathers edges from all parts before holes are extracted, so a hole may run
        // through several parts. Two triangles in different parts that share one corner give a
        // single hole of 3 + 3 - 1 = 5 vertices.
        BoundaryEdgeCollector collector;
        KeySpaceAllocator allocator;
        beginModelStage(progress, kStageTopologyHolesAndJoin, 0.5f);
        hr = endModelStage(progress, collectModelParts(processor, progress, collector, &allocator));
        HoleList holes;
        if (SUCCEEDED(hr))
            hr = collector.extractHoles(holes);
        if (SUCCEEDED(hr)) {
            result.holeCount = static_cast<std::uint32_t>(holes.holes.size());
            // Starts from 0 so that a model without holes reports 0 as its largest size.
            result.largestHoleSize = 0;
            for (const HoleList::Range& hole : holes.holes)
                result.largestHoleSize = std::max(result.largestHoleSize, hole.count);
        }
    }
    // Asked while the scope is still open, since it concerns what the processor holds now. A part
    // that had to make room for others makes this 0, and the caller then skips the join.
    if (opened)
        *mergedChecked = everyPartLoaded(processor) ? 1 : 0;
    return hr;
}

HRESULT checkTopology(IReconstruction* model, IProgressReportCallback* progress, TopologyCheckResult* result)
{
    if (!model || !result)
        return E_INVALIDARG;
    result->partsWithNonManifoldEdges = 0;
    result->partsWithNonManifoldVertices = 0;
    result->partsWithNonUniqueKeys = 0;
    result->partsWithIsolatedVertices = 0;
    result->mergedChecked = 0;
    result->containsNonManifoldEdges = 0;
    result->containsNonManifoldVertices = 0;
    result->containsNonUniqueKeys = 0;
    result->containsIsolatedVertices = 0;
    std::uint8_t merged = 0;
    beginModelStage(progress, kStageTopologyPartsAndHoles, 0.5f);
    VM_RETURN_IF_FAILED(endModelStage(progress, checkPartsAndHoles(model, progress, *result, &merged)));
    result->mergedChecked = merged;
    // These bytes first follow from the part counts and remain so when no joined check is made.
    result->containsNonManifoldEdges = result->partsWithNonManifoldEdges != 0;
    result->containsNonManifoldVertices = result->partsWithNonManifoldVertices != 0;
    result->containsNonUniqueKeys = result->partsWithNonUniqueKeys != 0;
    result->containsIsolatedVertices = result->partsWithIsolatedVertices != 0;
    // With a single part the part is the whole mesh, so its counts already answer for the model
    // and mergedChecked stays 1 without a join.
    if (!merged || model->getModelCount() <= 1)
        return S_OK;
    TopologyCounters joined{};
    VM_RETURN_IF_FAILED(checkJoinedModel(model, progress, joined));
    // The joined mesh overrules the parts, because a defect may exist only across a seam. Two
    // parts that touch at one vertex have no defect of their own, yet joined they have a
    // non-manifold vertex: the byte becomes 1 while the part count stays 0.
    result->containsNonManifoldEdges = joined.nonManifoldEdges != 0;
    result->containsNonManifoldVertices = joined.nonManifoldVertices != 0;
    result->containsNonUniqueKeys = joined.nonUniqueKeys != 0;
    result->containsIsolatedVertices = joined.isolatedVertices != 0;
    return S_OK;
}

} // namespace vm
