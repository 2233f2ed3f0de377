// Small objects the main frame, its HTML dialogs and its panels use: the
// deferred script callbacks of the dialogs and the hover tracker of the
// point panels.
//
// Threads: the user-interface thread only, except the posting functions,
// which may be called from any thread (the callbacks run on the main
// queue, the user-interface thread).
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/core/base/object_model.h"
#include "platform/ui/input_state.h"
#include "platform/ui/timer_host.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace vm {

// A dialog whose script events are run later on the main queue. Work that
// is queued for the dialog keeps a weak reference, which is empty once the
// dialog has been destroyed.
class CallbackDialog {
public:
    using WeakReference = std::weak_ptr<CallbackDialog* const>;

    CallbackDialog();
    virtual ~CallbackDialog();
    CallbackDialog(const CallbackDialog&) = delete;
    CallbackDialog& operator=(const CallbackDialog&) = delete;

    WeakReference weakReference() const { return self_; }

private:
    std::shared_ptr<CallbackDialog* const> self_;
};

using DialogPairCallback = HRESULT (*)(CallbackDialog* dialog, std::uint32_t a, std::uint32_t b);
using DialogTripleCallback = HRESULT (*)(CallbackDialog* dialog, std::uint32_t a, std::uint32_t b, std::uint32_t c);
// The object is held by the task for the length of the call.
using DialogObjectCallback = HRESULT (*)(CallbackDialog* dialog, IUnknown* object, std::uint32_t value);

// Tasks that call `callback` with the dialog and the stored values when
// they run, or do nothing (S_FALSE) when the dialog has gone by then. The
// object (may be null) is held by the task. E_INVALIDARG for a null
// callback or dialog.
HRESULT createDialogCallbackTask(ITask** out, DialogPairCallback callback, CallbackDialog* dialog, std::uint32_t a,
                                 std::uint32_t b);
HRESULT createDialogCallbackTask(ITask** out, DialogTripleCallback callback, CallbackDialog* dialog, std::uint32_t a,
                                 std::uint32_t b, std::uint32_t c);
HRESULT createDialogCallbackTask(ITask** out, DialogObjectCallback callback, CallbackDialog* dialog, IUnknown* object,
                                 std::uint32_t value);

// Create that task and submit it to the main queue: E_UNEXPECTED without
// the queues, the creation's or the submit's failure.
HRESULT postDialogCallback(IAppQueues* queues, DialogPairCallback callback, CallbackDialog* dialog, std::uint32_t a,
                           std::uint32_t b);
HRESULT postDialogCallback(IAppQueues* queues, DialogTripleCallback callback, CallbackDialog* dialog, std::uint32_t a,
                           std::uint32_t b, std::uint32_t c);
HRESULT postDialogCallback(IAppQueues* queues, DialogObjectCallback callback, CallbackDialog* dialog, IUnknown* object,
                           std::uint32_t value);

// ---------------------------------------------------------------------------
// Hover tracker: a timer that ticks while the cursor may be over a
// rectangle, and the question whether it is.

struct HoverRect {
    std::int32_t left = -1;
    std::int32_t top = -1;
    std::int32_t right = -1;
    std::int32_t bottom = -1;
    bool operator==(const HoverRect&) const = default;
};

// Told on every tick of a tracked rectangle with the tracker's timer id.
class HoverHandler {
public:
    virtual ~HoverHandler() = default;
    virtual void onHoverTimer(std::int32_t timerId) = 0;
};

inline constexpr std::uint32_t kHoverTimerPeriodMs = 25;
inline constexpr std::int32_t kHoverTimerId = 1;
// The flags of the tracker's timer window.
inline constexpr std::uint32_t kHoverWindowFlags = 0x7000;

class HoverTracker {
public:
    // Either may be null: the window then cannot be created, or the cursor
    // is never in the rectangle.
    HoverTracker(ITimerHost* timers, const IInputState* input);
    ~HoverTracker();
    HoverTracker(const HoverTracker&) = delete;
    HoverTracker& operator=(const HoverTracker&) = delete;

    // The timer window, made once: E_UNEXPECTED when it exists, E_FAIL
    // without a timer host or a handler (borrowed; it outlives the tracker).
    HRESULT createTimerWindow(HoverHandler* handler);
    // Stores the rectangle and ticks every 25 ms with timer id 1; a running
    // timer starts over. E_UNEXPECTED without the timer window.
    HRESULT startTracking(const HoverRect& rect);
    // Whether the cursor (screen coordinates) lies in the rectangle, its
    // right and bottom edges outside.
    bool isCursorInRect() const;
    // Stops a running timer; the id becomes -1.
    void stopTracking();

    std::int32_t timerId() const { return timerId_; }
    const HoverRect& rect() const { return rect_; }
    bool hasTimerWindow() const { return handler_ != nullptr; }

private:
    ITimerHost* timers_;
    const IInputState* input_;
    HoverHandler* handler_ = nullptr;
    ITimerHost::TimerId timer_ = 0;
    std::int32_t timerId_ = -1;
    HoverRect rect_;
};

} // namespace vm
