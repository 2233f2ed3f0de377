/*
 * Carries one part group through merge, operation and write-back, and hands control to the
 * scheduler before and after that work. The set-up copies the part list and sums a memory
 * estimate, which the scheduler uses as the job's cost in its queue. The triangle counts recorded
 * there go to the merge and later to the write-back, so they must stay in the order of the parts.
 */
#include "applications/mesh/groups/part_group_job.h"

#include "applications/core/base/out_of_memory.h"
#include "applications/mesh/groups/write_back_group.h"
#include "applications/mesh/processor/model_processor.h"

#include <new>

namespace vm {

HRESULT PartGroupJob::init(std::uint32_t flags, GroupOperation operation, std::int32_t parameter, std::uint32_t group,
                           std::uint32_t count, const std::uint32_t* parts, PartTaskScheduler* scheduler)
{
    if (!operation || !scheduler || !scheduler->processor() || (count && !parts))
        return E_INVALIDARG;
    flags_ = flags;
    operation_ = operation;
    parameter_ = parameter;
    group_ = group;
    scheduler_ = scheduler;
    VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
        parts_.assign(parts, parts + count);
        triangleCounts_.assign(count, 0);
        return S_OK;
    }));
    estimate_ = 0;
    for (std::uint32_t k = 0; k < count; ++k) {
        const ModelPartInfo* record = partRecord(*scheduler->processor(), parts[k]);
        if (!record)
            return E_INVALIDARG;
        triangleCounts_[k] = record->triangleCount;
        estimate_ += record->meshMemoryBytes;
        // The mesh size is counted regardless of the flags. A part with 100 bytes of mesh and 20
        // of colours adds 120 when bit 0 is set and 100 when it is not.
        if (flags & 1)
            estimate_ += record->colourMemoryBytes;
        if (flags & 2)
            estimate_ += record->textureMapMemoryBytes;
    }
    return S_OK;
}

HRESULT PartGroupJob::Invoke(std::uint32_t, IProgressReportCallback* sink)
{
    // Queued before this job's own work, so that another worker can take up the next group
    // meanwhile. Each call pushes at most one group.
    VM_RETURN_IF_FAILED(scheduler_->startNext());
    ModelProcessor& processor = *scheduler_->processor();
    SeamVertexRegistry* registry = scheduler_->registry();
    if (!registry)
        return E_UNEXPECTED;
    const auto count = static_cast<std::uint32_t>(parts_.size());

    Holder<IPartMesh> working;
    Holder<IPartVertexColours> workingColours;
    MergeCounters counters{0, 0, 0};
    {
        std::vector<Holder<IModelObject>> pinned;
        VM_RETURN_IF_FAILED(pinParts(processor, count, parts_.data(), pinned));
        // Borrowed pointers, valid only while the holders in pinned live; both end with this
        // scope, before the operation runs.
        std::vector<IModelObject*> raw;
        VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
            for (auto& p : pinned)
                raw.push_back(p.get());
            return S_OK;
        }));
        VM_RETURN_IF_FAILED(mergePartGroup(*registry, flags_ & 1, count, parts_.data(), raw.data(), &counters,
                                           triangleCounts_.data(), &firstReleased_, working.put(),
                                           workingColours.put()));
    }
    Holder<IUnknown> result;
    Holder<IPartVertexColours> resultColours;
    VM_RETURN_IF_FAILED(
        operation_(*this, working.get(), workingColours.get(), counters, sink, result.put(), resultColours.put()));
    // Drops the job's references to the merged input before the write-back, which needs only the
    // result.
    working.reset();
    workingColours.reset();
    const GroupWriteBack writeBack{&processor, registry, count, parts_.data(), triangleCounts_.data()};
    VM_RETURN_IF_FAILED(writeBackPartGroup(writeBack, result.get(), resultColours.get()));
    // The parts are unpinned before the group is finished, because finishing marks them free and
    // may create jobs for other groups that use them. The last call then queues one waiting group.
    releasePinnedParts(processor, count, parts_.data());
    VM_RETURN_IF_FAILED(scheduler_->finishGroup(group_));
    return scheduler_->startNext();
}

HRESULT createPartGroupJob(ITask** out, std::uint32_t flags, GroupOperation operation, std::int32_t parameter,
                           std::uint32_t group, std::uint32_t count, const std::uint32_t* parts,
                           PartTaskScheduler* scheduler)
{
    if (!out)
        return E_POINTER;
    return createObject<ITask, PartGroupJob>(out, flags, operation, parameter, group, count, parts, scheduler);
}

HRESULT advanceGroupProgress(PartGroupJob& job) { return reportPartDone(*job.scheduler().processor()); }

} // namespace vm
