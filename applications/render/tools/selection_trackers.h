// The input handlers of the 3-D selection tools: the freeform tracker
// collects a left-button drag as a closed polygon (lasso), the rectangle
// tracker the rectangle between the press point and the pointer. Both draw
// their shape as white lines over the view while the drag runs and hand it,
// in the pixel frame (x right, y down, origin at the viewport's centre), to
// their tool's selection operation, which decides what lies inside.
//
// User-interface thread only; an operation that hands the shape to
// background work copies the points it takes.
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/render/scene/view_input.h"
#include "platform/guid.h"

#include <cstdint>

namespace vm {

struct IToolOperation;
struct IWidget;

// A point of the pixel frame.
struct SelectionPoint {
    float x;
    float y;
};

// What both operations share, in this order: the tool became active or
// inactive (the tracker's attach and detach, arguments forwarded); a drag
// began in `viewHost` with the world-to-pixel matrix (the view-projection
// with its columns scaled by (W / 2, -H / 2, 1, 1): a world row vector
// times it, divided by w, is the pixel-frame point); the drag ended; and
// the selection changed while the tool is active (the tracker's
// offerSelection: S_FALSE keeps the tool, S_OK lets the selection's tools
// come up).
struct IFreeformSelectionOperation : IUnknown {
    static constexpr IID IID_ = makeGuid("7D2C104A-C221-4D87-B7C0-A849ACD17CC8");
    virtual HRESULT activate(IUnknown* owner) = 0;
    virtual HRESULT deactivate(IUnknown* owner) = 0;
    virtual HRESULT beginDrag(IUnknown* viewHost, const float worldToPixel[16]) = 0;
    virtual HRESULT finishDrag() = 0;
    // The whole polygon so far (it only grows during a drag); the points
    // stay valid only during the call.
    virtual HRESULT addPoints(std::uint32_t count, const SelectionPoint* points) = 0;
    virtual HRESULT pickQuery(IUnknown* selection) = 0;
};

struct IRectSelectionOperation : IUnknown {
    static constexpr IID IID_ = makeGuid("D9EFB174-6E11-467E-A9B4-D360DAE78E60");
    virtual HRESULT activate(IUnknown* owner) = 0;
    virtual HRESULT deactivate(IUnknown* owner) = 0;
    virtual HRESULT beginDrag(IUnknown* viewHost, const float worldToPixel[16]) = 0;
    virtual HRESULT finishDrag() = 0;
    // Minimum and maximum corner of the rectangle in the pixel frame.
    virtual HRESULT setRect(float x0, float y0, float x1, float y1) = 0;
    virtual HRESULT pickQuery(IUnknown* selection) = 0;
};

// Where the pointer of the view behind `viewHost` (its IViewHost) is now,
// in the pixel frame: the press point an operation takes when a drag
// begins. False, `out` untouched, when the host has no window or render
// target, the target no view block, or the window cannot tell.
bool pointerInPixelFrame(IUnknown* viewHost, SelectionPoint& out);

// The operations' pickQuery: S_OK for no selection or one whose members
// are all scene nodes; S_FALSE (the tool stays) for an empty selection, a
// member that is no scene node, or an object that is no selection.
HRESULT answerSelectionOffer(IUnknown* selection);

// The trackers over `operation` (held). E_POINTER for a null out,
// E_INVALIDARG for a null operation.
HRESULT createFreeformSelectionTracker(IViewInputHandler** out, IFreeformSelectionOperation* operation);
HRESULT createRectSelectionTracker(IViewInputHandler** out, IRectSelectionOperation* operation);

// A selection tool named `name` (kept, not copied): a widget without
// geometry whose background carries a tool-switch handler and `tracker`
// (held; may be null), with `operation` (held; may be null) answering its
// cursor and key questions. E_POINTER for a null out.
HRESULT createSelectionTool(IWidget** out, const char16_t* name, IViewInputHandler* tracker, IToolOperation* operation);

} // namespace vm
