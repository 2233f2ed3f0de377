// PartTaskScheduler: runs one job per part group on a budgeted job queue,
// never two groups that hold the same part at once. A group's job is made
// once all its parts are free; a finished group frees its parts and the
// groups waiting on them get their jobs in the same step.
//
// Threads: the group jobs call `startNext` and `finishGroup` from the
// queue's workers. The part lock (recursive: releasing parts schedules
// again under it) guards the busy flags and the making of jobs; the state
// lock guards the picking of a waiting group. `finishGroup` takes the part
// lock inside the state lock and no path takes them the other way round.
// A job is stored before its group's state turns waiting (a release
// store), and the picking reads the state with an acquire load, so a
// picked group's job is always visible.
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/core/pools/pool_job_queue.h"
#include "applications/core/tasks/progress_report.h"
#include "applications/core/tasks/task.h"
#include "applications/mesh/processor/part_group_list.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace vm {

struct ModelProcessor;
class SeamVertexRegistry;

// A part listed twice in one group, or a released part that is not busy.
inline constexpr HRESULT kGroupPartNotFree = makeHresult(0x86500002u);
// The picked group is not waiting.
inline constexpr HRESULT kGroupNotWaiting = makeHresult(0x86500003u);
// A group's job is made twice.
inline constexpr HRESULT kGroupJobExists = makeHresult(0x86500004u);

inline constexpr std::uint32_t kNoGroup = 0xFFFFFFFFu;

// The face of a group job the scheduler reads.
struct IPartGroupJob : IUnknown {
    static constexpr IID IID_ = makeGuid("F45382BE-4CDE-4062-AA0B-91F951B802FD");
    virtual const std::uint32_t* parts() = 0;
    virtual std::uint32_t partCount() = 0;
    virtual std::uint64_t memoryEstimate() = 0;
};

enum class GroupState : std::uint32_t { NotCreated = 0, Waiting = 1, Running = 2, Done = 3 };

class PartTaskScheduler;

// Makes the job of one group (the task the queue runs, one reference).
using GroupJobMaker = HRESULT (*)(PartTaskScheduler& scheduler, std::uint32_t group, std::uint32_t count,
                                  const std::uint32_t* parts, ITask** out);

class PartTaskScheduler {
public:
    PartTaskScheduler() = default;
    PartTaskScheduler(const PartTaskScheduler&) = delete;
    PartTaskScheduler& operator=(const PartTaskScheduler&) = delete;
    ~PartTaskScheduler() = default;

    // E_INVALIDARG without processor, list, maker or both of registry and
    // data; E_UNEXPECTED when already initialised. The processor's
    // progress total becomes 100 per group.
    HRESULT init(ModelProcessor* processor, IPartGroupList* groups, GroupJobMaker maker, const void* parameter,
                 SeamVertexRegistry* registry, void* operationData, IProgressReportCallback* progress);
    // Makes the queue with the budget, schedules the free groups, starts
    // one and runs the queue; the queue's result.
    HRESULT runGroups(std::uint64_t budget);

    HRESULT createGroupJob(std::uint32_t group, std::uint32_t count, const std::uint32_t* parts);
    // Picks a waiting group, sets it running and queues its job with cost
    // min(budget - 1, estimate). S_OK with nothing queued when none waits.
    HRESULT startNext();
    // The locked half of `startNext`: the picked group now running, or
    // kNoGroup.
    std::uint32_t claimNext();
    HRESULT finishGroup(std::uint32_t group);
    HRESULT scheduleReadyGroups();
    HRESULT releaseGroupParts(std::uint32_t count, const std::uint32_t* parts);

    ModelProcessor* processor() const { return processor_; }
    SeamVertexRegistry* registry() const { return registry_; }
    void* operationData() const { return operationData_; }
    const void* parameter() const { return parameter_; }
    std::uint32_t groupCount() const { return groupCount_; }
    GroupState state(std::uint32_t group) const
    {
        return static_cast<GroupState>(states_[group].load(std::memory_order_acquire));
    }
    ITask* job(std::uint32_t group) const { return jobs_[group].get(); }
    std::uint32_t countIn(GroupState s) const { return counters_[static_cast<int>(s)].load(); }
    std::uint64_t budget() const { return budget_; }

private:
    // Under the state lock; kNoGroup when none waits, else the pick (which
    // `claimNext` checks is waiting).
    std::uint32_t pickWaitingGroup();

    ModelProcessor* processor_ = nullptr;
    Holder<IPartGroupList> groups_;
    GroupJobMaker maker_ = nullptr;
    const void* parameter_ = nullptr;
    SeamVertexRegistry* registry_ = nullptr;
    void* operationData_ = nullptr;
    std::uint32_t partCount_ = 0;
    std::vector<std::uint8_t> busy_;
    std::recursive_mutex partLock_;
    std::vector<Holder<ITask>> jobs_;
    std::unique_ptr<std::atomic<std::uint32_t>[]> states_;
    std::uint32_t groupCount_ = 0;
    std::atomic<std::uint32_t> counters_[4]{};
    std::mutex stateLock_;
    std::uint64_t budget_ = 1;
    Holder<IProgressReportCallback> progress_;
    Holder<IPoolJobQueue> queue_;
    bool ready_ = false;
};

} // namespace vm
