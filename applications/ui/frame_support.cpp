/*
 * Defers dialog callbacks to the main queue and, separately, reports timer ticks while a rectangle
 * is tracked. Each postDialogCallback overload builds a task through the matching
 * createDialogCallbackTask, which binds the arguments into a closure, and postTask submits it;
 * when run, the task calls the closure only if its weak reference to the dialog still locks. In
 * HoverTracker, createTimerWindow must supply the handler before startTracking can start the
 * timer.
 */
#include "applications/ui/frame_support.h"

#include "applications/core/tasks/task.h"

#include <new>
#include <utility>

namespace vm {

// The shared block holds just this address and does not own the dialog, so weak references can
// test for the dialog without affecting who deletes it.
CallbackDialog::CallbackDialog() : self_(std::make_shared<CallbackDialog* const>(this)) {}

// Queued work that locks the reference after this point finds it empty.
CallbackDialog::~CallbackDialog() { self_.reset(); }

namespace {

// The stored values of a deferred call; `call` runs it on the live dialog.
class DialogCallbackTask final : public ComObject<DialogCallbackTask, ITask> {
public:
    HRESULT init(CallbackDialog* dialog, std::function<HRESULT(CallbackDialog*)> call)
    {
        dialog_ = dialog->weakReference();
        call_ = std::move(call);
        return S_OK;
    }

    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        // The lock keeps only the reference's own block; the dialog itself
        // is alive because it is destroyed on this thread.
        const std::shared_ptr<CallbackDialog* const> dialog = dialog_.lock();
        if (!dialog)
            return S_FALSE;
        return call_(*dialog);
    }

private:
    CallbackDialog::WeakReference dialog_;
    std::function<HRESULT(CallbackDialog*)> call_;
};

// The dialog is dereferenced at once to obtain its weak reference, so it must be alive until this
// returns; only the task's later run tolerates its absence.
HRESULT createTask(ITask** out, CallbackDialog* dialog, std::function<HRESULT(CallbackDialog*)> call)
{
    if (!dialog)
        return E_INVALIDARG;
    return createObject<ITask, DialogCallbackTask>(out, dialog, std::move(call));
}

// Takes over the creation reference in task and releases it on every return, a failed submit
// included. The creation result is passed in so that the three overloads share this path.
HRESULT postTask(IAppQueues* queues, HRESULT created, ITask* task)
{
    Holder<ITask> held;
    held.attach(task);
    if (FAILED(created))
        return created;
    return queues->postMainTask(task);
}

} // namespace

HRESULT createDialogCallbackTask(ITask** out, DialogPairCallback callback, CallbackDialog* dialog, std::uint32_t a,
                                 std::uint32_t b)
{
    if (!callback)
        return E_INVALIDARG;
    return createTask(out, dialog, [callback, a, b](CallbackDialog* d) { return callback(d, a, b); });
}

HRESULT createDialogCallbackTask(ITask** out, DialogTripleCallback callback, CallbackDialog* dialog, std::uint32_t a,
                                 std::uint32_t b, std::uint32_t c)
{
    if (!callback)
        return E_INVALIDARG;
    return createTask(out, dialog, [callback, a, b, c](CallbackDialog* d) { return callback(d, a, b, c); });
}

HRESULT createDialogCallbackTask(ITask** out, DialogObjectCallback callback, CallbackDialog* dialog, IUnknown* object,
                                 std::uint32_t value)
{
    if (!callback)
        return E_INVALIDARG;
    Holder<IUnknown> held(object);
    return createTask(out, dialog, [callback, held = std::move(held), value](CallbackDialog* d) {
        // A second reference for the length of the call keeps the object alive even if the
        // callback causes this task and its closure to be released.
        const Holder<IUnknown> during(held.get());
        return callback(d, during.get(), value);
    });
}

HRESULT postDialogCallback(IAppQueues* queues, DialogPairCallback callback, CallbackDialog* dialog, std::uint32_t a,
                           std::uint32_t b)
{
    if (!queues)
        return E_UNEXPECTED;
    ITask* task = nullptr;
    const HRESULT hr = createDialogCallbackTask(&task, callback, dialog, a, b);
    return postTask(queues, hr, task);
}

HRESULT postDialogCallback(IAppQueues* queues, DialogTripleCallback callback, CallbackDialog* dialog, std::uint32_t a,
                           std::uint32_t b, std::uint32_t c)
{
    if (!queues)
        return E_UNEXPECTED;
    ITask* task = nullptr;
    const HRESULT hr = createDialogCallbackTask(&task, callback, dialog, a, b, c);
    return postTask(queues, hr, task);
}

HRESULT postDialogCallback(IAppQueues* queues, DialogObjectCallback callback, CallbackDialog* dialog, IUnknown* object,
                           std::uint32_t value)
{
    if (!queues)
        return E_UNEXPECTED;
    ITask* task = nullptr;
    const HRESULT hr = createDialogCallbackTask(&task, callback, dialog, object, value);
    return postTask(queues, hr, task);
}

// ---------------------------------------------------------------------------

HoverTracker::HoverTracker(ITimerHost* timers, const IInputState* input) : timers_(timers), input_(input) {}

// The timer's closure captures this, so the timer must not outlive the tracker.
HoverTracker::~HoverTracker() { stopTracking(); }

HRESULT HoverTracker::createTimerWindow(HoverHandler* handler)
{
    if (handler_)
        return E_UNEXPECTED;
    if (!timers_ || !handler)
        return E_FAIL;
    handler_ = handler;
    return S_OK;
}

HRESULT HoverTracker::startTracking(const HoverRect& rect)
{
    if (!handler_)
        return E_UNEXPECTED;
    // Must come before timerId_ is set, because stopping a running timer resets it to -1.
    stopTracking();
    timerId_ = kHoverTimerId;
    rect_ = rect;
    timer_ = timers_->startTimer(kHoverTimerPeriodMs, true, [this] { handler_->onHoverTimer(timerId_); });
    return S_OK;
}

bool HoverTracker::isCursorInRect() const
{
    if (!input_)
        return false;
    const CursorPosition at = input_->cursorPosition();
    // With left 10 and right 20, x from 10 to 19 is inside. The default rectangle, -1 on all
    // sides, is empty, so nothing matches before the first startTracking.
    return at.x >= rect_.left && at.x < rect_.right && at.y >= rect_.top && at.y < rect_.bottom;
}

void HoverTracker::stopTracking()
{
    // rect_ is left as it was, so isCursorInRect still answers for the last rectangle after
    // tracking stops.
    if (timer_ != 0) {
        timers_->stopTimer(timer_);
        timer_ = 0;
        timerId_ = -1;
    }
}

} // namespace vm
