/*
 * Turns a model into a list of pool tasks, one per part, and runs them so that a collector
 * receives the parts' meshes. A task pins its part, loads the mesh, hands it to the collector and
 * unpins the part again. When an allocator is given, a key space task for the same part is chained
 * in front, and it gives its pin back before it ends. The tasks share the collector, the allocator
 * and the processor through plain pointers, which must stay alive until the run has ended.
 */
#include "applications/mesh/seams/collect_model_parts.h"

#include "applications/document/modelstore/part_mesh.h"

namespace vm {

namespace {

class CollectPartJob final : public ComObject<CollectPartJob, IPoolTask> {
public:
    HRESULT init(std::uint32_t part, PartEdgeCollector* collector, ModelProcessor* processor)
    {
        part_ = part;
        collector_ = collector;
        processor_ = processor;
        return S_OK;
    }

    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        HRESULT hr = S_OK;
        {
            Holder<IModelObject> part;
            hr = pinPart(*processor_, part_, part.put());
            // Leaves before the unpin below, which belongs to a successful pin.
            if (FAILED(hr))
                return hr;
            // An empty (or unreadable) part adds nothing.
            if (part->hasMesh()) {
                Holder<IPartMesh> mesh;
                hr = part->loadMesh(mesh.put());
                if (SUCCEEDED(hr) && mesh)
                    hr = collectPartMesh(*collector_, part_, mesh.get());
            }
        }
        // The scope above has already released the mesh and part holders. A count of 1 means that
        // this job's pin is the last one; with another count the part is left pinned and the job
        // fails. That code, like a failed unpin, replaces an error from the collection.
        if (processor_->residency->GetPinCount(part_) == 1) {
            const HRESULT released = unpinPart(*processor_, part_);
            if (FAILED(released))
                hr = released;
        } else {
            hr = kPartReleaseNotPinned;
        }
        if (FAILED(hr))
            return hr;
        // Reached after a collected and unpinned part; a failed job reports no progress here.
        return reportPartDone(*processor_);
    }

private:
    std::uint32_t part_ = 0;
    PartEdgeCollector* collector_ = nullptr;
    ModelProcessor* processor_ = nullptr;
};

class KeySpaceJob final : public ComObject<KeySpaceJob, IPoolTask> {
public:
    HRESULT init(std::uint32_t part, KeySpaceAllocator* allocator, ModelProcessor* processor)
    {
        part_ = part;
        allocator_ = allocator;
        processor_ = processor;
        return S_OK;
    }

    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        HRESULT hr = S_OK;
        {
            Holder<IModelObject> part;
            VM_RETURN_IF_FAILED(pinPart(*processor_, part_, part.put()));
            if (part->hasMesh()) {
                Holder<IPartMesh> mesh;
                hr = part->loadMesh(mesh.put());
                MeshDescription description;
                if (SUCCEEDED(hr) && mesh)
                    hr = getMeshDescription(mesh.get(), description);
                // A mesh without keys records nothing and still succeeds. The two counts are added
                // in 64 bits, so their sum cannot wrap.
                if (SUCCEEDED(hr) && description.keys)
                    hr = recordKeySpaceMaxima(*allocator_,
                                              std::uint64_t(description.owned.count) + description.shared.count,
                                              description.keys);
            }
        }
        // Runs whether or not the recording succeeded, so the pin is given back on both paths; an
        // earlier error wins over one from the unpin.
        const HRESULT released = unpinPart(*processor_, part_);
        return FAILED(hr) ? hr : released;
    }

private:
    std::uint32_t part_ = 0;
    KeySpaceAllocator* allocator_ = nullptr;
    ModelProcessor* processor_ = nullptr;
};

} // namespace

HRESULT createKeySpaceJob(IPoolTask** out, std::uint32_t part, KeySpaceAllocator* allocator,
                          ModelProcessor* processor)
{
    if (!allocator || !processor)
        return E_INVALIDARG;
    return createObject<IPoolTask, KeySpaceJob>(out, part, allocator, processor);
}

HRESULT createCollectPartJob(IPoolTask** out, std::uint32_t part, PartEdgeCollector* collector,
                             ModelProcessor* processor)
{
    return createObject<IPoolTask, CollectPartJob>(out, part, collector, processor);
}

HRESULT collectModelParts(ModelProcessor& processor, IProgressReportCallback* progress, PartEdgeCollector& collector,
                          KeySpaceAllocator* allocator)
{
    const std::uint32_t count = partCount(processor);
    processor.progressDone = 0;
    // With 3 parts the total is 600 during the run and 300 after it.
    processor.progressTotal = count * 200;
    if (allocator) {
        const HRESULT started = initKeySpaceAllocator(*allocator);
        if (FAILED(started)) {
            processor.progressTotal = count * 100;
            return started;
        }
    }
    // A lambda, so that an early return inside it still reaches the reset of the progress total
    // below.
    auto run = [&]() -> HRESULT {
        VM_RETURN_IF_FAILED(collector.beginCollection(count));
        if (!processor.source)
            return E_FAIL;
        Holder<IJobList> jobs;
        VM_RETURN_IF_FAILED(createJobList(jobs.put()));
        for (std::uint32_t i = 0; i < count; ++i) {
            Holder<IPoolTask> job;
            VM_RETURN_IF_FAILED(createCollectPartJob(job.put(), i, &collector, &processor));
            if (allocator) {
                Holder<IPoolTask> keys;
                VM_RETURN_IF_FAILED(createKeySpaceJob(keys.put(), i, allocator, &processor));
                Holder<IPoolTask> both;
                // The key space task is the first step and the collecting task the second; the
                // pair then takes the place of the single job in the list.
                VM_RETURN_IF_FAILED(createTwoStepJob(both.put(), keys.get(), job.get()));
                job = std::move(both);
            }
            const ModelPartInfo* record = partRecord(processor, i);
            // A part without a record is listed with a size of 0.
            VM_RETURN_IF_FAILED(jobs->Add(i, record ? record->meshMemoryBytes : 0, job.get()));
        }
        return runPartJobs(memoryBudget(0.5), jobs.get(), &processor, progress);
    };
    const HRESULT hr = run();
    processor.progressTotal = count * 100;
    return hr;
}

} // namespace vm
