/*
 * Reduces each part of an open processor alone, as one pool job per part, before any work across
 * part borders. simplifyPartsFirst sets up a SimplificationBudget, and runPartSimplification
 * queues the jobs with their memory estimates and runs them within the given memory. A job pins
 * its part, lets reducePart load, reduce and record it, and unpins it again. The jobs share one
 * budget: its ratio gives a part its goal, and its counts are passed to the engine by pointer. The
 * budget must therefore be prepared before the first job starts and stay alive until the last one
 * ends.
 */
#include "applications/mesh/simplify/simplify_parts.h"

#include "applications/core/base/out_of_memory.h"
#include "applications/core/pools/job_list.h"
#include "applications/document/modelstore/part_mesh.h"
#include "applications/document/modelstore/reconstruction_container.h"
#include "applications/mesh/processor/model_processor.h"
#include "applications/mesh/structures/mesh_description.h"

#include <algorithm>
#include <new>

namespace vm {
namespace {

std::uint64_t modelTriangleTotal(ModelProcessor& processor)
{
    const ReconstructionHeader* header = processor.source ? processor.source->getHeader() : nullptr;
    return header ? header->totalTriangles : 0;
}

// Loads the part, derives its goal from the budget's ratio and hands the reduced mesh to
// updatePart. A part without a mesh, or one already at or below its goal, returns S_OK with
// nothing recorded.
HRESULT reducePart(SimplificationBudget& budget, ModelProcessor& processor, std::uint32_t index, IModelObject* part)
{
    Holder<IPartMesh> mesh;
    VM_RETURN_IF_FAILED(part->loadMesh(mesh.put()));
    if (!mesh)
        return S_OK;
    Holder<IPartVertexColours> colours;
    Float4* colourData = nullptr;
    std::uint32_t colourCount = 0;
    if (part->hasColours()) {
        VM_RETURN_IF_FAILED(part->loadColours(colours.put()));
        if (colours)
            VM_RETURN_IF_FAILED(colours->getColours(&colourData, &colourCount));
    }
    MeshDescription d;
    VM_RETURN_IF_FAILED(getMeshDescription(mesh.get(), d));
    const std::uint32_t own = d.ownTriangles.count;
    std::uint32_t seam = 0;
    // Counts the part's own triangles that touch a shared vertex, each once however many corners
    // do; the break sees to that. With shared vertices 100 to 119, triangle (3, 105, 119) adds 1
    // and (3, 4, 120) adds nothing.
    for (std::uint32_t t = 0; t < own; ++t)
        for (int k = 0; k < 3; ++k)
            if (d.triangles[3 * t + k] >= d.shared.start && d.triangles[3 * t + k] < d.shared.start + d.shared.count) {
                ++seam;
                break;
            }
    // The seam count goes in beside the own count so that the goal can allow for the border
    // triangles. The result is then compared with triangleTotal, which is the size of what the
    // engine receives, not with the own count.
    const std::uint32_t goal = partTarget(seam, own, budget.ratio);
    if (goal >= d.triangleTotal)
        return S_OK;

    SimplifyInput input;
    VM_RETURN_IF_FAILED(fillSimplifyInput(d, colourData, colourCount, input));
    SimplificationTarget target;
    target.counts = &budget.counts;
    // A snapshot of the shared running count, taken just before the engine starts; other jobs may
    // change the count meanwhile, hence the explicit load.
    target.lastCurrent = budget.counts.current.load();
    SimplifyOutput result;
    VM_RETURN_IF_FAILED(simplifyMesh(input, goal, budget.edgeLengthLimit, target, result));
    Holder<IPartMesh> reduced;
    Holder<IPartVertexColours> reducedColours;
    VM_RETURN_IF_FAILED(buildSimplifiedPartMesh(d, mesh->getOrigin(), result, colourData, colourCount, reduced.put(),
                                                colourData ? reducedColours.put() : nullptr));
    IModelData* data = queryModelData(processor.source.get());
    if (!data)
        return E_NOINTERFACE;
    PartBox bounds{};
    VM_RETURN_IF_FAILED(data->computeRotatedBounds(reduced.get(), &bounds));
    return updatePart(processor, index, bounds, reduced.get(), reducedColours.get(), nullptr);
}

// Keeps plain pointers to the budget and the processor and owns neither, so both must outlive the
// job.
class PartSimplificationJob final : public ComObject<PartSimplificationJob, IPoolTask> {
public:
    HRESULT init(SimplificationBudget* budget, std::uint32_t part, ModelProcessor* processor)
    {
        if (!budget || !processor)
            return E_INVALIDARG;
        if (!processor->source)
            return E_FAIL;
        budget_ = budget;
        part_ = part;
        processor_ = processor;
        return S_OK;
    }

    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        // The inner scope drops the model object before the pin is given back. The job expects to
        // be the only holder: with any pin count other than 1 it does not unpin and takes
        // kPartReleaseNotPinned as the release result. A failed release replaces the job's own
        // result, and progress is reported only when both succeeded, also for a part without a
        // mesh.
        HRESULT hr = S_OK;
        {
            Holder<IModelObject> part;
            hr = pinPart(*processor_, part_, part.put());
            if (SUCCEEDED(hr) && part->hasMesh())
                hr = reducePart(*budget_, *processor_, part_, part.get());
        }
        const HRESULT released = processor_->residency->GetPinCount(part_) == 1 ? unpinPart(*processor_, part_)
                                                                                : kPartReleaseNotPinned;
        if (FAILED(released))
            hr = released;
        if (FAILED(hr))
            return hr;
        return reportPartDone(*processor_);
    }

private:
    SimplificationBudget* budget_ = nullptr;
    std::uint32_t part_ = 0;
    ModelProcessor* processor_ = nullptr;
};

} // namespace

// Reads counts.target and baseTotal, so both must be set beforehand; initSimplificationBudget sets
// the target, and its caller sets baseTotal where it is needed.
HRESULT prepareBudget(SimplificationBudget& budget, ModelProcessor* processor)
{
    if (!processor)
        return E_INVALIDARG;
    const std::uint32_t n = partCount(*processor);
    std::vector<std::uint64_t> triangles;
    VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
        budget.partTargets.assign(n, 0);
        triangles.assign(n, 0);
        return S_OK;
    }));
    if (!processor->source)
        return E_FAIL;
    // A given baseTotal stands in for the header's total, so shares and ratio refer to the size
    // before earlier passes. With a target of 250,000 and a baseTotal of 1,000,000 the ratio is
    // 0.25, even if only 600,000 triangles are left.
    const std::uint64_t total = budget.baseTotal ? budget.baseTotal : modelTriangleTotal(*processor);
    budget.counts.initial = total;
    // The processor's total is signed, so a negative value is raised to 0 before the cast, which
    // would otherwise turn it into a huge count.
    budget.counts.current = static_cast<std::uint64_t>(std::max<std::int64_t>(0, processor->triangleTotal.load()));
    // Parts without a record, a mesh or a known count keep 0 here, so the unknown marker never
    // enters the sharing as if it were a real number of triangles.
    for (std::uint32_t i = 0; i < n; ++i) {
        const ModelPartInfo* info = partRecord(*processor, i);
        if (info && info->hasMesh && info->triangleCount != kUnknownCount)
            triangles[i] = info->triangleCount;
    }
    VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
        budget.partTargets = sharePartTargets(budget.counts.target, total, triangles);
        return S_OK;
    }));
    budget.ratio = total ? static_cast<double>(budget.counts.target) / static_cast<double>(total) : 0.0;
    return S_OK;
}

HRESULT initSimplificationBudget(SimplificationBudget& budget, std::uint64_t target, double edgeLengthLimit,
                                 ModelProcessor* processor)
{
    budget.counts.target = target;
    budget.edgeLengthLimit = edgeLengthLimit;
    return prepareBudget(budget, processor);
}

HRESULT createPartSimplificationJob(IPoolTask** out, SimplificationBudget* budget, std::uint32_t part,
                                    ModelProcessor* processor)
{
    return createObject<IPoolTask, PartSimplificationJob>(out, budget, part, processor);
}

HRESULT runPartSimplification(SimplificationBudget& budget, ModelProcessor& processor, std::uint64_t memory,
                              IProgressReportCallback* progress)
{
    processor.progressDone = 0;
    // Nothing to reduce: no job is created, but progressDone has already been reset for the
    // processor's next pass.
    if (budget.counts.target >= budget.counts.initial)
        return S_OK;
    Holder<IJobList> jobs;
    VM_RETURN_IF_FAILED(createJobList(jobs.put()));
    const std::uint32_t n = partCount(processor);
    for (std::uint32_t i = 0; i < n; ++i) {
        Holder<IPoolTask> job;
        VM_RETURN_IF_FAILED(createPartSimplificationJob(job.put(), &budget, i, &processor));
        const ModelPartInfo* info = partRecord(processor, i);
        // A part without a record is still queued, with figures of zero, so that job numbers and
        // part indices stay the same.
        const PartFigures figures = info ? PartFigures{info->triangleCount, info->vertexCount, info->meshMemoryBytes,
                                                       info->colourMemoryBytes}
                                         : PartFigures{};
        VM_RETURN_IF_FAILED(jobs->Add(i, partMemoryEstimate(figures), job.get()));
    }
    // Each part is worth 100 units, so 7 parts make a total of 700; it is set before the jobs run
    // because they report against it.
    processor.progressTotal = n * 100;
    return runPartJobs(memory, jobs.get(), &processor, progress);
}

HRESULT simplifyPartsFirst(std::uint64_t jobBudget, ModelProcessor& processor, const SimplificationParams& params,
                           IProgressReportCallback* progress, std::uint64_t baseTotal)
{
    // A model with a single part has no separate first pass; that part is left to the step that
    // follows.
    if (partCount(processor) < 2)
        return S_OK;
    const std::uint64_t total = baseTotal ? baseTotal : modelTriangleTotal(processor);
    // The budget lives on this stack frame while the jobs point to it, so runPartSimplification
    // must not return before the jobs are finished with it.
    SimplificationBudget budget;
    budget.baseTotal = baseTotal;
    VM_RETURN_IF_FAILED(initSimplificationBudget(budget, partsFirstTarget(total, params.relative, params.absolute),
                                                 params.edgeLengthLimit, &processor));
    return runPartSimplification(budget, processor, jobBudget, progress);
}

} // namespace vm
