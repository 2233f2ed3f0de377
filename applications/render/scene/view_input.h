// What the 2-D and 3-D views hand their input handlers: the pointer event
// record, the handler interface with its priority rule, and the two small
// interfaces a handler reaches through an event (the view's window) or is
// known by to the handler groups (its tool identifier), the handler sets a
// router asks, and the cursor providers and mouse capture those sets use.
// The router that turns window messages into these events and picks the
// handler lives in render/tools.
//
// Every interface here is for the user-interface thread only.
#pragma once

#include "applications/core/base/object_model.h"
#include "platform/guid.h"

#include <cstdint>

namespace vm {

// Event kinds, one bit each.
namespace ViewInputKind {
// The pointer moved; also carries a button release after a drag, with the
// new modifiers.
inline constexpr std::uint32_t Move = 0x01;
// A press that did not become a click: sent at the press position with the
// press modifiers once the pointer moved far enough or enough time passed,
// followed by a Move at the current position.
inline constexpr std::uint32_t Press = 0x02;
// A release without a second press of the same button soon after.
inline constexpr std::uint32_t Click = 0x08;
inline constexpr std::uint32_t DoubleClick = 0x10;
inline constexpr std::uint32_t Wheel = 0x20;
} // namespace ViewInputKind

// Button and key bits of an event's modifiers.
namespace ViewInputModifier {
inline constexpr std::uint32_t LeftButton = 0x01;
inline constexpr std::uint32_t RightButton = 0x02;
inline constexpr std::uint32_t Shift = 0x04;
inline constexpr std::uint32_t Control = 0x08;
inline constexpr std::uint32_t MiddleButton = 0x10;
} // namespace ViewInputModifier

// A pointer event, passed by pointer and valid only during the call.
struct ViewInputEvent {
    // The view the event belongs to (no reference): the 2-D views answer
    // IViewWindow, the 3-D views' hosts IViewHost (render/tools).
    IUnknown* host = nullptr;
    std::uint32_t kind = 0;
    std::uint32_t modifiers = 0;
    // Pointer position in window pixels.
    std::int32_t x = 0;
    std::int32_t y = 0;
    // Rotation of a Wheel event.
    std::int32_t wheelDelta = 0;
};

// Priorities a handler answers. The router gives an event to the
// interested handler with the highest priority; NotInterested keeps it
// away from the handler.
namespace ViewInputPriority {
inline constexpr std::uint32_t NotInterested = 0;
// Above every other value: a modal overlay takes every event of its view.
inline constexpr std::uint32_t Modal = 0xFFFFFFFFu;
} // namespace ViewInputPriority

// What the handler lists of the views hold. Handlers that have not grown
// their operations yet answer only this identity.
struct IInputHandler : IUnknown {
    static constexpr IID IID_ = makeGuid("77156B7B-A728-4B4C-B34E-3E676DF97BF9");
};

// A handler that takes events, answered under the same id as its identity:
// the operations follow the identity in this order.
//
// The router drives one handler at a time: `begin` with the first event
// of a run (a failure refuses it), `process` with that same event and every
// later one, and `end` exactly once for every successful `begin`, with the
// view the run began on (null when `begin` failed).
struct IViewInputHandler : IInputHandler {
    // S_OK keeps the run going; S_FALSE or a failure finishes it.
    virtual HRESULT process(const ViewInputEvent* event) = 0;
    virtual HRESULT begin(const ViewInputEvent* event) = 0;
    virtual HRESULT end(IUnknown* view) = 0;
    // How much the handler wants the event (ViewInputPriority).
    virtual HRESULT getPriority(const ViewInputEvent* event, std::uint32_t* priority) = 0;
    // The owning set or tool became active (attached to a router) or
    // inactive; the owner may be null.
    virtual HRESULT attach(IUnknown* owner) = 0;
    virtual HRESULT detach(IUnknown* owner) = 0;
    // Fixed per handler class: while the current handler answers true, its
    // set holds the mouse capture of the view's window.
    virtual bool wantsCapture() = 0;
};

// A key as the router offers it to its sets, valid only during the call.
struct ViewKeyEvent {
    // The view the key was pressed in (no reference).
    IUnknown* host = nullptr;
    // 0 key down, 1 key up.
    std::uint32_t keyUp = 0;
    std::uint32_t virtualKey = 0;
};

// Handlers and tools that choose the cursor while they are active. Some
// answer only this identity.
struct ICursorProvider : IUnknown {
    static constexpr IID IID_ = makeGuid("48385CE4-A7D3-4C00-A46B-D45C45EA2463");
};

// The operations of a cursor provider, under the same id.
struct IViewCursorProvider : ICursorProvider {
    // Cursor 0 with priority 0 offers none.
    virtual HRESULT getCursor(IUnknown* view, std::uint32_t* cursor, std::uint32_t* priority) = 0;
    // E_ABORT: the key is consumed.
    virtual HRESULT onKey(const ViewKeyEvent* key) = 0;
};

// A tool stack's navigation host, the view input router that holds the
// stack's handler sets (render/tools), as the application context keeps it.
struct INavigationHost : IUnknown {
    static constexpr IID IID_ = makeGuid("657637B9-BEEB-4B09-9032-5BFCFDE54545");
};

// What a router asks when it picks the handler of an event: an ordered
// group of handlers with the set's own priority. The router calls
// onHandlerChanged on the set that supplied the active handler whenever
// that handler changes, and onActiveChanged on every set afterwards.
struct IInputHandlerSet : IUnknown {
    static constexpr IID IID_ = makeGuid("624C936E-3BC1-4F57-91D1-27DAB606D529");
    // The handler that should take the event, with a reference; S_FALSE and
    // a cleared out when none does.
    virtual HRESULT findHandler(const ViewInputEvent* event, IViewInputHandler** handler) = 0;
    virtual HRESULT getCursor(IUnknown* view, std::uint32_t* cursor, std::uint32_t* priority) = 0;
    // E_ABORT: the set consumed the key and no later set sees it.
    virtual HRESULT onKey(const ViewKeyEvent* key) = 0;
    // 0: the set does not want the event.
    virtual HRESULT getPriority(const ViewInputEvent* event, std::uint32_t* priority) = 0;
    // `now` is null when a handler ended; `view` is the view the new
    // handler began on, or null.
    virtual HRESULT onHandlerChanged(IViewInputHandler* old, IViewInputHandler* now, IUnknown* view) = 0;
    virtual HRESULT onActiveChanged(IInputHandlerSet* activeSet, IViewInputHandler* activeHandler) = 0;
    virtual HRESULT attachRouter(IUnknown* router) = 0;
    virtual HRESULT detachRouter(IUnknown* router) = 0;
};

// The mouse capture of a view's window: while held, the window gets every
// pointer event, also outside its rectangle.
struct IViewMouseCapture : IUnknown {
    static constexpr IID IID_ = makeGuid("73F5DD17-B541-4C10-9F8A-261320E64129");
    virtual HRESULT grabMouse() = 0;
    virtual HRESULT releaseMouse() = 0;
};

// The window side of a view, as handlers and overlays reach it through an
// event's host.
struct IViewWindow : IUnknown {
    static constexpr IID IID_ = makeGuid("100523DD-C5CB-440F-9FC4-7CF4F39714F3");
    // Schedules a repaint of the whole view, erasing the background first
    // when asked.
    virtual HRESULT invalidateView(bool erase) = 0;
    // The cursor position now, in the view's client pixels.
    virtual HRESULT getCursorPosition(std::int32_t* x, std::int32_t* y) = 0;
};

// Where a view's window lies on the screen, for the tools that notice the
// pointer leaving it: left and top inside, right and bottom one past, in the
// coordinates of the input state's cursor.
struct IViewScreenRect : IUnknown {
    static constexpr IID IID_ = makeGuid("61652C4B-3E09-4D8E-AD1C-0B2D963F0C40");
    // E_POINTER for a null out; E_FAIL once the window is gone.
    virtual HRESULT getScreenRect(std::int32_t* left, std::int32_t* top, std::int32_t* right, std::int32_t* bottom) = 0;
};

// The identifier under which a tool host knows a tool and removes it.
struct IToolIdentity : IUnknown {
    static constexpr IID IID_ = makeGuid("F9452646-A63E-458C-A8D5-1734DE999A22");
    // E_POINTER for a null out.
    virtual HRESULT getToolIdentifier(GUID* identifier) = 0;
};

} // namespace vm
