// PartGroupJob: the job of one part group. Run by the scheduler's queue, it
// starts the next waiting group, pins its parts, merges them into one
// working mesh, runs its operation, writes the result back into the parts,
// unpins them and reports the group done. A failure leaves the parts
// pinned and the group running, and reaches the queue.
#pragma once

#include "applications/core/pools/pool_task.h"
#include "applications/mesh/groups/merge_part_group.h"
#include "applications/mesh/groups/part_task_scheduler.h"

#include <cstdint>
#include <vector>

namespace vm {

class PartGroupJob;

// The operation: the working mesh (and its colours, or null) in, the
// result mesh (a part mesh or a tagged one whose tags are the working
// triangles) and colours out.
using GroupOperation = HRESULT (*)(PartGroupJob& job, IPartMesh* working, IPartVertexColours* colours,
                                   const MergeCounters& counters, IProgressReportCallback* sink, IUnknown** outMesh,
                                   IPartVertexColours** outColours);

class PartGroupJob final : public ComObject<PartGroupJob, IPartGroupJob, IPoolTask> {
public:
    const std::uint32_t* parts() override { return parts_.data(); }
    std::uint32_t partCount() override { return static_cast<std::uint32_t>(parts_.size()); }
    std::uint64_t memoryEstimate() override { return estimate_; }
    // The whole run, on a pool thread.
    HRESULT Invoke(std::uint32_t workerIndex, IProgressReportCallback* sink) override;

    // Attribute flags: bit 0 colours, bit 1 texture maps; the estimate is
    // the sum of the parts' sizes by them.
    HRESULT init(std::uint32_t flags, GroupOperation operation, std::int32_t parameter, std::uint32_t group,
                 std::uint32_t count, const std::uint32_t* parts, PartTaskScheduler* scheduler);

    PartTaskScheduler& scheduler() { return *scheduler_; }
    std::int32_t parameter() const { return parameter_; }
    std::uint32_t group() const { return group_; }
    std::uint32_t firstReleasedVertex() const { return firstReleased_; }
    const std::vector<std::uint32_t>& partTriangleCounts() const { return triangleCounts_; }

private:
    std::uint32_t flags_ = 0;
    std::uint64_t estimate_ = 0;
    PartTaskScheduler* scheduler_ = nullptr;
    GroupOperation operation_ = nullptr;
    std::uint32_t group_ = 0;
    std::vector<std::uint32_t> parts_;
    std::vector<std::uint32_t> triangleCounts_;
    std::uint32_t firstReleased_ = 0;
    std::int32_t parameter_ = 0;
};

// E_POINTER, E_OUTOFMEMORY, the initialisation's failure.
HRESULT createPartGroupJob(ITask** out, std::uint32_t flags, GroupOperation operation, std::int32_t parameter,
                           std::uint32_t group, std::uint32_t count, const std::uint32_t* parts,
                           PartTaskScheduler* scheduler);

// Adds one finished group to the processor's progress (100 per group) and
// reports previous + 101.
HRESULT advanceGroupProgress(PartGroupJob& job);

} // namespace vm
