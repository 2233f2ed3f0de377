/*
 * Moves the control-point tool between measurements and keeps the per-pane focus slots that
 * magnify a point during an edit. A step reads the event's view, picks a target from the selected
 * measurements or from the point's own order, and commits a slot position under edit before the
 * view changes. Slots are filled by collectEditingSlots, then magnified, panned or refreshed, and
 * at last committed. They share normalised image coordinates, the index of the current slot and
 * the view states saved at the start. The magnifier's crosshair is drawn straight into a pixel
 * buffer.
 */
#include "applications/ui/control_point_navigation.h"

#include <algorithm>
#include <cmath>

namespace vm {

namespace {

// In this state stepMeasurement returns S_FALSE before it looks at the view.
constexpr std::uint32_t kPlacingState = 3;
constexpr std::uint32_t kDraggingState = 2;

// Needs a count of at least 1, since a count of 0 would turn the value 0 into the index -1. The
// value is 64-bit so that an index plus a Home or End step cannot overflow: 5 of 3 entries gives
// 2, -65535 gives 0.
std::int32_t clampIndex(std::int64_t value, std::int32_t count)
{
    if (value < 0)
        return 0;
    return value >= count ? count - 1 : static_cast<std::int32_t>(value);
}

// False means that the lists could not be read, while true with an empty order means a point
// without measurements. stepWithinPoints fails on the first and walks on to a neighbour on the
// second.
bool orderOf(const ControlPointNavigationPort& port, std::int32_t point, std::vector<MeasurementOrderEntry>* out)
{
    std::vector<std::int32_t> defined;
    std::vector<std::int32_t> suggested;
    if (!port.measurementInputs || !port.measurementInputs(point, &defined, &suggested))
        return false;
    *out = measurementOrder(defined, suggested);
    return true;
}

// The neighbouring control point of `point`: in the selection's order when
// points are selected (-1 when `point` is not among them), else in the
// store's.
std::int32_t nextControlPoint(const ControlPointNavigationPort& port, std::int32_t point, std::int32_t step)
{
    const std::vector<std::int32_t> selected = port.selectedPoints ? port.selectedPoints()
                                                                   : std::vector<std::int32_t>{};
    // A selection replaces the store entirely as the range to walk, so the store's neighbours are
    // not consulted even when the point is missing from the selection.
    if (!selected.empty()) {
        const auto it = std::find(selected.begin(), selected.end(), point);
        if (it == selected.end())
            return -1;
        const std::int64_t at = it - selected.begin();
        return selected[static_cast<std::size_t>(clampIndex(at + step, static_cast<std::int32_t>(selected.size())))];
    }
    const std::int32_t count = port.pointCount ? port.pointCount() : 0;
    const std::int32_t index = port.pointIndexOf ? port.pointIndexOf(point) : -1;
    // The count is tested here because clampIndex cannot give a valid index for an empty store.
    if (count <= 0 || index < 0 || !port.pointIdAt)
        return -1;
    return port.pointIdAt(clampIndex(std::int64_t{index} + step, count));
}

// Makes the step visible in a fixed order: commit, look up, show, then update the editor slot or
// redraw. A failure at one stage keeps the later ones from running.
HRESULT moveTo(const ControlPointNavigationPort& port, IUnknown* host, const NavigationViewInfo& info,
               std::int32_t point, std::int32_t input)
{
    const std::uint32_t state = port.toolState ? port.toolState() : 0;
    // The commit has to come before the view shows another measurement, because the slot still
    // describes the old one. If it fails, the view stays where it is.
    if ((state == kDraggingState || state == kPlacingState) && port.commitSlotPosition)
        VM_RETURN_IF_FAILED(port.commitSlotPosition());
    std::uint32_t id = 0;
    bool suggested = false;
    // The lookup supplies the id that both showMeasurement and setEditorSlot need, so a target
    // without a measurement ends here.
    if (!port.findMeasurement || !port.findMeasurement(point, input, &id, &suggested))
        return E_UNEXPECTED;
    if (port.showMeasurement)
        VM_RETURN_IF_FAILED(port.showMeasurement(host, input, point, id));
    // A pane with an editor slot is handed to setEditorSlot and its result is returned; redrawView
    // is then not called.
    if (info.editorSlot >= 0)
        return port.setEditorSlot ? port.setEditorSlot(input, point, id, info.editorSlot) : S_OK;
    if (port.redrawView)
        port.redrawView(host);
    return S_OK;
}

// Also fills `info`, which the callers use after a true result to name the suggestion. A defined
// measurement gives false, so Enter and Delete leave it alone.
bool suggestionShown(const ControlPointNavigationPort& port, IUnknown* host, NavigationViewInfo* info)
{
    if (!port.viewInfo || !port.viewInfo(host, info) || info->point < 0 || info->inputId < 0)
        return false;
    std::uint32_t id = 0;
    bool suggested = false;
    return port.findMeasurement && port.findMeasurement(info->point, info->inputId, &id, &suggested) && suggested;
}

} // namespace

std::vector<MeasurementOrderEntry> measurementOrder(const std::vector<std::int32_t>& definedInputs,
                                                    const std::vector<std::int32_t>& suggestedInputs)
{
    std::vector<MeasurementOrderEntry> order;
    order.reserve(definedInputs.size() + suggestedInputs.size());
    for (std::size_t i = 0; i < definedInputs.size(); ++i)
        order.push_back({1, static_cast<std::int32_t>(i), definedInputs[i]});
    for (std::size_t i = 0; i < suggestedInputs.size(); ++i)
        order.push_back({0, static_cast<std::int32_t>(i), suggestedInputs[i]});
    const auto byInput = [](const MeasurementOrderEntry& a, const MeasurementOrderEntry& b) {
        return a.inputId < b.inputId;
    };
    // sort_heap works only on a range that make_heap has arranged, so the two calls belong
    // together. Defined inputs {7, 2} and suggested {5} come out as 2, 5, 7 with list indices 1,
    // 0, 0: each entry still tells its place in its source list.
    std::make_heap(order.begin(), order.end(), byInput);
    std::sort_heap(order.begin(), order.end(), byInput);
    return order;
}

// Takes the list by value because it sorts it; the caller's selection order is left as it was.
SelectedMeasurement stepSelectedMeasurement(std::vector<SelectedMeasurement> selected, SelectedMeasurement at,
                                            std::int32_t step)
{
    if (selected.empty())
        return at;
    std::sort(selected.begin(), selected.end(), [](const SelectedMeasurement& a, const SelectedMeasurement& b) {
        return a.point != b.point ? a.point < b.point : a.inputId < b.inputId;
    });
    const auto it = std::find(selected.begin(), selected.end(), at);
    // With (1,4), (1,9), (3,2) selected and `at` = (1,9), a step of 1 gives (3,2), -1 gives (1,4),
    // and 0x10000 goes straight to the last entry, (3,2).
    if (std::abs(step) > 1 || it == selected.end())
        return step < 0 ? selected.front() : selected.back();
    if (step < 0)
        return it == selected.begin() ? at : *(it - 1);
    return it + 1 == selected.end() ? at : *(it + 1);
}

HRESULT stepWithinPoints(const ControlPointNavigationPort& port, std::int32_t point, std::int32_t input,
                         std::int32_t step, MeasurementStep* out)
{
    *out = MeasurementStep{point, input, false};
    std::vector<MeasurementOrderEntry> order;
    // `out` already says "not moved" at this point, so the failure and S_FALSE paths need not
    // touch it.
    if (!orderOf(port, point, &order))
        return E_FAIL;
    if (!order.empty()) {
        // k stays -1 when the shown input is not in the order; a step of 1 then lands on entry 0,
        // and a step of -1 is clamped there too. With three entries and k = 1, a step of 0x10000
        // is clamped to 2 and one of -0x10000 to 0.
        std::int64_t k = -1;
        for (std::size_t j = 0; j < order.size(); ++j)
            if (order[j].inputId == input) {
                k = static_cast<std::int64_t>(j);
                break;
            }
        const std::int32_t n = static_cast<std::int32_t>(order.size());
        *out = MeasurementStep{point, order[static_cast<std::size_t>(clampIndex(k + step, n))].inputId, true};
        return S_OK;
    }
    // Over the points without measurements: at either end the clamped
    // neighbour is the point itself, which ends the walk.
    std::int32_t visited = point;
    // Bounds the walk by the store's size, so that ids leading round in a circle that misses the
    // starting point still end in S_FALSE.
    const std::int32_t limit = port.pointCount ? std::max(port.pointCount(), 1) : 1;
    for (std::int32_t guard = 0; guard <= limit; ++guard) {
        const std::int32_t next = nextControlPoint(port, visited, step);
        // With points 4, 7 and 9 all without measurements, a step of 1 from 4 visits 7, then 9,
        // then gets 9 again and stops. Coming back to the starting point ends the walk as well.
        if (next < 0 || next == visited || next == point)
            return S_FALSE;
        if (!orderOf(port, next, &order))
            return E_FAIL;
        if (!order.empty()) {
            *out = MeasurementStep{next, step < 0 ? order.front().inputId : order.back().inputId, true};
            return S_OK;
        }
        visited = next;
    }
    return S_FALSE;
}

// Finds the starting point, chooses between stepping over the selection and stepping within
// points, and leaves the visible change to moveTo.
HRESULT stepMeasurement(const ControlPointNavigationPort& port, std::int32_t step, IUnknown* host)
{
    if (port.toolState && port.toolState() == kPlacingState)
        return S_FALSE;
    NavigationViewInfo info;
    if (!port.viewInfo || !port.viewInfo(host, &info) || !info.hasInput)
        return S_FALSE;
    std::int32_t point = info.point;
    // When the view names no point, the first selected point stands in for it, else the first one
    // in the store. An id of -1 from an empty store is caught by the next test.
    if (point < 0) {
        const std::vector<std::int32_t> selected = port.selectedPoints ? port.selectedPoints()
                                                                       : std::vector<std::int32_t>{};
        point = !selected.empty() ? selected.front() : port.pointIdAt ? port.pointIdAt(0) : -1;
    }
    if (point < 0)
        return S_FALSE;
    MeasurementStep to{point, info.inputId, false};
    const std::vector<SelectedMeasurement> selected = port.selectedMeasurements ? port.selectedMeasurements()
                                                                                : std::vector<SelectedMeasurement>{};
    // A single selected measurement is not a range to step over, so it takes the same path as no
    // selection.
    if (selected.size() > 1) {
        const SelectedMeasurement reached = stepSelectedMeasurement(selected, {point, info.inputId}, step);
        to = MeasurementStep{reached.point, reached.inputId, true};
    } else {
        VM_RETURN_IF_FAILED(stepWithinPoints(port, point, info.inputId, step, &to));
    }
    if (!to.moved || to.inputId == info.inputId)
        return S_FALSE;
    return moveTo(port, host, info, to.point, to.inputId);
}

HRESULT acceptSuggestionAndStep(const ControlPointNavigationPort& port, IUnknown* host)
{
    // Read before the step, so that `info` still names the suggestion after the view has moved on
    // to another measurement.
    NavigationViewInfo info;
    if (!suggestionShown(port, host, &info))
        return S_FALSE;
    // Only a failure stops here. S_FALSE, as when there is nowhere left to step, still lets the
    // suggestion be validated.
    VM_RETURN_IF_FAILED(stepMeasurement(port, 1, host));
    return port.validateSuggestion ? port.validateSuggestion(info.point, info.inputId) : S_FALSE;
}

HRESULT rejectSuggestionAndStep(const ControlPointNavigationPort& port, IUnknown* host)
{
    NavigationViewInfo info;
    if (!suggestionShown(port, host, &info))
        return S_FALSE;
    // Stepping comes first, while the suggestion is still part of the order that the step
    // searches. As with accepting, S_FALSE does not prevent the ban.
    VM_RETURN_IF_FAILED(stepMeasurement(port, 1, host));
    return port.banSuggestion ? port.banSuggestion(info.point, info.inputId) : S_FALSE;
}

// --- Focus slots ---

void halfExtents(std::int32_t width, std::int32_t height, float* hx, float* hy)
{
    // Both sides are divided by the larger one, so a 4000 x 3000 image gets half extents of 0.5
    // and 0.375. An image without a positive side gets zeros instead of a division by zero.
    const double larger = std::max(width, height);
    *hx = larger > 0 ? static_cast<float>(width / 2.0 / larger) : 0.0f;
    *hy = larger > 0 ? static_cast<float>(height / 2.0 / larger) : 0.0f;
}

void clampToSlot(const ViewFocusSlot& slot, float* x, float* y)
{
    // NaN lands on the lower bound rather than passing through.
    *x = !(*x >= slot.minX) ? slot.minX : (*x > slot.maxX ? slot.maxX : *x);
    *y = !(*y >= slot.minY) ? slot.minY : (*y > slot.maxY ? slot.maxY : *y);
}

// Checks the view and the image size before it resets the slot, so these failures leave the old
// contents in place. The reset also clears any rotation and saved state; a caller that passes
// false for `saveState` must put the saved state back itself, as refreshEditingSlots does.
HRESULT setViewFocusSlot(ViewFocusSlot* slot, IViewNavigation2D* view, std::int32_t input, float x, float y, float zoom,
                         bool saveState, bool centre)
{
    if (!slot)
        return E_POINTER;
    if (!view)
        return E_FAIL;
    std::int32_t width = 0;
    std::int32_t height = 0;
    if (FAILED(view->getImageSize(&width, &height)) || width <= 0 || height <= 0)
        return E_FAIL;
    *slot = ViewFocusSlot{};
    slot->view = Holder<IViewNavigation2D>(view);
    slot->inputIndex = input;
    halfExtents(width, height, &slot->maxX, &slot->maxY);
    slot->minX = -slot->maxX;
    slot->minY = -slot->maxY;
    slot->focusX = x;
    slot->focusY = y;
    // The extents must be set before this call, because the clamp reads them from the slot.
    clampToSlot(*slot, &slot->focusX, &slot->focusY);
    slot->zoom = zoom;
    slot->centre = centre;
    if (saveState)
        VM_RETURN_IF_FAILED(view->getViewState(&slot->saved));
    return S_OK;
}

double focusScale(std::int32_t width, std::int32_t height, double factor, double zoom)
{
    const double z = std::max(width, height) * factor * zoom;
    // Written so that a NaN product also gives 1. A 4000 x 3000 image with factor 0.5 and zoom 2
    // gives 4000.
    return z >= 1.0 ? z : 1.0;
}

namespace {

HRESULT focusOne(ViewFocusSlot& slot, double factor, bool useRotation)
{
    // The negated test sends a NaN factor down the restore path too. Restoring relies on the slot
    // having been filled with its view state saved; otherwise a default state is applied.
    if (!(factor > 0.0) || !slot.centre)
        return slot.view->setViewState(slot.saved, 0);
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t clientW = 0;
    std::int32_t clientH = 0;
    VM_RETURN_IF_FAILED(slot.view->getClientSize(&clientW, &clientH));
    VM_RETURN_IF_FAILED(slot.view->getImageSize(&width, &height));
    const double z = focusScale(width, height, factor, slot.zoom);
    double px = slot.focusX;
    double py = slot.focusY;
    // The rotation and its offset act on normalised coordinates, so they come before the scaling.
    // Both results are computed before px is overwritten, since the second still needs the old px.
    if (useRotation && slot.hasRotation) {
        const double rx = slot.rotation[0][0] * px + slot.rotation[0][1] * py + slot.rotationOffset[0];
        const double ry = slot.rotation[1][0] * px + slot.rotation[1][1] * py + slot.rotationOffset[1];
        px = rx;
        py = ry;
    }
    NavigatorViewState state;
    state.scale = z;
    // The offset puts the focus point in the middle of the viewport: at client width 800, px 0.25
    // and scale 2000 it is 400 - 500 = -100, and the point lands at -100 + 500 = 400.
    state.centreX = clientW / 2.0 - px * z;
    state.centreY = clientH / 2.0 - py * z;
    return slot.view->setViewState(state, 0);
}

} // namespace

HRESULT focusViewSlots(ViewFocusSlot* slots, std::uint32_t count, double factor, bool useRotation)
{
    if (!slots || count == 0)
        return S_FALSE;
    // Slots without a view are skipped. Slots handled before a failure keep the state they were
    // given.
    for (std::uint32_t i = 0; i < count; ++i)
        if (slots[i].view)
            VM_RETURN_IF_FAILED(focusOne(slots[i], factor, useRotation));
    return S_OK;
}

HRESULT collectEditingSlots(const std::vector<EditSlotPane>& panes, float zoom,
                            const std::function<bool(std::int32_t input, float* x, float* y)>& position,
                            EditingSlots* out)
{
    if (!out)
        return E_POINTER;
    // An index beyond the slots means that none is current; currentSlot and panEditingSlot detect
    // this by comparing it with the slot count.
    out->current = 0x10000;
    out->slots.clear();
    out->slots.reserve(panes.size());
    for (const EditSlotPane& pane : panes) {
        float x = 0.0f;
        float y = 0.0f;
        bool centre = position && position(pane.inputId, &x, &y);
        if (!centre && pane.eventPane) {
            x = pane.cursorX;
            y = pane.cursorY;
        }
        centre = centre || pane.eventPane;
        ViewFocusSlot slot;
        // The view state is saved here, before magnification changes it, so that the view can be
        // put back later.
        VM_RETURN_IF_FAILED(setViewFocusSlot(&slot, pane.view.get(), pane.inputId, x, y, zoom, true, centre));
        // The index is taken before the push, so it equals the new slot's position: the third pane
        // gives 2.
        if (pane.eventPane)
            out->current = static_cast<std::uint32_t>(out->slots.size());
        out->slots.push_back(std::move(slot));
    }
    return S_OK;
}

double magnifiedScale(std::int32_t viewWidth, std::int32_t viewHeight, double zoom, double imageScale)
{
    // An 800 x 600 view at zoom 2 and image scale 0.5 gives 800.
    const double z = std::max(viewWidth, viewHeight) * zoom * imageScale;
    return z >= 1.0 ? z : 1.0;
}

namespace {

// Applies no rotation, unlike focusOne, and uses the focus point as it stands, even if panning has
// carried it outside the image.
HRESULT centreOn(ViewFocusSlot& slot, double scale)
{
    std::int32_t clientW = 0;
    std::int32_t clientH = 0;
    VM_RETURN_IF_FAILED(slot.view->getClientSize(&clientW, &clientH));
    NavigatorViewState state;
    state.scale = scale;
    state.centreX = clientW / 2.0 - slot.focusX * scale;
    state.centreY = clientH / 2.0 - slot.focusY * scale;
    return slot.view->setViewState(state, 0);
}

} // namespace

HRESULT magnifyEditingSlots(EditingSlots& slots, float zoom, double imageScale)
{
    for (ViewFocusSlot& slot : slots.slots) {
        if (!slot.view)
            continue;
        // Panes that do not centre are restored even at a positive zoom. The scale below comes
        // from the `zoom` argument, not from the slot's own zoom.
        if (!(zoom > 0.0f) || !slot.centre) {
            VM_RETURN_IF_FAILED(slot.view->setViewState(slot.saved, 0));
            continue;
        }
        std::int32_t clientW = 0;
        std::int32_t clientH = 0;
        VM_RETURN_IF_FAILED(slot.view->getClientSize(&clientW, &clientH));
        VM_RETURN_IF_FAILED(centreOn(slot, magnifiedScale(clientW, clientH, zoom, imageScale)));
    }
    return S_OK;
}

HRESULT panEditingSlot(EditingSlots& slots, std::int32_t dx, std::int32_t dy)
{
    if (slots.current >= slots.slots.size())
        return E_UNEXPECTED;
    ViewFocusSlot& slot = slots.slots[slots.current];
    if (!slot.view)
        return E_UNEXPECTED;
    NavigatorViewState state;
    // The scale is read from the view itself, so a pan keeps whatever magnification is showing. It
    // must be positive because the drag is divided by it.
    VM_RETURN_IF_FAILED(slot.view->getViewState(&state));
    if (!(state.scale > 0.0))
        return E_UNEXPECTED;
    // At scale 1000 a drag of 50 pixels lowers focusX by 0.05, which moves the image 50 pixels to
    // the right. The result is not clamped here; the commit functions clamp their own copy.
    slot.focusX -= static_cast<float>(dx / state.scale);
    slot.focusY -= static_cast<float>(dy / state.scale);
    return centreOn(slot, state.scale);
}

HRESULT refreshEditingSlots(EditingSlots& slots,
                            const std::function<bool(const ViewFocusSlot& slot, std::int32_t* input)>& shownInput,
                            const std::function<bool(std::int32_t input, float* x, float* y)>& position)
{
    // The new slots are built aside and moved in only when all have succeeded, so an error part
    // way leaves the edit as it was.
    std::vector<ViewFocusSlot> fresh(slots.slots.size());
    for (std::size_t i = 0; i < slots.slots.size(); ++i) {
        const ViewFocusSlot& slot = slots.slots[i];
        std::int32_t input = -1;
        if (!shownInput || !shownInput(slot, &input))
            return E_UNEXPECTED;
        const bool current = i == slots.current;
        float x = current ? slot.focusX : 0.0f;
        float y = current ? slot.focusY : 0.0f;
        const bool found = position && position(input, &x, &y);
        VM_RETURN_IF_FAILED(
            setViewFocusSlot(&fresh[i], slot.view.get(), input, x, y, slot.zoom, false, found || current));
        // setViewFocusSlot was told not to save, because the view is magnified by now and its
        // present state is not the one to restore.
        fresh[i].saved = slot.saved;
    }
    slots.slots = std::move(fresh);
    return S_OK;
}

namespace {

const ViewFocusSlot* currentSlot(const EditingSlots& slots)
{
    return slots.current < slots.slots.size() ? &slots.slots[slots.current] : nullptr;
}

} // namespace

HRESULT commitSlotPosition(const EditingSlots& slots, const SlotCommitPort& port)
{
    const ViewFocusSlot* slot = currentSlot(slots);
    if (!slot)
        return E_UNEXPECTED;
    float x = slot->focusX;
    float y = slot->focusY;
    clampToSlot(*slot, &x, &y);
    const std::vector<std::int32_t> hovered = port.hoveredPoints ? port.hoveredPoints() : std::vector<std::int32_t>{};
    // The commit needs one unambiguous target: no hovered point, or several, is refused.
    if (hovered.size() != 1 || !port.pointExists || !port.pointExists(hovered[0]))
        return E_UNEXPECTED;
    // The two callbacks take point and input in opposite order, and both are plain integers, so
    // the compiler would not notice a swap.
    if (port.hasDefined && port.hasDefined(hovered[0], slot->inputIndex))
        return port.moveMeasurement ? port.moveMeasurement(slot->inputIndex, hovered[0], x, y) : E_NOTIMPL;
    return port.validateSuggestionAt ? port.validateSuggestionAt(hovered[0], slot->inputIndex, x, y) : E_NOTIMPL;
}

HRESULT addMeasurementAtSlot(const EditingSlots& slots, const SlotCommitPort& port, std::int32_t target)
{
    const ViewFocusSlot* slot = currentSlot(slots);
    if (!slot)
        return E_UNEXPECTED;
    float x = slot->focusX;
    float y = slot->focusY;
    clampToSlot(*slot, &x, &y);
    return port.addMeasurement ? port.addMeasurement(slot->inputIndex, x, y, target) : E_NOTIMPL;
}

// --- The magnifier's frame ---

void drawBoxMarker(PixelBuffer buffer, std::int32_t x, std::int32_t y, std::uint32_t border, std::uint32_t fill)
{
    // The box reaches two pixels from its centre and must leave one more free at the edge. In a
    // buffer 10 wide, x may run from 3 to 6. A box that does not fit is left out whole, which also
    // keeps the writes inside the buffer.
    if (!buffer.pixels || x < 3 || x > buffer.width - 4 || y < 3 || y > buffer.height - 4)
        return;
    for (std::int32_t dy = -2; dy <= 2; ++dy)
        for (std::int32_t dx = -2; dx <= 2; ++dx) {
            const bool inner = dx > -2 && dx < 2 && dy > -2 && dy < 2;
            buffer.pixels[(x + dx) + static_cast<std::size_t>(buffer.width) * (y + dy)] = inner ? fill : border;
        }
}

HRESULT drawMagnifierCrosshair(PixelBuffer buffer, std::uint32_t colour0, std::uint32_t colour1)
{
    if (!buffer.pixels || buffer.width <= 0 || buffer.height <= 0)
        return S_FALSE;
    const int w = buffer.width;
    const int h = buffer.height;
    const int cx = w / 2;
    const int cy = h / 2;
    // The axes run edge to edge, the last column and row included, which a
    // clipped line would leave out as its end point.
    const std::uint32_t pair[2] = {colour0, colour1};
    std::uint32_t* row = buffer.pixels + static_cast<std::size_t>(w) * cy;
    for (int x = 0; x < w; ++x)
        row[x] = pair[x & 1];
    for (int y = 0; y < h; ++y)
        buffer.pixels[cx + static_cast<std::size_t>(w) * y] = pair[y & 1];
    // A 200 x 100 buffer has its centre at (100, 50) and s = 25, so the square runs from (75, 25)
    // to (125, 75). The first corner is repeated at the end of the list to close it.
    const int s = std::min(w, h) / 4;
    const int corners[5][2] = {
        {cx - s, cy - s}, {cx + s, cy - s}, {cx + s, cy + s}, {cx - s, cy + s}, {cx - s, cy - s}};
    for (int i = 0; i < 4; ++i)
        (void)drawDashedLine(buffer.pixels, w, h, corners[i][0], corners[i][1], corners[i + 1][0], corners[i + 1][1],
                             colour0, colour1);
    // The boxes are drawn last so that they cover the axes. In a small view some are dropped: at
    // height 20 the upper one would sit at y = 0, and drawBoxMarker skips it.
    constexpr std::int32_t d = kCrosshairBoxOffset;
    drawBoxMarker(buffer, cx - d, cy, colour0, colour1);
    drawBoxMarker(buffer, cx + d, cy, colour0, colour1);
    drawBoxMarker(buffer, cx, cy - d, colour0, colour1);
    drawBoxMarker(buffer, cx, cy + d, colour0, colour1);
    return S_OK;
}

HRESULT drawEditTargetFrame(PixelBuffer buffer, bool flag)
{
    // With the flag set both colours are equal, so the alternating pixels become a solid line.
    return drawMagnifierCrosshair(buffer, flag ? kEditFrameLight : kEditFramePink, kEditFrameLight);
}

} // namespace vm
