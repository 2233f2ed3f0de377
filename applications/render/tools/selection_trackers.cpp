/*
 * Turns a left-button drag into a lasso polygon or a rectangle, draws it as lines over the view
 * and passes it on to a selection operation. The shared base runs the drag: begin opens the view,
 * stores the press point, makes the line node and gives the operation its matrix, process adds
 * pointer positions, and end drops the drag and tells the operation. Derived trackers supply only
 * how a press is stored and how a move changes the shape. The drag object exists from begin to
 * end, and its presence is what the priority rule and process go by.
 */
#include "applications/render/tools/selection_trackers.h"

#include "applications/core/containers/growable_array.h"
#include "applications/core/selection/object_selection.h"
#include "applications/render/gl/window_render_target.h"
#include "applications/render/renderer_interfaces.h"
#include "applications/render/scene/geometry_batch_node.h"
#include "applications/render/scene/scene_interfaces.h"
#include "applications/render/tools/gizmo_tools.h"
#include "applications/render/tools/interaction_tool.h"
#include "applications/render/tools/view_host.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <new>

namespace vm {

namespace {

// The events a tracker starts on, and the button that drags.
constexpr std::uint32_t kTrackedKinds = ViewInputKind::Move | ViewInputKind::Press;
constexpr std::uint32_t kDragButtons = ViewInputModifier::LeftButton;
// Exactly the left button outranks the left button with anything else held, so a handler made for
// the fuller combination can win at 3000.
constexpr std::uint32_t kExactButtonsPriority = 3000;
constexpr std::uint32_t kHeldButtonsPriority = 1000;

constexpr std::uint32_t kLineColour = 0xFFFFFFFFu;
constexpr std::int32_t kLineId = 0;
// The change bits the renderer folds into the line node's resource: its
// geometry.
constexpr std::uint32_t kGeometryChanged = 2;

// A mouse coordinate kept inside a viewport side: at most side - 1, and
// anything below 1 becomes 0 (also for an empty side).
std::int32_t clampToSide(std::int32_t v, std::uint32_t side)
{
    // Worked in 64 bits so that a side of 0 gives -1 instead of wrapping. For a side of 800, 900
    // becomes 799 and -5 becomes 0.
    const std::int64_t last = static_cast<std::int64_t>(side) - 1;
    std::int64_t clamped = std::min<std::int64_t>(v, last);
    if (clamped < 1)
        clamped = 0;
    // Loses nothing: the value is either 0 or no larger than `v`.
    return static_cast<std::int32_t>(clamped);
}

SelectionPoint toPixelFrame(std::int32_t x, std::int32_t y, std::uint32_t width, std::uint32_t height)
{
    // In an 800 x 600 view the mouse position (0, 0) becomes (-400, -300) and (400, 300) becomes
    // (0, 0). y still grows downwards.
    return {static_cast<float>(x) - static_cast<float>(width) / 2.0f,
            static_cast<float>(y) - static_cast<float>(height) / 2.0f};
}

// The white lines over the view while a drag runs: a render node in the
// target's pixel frame with its GPU resource, and what the drag needs of
// the view.
struct LineOverlay {
    Holder<IRenderTarget> target;
    Holder<IRenderer> renderer;
    Holder<IGeometryBatch> batch;
    Holder<ISceneNode> node;

    // The body runs before the holders let go, so renderer and node are both still there to
    // release the GPU resource.
    ~LineOverlay()
    {
        if (renderer && node)
            (void)renderer->releaseGpuResource(node.get());
    }

    void viewSize(std::uint32_t* width, std::uint32_t* height) const
    {
        // Without a target or view block the size is 0 x 0, and clampedPoint then yields (0, 0).
        const RenderViewBlock* block = target ? target->getViewBlock() : nullptr;
        *width = block ? block->width : 0;
        *height = block ? block->height : 0;
    }

    // The pointer clamped to the viewport, in the pixel frame.
    SelectionPoint clampedPoint(const ViewInputEvent& event) const
    {
        std::uint32_t width = 0;
        std::uint32_t height = 0;
        viewSize(&width, &height);
        return toPixelFrame(clampToSide(event.x, width), clampToSide(event.y, height), width, height);
    }

    // The result can lie beyond the half sizes, which suits a press point that must stay where it
    // was made.
    SelectionPoint unclampedPoint(std::int32_t x, std::int32_t y) const
    {
        std::uint32_t width = 0;
        std::uint32_t height = 0;
        viewSize(&width, &height);
        return toPixelFrame(x, y, width, height);
    }

    void clearLines()
    {
        // The batch is null when createLineNode has not succeeded. Drawing results are dropped
        // here and below, so a drag whose lines fail still delivers its shape.
        if (batch)
            (void)batch->clear();
    }
    void addLine(const SelectionPoint& a, const SelectionPoint& b)
    {
        if (batch)
            (void)batch->addLineUniform(a.x, a.y, 0.0f, b.x, b.y, 0.0f, kLineId, kLineColour);
    }
    // The renderer uploads the lines and the views redraw.
    void publish()
    {
        if (!renderer)
            return;
        if (node)
            (void)renderer->updateGpuResource(node.get(), kGeometryChanged);
        (void)renderer->markChanged();
    }
};

// The event's render target, its renderer and the line node with its GPU
// resource; the scene is only asked for, so that a target without one
// refuses the drag.
HRESULT openLineOverlay(const ViewInputEvent& event, LineOverlay* overlay)
{
    // An event without a host, or with one that is no IViewHost, is refused before anything is
    // opened.
    Holder<IViewHost> host;
    if (!event.host || FAILED(Holder<IUnknown>(event.host).queryTo(host)))
        return E_INVALIDARG;
    VM_RETURN_IF_FAILED(host->getRenderTarget(overlay->target.put()));
    Holder<render_gl::IWindowRenderTarget> window;
    VM_RETURN_IF_FAILED(overlay->target.queryTo(window));
    VM_RETURN_IF_FAILED(window->getRenderer(overlay->renderer.put()));
    Holder<IRenderScene> scene;
    VM_RETURN_IF_FAILED(window->getScene(scene.put()));
    return S_OK;
}

// The render node comes after the press is stored, as a drag without lines
// still has its shape.
HRESULT createLineNode(LineOverlay* overlay)
{
    // Needs the target and the renderer that openLineOverlay filled in; neither is tested again
    // here.
    VM_RETURN_IF_FAILED(createRenderNode(overlay->batch.put(), nullptr, overlay->target.get()));
    VM_RETURN_IF_FAILED(overlay->batch.queryTo(overlay->node));
    return overlay->renderer->createGpuResourceForGeometry(overlay->node.get());
}

struct FreeformDrag {
    LineOverlay overlay;
    // Starts with the unclamped press point and grows by clamped pointer positions.
    GrowableArray<SelectionPoint> polygon;
};

struct RectDrag {
    LineOverlay overlay;
    // Kept in mouse coordinates and converted at each move, so the corner follows the view size of
    // that moment.
    std::int32_t pressX = 0;
    std::int32_t pressY = 0;
};

// What both trackers share: the operation, the suspended flag while the
// tool is detached, the priority rule and the end of a drag.
template <class Derived, class Operation, class Drag>
class SelectionTracker : public ComObject<Derived, IViewInputHandler, ISelectionHandler> {
public:
    // Refusing a null operation here is what lets the other methods call operation_ without a
    // test.
    HRESULT init(Operation* operation)
    {
        if (!operation)
            return E_INVALIDARG;
        operation_.retain(operation);
        return S_OK;
    }

    HRESULT getPriority(const ViewInputEvent* event, std::uint32_t* priority) override
    {
        if (!event || !priority)
            return E_POINTER;
        *priority = ViewInputPriority::NotInterested;
        // The event kind matters only for starting. Once a drag exists, other kinds are rated by
        // their buttons too, so the tracker keeps its claim on the events of its own drag.
        if (!drag_ && !(event->kind & kTrackedKinds))
            return S_OK;
        if (event->modifiers == kDragButtons)
            *priority = kExactButtonsPriority;
        else if ((event->modifiers & kDragButtons) == kDragButtons)
            *priority = kHeldButtonsPriority;
        return S_OK;
    }

    HRESULT begin(const ViewInputEvent* event) override
    {
        if (!event)
            return E_POINTER;
        // A drag left by a failed begin goes with its node.
        drag_.reset();
        // The non-throwing form turns lack of memory into E_OUTOFMEMORY instead of an exception
        // leaving the method.
        drag_.reset(new (std::nothrow) Drag);
        if (!drag_)
            return E_OUTOFMEMORY;
        LineOverlay& overlay = drag_->overlay;
        VM_RETURN_IF_FAILED(openLineOverlay(*event, &overlay));
        // Must follow openLineOverlay, because the freeform tracker converts the press with the
        // target's view size.
        static_cast<Derived*>(this)->storePress(*event);
        VM_RETURN_IF_FAILED(createLineNode(&overlay));
        // Computed once per drag, from the view as it is at the press.
        float worldToPixel[16];
        computeWorldToPixel(overlay.target->getViewBlock(), worldToPixel);
        return operation_->beginDrag(event->host, worldToPixel);
    }

    HRESULT process(const ViewInputEvent* event) override
    {
        // Tested before the event, so a suspended tracker or one without a drag answers S_FALSE
        // even for a null event.
        if (suspended_ || !drag_)
            return S_FALSE;
        if (!event)
            return E_POINTER;
        return static_cast<Derived*>(this)->track(*event);
    }

    HRESULT end(IUnknown*) override
    {
        // The overlay and its GPU resource go before the operation finishes its work. finishDrag
        // is called even when no drag was open.
        drag_.reset();
        return operation_->finishDrag();
    }

    HRESULT attach(IUnknown* owner) override
    {
        suspended_ = false;
        return operation_->activate(owner);
    }
    HRESULT detach(IUnknown* owner) override
    {
        // Only stops process from extending the shape; an open drag is kept, and end still closes
        // it.
        suspended_ = true;
        return operation_->deactivate(owner);
    }
    bool wantsCapture() override { return true; }

    HRESULT offerSelection(IUnknown* selection) override { return operation_->pickQuery(selection); }

protected:
    // The view-projection with its columns scaled by (W / 2, -H / 2, 1, 1):
    // the projected point divided by w lands in the pixel frame.
    static void computeWorldToPixel(const RenderViewBlock* block, float out[16])
    {
        // For 800 x 600 the column factors are (400, -300, 1, 1), so a projected point at (0.5,
        // 0.5) after division by w lands at (200, -150), right of and above the centre. The last
        // column is unscaled, so w stays the divisor. A null block gives an all-zero matrix.
        const float width = block ? static_cast<float>(block->width) : 0.0f;
        const float height = block ? static_cast<float>(block->height) : 0.0f;
        const float scale[4] = {width / 2.0f, -height / 2.0f, 1.0f, 1.0f};
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c)
                out[r * 4 + c] = block ? block->viewProjection[r * 4 + c] * scale[c] : 0.0f;
    }

    // Null outside a drag. A begin that fails after creating it leaves it set until the next begin
    // or end.
    std::unique_ptr<Drag> drag_;
    Holder<Operation> operation_;
    bool suspended_ = false;
};

class FreeformTracker final : public SelectionTracker<FreeformTracker, IFreeformSelectionOperation, FreeformDrag> {
public:
    // Called by the base through the derived type, hence public. A failed push leaves the polygon
    // empty, which track allows for.
    void storePress(const ViewInputEvent& event)
    {
        (void)drag_->polygon.push(drag_->overlay.unclampedPoint(event.x, event.y));
    }

    HRESULT track(const ViewInputEvent& event)
    {
        FreeformDrag& drag = *drag_;
        const SelectionPoint p = drag.overlay.clampedPoint(event);
        GrowableArray<SelectionPoint>& polygon = drag.polygon;
        // Only the last point is compared, so a pointer resting on one pixel adds nothing, while a
        // path that crosses itself keeps its repeated points. Exact float comparison works because
        // equal pixels go through the same arithmetic.
        if (!polygon.empty()) {
            const SelectionPoint& last = polygon[polygon.size() - 1];
            if (last.x == p.x && last.y == p.y)
                return S_OK;
        }
        // The operation takes a 32-bit count; stopping here keeps the cast below from cutting it
        // off.
        if (polygon.size() >= std::numeric_limits<std::uint32_t>::max())
            return S_OK;
        VM_RETURN_IF_FAILED(polygon.push(p));
        redraw();
        return operation_->addPoints(static_cast<std::uint32_t>(polygon.size()), polygon.data());
    }

private:
    // Every segment and the closing line back to the first point.
    void redraw()
    {
        // Draws the whole outline anew because the closing line moves with each point. Three
        // points give two segments and the closing line; a single point gives no line.
        FreeformDrag& drag = *drag_;
        const GrowableArray<SelectionPoint>& polygon = drag.polygon;
        drag.overlay.clearLines();
        for (std::uint64_t i = 1; i < polygon.size(); ++i)
            drag.overlay.addLine(polygon[i - 1], polygon[i]);
        if (polygon.size() > 1)
            drag.overlay.addLine(polygon[polygon.size() - 1], polygon[0]);
        drag.overlay.publish();
    }
};

class RectTracker final : public SelectionTracker<RectTracker, IRectSelectionOperation, RectDrag> {
public:
    void storePress(const ViewInputEvent& event)
    {
        drag_->pressX = event.x;
        drag_->pressY = event.y;
    }

    // The press corner stays where it was, also outside the view.
    HRESULT track(const ViewInputEvent& event)
    {
        // In an 800 x 600 view, a press at (500, 100) and a pointer at (200, 400) give a = (100,
        // -200) and b = (-200, 100), hence lo = (-200, -200) and hi = (100, 100). Sorting each
        // axis makes the drag direction irrelevant to the operation.
        RectDrag& drag = *drag_;
        const SelectionPoint a = drag.overlay.unclampedPoint(drag.pressX, drag.pressY);
        const SelectionPoint b = drag.overlay.clampedPoint(event);
        const SelectionPoint lo{std::min(a.x, b.x), std::min(a.y, b.y)};
        const SelectionPoint hi{std::max(a.x, b.x), std::max(a.y, b.y)};
        LineOverlay& overlay = drag.overlay;
        overlay.clearLines();
        // Runs round the four edges from lo, which is the upper left corner as y points down.
        overlay.addLine(lo, {hi.x, lo.y});
        overlay.addLine({hi.x, lo.y}, hi);
        overlay.addLine(hi, {lo.x, hi.y});
        overlay.addLine({lo.x, hi.y}, lo);
        overlay.publish();
        return operation_->setRect(lo.x, lo.y, hi.x, hi.y);
    }
};

} // namespace

bool pointerInPixelFrame(IUnknown* viewHost, SelectionPoint& out)
{
    // A missing host leaves the window null as well, so the single window test below covers both
    // before `host` is used.
    auto* host = borrowInterface<IViewHost>(viewHost);
    auto* window = host ? borrowInterface<IViewWindow>(host->getWindow()) : nullptr;
    Holder<IRenderTarget> target;
    if (!window || FAILED(host->getRenderTarget(target.put())) || !target)
        return false;
    const RenderViewBlock* block = target->getViewBlock();
    std::int32_t x = 0;
    std::int32_t y = 0;
    if (!block || FAILED(window->getCursorPosition(&x, &y)))
        return false;
    // Not clamped: with the cursor 10 pixels left of an 800 wide view, x is -410.
    out = toPixelFrame(x, y, block->width, block->height);
    return true;
}

HRESULT answerSelectionOffer(IUnknown* selection)
{
    if (!selection)
        return S_OK;
    auto* objects = borrowInterface<IObjectSelection>(selection);
    // An object that is no selection counts as having no members and so gets the same S_FALSE as
    // an empty one.
    const std::uint64_t count = objects ? objects->Count() : 0;
    if (count == 0)
        return S_FALSE;
    // One member that cannot be fetched or is no scene node decides the answer for the whole
    // selection.
    for (std::uint64_t i = 0; i < count; ++i) {
        Holder<IUnknown> member;
        if (FAILED(objects->Item(i, member.put())) || !borrowInterface<ISceneNode>(member.get()))
            return S_FALSE;
    }
    return S_OK;
}

HRESULT createFreeformSelectionTracker(IViewInputHandler** out, IFreeformSelectionOperation* operation)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<IViewInputHandler, FreeformTracker>(out, operation);
}

HRESULT createRectSelectionTracker(IViewInputHandler** out, IRectSelectionOperation* operation)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<IViewInputHandler, RectTracker>(out, operation);
}

HRESULT createSelectionTool(IWidget** out, const char16_t* name, IViewInputHandler* tracker, IToolOperation* operation)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    // Built in a local holder and handed over only at the end, so a failing setOperation releases
    // the tool and leaves `out` null.
    Holder<IWidget> tool;
    VM_RETURN_IF_FAILED(createBackgroundTool(tool.put(), name, tracker));
    if (operation)
        VM_RETURN_IF_FAILED(tool->setOperation(operation));
    *out = tool.detach();
    return S_OK;
}

} // namespace vm
