// Every window timer goes through a timer host: the desktop's runs on Qt's
// timers, vmwin's on a clock that only its script moves, so that what a
// timer does can be driven step by step. Hosts are used on the
// user-interface thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <utility>

namespace vm {

class ITimerHost {
public:
    using TimerId = std::uint64_t;
    virtual ~ITimerHost() = default;
    // Starts a timer that fires `fire` after `intervalMs` (again every
    // `intervalMs` when `repeat`); never answers 0. An interval of 0 fires
    // as posted work: at the host's next turn, not inside this call.
    virtual TimerId startTimer(std::uint32_t intervalMs, bool repeat, std::function<void()> fire) = 0;
    // Stops a timer; an unknown or stopped id is ignored.
    virtual void stopTimer(TimerId id) = 0;
    // The host's time in milliseconds.
    virtual std::uint64_t nowMs() const = 0;
};

// A host whose clock moves only by `advance`: due timers fire in time
// order (ties in start order), each at its own due time; a timer started
// or stopped by a firing one takes effect at once. Zero-interval timers
// are due at the current time and fire at the next `advance` or
// `runZeroTimers`.
class ManualTimerHost final : public ITimerHost {
public:
    TimerId startTimer(std::uint32_t intervalMs, bool repeat, std::function<void()> fire) override;
    void stopTimer(TimerId id) override;
    std::uint64_t nowMs() const override { return now_; }

    // Moves the clock by `ms`, firing every timer that falls due on the way;
    // answers how many fired.
    std::size_t advance(std::uint64_t ms);
    // Fires the timers due now (the zero-interval ones among them).
    std::size_t runZeroTimers() { return advance(0); }
    // Whether any timer is due now.
    bool hasDueTimers() const;
    std::size_t activeTimers() const { return timers_.size(); }

private:
    struct Timer {
        std::uint64_t due = 0;
        std::uint32_t interval = 0;
        bool repeat = false;
        std::function<void()> fire;
    };
    std::uint64_t now_ = 0;
    TimerId next_ = 1;
    std::map<TimerId, Timer> timers_;
};

} // namespace vm
