#include "platform/ui/timer_host.h"

#include <algorithm>
#include <limits>

namespace vm {

ITimerHost::TimerId ManualTimerHost::startTimer(std::uint32_t intervalMs, bool repeat, std::function<void()> fire)
{
    const TimerId id = next_++;
    timers_[id] = Timer{now_ + intervalMs, intervalMs, repeat, std::move(fire)};
    return id;
}

void ManualTimerHost::stopTimer(TimerId id) { timers_.erase(id); }

bool ManualTimerHost::hasDueTimers() const
{
    for (const auto& [id, timer] : timers_)
        if (timer.due <= now_)
            return true;
    return false;
}

std::size_t ManualTimerHost::advance(std::uint64_t ms)
{
    const std::uint64_t end = now_ + ms;
    std::size_t fired = 0;
    for (;;) {
        // The earliest due timer not after the end; ties go to the one
        // started first (the lower id).
        TimerId best = 0;
        std::uint64_t bestDue = std::numeric_limits<std::uint64_t>::max();
        for (const auto& [id, timer] : timers_) {
            if (timer.due <= end && timer.due < bestDue) {
                best = id;
                bestDue = timer.due;
            }
        }
        if (best == 0)
            break;
        now_ = std::max(now_, bestDue);
        Timer& timer = timers_[best];
        std::function<void()> fire = timer.fire;
        if (timer.repeat)
            // A repeating zero-interval timer would fire forever within
            // one instant: it waits for the next millisecond instead.
            timer.due = now_ + std::max<std::uint32_t>(timer.interval, 1);
        else
            timers_.erase(best);
        ++fired;
        if (fire)
            fire();
    }
    now_ = end;
    return fired;
}

} // namespace vm
