// What the 2-D and 3-D views hand their input handlers: the pointer event
// record, the handler interface with its priority rule, and the two small
// interfaces a handler reaches through an event (the view's window) or is
// known by to the handler groups (its tool identifier). The router that
// turns window messages into these events and picks the handler lives with
// the views; this header only fixes what a handler receives and answers.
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
    // The view the event belongs to (no reference); it answers IViewWindow.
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
struct IViewInputHandler : IInputHandler {
    virtual HRESULT onInput(const ViewInputEvent* event) = 0;
    // The router chose this handler for a run of events starting with this
    // one; endInput closes the run (also when the button is released).
    virtual HRESULT beginInput(const ViewInputEvent* event) = 0;
    virtual HRESULT endInput() = 0;
    // How much the handler wants the event (ViewInputPriority).
    virtual HRESULT getPriority(const ViewInputEvent* event, std::uint32_t* priority) = 0;
    virtual HRESULT activateHandler() = 0;
    virtual HRESULT deactivateHandler() = 0;
    // Fixed per handler class: while the current handler answers true, the
    // router holds the mouse capture of the view's window.
    virtual bool wantsCapture() = 0;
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

// The identifier under which a tool host knows a tool and removes it.
struct IToolIdentity : IUnknown {
    static constexpr IID IID_ = makeGuid("F9452646-A63E-458C-A8D5-1734DE999A22");
    // E_POINTER for a null out.
    virtual HRESULT getToolIdentifier(GUID* identifier) = 0;
};

} // namespace vm
