// Worker pools that keep the sum of the costs of the running tasks within a
// budget (usually bytes of memory). `Submit` blocks until a worker is free
// and the budget allows the cost, the pool has failed or the user cancels;
// a task that costs more than the whole budget still runs, alone. The first
// failure of a task, a wait or a cancellation fails the pool for good:
// every later call answers it.
//
// Threads start when a task first needs one and live until the pool's
// last Release, which waits for running tasks and joins every thread it
// ever started.
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/core/base/owned_critical_section.h"
#include "applications/core/containers/count_ahead_array.h"
#include "applications/core/pools/change_signal.h"
#include "applications/core/pools/event_handle.h"
#include "applications/core/pools/pool_task.h"
#include "applications/core/tasks/progress_report.h"
#include "platform/threading.h"

#include <atomic>
#include <cstdint>

namespace vm {

struct IWorkerPool : IUnknown {
    static constexpr IID IID_ = makeGuid("4FF4D7BB-0485-4B6E-A921-DAF32903D7FE");

    // Runs `task` (an `ITask` or `IPoolTask`) on a worker once admitted.
    // E_INVALIDARG for a null task; otherwise the pool's status.
    virtual HRESULT Submit(std::uint64_t cost, ITask* task) = 0;
    // Waits until no task runs; the status. Cancellation is not polled.
    virtual HRESULT WaitAll() = 0;
    // Waits until a task of `cost` would be admitted; the status.
    virtual HRESULT WaitForBudget(std::uint64_t cost) = 0;
    virtual std::uint64_t GetAvailableBudget() = 0;
    virtual std::uint32_t GetActiveCount() = 0;
};

// Waits are made in slices of this length so that cancellation is noticed.
inline constexpr std::uint32_t kPoolWaitSliceMs = 200;

class WorkerPool;

// One worker thread and what it is running; allocated with the pool.
struct PoolWorker {
    PoolWorker() noexcept = default;
    ~PoolWorker();
    PoolWorker(const PoolWorker&) = delete;
    PoolWorker& operator=(const PoolWorker&) = delete;

    WorkerPool* pool = nullptr; // borrowed
    ITask* task = nullptr; // held while assigned
    std::uint64_t grant = 0; // budget taken by the assigned task
    std::uint32_t index = 0;
    bool loopRunning = false; // the thread is in its loop and can be woken
    Thread thread; // joinable until joined, even after the loop ended
    PoolWorker* nextFree = nullptr;
    EventHandle wake = nullptr; // auto-reset
};

class WorkerPool final : public ComObject<WorkerPool, IWorkerPool> {
public:
    enum class Kind { Standard, Simple };

    HRESULT init(std::uint64_t budget, std::uint32_t threadCount, IProgressReportCallback* sink, Kind kind);

    HRESULT Submit(std::uint64_t cost, ITask* task) override;
    HRESULT WaitAll() override;
    HRESULT WaitForBudget(std::uint64_t cost) override;
    std::uint64_t GetAvailableBudget() override { return available_.load(); }
    std::uint32_t GetActiveCount() override { return active_.load(); }

    HRESULT status() const { return status_.load(); }
    std::uint32_t workerCount() const { return static_cast<std::uint32_t>(workers_.size()); }

    // For owners that wait on the pool together with their own state (the
    // job queue): the change generation, a way to announce a change of the
    // owner's state, and a bounded wait for the next change.
    std::uint64_t changeGeneration() const { return changed_.generation(); }
    void announceChange() { changed_.notify(); }
    WaitResult waitForChange(std::uint64_t seen, std::uint32_t milliseconds)
    {
        return changed_.waitForChange(seen, milliseconds);
    }

    ~WorkerPool() override;

private:
    static std::uint32_t workerMain(void* worker);
    void runWorker(PoolWorker& worker);

    bool admissibleLocked(std::uint64_t cost) const;
    HRESULT dispatchLocked(std::uint64_t cost, ITask* task);
    void completeLocked(PoolWorker& worker);
    void fail(HRESULT hr);

    std::atomic<std::uint64_t> available_{0};
    std::atomic<std::uint32_t> active_{0};
    std::atomic<HRESULT> status_{S_OK};
    ChangeSignal changed_;
    OwnedCriticalSection lock_;
    FixedRecordArray<PoolWorker> workers_;
    PoolWorker* freeHead_ = nullptr;
    Holder<IProgressReportCallback> sink_;
    Kind kind_ = Kind::Standard;
};

// Thread count 0 means one worker per processor the process may use.
HRESULT createWorkerPool(IWorkerPool** out, std::uint64_t budget, std::uint32_t threadCount,
                         IProgressReportCallback* sink);
HRESULT createWorkerPool(std::uint64_t budget, std::uint32_t threadCount, IProgressReportCallback* sink,
                         IWorkerPool** out);

// The variant the texturing passes use: checks cancellation before it
// waits, and has no `WaitForBudget` (E_NOTIMPL).
HRESULT createSimpleWorkerPool(IWorkerPool** out, std::uint64_t budget, std::uint32_t threadCount,
                               IProgressReportCallback* sink);
HRESULT createSimpleWorkerPool(std::uint64_t budget, std::uint32_t threadCount, IProgressReportCallback* sink,
                               IWorkerPool** out);

} // namespace vm
