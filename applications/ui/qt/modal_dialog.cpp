/*
 * Keeps the application context pumped while a modal dialog holds the event loop. Showing the
 * dialog starts two sources, a timer and the dispatcher's signal before it blocks; both lead to
 * pumpContext(), the second after broadcasting the idle event. Hiding or destroying the dialog
 * stops both.
 */
#include "applications/ui/qt/modal_dialog.h"

#include "applications/app/context/app_services.h"
#include "applications/core/tasks/application_context_registry.h"
#include "applications/ui/qt/qt_timer_host.h"

#include <QAbstractEventDispatcher>

namespace vm {

VeldmarkModalDialog::VeldmarkModalDialog(QWidget* parent, ITimerHost* timers) : QDialog(parent), timers_(timers)
{
    if (!timers_) {
        ownTimers_ = std::make_unique<QtTimerHost>();
        timers_ = ownTimers_.get();
    }
}

VeldmarkModalDialog::~VeldmarkModalDialog() { stopPumping(); }

void VeldmarkModalDialog::pumpContext()
{
    // A task run by this pump may open a box of its own, whose loop fires
    // this dialog's timer again: one pump of a dialog at a time.
    if (pumping_)
        return;
    pumping_ = true;
    Holder<IApplicationContext> context;
    if (SUCCEEDED(getApplicationContext(context.put())))
        (void)context->pumpApplication();
    pumping_ = false;
}

void VeldmarkModalDialog::onIdle()
{
    // The broadcast lies outside the pumping_ guard, so it goes out even when a pump is already
    // under way.
    Holder<IApplicationContext> context;
    if (SUCCEEDED(getApplicationContext(context.put())))
        if (IAppEvents* events = borrowInterface<IAppEvents>(context.get()))
            events->broadcastAppEvent(kAppEventModalIdle, nullptr);
    pumpContext();
}

bool VeldmarkModalDialog::continueModal()
{
    pumpContext();
    return isVisible();
}

void VeldmarkModalDialog::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Each source starts only if it is not running, so a repeated show event adds no second timer.
    if (!pumpTimer_)
        pumpTimer_ = timers_->startTimer(kModalPumpIntervalMs, true, [this] { (void)continueModal(); });
    if (!batchEnd_)
        if (QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance())
            batchEnd_ = connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, [this] { onIdle(); });
}

void VeldmarkModalDialog::hideEvent(QHideEvent* event)
{
    stopPumping();
    QDialog::hideEvent(event);
}

// Runs from both hideEvent() and the destructor; clearing the id and the connection makes a second
// call do nothing and lets the next show start afresh.
void VeldmarkModalDialog::stopPumping()
{
    if (pumpTimer_)
        timers_->stopTimer(pumpTimer_);
    pumpTimer_ = 0;
    if (batchEnd_)
        disconnect(batchEnd_);
    batchEnd_ = {};
}

} // namespace vm
