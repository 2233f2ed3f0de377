#include "applications/core/pools/pool_job_queue.h"

#include "applications/core/base/owned_critical_section.h"
#include "applications/core/containers/chunked_array.h"
#include "applications/core/pools/worker_pool.h"

namespace vm {

namespace {

struct QueueEntry {
    std::uint64_t cost;
    ITask* job; // held while queued
    QueueEntry* previous;
    QueueEntry* next;
};

class PoolJobQueue final : public ComObject<PoolJobQueue, IPoolJobQueue> {
public:
    HRESULT init(std::uint64_t budget, std::uint32_t threadCount, IProgressReportCallback* sink)
    {
        WorkerPool* pool = new (std::nothrow) WorkerPool();
        if (!pool)
            return E_OUTOFMEMORY;
        pool_.retain(pool);
        VM_RETURN_IF_FAILED(pool->init(budget, threadCount, sink, WorkerPool::Kind::Standard));
        poolObject_ = pool;
        return initOwnedCriticalSection(lock_);
    }

    ~PoolJobQueue() override
    {
        // The pool goes first: its teardown waits for running jobs, which
        // may still push (and announce through the pool while it waits).
        pool_.reset();
        poolObject_ = nullptr;
        for (QueueEntry* entry = head_; entry; entry = entry->next)
            releaseInterface(entry->job);
        head_ = tail_ = nullptr;
        deleteOwnedCriticalSection(lock_);
    }

    HRESULT Push(std::uint64_t cost, ITask* job) override
    {
        if (!job)
            return E_INVALIDARG;
        {
            LockGuard guard(lock_);
            QueueEntry* entry = freeList_;
            if (entry) {
                freeList_ = entry->next;
            } else {
                VM_RETURN_IF_FAILED(entries_.takeNextSlot(&entry));
            }
            entry->cost = cost;
            entry->job = nullptr;
            assignInterface(entry->job, job);
            entry->next = nullptr;
            entry->previous = tail_;
            if (tail_)
                tail_->next = entry;
            else
                head_ = entry;
            tail_ = entry;
        }
        // `Run` may be waiting for work while the last jobs run.
        poolObject_->announceChange();
        return S_OK;
    }

    HRESULT Run() override
    {
        for (;;) {
            const std::uint64_t seen = poolObject_->changeGeneration();
            // The active count first, then the list: a job pushes before it
            // stops counting as active, so an idle pool seen first means
            // every push it made is already in the list.
            const std::uint32_t active = pool_->GetActiveCount();
            bool empty;
            {
                LockGuard guard(lock_);
                empty = head_ == nullptr;
            }
            if (empty) {
                if (active == 0)
                    return pool_->WaitAll();
                // Jobs still run and may push more: sleep until one pushes
                // or ends rather than spin.
                poolObject_->waitForChange(seen, kPoolWaitSliceMs);
                continue;
            }

            VM_RETURN_IF_FAILED(pool_->WaitForBudget(1));

            Holder<ITask> job;
            std::uint64_t cost = 0;
            {
                LockGuard guard(lock_);
                if (QueueEntry* entry = head_) {
                    job.attach(entry->job);
                    entry->job = nullptr;
                    cost = entry->cost;
                    head_ = entry->next;
                    if (head_)
                        head_->previous = nullptr;
                    else
                        tail_ = nullptr;
                    entry->previous = nullptr;
                    entry->next = freeList_;
                    freeList_ = entry;
                }
            }
            if (job)
                VM_RETURN_IF_FAILED(pool_->Submit(cost, job.get()));
        }
    }

private:
    Holder<IWorkerPool> pool_;
    WorkerPool* poolObject_ = nullptr; // the same object, for its change signal
    OwnedCriticalSection lock_;
    QueueEntry* head_ = nullptr;
    QueueEntry* tail_ = nullptr;
    QueueEntry* freeList_ = nullptr;
    ChunkedArray<QueueEntry, 256> entries_;
};

} // namespace

HRESULT createPoolJobQueue(IPoolJobQueue** out, std::uint64_t budget, std::uint32_t threadCount,
                           IProgressReportCallback* sink)
{
    return createObject<IPoolJobQueue, PoolJobQueue>(out, budget, threadCount, sink);
}

} // namespace vm
