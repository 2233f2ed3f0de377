// Timer ticks for objects that are not windows: a window timer keeps the
// ids its owner started and turns each tick of one of them into a call of
// its listener's onAppEvent(event code, pointer to the id). The ticks come
// from an ITimerHost, so tests drive them by hand.
//
// An id is listed at most once: starting an id that already runs replaces
// its host timer, and a stop removes it whatever happened before, so a
// restarted timer calls its listener once per tick.
//
// Threads: the user-interface thread only.
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/core/tasks/app_event_listener.h"
#include "platform/ui/timer_host.h"

#include <cstdint>
#include <vector>

namespace vm {

class WindowTimer {
public:
    WindowTimer() = default;
    ~WindowTimer();
    WindowTimer(const WindowTimer&) = delete;
    WindowTimer& operator=(const WindowTimer&) = delete;

    // Binds the timer to its host (borrowed, outlives the timer) and its
    // listener; with `keepReference` the timer holds a reference to the
    // listener (released when replaced or at destruction), else it is
    // borrowed. Empties the id list. E_INVALIDARG without a host or a
    // listener.
    HRESULT create(ITimerHost* host, IAppEventListener* listener, bool keepReference, std::uint32_t eventCode);

    // Starts timer `*id` every `intervalMs`; the id stays the caller's.
    // E_INVALIDARG for a null id, E_UNEXPECTED before `create`.
    HRESULT startTimer(std::uint64_t* id, std::uint32_t intervalMs);
    // Stops timer `id`; an id that does not run is ignored.
    void stopTimer(std::uint64_t id);
    void stopAllTimers();

    bool isRunning(std::uint64_t id) const;
    std::size_t runningCount() const { return running_.size(); }

    // What a host tick of timer `id` does: the listener hears the event
    // code with a pointer to the id; an id not in the list calls nothing.
    void onTick(std::uint64_t id);

private:
    struct Running {
        std::uint64_t id = 0;
        ITimerHost::TimerId hostId = 0;
    };

    ITimerHost* host_ = nullptr;
    IAppEventListener* listener_ = nullptr;
    Holder<IAppEventListener> keptListener_;
    std::uint32_t eventCode_ = 0;
    std::vector<Running> running_;
};

} // namespace vm
