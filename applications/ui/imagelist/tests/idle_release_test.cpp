/*
 * Checks the idle release against a timer queue that the tests advance one task at a time, so no
 * real time passes. A weak pointer to the kept object shows when the state lets it go, and the
 * queue shows whether a further delay was scheduled.
 */
#include "applications/ui/imagelist/idle_release.h"

#include <gtest/gtest.h>

#include <vector>

namespace vm {
namespace {

// A timer queue the test runs by hand.
struct ManualTimers {
    // Delay and task in the order they were scheduled; the delay is recorded but never waited for.
    std::vector<std::pair<double, std::function<void()>>> due;
    IdleReleaseScheduler scheduler()
    {
        // The scheduler captures this object's address, so the ManualTimers must outlive it.
        return [this](double delay, std::function<void()> task) {
            due.emplace_back(delay, std::move(task));
            return S_OK;
        };
    }
    bool runNext()
    {
        if (due.empty())
            return false;
        // The task is taken out of the queue before it runs, because it may schedule the next
        // delay and so append to this same vector.
        auto task = std::move(due.front().second);
        due.erase(due.begin());
        task();
        return true;
    }
};

TEST(IdleRelease, KeepsTheObjectWhileUsedAndReleasesItOneDelayAfterTheLastUse)
{
    ManualTimers timers;
    auto state = std::make_shared<IdleReleaseState>();
    auto object = std::make_shared<int>(5);
    std::weak_ptr<int> watch = object;
    // The object is moved in, which leaves the state as its owner; a reference kept here would
    // stop `watch` from ever expiring.
    ASSERT_EQ(scheduleIdleRelease(state, std::move(object), kIdleReleaseDelaySeconds, timers.scheduler()), S_OK);
    ASSERT_EQ(timers.due.size(), 1u);
    EXPECT_EQ(timers.due[0].first, 300.0);

    // Two uses before the timer is due earn one further delay, not two. The first run finds them
    // and schedules again, the second finds no new use and releases.
    state->touch();
    state->touch();
    ASSERT_TRUE(timers.runNext());
    EXPECT_FALSE(watch.expired()); // used since: one more delay
    ASSERT_EQ(timers.due.size(), 1u);

    ASSERT_TRUE(timers.runNext());
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(state->kept(), nullptr);
    EXPECT_EQ(state->useCount(), 0);
    EXPECT_FALSE(timers.runNext()); // nothing scheduled after the release
}

TEST(IdleRelease, ANewObjectReplacesTheOldAndAGoneStateIsIgnored)
{
    ManualTimers timers;
    auto state = std::make_shared<IdleReleaseState>();
    auto first = std::make_shared<int>(1);
    std::weak_ptr<int> watchFirst = first;
    ASSERT_EQ(scheduleIdleRelease(state, std::move(first), 1.0, timers.scheduler()), S_OK);
    ASSERT_EQ(scheduleIdleRelease(state, std::make_shared<int>(2), 1.0, timers.scheduler()), S_OK);
    // Scheduling a second object drops the first at once, without waiting for its timer.
    EXPECT_TRUE(watchFirst.expired());
    ASSERT_NE(state->kept(), nullptr);

    state.reset();
    // True says only that a queued task was run.
    EXPECT_TRUE(timers.runNext()); // the task holds no reference: nothing happens
    EXPECT_EQ(scheduleIdleRelease(nullptr, nullptr, 1.0, timers.scheduler()), E_POINTER);
    EXPECT_EQ(scheduleIdleRelease(std::make_shared<IdleReleaseState>(), nullptr, 1.0, nullptr), E_UNEXPECTED);
}

} // namespace
} // namespace vm
