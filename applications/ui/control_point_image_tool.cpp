/*
 * Turns mouse, key and application events on image views into control-point work: hovering,
 * selecting, dragging, placing and dragging out. getPriority hit-tests the pointer and notes the
 * coming action in action_; begin makes it state_ and starts it, process pans and zooms a running
 * edit, and end commits or cancels it. Everything outside the tool is reached through the
 * callbacks of port_, and nearly all of them may be unset. The free functions for hit testing,
 * click modes, zoom and selection merging keep no state and work on their arguments alone.
 */
#include "applications/ui/control_point_image_tool.h"

#include "applications/core/selection/id_set.h"

#include <cmath>
#include <limits>
#include <memory>

namespace vm {

namespace S = ControlPointToolState;

namespace {

constexpr std::uint32_t kButtons = ViewInputModifier::LeftButton | ViewInputModifier::RightButton |
                                   ViewInputModifier::MiddleButton;

// Looks at the three mouse buttons and ignores the keyboard bits: left with Control passes, left
// together with right does not.
bool onlyLeft(std::uint32_t modifiers) { return (modifiers & kButtons) == ViewInputModifier::LeftButton; }
bool isClick(const ViewInputEvent& event) { return event.kind == ViewInputKind::Click; }
bool hitTestedKind(std::int32_t kind) { return kind == 0 || kind == 1 || kind == 3; }
// View kind 0 with an image behind it; dragging, placing and dragging out are limited to such
// views.
bool isPhotograph(const ImageViewContext& view) { return view.viewKind == 0 && view.imageIndex >= 0; }

// Two interface pointers of one COM object can differ, but asking each for IUnknown gives the same
// pointer, so that is what is compared. Two null pointers do not count as the same object.
bool sameIdentity(IUnknown* a, IUnknown* b)
{
    if (a == b)
        return a != nullptr;
    Holder<IUnknown> ia;
    Holder<IUnknown> ib;
    return a && b && SUCCEEDED(a->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(ia.put()))) &&
           SUCCEEDED(b->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(ib.put()))) && ia.get() == ib.get();
}

// The target of the view among those `targets` lists.
bool findTarget(const std::function<std::vector<EditTargetView>()>& targets, const ImageViewContext& view,
                EditTargetView* out)
{
    if (!targets || !view.window)
        return false;
    // The first target with the view's window wins. `*out` is written only on a match, so the
    // caller's old value survives a miss.
    for (const EditTargetView& target : targets())
        if (sameIdentity(target.window, view.window)) {
            *out = target;
            return true;
        }
    return false;
}

HRESULT drawFrame(ImageDrawContext* paint, bool flag)
{
    if (!paint)
        return S_FALSE;
    return drawEditTargetFrame(PixelBuffer{paint->pixels, paint->width, paint->height}, flag);
}

std::int32_t distance2(std::int32_t x, std::int32_t y, const MeasurementDisplayItem& item)
{
    // Widened to 64 bits because the square of an ordinary 32-bit difference can overflow: 50000
    // squared is 2,500,000,000, above the 32-bit limit of 2,147,483,647, and is returned as that
    // limit.
    const std::int64_t dx = std::int64_t{item.x} - x;
    const std::int64_t dy = std::int64_t{item.y} - y;
    const std::int64_t d = dx * dx + dy * dy;
    return d > std::numeric_limits<std::int32_t>::max() ? std::numeric_limits<std::int32_t>::max()
                                                        : static_cast<std::int32_t>(d);
}

// The nearest item of `items` strictly nearer than `*best`.
void nearestMarker(const std::vector<MeasurementDisplayItem>& items, std::int32_t kind, std::int32_t x, std::int32_t y,
                   ImageMeasurementHit* best)
{
    for (std::size_t i = 0; i < items.size(); ++i) {
        const std::int32_t d = distance2(x, y, items[i]);
        // Strictly nearer, so on a tie the item found first stays. As the defined list is searched
        // before the suggested one, a defined marker wins over a suggestion at the same distance.
        if (d < best->distance2) {
            *best = ImageMeasurementHit{kind,
                                        static_cast<std::int32_t>(i),
                                        items[i].pointIndex,
                                        items[i].measurementKey,
                                        items[i].x,
                                        items[i].y,
                                        d};
        }
    }
}

// The item at a constraint end's list position, or null when the position is negative or past the
// end of the list.
const MeasurementDisplayItem* definedAt(const MeasurementDisplayLists& lists, std::int32_t position)
{
    if (position < 0 || static_cast<std::size_t>(position) >= lists.defined.size())
        return nullptr;
    return &lists.defined[static_cast<std::size_t>(position)];
}

bool hasControlPointPart(IObjectSelection* selection)
{
    Holder<IControlPointSet> set;
    return selection &&
           SUCCEEDED(selection->QueryMember(IControlPointSet::IID_, reinterpret_cast<void**>(set.put()))) && set;
}

// Appends to `out`, each member held by its own reference. On failure the members read so far stay
// in `out`.
HRESULT membersOf(IObjectSelection* selection, std::vector<Holder<IUnknown>>* out)
{
    for (std::uint64_t i = 0; i < selection->Count(); ++i) {
        Holder<IUnknown> member;
        VM_RETURN_IF_FAILED(selection->Item(i, member.put()));
        out->push_back(std::move(member));
    }
    return S_OK;
}

bool isControlPointMember(IUnknown* member) { return member && borrowInterface<IControlPointSet>(member) != nullptr; }

// The raw pointers are borrowed from `members`, which keeps the objects alive during the call.
HRESULT selectionOf(const std::vector<Holder<IUnknown>>& members, IObjectSelection** out)
{
    std::vector<IUnknown*> raw;
    for (const Holder<IUnknown>& m : members)
        raw.push_back(m.get());
    return createObjectSelection(out, raw.size(), raw.data());
}

} // namespace

std::int32_t segmentDistance2(std::int32_t x, std::int32_t y, std::int32_t x0, std::int32_t y0, std::int32_t x1,
                              std::int32_t y1)
{
    const double dx = double(x1) - x0;
    const double dy = double(y1) - y0;
    const double length2 = dx * dx + dy * dy;
    // A segment whose ends coincide has no direction to project on, and dividing by its length
    // would fail.
    if (!(length2 > 0.0))
        return kOffSegmentDistance2;
    const double t = ((double(x) - x0) * dx + (double(y) - y0) * dy) / length2;
    // `t` is the foot of the perpendicular along the segment, 0 at one end and 1 at the other. A
    // position beyond either end counts as off the segment and gets no distance to the end point.
    if (t < 0.0 || t > 1.0)
        return kOffSegmentDistance2;
    // For the segment (0, 0) to (10, 0) and the position (5, 3), `t` is 0.5, the cross product -30
    // and the result 900 / 100 = 9. The fraction is cut off when it becomes an integer.
    const double cross = (double(x) - x0) * dy - (double(y) - y0) * dx;
    const double d = cross * cross / length2;
    return d >= kOffSegmentDistance2 ? kOffSegmentDistance2 : static_cast<std::int32_t>(d);
}

ImageMeasurementHit hitTestImageMeasurements(const MeasurementDisplayLists& lists,
                                             const std::vector<ConstraintDisplayItem>& constraints,
                                             const std::function<bool(std::int32_t)>& isDistance, std::int32_t x,
                                             std::int32_t y)
{
    ImageMeasurementHit marker;
    // The largest value lets any closer marker win the first comparison in nearestMarker.
    marker.distance2 = std::numeric_limits<std::int32_t>::max();
    nearestMarker(lists.defined, ImageHitKind::Defined, x, y, &marker);
    nearestMarker(lists.suggested, ImageHitKind::Suggested, x, y, &marker);
    // A marker within its limit is returned before the lines are looked at, even when a line runs
    // closer; otherwise the end points of a constraint could hardly be picked.
    if (marker.kind != ImageHitKind::None && marker.distance2 < kMarkerHitDistance2)
        return marker;

    ImageMeasurementHit line;
    line.distance2 = kOffSegmentDistance2;
    for (const ConstraintDisplayItem& item : constraints) {
        // Without an isDistance callback, each visible constraint can be hit.
        if (!item.visible || (isDistance && !isDistance(item.constraintIndex)))
            continue;
        const MeasurementDisplayItem* a = definedAt(lists, item.ends[0].listPosition);
        const MeasurementDisplayItem* b = definedAt(lists, item.ends[1].listPosition);
        // A line needs both ends in the defined list of this view; with one end missing there is
        // nothing to measure against.
        if (!a || !b)
            continue;
        const std::int32_t d = segmentDistance2(x, y, a->x, a->y, b->x, b->y);
        // A constraint hit carries the constraint's index, no point (-1) and the pointer's own
        // position, unlike a marker hit, which carries the marker's position.
        if (d < line.distance2)
            line = ImageMeasurementHit{ImageHitKind::Constraint, item.constraintIndex, -1, 0, x, y, d};
    }
    // The line must also be nearer than the nearest marker, even though that marker was too far
    // away to be hit itself.
    if (line.kind == ImageHitKind::Constraint && line.distance2 < kConstraintHitDistance2 &&
        line.distance2 < marker.distance2)
        return line;
    return ImageMeasurementHit{};
}

// Plain click 0, Control 1, Shift 3, both 4. Both keys are tested first, since either single test
// would also match them.
std::uint32_t clickSelectionMode(std::uint32_t modifiers)
{
    const bool control = (modifiers & ViewInputModifier::Control) != 0;
    const bool shift = (modifiers & ViewInputModifier::Shift) != 0;
    if (control && shift)
        return 4;
    if (shift)
        return 3;
    return control ? 1 : 0;
}

float wheelEditZoom(float zoom, std::int32_t delta)
{
    // One wheel step of 120 changes the zoom by a tenth of its present value: 2.0 becomes 2.2 or
    // 1.8. Ten steps back in one event would give 0, which the minimum catches; there is no upper
    // limit here.
    const float next = zoom + static_cast<float>(delta) / 120.0f * 0.1f * zoom;
    return next < kMinimumControlPointEditZoom ? kMinimumControlPointEditZoom : next;
}

// Merges a new selection with the present one so that control points and other objects can stay
// selected side by side. With P and Q as control-point members: {P} then {A} gives {A, P}, and {A,
// P} then {Q} gives {A, Q}. Other cases take the incoming selection unchanged, so {A, P} then {B}
// gives {B}.
HRESULT filterControlPointSelection(IObjectSelection* current, IObjectSelection* incoming, IObjectSelection** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!incoming)
        return E_INVALIDARG;
    // An empty incoming selection passes as it is, so clearing the selection also clears the
    // control points.
    if (incoming->Count() == 0 || !current)
        return Holder<IObjectSelection>(incoming).copyTo(out);
    std::vector<Holder<IUnknown>> now;
    std::vector<Holder<IUnknown>> next;
    VM_RETURN_IF_FAILED(membersOf(current, &now));
    VM_RETURN_IF_FAILED(membersOf(incoming, &next));
    const bool currentOnlyPoints = now.size() == 1 && isControlPointMember(now[0].get());
    if (!hasControlPointPart(incoming) && currentOnlyPoints) {
        next.push_back(now[0]);
        return selectionOf(next, out);
    }
    if (next.size() == 1 && isControlPointMember(next[0].get())) {
        std::vector<Holder<IUnknown>> kept;
        // The old control-point members are left out, so the incoming one replaces them instead of
        // joining them.
        for (Holder<IUnknown>& m : now)
            if (!isControlPointMember(m.get()))
                kept.push_back(m);
        kept.push_back(next[0]);
        return selectionOf(kept, out);
    }
    return Holder<IObjectSelection>(incoming).copyTo(out);
}

// --- The tool ---

void ControlPointImageTool::init(ControlPointToolPort port, ControlPointPickState pick, float zoom)
{
    port_ = std::move(port);
    pick_ = std::move(pick);
    // A zoom that is NaN, infinite, 0 or negative is replaced by the default, because
    // wheelEditZoom scales the value it is given.
    zoom_ = std::isfinite(zoom) && zoom > 0.0f ? zoom : kDefaultControlPointEditZoom;
    targetIndex_ = kNoEditTarget;
    action_ = state_ = S::Idle;
    if (port_.clearConstraintCache)
        port_.clearConstraintCache();
}

// Picking is on when its callback says so and the suspension is 0. A missing suspension callback
// counts as not suspended; a missing `on` callback means picking is off.
bool ControlPointImageTool::pickActive() const
{
    return pick_.on && pick_.on() && (!pick_.suspension || pick_.suspension() == 0);
}

void ControlPointImageTool::invalidate()
{
    if (port_.invalidateImageViews)
        port_.invalidateImageViews();
}

// The states listed do their work in begin or are already over. The others answer true, Drag and
// Place among them, as they follow the pointer until end.
bool ControlPointImageTool::wantsCapture()
{
    switch (state_) {
    case S::Select:
    case S::DragOut:
    case S::LeavePick:
    case S::Cancel:
    case S::Finished:
        return false;
    default:
        return true;
    }
}

HRESULT ControlPointImageTool::drawImageOverlay(const ImageViewContext& entry, ImageDrawContext* paint)
{
    ++frames_;
    const bool shown = port_.displayControlPoints && port_.displayControlPoints();
    HRESULT hr = S_OK;
    // In pick mode the overlay is drawn even while control points are hidden, so the user sees
    // what is being placed.
    if ((shown || pickActive()) && port_.drawOverlay)
        VM_RETURN_IF_FAILED(hr = port_.drawOverlay(entry, paint));
    // The overlay got the view as it came in; the frames use the view the port translates it to,
    // if it does.
    const ImageViewContext view = port_.toolView ? port_.toolView(entry) : entry;
    if ((state_ == S::Drag || state_ == S::Place) && isPhotograph(view))
        VM_RETURN_IF_FAILED(drawEditFrame(view, paint));
    else if (pickActive())
        VM_RETURN_IF_FAILED(drawPickFrame(view, paint));
    return hr;
}

// Prefers the single selected point as long as it has no measurement in this image, then the
// single hovered point. Several candidates or none give -1.
std::int32_t ControlPointImageTool::pointToEdit(std::int32_t image)
{
    const std::vector<std::int32_t> selected = port_.selectedPoints ? port_.selectedPoints()
                                                                    : std::vector<std::int32_t>{};
    std::uint32_t id = 0;
    std::uint32_t value = 0;
    if (selected.size() == 1 && !(port_.findMeasurement && port_.findMeasurement(selected[0], image, &id, &value)))
        return selected[0];
    const std::vector<std::int32_t> hovered = port_.hoveredPoints ? port_.hoveredPoints() : std::vector<std::int32_t>{};
    return hovered.size() == 1 ? hovered[0] : -1;
}

// The view of an own target shows another image than recorded: the targets
// follow it, and only a drag in the magnified view goes on.
HRESULT ControlPointImageTool::refreshOnImageChange(const ImageViewContext& view, EditTargetView* target)
{
    // The order matters: the targets are collected anew, then magnified, and only then looked up,
    // so that `target` has the flags of the new image.
    if (port_.refreshTargets)
        VM_RETURN_IF_FAILED(port_.refreshTargets(pointToEdit(view.imageIndex)));
    if (port_.magnify)
        VM_RETURN_IF_FAILED(port_.magnify(zoom_));
    const bool found = findTarget(port_.editTargets, view, target);
    // Cancel makes end() skip both commits. Placing stops on an image change even when the view is
    // still a magnified target.
    if (state_ == S::Place || !found || !target->magnified) {
        state_ = S::Cancel;
        if (port_.endViewEdit)
            port_.endViewEdit(view.window);
    }
    return S_OK;
}

HRESULT ControlPointImageTool::drawEditFrame(const ImageViewContext& view, ImageDrawContext* paint)
{
    EditTargetView target;
    if (!findTarget(port_.editTargets, view, &target))
        return S_OK;
    if (target.imageIndex != view.imageIndex)
        VM_RETURN_IF_FAILED(refreshOnImageChange(view, &target));
    // Tested again because refreshOnImageChange may have cancelled the edit, and `target` can then
    // be out of date.
    if ((state_ != S::Drag && state_ != S::Place) || !target.magnified)
        return S_OK;
    return drawFrame(paint, target.flag);
}

HRESULT ControlPointImageTool::drawPickFrame(const ImageViewContext& view, ImageDrawContext* paint)
{
    // The pick targets are used when there are some; otherwise the frame follows the edit targets.
    const bool offered = port_.pickTargets && !port_.pickTargets().empty();
    EditTargetView target;
    if (!findTarget(offered ? port_.pickTargets : port_.editTargets, view, &target))
        return S_OK;
    return drawFrame(paint, target.flag);
}

// Collects the view's markers and constraints afresh for each call. A failure to get the markers
// means no hit at all, while a failure to get the constraints still lets markers be hit.
ImageMeasurementHit ControlPointImageTool::hitTest(const ImageViewContext& view, std::int32_t x, std::int32_t y)
{
    if (!hitTestedKind(view.viewKind))
        return ImageMeasurementHit{};
    MeasurementDisplayLists lists;
    if (port_.collectLists && FAILED(port_.collectLists(view, &lists)))
        return ImageMeasurementHit{};
    std::vector<ConstraintDisplayItem> constraints;
    if (port_.constraintItems && FAILED(port_.constraintItems(view, &constraints)))
        constraints.clear();
    return hitTestImageMeasurements(lists, constraints, port_.isDistanceConstraint, x, y);
}

std::uint32_t ControlPointImageTool::markerPriority(const ViewInputEvent& event, const ImageViewContext& view,
                                                    const ImageMeasurementHit& hit, bool* hoverChanged)
{
    const std::vector<std::int32_t> hovered = port_.hoveredPoints ? port_.hoveredPoints() : std::vector<std::int32_t>{};
    const bool alreadyOnly = hovered.size() == 1 && hovered[0] == hit.pointIndex;
    // hoverPoint stands left of the `||` so that it runs even when a change was already noted. It
    // is skipped when this point is already the only one hovered, which saves a repaint on each
    // small move.
    if (!alreadyOnly && port_.hoverPoint)
        *hoverChanged = port_.hoverPoint(hit.pointIndex) || *hoverChanged;
    if (isClick(event)) {
        action_ = S::Select;
        return kControlPointToolPriority;
    }
    if (isPhotograph(view) && onlyLeft(event.modifiers)) {
        // Control together with the left button drags the point out of the view; without Control
        // the measurement itself is dragged.
        action_ = (event.modifiers & ViewInputModifier::Control) ? S::DragOut : S::Drag;
        return kControlPointToolPriority;
    }
    return ViewInputPriority::NotInterested;
}

// Updates the hover as a side effect, even when the answer is NotInterested, and repaints the
// image views only if the hover really changed.
std::uint32_t ControlPointImageTool::idlePriority(const ViewInputEvent& event, const ImageViewContext& view)
{
    const ImageMeasurementHit hit = hitTest(view, event.x, event.y);
    bool hoverChanged = false;
    std::uint32_t priority = ViewInputPriority::NotInterested;
    if (hit.kind == ImageHitKind::None) {
        if (port_.clearHover)
            hoverChanged = port_.clearHover();
        // Over an empty part of the image the tool claims a left press only in pick mode and only
        // in a photograph.
        if (pickActive() && isPhotograph(view) && onlyLeft(event.modifiers)) {
            action_ = S::Place;
            priority = kControlPointToolPriority;
        }
    } else if (hit.kind == ImageHitKind::Constraint) {
        if (port_.hoverConstraint)
            hoverChanged = port_.hoverConstraint(hit.index);
        // A constraint can be clicked but not dragged, so other events over it are left to others.
        if (isClick(event)) {
            action_ = S::Select;
            priority = kControlPointToolPriority;
        }
    } else {
        priority = markerPriority(event, view, hit, &hoverChanged);
    }
    if (hoverChanged)
        invalidate();
    return priority;
}

// Besides answering the priority, this sets action_, which begin() turns into the state and end()
// reads for a cancel. It must therefore run before begin(), with the event that is to start the
// action.
HRESULT ControlPointImageTool::getPriority(const ViewInputEvent* event, std::uint32_t* priority)
{
    if (!event || !priority)
        return E_POINTER;
    *priority = ViewInputPriority::NotInterested;
    // After a finished action the tool stays out until all three mouse buttons are up, so that the
    // rest of the same press does not start another action. The event that brings it back to Idle
    // is itself not claimed.
    if (state_ == S::Finished) {
        if ((event->modifiers & kButtons) == 0)
            state_ = S::Idle;
        return S_OK;
    }
    if (!pickActive() && !(port_.displayControlPoints && port_.displayControlPoints()))
        return S_OK;
    // Reset only while idle: during an edit action_ may hold a Cancel that end() has still to see.
    if (state_ == S::Idle)
        action_ = S::Idle;
    if (event->modifiers & ViewInputModifier::RightButton) {
        if (state_ == S::LeavePick || state_ == S::Cancel) {
            *priority = kControlPointToolPriority;
        } else if (state_ != S::Idle) {
            // A right press during an edit leaves the answer at NotInterested and notes the
            // cancel; the edit is undone from end(), not here.
            action_ = S::Cancel;
        } else if (pickActive()) {
            // In pick mode the right button works in two steps: with points selected it clears the
            // selection, and with none selected it leaves pick mode.
            const bool selected = port_.selectedPoints && !port_.selectedPoints().empty();
            action_ = selected ? S::Deselect : S::LeavePick;
            *priority = kControlPointToolPriority;
        }
        return S_OK;
    }
    // A running action keeps its claim as long as the left button alone is held, without another
    // hit test.
    if (state_ != S::Idle) {
        if (onlyLeft(event->modifiers))
            *priority = kControlPointToolPriority;
        return S_OK;
    }
    ImageViewContext view;
    if (!port_.viewContext || FAILED(port_.viewContext(event->host, &view)))
        return S_OK;
    *priority = idlePriority(*event, view);
    return S_OK;
}

// Works on what is hovered, as set by the last idlePriority, not on a new hit test.
HRESULT ControlPointImageTool::beginSelect(const ViewInputEvent& event, const ImageViewContext& view)
{
    const std::uint32_t mode = clickSelectionMode(event.modifiers);
    const std::vector<std::int32_t> points = port_.hoveredPoints ? port_.hoveredPoints() : std::vector<std::int32_t>{};
    const std::vector<std::int32_t> constraints = port_.hoveredConstraints ? port_.hoveredConstraints()
                                                                           : std::vector<std::int32_t>{};
    HRESULT hr = S_OK;
    if (!points.empty() && port_.selectPoints)
        hr = port_.selectPoints(points, mode);
    // The constraints follow only if selecting the points succeeded, and with the same mode.
    if (SUCCEEDED(hr) && !constraints.empty() && port_.selectConstraints)
        hr = port_.selectConstraints(constraints, mode);
    // The editor tool is toggled only for exactly one point that has a measurement in this
    // photograph; any other click ends with the selection.
    if (FAILED(hr) || points.size() != 1 || !isPhotograph(view) || !port_.findMeasurement)
        return hr;
    std::uint32_t id = 0;
    std::uint32_t value = 0;
    if (port_.findMeasurement(points[0], view.imageIndex, &id, &value) && port_.toggleEditorTool)
        hr = port_.toggleEditorTool(view.imageIndex, points[0], value, view.registrationValue);
    return hr;
}

HRESULT ControlPointImageTool::beginEdit(const ViewInputEvent& event, const ImageViewContext& view)
{
    if (!isPhotograph(view))
        return E_UNEXPECTED;
    if (state_ == S::Drag && port_.hoveredPoints && port_.selectPoints) {
        const std::vector<std::int32_t> hovered = port_.hoveredPoints();
        const std::vector<std::int32_t> selected = port_.selectedPoints ? port_.selectedPoints()
                                                                        : std::vector<std::int32_t>{};
        // Dragging a point makes it the only selected one, before the targets are collected. If it
        // already is, the selection is left alone and no needless change is made. Placing skips
        // this step and keeps the selection.
        if (hovered.size() == 1 && !(selected.size() == 1 && selected[0] == hovered[0]))
            VM_RETURN_IF_FAILED(port_.selectPoints(hovered, 0));
    }
    if (!port_.collectTargets)
        return E_UNEXPECTED;
    const HRESULT collected = port_.collectTargets(event, view, zoom_);
    // S_FALSE is a success code, but here it means there is nothing to edit. It is turned into a
    // failure so that begin() falls back to Idle.
    if (FAILED(collected) || collected == S_FALSE)
        return FAILED(collected) ? collected : E_UNEXPECTED;
    targetIndex_ = 0;
    if (port_.magnify)
        VM_RETURN_IF_FAILED(port_.magnify(zoom_));
    // Hidden only after collecting and magnifying succeeded, so a failure up to here leaves the
    // cursor visible.
    if (port_.showCursor)
        port_.showCursor(false);
    invalidate();
    return S_OK;
}

HRESULT ControlPointImageTool::beginByState(const ViewInputEvent& event, const ImageViewContext& view)
{
    switch (state_) {
    case S::Select:
        return beginSelect(event, view);
    case S::Drag:
    case S::Place:
        return beginEdit(event, view);
    case S::DragOut: {
        if (!isPhotograph(view))
            return E_UNEXPECTED;
        // Tested again at the press position, because the point to drag out is taken from this hit
        // and not from the hover. Without a marker there, nothing starts and the call still
        // succeeds.
        const ImageMeasurementHit hit = hitTest(view, event.x, event.y);
        if (hit.kind == ImageHitKind::None || hit.kind == ImageHitKind::Constraint || !port_.startDragOut)
            return S_OK;
        return port_.startDragOut(hit.pointIndex);
    }
    case S::LeavePick:
        if (port_.leavePickMode)
            port_.leavePickMode();
        invalidate();
        return S_OK;
    case S::Deselect:
        return port_.deselectPoints ? port_.deselectPoints() : S_OK;
    default:
        return S_OK;
    }
}

HRESULT ControlPointImageTool::begin(const ViewInputEvent* event)
{
    if (!event)
        return E_POINTER;
    ImageViewContext view;
    if (port_.viewContext)
        VM_RETURN_IF_FAILED(port_.viewContext(event->host, &view));
    // Refused before state_ is touched, so action_ stays as it was.
    if (view.viewKind == 2 || view.viewKind > 3)
        return E_FAIL;
    // The starting position for process(), which pans by the difference from the last position.
    pressX_ = event->x;
    pressY_ = event->y;
    // Must come before beginByState, which switches on state_. Clearing action_ also keeps end()
    // from taking an old value for a cancel.
    state_ = action_;
    action_ = S::Idle;
    const HRESULT hr = beginByState(*event, view);
    if (FAILED(hr))
        state_ = S::Idle;
    return hr;
}

HRESULT ControlPointImageTool::process(const ViewInputEvent* event)
{
    if (!event)
        return E_POINTER;
    if (state_ != S::Drag && state_ != S::Place)
        return S_FALSE;
    // A click inside an edit is not handled here and does not move anything.
    if (isClick(*event))
        return S_FALSE;
    if (event->kind == ViewInputKind::Wheel) {
        // The new zoom is kept in zoom_, so it also serves the next edit and is stored by end().
        zoom_ = wheelEditZoom(zoom_, event->wheelDelta);
        return port_.magnify ? port_.magnify(zoom_) : S_OK;
    }
    if (event->kind != ViewInputKind::Move)
        return S_OK;
    const std::int32_t dx = event->x - pressX_;
    const std::int32_t dy = event->y - pressY_;
    // Moved forward on each event, so the edit pans by steps: a press at 100 followed by moves to
    // 103 and 105 pans by 3 and then by 2.
    pressX_ = event->x;
    pressY_ = event->y;
    if ((dx || dy) && port_.panEdit)
        VM_RETURN_IF_FAILED(port_.panEdit(event->host, dx, dy));
    return S_OK;
}

HRESULT ControlPointImageTool::end(IUnknown*)
{
    // A cancel noted by getPriority overrides the running state, so neither commit below runs.
    if (action_ == S::Cancel)
        state_ = S::Cancel;
    action_ = S::Idle;
    HRESULT hr = S_OK;
    switch (state_) {
    case S::Drag:
    case S::Place:
    case S::Cancel:
        if (port_.storeZoom)
            port_.storeZoom(zoom_);
        // The result is dropped so that trouble here cannot keep the cursor from coming back or
        // the edit from being committed.
        if (port_.magnify)
            (void)port_.magnify(0.0f);
        if (port_.showCursor)
            port_.showCursor(true);
        // A failing commit is returned to the caller, but the cleanup and the state change below
        // still take place.
        if (state_ == S::Drag && port_.commitDrag)
            hr = port_.commitDrag();
        else if (state_ == S::Place && port_.commitPlace)
            hr = port_.commitPlace();
        targetIndex_ = kNoEditTarget;
        invalidate();
        // A cancel can end with a button still down, so it goes through Finished and waits for the
        // release; a committed edit is ready again at once.
        state_ = state_ == S::Cancel ? S::Finished : S::Idle;
        break;
    case S::Select:
    case S::DragOut:
    case S::LeavePick:
    case S::Deselect:
        // The action was already carried out in begin(); what remains is to wait for the buttons
        // to come up.
        state_ = S::Finished;
        break;
    default:
        state_ = S::Idle;
        break;
    }
    return hr;
}

void ControlPointImageTool::clearCache()
{
    if (port_.clearConstraintCache)
        port_.clearConstraintCache();
}

void ControlPointImageTool::clearTargets()
{
    if (port_.clearTargets)
        port_.clearTargets();
    targetIndex_ = kNoEditTarget;
}

// Drops whatever the event has made stale, and asks for a repaint through `repaint`, which may be
// null. Unknown codes change nothing and also answer S_OK.
HRESULT ControlPointImageTool::onEvent(std::uint32_t code, void* data, bool* repaint)
{
    namespace E = ControlPointToolEvent;
    bool redraw = false;
    if (code == E::ConstraintsChanged) {
        clearCache();
        redraw = true;
    } else if (code == E::HighlightChanged || code == E::SelectionChanged) {
        // Highlight and selection events concern other objects too, so a repaint is asked for only
        // when the event's data touches control points.
        redraw = port_.touchesControlPoints && port_.touchesControlPoints(data);
    } else if (code == E::ProjectClosed || code == E::ComponentsReplaced || code == E::ComponentsRemoved) {
        // Pick mode ends along with the components it worked on. No repaint is asked for in this
        // case.
        if (port_.leavePickMode)
            port_.leavePickMode();
        clearCache();
    } else if ((code >= 0x5801 && code <= 0x5803) || (code >= 0x5811 && code <= 0x5813)) {
        // These codes invalidate both the constraint cache and the collected targets; the next
        // group below drops the targets alone.
        clearCache();
        clearTargets();
        redraw = true;
    } else if (code >= 0x5095 && code <= 0x5097) {
        clearTargets();
        redraw = true;
    } else if (code == E::EditorToolChanged) {
        redraw = true;
    } else if (code == E::SuggestionsOfPoint || code == E::SuggestionsOfPointDone) {
        if (port_.refreshSuggestions)
            port_.refreshSuggestions(data);
        clearCache();
        redraw = true;
    } else if (code == E::MeasurementSetChanged) {
        // The port hears of the change before it rebuilds the scene, so the rebuild can use the
        // new measurements.
        if (port_.measurementSetChanged)
            port_.measurementSetChanged(data);
        if (port_.rebuildScene)
            port_.rebuildScene();
        clearCache();
        redraw = true;
    }
    if (repaint)
        *repaint = redraw;
    return S_OK;
}

// The tool has no cursor of its own: both outputs are set to 0 and S_FALSE is returned. Either
// pointer may be null.
HRESULT ControlPointImageTool::getCursor(IUnknown*, std::uint32_t* cursor, std::uint32_t* priority)
{
    if (cursor)
        *cursor = 0;
    if (priority)
        *priority = 0;
    return S_FALSE;
}

HRESULT ControlPointImageTool::onKey(const ViewKeyEvent* key)
{
    // A key that moved or changed something is consumed: the page below
    // does not see it too.
    const HRESULT hr = dispatchKey(key);
    // Only S_OK is replaced. S_FALSE, for a key the tool does not use, and real failures are
    // passed on unchanged.
    return hr == S_OK ? E_ABORT : hr;
}

HRESULT ControlPointImageTool::dispatchKey(const ViewKeyEvent* key)
{
    // Acts when the key goes down; the release is ignored, otherwise each key would step twice.
    if (!key || key->keyUp || !key->host)
        return S_FALSE;
    namespace K = ControlPointToolKey;
    switch (key->virtualKey) {
    case K::Enter:
        return port_.acceptSuggestion ? port_.acceptSuggestion(key->host) : S_FALSE;
    case K::Delete:
        return port_.rejectSuggestion ? port_.rejectSuggestion(key->host) : S_FALSE;
    case K::Up:
    case K::Down:
    case K::Home:
    case K::End: {
        // Up and Down move by one; Home and End use the large step kStepToEnd in the matching
        // direction.
        const std::int32_t step = key->virtualKey == K::Up     ? -1
                                  : key->virtualKey == K::Down ? 1
                                  : key->virtualKey == K::Home ? -kStepToEnd
                                                               : kStepToEnd;
        return port_.stepMeasurement ? port_.stepMeasurement(step, key->host) : S_FALSE;
    }
    default:
        return S_FALSE;
    }
}

// Offers a merged selection in place of the candidate. E_NOTIMPL is the answer for a candidate
// that is not a selection; `*replacement` is written only on success, and the caller then owns it.
HRESULT ControlPointImageTool::Apply(IUnknown* candidate, IUnknown** replacement)
{
    if (!replacement)
        return E_POINTER;
    IObjectSelection* incoming = candidate ? borrowInterface<IObjectSelection>(candidate) : nullptr;
    if (!incoming)
        return E_NOTIMPL;
    Holder<IObjectSelection> current;
    // A failure is ignored: `current` then stays empty and the incoming selection is taken as it
    // is.
    if (port_.currentSelection)
        (void)port_.currentSelection(current.put());
    Holder<IObjectSelection> result;
    VM_RETURN_IF_FAILED(filterControlPointSelection(current.get(), incoming, result.put()));
    *replacement = result.detach();
    return S_OK;
}

void ControlPointImageTool::setKeyOperations(ControlPointNavigationPort navigation)
{
    // The three callbacks share one constant copy of the port, which lives as long as any of them,
    // also when port_ is copied. As init() replaces port_ as a whole, these operations have to be
    // set after it.
    auto shared = std::make_shared<const ControlPointNavigationPort>(std::move(navigation));
    port_.stepMeasurement = [shared](std::int32_t step, IUnknown* host) {
        return vm::stepMeasurement(*shared, step, host);
    };
    port_.acceptSuggestion = [shared](IUnknown* host) { return acceptSuggestionAndStep(*shared, host); };
    port_.rejectSuggestion = [shared](IUnknown* host) { return rejectSuggestionAndStep(*shared, host); };
}

HRESULT createControlPointImageTool(ControlPointToolPort port, ControlPointPickState pick, float zoom,
                                    ControlPointImageTool** out)
{
    if (!out)
        return E_POINTER;
    Holder<ControlPointImageTool> tool(new ControlPointImageTool);
    // Initialised before it is handed out, so the caller does not get a tool without its port and
    // zoom.
    tool->init(std::move(port), std::move(pick), zoom);
    *out = tool.detach();
    return S_OK;
}

} // namespace vm
