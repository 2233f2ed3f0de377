// A broadcast that something changed, for waiters that re-examine shared
// state: each waiter remembers the generation it saw before looking and
// sleeps until the generation moves on (or a slice ends). Unlike an
// auto-reset event that every waiter re-signals, nobody spins and no
// change is lost between looking and waiting.
#pragma once

#include "platform/threading.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace vm {

class ChangeSignal {
public:
    std::uint64_t generation() const { return generation_.load(std::memory_order_acquire); }

    void notify()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            generation_.fetch_add(1, std::memory_order_acq_rel);
        }
        changed_.notify_all();
    }

    // Signalled once the generation differs from `seen`, Timeout when the
    // slice ends first.
    WaitResult waitForChange(std::uint64_t seen, std::uint32_t milliseconds)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        const bool changed = changed_.wait_for(lock, std::chrono::milliseconds(milliseconds),
                                               [&] { return generation_.load(std::memory_order_acquire) != seen; });
        return changed ? WaitResult::Signalled : WaitResult::Timeout;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::atomic<std::uint64_t> generation_{0};
};

} // namespace vm
