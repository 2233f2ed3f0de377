/*
 * Keeps an object alive until a whole delay passes without a use. scheduleIdleRelease() stores it
 * with a zeroed counter and queues a task; touch() raises the counter, and the task compares it
 * with the value it last saw. The state's mutex guards object and counter, since users and the
 * task may run on different threads.
 */
#include "applications/ui/imagelist/idle_release.h"

#include <utility>

namespace vm {

namespace {

HRESULT queueTask(const std::shared_ptr<IdleReleaseTask>& task, double delay, const IdleReleaseScheduler& scheduler)
{
    if (!scheduler)
        return E_UNEXPECTED;
    // The closure owns the task and a copy of the scheduler, so both last until it runs and the
    // task can queue itself again.
    return scheduler(delay, [task, scheduler] { task->invoke(task, scheduler); });
}

} // namespace

void IdleReleaseState::touch()
{
    std::lock_guard<std::mutex> guard(lock_);
    ++uses_;
}

std::shared_ptr<void> IdleReleaseState::kept() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return object_;
}

std::int32_t IdleReleaseState::useCount() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return uses_;
}

void IdleReleaseTask::invoke(const std::shared_ptr<IdleReleaseTask>& self, const IdleReleaseScheduler& scheduler)
{
    // Once the owner has dropped the state there is nothing to release, and the chain of tasks
    // ends here.
    const std::shared_ptr<IdleReleaseState> state = state_.lock();
    if (!state)
        return;
    // Declared outside the guarded block, so the object's destructor cannot run under the lock.
    std::shared_ptr<void> released;
    bool again = false;
    {
        std::lock_guard<std::mutex> guard(state->lock_);
        // Example: seen 0 and two touches give 2 > 0, so 2 is noted and another delay begins;
        // still 2 next time, the object is dropped.
        if (state->uses_ > seen_) {
            seen_ = state->uses_;
            again = true;
        } else {
            state->uses_ = 0;
            released = std::move(state->object_);
            state->object_.reset();
        }
    }
    // The object goes outside the lock; a moved counter waits one more delay.
    if (again && self)
        queueTask(self, delay_, scheduler);
}

HRESULT scheduleIdleRelease(const std::shared_ptr<IdleReleaseState>& state, std::shared_ptr<void> object,
                            double delaySeconds, const IdleReleaseScheduler& scheduler)
{
    if (!state)
        return E_POINTER;
    std::shared_ptr<void> previous;
    std::int32_t seen = 0;
    {
        std::lock_guard<std::mutex> guard(state->lock_);
        state->uses_ = 0;
        // The replaced object is moved out, so that it is destroyed after the lock is released.
        previous = std::exchange(state->object_, std::move(object));
        seen = state->uses_;
    }
    return queueTask(std::make_shared<IdleReleaseTask>(state, delaySeconds, seen), delaySeconds, scheduler);
}

} // namespace vm
