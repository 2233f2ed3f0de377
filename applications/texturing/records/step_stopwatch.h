// The timing of a work-record step: the elapsed whole milliseconds,
// truncated to 32 bits, are added atomically to a statistic when the
// stopwatch goes out of scope (or when it is stopped, whichever comes
// first).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace vm {

class StepStopwatch {
public:
    explicit StepStopwatch(std::atomic<std::int64_t>& target)
        : target_(&target), start_(std::chrono::steady_clock::now())
    {
    }
    ~StepStopwatch() { stop(); }
    StepStopwatch(const StepStopwatch&) = delete;
    StepStopwatch& operator=(const StepStopwatch&) = delete;

    // Adds the time so far; later stops add nothing. Dropping the
    // stopwatch without stopping it adds the time as well, so a step that
    // must count nothing on failure calls cancel() instead.
    void stop()
    {
        if (!target_)
            return;
        const auto elapsed = std::chrono::steady_clock::now() - start_;
        target_->fetch_add(
            static_cast<std::int32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()));
        target_ = nullptr;
    }
    void cancel() { target_ = nullptr; }

private:
    std::atomic<std::int64_t>* target_;
    std::chrono::steady_clock::time_point start_;
};

} // namespace vm
