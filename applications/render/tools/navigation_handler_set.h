// The navigation handler set of the 3-D views and the drag zoom that the
// second navigation style uses.
//
// The navigation set is a handler set that yields to the tools: against
// the other sets of the router it ranks with a tenth of its best handler's
// priority, unless one of its own handlers runs the router's drag, which
// keeps its full priority until it ends. While the Space bar is held, a
// tenth of 100 or more is lifted by 10000, above every tool. Every handler
// that is a cursor provider sees every key (the last added first); a
// handler that consumes one does not stop the others.
//
// The drag zoom takes the right button: moving right or up zooms out,
// left or down zooms in, by `sensitivity` per pixel of (dx - dy). A
// perspective camera moves along the line from the point picked at the
// press (with Shift, its focal changes instead); any other camera scales
// its orthographic factor and keeps the picked point under the press
// position. A factor of one step is kept at 0.05 or more, so a fast drag
// cannot turn the view over.
//
// User-interface thread only.
#pragma once

#include "applications/render/tools/handler_set.h"
#include "platform/ui/input_state.h"

#include <cstdint>

namespace vm {

// The drag zoom's sensitivity in the second navigation style.
inline constexpr float kDragZoomSensitivity = 0.005f;

// The drag zoom's masks: the right button, and the right button with Shift.
inline constexpr std::uint32_t kDragZoomMaskA = ViewInputModifier::RightButton;
inline constexpr std::uint32_t kDragZoomMaskB = ViewInputModifier::RightButton | ViewInputModifier::Shift;

// The navigation set's own rules over HandlerSet; everything else is the
// plain set's.
class NavigationHandlerSet final : public HandlerSet {
public:
    // `input` tells whether Space is held; it is not owned and must outlive
    // the set (null: Space is never held).
    explicit NavigationHandlerSet(const IInputState* input) : input_(input) {}

    HRESULT onKey(const ViewKeyEvent* key) override;
    HRESULT getPriority(const ViewInputEvent* event, std::uint32_t* priority) override;
    HRESULT onHandlerChanged(IViewInputHandler* old, IViewInputHandler* now, IUnknown* view) override;

    // Whether one of the set's handlers runs the router's drag.
    bool hasOwnDrag() const { return ownDrag_; }

private:
    const IInputState* input_ = nullptr;
    bool ownDrag_ = false;
};

// An empty, inactive navigation set. E_POINTER for a null out.
HRESULT createNavigationHandlerSet(IHandlerSet** out, const IInputState* input);

// E_POINTER for a null out.
HRESULT createDragZoomHandler(IViewInputHandler** out, float sensitivity = kDragZoomSensitivity);

} // namespace vm
