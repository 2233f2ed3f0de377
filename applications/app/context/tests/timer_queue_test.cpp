/*
 * Drives a TimerQueue with a hand-set clock and a recording target, so due moments, firing order
 * and failures are exact and need no waiting. Each test schedules numbered tasks, moves the
 * counter, calls fireDueTimers and compares what reached the target. Reference counts on the tasks
 * then show whether the queue kept or released them. The fixture creates the queue's lock first,
 * because scheduling is refused without it.
 */
#include "applications/app/context/timer_queue.h"

#include <gtest/gtest.h>

#include <vector>

namespace vm {
namespace {

// Time moves only when a test assigns ticksNow. At 1000 ticks per second, a timer one calendar
// second ahead is due 1000 ticks later.
class ManualClock final : public TimerClock {
public:
    HRESULT calendarSeconds(std::int64_t* seconds) override
    {
        *seconds = calendar;
        // The value is written even when the call reports failure, so the queue has to go by the
        // result and not by the number.
        return calendarFails ? E_FAIL : S_OK;
    }
    HRESULT counter(std::int64_t* ticks) override
    {
        *ticks = ticksNow;
        return counterFails ? E_FAIL : S_OK;
    }
    std::int64_t frequency() override { return 1000; }

    std::int64_t calendar = 5000;
    std::int64_t ticksNow = 100;
    bool calendarFails = false;
    bool counterFails = false;
};

class NamedTask final : public ComObject<NamedTask, ITask> {
public:
    explicit NamedTask(int name) : name(name) {}
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override { return S_OK; }
    // Makes the inherited count readable, so that tests can check who still holds the task.
    std::int32_t references() { return referenceCount(); }
    const int name;
};

// Records what reaches each queue; submissions can be made to fail.
class RecordingTarget final : public TimerTarget {
public:
    HRESULT submitToQueue(std::uint32_t queueType, ITask* task) override
    {
        // Counts down one failure per call, so a later retry succeeds without the test resetting
        // anything.
        if (failuresLeft > 0) {
            --failuresLeft;
            return E_OUTOFMEMORY;
        }
        // The cast holds because the fixture schedules nothing but NamedTask objects. Only the
        // name is kept, so recording adds no reference.
        fired.push_back({queueType, static_cast<NamedTask*>(task)->name});
        return S_OK;
    }
    struct Fired {
        std::uint32_t queue;
        int name;
        bool operator==(const Fired&) const = default;
    };
    std::vector<Fired> fired;
    int failuresLeft = 0;
};

struct TimerContextTest : ::testing::Test {
    void SetUp() override { ASSERT_EQ(queue.createLock(), S_OK); }

    Holder<NamedTask> task(int name)
    {
        Holder<NamedTask> t(new NamedTask(name));
        // The fixture keeps its own reference, so a task outlives its timer and its count can
        // still be read. A count of 1 at the end means that only this list holds it.
        tasks.push_back(t);
        return t;
    }

    ManualClock clock;
    RecordingTarget target;
    // Keeps references to target and clock, so both are declared before it and destroyed after it.
    TimerQueue queue{target, clock};
    std::vector<Holder<NamedTask>> tasks;
};

TEST_F(TimerContextTest, FiresStrictlyAfterTheDueMomentEarliestFirstAndNewestFirstOnTies)
{
    // Due seconds relative to the calendar time of 5000; the counter runs at
    // 1000 ticks per second and reads 100 while scheduling.
    ASSERT_EQ(queue.scheduleTimerAt(5002, kBackgroundQueue, task(1).get()), S_FALSE);
    // With no delay the due moment is the current counter, 100. The timer for 4000 gets the same
    // moment, while 5001 gives 1100 and 5002 gives 2100.
    ASSERT_EQ(queue.scheduleTimerAt(5000, kMainQueue, task(2).get()), S_FALSE);
    ASSERT_EQ(queue.scheduleTimerAt(4000, kProcessingQueue, task(3).get()), S_FALSE); // past: no delay
    ASSERT_EQ(queue.scheduleTimerAt(5001, kMainQueue, task(4).get()), S_FALSE);
    EXPECT_EQ(queue.scheduledCount(), 4u);

    clock.ticksNow = 100; // equal to the first moment: not yet due
    EXPECT_EQ(queue.fireDueTimers(), E_FAIL);
    EXPECT_TRUE(target.fired.empty());

    clock.ticksNow = 1100; // 100 and 100 are due; 1100 is not
    EXPECT_EQ(queue.fireDueTimers(), S_OK);
    // Tasks 3 and 2 tie at 100, and 3 was scheduled later, so it comes out first.
    std::vector<RecordingTarget::Fired> expected{{kProcessingQueue, 3}, {kMainQueue, 2}};
    EXPECT_EQ(target.fired, expected);

    clock.ticksNow = 5000;
    EXPECT_EQ(queue.fireDueTimers(), S_OK);
    expected.push_back({kMainQueue, 4});
    expected.push_back({kBackgroundQueue, 1});
    EXPECT_EQ(target.fired, expected);
    // The previous call emptied the list and cleared the flag, so this one answers before it reads
    // the counter.
    EXPECT_EQ(queue.fireDueTimers(), S_FALSE); // nothing scheduled any more
    for (auto& t : tasks)
        EXPECT_EQ(t->references(), 1) << "task " << t->name;
}

TEST_F(TimerContextTest, EqualMomentsFireNewestFirst)
{
    for (int name = 1; name <= 3; ++name)
        ASSERT_EQ(queue.scheduleTimerAt(5000, kMainQueue, task(name).get()), S_FALSE);
    // The first tick strictly after the shared due moment of 100.
    clock.ticksNow = 101;
    EXPECT_EQ(queue.fireDueTimers(), S_OK);
    const std::vector<RecordingTarget::Fired> expected{{0, 3}, {0, 2}, {0, 1}};
    EXPECT_EQ(target.fired, expected);
}

TEST_F(TimerContextTest, FailedSubmissionKeepsTheTimerAndItsTaskForTheNextTry)
{
    auto first = task(1);
    auto second = task(2);
    ASSERT_EQ(queue.scheduleTimerAt(5000, kMainQueue, first.get()), S_FALSE);
    // One tick later, the second timer is due at 101 instead of 100. Without a tie, the first
    // stays ahead of it.
    clock.ticksNow = 101;
    ASSERT_EQ(queue.scheduleTimerAt(5000, kMainQueue, second.get()), S_FALSE);
    clock.ticksNow = 200;
    target.failuresLeft = 1;
    // The failure ends the pass at once: the second timer is due as well but is not tried, so both
    // remain scheduled.
    EXPECT_EQ(queue.fireDueTimers(), E_OUTOFMEMORY);
    EXPECT_TRUE(target.fired.empty());
    EXPECT_EQ(queue.scheduledCount(), 2u);
    // Held by the fixture, the local holder and the timer.
    EXPECT_EQ(first->references(), 3);

    EXPECT_EQ(queue.fireDueTimers(), S_OK);
    const std::vector<RecordingTarget::Fired> expected{{0, 1}, {0, 2}};
    EXPECT_EQ(target.fired, expected);
    // The timer's reference went when its node was recycled, leaving the fixture and the local
    // holder.
    EXPECT_EQ(first->references(), 2);
    EXPECT_EQ(second->references(), 2);
}

TEST_F(TimerContextTest, NodesAreReusedAndDroppedTimersReleaseTheirTasks)
{
    // More timers than one segment of nodes, fired and scheduled again.
    for (int round = 0; round < 3; ++round) {
        // With 16 nodes in a segment, 40 timers need three segments. Later rounds draw on the
        // nodes that firing and dropping gave back.
        for (int name = 0; name < 40; ++name)
            ASSERT_EQ(queue.scheduleTimerAt(5000 + name, kBackgroundQueue, task(name).get()), S_FALSE);
        // The counter reads 20100. Name 19 is due at 19100 and fires; name 20 is due at exactly
        // 20100 and stays.
        clock.ticksNow = 100 + 20 * 1000; // names 0 to 19 are due
        EXPECT_EQ(queue.fireDueTimers(), S_OK);
        EXPECT_EQ(queue.dropAll(), 20u);
        // Back to the starting counter, so every round computes the same due moments.
        clock.ticksNow = 100;
    }
    // Three rounds of 20 fired timers; the dropped ones never reach the target.
    EXPECT_EQ(target.fired.size(), 60u);
    for (auto& t : tasks)
        EXPECT_EQ(t->references(), 1);
}

TEST_F(TimerContextTest, RefusesWithoutLockUnreadableClocksOrNullTask)
{
    // SetUp has already created the lock, and a second creation is refused.
    EXPECT_EQ(queue.createLock(), E_UNEXPECTED);
    EXPECT_EQ(queue.scheduleTimerAt(5000, kMainQueue, nullptr), E_INVALIDARG);

    clock.calendarFails = true;
    EXPECT_EQ(queue.scheduleTimerAt(5000, kMainQueue, task(1).get()), E_UNEXPECTED);
    clock.calendarFails = false;
    clock.counterFails = true;
    EXPECT_EQ(queue.scheduleTimerAt(5000, kMainQueue, task(2).get()), E_UNEXPECTED);
    clock.counterFails = false;
    ASSERT_EQ(queue.scheduleTimerAt(5000, kMainQueue, task(3).get()), S_FALSE);
    clock.counterFails = true;
    EXPECT_EQ(queue.fireDueTimers(), E_FAIL);
    // An unreadable counter ends the call before any timer is touched, so task 3 is still
    // scheduled.
    EXPECT_EQ(queue.scheduledCount(), 1u);

    ManualClock otherClock;
    TimerQueue unlocked(target, otherClock);
    EXPECT_EQ(unlocked.scheduleTimerAt(5000, kMainQueue, task(4).get()), E_UNEXPECTED);
    for (auto& t : tasks) {
        // Task 3 is still held by its timer. The refused ones must have gained no reference.
        if (t->name != 3) {
            EXPECT_EQ(t->references(), 1);
        }
    }
}

TEST_F(TimerContextTest, TimerForAnUnknownQueueIsRefusedAndHoldsNothingBack)
{
    auto stray = task(1);
    auto later = task(2);
    // One past kBackgroundQueue, the highest queue type accepted.
    EXPECT_EQ(queue.scheduleTimerAt(4000, 3, stray.get()), E_INVALIDARG);
    EXPECT_EQ(queue.scheduleTimerAt(4000, 0xFFFFFFFFu, stray.get()), E_INVALIDARG);
    EXPECT_EQ(queue.scheduledCount(), 0u);
    EXPECT_EQ(stray->references(), 2);
    ASSERT_EQ(queue.scheduleTimerAt(4000, kProcessingQueue, later.get()), S_FALSE);
    clock.ticksNow = 101;
    EXPECT_EQ(queue.fireDueTimers(), S_OK);
    const std::vector<RecordingTarget::Fired> expected{{kProcessingQueue, 2}};
    EXPECT_EQ(target.fired, expected);
}

TEST_F(TimerContextTest, FarFutureDueTimeDoesNotOverflow)
{
    // The delay is cut to 100 years of 366 days, 3,162,240,000 seconds, so the timer is due at
    // 3,162,240,000,100 ticks. The 99 years of 365 days tried below fall short of that.
    ASSERT_EQ(queue.scheduleTimerAt(INT64_MAX, kMainQueue, task(1).get()), S_FALSE);
    // An overflowing moment would wrap into the past and fire at once.
    clock.ticksNow = 100 + std::int64_t{1000} * 99 * 365 * 24 * 3600;
    EXPECT_EQ(queue.fireDueTimers(), E_FAIL);
    EXPECT_TRUE(target.fired.empty());
    clock.ticksNow = INT64_MAX / 2;
    EXPECT_EQ(queue.fireDueTimers(), S_OK);
    EXPECT_EQ(target.fired.size(), 1u);
}

} // namespace
} // namespace vm
