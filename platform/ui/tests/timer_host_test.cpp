/*
 * Drives ManualTimerHost by moving its clock and compares what the callbacks logged, first for
 * firing order and times, then for timers changed from inside a callback.
 */
#include "platform/ui/timer_host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace vm {
namespace {

TEST(ManualTimerHost, FiresDueTimersInTimeOrderEachAtItsOwnTime)
{
    ManualTimerHost host;
    std::vector<std::string> log;
    // The time is read when the callback runs, so the log shows each timer's due time rather than
    // the end of the advance.
    auto note = [&](const char* name) {
        return [&log, &host, name] { log.push_back(name + std::to_string(host.nowMs())); };
    };
    const auto repeating = host.startTimer(30, true, note("r"));
    host.startTimer(50, false, note("a"));
    host.startTimer(30, false, note("b")); // same time as the first: after it
    host.startTimer(0, false, note("z"));
    EXPECT_TRUE(host.hasDueTimers());
    // Six firings: z at 0, r and b at 30, a at 50, r again at 60 and 90. Its next, at 120, lies
    // past the end.
    EXPECT_EQ(host.advance(100), 6u);
    EXPECT_EQ(log, (std::vector<std::string>{"z0", "r30", "b30", "a50", "r60", "r90"}));
    EXPECT_EQ(host.nowMs(), 100u);
    host.stopTimer(repeating);
    host.stopTimer(999); // unknown: ignored
    EXPECT_EQ(host.advance(1000), 0u);
    EXPECT_EQ(host.activeTimers(), 0u);
}

TEST(ManualTimerHost, ATimerStartedOrStoppedWhileFiringTakesEffectAtOnce)
{
    ManualTimerHost host;
    std::vector<std::string> log;
    // Captured by reference, because the id is known only after the first timer has been started.
    ITimerHost::TimerId victim = 0;
    host.startTimer(10, false, [&] {
        log.push_back("first");
        host.stopTimer(victim);
        host.startTimer(5, false, [&] { log.push_back("child" + std::to_string(host.nowMs())); });
    });
    victim = host.startTimer(12, false, [&] { log.push_back("victim"); });
    host.startTimer(0, true, [&] { log.push_back("tick" + std::to_string(host.nowMs())); });
    EXPECT_EQ(host.runZeroTimers(), 1u);
    // At 10 the first timer stops the victim due at 12 and starts a child due at 15, still within
    // this advance.
    host.advance(20);
    EXPECT_EQ(log.front(), "tick0");
    EXPECT_NE(std::find(log.begin(), log.end(), "child15"), log.end());
    EXPECT_EQ(std::find(log.begin(), log.end(), "victim"), log.end());
}

} // namespace
} // namespace vm
