// The box-drawing handler: three clicks in a 3-D view draw an oriented box
// (the first corner on the ground plane through the pivot, the opposite
// corner of the base, then the height). It is bound to a tool's
// background; what the box is for is its listener's business, told about
// every change and about commit or cancel. While a box is drawn every
// event answers only 999, so that a navigation drag (3000 and above) takes
// over; the corners survive it and drawing goes on at the next event
// nobody else claims. Exact left and right clicks answer 3001.
//
// User-interface thread only.
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/render/renderer_interfaces.h"
#include "applications/render/scene/view_input.h"
#include "platform/guid.h"

#include <cstdint>

namespace vm {

// What a box-drawing handler tells about the box it draws. `renderer` is
// the view's renderer, `view` the event's view (null when a detach
// cancels).
struct IBoxListener : IUnknown {
    static constexpr IID IID_ = makeGuid("E3FEB0A4-B82F-46B1-847F-8B782FB1647E");
    // The handler's tool became active or inactive.
    virtual HRESULT attachListener(IUnknown* owner) = 0;
    virtual HRESULT detachListener(IUnknown* owner) = 0;
    // `box` maps the cube from (-1, -1, -1) to (1, 1, 1) onto the drawn box
    // (world space); `size` is the second corner minus the first, so that
    // its signs tell the drawing's direction.
    virtual HRESULT boxChanged(IRenderer* renderer, const float box[16], const float size[4]) = 0;
    virtual HRESULT drawingBegan(IRenderer* renderer, IUnknown* view) = 0;
    virtual HRESULT commitBox(IRenderer* renderer, IUnknown* view) = 0;
    virtual HRESULT cancelBox(IRenderer* renderer, IUnknown* view) = 0;
};

// The pivot query mode of a plain box-drawing handler.
inline constexpr std::uint32_t kBoxDrawingPivotMode = 0x100004;

// A handler telling `listener` (held; may be null). E_POINTER for a null
// out.
HRESULT createBoxDrawingHandler(IViewInputHandler** out, IBoxListener* listener);

} // namespace vm
