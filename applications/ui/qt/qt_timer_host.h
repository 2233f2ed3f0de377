// The desktop's timer host: each timer a QTimer owned by the host.
#pragma once

#include "platform/ui/timer_host.h"

#include <QElapsedTimer>
#include <QObject>

#include <map>
#include <memory>

class QTimer;

namespace vm {

class QtTimerHost final : public ITimerHost {
public:
    QtTimerHost();
    ~QtTimerHost() override;
    TimerId startTimer(std::uint32_t intervalMs, bool repeat, std::function<void()> fire) override;
    void stopTimer(TimerId id) override;
    std::uint64_t nowMs() const override;

private:
    QObject owner_;
    QElapsedTimer clock_;
    TimerId next_ = 1;
    std::map<TimerId, QTimer*> timers_;
};

} // namespace vm
