/*
 * Builds the drag zoom and a handler set that lowers its own priority while none of its handlers
 * runs the drag. The zoom's `begin` picks a point and keeps it with the origin of the pick ray;
 * `process` turns each pointer step into a camera change and fails without that state, which the
 * inherited `end` drops. The set learns of its own drag through `onHandlerChanged`, and
 * `getPriority` reads that flag to choose between full and reduced rank.
 */
#include "applications/render/tools/navigation_handler_set.h"

#include "applications/render/scene/pick_ray.h"
#include "applications/render/tools/navigation_drag_handler.h"
#include "applications/render/tools/navigation_handlers.h"
#include "applications/render/tools/navigation_math.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <new>

namespace vm {

namespace {

// The share of its best handler's priority the set ranks with while none
// of its handlers runs, and the lift that Space gives a share of
// kSpaceThreshold or more.
constexpr std::uint32_t kIdleDivisor = 10;
constexpr std::uint32_t kSpaceThreshold = 100;
constexpr std::uint32_t kSpaceLift = 10000;

// The picked point, ray origin and press event stay as `begin` set them for the whole drag; only
// the previous position advances, so each `process` call works on the step since the last one.
struct DragZoomState {
    float picked[4] = {};
    float pressOrigin[4] = {};
    NavigationView view;
    ViewInputEvent press;
    std::int32_t previousX = 0;
    std::int32_t previousY = 0;
};

class DragZoomHandler final : public NavigationDragHandler<DragZoomHandler, DragZoomState> {
public:
    HRESULT init(float sensitivity)
    {
        sensitivity_ = sensitivity;
        return S_OK;
    }

    HRESULT begin(const ViewInputEvent* event) override
    {
        std::unique_ptr<State> state;
        VM_RETURN_IF_FAILED(this->openDrag(event, state));
        PickRecord record;
        VM_RETURN_IF_FAILED(pickNavigationPoint(state->view, event->x, event->y, &record));
        std::memcpy(state->picked, record.hitPoint, sizeof state->picked);
        std::memcpy(state->pressOrigin, record.rayOrigin, sizeof state->pressOrigin);
        state->press = *event;
        state->press.host = nullptr; // the event's host is not held
        state->previousX = event->x;
        state->previousY = event->y;
        state_ = std::move(state);
        return S_OK;
    }

    HRESULT process(const ViewInputEvent* event) override
    {
        if (!state_ || !event)
            return E_FAIL;
        State& s = *state_;
        // The steps are taken in 64 bits, so that distant coordinates cannot overflow. From (100,
        // 200) to (110, 190) the delta is 10 - (-10) = 20, which at 0.005 per pixel gives t = 0.1.
        const std::int64_t delta = (std::int64_t{event->x} - s.previousX) - (std::int64_t{event->y} - s.previousY);
        const float t = static_cast<float>(delta) * sensitivity_;
        s.previousX = event->x;
        s.previousY = event->y;
        IViewCamera* camera = s.view.camera.get();
        if (camera->getProjectionType() == ViewProjection::Perspective) {
            if ((event->modifiers & kDragZoomMaskB) == kDragZoomMaskB)
                return scaleFocal(camera, zoomFactor(t));
            // A positive t moves along the line from the picked point to the press origin, so the
            // camera backs away. The vector is the one from the press, so equal steps move equal
            // distances: t = 0.1 at a press distance of 50 moves by 5.
            const float move[3] = {t * (s.pressOrigin[0] - s.picked[0]), t * (s.pressOrigin[1] - s.picked[1]),
                                   t * (s.pressOrigin[2] - s.picked[2])};
            return moveNodeByWorldOffset(s.view.node.get(), move);
        }
        const float scale = camera->getOrthoFactor();
        const float zoomed = scale * zoomFactor(t);
        if (!std::isfinite(zoomed))
            return E_FAIL;
        // The factor must be set first, since the ray through the press pixel depends on the
        // projection; if the point cannot be kept, the old factor goes back.
        VM_RETURN_IF_FAILED(camera->setOrthoFactor(zoomed));
        const HRESULT hr = keepPointUnderPixel(s.view, s.picked, s.press.x, s.press.y);
        if (FAILED(hr))
            (void)camera->setOrthoFactor(scale);
        return hr;
    }

    HRESULT getPriority(const ViewInputEvent* event, std::uint32_t* priority) override
    {
        return dragPriority(event, kDragZoomMaskA, kDragZoomMaskB, priority);
    }

private:
    using State = DragZoomState;

    static HRESULT scaleFocal(IViewCamera* camera, float factor)
    {
        const float zoomed = camera->getFocal() * factor;
        if (!std::isfinite(zoomed))
            return E_FAIL;
        return camera->setFocal(zoomed);
    }

    float sensitivity_ = kDragZoomSensitivity;
};

} // namespace

HRESULT NavigationHandlerSet::onKey(const ViewKeyEvent* key)
{
    // Every navigation handler sees the key: a consumed one stops nothing.
    const auto& list = handlers();
    // The size is tested again at each step, in case a handler's `onKey` shortens the list during
    // the walk.
    for (std::uint64_t i = list.size(); i-- > 0;) {
        if (i >= list.size())
            continue;
        if (IViewCursorProvider* provider = borrowInterface<IViewCursorProvider>(list[i]))
            (void)provider->onKey(key);
    }
    return S_OK;
}

HRESULT NavigationHandlerSet::getPriority(const ViewInputEvent* event, std::uint32_t* priority)
{
    if (!priority)
        return E_POINTER;
    std::uint32_t best = greatestHandlerPriority(event);
    if (!ownDrag_) {
        // The threshold applies after the division: a best of 1000 becomes 100 and, with Space
        // held, 10100, while 999 becomes 99 and is not lifted.
        best /= kIdleDivisor;
        if (best >= kSpaceThreshold && input_ && input_->isKeyDown(HeldKey::Space))
            best += kSpaceLift;
    }
    *priority = best;
    return S_OK;
}

HRESULT NavigationHandlerSet::onHandlerChanged(IViewInputHandler* old, IViewInputHandler* now, IUnknown* view)
{
    // Set before the base class runs, so a priority asked for during that call already sees the
    // new state.
    ownDrag_ = now != nullptr;
    return HandlerSet::onHandlerChanged(old, now, view);
}

HRESULT createNavigationHandlerSet(IHandlerSet** out, const IInputState* input)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    auto* set = new (std::nothrow) NavigationHandlerSet(input);
    if (!set)
        return E_OUTOFMEMORY;
    set->AddRef();
    *out = set;
    return S_OK;
}

HRESULT createDragZoomHandler(IViewInputHandler** out, float sensitivity)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<IViewInputHandler, DragZoomHandler>(out, sensitivity);
}

} // namespace vm
