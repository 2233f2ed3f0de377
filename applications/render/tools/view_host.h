// The view host: the small object that stands for one 3-D view wherever the
// input, widget and drawing code needs the view. Every pointer event of the
// view carries it; handlers take from it the view's render target (and
// through that the camera and the view block), the view's window for mouse
// capture, the view mask that decides which widgets the view shows, and the
// widget manager.
//
// The window is held without a reference: the view owns its host, and a
// counted back pointer would keep both alive. The render target and the
// widget manager are held with one reference each.
//
// User-interface thread only.
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/render/renderer_interfaces.h"
#include "applications/render/scene/view_input.h"
#include "platform/guid.h"

#include <cstdint>

namespace vm {

// The view mask a host starts with.
inline constexpr std::int32_t kDefaultViewMask = 1;

// The window side of a view host: its window and its view mask. A widget
// shows in the view when its own mask shares a bit with the view's; a mask
// of 0 hides every widget.
struct IViewHostWindow : IUnknown {
    static constexpr IID IID_ = makeGuid("D4E08933-25D2-4F4B-BE47-EAEABF20702E");
    // The view's window (no reference): it answers IViewWindow and
    // IViewMouseCapture. Null for a host made without one.
    virtual IUnknown* getWindow() = 0;
    virtual std::int32_t getViewMask() = 0;
    virtual void setViewMask(std::int32_t mask) = 0;
};

// The host as handlers use it: the window operations, then the view's
// render target.
struct IViewHost : IViewHostWindow {
    static constexpr IID IID_ = makeGuid("FD3CD767-3F55-4F38-833E-45AD53B9602B");
    // Holds `target` with a reference and releases the previous one;
    // E_INVALIDARG for null.
    virtual HRESULT setRenderTarget(IRenderTarget* target) = 0;
    // The target with a reference; E_POINTER for a null out, E_FAIL before
    // one was set (a handler that begins then refuses the event).
    virtual HRESULT getRenderTarget(IRenderTarget** out) = 0;
};

// The widget manager of the view, which is the handler set of its widgets.
struct IViewToolAccess : IUnknown {
    static constexpr IID IID_ = makeGuid("17DC23F5-442A-40C5-A16A-480D881B9300");
    // With a reference; E_POINTER for a null out, E_FAIL for a host made
    // without one.
    virtual HRESULT getWidgetManager(IInputHandlerSet** out) = 0;
};

// A host for `window` (may be null) and `widgetManager` (held; may be
// null), with view mask 1 and no render target. E_POINTER for a null out.
HRESULT createViewHost(IViewHost** out, IUnknown* window, IInputHandlerSet* widgetManager);

} // namespace vm
