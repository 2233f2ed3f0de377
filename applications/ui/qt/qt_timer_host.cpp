/*
 * Runs each timer as a QTimer kept in a map under its id, with ids counted up from 1. Stopping an
 * id that has left the map does nothing.
 */
#include "applications/ui/qt/qt_timer_host.h"

#include <QTimer>

namespace vm {

QtTimerHost::QtTimerHost() { clock_.start(); }

QtTimerHost::~QtTimerHost()
{
    for (auto& [id, timer] : timers_)
        delete timer;
}

ITimerHost::TimerId QtTimerHost::startTimer(std::uint32_t intervalMs, bool repeat, std::function<void()> fire)
{
    const TimerId id = next_++;
    auto* timer = new QTimer(&owner_);
    timer->setSingleShot(!repeat);
    // QTimer takes a signed int, so longer intervals are cut to 0x7FFFFFFF ms, about 24.8 days.
    timer->setInterval(static_cast<int>(std::min<std::uint32_t>(intervalMs, 0x7FFFFFFF)));
    QObject::connect(timer, &QTimer::timeout, &owner_, [this, id, repeat, fire = std::move(fire)] {
        // The id is gone before fire runs, so a callback that stops its own single-shot timer does
        // no harm.
        if (!repeat)
            stopTimer(id);
        if (fire)
            fire();
    });
    timers_[id] = timer;
    timer->start();
    return id;
}

void QtTimerHost::stopTimer(TimerId id)
{
    const auto found = timers_.find(id);
    if (found == timers_.end())
        return;
    found->second->stop();
    // A single-shot timer stops itself from its own signal.
    found->second->deleteLater();
    timers_.erase(found);
}

std::uint64_t QtTimerHost::nowMs() const { return static_cast<std::uint64_t>(clock_.elapsed()); }

} // namespace vm
