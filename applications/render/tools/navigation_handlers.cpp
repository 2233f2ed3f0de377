/*
 * Pans, orbits and zooms the camera of the view an event came from, and places the pivot on a
 * double click. Handlers start from `openNavigationView`, which resolves the event's host into
 * target, camera and node; pan, the wheel and the pivot pick then get a world point from
 * `pickNavigationPoint`. Between `begin` and `end` a handler's state holds that view, and
 * `process` returns E_FAIL without it, except for the pivot pick, which does its work in `begin`.
 * Pan and orbit work in segments: when the masked modifiers change, they take a new reference and
 * go on from the current pose.
 */
#include "applications/render/tools/navigation_handlers.h"

#include "applications/render/gl/window_render_target.h"
#include "applications/render/scene/pick_ray.h"
#include "applications/render/tools/navigation_drag_handler.h"
#include "applications/render/tools/navigation_math.h"
#include "applications/render/tools/scene_node_kind_filter.h"
#include "applications/render/tools/view_host.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>

namespace vm {

namespace {

using ViewInputModifier::LeftButton;
using ViewInputModifier::Shift;

// The double click's priorities: exactly the left button, or the left
// button among others.
constexpr std::uint32_t kPickExact = 3000;
constexpr std::uint32_t kPickContained = 1000;

// Wheel zoom priorities, and the distance (squared, in pixels) the pointer
// may wander before a wheel run ends.
constexpr std::uint32_t kWheelPreferred = 3000;
constexpr std::uint32_t kWheelOther = 1000;
constexpr std::uint32_t kWheelRunning = 2000;
constexpr std::uint32_t kWheelRunningOther = 500;
constexpr std::int64_t kWheelWanderSquared = 100;

// The largest share of the way to the picked point one wheel event moves a
// perspective camera: it never reaches the point.
constexpr float kMaximumWheelApproach = 1.0f - kMinimumZoomFactor;

// A mask of 0 is contained in any modifiers, whereas `equals` accepts it only when no modifier is
// set; a mask that carries kNavigationNoMask matches neither way.
bool contains(std::uint32_t modifiers, std::uint32_t mask)
{
    return (mask & kNavigationNoMask) == 0 && (modifiers & mask) == mask;
}

bool equals(std::uint32_t modifiers, std::uint32_t mask)
{
    return (mask & kNavigationNoMask) == 0 && modifiers == mask;
}

// The camera matrix (fixed views' axes included) after the world
// transform was brought up to date.
HRESULT cameraMatrixOf(const NavigationView& view, Matrix4f* out)
{
    (void)view.node->updateWorldTransform();
    return view.camera->getCameraMatrix(out->m);
}

bool isFixedView(IViewCamera* camera) { return (camera->getProjectionType() & ViewProjection::FixedViewBit) != 0; }

HRESULT rayAt(const NavigationView& view, std::int32_t x, std::int32_t y, float origin[4], float direction[4])
{
    return rayFromPixel(view.camera.get(), view.width, view.height, static_cast<float>(x), static_cast<float>(y),
                        origin, direction);
}

// Moves the camera so that `from` lands on `to`: by to - from.
HRESULT moveCamera(const NavigationView& view, const float from[4], const float to[4])
{
    // With `from` at x = 3 and `to` at x = 5 the camera moves by +2. The callers pass two points
    // of one plane, so the place where a pixel's ray meets that plane shifts by the same 2.
    const float delta[3] = {to[0] - from[0], to[1] - from[1], to[2] - from[2]};
    return moveNodeByWorldOffset(view.node.get(), delta);
}

} // namespace

HRESULT keepPointUnderPixel(const NavigationView& view, const float point[4], std::int32_t x, std::int32_t y)
{
    float origin[4];
    float direction[4];
    VM_RETURN_IF_FAILED(rayAt(view, x, y, origin, direction));
    Matrix4f camera;
    VM_RETURN_IF_FAILED(cameraMatrixOf(view, &camera));
    const float forward[4] = {camera(2, 0), camera(2, 1), camera(2, 2), 0.0f};
    float hit[4];
    if (!rayPlaneThroughPoint(origin, direction, point, forward, hit))
        return E_FAIL;
    return moveCamera(view, hit, point);
}

namespace {

// --- Pan ---

struct PanState {
    float pivotFrame[16] = {};
    float anchor[4] = {};
    NavigationView view;
    // Zero until the first `process` call with a mask bit held, which therefore opens a segment
    // instead of moving the camera.
    std::uint32_t modeBits = 0;
};

class PanHandler final : public NavigationDragHandler<PanHandler, PanState> {
public:
    HRESULT init(std::uint32_t maskA, std::uint32_t maskB, ISelectionFrameSource* pivot)
    {
        maskA_ = maskA;
        maskB_ = maskB;
        pivot_.retain(pivot);
        return S_OK;
    }

    HRESULT begin(const ViewInputEvent* event) override
    {
        // The state reaches `state_` only once view and pick have succeeded, so `process` never
        // works on a half-made drag.
        std::unique_ptr<State> state;
        VM_RETURN_IF_FAILED(this->openDrag(event, state));
        PickRecord record;
        VM_RETURN_IF_FAILED(pickNavigationPoint(state->view, event->x, event->y, &record));
        std::memcpy(state->anchor, record.hitPoint, sizeof state->anchor);
        state->modeBits = 0;
        state_ = std::move(state);
        return S_OK;
    }

    HRESULT process(const ViewInputEvent* event) override
    {
        if (!state_ || !event)
            return E_FAIL;
        State& s = *state_;
        float origin[4];
        float direction[4];
        // The ray is cast from the pose the last event left, so each move corrects only what is
        // still off and errors do not add up.
        VM_RETURN_IF_FAILED(rayAt(s.view, event->x, event->y, origin, direction));
        const std::uint32_t masks = maskA_ | maskB_;
        // Modifiers outside A and B are dropped here, so pressing an unrelated key does not start
        // a new segment.
        const std::uint32_t b = masks & event->modifiers;
        HRESULT result = S_OK;
        if (b != s.modeBits && pivot_)
            result = pivot_->computeSelectionFrame(SelectionFrameType::PivotWorldAxes, s.view.camera.get(),
                                                   s.pivotFrame);
        float normal[4];
        // B is compared exactly and comes first. With A = Left and B = Left + Shift, holding Left
        // and Shift gives B although A is contained too; with the masks swapped, the same keys
        // fail this comparison and fall through to A.
        if (equals(b & masks, maskB_)) {
            Matrix4f camera;
            VM_RETURN_IF_FAILED(cameraMatrixOf(s.view, &camera));
            std::memcpy(normal, &camera.m[8], sizeof normal);
        } else if (contains(b, maskA_)) {
            VM_RETURN_IF_FAILED(s.view.camera->getUpDirection(normal));
        } else {
            return E_FAIL;
        }
        float p[4];
        // A ray along the plane would throw the camera far away: skip.
        if (!rayPlaneThroughPoint(origin, direction, s.anchor, normal, p))
            return S_OK;
        // With the anchor at x = 5 and the ray now meeting the plane at x = 7, the camera moves by
        // -2, which brings the anchor back under the pointer. The anchor itself stays put for the
        // whole segment.
        if (b == s.modeBits)
            return moveCamera(s.view, p, s.anchor);
        // A new plane: anchor on it without moving.
        std::memcpy(s.anchor, p, sizeof s.anchor);
        // Recorded only here, so an event skipped for a ray along the plane leaves the change
        // pending for the next one.
        s.modeBits = b;
        return result;
    }

    HRESULT getPriority(const ViewInputEvent* event, std::uint32_t* priority) override
    {
        return dragPriority(event, maskA_, maskB_, priority);
    }

private:
    using State = PanState;

    std::uint32_t maskA_ = 0;
    std::uint32_t maskB_ = 0;
    Holder<ISelectionFrameSource> pivot_;
};

// --- Orbit ---

struct OrbitState {
    Vector4f centre{0.0f, 0.0f, 0.0f, 1.0f};
    Matrix4f start = Matrix4f::identity();
    NavigationView view;
    std::uint32_t modeBits = 0;
    std::int32_t startX = 0;
    std::int32_t startY = 0;
};

class OrbitHandler final : public NavigationDragHandler<OrbitHandler, OrbitState> {
public:
    HRESULT init(std::uint32_t maskA, std::uint32_t maskB, std::uint32_t pivotMode, ISelectionFrameSource* pivot)
    {
        maskA_ = maskA;
        maskB_ = maskB;
        pivotMode_ = pivotMode;
        pivot_.retain(pivot);
        return S_OK;
    }

    HRESULT begin(const ViewInputEvent* event) override
    {
        std::unique_ptr<State> state;
        VM_RETURN_IF_FAILED(this->openDrag(event, state));
        if (pivot_) {
            float frame[16];
            VM_RETURN_IF_FAILED(pivot_->computeSelectionFrame(pivotMode_, state->view.camera.get(), frame));
            // Elements 12 to 14 of the frame are its origin. Only they are used, and they are read
            // once per drag, so a pivot moved later does not shift the centre.
            state->centre = {frame[12], frame[13], frame[14], 1.0f};
        }
        state->modeBits = 0;
        state_ = std::move(state);
        return S_OK;
    }

    HRESULT process(const ViewInputEvent* event) override
    {
        if (!state_ || !event)
            return E_FAIL;
        State& s = *state_;
        const std::uint32_t b = (maskA_ | maskB_) & event->modifiers;
        if (b != s.modeBits) {
            // A new segment from the pose the camera has now.
            VM_RETURN_IF_FAILED(cameraMatrixOf(s.view, &s.start));
            // Start pose and start position are renewed together, so the offset is 0 at the switch
            // and the view does not jump.
            s.startX = event->x;
            s.startY = event->y;
            s.modeBits = b;
        }
        bool roll = false;
        // B is tested first and by containment, unlike in pan: with A = Left and B = Left + Shift,
        // adding Shift rolls. If B were contained in A, turns would become rolls.
        if (contains(b, maskB_))
            roll = true;
        else if (!contains(b, maskA_))
            return E_FAIL;
        const std::int32_t dx = static_cast<std::int32_t>(static_cast<std::int64_t>(event->x) - s.startX);
        const std::int32_t dy = static_cast<std::int32_t>(static_cast<std::int64_t>(event->y) - s.startY);
        Matrix4f world;
        // The pose comes from the segment's start and the whole offset, not from the last event,
        // so rounding does not build up and returning to the start position gives the start pose
        // again.
        if (!orbitWorldMatrix(s.start, s.centre, roll, dx, dy, &world))
            return E_FAIL;
        return setNodeWorldMatrix(s.view.node.get(), world);
    }

    HRESULT getPriority(const ViewInputEvent* event, std::uint32_t* priority) override
    {
        if (!priority || !event)
            return E_POINTER;
        *priority = 0;
        // A view that cannot be opened does not answer 0 here: the masks decide, and `begin`
        // reports the failure.
        NavigationView view;
        // A camera of a fixed view keeps its axes.
        if (SUCCEEDED(openNavigationView(event, &view)) && isFixedView(view.camera.get()))
            return S_OK;
        return dragPriority(event, maskA_, maskB_, priority);
    }

private:
    using State = OrbitState;

    std::uint32_t maskA_ = 0;
    std::uint32_t maskB_ = 0;
    std::uint32_t pivotMode_ = 0;
    Holder<ISelectionFrameSource> pivot_;
};

// --- Wheel zoom ---

class WheelZoomHandler final : public ComObject<WheelZoomHandler, IViewInputHandler> {
public:
    HRESULT init(float speed)
    {
        speed_ = speed;
        return S_OK;
    }

    HRESULT begin(const ViewInputEvent* event) override
    {
        auto state = std::unique_ptr<State>(new (std::nothrow) State);
        if (!state)
            return E_OUTOFMEMORY;
        VM_RETURN_IF_FAILED(openNavigationView(event, &state->view));
        // This is where the run began; `process` does not move it, so `getPriority` measures the
        // pointer's wandering from this point.
        state->x = event->x;
        state->y = event->y;
        state_ = std::move(state);
        return S_OK;
    }

    HRESULT process(const ViewInputEvent* event) override
    {
        if (!state_ || !event)
            return E_FAIL;
        if (event->kind != ViewInputKind::Wheel)
            return S_OK;
        const NavigationView& view = state_->view;
        PickRecord record;
        VM_RETURN_IF_FAILED(pickNavigationPoint(view, event->x, event->y, &record));
        // One notch of 120 at speed 0.001 gives f = -0.12 and a share of 0.12: from 10 units away
        // the camera moves in by 1.2. A delta of 1200 would give 1.2 and is capped at 0.95, so the
        // picked point is not passed. Negative deltas give a negative share, which has no cap, and
        // back away.
        const float f = -static_cast<float>(event->wheelDelta) * speed_;
        const bool perspective = view.camera->getProjectionType() == ViewProjection::Perspective;
        if (perspective && !(event->modifiers & Shift)) {
            const float share = std::min(-f, kMaximumWheelApproach);
            const float delta[3] = {share * (record.hitPoint[0] - record.rayOrigin[0]),
                                    share * (record.hitPoint[1] - record.rayOrigin[1]),
                                    share * (record.hitPoint[2] - record.rayOrigin[2])};
            return moveNodeByWorldOffset(view.node.get(), delta);
        }
        return zoomFocalAbout(view, record.hitPoint, event->x, event->y, zoomFactor(f));
    }

    HRESULT end(IUnknown*) override
    {
        state_.reset();
        return S_OK;
    }

    HRESULT getPriority(const ViewInputEvent* event, std::uint32_t* priority) override
    {
        if (!priority || !event)
            return E_POINTER;
        const bool wheel = event->kind == ViewInputKind::Wheel;
        if (state_) {
            const std::int64_t dx = std::int64_t{event->x} - state_->x;
            const std::int64_t dy = std::int64_t{event->y} - state_->y;
            // The limit is inclusive: an offset of (6, 8) gives 36 + 64 = 100 and keeps the run,
            // while (8, 7) gives 113 and answers 0.
            if (dx * dx + dy * dy > kWheelWanderSquared)
                *priority = 0;
            else
                *priority = wheel ? kWheelRunning : kWheelRunningOther;
            return S_OK;
        }
        if (!wheel)
            *priority = 0;
        else
            *priority = event->modifiers == 0 || event->modifiers == Shift ? kWheelPreferred : kWheelOther;
        return S_OK;
    }

    HRESULT attach(IUnknown*) override { return S_OK; }
    HRESULT detach(IUnknown*) override { return S_OK; }
    bool wantsCapture() override { return false; }

    // Scales the focal and keeps `point` under the pixel; the focal goes
    // back when the point cannot be kept.
    static HRESULT zoomFocalAbout(const NavigationView& view, const float point[4], std::int32_t x, std::int32_t y,
                                  float factor)
    {
        const float focal = view.camera->getFocal();
        const float zoomed = focal * factor;
        if (!std::isfinite(zoomed))
            return E_FAIL;
        // The focal is set first because the ray through the pixel is built from the camera's
        // projection.
        VM_RETURN_IF_FAILED(view.camera->setFocal(zoomed));
        const HRESULT hr = keepPointUnderPixel(view, point, x, y);
        if (FAILED(hr))
            (void)view.camera->setFocal(focal);
        return hr;
    }

private:
    struct State {
        NavigationView view;
        std::int32_t x = 0;
        std::int32_t y = 0;
    };

    float speed_ = kWheelZoomSpeed;
    std::unique_ptr<State> state_;
};

// --- Set the pivot on a double click ---

class PivotPickHandler final : public ComObject<PivotPickHandler, IViewInputHandler> {
public:
    HRESULT init(IPivotPlacement* placement)
    {
        placement_.retain(placement);
        return S_OK;
    }

    HRESULT begin(const ViewInputEvent* event) override
    {
        // The whole job is done in `begin`; `process` and `end` have nothing left to do. With a
        // host that gives no tool access or no widget manager, the pivot is still placed, with a
        // null manager.
        Holder<IInputHandlerSet> widgetManager;
        Holder<IViewToolAccess> access;
        if (event && SUCCEEDED(Holder<IUnknown>(event->host).queryTo(access)))
            (void)access->getWidgetManager(widgetManager.put());
        return placePivotAtEvent(placement_.get(), event, kPivotParentPath, widgetManager.get());
    }

    HRESULT process(const ViewInputEvent*) override { return S_OK; }
    HRESULT end(IUnknown*) override { return S_OK; }

    HRESULT getPriority(const ViewInputEvent* event, std::uint32_t* priority) override
    {
        if (!priority || !event)
            return E_POINTER;
        *priority = 0;
        if (event->kind != ViewInputKind::DoubleClick)
            return S_OK;
        if (event->modifiers == LeftButton)
            *priority = kPickExact;
        else if (event->modifiers & LeftButton)
            *priority = kPickContained;
        return S_OK;
    }

    HRESULT attach(IUnknown*) override { return S_OK; }
    HRESULT detach(IUnknown*) override { return S_OK; }
    bool wantsCapture() override { return false; }

private:
    Holder<IPivotPlacement> placement_;
};

} // namespace

HRESULT placePivotAtEvent(IPivotPlacement* placement, const ViewInputEvent* event, const char16_t* parentPath,
                          IInputHandlerSet* widgetManager)
{
    NavigationView view;
    VM_RETURN_IF_FAILED(openNavigationView(event, &view));
    PickRecord record;
    VM_RETURN_IF_FAILED(pickNavigationPoint(view, event->x, event->y, &record));
    // Tested after the pick, so a view or pick failure is returned even when there is nothing to
    // place.
    if (!placement)
        return S_OK;
    return placement->placePivot(record.hitPoint, parentPath, widgetManager);
}

HRESULT openNavigationView(const ViewInputEvent* event, NavigationView* out)
{
    if (!out)
        return E_POINTER;
    if (!event || !event->host)
        return E_INVALIDARG;
    Holder<IViewHost> host;
    if (FAILED(Holder<IUnknown>(event->host).queryTo(host)))
        return E_INVALIDARG;
    // Filled in a local and moved out at the end, so a failure leaves `*out` as it was.
    NavigationView view;
    VM_RETURN_IF_FAILED(host->getRenderTarget(view.target.put()));
    Holder<IUnknown> camera;
    if (FAILED(view.target->getCamera(camera.put())) || !camera)
        return E_FAIL;
    // Camera and node are two interfaces of one object, so moving the node moves the camera the
    // rays are cast from.
    VM_RETURN_IF_FAILED(camera.queryTo(view.camera));
    VM_RETURN_IF_FAILED(camera.queryTo(view.node));
    Holder<render_gl::IWindowRenderTarget> window;
    // The scene is optional: a target that is no window target leaves it null, and opening still
    // succeeds.
    if (SUCCEEDED(view.target.queryTo(window)))
        (void)window->getScene(view.scene.put());
    const RenderViewBlock* block = view.target->getViewBlock();
    // Without a view block the size is 0 by 0 and the call still succeeds, so callers cannot
    // assume a view with an area.
    view.width = block ? block->width : 0;
    view.height = block ? block->height : 0;
    *out = std::move(view);
    return S_OK;
}

HRESULT pickNavigationPoint(const NavigationView& view, std::int32_t x, std::int32_t y, PickRecord* record)
{
    if (!record)
        return E_POINTER;
    preparePickRecord(record);
    // Cameras, markers and widgets are no navigation targets.
    Holder<INodeFilter> filter;
    VM_RETURN_IF_FAILED(createSceneNodeKindFilter(filter.put()));
    record->nodeFilter = filter.get();
    return pickRay(view.scene.get(), view.target->getWindowHost(), view.camera.get(), view.width, view.height,
                   static_cast<float>(x), static_cast<float>(y), record);
}

HRESULT createPanHandler(IViewInputHandler** out, std::uint32_t maskA, std::uint32_t maskB,
                         ISelectionFrameSource* pivot)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<IViewInputHandler, PanHandler>(out, maskA, maskB, pivot);
}

// `pivotMode` matters only with a pivot: it is the frame type the handler asks for at `begin`.
HRESULT createOrbitHandler(IViewInputHandler** out, std::uint32_t maskA, std::uint32_t maskB, std::uint32_t pivotMode,
                           ISelectionFrameSource* pivot)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<IViewInputHandler, OrbitHandler>(out, maskA, maskB, pivotMode, pivot);
}

// The speed is taken as given; 0.002 would make a notch of 120 cover 24 % of the way.
HRESULT createWheelZoomHandler(IViewInputHandler** out, float speed)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<IViewInputHandler, WheelZoomHandler>(out, speed);
}

HRESULT createPivotPickHandler(IViewInputHandler** out, IPivotPlacement* placement)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<IViewInputHandler, PivotPickHandler>(out, placement);
}

} // namespace vm
