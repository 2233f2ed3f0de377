#include "applications/texturing/records/range_schedule.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace vm {
namespace {

// Yields until every one of `asking` ranges either has entered or waits
// for a place, with at most `waitingAtMost` waiting: the test's threads are
// then settled, whatever the machine's speed. A schedule that let too many
// in settles too, so that the test fails instead of hanging.
void waitUntilSettled(const CameraRangeSchedule& schedule, const std::atomic<int>& entered, std::uint32_t asking,
                      std::uint32_t waitingAtMost)
{
    for (;;) {
        const std::uint32_t waiting = schedule.snapshot().waitingForPlace;
        if (std::uint32_t(entered.load()) + waiting == asking && waiting <= waitingAtMost)
            return;
        std::this_thread::yield();
    }
}

// Two ranges fly; a third and a fourth ask for a place and block until a
// range leaves, and each leave lets exactly one of them in.
TEST(CameraRangeScheduleTest, ARangeAskingForAPlaceWhileTwoFlyWaitsUntilOneLeaves)
{
    CameraRangeSchedule schedule;
    ASSERT_TRUE(schedule.enterFlight());
    ASSERT_TRUE(schedule.enterFlight());
    std::atomic<int> entered{0};
    std::vector<std::thread> ranges;
    for (int r = 0; r < 2; ++r)
        ranges.emplace_back([&] {
            if (schedule.enterFlight())
                entered.fetch_add(1);
        });
    waitUntilSettled(schedule, entered, 2, 2);
    EXPECT_EQ(0, entered.load());
    EXPECT_EQ(2u, schedule.snapshot().inFlight);

    schedule.leaveFlight();
    waitUntilSettled(schedule, entered, 2, 1);
    EXPECT_EQ(1, entered.load());
    EXPECT_EQ(2u, schedule.snapshot().inFlight);

    schedule.leaveFlight();
    for (std::thread& t : ranges)
        t.join();
    EXPECT_EQ(2, entered.load());
    EXPECT_EQ(2u, schedule.snapshot().inFlight);
}

// Yields until the turn has come to `turn` and `blocked` ranges wait for
// theirs, or the turn has gone past it (which only a schedule that let a
// range apply out of order can do; the test then fails instead of
// hanging).
void waitUntilTurn(const CameraRangeSchedule& schedule, std::uint32_t turn, std::uint32_t blocked)
{
    for (;;) {
        const CameraRangeSchedule::Snapshot s = schedule.snapshot();
        if ((s.turn == turn && s.waitingForTurn == blocked && !s.turnTaken) || s.turn > turn)
            return;
        std::this_thread::yield();
    }
}

// Ranges ready in any order apply strictly in chain order. The ranges
// start one at a time in the order they are ready, and before the next
// starts, every range whose predecessors have not all started yet is
// blocked on its turn while the others have applied.
TEST(CameraRangeScheduleTest, TurnsGoInChainOrderWhicheverRangeIsReadyFirst)
{
    for (const std::vector<std::uint32_t>& ready :
         std::vector<std::vector<std::uint32_t>>{{3, 2, 1, 0}, {1, 3, 2, 0}, {2, 0, 3, 1}, {0, 1, 2, 3}}) {
        CameraRangeSchedule schedule;
        std::mutex lock;
        std::vector<std::uint32_t> applied;
        std::vector<std::thread> ranges;
        std::vector<bool> started(ready.size(), false);
        for (const std::uint32_t place : ready) {
            ranges.emplace_back([&, place] {
                ASSERT_TRUE(schedule.takeTurn(place));
                {
                    std::lock_guard<std::mutex> guard(lock);
                    applied.push_back(place);
                }
                schedule.handBackTurn();
            });
            started[place] = true;
            std::uint32_t next = 0;
            while (next < started.size() && started[next])
                ++next;
            std::uint32_t blocked = 0;
            for (std::uint32_t p = next; p < started.size(); ++p)
                blocked += started[p] ? 1 : 0;
            waitUntilTurn(schedule, next, blocked);
            EXPECT_EQ(next, schedule.snapshot().turn);
        }
        for (std::thread& t : ranges)
            t.join();
        EXPECT_EQ((std::vector<std::uint32_t>{0, 1, 2, 3}), applied);
        EXPECT_EQ(4u, schedule.snapshot().turn);
    }
}

// A failed range stops the group: the ranges blocked on a place and on a
// turn return without taking either, later ones do not wait at all, and
// what was taken is still given back. The next group starts afresh.
TEST(CameraRangeScheduleTest, AStopWakesEveryWaitingRangeWithNothingTaken)
{
    CameraRangeSchedule schedule;
    ASSERT_TRUE(schedule.enterFlight());
    ASSERT_TRUE(schedule.enterFlight());
    ASSERT_TRUE(schedule.takeTurn(0));
    bool gotPlace = true, gotTurn = true;
    std::atomic<std::uint32_t> returned{0};
    std::thread third([&] {
        gotPlace = schedule.enterFlight();
        returned.fetch_add(1);
    });
    std::thread second([&] {
        gotTurn = schedule.takeTurn(1);
        returned.fetch_add(1);
    });
    // Both blocked (or, were the schedule wrong, through).
    for (;;) {
        const CameraRangeSchedule::Snapshot w = schedule.snapshot();
        if (w.waitingForPlace + w.waitingForTurn + returned.load() == 2)
            break;
        std::this_thread::yield();
    }
    EXPECT_EQ(0u, returned.load());
    schedule.stop();
    third.join();
    second.join();
    EXPECT_FALSE(gotPlace);
    EXPECT_FALSE(gotTurn);
    CameraRangeSchedule::Snapshot s = schedule.snapshot();
    EXPECT_TRUE(s.stopped);
    EXPECT_EQ(2u, s.inFlight);
    EXPECT_TRUE(s.turnTaken);

    schedule.handBackTurn();
    schedule.leaveFlight();
    schedule.leaveFlight();
    EXPECT_FALSE(schedule.enterFlight());
    EXPECT_FALSE(schedule.takeTurn(1));
    s = schedule.snapshot();
    EXPECT_EQ(0u, s.inFlight);
    EXPECT_EQ(1u, s.turn);
    EXPECT_FALSE(s.turnTaken);

    schedule.startGroup();
    s = schedule.snapshot();
    EXPECT_FALSE(s.stopped);
    EXPECT_EQ(0u, s.turn);
    EXPECT_TRUE(schedule.enterFlight());
    EXPECT_TRUE(schedule.takeTurn(0));
}

// Ranges entering and leaving from many threads at once: never more than
// two fly, and once all have left none is counted.
TEST(CameraRangeScheduleTest, NoMoreThanTwoRangesFlyWhileManyEnterAndLeave)
{
    CameraRangeSchedule schedule;
    constexpr int kThreads = 8, kRounds = 4000;
    std::atomic<int> flying{0}, most{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            while (!go.load())
                std::this_thread::yield();
            for (int r = 0; r < kRounds; ++r) {
                ASSERT_TRUE(schedule.enterFlight());
                const int now = flying.fetch_add(1) + 1;
                int seen = most.load();
                while (now > seen && !most.compare_exchange_weak(seen, now)) {
                }
                flying.fetch_sub(1);
                schedule.leaveFlight();
            }
        });
    go = true;
    for (std::thread& t : threads)
        t.join();
    EXPECT_LE(most.load(), 2);
    EXPECT_EQ(0u, schedule.snapshot().inFlight);
}

} // namespace
} // namespace vm
