/*
 * Turns raw mouse, wheel and tick calls into presses, clicks, double clicks and moves, and routes
 * each resulting event to one handler. A button change is held back as pending until later input
 * or onTick decides what it was. Events then pass through send to routeEvent, which picks the
 * handler set with the highest priority, asks it for a handler, and begins, runs or ends that
 * handler. Handlers and sets may call back into the router, so slots are emptied before outside
 * calls and objects in use are held by local references. onTick must be called regularly, or a
 * click with no later input is not delivered.
 */
#include "applications/render/tools/view_input_router.h"

#include "applications/core/containers/growable_array.h"
#include "platform/tick.h"

#include <cstdlib>

namespace vm {
namespace {

// The buttons whose changes make presses and releases.
constexpr std::uint32_t kButtonBits = ViewInputModifier::LeftButton | ViewInputModifier::RightButton |
                                      ViewInputModifier::MiddleButton;

// In PressPending a button went down and no event was sent for it yet; in ReleasePending it also
// came up, and a second press may still make a double click.
enum class ClickState : std::uint32_t {
    Idle = 0,
    PressPending = 1,
    ReleasePending = 2,
};

// Subtracting one clears the lowest set bit and fills the bits below it: 4 & 3 is 0, so 4 passes,
// while 6 & 5 is 4, so 6 does not.
bool isSingleBit(std::uint32_t bits) { return bits != 0 && (bits & (bits - 1)) == 0; }

class ViewInputRouter final : public ComObject<ViewInputRouter, IViewInputRouter, INavigationHost> {
public:
    ViewInputRouter() = default;

    HRESULT onKey(IUnknown* view, std::uint32_t keyUp, std::uint32_t virtualKey) override;
    HRESULT onWheel(IUnknown* view, std::uint32_t buttons, std::int32_t x, std::int32_t y,
                    std::int32_t wheelDelta) override;
    HRESULT onMouse(IUnknown* view, std::uint32_t buttons, std::int32_t x, std::int32_t y) override;
    HRESULT addHandlerSet(IInputHandlerSet* set) override;
    HRESULT addHandlerSetFirst(IInputHandlerSet* set) override;
    bool removeHandlerSet(IInputHandlerSet* set) override;
    HRESULT onTick() override;
    void resetRouter() override;
    IViewInputHandler* getActiveHandler() override { return activeHandler_.get(); }
    std::uint32_t getRouterCursor(IUnknown* view) override;

private:
    friend class ComObject<ViewInputRouter, IViewInputRouter, INavigationHost>;
    ~ViewInputRouter() override;

    // One event with its position and buttons.
    struct Point {
        std::int32_t x;
        std::int32_t y;
        std::uint32_t buttons;
    };

    Point pendingPoint() const { return {pendingX_, pendingY_, pendingButtons_}; }
    bool nearPending(std::int32_t x, std::int32_t y) const
    {
        // Widened to 64 bits before subtracting, as two 32-bit coordinates can differ by more than
        // 32 bits hold: 2147483647 minus -1 would overflow. The axes are tested separately, so the
        // tolerance is a square, edges included.
        return std::abs(static_cast<std::int64_t>(x) - pendingX_) <= kClickPixels &&
               std::abs(static_cast<std::int64_t>(y) - pendingY_) <= kClickPixels;
    }
    bool withinClickTime() const { return tickCount() - pendingTime_ <= kClickMilliseconds; }

    // Gesture recognition, one case each.
    HRESULT onMove(IUnknown* view, const Point& now);
    HRESULT onPress(IUnknown* view, const Point& now, std::uint32_t button);
    HRESULT onRelease(IUnknown* view, const Point& now, std::uint32_t button);
    HRESULT onChord(IUnknown* view, const Point& now);
    void rememberPress(const Point& now, std::uint32_t button);
    // Sends the pending press (as Press) or release (as Click), then, when
    // that succeeded, `then` at `now`; back to idle.
    HRESULT sendPendingThen(IUnknown* view, std::uint32_t then, const Point& now);

    HRESULT send(IUnknown* view, std::uint32_t kind, const Point& at, std::int32_t wheelDelta = 0);
    HRESULT routeEvent(const ViewInputEvent& event);
    HRESULT selectSet(const ViewInputEvent& event);
    HRESULT switchHandler(const ViewInputEvent& event, Holder<IViewInputHandler> found);
    // Ends the active handler with its saved view and tells the active set.
    void endActiveHandler();
    void broadcastActiveChanged();

    ClickState state_ = ClickState::Idle;
    std::uint32_t pendingTime_ = 0;
    std::int32_t pendingX_ = 0;
    std::int32_t pendingY_ = 0;
    // The full button state at the pending press, sent with its event; pendingButton_ is just the
    // one button that went down. With left held and right pressed, this has both bits and
    // pendingButton_ the right one.
    std::uint32_t pendingButtons_ = 0;
    std::uint32_t pendingButton_ = 0;
    // Moves that may still be swallowed while something is pending; at 0 the next move flushes the
    // pending event even if it is near and in time.
    std::uint32_t allowance_ = 0;
    std::int32_t lastX_ = 0;
    std::int32_t lastY_ = 0;
    std::uint32_t lastButtons_ = 0;
    // The view of the latest mouse or wheel input, which onTick uses because it is given none.
    // activeView_ is the view the active handler began in, and is the one handed to its end.
    Holder<IUnknown> lastView_;
    Holder<IUnknown> activeView_;
    Holder<IViewInputHandler> activeHandler_;
    Holder<IInputHandlerSet> activeSet_;
    // Raw pointers, each entry owning one reference that is added and released by hand.
    GrowableArray<IInputHandlerSet*> sets_;
};

ViewInputRouter::~ViewInputRouter()
{
    resetRouter();
    GrowableArray<IInputHandlerSet*> sets;
    // The list is emptied before any set is called: a set that answers detachRouter with
    // removeHandlerSet finds nothing and gets false before a Holder is made on this dying object.
    sets_.swapArrayContents(sets);
    for (IInputHandlerSet* set : sets) {
        // Detached before the release, which may destroy the set.
        set->detachRouter(static_cast<IViewInputRouter*>(this));
        set->Release();
    }
}

// ---------------------------------------------------------------------------
// Sets, keys and cursors.

HRESULT ViewInputRouter::addHandlerSet(IInputHandlerSet* set)
{
    if (!set)
        return E_INVALIDARG;
    // Held before it is attached, so that a set the list cannot take is
    // never left attached to a router that does not know it.
    VM_RETURN_IF_FAILED(sets_.push(set));
    set->AddRef();
    set->attachRouter(static_cast<IViewInputRouter*>(this));
    return S_OK;
}

HRESULT ViewInputRouter::addHandlerSetFirst(IInputHandlerSet* set)
{
    if (!set)
        return E_INVALIDARG;
    // Growing the list comes first, so a failure leaves the existing order as it was. Being first
    // counts: selectSet and getRouterCursor give a tie in priority to the earlier set, and onKey
    // asks it first.
    VM_RETURN_IF_FAILED(sets_.push(set));
    // With sets A and B, pushing S gives A, B, S; the shift makes it A, A, B, and the store below
    // S, A, B.
    for (std::uint64_t i = sets_.size() - 1; i > 0; --i)
        sets_[i] = sets_[i - 1];
    sets_[0] = set;
    set->AddRef();
    set->attachRouter(static_cast<IViewInputRouter*>(this));
    return S_OK;
}

bool ViewInputRouter::removeHandlerSet(IInputHandlerSet* set)
{
    // Gives sets_.size() when the set is not in the list.
    auto indexOf = [this](IInputHandlerSet* s) {
        std::uint64_t i = 0;
        while (i < sets_.size() && sets_[i] != s)
            ++i;
        return i;
    };
    if (!set || indexOf(set) == sets_.size())
        return false;
    // Ending the handler below can make others drop the router; this reference keeps it alive
    // until the method returns.
    Holder<IViewInputRouter> self(this);
    if (activeSet_.get() == set) {
        // Runs while activeSet_ still names the set, so that the set hears that its handler ended.
        endActiveHandler();
        activeSet_.reset();
    }
    // Ending the handler may have changed the list.
    const std::uint64_t at = indexOf(set);
    // A nested call has already removed the set and released its reference; releasing again would
    // be one too many.
    if (at == sets_.size())
        return true;
    sets_[at] = sets_[sets_.size() - 1];
    sets_.setSize(sets_.size() - 1);
    // The set is already out of the list here, so calls it makes back into the router do not find
    // it. The list's reference keeps it alive up to the Release.
    set->detachRouter(static_cast<IViewInputRouter*>(this));
    set->Release();
    return true;
}

HRESULT ViewInputRouter::onKey(IUnknown* view, std::uint32_t keyUp, std::uint32_t virtualKey)
{
    Holder<IUnknown> keep(view);
    const ViewKeyEvent key{view, keyUp, virtualKey};
    for (std::uint64_t i = 0; i < sets_.size(); ++i) {
        // Held because a key may lead the set to remove itself. The size is read anew on each pass
        // for the same reason. Only E_ABORT stops the round; other results, failures included, let
        // the next set see the key.
        Holder<IInputHandlerSet> set(sets_[i]);
        if (set->onKey(&key) == E_ABORT)
            return E_ABORT;
    }
    return S_OK;
}

std::uint32_t ViewInputRouter::getRouterCursor(IUnknown* view)
{
    std::uint32_t bestCursor = 0;
    std::uint32_t bestPriority = 0;
    for (std::uint64_t i = 0; i < sets_.size(); ++i) {
        Holder<IInputHandlerSet> set(sets_[i]);
        std::uint32_t cursor = 0;
        std::uint32_t priority = 0;
        // Strictly greater, starting from 0: a set answering priority 0 never decides the cursor,
        // and among equals the first in the list wins. With no winner the result is 0.
        if (SUCCEEDED(set->getCursor(view, &cursor, &priority)) && priority > bestPriority) {
            bestCursor = cursor;
            bestPriority = priority;
        }
    }
    return bestCursor;
}

void ViewInputRouter::resetRouter()
{
    // Lets go of the handler without calling its end or telling a set, unlike endActiveHandler.
    // The sets stay attached.
    activeHandler_.reset();
    activeView_.reset();
    activeSet_.reset();
    lastView_.reset();
    state_ = ClickState::Idle;
}

// ---------------------------------------------------------------------------
// Gestures.

HRESULT ViewInputRouter::onMouse(IUnknown* view, std::uint32_t buttons, std::int32_t x, std::int32_t y)
{
    Holder<IUnknown> keep(view);
    // A handler run by this event may drop the last outside reference to the router, and the
    // members are still written after it returns.
    Holder<IViewInputRouter> self(this);
    const Point now{x, y, buttons};
    // The XOR gives the buttons that differ from the previous call. From left to left and right,
    // changed and pressed are both the right bit and released is 0, so onPress runs. Left swapped
    // for right in one call has a bit in each, so onChord runs.
    const std::uint32_t changed = (buttons ^ lastButtons_) & kButtonBits;
    const std::uint32_t pressed = changed & buttons;
    const std::uint32_t released = changed & lastButtons_;
    HRESULT hr = S_OK;
    if (changed == 0)
        hr = onMove(view, now);
    else if (isSingleBit(pressed) && released == 0)
        hr = onPress(view, now, pressed);
    else if (isSingleBit(released) && pressed == 0)
        hr = onRelease(view, now, released);
    else
        hr = onChord(view, now);
    // Stored even when hr is a failure; otherwise the next call would see the same button change
    // again.
    lastButtons_ = buttons;
    lastX_ = x;
    lastY_ = y;
    lastView_.retain(view);
    return hr;
}

HRESULT ViewInputRouter::onMove(IUnknown* view, const Point& now)
{
    if (state_ == ClickState::Idle)
        return send(view, ViewInputKind::Move, now);
    // Small jitter between press and release would otherwise turn a click into a drag. Once too
    // far, too late or over the allowance, the pending event goes out first and this move follows
    // it.
    if (nearPending(now.x, now.y) && withinClickTime() && allowance_ != 0) {
        --allowance_;
        return S_OK;
    }
    return sendPendingThen(view, ViewInputKind::Move, now);
}

HRESULT ViewInputRouter::onPress(IUnknown* view, const Point& now, std::uint32_t button)
{
    HRESULT hr = S_OK;
    switch (state_) {
    case ClickState::Idle:
        break;
    // The second button replaces the first as the pending one, with both bits in its button state.
    case ClickState::PressPending:
        // A chord: the first press becomes a move and the chord waits.
        hr = send(view, ViewInputKind::Move, pendingPoint());
        break;
    case ClickState::ReleasePending:
        if (button != pendingButton_) {
            hr = send(view, ViewInputKind::Click, pendingPoint());
            break;
        }
        // The second press completes the double click at the place of the first one. The state is
        // idle again, so the release that follows is sent as a plain Move.
        if (nearPending(now.x, now.y) && withinClickTime()) {
            state_ = ClickState::Idle;
            return send(view, ViewInputKind::DoubleClick, pendingPoint());
        }
        return sendPendingThen(view, ViewInputKind::Press, now);
    }
    rememberPress(now, button);
    return hr;
}

HRESULT ViewInputRouter::onRelease(IUnknown* view, const Point& now, std::uint32_t button)
{
    if (state_ == ClickState::Idle)
        return send(view, ViewInputKind::Move, now);
    if (state_ == ClickState::PressPending && button == pendingButton_) {
        // Only the time and allowance start afresh. Position and buttons stay those of the press,
        // so the later Click reports where the button went down and which buttons were held then.
        state_ = ClickState::ReleasePending;
        pendingTime_ = tickCount();
        allowance_ = kSwallowedMoves;
        return S_OK;
    }
    // Whatever was pending ends as a click.
    state_ = ClickState::ReleasePending;
    return sendPendingThen(view, ViewInputKind::Move, now);
}

HRESULT ViewInputRouter::onChord(IUnknown* view, const Point& now)
{
    if (state_ == ClickState::Idle)
        return send(view, ViewInputKind::Move, now);
    return sendPendingThen(view, ViewInputKind::Move, now);
}

void ViewInputRouter::rememberPress(const Point& now, std::uint32_t button)
{
    state_ = ClickState::PressPending;
    pendingButton_ = button;
    pendingButtons_ = now.buttons;
    pendingX_ = now.x;
    pendingY_ = now.y;
    pendingTime_ = tickCount();
    allowance_ = kSwallowedMoves;
}

HRESULT ViewInputRouter::sendPendingThen(IUnknown* view, std::uint32_t then, const Point& now)
{
    const std::uint32_t kind = state_ == ClickState::PressPending ? ViewInputKind::Press : ViewInputKind::Click;
    // Idle before sending, so that a handler calling back into the router does not find, and send,
    // the same pending event again.
    state_ = ClickState::Idle;
    const HRESULT hr = send(view, kind, pendingPoint());
    if (FAILED(hr))
        return hr;
    return send(view, then, now);
}

HRESULT ViewInputRouter::onTick()
{
    if (state_ == ClickState::Idle)
        return S_OK;
    // S_FALSE says something is still waiting; S_OK above says nothing is.
    if (withinClickTime())
        return S_FALSE;
    Holder<IViewInputRouter> self(this);
    Holder<IUnknown> view = lastView_;
    // Time alone settles the gesture here: a held press becomes a Press, a finished one a Click.
    // The Move after it brings the handler to the latest known pointer position.
    return sendPendingThen(view.get(), ViewInputKind::Move, {lastX_, lastY_, lastButtons_});
}

HRESULT ViewInputRouter::onWheel(IUnknown* view, std::uint32_t buttons, std::int32_t x, std::int32_t y,
                                 std::int32_t wheelDelta)
{
    Holder<IUnknown> keep(view);
    Holder<IViewInputRouter> self(this);
    HRESULT hr = S_OK;
    if (state_ != ClickState::Idle) {
        // A pending press turns into a move, never into a drag.
        const std::uint32_t kind = state_ == ClickState::PressPending ? ViewInputKind::Move : ViewInputKind::Click;
        state_ = ClickState::Idle;
        hr = send(view, kind, pendingPoint());
    }
    if (SUCCEEDED(hr))
        hr = send(view, ViewInputKind::Wheel, {x, y, buttons}, wheelDelta);
    // The wheel call carries a button state too, so onMouse compares its next one against this and
    // not against an older one.
    lastButtons_ = buttons;
    lastX_ = x;
    lastY_ = y;
    lastView_.retain(view);
    return hr;
}

// ---------------------------------------------------------------------------
// Routing.

HRESULT ViewInputRouter::send(IUnknown* view, std::uint32_t kind, const Point& at, std::int32_t wheelDelta)
{
    const ViewInputEvent event{view, kind, at.buttons, at.x, at.y, wheelDelta};
    return routeEvent(event);
}

void ViewInputRouter::endActiveHandler()
{
    // Out of the slots first: `end` runs once even if it calls back here.
    Holder<IViewInputHandler> handler = std::move(activeHandler_);
    Holder<IUnknown> view = std::move(activeView_);
    if (!handler)
        return;
    handler->end(view.get());
    // The set is copied to a local holder, since it may be replaced in activeSet_ during its own
    // callback. activeSet_ itself is left as it is.
    if (Holder<IInputHandlerSet> set = activeSet_)
        set->onHandlerChanged(handler.get(), nullptr, nullptr);
}

void ViewInputRouter::broadcastActiveChanged()
{
    for (std::uint64_t i = 0; i < sets_.size(); ++i) {
        Holder<IInputHandlerSet> set(sets_[i]);
        set->onActiveChanged(activeSet_.get(), activeHandler_.get());
    }
}

HRESULT ViewInputRouter::selectSet(const ViewInputEvent& event)
{
    Holder<IInputHandlerSet> winner;
    std::uint32_t best = 0;
    for (std::uint64_t i = 0; i < sets_.size(); ++i) {
        Holder<IInputHandlerSet> set(sets_[i]);
        std::uint32_t priority = 0;
        // Priority 0 never wins, and a tie stays with the earlier set: answers of 0, 5 and 5
        // select the second set.
        if (SUCCEEDED(set->getPriority(&event, &priority)) && priority > best) {
            best = priority;
            winner = std::move(set);
        }
    }
    // With no taker the previous set stays active, so it is still asked for a handler for this
    // event.
    if (!winner || winner == activeSet_)
        return S_OK;
    // Must come before the assignment, because endActiveHandler reports to whatever activeSet_
    // holds.
    endActiveHandler();
    activeSet_ = std::move(winner);
    return S_OK;
}

HRESULT ViewInputRouter::switchHandler(const ViewInputEvent& event, Holder<IViewInputHandler> found)
{
    HRESULT hr = S_OK;
    Holder<IViewInputHandler> old = std::move(activeHandler_);
    Holder<IUnknown> oldView = std::move(activeView_);
    // The old handler is ended, with the view it began in, before the new one begins, so the two
    // are never active together.
    if (old)
        old->end(oldView.get());
    if (found) {
        hr = found->begin(&event);
        if (FAILED(hr)) {
            // A handler whose begin failed still gets an end, with a null view, and is dropped.
            // The set is then told of a change to no handler, and the failure goes back to the
            // caller.
            found->end(nullptr);
            found.reset();
        } else {
            activeView_.retain(event.host);
        }
    }
    if (Holder<IInputHandlerSet> set = activeSet_)
        set->onHandlerChanged(old.get(), found.get(), activeView_.get());
    activeHandler_ = std::move(found);
    // Follows the assignment, as it reports activeHandler_ to all sets.
    broadcastActiveChanged();
    return hr;
}

HRESULT ViewInputRouter::routeEvent(const ViewInputEvent& event)
{
    Holder<IUnknown> keep(event.host);
    HRESULT hr = S_OK;
    bool keepSet = false;
    if (Holder<IViewInputHandler> active = activeHandler_) {
        std::uint32_t priority = 0;
        hr = active->getPriority(&event, &priority);
        if (FAILED(hr))
            return hr;
        // Needs exactly S_OK as well as the priority; S_FALSE opens the choice to all sets.
        // Keeping the set does not fix the handler: findHandler below may still name another one
        // in that set.
        keepSet = hr == S_OK && priority >= RouterPriority::KeepActive;
    }
    if (!keepSet)
        hr = selectSet(event);
    Holder<IViewInputHandler> found;
    if (Holder<IInputHandlerSet> set = activeSet_) {
        hr = set->findHandler(&event, found.put());
        // Treated as no handler found, so a handler that was active is ended by the switch below.
        if (FAILED(hr))
            found.reset();
    }
    // The same handler again goes straight to process, with no new begin, which lets a drag run
    // over many events.
    if (found != activeHandler_) {
        const HRESULT switched = switchHandler(event, std::move(found));
        if (FAILED(switched))
            return switched;
    }
    if (Holder<IViewInputHandler> active = activeHandler_) {
        hr = active->process(&event);
        // Any result but S_OK, S_FALSE included, finishes the handler. The comparison covers a
        // process call that has itself changed the active handler: the newcomer must not be ended
        // in its place.
        if (hr != S_OK && active == activeHandler_)
            endActiveHandler();
    }
    return hr;
}

} // namespace

HRESULT createViewInputRouter(IViewInputRouter** out) { return createObject<IViewInputRouter, ViewInputRouter>(out); }

} // namespace vm
