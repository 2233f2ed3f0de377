// What work posted from core code needs of the application object beyond
// `IApplicationContext`: the three task queues, the program's progress
// sink, the project-modified bit, and waits that end when the application
// begins to shut down. The application context answers it through
// QueryInterface; core code reaches it through the registered context.
//
// Queue types: 0 the main queue (run on the user-interface thread by the
// pump), 1 the processing queue, 2 the background queue.
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/core/tasks/progress_report.h"
#include "applications/core/tasks/task.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace vm {

inline constexpr std::uint32_t kQueueMain = 0;
inline constexpr std::uint32_t kQueueProcessing = 1;
inline constexpr std::uint32_t kQueueBackground = 2;

// A reference-counted, automatically resetting signal that a job waits on
// and that queued tasks set. Whoever may still set it holds a reference, so
// it stays valid for a task that runs after the waiter gave up.
class CompletionSignal final {
public:
    static HRESULT create(CompletionSignal** out);
    void AddRef() { references_.fetch_add(1, std::memory_order_relaxed); }
    void Release()
    {
        if (references_.fetch_sub(1, std::memory_order_acq_rel) == 1)
            delete this;
    }

    std::int32_t references() const { return references_.load(std::memory_order_relaxed); }

    void set();
    void reset();
    // Wakes a waiter without setting the signal, so it can look at its
    // cancel flag again.
    void wake();
    // Waits until the signal is set (consuming it: true) or `cancel` holds
    // (false).
    bool waitOrCancel(const std::atomic<bool>& cancel);

private:
    CompletionSignal() = default;
    std::atomic<std::int32_t> references_{1};
    std::mutex mutex_;
    std::condition_variable changed_;
    bool set_ = false;
};

struct ITaskQueues : IUnknown {
    static constexpr IID IID_ = makeGuid("6C0E2B91-4D7A-4F3B-9B55-2E1F0A7C8D34");

    // Submits to the queue (for the processing and background queues the
    // worker's wake event is set after a successful submission); E_FAIL for
    // an unknown queue type, E_ABORT once the application shuts down, the
    // queue's refusal otherwise.
    virtual HRESULT submitToQueue(std::uint32_t queueType, ITask* task) = 0;
    // The program's progress sink with a reference; E_FAIL without one.
    virtual HRESULT getProgressSink(IProgressReportCallback** out) = 0;
    // The project-modified bit: the previous value is returned; a change
    // posts a refresh of the window title.
    virtual bool markProjectModified(bool modified) = 0;
    virtual bool isProjectModified() = 0;
    // Waits until `signal` is set: S_OK; E_ABORT when the application
    // begins to shut down first (a shutdown is a cancel); E_POINTER for a
    // null signal.
    virtual HRESULT waitForSignal(CompletionSignal* signal) = 0;
};

// The registered context's queues with a reference; E_UNEXPECTED without a
// context or when it has no queues.
HRESULT getTaskQueues(ITaskQueues** out);

} // namespace vm
