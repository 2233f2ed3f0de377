/*
 * Turns wheel and drag events into a new scale and centre for a 2-D view. The claim in getPriority
 * also picks pan or zoom, begin records the press point, process reads the view's state, changes
 * it and writes it back, and end puts the cursor back, so a drag needs the calls in that order.
 * The kind navigators raise the claim and replace the wheel step; the render handler runs the
 * plain step first and then updates the camera. Each change of scale moves the centre through
 * zoomedCentre.
 */
#include "applications/app/members/image_view_navigator.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace vm {
namespace {

constexpr double kWheelStepDivisor = 1200.0;
constexpr double kDragStepDivisor = 100.0;
constexpr double kMaximumPixelZoom = 100.0;

// The centre that keeps the image point under `pointer` in place when the
// scale goes from `from` to `to`.
double zoomedCentre(double pointer, double centre, double from, double to)
{
    if (!(from > 0.0) || !std::isfinite(from))
        return centre;
    // The pointer's offset from the centre grows with the scale: pointer 300 and centre 200, going
    // from 100 to 200, give 300 - 100 / 100 * 200 = 100.
    return pointer - (pointer - centre) / from * to;
}

HRESULT readView(IViewNavigation2D* view, NavigatorViewState* state, std::int32_t* width, std::int32_t* height)
{
    VM_RETURN_IF_FAILED(view->getViewState(state));
    return view->getImageSize(width, height);
}

// Adds `delta` to a map step's sum, held to the 32-bit range so that a
// flood of deltas cannot wrap it around to the other sign. The factor of
// the step the sum asks for (2 or 0.5; the sum then starts again at 0), or
// 0 for none yet.
double takeMapStep(std::int32_t* sum, std::int32_t delta)
{
    const std::int64_t next = std::clamp<std::int64_t>(static_cast<std::int64_t>(*sum) + delta, INT32_MIN, INT32_MAX);
    *sum = static_cast<std::int32_t>(next);
    // The comparison is strict, so a sum of 10 still waits and 11 steps. Whatever exceeds the
    // threshold is dropped: a single delta of 240 gives one doubling, not several.
    if (*sum > kMapWheelThreshold) {
        *sum = 0;
        return 2.0;
    }
    if (*sum < -kMapWheelThreshold) {
        *sum = 0;
        return 0.5;
    }
    return 0.0;
}

// The map view's scale times `factor` about (x, y); a step that would
// leave the scale bounds is not taken.
HRESULT stepMapScale(IViewNavigation2D* view, double factor, double x, double y)
{
    NavigatorViewState state;
    std::int32_t width = 0;
    std::int32_t height = 0;
    VM_RETURN_IF_FAILED(readView(view, &state, &width, &height));
    const double scale = state.scale * factor;
    // The clamp serves as a test here: halving 32 gives 16, which clamps to 32 and differs, so the
    // view is left alone and S_OK returned. Setting the clamped value instead would break the
    // series of doublings and halvings.
    if (clampViewScale(scale, width, height) != scale || !std::isfinite(scale))
        return S_OK;
    state.centreX = zoomedCentre(x, state.centreX, state.scale, scale);
    state.centreY = zoomedCentre(y, state.centreY, state.scale, scale);
    state.scale = scale;
    return view->setViewState(state, kNavigatorTransitionMs);
}

} // namespace

// At scale 500 a delta of 120 gives 550, and -120 from there gives 495, so opposite notches do not
// cancel exactly. A delta below -1200 makes the result negative; callers clamp it.
double wheelZoomStep(std::int32_t delta, double scale) { return scale + scale * delta / kWheelStepDivisor; }

double dragZoomStep(std::int32_t dy, double reference, double scale)
{
    // With reference and scale both 400, moving down 10 pixels gives 440.
    return scale + reference * dy / kDragStepDivisor;
}

double clampViewScale(double scale, std::int32_t width, std::int32_t height)
{
    // An image without pixels still keeps the smallest scale, so no later
    // step divides by zero.
    const double largest = kMaximumPixelZoom * std::max({width, height, 0});
    const double upper = std::max(kNavigatorMinimumScale, largest);
    // NaN has to be caught first, because the comparisons inside std::max and std::min would let
    // it through.
    if (std::isnan(scale))
        return kNavigatorMinimumScale;
    return std::min(std::max(scale, kNavigatorMinimumScale), upper);
}

HRESULT ImageViewNavigator::getPriority(const ViewInputEvent* event, std::uint32_t* priority)
{
    if (!event || !priority)
        return E_POINTER;
    std::uint32_t claim = ViewInputPriority::NotInterested;
    // The wheel is tested first and leaves mode_ alone. The drag branches compare the modifiers
    // for equality, so a further button or key held with the pan button means no claim.
    if (event->kind & ViewInputKind::Wheel) {
        claim = kNavigatorWheelPriority;
    } else if (event->modifiers == panButtons_) {
        mode_ = 0;
        claim = kNavigatorDragPriority;
    } else if (event->modifiers == zoomButtons_) {
        mode_ = 1;
        claim = kNavigatorDragPriority;
    }
    // Space raises only a claim already made; an event that matched nothing stays unclaimed.
    if (claim != ViewInputPriority::NotInterested && input_ && input_->isKeyDown(HeldKey::Space))
        claim = kNavigatorSpacePriority;
    *priority = claim;
    return S_OK;
}

HRESULT ImageViewNavigator::begin(const ViewInputEvent* event)
{
    if (!event)
        return E_POINTER;
    // Three copies with separate uses: press_ stays fixed as the zoom's anchor, last_ follows the
    // moves, and screenPress_ becomes the place the cursor returns to.
    press_ = {event->x, event->y};
    last_ = press_;
    screenPress_ = press_;
    if (pointer_) {
        const CursorPosition origin = pointer_->windowOrigin(event->host);
        screenPress_.x += origin.x;
        screenPress_.y += origin.y;
        // Pairs with the same mode test in end, so the mode must stay as it is until the drag is
        // over.
        if (mode_ == 1)
            pointer_->hideCursor();
    }
    // The view's camera stays with the handler until the run ends.
    camera_ = Holder<IUnknown>(borrowInterface<IViewProjectionCamera>(event->host));
    return S_OK;
}

HRESULT ImageViewNavigator::end(IUnknown*)
{
    if (mode_ == 1 && pointer_) {
        // Moved before it is shown, so the cursor does not appear first where the drag ended.
        pointer_->moveCursorTo(screenPress_);
        pointer_->showCursor();
    }
    camera_.reset();
    return S_OK;
}

HRESULT ImageViewNavigator::process(const ViewInputEvent* event)
{
    if (!event)
        return E_POINTER;
    const bool wheel = (event->kind & ViewInputKind::Wheel) != 0;
    const bool move = (event->kind & ViewInputKind::Move) != 0;
    // Other events succeed without the host being asked for its view.
    if (!wheel && !move)
        return S_OK;
    IViewNavigation2D* view = borrowInterface<IViewNavigation2D>(event->host);
    if (!view)
        return E_FAIL;
    // An event carrying both bits is handled as a wheel step.
    return wheel ? processWheel(view, *event) : processMove(view, *event);
}

HRESULT ImageViewNavigator::processWheel(IViewNavigation2D* view, const ViewInputEvent& event)
{
    NavigatorViewState state;
    std::int32_t width = 0;
    std::int32_t height = 0;
    VM_RETURN_IF_FAILED(readView(view, &state, &width, &height));
    // The centre is computed from the clamped scale. At a bound the scale does not change, so the
    // centre stays put too instead of drifting with further notches.
    const double scale = clampViewScale(wheelZoomStep(event.wheelDelta, state.scale), width, height);
    state.centreX = zoomedCentre(event.x, state.centreX, state.scale, scale);
    state.centreY = zoomedCentre(event.y, state.centreY, state.scale, scale);
    state.scale = scale;
    return view->setViewState(state, kNavigatorTransitionMs);
}

HRESULT ImageViewNavigator::processMove(IViewNavigation2D* view, const ViewInputEvent& event)
{
    if (mode_ != 0 && mode_ != 1)
        return E_UNEXPECTED;
    NavigatorViewState state;
    std::int32_t width = 0;
    std::int32_t height = 0;
    VM_RETURN_IF_FAILED(readView(view, &state, &width, &height));
    if (mode_ == 0) {
        // Adds only the distance since the last move to a freshly read state, so a change made to
        // the view in between is kept.
        state.centreX += event.x - last_.x;
        state.centreY += event.y - last_.y;
        last_ = {event.x, event.y};
    } else {
        // The current scale is the reference, so moves compound: from 400, two moves of 5 pixels
        // give 420 and then 441, while one of 10 gives 440.
        const double scale = clampViewScale(dragZoomStep(event.y - last_.y, state.scale, state.scale), width, height);
        state.centreX = zoomedCentre(press_.x, state.centreX, state.scale, scale);
        state.centreY = zoomedCentre(press_.y, state.centreY, state.scale, scale);
        state.scale = scale;
        last_.y = event.y;
    }
    return view->setViewState(state, kNavigatorTransitionMs);
}

HRESULT RenderViewZoomHandler::process(const ViewInputEvent* event)
{
    // The base call rejects a null event, which makes the dereference below valid, and stores the
    // new state that updateCamera reads back. The update also runs after events that the base
    // ignores.
    VM_RETURN_IF_FAILED(ImageViewNavigator::process(event));
    return updateCamera(*event);
}

HRESULT RenderViewZoomHandler::updateCamera(const ViewInputEvent& event)
{
    IViewNavigation2D* view = borrowInterface<IViewNavigation2D>(event.host);
    if (!view)
        return E_FAIL;
    NavigatorViewState state;
    VM_RETURN_IF_FAILED(view->getViewState(&state));
    Holder<IUnknown> item;
    if (FAILED(view->getCurrentItem(item.put())) || !item)
        return S_OK;
    // Photographs paint themselves; only items that render through the 3-D
    // renderer have a camera to keep in step.
    IItemRenderView* renderView = borrowInterface<IItemRenderView>(item.get());
    if (!renderView)
        return S_OK;
    std::int32_t width = 0;
    std::int32_t height = 0;
    // A failure here is kept for later: the item is still prepared, with the client size that
    // getViewState left, and the error is returned only if a camera needs the size.
    const HRESULT sized = view->getClientSize(&width, &height);
    if (SUCCEEDED(sized)) {
        state.clientWidth = width;
        state.clientHeight = height;
    }
    VM_RETURN_IF_FAILED(renderView->prepareForState(state));
    double matrix[16] = {};
    VM_RETURN_IF_FAILED(renderView->getViewMatrix(state, matrix));
    IViewProjectionCamera* held = borrowInterface<IViewProjectionCamera>(camera());
    // Without a camera held since begin the work ends here, with the item already prepared for the
    // new state.
    if (!held)
        return S_OK;
    VM_RETURN_IF_FAILED(sized);
    return held->computeViewProjection(matrix, width, height);
}

// Only the sign of the delta counts: 120 and 240 both turn 100 into about 141.4.
double notchZoomStep(std::int32_t delta, double scale)
{
    if (delta > 0)
        return scale * std::sqrt(2.0);
    if (delta < 0)
        return scale * std::sqrt(0.5);
    return scale;
}

double zoomAboutPointer(double pointer, double centre, double from, double to)
{
    return zoomedCentre(pointer, centre, from, to);
}

HRESULT KindZoomNavigator::getPriority(const ViewInputEvent* event, std::uint32_t* priority)
{
    VM_RETURN_IF_FAILED(ImageViewNavigator::getPriority(event, priority));
    IViewNavigation2D* view = borrowInterface<IViewNavigation2D>(event->host);
    // A drag claim of 1 becomes 2 and a wheel claim of 10 becomes 11. Claims at the Space level
    // are not raised.
    if (*priority != ViewInputPriority::NotInterested && *priority < kNavigatorSpacePriority && view &&
        view->getViewKind() == viewKind_)
        *priority += 1;
    return S_OK;
}

HRESULT KindZoomNavigator::process(const ViewInputEvent* event)
{
    if (!event)
        return E_POINTER;
    if ((event->kind & ViewInputKind::Wheel) == 0) {
        // Only zoom-drag moves reach the kind's own hook; pans and other events go to the plain
        // navigator.
        if ((event->kind & ViewInputKind::Move) != 0 && mode() == 1)
            return processKindZoomDrag(*event);
        return ImageViewNavigator::process(event);
    }
    IViewNavigation2D* view = borrowInterface<IViewNavigation2D>(event->host);
    if (!view)
        return E_FAIL;
    return processKindWheel(view, *event);
}

HRESULT NotchZoomNavigator::processKindWheel(IViewNavigation2D* view, const ViewInputEvent& event)
{
    NavigatorViewState state;
    std::int32_t width = 0;
    std::int32_t height = 0;
    VM_RETURN_IF_FAILED(readView(view, &state, &width, &height));
    // Unlike the map step, this one stops at the bound: from 40 a notch out would give about 28.3
    // and is held at 32.
    const double scale = clampViewScale(notchZoomStep(event.wheelDelta, state.scale), width, height);
    state.centreX = zoomedCentre(event.x, state.centreX, state.scale, scale);
    state.centreY = zoomedCentre(event.y, state.centreY, state.scale, scale);
    state.scale = scale;
    return view->setViewState(state, kNavigatorTransitionMs);
}

HRESULT MapWheelNavigator::processKindWheel(IViewNavigation2D* view, const ViewInputEvent& event)
{
    // The sum lasts from one wheel event to the next: deltas of 4, 4 and 4 reach 12 and step on
    // the third.
    const double factor = takeMapStep(&sum_, event.wheelDelta);
    return factor == 0.0 ? S_OK : stepMapScale(view, factor, event.x, event.y);
}

HRESULT MapWheelNavigator::begin(const ViewInputEvent* event)
{
    // The base runs first because it rejects a null event, which is read below. The wheel sum is
    // not reset here.
    VM_RETURN_IF_FAILED(KindZoomNavigator::begin(event));
    dragSum_ = 0;
    dragLastY_ = event->y;
    return S_OK;
}

HRESULT MapWheelNavigator::processKindZoomDrag(const ViewInputEvent& event)
{
    IViewNavigation2D* view = borrowInterface<IViewNavigation2D>(event.host);
    if (!view)
        return E_FAIL;
    // Pixel rows far apart cannot overflow the difference either.
    const std::int64_t dy = static_cast<std::int64_t>(event.y) - dragLastY_;
    // Updated before the threshold is checked, so each pixel enters the sum once even when no step
    // follows.
    dragLastY_ = event.y;
    const double factor = takeMapStep(&dragSum_,
                                      static_cast<std::int32_t>(std::clamp<std::int64_t>(dy, INT32_MIN, INT32_MAX)));
    if (factor == 0.0)
        return S_OK;
    const CursorPosition press = pressPoint();
    return stepMapScale(view, factor, press.x, press.y);
}

HRESULT createNotchZoomNavigator(IViewInputHandler** out, std::uint32_t panButtons, const IInputState* input,
                                 ViewPointerControl* pointer)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<IViewInputHandler, NotchZoomNavigator>(out, panButtons, input, pointer);
}

HRESULT createMapWheelNavigator(IViewInputHandler** out, std::uint32_t panButtons, const IInputState* input,
                                ViewPointerControl* pointer)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<IViewInputHandler, MapWheelNavigator>(out, panButtons, input, pointer);
}

HRESULT createImageViewNavigator(IViewInputHandler** out, std::uint32_t panButtons, const IInputState* input,
                                 ViewPointerControl* pointer)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<IViewInputHandler, ImageViewNavigator>(out, panButtons, input, pointer);
}

// `mode` is passed in the position where the other creators give panButtons, so it is the button
// mask that claims a pan and not the 0 or 1 that mode() returns.
HRESULT createRenderViewZoomHandler(IViewInputHandler** out, std::uint32_t mode, const IInputState* input,
                                    ViewPointerControl* pointer)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<IViewInputHandler, RenderViewZoomHandler>(out, mode, input, pointer);
}

} // namespace vm
