#include "applications/render/tools/box_drawing_handler.h"

#include "applications/core/tasks/application_context_registry.h"
#include "applications/render/gl/window_render_target.h"
#include "applications/render/scene/pick_ray.h"
#include "applications/render/scene/view_camera_node.h"
#include "applications/render/tools/navigation_handlers.h"
#include "applications/render/tools/navigation_math.h"
#include "applications/render/tools/selection_frame_source.h"
#include "applications/render/tools/view_host.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace vm {

namespace {

// Priorities: a drawing under way takes what nobody else wants more; an
// exact left or right click always reaches it, above the tool switch and
// the navigation clicks (3000).
constexpr std::uint32_t kDrawingPriority = 999;
constexpr std::uint32_t kDrawingClickPriority = 3001;
constexpr std::uint32_t kStartExact = 3000;
constexpr std::uint32_t kStartContained = 1000;

float dot3(const float a[4], const Vector4f& b) { return a[0] * b.x + a[1] * b.y + a[2] * b.z; }

// The application context's pivot frame in `mode`, with `camera` as the
// reference its axes may follow.
HRESULT queryPivotFrame(std::uint32_t mode, IUnknown* camera, Matrix4f* out)
{
    Holder<IApplicationContext> context;
    VM_RETURN_IF_FAILED(getApplicationContext(context.put()));
    Holder<IPivotProvider> provider;
    VM_RETURN_IF_FAILED(context.queryTo(provider));
    Holder<IUnknown> pivot;
    VM_RETURN_IF_FAILED(provider->getPivot(pivot.put()));
    if (!pivot)
        return E_FAIL;
    Holder<ISelectionFrameSource> source;
    VM_RETURN_IF_FAILED(pivot.queryTo(source));
    return source->computeSelectionFrame(mode, camera, out->m);
}

// Where the ray meets the plane through `point` with normal `normal`;
// false for a ray within about 1.15 degrees of it (|n . d| < 0.02).
bool meetPlane(const float origin[4], const float direction[4], const Vector4f& point, const Vector4f& normal,
               Vector4f* out)
{
    const float plane[4] = {normal.x, normal.y, normal.z,
                            -(normal.x * point.x + normal.y * point.y + normal.z * point.z)};
    const float ray[4] = {origin[0], origin[1], origin[2], 1.0f};
    const float along[4] = {direction[0], direction[1], direction[2], 0.0f};
    float hit[4];
    if (FAILED(rayPlanePoint(ray, along, plane, hit)) || !isFiniteVector(hit))
        return false;
    *out = {hit[0], hit[1], hit[2], 1.0f};
    return true;
}

Vector4f transformPoint(const Vector4f& p, const Matrix4f& m)
{
    Vector4f out;
    float* o = &out.x;
    for (int j = 0; j < 4; ++j)
        o[j] = p.x * m(0, j) + p.y * m(1, j) + p.z * m(2, j) + p.w * m(3, j);
    return out;
}

bool isClick(const ViewInputEvent& event) { return event.kind == ViewInputKind::Click; }

bool isFinished(BoxDrawingPhase phase) { return phase == BoxDrawingPhase::Done || phase == BoxDrawingPhase::Cancelled; }

// The event's render target's renderer, or null when the target draws with
// none.
Holder<IRenderer> rendererOf(IRenderTarget* target)
{
    Holder<IRenderer> renderer;
    Holder<render_gl::IWindowRenderTarget> window;
    if (target && SUCCEEDED(Holder<IRenderTarget>(target).queryTo(window)) &&
        FAILED(window->getRenderer(renderer.put())))
        renderer.reset();
    return renderer;
}

} // namespace

HRESULT BoxDrawingHandler::init(IBoxListener* listener)
{
    listener_.retain(listener);
    return S_OK;
}

BoxDrawingHandler::~BoxDrawingHandler() = default;

HRESULT BoxDrawingHandler::getPriority(const ViewInputEvent* event, std::uint32_t* priority)
{
    if (!event || !priority)
        return E_POINTER;
    const bool click = isClick(*event);
    if (state_) {
        *priority = state_->phase == BoxDrawingPhase::Done ? 0 : kDrawingPriority;
        if (click && (event->modifiers == maskA_ || event->modifiers == maskB_))
            *priority = kDrawingClickPriority;
        return S_OK;
    }
    *priority = 0;
    if (click && event->modifiers == maskA_)
        *priority = kStartExact;
    else if (click && (event->modifiers & maskA_) == maskA_)
        *priority = kStartContained;
    return S_OK;
}

HRESULT BoxDrawingHandler::begin(const ViewInputEvent* event)
{
    if (!event)
        return E_POINTER;
    // A drawing interrupted by navigation goes on where it stopped.
    if (state_)
        return S_OK;
    Holder<IViewHost> host;
    if (!event->host || FAILED(Holder<IUnknown>(event->host).queryTo(host)))
        return E_INVALIDARG;
    Holder<IRenderTarget> target;
    VM_RETURN_IF_FAILED(host->getRenderTarget(target.put()));
    auto state = std::unique_ptr<BoxDrawingState>(new (std::nothrow) BoxDrawingState);
    if (!state)
        return E_OUTOFMEMORY;
    state->renderer = rendererOf(target.get());
    state_ = std::move(state);
    const HRESULT hr = onDrawingBegan(event->host);
    if (FAILED(hr))
        state_.reset();
    return hr;
}

HRESULT BoxDrawingHandler::process(const ViewInputEvent* event)
{
    if (!event)
        return E_POINTER;
    if (!state_)
        return E_FAIL;
    NavigationView view;
    VM_RETURN_IF_FAILED(openNavigationView(event, &view));
    float origin[4];
    float direction[4];
    VM_RETURN_IF_FAILED(rayFromPixel(view.camera.get(), view.width, view.height, static_cast<float>(event->x),
                                     static_cast<float>(event->y), origin, direction));
    HRESULT hr = E_FAIL;
    switch (state_->phase) {
    case BoxDrawingPhase::NoCorner:
        hr = placeFirstCorner(origin, direction, view.camera.get());
        break;
    case BoxDrawingPhase::Base:
        hr = moveBaseCorner(*event, origin, direction);
        break;
    case BoxDrawingPhase::Height:
        hr = moveHeight(*event, origin, direction);
        break;
    default:
        return E_FAIL;
    }
    // S_FALSE from a step: nothing changed, the event is done with.
    if (hr != S_OK)
        return FAILED(hr) ? hr : S_OK;
    return updateBox();
}

// The first corner where the ray meets the ground plane through the pivot.
// Without a pivot frame nothing is placed: a box from an unset frame would
// be garbage.
HRESULT BoxDrawingHandler::placeFirstCorner(const float origin[4], const float direction[4], IViewCamera* camera)
{
    Matrix4f frame;
    if (FAILED(queryPivotFrame(pivotMode_, camera, &frame)) || !isFiniteMatrix(frame.m))
        return S_FALSE;
    Vector4f determinant;
    Matrix4f inverse;
    invertMatrix4f(inverse, &determinant, frame);
    if (determinant.x == 0.0f || !isFiniteMatrix(inverse.m))
        return S_FALSE;
    float up[4];
    VM_RETURN_IF_FAILED(camera->getUpDirection(up));
    const Vector4f normal{up[0], up[1], up[2], 0.0f};
    Vector4f hit;
    if (!meetPlane(origin, direction, frame.row(3), normal, &hit))
        return S_FALSE;
    BoxDrawingState& s = *state_;
    s.frame = frame;
    s.baseNormal = normal;
    s.firstCorner = hit;
    s.secondCorner = hit;
    s.phase = BoxDrawingPhase::Base;
    return S_OK;
}

HRESULT BoxDrawingHandler::moveBaseCorner(const ViewInputEvent& event, const float origin[4], const float direction[4])
{
    BoxDrawingState& s = *state_;
    Vector4f hit;
    if (!meetPlane(origin, direction, s.frame.row(3), s.baseNormal, &hit))
        return S_FALSE;
    s.secondCorner = hit;
    if (isClick(event) && event.modifiers == maskA_)
        s.phase = BoxDrawingPhase::Height;
    else if (isClick(event) && event.modifiers == maskB_)
        s.phase = BoxDrawingPhase::Cancelled;
    return S_OK;
}

// The second corner moves along the base normal to the point of its
// vertical line nearest the ray; a right click then steps back to the
// base, the corner on the base plane under the pointer.
HRESULT BoxDrawingHandler::moveHeight(const ViewInputEvent& event, const float origin[4], const float direction[4])
{
    BoxDrawingState& s = *state_;
    const Vector4f& n = s.baseNormal;
    const Vector4f& c = s.secondCorner;
    const float r[4] = {origin[0] - c.x, origin[1] - c.y, origin[2] - c.z, 0.0f};
    const float h = dot3(direction, n);
    const float m = direction[0] * direction[0] + direction[1] * direction[1] + direction[2] * direction[2];
    const float q = h * h - m * dot3f(n, n);
    const float v = r[0] * direction[0] + r[1] * direction[1] + r[2] * direction[2];
    const float w = dot3(r, n);
    // The ray runs along the vertical line: no nearest point.
    if (q == 0.0f)
        return S_FALSE;
    const float t = (v * h - w * m) / q;
    const Vector4f moved{c.x + t * n.x, c.y + t * n.y, c.z + t * n.z, 1.0f};
    if (!isFiniteVector(&moved.x))
        return S_FALSE;
    s.secondCorner = moved;
    if (isClick(event) && event.modifiers == maskA_) {
        s.phase = BoxDrawingPhase::Done;
    } else if (isClick(event) && event.modifiers == maskB_) {
        s.phase = BoxDrawingPhase::Base;
        Vector4f hit;
        if (!meetPlane(origin, direction, s.frame.row(3), n, &hit))
            return S_FALSE;
        s.secondCorner = hit;
    }
    return S_OK;
}

// The box through both corners, axis-aligned in the frame: half-extents on
// the diagonal, centre in the last row, then into world space.
HRESULT BoxDrawingHandler::updateBox()
{
    BoxDrawingState& s = *state_;
    Matrix4f inverse;
    invertMatrix4f(inverse, nullptr, s.frame);
    const Vector4f a = transformPoint(s.firstCorner, inverse);
    const Vector4f b = transformPoint(s.secondCorner, inverse);
    const float lo[3] = {std::min(a.x, b.x), std::min(a.y, b.y), std::min(a.z, b.z)};
    const float e[3] = {(std::max(a.x, b.x) - lo[0]) / 2.0f, (std::max(a.y, b.y) - lo[1]) / 2.0f,
                        (std::max(a.z, b.z) - lo[2]) / 2.0f};
    const Matrix4f inFrame{{e[0], 0.0f, 0.0f, 0.0f, 0.0f, e[1], 0.0f, 0.0f, 0.0f, 0.0f, e[2], 0.0f, lo[0] + e[0],
                            lo[1] + e[1], lo[2] + e[2], 1.0f}};
    Matrix4f box;
    multiplyMatrix4f(box, inFrame, s.frame);
    const float size[4] = {s.secondCorner.x - s.firstCorner.x, s.secondCorner.y - s.firstCorner.y,
                           s.secondCorner.z - s.firstCorner.z, 0.0f};
    const HRESULT hr = onBoxChanged(box.m, size);
    if (hr != S_OK)
        return hr;
    // A finished drawing ends the run; `end` then commits or cancels.
    return isFinished(s.phase) ? S_FALSE : S_OK;
}

HRESULT BoxDrawingHandler::end(IUnknown* view)
{
    if (!state_)
        return S_OK;
    HRESULT hr = S_OK;
    if (state_->phase == BoxDrawingPhase::Done)
        hr = onCommit(view);
    else if (state_->phase == BoxDrawingPhase::Cancelled)
        hr = onCancel(view);
    else
        return S_OK; // interrupted: the drawing survives until the next run
    state_.reset();
    return hr;
}

HRESULT BoxDrawingHandler::attach(IUnknown* owner) { return listener_ ? listener_->attachListener(owner) : S_OK; }

HRESULT BoxDrawingHandler::detach(IUnknown* owner)
{
    HRESULT hr = S_OK;
    // A finished drawing belongs to the `end` that commits or cancels it,
    // which may be what deactivates the tool.
    if (state_ && !isFinished(state_->phase)) {
        hr = onCancel(nullptr);
        state_.reset();
    }
    const HRESULT told = listener_ ? listener_->detachListener(owner) : S_OK;
    return FAILED(hr) ? hr : told;
}

HRESULT BoxDrawingHandler::onBoxChanged(const float box[16], const float size[4])
{
    return listener_ ? listener_->boxChanged(state_->renderer.get(), box, size) : S_OK;
}

HRESULT BoxDrawingHandler::onDrawingBegan(IUnknown* view)
{
    return listener_ ? listener_->drawingBegan(state_->renderer.get(), view) : S_OK;
}

HRESULT BoxDrawingHandler::onCommit(IUnknown* view)
{
    return listener_ ? listener_->commitBox(state_->renderer.get(), view) : S_OK;
}

HRESULT BoxDrawingHandler::onCancel(IUnknown* view)
{
    return listener_ ? listener_->cancelBox(state_->renderer.get(), view) : S_OK;
}

HRESULT createBoxDrawingHandler(IViewInputHandler** out, IBoxListener* listener)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<IViewInputHandler, BoxDrawingHandler>(out, listener);
}

} // namespace vm
