// The base of the program's modal dialogs and boxes. While one of them has
// the event loop the application keeps running: a 10 ms timer and the end
// of each batch of events pump the application context (due timers, the
// main queue, the render scene), and each batch's end also announces the
// idle event 0x5031, so work posted by the processing and background
// threads goes on flowing. A pump inside a task that opened the dialog runs
// only the other queued tasks (the queue keeps the opener out).
//
// The context is the registered one; without it the dialog only shows.
// User-interface thread only.
#pragma once

#include "platform/ui/timer_host.h"

#include <QDialog>
#include <QMetaObject>

#include <cstdint>
#include <memory>

namespace vm {

inline constexpr std::uint32_t kAppEventModalIdle = 0x5031;
inline constexpr std::uint32_t kModalPumpIntervalMs = 10;

class VeldmarkModalDialog : public QDialog {
    Q_OBJECT

public:
    // Without `timers` the dialog runs its pump on Qt's timers.
    explicit VeldmarkModalDialog(QWidget* parent = nullptr, ITimerHost* timers = nullptr);
    ~VeldmarkModalDialog() override;

    // The end of a batch of events: the idle event, then a pump.
    void onIdle();
    // A pump; whether the modal loop goes on (the dialog is still shown).
    bool continueModal();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void pumpContext();
    void stopPumping();

    std::unique_ptr<ITimerHost> ownTimers_;
    ITimerHost* timers_ = nullptr;
    ITimerHost::TimerId pumpTimer_ = 0;
    QMetaObject::Connection batchEnd_;
    bool pumping_ = false;
};

} // namespace vm
