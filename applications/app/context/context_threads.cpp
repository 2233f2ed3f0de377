// The application context: its worker threads, and the posting, timers and
// pump of its queues.
#include "applications/app/context/application_context.h"

#include "applications/app/context/entity_kinds.h"
#include "applications/app/context/setting_announcement.h"

#include <chrono>
#include <cmath>
#include <iterator>
#include <thread>

namespace vm {

namespace {

constexpr std::uint32_t kWorkerIdleWaitMs = 10000;
constexpr auto kStopPollInterval = std::chrono::milliseconds(100);

} // namespace

// ---------------------------------------------------------------------------
// Worker threads.

HRESULT ApplicationContext::startWorkerThreads()
{
    for (Worker& worker : workers_) {
        worker.startStop.store(1);
        worker.stopRequested.store(false);
    }
    for (Worker& worker : workers_)
        VM_RETURN_IF_FAILED(createEvent(false, false, &worker.wake));
    for (Worker& worker : workers_) {
        worker.alive.store(true);
        if (FAILED(worker.thread.start(&ApplicationContext::workerMain, &worker, 0))) {
            worker.alive.store(false);
            return E_FAIL;
        }
    }
    for (Worker& worker : workers_) {
        while (worker.startStop.load() != 0 && worker.alive.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    for (Worker& worker : workers_)
        if (!worker.alive.load())
            return E_FAIL;
    mainThread_.store(currentThreadId());
    return S_OK;
}

std::uint32_t ApplicationContext::workerMain(void* argument)
{
    Worker& worker = *static_cast<Worker*>(argument);
    ITaskExecutor* queue = nullptr;
    if (FAILED(createTaskExecutor(&queue)) || !queue) {
        worker.alive.store(false);
        return 1;
    }
    worker.queue.store(queue);
    worker.startStop.store(0);
    while (!worker.stopRequested.load()) {
        queue->RunPending();
        waitForEvent(worker.wake, kWorkerIdleWaitMs);
    }
    // A processing task may still be using what the background queue
    // offers, and the other way round; the main queue is not waited for,
    // as the stop itself comes from the user-interface thread.
    for (;;) {
        ITaskExecutor* other = worker.other->queue.load();
        if (!(other && other->IsBusy(false)))
            break;
        std::this_thread::sleep_for(kStopPollInterval);
    }
    // The queue itself is released by the context once both threads are
    // joined: the other thread may still be reading it.
    worker.alive.store(false);
    return 0;
}

HRESULT ApplicationContext::stopWorkerThreads()
{
    for (Worker& worker : workers_) {
        worker.startStop.store(1);
        worker.stopRequested.store(true);
        if (worker.wake)
            worker.wake->set();
    }
    for (Worker& worker : workers_)
        if (worker.thread.isStarted())
            worker.thread.join();
    return S_OK;
}

void ApplicationContext::releaseWorkerQueues()
{
    ExclusiveLock lock(workerQueuesLock_);
    for (Worker& worker : workers_) {
        if (ITaskExecutor* queue = worker.queue.exchange(nullptr))
            queue->Release();
    }
}

// ---------------------------------------------------------------------------
// Posting, timers and the pump.

HRESULT ApplicationContext::postToWorker(Worker& worker, ITask* task)
{
    if (!task)
        return E_INVALIDARG;
    if (shutDown_.load())
        return E_UNEXPECTED;
    SharedLock lock(workerQueuesLock_);
    ITaskExecutor* queue = worker.queue.load();
    if (!queue || worker.stopRequested.load())
        return E_UNEXPECTED;
    const HRESULT hr = queue->Submit(task);
    if (SUCCEEDED(hr))
        worker.wake->set();
    return hr;
}

HRESULT ApplicationContext::postProcessingTask(ITask* task) { return postToWorker(workers_[0], task); }

HRESULT ApplicationContext::postBackgroundTask(ITask* task) { return postToWorker(workers_[1], task); }

HRESULT ApplicationContext::postMainTask(ITask* task)
{
    if (!task)
        return E_INVALIDARG;
    if (shutDown_.load() || !mainQueue_)
        return E_UNEXPECTED;
    return mainQueue_->Submit(task);
}

HRESULT ApplicationContext::postTask(std::uint32_t queueType, ITask* task)
{
    switch (queueType) {
    case kMainQueue:
        return postMainTask(task);
    case kProcessingQueue:
        return postProcessingTask(task);
    case kBackgroundQueue:
        return postBackgroundTask(task);
    default:
        return E_UNEXPECTED;
    }
}

bool ApplicationContext::isProcessingQueueBusy(bool ignoreCoalescing)
{
    SharedLock lock(workerQueuesLock_);
    ITaskExecutor* queue = workers_[0].queue.load();
    return queue && queue->IsBusy(ignoreCoalescing);
}

HRESULT ApplicationContext::scheduleTimer(double delaySeconds, std::uint32_t queueType, ITask* task)
{
    std::int64_t now = 0;
    if (FAILED(clock_->calendarSeconds(&now)))
        return E_UNEXPECTED;
    // NaN and negative delays count as none; huge ones are capped by the
    // timer queue.
    double whole = std::trunc(delaySeconds);
    if (!(whole > 0))
        whole = 0;
    if (whole > 1e12)
        whole = 1e12;
    return scheduleTimerAt(now + static_cast<std::int64_t>(whole), queueType, task);
}

HRESULT ApplicationContext::scheduleMainTaskAt(std::int64_t dueSeconds, ITask* task)
{
    return scheduleTimerAt(dueSeconds, kMainQueue, task);
}

HRESULT ApplicationContext::scheduleTimerAt(std::int64_t dueSeconds, std::uint32_t queueType, ITask* task)
{
    if (shutDown_.load())
        return E_UNEXPECTED;
    return timers_.scheduleTimerAt(dueSeconds, queueType, task);
}

HRESULT ApplicationContext::fireDueTimers() { return timers_.fireDueTimers(); }

bool ApplicationContext::isMainThread()
{
    const std::uint64_t main = mainThread_.load();
    return main != 0 && main == currentThreadId();
}

HRESULT ApplicationContext::pumpApplication()
{
    if (!running_.load() || !isMainThread())
        return E_UNEXPECTED;
    (void)timers_.fireDueTimers();
    HRESULT result = S_OK;
    if (suspendCount_.load() == 0) {
        // A task may shut the context down and so drop the context's
        // reference to the queue that is running it.
        Holder<ITaskExecutor> queue = mainQueue_;
        result = queue->RunPending();
    }
    // A failed run leaves the scene's notifications for the next pump.
    if (SUCCEEDED(result) && renderScene_)
        result = renderScene_->dispatchSceneChanges();
    // The view's host first, then the scene's.
    for (std::size_t i = std::size(toolStackHosts_); i-- > 0;)
        if (toolStackHosts_[i])
            services_.toolStacks->tickNavigationHost(toolStackHosts_[i].get());
    if (running_.load())
        broadcastAppEvent(kAppEventPumpTick, nullptr);
    return result;
}

} // namespace vm
