/*
 * Runs part groups in parallel while keeping groups that share a part from running at the same
 * time. A group moves from NotCreated through Waiting and Running to Done, and its parts are busy
 * from the creation of its job until it is finished. Finishing a group frees its parts and creates
 * jobs for the groups this unblocks; pushing a job to the queue is a separate step. finishGroup
 * takes stateLock_ and then partLock_, so code that runs under partLock_, job makers included,
 * must not take stateLock_.
 */
#include "applications/mesh/groups/part_task_scheduler.h"

#include "applications/core/base/out_of_memory.h"
#include "applications/mesh/processor/model_processor.h"

#include <algorithm>
#include <new>

namespace vm {

HRESULT PartTaskScheduler::init(ModelProcessor* processor, IPartGroupList* groups, GroupJobMaker maker,
                                const void* parameter, SeamVertexRegistry* registry, void* operationData,
                                IProgressReportCallback* progress)
{
    if (!processor || !groups || !maker || (!registry && !operationData))
        return E_INVALIDARG;
    if (ready_)
        return E_UNEXPECTED;
    const std::uint32_t count = groups->groupCount();
    VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
        busy_.assign(partCount(*processor), 0);
        jobs_.assign(count, Holder<ITask>());
        states_.reset(new std::atomic<std::uint32_t>[count]);
        return S_OK;
    }));
    // The states are set one by one because atomics can't be copied into place as the vectors'
    // elements are.
    for (std::uint32_t i = 0; i < count; ++i)
        states_[i].store(static_cast<std::uint32_t>(GroupState::NotCreated), std::memory_order_relaxed);
    processor_ = processor;
    groups_ = Holder<IPartGroupList>(groups);
    maker_ = maker;
    parameter_ = parameter;
    registry_ = registry;
    operationData_ = operationData;
    partCount_ = static_cast<std::uint32_t>(busy_.size());
    groupCount_ = count;
    processor->progressTotal = count * 100;
    // One counter per state, in the order NotCreated, Waiting, Running, Done. Five groups start as
    // 5, 0, 0, 0, and two created jobs make that 3, 2, 0, 0.
    counters_[0] = count;
    counters_[1] = counters_[2] = counters_[3] = 0;
    budget_ = 1;
    progress_ = Holder<IProgressReportCallback>(progress);
    ready_ = true;
    return S_OK;
}

HRESULT PartTaskScheduler::runGroups(std::uint64_t budget)
{
    if (!ready_)
        return E_UNEXPECTED;
    budget_ = budget;
    VM_RETURN_IF_FAILED(createPoolJobQueue(queue_.put(), budget, partJobThreadCount(), progress_.get()));
    {
        std::lock_guard<std::recursive_mutex> guard(partLock_);
        // Locks partLock_ a second time on this thread, which is allowed because the mutex is
        // recursive.
        VM_RETURN_IF_FAILED(scheduleReadyGroups());
    }
    // Pushes a single job. The others follow as each running job calls startNext in turn.
    VM_RETURN_IF_FAILED(startNext());
    return queue_->Run();
}

HRESULT PartTaskScheduler::createGroupJob(std::uint32_t group, std::uint32_t count, const std::uint32_t* parts)
{
    if (group >= groupCount_)
        return E_INVALIDARG;
    if (states_[group].load(std::memory_order_acquire) != static_cast<std::uint32_t>(GroupState::NotCreated))
        return kGroupJobExists;
    Holder<ITask> job;
    VM_RETURN_IF_FAILED(maker_(*this, group, count, parts, job.put()));
    if (!job)
        return E_FAIL;
    // The job is in its slot before any thread can see the group waiting.
    jobs_[group] = static_cast<Holder<ITask>&&>(job);
    states_[group].store(static_cast<std::uint32_t>(GroupState::Waiting), std::memory_order_release);
    counters_[0].fetch_sub(1);
    counters_[1].fetch_add(1);
    return S_OK;
}

// Returns the first waiting group whose parts are all loaded, else the last waiting one, else
// kNoGroup. If 1, 4 and 6 wait and only 4 is loaded, it returns 4; if none is loaded, 6.
std::uint32_t PartTaskScheduler::pickWaitingGroup()
{
    std::uint32_t last = kNoGroup;
    for (std::uint32_t i = 0; i < groupCount_; ++i) {
        if (states_[i].load(std::memory_order_acquire) != static_cast<std::uint32_t>(GroupState::Waiting))
            continue;
        last = i;
        // Every part of the group loaded: no part has to be read first.
        Holder<IPartGroupJob> face;
        ITask* task = jobs_[i].get();
        if (!task || FAILED(task->QueryInterface(IPartGroupJob::IID_, reinterpret_cast<void**>(face.put()))))
            continue;
        const std::uint32_t* parts = face->parts();
        const std::uint32_t n = face->partCount();
        bool loaded = true;
        for (std::uint32_t k = 0; k < n && loaded; ++k)
            loaded = isPartLoaded(*processor_, parts[k]);
        if (loaded)
            return i;
    }
    return last;
}

std::uint32_t PartTaskScheduler::claimNext()
{
    // Choosing a group and marking it as running happen under one lock, so two workers can't claim
    // the same group.
    std::lock_guard<std::mutex> guard(stateLock_);
    const std::uint32_t group = pickWaitingGroup();
    if (group == kNoGroup)
        return kNoGroup;
    states_[group].store(static_cast<std::uint32_t>(GroupState::Running), std::memory_order_release);
    counters_[1].fetch_sub(1);
    counters_[2].fetch_add(1);
    return group;
}

HRESULT PartTaskScheduler::startNext()
{
    if (!queue_)
        return E_UNEXPECTED;
    const std::uint32_t group = claimNext();
    if (group == kNoGroup)
        return S_OK;
    ITask* task = jobs_[group].get();
    if (!task)
        return kGroupNotWaiting;
    Holder<IPartGroupJob> face;
    VM_RETURN_IF_FAILED(task->QueryInterface(IPartGroupJob::IID_, reinterpret_cast<void**>(face.put())));
    // Keeps the cost below the budget however large the group is: with a budget of 100, an
    // estimate of 250 is pushed as 99 and one of 40 as 40. The test for zero prevents budget_ - 1
    // from wrapping round.
    const std::uint64_t cost = std::min<std::uint64_t>(budget_ > 0 ? budget_ - 1 : 0, face->memoryEstimate());
    return queue_->Push(cost, task);
}

HRESULT PartTaskScheduler::finishGroup(std::uint32_t group)
{
    if (group >= groupCount_)
        return E_INVALIDARG;
    std::lock_guard<std::mutex> guard(stateLock_);
    if (states_[group].load(std::memory_order_acquire) != static_cast<std::uint32_t>(GroupState::Running))
        return E_UNEXPECTED;
    std::uint32_t count = 0;
    const std::uint32_t* parts = nullptr;
    VM_RETURN_IF_FAILED(groups_->groupParts(group, &count, &parts));
    // Frees the parts and creates the jobs that were blocked on them, but queues none; the caller
    // has to call startNext for that.
    VM_RETURN_IF_FAILED(releaseGroupParts(count, parts));
    states_[group].store(static_cast<std::uint32_t>(GroupState::Done), std::memory_order_release);
    counters_[2].fetch_sub(1);
    counters_[3].fetch_add(1);
    return S_OK;
}

// Goes through the groups in index order and takes each one whose parts are all free. Of {0,1},
// {1,2} and {3}, the first pass takes the first and third; the second has to wait until part 1 is
// released.
HRESULT PartTaskScheduler::scheduleReadyGroups()
{
    std::lock_guard<std::recursive_mutex> guard(partLock_);
    for (std::uint32_t i = 0; i < groupCount_; ++i) {
        std::uint8_t taken = 0;
        VM_RETURN_IF_FAILED(groups_->isGroupTaken(i, &taken));
        if (taken)
            continue;
        std::uint32_t n = 0;
        const std::uint32_t* parts = nullptr;
        VM_RETURN_IF_FAILED(groups_->groupParts(i, &n, &parts));
        bool free = true;
        // The range test comes first, so busy_ is not read beyond its end.
        for (std::uint32_t k = 0; k < n && free; ++k)
            free = parts[k] < partCount_ && !busy_[parts[k]];
        if (!free)
            continue;
        for (std::uint32_t k = 0; k < n; ++k) {
            // Still reachable after the check above when a group lists the same part twice: the
            // second entry finds the part already busy.
            if (busy_[parts[k]])
                return kGroupPartNotFree;
            busy_[parts[k]] = 1;
        }
        VM_RETURN_IF_FAILED(groups_->markGroupTaken(i));
        VM_RETURN_IF_FAILED(createGroupJob(i, n, parts));
    }
    return S_OK;
}

HRESULT PartTaskScheduler::releaseGroupParts(std::uint32_t count, const std::uint32_t* parts)
{
    std::lock_guard<std::recursive_mutex> guard(partLock_);
    // All parts are checked before the first is cleared, so a refused call leaves the busy flags
    // unchanged.
    for (std::uint32_t k = 0; k < count; ++k)
        if (parts[k] >= partCount_ || !busy_[parts[k]])
            return kGroupPartNotFree;
    for (std::uint32_t k = 0; k < count; ++k)
        busy_[parts[k]] = 0;
    return scheduleReadyGroups();
}

} // namespace vm
