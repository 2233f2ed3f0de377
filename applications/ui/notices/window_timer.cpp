#include "applications/ui/notices/window_timer.h"

#include <algorithm>

namespace vm {

WindowTimer::~WindowTimer() { stopAllTimers(); }

HRESULT WindowTimer::create(ITimerHost* host, IAppEventListener* listener, bool keepReference, std::uint32_t eventCode)
{
    if (!host || !listener)
        return E_INVALIDARG;
    stopAllTimers();
    host_ = host;
    listener_ = listener;
    keptListener_ = keepReference ? Holder<IAppEventListener>(listener) : Holder<IAppEventListener>();
    eventCode_ = eventCode;
    return S_OK;
}

HRESULT WindowTimer::startTimer(std::uint64_t* id, std::uint32_t intervalMs)
{
    if (!id)
        return E_INVALIDARG;
    if (!host_)
        return E_UNEXPECTED;
    // A restart replaces the host timer of the listed id rather than
    // listing the id again, so the listener hears one call per tick.
    stopTimer(*id);
    const std::uint64_t timerId = *id;
    const ITimerHost::TimerId hostId = host_->startTimer(intervalMs, true, [this, timerId] { onTick(timerId); });
    if (hostId == 0)
        return E_UNEXPECTED;
    running_.push_back({timerId, hostId});
    return S_OK;
}

void WindowTimer::stopTimer(std::uint64_t id)
{
    for (std::size_t i = running_.size(); i-- > 0;) {
        if (running_[i].id != id)
            continue;
        host_->stopTimer(running_[i].hostId);
        running_[i] = running_.back();
        running_.pop_back();
    }
}

void WindowTimer::stopAllTimers()
{
    for (const Running& running : running_)
        host_->stopTimer(running.hostId);
    running_.clear();
}

bool WindowTimer::isRunning(std::uint64_t id) const
{
    return std::any_of(running_.begin(), running_.end(), [id](const Running& r) { return r.id == id; });
}

void WindowTimer::onTick(std::uint64_t id)
{
    if (!isRunning(id) || !listener_)
        return;
    // The listener may stop or restart the timer, or let go of its owner's
    // other state: it gets its own copy of the id.
    std::uint64_t delivered = id;
    Holder<IAppEventListener> listener(listener_);
    (void)listener->onAppEvent(eventCode_, &delivered);
}

} // namespace vm
