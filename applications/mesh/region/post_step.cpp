/*
 * Smooths the part meshes of a model and, if asked, shades new vertex colours from the smoothed
 * normals. Both entry points run the same per-part jobs. The whole-model one commits the processor
 * the jobs wrote to. The selection one lets them work on an extracted region, welds that region
 * into a second processor opened on the same source, and commits the second.
 */
#include "applications/mesh/region/post_step.h"

#include "applications/core/base/out_of_memory.h"
#include "applications/core/geometry/mesh_normals.h"
#include "applications/core/pools/job_list.h"
#include "applications/document/modelstore/part_mesh.h"
#include "applications/document/modelstore/part_vertex_colours.h"
#include "applications/mesh/groups/model_operation_steps.h"
#include "applications/mesh/region/merge_back.h"
#include "applications/mesh/region/region_extract.h"
#include "applications/mesh/smoothing/mesh_smoothing.h"

#include <cstring>
#include <new>
#include <vector>

namespace vm {
namespace {

// Processes one pinned part: the mesh is smoothed in place, bounds and colours are derived from
// the result, and everything is stored in one updatePart. The order matters, as bounds or normals
// taken before the smoothing would describe the old surface.
HRESULT postStepPart(ModelProcessor& processor, std::uint32_t index, IModelObject* part,
                     const ModelPostStepParams& params, ParallelTeam team)
{
    Holder<IPartMesh> mesh;
    VM_RETURN_IF_FAILED(part->loadMesh(mesh.put()));
    // With no mesh there is nothing to smooth, and the part's record is left alone.
    if (!mesh)
        return S_OK;
    SmoothingParameters smoothing;
    smoothing.order = params.order;
    smoothing.filter = params.filter;
    smoothing.weight = params.weight;
    smoothing.iterations = params.iterations;
    VM_RETURN_IF_FAILED(smoothMesh(mesh.get(), smoothing, team));
    IModelData* data = queryModelData(processor.source.get());
    if (!data)
        return E_NOINTERFACE;
    PartBox bounds{};
    VM_RETURN_IF_FAILED(data->computeRotatedBounds(mesh.get(), &bounds));

    Holder<IPartVertexColours> colours;
    // Only the value 1 makes new colours, in place of any the part had. For other values the
    // existing colours are loaded and handed on unchanged; smoothing keeps them usable because
    // they belong to vertices, not positions.
    if (params.shading == 1) {
        Float4* positions = nullptr;
        VertexLayout vertices{};
        VM_RETURN_IF_FAILED(mesh->getVertexArrays(&positions, nullptr, &vertices));
        MeshTriangle* triangles = nullptr;
        TriangleLayout layout{};
        VM_RETURN_IF_FAILED(mesh->getTriangleArray(&triangles, &layout));
        const std::uint32_t n = vertices.words[0];
        std::vector<Vector4f> points, normals;
        VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
            points.resize(n);
            normals.resize(n);
            return S_OK;
        }));
        // The positions are copied byte by byte between two types, which is only right while both
        // have the same size.
        static_assert(sizeof(Float4) == sizeof(Vector4f));
        // For an empty mesh the data pointers may be null, and memcpy must not be given null even
        // for zero bytes.
        if (n)
            std::memcpy(points.data(), positions, n * sizeof(Float4));
        computeVertexNormals(n, points.data(), layout.words[0], triangles, normals.data());
        std::vector<Float4> unit(n);
        if (n)
            std::memcpy(unit.data(), normals.data(), n * sizeof(Float4));
        VM_RETURN_IF_FAILED(createVertexColours(colours.put(), n));
        // `shade` is another interface of the same object as `colours`, so what it writes is what
        // updatePart receives.
        Holder<IVertexColours> shade;
        VM_RETURN_IF_FAILED(colours.queryTo(shade));
        VM_RETURN_IF_FAILED(
            shade->shadeFromNormals(params.baseColour, params.lightDirections, params.lightColours, n, unit.data()));
    } else if (part->hasColours()) {
        VM_RETURN_IF_FAILED(part->loadColours(colours.put()));
    }
    return updatePart(processor, index, bounds, mesh.get(), colours.get(), nullptr);
}

// Runs the post step on one part in a pool worker. It has its own copy of the parameters, but only
// a plain pointer to the processor, which must outlive the job.
class PostStepJob final : public ComObject<PostStepJob, IPoolTask> {
public:
    HRESULT init(std::uint32_t part, ModelProcessor* processor, const ModelPostStepParams* params, ParallelTeam team)
    {
        part_ = part;
        processor_ = processor;
        params_ = *params;
        team_ = team;
        return S_OK;
    }

    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        // Whatever else the job runs on this worker stays on its share too.
        const ParallelTeamScope share(team_);
        HRESULT hr = S_OK;
        {
            // The block ends the job's reference to the part before the part is unpinned.
            Holder<IModelObject> part;
            // Returning at once is right here: after a failed pin there is nothing to release.
            VM_RETURN_IF_FAILED(pinPart(*processor_, part_, part.put()));
            if (part->hasMesh())
                hr = postStepPart(*processor_, part_, part.get(), params_, team_);
        }
        // The pin is given up before `hr` is looked at, so a part whose smoothing failed does not
        // stay pinned. The unpin happens only at a count of exactly 1.
        const HRESULT released = processor_->residency->GetPinCount(part_) == 1 ? unpinPart(*processor_, part_)
                                                                                : kPartReleaseNotPinned;
        // A failed release outranks the result of the step itself.
        if (FAILED(released))
            hr = released;
        // Progress is reported only for parts that went through; a part without a mesh counts as
        // one.
        if (FAILED(hr))
            return hr;
        return reportPartDone(*processor_);
    }

private:
    std::uint32_t part_ = 0;
    ModelProcessor* processor_ = nullptr;
    ModelPostStepParams params_{};
    ParallelTeam team_ = ParallelTeam::one();
};

} // namespace

HRESULT createPostStepJob(IPoolTask** out, std::uint32_t part, ModelProcessor* processor,
                          const ModelPostStepParams* params, ParallelTeam team)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!processor || !params)
        return E_INVALIDARG;
    return createObject<IPoolTask, PostStepJob>(out, part, processor, params, team);
}

// Queues a job for each part, including those without a mesh, which the job itself passes over.
HRESULT runPostStepJobs(ModelProcessor& processor, const ModelPostStepParams& params, IProgressReportCallback* progress)
{
    Holder<IJobList> jobs;
    VM_RETURN_IF_FAILED(createJobList(jobs.put()));
    const std::uint32_t n = partCount(processor);
    // The parts run side by side on the pool of runPartJobs, each smoothing
    // on its share of the caller's team.
    const ParallelTeam team = partJobTeam(n);
    for (std::uint32_t p = 0; p < n; ++p) {
        Holder<IPoolTask> job;
        VM_RETURN_IF_FAILED(createPostStepJob(job.put(), p, &processor, &params, team));
        const ModelPartInfo* record = partRecord(processor, p);
        // A part without a record is still queued, at a cost of 0.
        VM_RETURN_IF_FAILED(jobs->Add(p, record ? record->meshMemoryBytes : 0, job.get()));
    }
    processor.progressDone = 0;
    processor.progressTotal = n * 100;
    return runPartJobs(memoryBudget(0.5), jobs.get(), &processor, progress);
}

HRESULT runPostStepOnModel(IReconstruction* model, const ModelPostStepParams* params, IProgressReportCallback* progress,
                           IReconstruction** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!model || !params)
        return E_INVALIDARG;
    ModelProcessor processor;
    // Declared after the processor, so it is destroyed first, while the processor it was opened on
    // still exists.
    ModelProcessorScope scope;
    VM_RETURN_IF_FAILED(scope.open(processor, kProcessColours, memoryBudget(0.5), model, progress));
    VM_RETURN_IF_FAILED(runPostStepJobs(processor, *params, progress));
    // Reached only when the jobs succeeded, so a failure among them commits nothing and leaves
    // `out` null.
    return commitAsNewModel(processor, out, progress, nullptr);
}

// Two processors on the same source are in play: `region` holds the extracted triangles being
// smoothed, `merged` takes them back and is committed. From the first open on, steps are chained
// through `hr` instead of returning early, so that the clean-up at the end also runs after a
// failure.
HRESULT runPostStepOnSelection(IReconstruction* model, const ModelPostStepParams* params, IUnknown* selection,
                               IProgressReportCallback* progress, IReconstruction** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!model || !params || !selection)
        return E_INVALIDARG;
    Holder<ISelectionSet> set;
    if (FAILED(selection->QueryInterface(ISelectionSet::IID_, reinterpret_cast<void**>(set.put()))) || !set)
        return E_INVALIDARG;
    const std::uint32_t mode = kProcessColours | kProcessTextureMaps;
    ModelProcessor region;
    ModelProcessorScope regionScope;
    // The region stays open while the second processor works, so each asks for 0.3 of the memory,
    // against 0.5 for the single processor of a whole-model run.
    HRESULT hr = regionScope.open(region, mode, memoryBudget(0.3), model, progress);
    Holder<ITriangleSelectionParts> triangles;
    if (SUCCEEDED(hr)) {
        BoundaryEdgeCollector collector;
        beginModelStage(progress, kStageCollectHoles, 0.3f);
        // `triangles` records which triangles were extracted from each part; the merge later
        // removes exactly these from the source.
        hr = endModelStage(progress, extractSelectionRegion(region, set.get(), progress, collector, triangles.put()));
    }
    if (SUCCEEDED(hr)) {
        beginModelStage(progress, kStageRegionSelection, 0.8f);
        hr = endModelStage(progress, runPostStepJobs(region, *params, progress));
    }
    // The region must still be open here, because the merge jobs pin its parts.
    if (SUCCEEDED(hr))
        hr = runModelOperation(mode, memoryBudget(0.3), model, progress, out, [&](ModelProcessor& merged) -> HRESULT {
            beginModelStage(progress, kStageRunGroups, 0.1f);
            const HRESULT merging = endModelStage(progress, runMergeBack(merged, region, triangles.get(), progress));
            // A failed merge skips the commit and its code becomes the result.
            return SUCCEEDED(merging) ? commitModelStage(merged, progress, 0.1f, out) : merging;
        });
    // The working copy is never committed.
    discardResultParts(region);
    // Closing comes after the discard, which still needs the open processor. Neither step changes
    // `hr`.
    regionScope.close();
    return hr;
}

} // namespace vm
