// Keeping an object (the list's cached thumbnails) while it is in use and
// letting it go one delay after its last use. Users bump the use counter;
// the release task, run on the background queue when due, looks at the
// counter: moved since it was scheduled, it schedules itself again one
// delay later; unmoved, it drops the object.
#pragma once

#include "platform/hresult.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace vm {

// The delay the scrollable views use.
inline constexpr double kIdleReleaseDelaySeconds = 300.0;

class IdleReleaseTask;

// Runs `task` `delaySeconds` from now; a failure when the time cannot be
// read or the task cannot be queued.
using IdleReleaseScheduler = std::function<HRESULT(double delaySeconds, std::function<void()> task)>;

class IdleReleaseState {
public:
    // A use of the kept object.
    void touch();
    // The kept object, or null once released.
    std::shared_ptr<void> kept() const;
    std::int32_t useCount() const;

private:
    friend class IdleReleaseTask;
    friend HRESULT scheduleIdleRelease(const std::shared_ptr<IdleReleaseState>&, std::shared_ptr<void>, double,
                                       const IdleReleaseScheduler&);

    mutable std::mutex lock_;
    std::shared_ptr<void> object_;
    std::int32_t uses_ = 0;
};

// The release task: holds the state without keeping it alive.
class IdleReleaseTask {
public:
    IdleReleaseTask(std::weak_ptr<IdleReleaseState> state, double delaySeconds, std::int32_t seen)
        : state_(std::move(state)), delay_(delaySeconds), seen_(seen)
    {
    }
    // Releases the object or schedules itself again through `scheduler`.
    void invoke(const std::shared_ptr<IdleReleaseTask>& self, const IdleReleaseScheduler& scheduler);

private:
    std::weak_ptr<IdleReleaseState> state_;
    double delay_ = 0;
    std::int32_t seen_ = 0;
};

// Keeps `object` in `state` (dropping the previous one), resets the use
// counter and schedules the release task `delaySeconds` from now.
HRESULT scheduleIdleRelease(const std::shared_ptr<IdleReleaseState>& state, std::shared_ptr<void> object,
                            double delaySeconds, const IdleReleaseScheduler& scheduler);

} // namespace vm
