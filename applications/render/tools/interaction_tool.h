// The widgets of the 3-D views: named objects that bind input handlers to
// the parts of an optional tool geometry (tool_geometry.h), hit-test that
// geometry along the pick ray, let the parts near the pointer glow and
// forward cursor and key questions to an optional operation. The transform
// gizmos are widgets with geometry; the selection and measuring tools are
// widgets without geometry whose handlers are bound to the background
// (part -1) and whose operation does the work.
//
// The widget manager holds the active widgets, attaches and detaches them
// and asks them, in this order of use: updatePartMask, rayHit or
// proximityHit, setHighlight, getPriority and findHandler.
//
// User-interface thread only.
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/render/scene/view_input.h"
#include "applications/render/tools/tool_geometry.h"
#include "platform/guid.h"

#include <cstdint>

namespace vm {

// The part number of a widget's background: handlers bound to no part.
inline constexpr std::int32_t kBackgroundPart = -1;
// Parts 0 to kMaxWidgetParts - 1 can carry handlers.
inline constexpr std::int32_t kMaxWidgetParts = 128;
// The distance rayHit and proximityHit answer for nothing hit.
inline constexpr float kNoHitDistance = 1.0e38f;

// What a widget forwards cursor and key questions to, and tells when it is
// added to or removed from the manager. Set through setOperation; it is
// known by the cursor provider's id.
struct IToolOperation : IViewCursorProvider {
    // A failure stops the widget's attach.
    virtual HRESULT attachTool(IUnknown* tool) = 0;
    virtual HRESULT detachTool(IUnknown* tool) = 0;
};

// Optional on a handler: the selection changed while its widget is active.
// S_FALSE: the handler's widget keeps the input and the selection's tool
// set is not activated; S_OK: the handler does not claim it.
struct ISelectionHandler : IUnknown {
    static constexpr IID IID_ = makeGuid("48F1F645-3C9D-4854-AEC6-60D4ABADD732");
    virtual HRESULT offerSelection(IUnknown* selection) = 0;
};

struct IWidget;

// Optional on a handler: told by the widget manager, when the handler
// begins, which widget and part it serves.
struct IWidgetPartTarget : IUnknown {
    static constexpr IID IID_ = makeGuid("6AAD1419-90E6-4E36-A798-B9759DB451B8");
    virtual HRESULT setWidgetPart(IWidget* widget, std::int32_t part) = 0;
};

// A widget also answers the cursor provider's id with this table (its
// first two operations).
struct IWidget : IViewCursorProvider {
    static constexpr IID IID_ = makeGuid("E39BC6BD-97C3-4C2D-B695-DF3258974079");
    // getCursor and onKey go to the operation: without one, cursor 0 with
    // priority 0, and S_OK.

    // The manager added the widget: the operation's attachTool (whose
    // failure is returned at once), part flags cleared, the geometry bound
    // to the target's handle and the pivot object, every handler attached.
    // Answers what the geometry's bind answered; a failure of the target's
    // handler list or of the bind detaches the operation again and attaches
    // no handler, so that a failed attach leaves the widget as it was.
    virtual HRESULT attachWidget(IUnknown* manager) = 0;
    // The operation's detachTool, every handler's detach; answers the
    // geometry's unbind (S_OK without geometry).
    virtual HRESULT detachWidget(IUnknown* manager) = 0;
    // With a reference; S_OK and null without geometry. E_POINTER for null.
    virtual HRESULT getGeometry(IToolGeometry** out) = 0;
    // The name the widget was made with (not copied), never null.
    virtual const char16_t* getName() = 0;
    // Forwarded to the geometry; nothing without one.
    virtual HRESULT beginInteraction() = 0;
    virtual HRESULT endInteraction() = 0;
    // Offers the selection to every handler answering ISelectionHandler,
    // in order: S_FALSE at the first that claims it, else S_OK.
    virtual HRESULT onSelectionChanged(IUnknown* selection) = 0;
    // Clears the part flags; when the view mask fits, a part can then be
    // hit while one of its handlers needs no button beyond `buttons`.
    // Parts without handlers never can.
    virtual HRESULT updatePartMask(std::uint32_t buttons, IUnknown* view) = 0;
    // The nearest triangle of a hittable part at or in front of the ray's
    // origin (ray parameter t >= 0): its distance and part, kNoHitDistance
    // and part 0 when none (and when the view mask does not fit or there
    // is no geometry). The geometry's world matrix is kept (getTransform).
    virtual HRESULT rayHit(IUnknown* viewHost, IUnknown* view, const float origin[4], const float direction[4],
                           float* distance, std::int32_t* part) = 0;
    // The glow of the parts near the pointer (x, y in view pixels, y
    // down): strength (16 - m) / 16 for a part whose nearest edge is m < 16
    // pixels away. Answers the nearest part and its distance (-1 and
    // kNoHitDistance when none is near); S_OK when the strengths changed
    // (the geometry is then invalidated), S_FALSE when not. Without
    // geometry: -1, kNoHitDistance and S_FALSE.
    virtual HRESULT proximityHit(IUnknown* view, float x, float y, std::int32_t* part, float* distance) = 0;
    // The geometry's setHighlight (-1: none); false without geometry.
    virtual bool setHighlight(std::int32_t part) = 0;
    // Held with a reference; null clears.
    virtual HRESULT setOperation(IToolOperation* operation) = 0;
    // Of the handlers bound to `part`, the first with the strictly greatest
    // priority above 0, with a reference; none: null and S_FALSE.
    virtual HRESULT findHandler(const ViewInputEvent* event, std::int32_t part, IViewInputHandler** out) = 0;
    // The greatest priority of the handlers bound to `part`; 0 when the
    // view mask does not fit the event's view.
    virtual HRESULT getPriority(const ViewInputEvent* event, std::int32_t part, std::uint32_t* priority) = 0;
    // Binds `handler` (with a reference) to `part` (-1 or 0 to 127); it can
    // take events there only while the buttons hold `requiredButtons`.
    // E_INVALIDARG for no handler or another part, E_OUTOFMEMORY when the
    // list cannot grow.
    virtual HRESULT addHandler(std::int32_t part, std::uint32_t parameter, std::uint32_t requiredButtons,
                               IViewInputHandler* handler) = 0;
    // As above with no required buttons.
    virtual HRESULT addHandler(std::int32_t part, std::uint32_t parameter, IViewInputHandler* handler) = 0;
    // The geometry's world matrix at the last rayHit.
    virtual HRESULT getTransform(float out[16]) = 0;
    // The parameter `handler` was bound to `part` with (the axis or face it
    // drives), 0 when it is not bound there.
    virtual std::uint32_t getHandlerParameter(std::int32_t part, IViewInputHandler* handler) = 0;
    // Held with a reference; null clears. Without a target the widget acts
    // on the current selection; without a pivot source it asks the
    // application context's pivot object.
    virtual HRESULT setTarget(IUnknown* target) = 0;
    virtual HRESULT setPivotSource(IUnknown* pivot) = 0;
    // The target, or else the current selection, with a reference.
    // E_POINTER for null.
    virtual HRESULT getTarget(IUnknown** out) = 0;
    // The geometry's view mask; nothing without geometry.
    virtual HRESULT setViewMask(std::uint32_t mask) = 0;
};

// A widget without name text (an empty one), geometry, handlers or
// operation. E_POINTER for a null out.
HRESULT createInteractionTool(IWidget** out);
// A widget named `name` (kept, not copied: a literal or a descriptor's
// name; null gives the empty name) over `geometry` (held; may be null).
HRESULT createInteractionToolNamed(IWidget** out, const char16_t* name, IToolGeometry* geometry);
// A widget named after `descriptor` over a new descriptor geometry of it.
// E_INVALIDARG without a descriptor.
HRESULT createInteractionToolWithOverlay(IWidget** out, const GeometryDescriptor* descriptor);

// The registered application context's pivot object as the box queries
// see it, or null (no context, no pivot provider or pivot, or a pivot
// without IPivotQueries).
Holder<IPivotQueries> contextPivotQueries();

} // namespace vm
