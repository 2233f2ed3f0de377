// Deferred posting: a timer queue holds tasks with a due moment and hands
// each one to its task queue once that moment has passed. The pump of the
// user-interface thread fires due timers; any thread may schedule.
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/core/tasks/task.h"
#include "platform/threading.h"

#include <atomic>
#include <cstdint>

namespace vm {

// Queue type codes shared by every caller that names a task queue.
enum TaskQueueType : std::uint32_t {
    kMainQueue = 0,
    kProcessingQueue = 1,
    kBackgroundQueue = 2,
};

// The two clocks the timers read; tests substitute their own.
class TimerClock {
public:
    virtual ~TimerClock() = default;
    // Current calendar time in whole seconds.
    virtual HRESULT calendarSeconds(std::int64_t* seconds) = 0;
    // A monotonic high-resolution counter and its ticks per second.
    virtual HRESULT counter(std::int64_t* ticks) = 0;
    virtual std::int64_t frequency() = 0;
};

// The system clocks (calendar time and a nanosecond steady counter).
TimerClock& systemTimerClock();

// Where fired timers go: the queue of the given type.
class TimerTarget {
public:
    virtual ~TimerTarget() = default;
    // E_UNEXPECTED for an unknown queue type.
    virtual HRESULT submitToQueue(std::uint32_t queueType, ITask* task) = 0;
};

struct ITimerQueue : IUnknown {
    static constexpr IID IID_ = makeGuid("61F2B590-D0DF-4973-9760-420D1747AF6C");

    // Queues `task` for `queueType` at the calendar second `dueSeconds`
    // (a moment already past fires at the next pump). 1 when queued,
    // E_INVALIDARG for a null task or an unknown queue type,
    // E_OUTOFMEMORY when no node can be made, E_UNEXPECTED when a clock
    // cannot be read or the lock was not created.
    virtual HRESULT scheduleTimerAt(std::int64_t dueSeconds, std::uint32_t queueType, ITask* task) = 0;
    // Hands every timer whose moment has passed to its queue, earliest
    // first. 1 when nothing is scheduled, E_FAIL when nothing was due,
    // E_FAIL when the counter cannot be read, else the last submission's
    // result. A failed submission stops firing and is returned; its timer
    // stays first in line with its task and is tried again next time.
    virtual HRESULT fireDueTimers() = 0;
};

class TimerQueue final : public CountOnlyObject<TimerQueue, ITimerQueue> {
public:
    TimerQueue(TimerTarget& target, TimerClock& clock) : target_(target), clock_(clock) {}
    ~TimerQueue();

    // Once per queue: E_UNEXPECTED the second time. Empties both lists.
    HRESULT createLock();

    HRESULT scheduleTimerAt(std::int64_t dueSeconds, std::uint32_t queueType, ITask* task) override;
    HRESULT fireDueTimers() override;

    // Releases the tasks of every scheduled timer without posting them;
    // answers how many there were.
    std::uint32_t dropAll();
    std::uint32_t scheduledCount();

private:
    struct Node {
        std::int64_t due = 0;
        std::uint32_t queueType = 0;
        ITask* task = nullptr;
        Node* next = nullptr;
    };
    static constexpr std::uint32_t kSegmentNodes = 16;
    struct Segment {
        Node nodes[kSegmentNodes];
        Segment* next = nullptr;
    };

    Node* takeNode();
    // Releases the node's task and puts the node back on the free list.
    void recycleNode(Node* node);
    void insertSorted(Node* node);

    TimerTarget& target_;
    TimerClock& clock_;
    CriticalSection lock_{4000};
    std::atomic<bool> lockCreated_{false};
    Node* due_ = nullptr;
    Node* free_ = nullptr;
    Segment* segments_ = nullptr;
    std::atomic<bool> anyDue_{false};
};

} // namespace vm
