#include "applications/core/pools/worker_pool.h"

namespace vm {

namespace {

// The stack the workers were designed for; the thread layer raises it to
// its minimum, since the libraries the tasks call need more.
constexpr std::size_t kWorkerStackBytes = 65536;

} // namespace

PoolWorker::~PoolWorker()
{
    if (thread.isStarted())
        thread.join();
    releaseInterface(task);
    closeHandleIfSet(wake);
}

HRESULT WorkerPool::init(std::uint64_t budget, std::uint32_t threadCount, IProgressReportCallback* sink, Kind kind)
{
    kind_ = kind;
    const std::uint32_t count = threadCount != 0 ? threadCount : processorCount();
    available_.store(budget);
    active_.store(0);
    sink_.retain(sink);
    VM_RETURN_IF_FAILED(initOwnedCriticalSection(lock_));
    VM_RETURN_IF_FAILED(workers_.reset(count));
    // Worker j is pushed in turn, so the last one is handed out first.
    for (std::uint32_t j = 0; j < count; ++j) {
        PoolWorker& worker = workers_[j];
        worker.pool = this;
        worker.index = j;
        worker.nextFree = freeHead_;
        freeHead_ = &worker;
    }
    return S_OK;
}

WorkerPool::~WorkerPool()
{
    if (workers_.size() != 0)
        WaitAll();
    if (lock_.isInitialised()) {
        LockGuard guard(lock_);
        for (PoolWorker& worker : workers_) {
            // Woken without a task, a worker leaves its loop.
            if (worker.loopRunning && worker.wake)
                worker.wake->set();
        }
    }
    // Every thread ever started is joined, also those whose loop already
    // ended after a failed task: they may still be on their way out.
    for (PoolWorker& worker : workers_) {
        if (worker.thread.isStarted())
            worker.thread.join();
    }
    sink_.reset();
    workers_.free();
    deleteOwnedCriticalSection(lock_);
}

void WorkerPool::fail(HRESULT hr)
{
    HRESULT current = status_.load();
    while (SUCCEEDED(current) && !status_.compare_exchange_weak(current, hr)) {
    }
}

bool WorkerPool::admissibleLocked(std::uint64_t cost) const
{
    return active_.load() == 0 || (freeHead_ && available_.load() >= cost);
}

HRESULT WorkerPool::dispatchLocked(std::uint64_t cost, ITask* task)
{
    PoolWorker* worker = freeHead_;
    if (!worker)
        return E_UNEXPECTED;
    freeHead_ = worker->nextFree;
    worker->nextFree = nullptr;

    const std::uint64_t budget = available_.load();
    const std::uint64_t grant = cost < budget ? cost : budget;
    available_.store(budget - grant);
    assignInterface(worker->task, task);
    worker->grant = grant;

    if (worker->loopRunning) {
        active_.fetch_add(1);
        worker->wake->set();
        return S_OK;
    }

    // A thread whose loop ended is reaped before the worker gets a new one;
    // it no longer needs the lock, so joining here cannot block on us.
    if (worker->thread.isStarted())
        worker->thread.join();
    HRESULT hr = S_OK;
    if (!worker->wake)
        hr = createAutoResetEvent(&worker->wake);
    if (SUCCEEDED(hr)) {
        worker->wake->set();
        active_.fetch_add(1);
        worker->loopRunning = true;
        hr = worker->thread.start(&WorkerPool::workerMain, worker, kWorkerStackBytes);
        if (FAILED(hr)) {
            worker->loopRunning = false;
            active_.fetch_sub(1);
        }
    }
    if (FAILED(hr)) {
        // Nothing will run the task: give back what it took and keep the
        // worker for later.
        releaseInterface(worker->task);
        available_.fetch_add(worker->grant);
        worker->grant = 0;
        worker->nextFree = freeHead_;
        freeHead_ = worker;
        fail(hr);
    }
    return hr;
}

// The worker's task is over (run, skipped or never started): the budget
// comes back and the worker is free again. A failure is recorded by the
// caller before this, so whoever sees the active count drop also sees it.
void WorkerPool::completeLocked(PoolWorker& worker)
{
    available_.fetch_add(worker.grant);
    worker.grant = 0;
    worker.nextFree = freeHead_;
    freeHead_ = &worker;
    active_.fetch_sub(1);
}

std::uint32_t WorkerPool::workerMain(void* worker)
{
    PoolWorker* self = static_cast<PoolWorker*>(worker);
    self->pool->runWorker(*self);
    return 0;
}

void WorkerPool::runWorker(PoolWorker& worker)
{
    for (;;) {
        bool woken = false;
        while (SUCCEEDED(status_.load())) {
            const WaitResult result = waitForEvent(worker.wake, kPoolWaitSliceMs);
            if (result == WaitResult::Signalled) {
                woken = true;
                break;
            }
            if (result == WaitResult::Failed) {
                fail(E_FAIL);
                changed_.notify();
            }
        }

        ITask* task = nullptr;
        {
            LockGuard guard(lock_);
            task = worker.task;
            worker.task = nullptr;
            if (!woken || !task) {
                // The pool failed, or its teardown woke us without work.
                worker.loopRunning = false;
                if (!task)
                    return;
            }
        }

        HRESULT hr = S_OK;
        if (woken && SUCCEEDED(status_.load()))
            hr = task->Invoke(worker.index, sink_.get());
        // Released outside the lock: a task's teardown may call back into
        // the pool.
        task->Release();

        {
            LockGuard guard(lock_);
            if (FAILED(hr)) {
                fail(hr);
                worker.loopRunning = false;
            }
            completeLocked(worker);
        }
        changed_.notify();
        if (!woken || FAILED(hr))
            return;
    }
}

HRESULT WorkerPool::Submit(std::uint64_t cost, ITask* task)
{
    if (!task)
        return E_INVALIDARG;
    if (kind_ == Kind::Simple && isCancelled(sink_.get())) {
        fail(E_ABORT);
        changed_.notify();
        return status_.load();
    }
    for (;;) {
        const std::uint64_t seen = changed_.generation();
        if (FAILED(status_.load()))
            return status_.load();
        {
            LockGuard guard(lock_);
            if (admissibleLocked(cost)) {
                const HRESULT hr = dispatchLocked(cost, task);
                guard.release();
                if (FAILED(hr)) {
                    changed_.notify();
                    return hr;
                }
                return status_.load();
            }
        }
        if (isCancelled(sink_.get())) {
            fail(E_ABORT);
            changed_.notify();
            return status_.load();
        }
        changed_.waitForChange(seen, kPoolWaitSliceMs);
    }
}

HRESULT WorkerPool::WaitAll()
{
    for (;;) {
        const std::uint64_t seen = changed_.generation();
        if (active_.load() == 0)
            return status_.load();
        changed_.waitForChange(seen, kPoolWaitSliceMs);
    }
}

HRESULT WorkerPool::WaitForBudget(std::uint64_t cost)
{
    if (kind_ == Kind::Simple)
        return E_NOTIMPL;
    for (;;) {
        const std::uint64_t seen = changed_.generation();
        if (FAILED(status_.load()))
            return status_.load();
        {
            LockGuard guard(lock_);
            if (admissibleLocked(cost))
                return status_.load();
        }
        if (isCancelled(sink_.get())) {
            fail(E_ABORT);
            changed_.notify();
            return status_.load();
        }
        changed_.waitForChange(seen, kPoolWaitSliceMs);
    }
}

HRESULT createWorkerPool(IWorkerPool** out, std::uint64_t budget, std::uint32_t threadCount,
                         IProgressReportCallback* sink)
{
    return createObject<IWorkerPool, WorkerPool>(out, budget, threadCount, sink, WorkerPool::Kind::Standard);
}

HRESULT createWorkerPool(std::uint64_t budget, std::uint32_t threadCount, IProgressReportCallback* sink,
                         IWorkerPool** out)
{
    return createWorkerPool(out, budget, threadCount, sink);
}

HRESULT createSimpleWorkerPool(IWorkerPool** out, std::uint64_t budget, std::uint32_t threadCount,
                               IProgressReportCallback* sink)
{
    return createObject<IWorkerPool, WorkerPool>(out, budget, threadCount, sink, WorkerPool::Kind::Simple);
}

HRESULT createSimpleWorkerPool(std::uint64_t budget, std::uint32_t threadCount, IProgressReportCallback* sink,
                               IWorkerPool** out)
{
    return createSimpleWorkerPool(out, budget, threadCount, sink);
}

} // namespace vm
