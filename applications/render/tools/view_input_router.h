// The view input router: the views hand it their raw mouse, wheel and key
// messages; it recognises the gestures (a drag, a click, a double click, a
// wheel step), asks its handler sets which of them wants each event most
// and drives the chosen handler through begin, process and end.
//
// Gestures. A press delivers nothing at first. It becomes a Press event at
// the press position (followed by a Move where the pointer is) once the
// pointer leaves the 3-pixel square around it (the larger of |dx| and |dy|
// above 3), more than 200 ms pass (read from the platform tick, on the
// next message or onTick) or a fifth small move arrives (four are
// swallowed). A release within those bounds waits in turn: a second press
// of the same button soon and near enough makes a DoubleClick, anything
// else the Click, followed by a Move. A second button pressed while the
// first is pending gives a Move for the first and waits for the chord.
//
// Routing. The active handler keeps its set while it answers a priority of
// 3000 or more; otherwise the set with the strictly greatest priority wins
// (the set added first wins ties; 0 never wins), and that set's findHandler
// names the handler. A new handler gets `begin` and then `process` with the
// same event; `end` runs exactly once for every successful `begin`, with
// the view saved at `begin`.
//
// User-interface thread only: the views call it from their event handlers
// and the application pump calls onTick on the same thread.
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/render/scene/view_input.h"
#include "platform/guid.h"

#include <cstdint>

namespace vm {

// Priorities the handlers agree on.
namespace RouterPriority {
// An active handler answering at least this keeps its set.
inline constexpr std::uint32_t KeepActive = 3000;
// An active handler continuing its drag.
inline constexpr std::uint32_t ContinueDrag = 4000;
// A widget hit by the pointer ray.
inline constexpr std::uint32_t WidgetHit = 1000000;
} // namespace RouterPriority

// The gesture thresholds.
inline constexpr std::uint32_t kClickMilliseconds = 200;
inline constexpr std::int32_t kClickPixels = 3;
inline constexpr std::uint32_t kSwallowedMoves = 4;

struct IViewInputRouter : IUnknown {
    static constexpr IID IID_ = makeGuid("9549F57B-00A6-408C-A10B-82214DC91756");
    // Offers the key to every set in the order added; E_ABORT when one
    // consumed it (the view then skips its own handling), else S_OK.
    virtual HRESULT onKey(IUnknown* view, std::uint32_t keyUp, std::uint32_t virtualKey) = 0;
    // A wheel step at (x, y), 120 a notch; a pending press or release is
    // delivered first.
    virtual HRESULT onWheel(IUnknown* view, std::uint32_t buttons, std::int32_t x, std::int32_t y,
                            std::int32_t wheelDelta) = 0;
    // Every press, release, double press and move of the left, right and
    // middle buttons, with the buttons and keys held now.
    virtual HRESULT onMouse(IUnknown* view, std::uint32_t buttons, std::int32_t x, std::int32_t y) = 0;
    // Appends the set with a reference, then attaches it; E_INVALIDARG for
    // null, E_OUTOFMEMORY (and nothing attached) when the list cannot grow.
    virtual HRESULT addHandlerSet(IInputHandlerSet* set) = 0;
    // As addHandlerSet, with the set put in front of the others, so that it
    // wins their ties: the tools pushed over the standard handlers.
    virtual HRESULT addHandlerSetFirst(IInputHandlerSet* set) = 0;
    // Ends the active handler when the set supplied it, moves the last set
    // into the freed place and detaches the set. False when it was not
    // added.
    virtual bool removeHandlerSet(IInputHandlerSet* set) = 0;
    // Called by the pump after every message and every 10 ms while idle:
    // delivers a press or release that has waited more than 200 ms. S_FALSE
    // while one waits undecided, S_OK when nothing waits, else the result
    // of the delivery.
    virtual HRESULT onTick() = 0;
    // Teardown: drops the active handler, set and views without `end`, and
    // forgets a pending press or release.
    virtual void resetRouter() = 0;
    // The active handler without a reference, or null.
    virtual IViewInputHandler* getActiveHandler() = 0;
    // The cursor of the set offering the highest priority for the view (an
    // earlier set keeps a tie); 0 when no set offers one.
    virtual std::uint32_t getRouterCursor(IUnknown* view) = 0;
};

// An empty router, idle; it also answers INavigationHost, as a tool stack's
// host. E_POINTER for a null out.
HRESULT createViewInputRouter(IViewInputRouter** out);

} // namespace vm
