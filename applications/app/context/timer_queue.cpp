/*
 * Keeps tasks in a list sorted by due moment and submits them to a target once a counter has
 * passed that moment. Scheduling turns a calendar second into a counter value, so later changes of
 * the calendar clock don't move a timer that is already queued. Nodes come from segments and go
 * back to a free list after firing or dropping; the segments themselves are freed only by the
 * destructor. One lock guards the lists, and an atomic flag lets an idle pump return without
 * taking it. createLock must succeed before anything can be scheduled.
 */
#include "applications/app/context/timer_queue.h"

#include <chrono>
#include <mutex>
#include <new>

namespace vm {

namespace {

class SystemTimerClock final : public TimerClock {
public:
    HRESULT calendarSeconds(std::int64_t* seconds) override
    {
        *seconds = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
        return S_OK;
    }
    HRESULT counter(std::int64_t* ticks) override
    {
        *ticks = std::chrono::duration_cast<std::chrono::nanoseconds>(
                     std::chrono::steady_clock::now().time_since_epoch())
                     .count();
        return S_OK;
    }
    // Must match the unit of counter(), which is nanoseconds, or every delay would be scaled
    // wrongly.
    std::int64_t frequency() override { return 1000000000; }
};

} // namespace

TimerClock& systemTimerClock()
{
    static SystemTimerClock clock;
    return clock;
}

TimerQueue::~TimerQueue()
{
    // Comes before the segments are freed, because the nodes that hold the task references live
    // inside them.
    dropAll();
    while (segments_) {
        Segment* next = segments_->next;
        delete segments_;
        segments_ = next;
    }
}

HRESULT TimerQueue::createLock()
{
    bool expected = false;
    // The exchange lets exactly one caller through, even when several threads try at once.
    if (!lockCreated_.compare_exchange_strong(expected, true))
        return E_UNEXPECTED;
    std::lock_guard<CriticalSection> guard(lock_);
    // dropAll takes lock_ again while it is held here, so the lock has to allow re-entry by its
    // owner.
    dropAll();
    return S_OK;
}

// Call with lock_ held. A reused node comes back with no task and no successor; null means that no
// segment could be allocated.
TimerQueue::Node* TimerQueue::takeNode()
{
    if (free_) {
        Node* node = free_;
        free_ = node->next;
        node->next = nullptr;
        return node;
    }
    auto* segment = new (std::nothrow) Segment;
    if (!segment)
        return nullptr;
    segment->next = segments_;
    segments_ = segment;
    // Node 0 goes to the caller and nodes 1 to 15 to the free list, so the next 15 requests
    // allocate nothing.
    for (std::uint32_t i = 1; i < kSegmentNodes; ++i) {
        segment->nodes[i].next = free_;
        free_ = &segment->nodes[i];
    }
    return &segment->nodes[0];
}

void TimerQueue::recycleNode(Node* node)
{
    if (node->task)
        node->task->Release();
    node->task = nullptr;
    node->next = free_;
    free_ = node;
}

void TimerQueue::insertSorted(Node* node)
{
    // After the last node that is strictly earlier: among equal moments the
    // newest goes first.
    Node** link = &due_;
    // Stepping along links instead of nodes lets the head be replaced like any other position.
    // With 100 and 1100 queued, a new 100 stops at the head and a new 500 lands between them.
    while (*link && (*link)->due < node->due)
        link = &(*link)->next;
    node->next = *link;
    *link = node;
    anyDue_.store(true);
}

HRESULT TimerQueue::scheduleTimerAt(std::int64_t dueSeconds, std::uint32_t queueType, ITask* task)
{
    // A timer for no queue could never be handed over; kept first in line
    // it would hold back every timer behind it.
    if (!task || queueType > kBackgroundQueue)
        return E_INVALIDARG;
    if (!lockCreated_.load())
        return E_UNEXPECTED;
    std::lock_guard<CriticalSection> guard(lock_);
    std::int64_t now = 0;
    std::int64_t ticks = 0;
    // Both clocks are read before a node is taken, so a failure leaves nothing to undo.
    if (FAILED(clock_.calendarSeconds(&now)) || FAILED(clock_.counter(&ticks)))
        return E_UNEXPECTED;
    Node* node = takeNode();
    if (!node)
        return E_OUTOFMEMORY;
    std::int64_t delay = dueSeconds > now ? dueSeconds - now : 0;
    // A due time beyond a century is kept a century away rather than
    // overflowing the counter arithmetic.
    constexpr std::int64_t kMaxDelay = std::int64_t{100} * 366 * 24 * 3600;
    if (delay > kMaxDelay)
        delay = kMaxDelay;
    // At a billion ticks per second the longest delay gives about 3.2e18, well below the 64-bit
    // limit of about 9.2e18.
    node->due = ticks + clock_.frequency() * delay;
    node->queueType = queueType;
    node->task = task;
    // This reference belongs to the node until recycleNode releases it.
    task->AddRef();
    insertSorted(node);
    return S_FALSE;
}

HRESULT TimerQueue::fireDueTimers()
{
    if (!anyDue_.load())
        return S_FALSE;
    std::int64_t now = 0;
    // Read once per call: a timer that a submitted task schedules without delay is due no earlier
    // than this value, so it waits for the next call and the loop ends.
    if (FAILED(clock_.counter(&now)))
        return E_FAIL;
    HRESULT result = E_FAIL;
    for (;;) {
        Node* node = nullptr;
        {
            std::lock_guard<CriticalSection> guard(lock_);
            if (!due_ || !(due_->due < now)) {
                anyDue_.store(due_ != nullptr);
                break;
            }
            // Unlinked before the lock is released, so a concurrent call can't submit the same
            // timer.
            node = due_;
            due_ = node->next;
            node->next = nullptr;
        }
        // Submitted outside the lock: a main-queue task submitted from a
        // running command runs at once and may schedule timers itself.
        const HRESULT hr = target_.submitToQueue(node->queueType, node->task);
        std::lock_guard<CriticalSection> guard(lock_);
        if (FAILED(hr)) {
            // Returned straight to the head, since insertSorted could place it differently among
            // equal moments.
            node->next = due_;
            due_ = node;
            anyDue_.store(true);
            return hr;
        }
        recycleNode(node);
        result = hr;
    }
    return result;
}

std::uint32_t TimerQueue::dropAll()
{
    std::lock_guard<CriticalSection> guard(lock_);
    std::uint32_t dropped = 0;
    while (due_) {
        Node* node = due_;
        due_ = node->next;
        recycleNode(node);
        ++dropped;
    }
    anyDue_.store(false);
    return dropped;
}

std::uint32_t TimerQueue::scheduledCount()
{
    std::lock_guard<CriticalSection> guard(lock_);
    std::uint32_t count = 0;
    // A timer being submitted at this moment is off the list and isn't counted.
    for (Node* node = due_; node; node = node->next)
        ++count;
    return count;
}

} // namespace vm
