/*
 * Lets the user drag from one control-point marker to another in the image views and adds a
 * distance constraint between the two points. getPriority only notes a possible gesture in
 * pending_; begin commits it, process follows the mouse, and end creates the constraint. The state
 * word is shared by the whole process rather than kept per tool object, and it moves from Idle
 * through Dragging or StopOnRelease to Finished. Positions are stored in screen coordinates so
 * that one drag can span several views.
 */
#include "applications/ui/define_distance_image_tool.h"

#include "applications/ui/alignment_analysis_commands.h"
#include "applications/ui/control_point_pick_mode.h"
#include "applications/ui/views2d/pixel_drawing.h"

#include <cmath>
#include <cstdint>
#include <new>
#include <utility>

namespace vm {

namespace S = DefineDistanceState;

namespace {

constexpr std::uint32_t kButtons = ViewInputModifier::LeftButton | ViewInputModifier::RightButton |
                                   ViewInputModifier::MiddleButton;

// One tool at a time: its state word and the count of attached tools.
struct DistanceToolGlobals {
    std::uint32_t state = S::Idle;
    std::uint32_t activeCount = 0;
};

DistanceToolGlobals& distanceToolGlobals()
{
    static DistanceToolGlobals globals;
    return globals;
}

std::uint32_t& toolState() { return distanceToolGlobals().state; }

bool isImageViewKind(std::int32_t kind) { return kind == 0 || kind == 1 || kind == 3; }

// Hits of other kinds, or without a point index, cannot serve as an end of the constraint.
bool isMarkerHit(const ImageMeasurementHit& hit)
{
    return (hit.kind == ImageHitKind::Defined || hit.kind == ImageHitKind::Suggested) && hit.pointIndex >= 0;
}

bool insideClient(const DistanceImageView& view, std::int32_t x, std::int32_t y)
{
    return x >= 0 && y >= 0 && x < view.width && y < view.height;
}

// Takes 64-bit values so that a screen origin plus a width or an offset cannot overflow near the
// 32-bit limits.
bool containsScreen(const DistanceImageView& view, std::int64_t x, std::int64_t y)
{
    return x >= view.screenX && y >= view.screenY && x < std::int64_t{view.screenX} + view.width &&
           y < std::int64_t{view.screenY} + view.height;
}

// The dashed line and its two neighbours one pixel to either side along
// the line's normal.
void drawBand(const ImageDrawContext& paint, float x0, float y0, float x1, float y1)
{
    const int ax = truncateToPixel(x0);
    const int ay = truncateToPixel(y0);
    const int bx = truncateToPixel(x1);
    const int by = truncateToPixel(y1);
    const double dx = double(bx) - ax;
    const double dy = double(by) - ay;
    const double length = std::hypot(dx, dy);
    // Start and end can fall on the same pixel, as they do before the first move of a drag; the
    // normal below would then divide by zero.
    if (!(length > 0.0))
        return;
    // The unit normal is rounded to whole pixels. From (10, 20) to (50, 20) it is (0, 1), giving
    // lines at y = 20, 21 and 19; a falling 45 degree line gives (-1, 1).
    const auto nx = static_cast<int>(std::lround(-dy / length));
    const auto ny = static_cast<int>(std::lround(dx / length));
    for (const int side : {0, 1, -1})
        (void)drawDashedLine(paint.pixels, paint.width, paint.height, ax + side * nx, ay + side * ny, bx + side * nx,
                             by + side * ny, kDistanceBandLight, kDistanceBandDark);
}

void drawMarker(const ImageDrawContext& paint, const MarkerBitmap& marker, float x, float y)
{
    // The bitmap is empty when init could not load the icon; the band is then drawn without
    // markers.
    if (marker.width == 0 || marker.height == 0)
        return;
    // Offsets by the hot spot, so that this pixel of the marker, not its corner, lands on the
    // point.
    blitPixelsClipped(marker.pixels.data(), static_cast<int>(marker.width), static_cast<int>(marker.height),
                      truncateToPixel(x) - static_cast<int>(marker.hotX),
                      truncateToPixel(y) - static_cast<int>(marker.hotY), paint.pixels, {paint.width, paint.height});
}

} // namespace

std::uint32_t defineDistanceState() { return distanceToolGlobals().state; }

std::uint32_t defineDistanceActiveCount() { return distanceToolGlobals().activeCount; }

// Builds a constraint that has no distance value yet, which the flags state explicitly. For a = 4
// and b = -1 the endpoints are 4 and -1, and the flags hold kConstraintFirstValueUnset plus the
// unset bit of endpoint 1.
DistanceConstraint imageDistanceConstraintRecord(std::int32_t a, std::int32_t b)
{
    DistanceConstraint record{};
    record.id = -1;
    record.kind = 0;
    for (std::int32_t& end : record.endpoints)
        end = -1;
    record.endpoints[0] = a < 0 ? -1 : a;
    record.endpoints[1] = b < 0 ? -1 : b;
    record.value = 0.0;
    record.secondValue = 0.0;
    record.name = nullptr;
    record.flags = kConstraintFirstValueUnset;
    if (a < 0)
        record.flags |= constraintEndpointUnset(0);
    if (b < 0)
        record.flags |= constraintEndpointUnset(1);
    return record;
}

// Answers the tool's own identifier besides the usual interfaces, so a caller can recognise this
// tool. With a null `out` it is a plain yes, and no reference is added.
HRESULT DefineDistanceImageTool::QueryInterface(const IID& iid, void** out)
{
    if (iid == kImageDistanceToolId) {
        if (out) {
            *out = static_cast<IViewInputHandler*>(this);
            AddRef();
        }
        return S_OK;
    }
    return ComObject::QueryInterface(iid, out);
}

// Failing to build the marker is not an error here: the tool works without it.
void DefineDistanceImageTool::init(DefineDistanceToolPort port)
{
    port_ = std::move(port);
    first_ = ControlPointRef{};
    second_ = ControlPointRef{};
    secondIndex_ = -1;
    if (FAILED(makeMarkerBitmap(kDistanceMarkerIcon, marker_)))
        marker_ = MarkerBitmap{};
}

void DefineDistanceImageTool::invalidate()
{
    if (port_.invalidateImageViews)
        port_.invalidateImageViews();
}

// Gathers the view's measurement lists anew for each test, so the answer follows the current
// display. A view of another kind, a missing service or a failed collection gives a default hit.
ImageMeasurementHit DefineDistanceImageTool::hitTest(const DistanceImageView& view, std::int32_t x, std::int32_t y)
{
    if (!isImageViewKind(view.view.viewKind) || !port_.collectLists)
        return ImageMeasurementHit{};
    MeasurementDisplayLists lists;
    if (FAILED(port_.collectLists(view.view, &lists)))
        return ImageMeasurementHit{};
    return hitTestImageMeasurements(lists, {}, nullptr, x, y);
}

// Decides whether an event may start a gesture: a right click prepares the stop, and a left press
// on a marker prepares a drag. Only pending_ is written, because begin alone moves the shared
// state out of Idle.
std::uint32_t DefineDistanceImageTool::idlePriority(const ViewInputEvent& event, const DistanceImageView& view)
{
    const std::uint32_t buttons = event.modifiers & kButtons;
    if (buttons == ViewInputModifier::RightButton && event.kind == ViewInputKind::Click) {
        pending_.state = S::StopOnRelease;
        return kDefineDistancePriority;
    }
    if (buttons != ViewInputModifier::LeftButton || event.kind != ViewInputKind::Press)
        return ViewInputPriority::NotInterested;
    const ImageMeasurementHit hit = hitTest(view, event.x, event.y);
    if (!isMarkerHit(hit))
        return ViewInputPriority::NotInterested;
    pending_.state = S::Dragging;
    pending_.first = {hit.pointIndex, port_.pointIdAt ? port_.pointIdAt(hit.pointIndex) : -1};
    // The anchor is the position reported by the hit, not the cursor's. With the view at screen x
    // 200 and a hit at 35, it lies at 235.
    pending_.anchor = {static_cast<float>(std::int64_t{view.screenX} + hit.x),
                       static_cast<float>(std::int64_t{view.screenY} + hit.y), view.view.window};
    return kDefineDistancePriority;
}

HRESULT DefineDistanceImageTool::getPriority(const ViewInputEvent* event, std::uint32_t* priority)
{
    if (!event || !priority)
        return E_POINTER;
    *priority = ViewInputPriority::NotInterested;
    // Dropped at every query, so begin can only start what the latest event offered.
    pending_ = Pending{};
    DistanceImageView view;
    if (!port_.viewOf || FAILED(port_.viewOf(event->host, &view)) || !isImageViewKind(view.view.viewKind))
        return S_OK;
    std::uint32_t& state = toolState();
    if (state == S::Finished) {
        // What is left of the finished gesture passes; a press starts the
        // next one, which may come without a move between (a second drag
        // from where the first was released).
        const bool next = event->kind == ViewInputKind::Press;
        // A buttonless event resets the state but is still passed on; only a press continues into
        // the Idle case below.
        if ((event->modifiers & kButtons) == 0 || next)
            state = S::Idle;
        if (!next)
            return S_OK;
    }
    switch (state) {
    case S::Idle:
        *priority = idlePriority(*event, view);
        return S_OK;
    default:
        // The drag and the right press run until the release, which comes
        // as a move without the button.
        if ((event->modifiers & ViewInputModifier::LeftButton) || event->kind == ViewInputKind::Move)
            *priority = kDefineDistancePriority;
        return S_OK;
    }
}

// Commits what getPriority prepared. If a gesture is already running it is left as it is, and
// beginning with nothing prepared fails.
HRESULT DefineDistanceImageTool::begin(const ViewInputEvent* event)
{
    if (!event)
        return E_POINTER;
    std::uint32_t& state = toolState();
    if (state == S::Idle) {
        if (pending_.state == S::Idle)
            return E_FAIL;
        state = pending_.state;
        if (state == S::Dragging) {
            first_ = pending_.first;
            anchor_ = pending_.anchor;
            // The band starts with zero length, and drawBand draws nothing until the cursor moves.
            cursor_ = anchor_;
            second_ = ControlPointRef{};
            secondIndex_ = -1;
            secondHit_ = ImageMeasurementHit{};
        }
    }
    pending_ = Pending{};
    return S_OK;
}

// Stores the cursor in screen coordinates. If the view cannot be resolved, the last known position
// stays.
void DefineDistanceImageTool::recordCursor(const ViewInputEvent& event)
{
    DistanceImageView view;
    if (!port_.viewOf || FAILED(port_.viewOf(event.host, &view)))
        return;
    cursor_ = {static_cast<float>(std::int64_t{view.screenX} + event.x),
               static_cast<float>(std::int64_t{view.screenY} + event.y), view.view.window};
}

void DefineDistanceImageTool::dragTo(const ViewInputEvent& event)
{
    recordCursor(event);
    // The second end is found afresh on each move, so leaving a marker lets go of it and the band
    // follows the cursor again.
    second_ = ControlPointRef{};
    secondIndex_ = -1;
    secondHit_ = ImageMeasurementHit{};
    DistanceImageView current;
    if (port_.viewOf && SUCCEEDED(port_.viewOf(event.host, &current))) {
        // Outside its view the cursor is over another image view, or none:
        // the test runs there with the position in that view.
        DistanceImageView target = current;
        std::int64_t x = event.x;
        std::int64_t y = event.y;
        bool found = insideClient(current, event.x, event.y);
        if (!found && port_.imageViews) {
            // Example: in a view at screen x 100 and 300 wide, an event at x = 350 is screen x
            // 450. A view starting at 420 that contains the point is then tested at x = 30.
            const std::int64_t sx = std::int64_t{current.screenX} + event.x;
            const std::int64_t sy = std::int64_t{current.screenY} + event.y;
            for (const DistanceImageView& other : port_.imageViews())
                if (isImageViewKind(other.view.viewKind) && containsScreen(other, sx, sy)) {
                    target = other;
                    x = sx - other.screenX;
                    y = sy - other.screenY;
                    found = true;
                    break;
                }
        }
        const ImageMeasurementHit hit = found ? hitTest(target, static_cast<std::int32_t>(x),
                                                        static_cast<std::int32_t>(y))
                                              : ImageMeasurementHit{};
        if (found)
            cursor_.window = target.view.window;
        // The starting point cannot be its own partner; over its marker the drag has no second
        // end.
        if (isMarkerHit(hit) && hit.pointIndex != first_.index) {
            secondIndex_ = hit.pointIndex;
            second_ = {hit.pointIndex, port_.pointIdAt ? port_.pointIdAt(hit.pointIndex) : -1};
            secondHit_ = hit;
            // Snaps the end to the place of the hit, so the band meets the marker rather than the
            // cursor.
            secondAt_ = {static_cast<float>(std::int64_t{target.screenX} + hit.x),
                         static_cast<float>(std::int64_t{target.screenY} + hit.y), target.view.window};
        }
    }
    invalidate();
}

// Answers S_OK while the gesture goes on and S_FALSE once it is over. The state word is not
// changed here; end does that.
HRESULT DefineDistanceImageTool::process(const ViewInputEvent* event)
{
    if (!event)
        return E_POINTER;
    const bool left = (event->modifiers & ViewInputModifier::LeftButton) != 0;
    const bool moved = event->kind == ViewInputKind::Move;
    switch (toolState()) {
    case S::Dragging:
        if (left && (moved || event->kind == ViewInputKind::Press)) {
            dragTo(*event);
            return S_OK;
        }
        // Other events during the drag are swallowed without ending it.
        if (!moved)
            return S_OK;
        // The release: the end of the interaction adds the constraint.
        recordCursor(*event);
        invalidate();
        return S_FALSE;
    case S::StopOnRelease:
        if (!moved)
            return S_OK;
        recordCursor(*event);
        // The stop is requested only at the release, and its result does not affect the answer.
        if (port_.postStop)
            (void)port_.postStop();
        return S_FALSE;
    default:
        return S_FALSE;
    }
}

HRESULT DefineDistanceImageTool::end(IUnknown*)
{
    HRESULT hr = S_OK;
    std::uint32_t& state = toolState();
    if (state == S::Dragging) {
        // Leaves Dragging before the constraint is added, so a repaint during that call no longer
        // draws the band.
        state = S::Finished;
        hr = createImageDistanceConstraint();
    } else if (state == S::StopOnRelease) {
        state = S::Finished;
    }
    invalidate();
    return hr;
}

// Counts the tool as attached, leaves the pick mode and then suspends it. Each attach needs one
// detach, or the suspension stays raised.
HRESULT DefineDistanceImageTool::attach(IUnknown*)
{
    std::uint32_t& count = distanceToolGlobals().activeCount;
    // The count stops at its maximum instead of wrapping to zero, and detach likewise stops at
    // zero.
    if (count < 0xFFFFFFFFu)
        ++count;
    if (port_.leavePickMode)
        port_.leavePickMode();
    raiseControlPointPickSuspension();
    return S_OK;
}

HRESULT DefineDistanceImageTool::detach(IUnknown*)
{
    std::uint32_t& count = distanceToolGlobals().activeCount;
    if (count > 0)
        --count;
    lowerControlPointPickSuspension();
    return S_OK;
}

// Called per view; S_FALSE means nothing was drawn. Views other than the one where the drag began
// draw the band too, each taking its own screen origin off the stored ends.
HRESULT DefineDistanceImageTool::drawImageOverlay(const ImageViewContext& entry, ImageDrawContext* paint)
{
    if (toolState() != S::Dragging || !paint || !paint->pixels || paint->width <= 0 || paint->height <= 0)
        return S_FALSE;
    DistanceImageView view;
    if (!port_.viewOf || FAILED(port_.viewOf(entry.window, &view)) || !isImageViewKind(view.view.viewKind))
        return S_FALSE;
    // Both ends are kept on the screen: each view draws them at its own
    // place.
    const bool second = secondIndex_ >= 0;
    const ScreenPoint& to = second ? secondAt_ : cursor_;
    // An anchor at screen x 235 becomes -265 in a view starting at 500, so the ends may lie
    // outside the view's pixels.
    const float x0 = anchor_.x - static_cast<float>(view.screenX);
    const float y0 = anchor_.y - static_cast<float>(view.screenY);
    const float x1 = to.x - static_cast<float>(view.screenX);
    const float y1 = to.y - static_cast<float>(view.screenY);
    drawBand(*paint, x0, y0, x1, y1);
    drawMarker(*paint, marker_, x0, y0);
    // A marker at the far end shows that releasing now would join two points.
    if (second)
        drawMarker(*paint, marker_, x1, y1);
    return S_OK;
}

HRESULT DefineDistanceImageTool::getToolIdentifier(GUID* identifier)
{
    if (!identifier)
        return E_POINTER;
    *identifier = kImageDistanceToolId;
    return S_OK;
}

// Runs from end. Without a second point it answers S_FALSE and adds nothing. An end that resolves
// to -1 does not stop the constraint: it is added with that endpoint flagged as unset.
HRESULT DefineDistanceImageTool::createImageDistanceConstraint()
{
    if (secondIndex_ < 0)
        return S_FALSE;
    // Both references are resolved only now, because the points may have changed since the markers
    // were hit.
    const std::int32_t a = port_.resolvePoint ? port_.resolvePoint(first_) : -1;
    const std::int32_t b = port_.resolvePoint ? port_.resolvePoint(second_) : -1;
    if (!port_.addConstraint)
        return E_UNEXPECTED;
    return port_.addConstraint(imageDistanceConstraintRecord(a, b));
}

// On success the caller owns the reference handed over in `out`; on failure `out` is null,
// provided it was given.
HRESULT createDefineDistanceImageTool(DefineDistanceToolPort port, DefineDistanceImageTool** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    Holder<DefineDistanceImageTool> tool(new (std::nothrow) DefineDistanceImageTool);
    if (!tool)
        return E_OUTOFMEMORY;
    tool->init(std::move(port));
    *out = tool.detach();
    return S_OK;
}

} // namespace vm
