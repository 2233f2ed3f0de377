// The drawing half of ControlPointOverlay: markers, names, link lines,
// constraint lines and the placement of their labels.
#include "applications/ui/views2d/control_point_overlay.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>
#include <string>
#include <vector>

namespace vm {

namespace {

// Bounds the search for a free label position, so crowded obstacles cannot keep a drawing busy
// without end.
constexpr int kMaxLabelSteps = 1000;
// Half the length of an end bar and also half the side of the midpoint and side squares.
constexpr float kEndBarHalf = 6.0f;
// At exactly 40 pixels the side squares, 20 either side of the midpoint, would be centred on the
// ends, which have their own bars; hence they are added above this length.
constexpr float kLongSegment = 40.0f;
constexpr float kSideSquareOffset = 20.0f;
// Names start 4 pixels right of and below the marker position; their shadow starts at 5.
constexpr std::int32_t kNameOffset = 4;
constexpr std::size_t kMaxNameLength = 127;

// Right and bottom are exclusive, so rectangles that only touch do not overlap: one ending at 10
// and one starting at 10 are free of each other.
bool overlaps(const ViewRect& a, const ViewRect& b)
{
    return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

// The pixel rectangle that covers the two points (both included).
ViewRect spanOf(float x0, float y0, float x1, float y1)
{
    // Floor moves negative values down, where a plain cast would move them toward zero: -0.5 gives
    // -1. The 1 added to the upper side makes it exclusive, so even two equal points cover one
    // pixel: 5 and 5 give 5 to 6.
    const auto lo = [](float a, float b) { return static_cast<std::int32_t>(std::floor(std::min(a, b))); };
    const auto hi = [](float a, float b) { return static_cast<std::int32_t>(std::floor(std::max(a, b))) + 1; };
    return {lo(x0, x1), lo(y0, y1), hi(x0, x1), hi(y0, y1)};
}

ViewRect squareAround(float x, float y)
{
    // Around (100, 50) this gives 94 to 107 by 44 to 57, 13 pixels a side.
    return spanOf(x - kEndBarHalf, y - kEndBarHalf, x + kEndBarHalf, y + kEndBarHalf);
}

ViewRect textAt(float cx, float cy, const BufferSize& size)
{
    // The centre is rounded before half the size is taken off, so the text keeps its exact size
    // while it moves. A width of 31 at 100 gives 85 to 116.
    const auto left = static_cast<std::int32_t>(std::lround(cx)) - size.width / 2;
    const auto top = static_cast<std::int32_t>(std::lround(cy)) - size.height / 2;
    return {left, top, left + size.width, top + size.height};
}

void copyMarker(const ControlPointDrawSurface& surface, const MarkerBitmap& icon, std::int32_t x, std::int32_t y)
{
    // Computed in 64 bits so that a marker far outside the view cannot overflow. After the range
    // test both values fit an int, and blitPixelsClipped deals with markers partly over the edge.
    const std::int64_t left = static_cast<std::int64_t>(x) - icon.hotX;
    const std::int64_t top = static_cast<std::int64_t>(y) - icon.hotY;
    constexpr auto side = static_cast<std::int64_t>(kMarkerMaxSide);
    if (left < -side || top < -side || left > surface.pixels.width || top > surface.pixels.height)
        return;
    blitPixelsClipped(icon.pixels.data(), static_cast<int>(icon.width), static_cast<int>(icon.height),
                      static_cast<int>(left), static_cast<int>(top), surface.pixels.pixels,
                      {surface.pixels.width, surface.pixels.height});
}

std::uint32_t groupOf(const ControlPoint& point, bool suggested)
{
    // The point's type goes before the list it came from: a suggested measurement of a ground
    // point still gets the ground icon.
    if (point.type == kControlPointGround)
        return kMarkerGroupGround;
    if (point.type == kControlPointTest)
        return kMarkerGroupTest;
    return suggested ? kMarkerGroupSuggested : kMarkerGroupDefault;
}

bool inSet(ISelectionSet* set, std::uint32_t id) { return set && set->containsId(id); }

// One name written with its top-left corner at (x, y).
void writeText(ViewTextPainter* text, const char16_t* name, std::int32_t x, std::int32_t y, std::uint32_t colour)
{
    std::int32_t w = 0, h = 0;
    // The large box is there only for measuring. Drawing then uses a rectangle of the measured
    // size, so that centring inside it puts the text's corner at (x, y).
    const ViewRect bounds{x, y, x + 4096, y + 4096};
    if (!text->measureText(name, ViewTextLayout::SingleLineCentred, bounds, &w, &h))
        return;
    (void)text->drawText(name, ViewTextLayout::SingleLineCentred, {x, y, x + w, y + h}, colour);
}

// The name, id and flags are copies that outlive the store's lock, but item points into the
// caller's lists, which must stay unchanged until the drawing ends.
struct ShownMarker {
    const MeasurementDisplayItem* item;
    std::uint32_t group;
    bool enabled;
    std::uint32_t pointId;
    std::u16string name;
};

std::u16string displayName(const ControlPoint& point, std::int32_t index)
{
    const char16_t* stored = point.name ? stringText(point.name) : nullptr;
    std::u16string name;
    if (stored && stored[0]) {
        // Stored names are cut at 127 UTF-16 units. An empty or missing name falls through to the
        // point's index, as in "point 7" for index 7.
        for (std::size_t i = 0; stored[i] && i < kMaxNameLength; ++i)
            name.push_back(stored[i]);
        return name;
    }
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "point %d", static_cast<int>(index));
    for (const char* c = buffer; *c; ++c)
        name.push_back(static_cast<char16_t>(*c));
    return name;
}

// The markers of both lists whose points are shown, defined first.
std::vector<ShownMarker> shownMarkers(IControlPointStore* store, const MeasurementDisplayLists& lists)
{
    // Reads points straight from the store, so the caller holds the store's lock for the whole
    // call.
    std::vector<ShownMarker> shown;
    for (bool suggested : {false, true})
        for (const MeasurementDisplayItem& item : suggested ? lists.suggested : lists.defined) {
            const ControlPoint* point = item.pointIndex >= 0
                                            ? store->controlPointAt(static_cast<std::uint32_t>(item.pointIndex))
                                            : nullptr;
            if (!point || !point->measurements)
                continue;
            const std::uint32_t flags = point->measurements->flags;
            const bool enabled = (flags & kMeasurementListEnabled) != 0;
            // A suggested marker needs both the point's suggested mark and an enabled list. A
            // defined one is shown when the list is enabled or has no flags at all; any other flag
            // without the enabled one hides it.
            if (suggested ? !(point->suggested && enabled) : !(flags == 0 || enabled))
                continue;
            shown.push_back({&item, groupOf(*point, suggested), enabled, static_cast<std::uint32_t>(point->id),
                             displayName(*point, item.pointIndex)});
        }
    return shown;
}

} // namespace

// Example: a segment from (0, 0) to (100, 0) has u = (1, 0), n = (0, 1) and five obstacles, its
// midpoint square spanning -6 to 7 vertically. A 60 by 16 text in slot 2 moves by 8: centred at y
// = 0 and y = 8 it still meets the square, at y = 16 its top is 8 and it is free, giving 20 to 80
// by 8 to 24. Swapping the ends turns n round and puts the text on the other side.
ConstraintLabelPlacement placeConstraintLabels(float x0, float y0, float x1, float y1, const BufferSize (&sizes)[4])
{
    ConstraintLabelPlacement placement;
    const float dx = x1 - x0, dy = y1 - y0;
    const float length = std::sqrt(dx * dx + dy * dy);
    // Written as a negation so that NaN is caught along with zero. Without a direction there is no
    // u or n to move along, and no slot is placed.
    if (!(length > 0.0f) || !std::isfinite(length))
        return placement;
    const float ux = dx / length, uy = dy / length;
    const float nx = -uy, ny = ux;
    const float mx = (x0 + x1) / 2, my = (y0 + y1) / 2;
    std::vector<ViewRect> obstacles = {
        spanOf(x0 - kEndBarHalf * nx, y0 - kEndBarHalf * ny, x0 + kEndBarHalf * nx, y0 + kEndBarHalf * ny),
        spanOf(x1 - kEndBarHalf * nx, y1 - kEndBarHalf * ny, x1 + kEndBarHalf * nx, y1 + kEndBarHalf * ny),
        squareAround(mx, my)};
    if (length > kLongSegment) {
        obstacles.push_back(squareAround(mx - kSideSquareOffset * ux, my - kSideSquareOffset * uy));
        obstacles.push_back(squareAround(mx + kSideSquareOffset * ux, my + kSideSquareOffset * uy));
    }
    placement.obstacleCount = static_cast<int>(obstacles.size());
    const float starts[4][4] = {{x0, y0, -ux, -uy}, {x1, y1, ux, uy}, {mx, my, nx, ny}, {mx, my, -nx, -ny}};
    for (int slot = 0; slot < 4; ++slot) {
        const BufferSize& size = sizes[slot];
        if (size.width <= 0 || size.height <= 0)
            continue;
        const float step = size.height / 2.0f;
        ViewRect rect = textAt(starts[slot][0], starts[slot][1], size);
        // The starting position is tested before any move. Each new position is computed from the
        // start and not from the last rectangle, so rounding does not add up over the steps. When
        // the steps run out, the text stays at the last position reached.
        for (int k = 1; k <= kMaxLabelSteps; ++k) {
            if (std::none_of(obstacles.begin(), obstacles.end(), [&](const ViewRect& o) { return overlaps(rect, o); }))
                break;
            rect = textAt(starts[slot][0] + k * step * starts[slot][2], starts[slot][1] + k * step * starts[slot][3],
                          size);
        }
        placement.rects[slot] = rect;
        placement.placed[slot] = true;
        // Later slots have to avoid this text too, so the order of the slots decides which one
        // keeps the nearer place.
        obstacles.push_back(rect);
    }
    return placement;
}

const MarkerBitmap& ControlPointOverlay::markerIcon(std::uint32_t group, std::uint32_t state) const
{
    // Icons lie group by group, with the states of one group side by side; the two remainders wrap
    // numbers beyond the known groups and states.
    return icons_[(group % kMarkerGroups) * kMarkerStates + state % kMarkerStates];
}

HRESULT ControlPointOverlay::drawMeasurementMarkers(const ImageViewContext& view, const MeasurementDisplayLists& lists,
                                                    const ControlPointDrawSurface& surface)
{
    if (!surface.pixels.pixels || surface.pixels.width <= 0 || surface.pixels.height <= 0)
        return E_INVALIDARG;
    const Holder<IControlPointStore> store = openStore();
    if (!store)
        return S_FALSE;
    const ControlPointHighlight sets = readHighlight();
    const bool photograph = view.viewKind == ControlPointViewKind::Photograph;
    // What is drawn is copied under the store's lock; the drawing runs
    // without it.
    std::vector<ShownMarker> shown;
    // Copying names and growing the vector can throw; the lock is released on the way out as well.
    try {
        ControlPointStoreLock lock(store.get());
        shown = shownMarkers(store.get(), lists);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    // Icons and name shadows go first for all markers, so that no shadow or icon of a neighbour
    // covers a name written in the next pass.
    for (const ShownMarker& m : shown) {
        copyMarker(surface, markerIcon(m.group, 0), m.item->x, m.item->y);
        if (surface.text)
            writeText(surface.text, m.name.c_str(), m.item->x + kNameOffset + 1, m.item->y + kNameOffset + 1,
                      kMarkerNameShadow);
    }
    for (const ShownMarker& m : shown)
        if (surface.text)
            writeText(surface.text, m.name.c_str(), m.item->x + kNameOffset, m.item->y + kNameOffset,
                      kMarkerNameColour);
    for (const ShownMarker& m : shown) {
        const std::uint32_t id = m.pointId;
        // collectPhotograph fills measurementKey with the measurement's id, so the measurement
        // sets are asked for photographs; in other views the point sets alone decide.
        const bool hovered = inSet(sets.hoveredPoints.get(), id) ||
                             (photograph && inSet(sets.hoveredMeasurements.get(), m.item->measurementKey));
        const bool selected = inSet(sets.selectedPoints.get(), id) ||
                              (photograph && inSet(sets.selectedMeasurements.get(), m.item->measurementKey));
        // Bit 0 stands for hovered and bit 1 for selected, so a marker that is both asks for state
        // 3. State 0 was already drawn in the first pass.
        const std::uint32_t state = (hovered ? 1u : 0u) | (selected ? 2u : 0u);
        // A point shown because its list has no flags is not enabled and so gets no highlighted
        // icon.
        if (state && m.enabled)
            copyMarker(surface, markerIcon(m.group, state), m.item->x, m.item->y);
    }
    // Link lines go over markers and names. Lists from collectPhotograph get none, as it leaves
    // linked at 0.
    for (const MeasurementDisplayItem& item : lists.defined)
        if (item.linked)
            drawLineClipped(surface.pixels.pixels, surface.pixels.width, surface.pixels.height, item.x, item.y,
                            item.linkX, item.linkY, &kLinkLineColour, 1, 0);
    return S_OK;
}

namespace {

struct Segment {
    std::int32_t x0, y0, x1, y1;
};

// The marker position of an end slot in the defined list.
bool endPosition(const std::vector<MeasurementDisplayItem>& list, const ConstraintEndSlot& end, ViewPixel* out)
{
    // The position comes from cached items while the list is collected anew for each drawing, so
    // both bounds are tested. The negative test has to precede the cast, which would turn -1 into
    // a huge index.
    if (end.listPosition < 0 || static_cast<std::size_t>(end.listPosition) >= list.size())
        return false;
    *out = {list[end.listPosition].x, list[end.listPosition].y};
    return true;
}

void dashed(const ControlPointDrawSurface& surface, const Segment& s, std::uint32_t c0, std::uint32_t c1)
{
    (void)drawDashedLine(surface.pixels.pixels, surface.pixels.width, surface.pixels.height, s.x0, s.y0, s.x1, s.y1, c0,
                         c1);
}

void drawDistanceLabel(const ControlPointDrawSurface& surface, const Segment& s, const ConstraintDisplayItem& item)
{
    if (!surface.text || !item.hasValue)
        return;
    char narrow[128];
    // A value of 12.34 with the units "m" gives "12.3 m". The buffer is ample, since the largest
    // float has 39 digits before its point.
    std::snprintf(narrow, sizeof narrow, "%.1f ", static_cast<double>(item.displayValue));
    std::u16string label;
    for (const char* c = narrow; *c; ++c)
        label.push_back(static_cast<char16_t>(*c));
    if (const char16_t* units = item.units ? stringText(item.units) : nullptr)
        label += units;
    std::int32_t w = 0, h = 0;
    const ViewRect bounds{0, 0, surface.pixels.width, surface.pixels.height};
    if (!surface.text->measureText(label.c_str(), ViewTextLayout::SingleLineCentred, bounds, &w, &h))
        return;
    // Only slot 2, from the midpoint along n, has a size; placeConstraintLabels skips the other
    // three.
    const BufferSize sizes[4] = {{}, {}, {w, h}, {}};
    const ConstraintLabelPlacement placement = placeConstraintLabels(
        static_cast<float>(s.x0), static_cast<float>(s.y0), static_cast<float>(s.x1), static_cast<float>(s.y1), sizes);
    if (!placement.placed[2])
        return;
    // The shadow, one pixel right and down, is drawn first so that the text lies over it.
    const ViewRect& r = placement.rects[2];
    (void)surface.text->drawText(label.c_str(), ViewTextLayout::SingleLineCentred,
                                 {r.left + 1, r.top + 1, r.right + 1, r.bottom + 1}, kLabelShadow);
    (void)surface.text->drawText(label.c_str(), ViewTextLayout::SingleLineCentred, r, kLabelColour);
}

void drawDistance(const ControlPointDrawSurface& surface, const Segment& s, bool thick, std::uint32_t dash,
                  const ConstraintDisplayItem& item)
{
    dashed(surface, s, kConstraintDashLight, dash);
    // A hovered or selected line is thickened with two more dashed lines, one pixel to either
    // side.
    if (thick) {
        const double dx = s.x1 - s.x0, dy = s.y1 - s.y0;
        const double length = std::sqrt(dx * dx + dy * dy);
        if (length > 0.0) {
            // At least one part of the unit normal is 0.7 or more and rounds to 1 or -1, so the
            // extra lines never fall on the middle one. A horizontal line gets neighbours above
            // and below; at 45 degrees both coordinates shift by 1.
            const auto nx = static_cast<std::int32_t>(std::lround(-dy / length));
            const auto ny = static_cast<std::int32_t>(std::lround(dx / length));
            dashed(surface, {s.x0 + nx, s.y0 + ny, s.x1 + nx, s.y1 + ny}, kConstraintDashLight, dash);
            dashed(surface, {s.x0 - nx, s.y0 - ny, s.x1 - nx, s.y1 - ny}, kConstraintDashLight, dash);
        }
    }
    drawDistanceLabel(surface, s, item);
}

} // namespace

HRESULT ControlPointOverlay::drawConstraintLines(const ImageViewContext& view, const MeasurementDisplayLists& lists,
                                                 const ControlPointDrawSurface& surface)
{
    // Points into the cache record of this image, so nothing in the loop may clear the constraint
    // items or look up another image's record.
    const std::vector<ConstraintDisplayItem>* items = nullptr;
    VM_RETURN_IF_FAILED(constraintDisplayItems(view, lists, &items));
    const Holder<IControlPointStore> store = openStore();
    if (!store)
        return S_FALSE;
    const ControlPointHighlight sets = readHighlight();
    for (const ConstraintDisplayItem& item : *items) {
        if (!item.visible || item.constraintIndex < 0)
            continue;
        std::uint32_t kind = 0;
        std::int32_t id = 0;
        {
            // Held just long enough to copy the kind and id, so lines and text are drawn without
            // it. Reading the kind anew lets a constraint disabled after the items were built
            // disappear without a rebuild.
            ControlPointStoreLock lock(store.get());
            const DistanceConstraint* c = store->getDistanceConstraint(
                static_cast<std::uint32_t>(item.constraintIndex));
            if (!c)
                continue;
            kind = c->kind;
            id = c->id;
        }
        const std::uint32_t type = kind & kConstraintTypeMask;
        // Hidden constraints, and types this overlay does not know, are left
        // out; the rest of the view is drawn all the same.
        if ((kind & kConstraintKindDisabled) || type > kLastConstraintType)
            continue;
        const bool hovered = inSet(sets.hoveredConstraints.get(), static_cast<std::uint32_t>(id));
        const bool selected = inSet(sets.selectedConstraints.get(), static_cast<std::uint32_t>(id));
        // Hovering goes before selection: a constraint that is both gets the plain colour, though
        // drawDistance still thickens it.
        const std::uint32_t dash = selected && !hovered ? kConstraintDashSelected : kConstraintDashPlain;
        ViewPixel p[3];
        if (type == 0 && endPosition(lists.defined, item.ends[0], &p[0]) &&
            endPosition(lists.defined, item.ends[1], &p[1]))
            drawDistance(surface, {p[0].x, p[0].y, p[1].x, p[1].y}, hovered || selected, dash, item);
        // An angle is drawn as two legs meeting at its second end, with neither thickening nor a
        // label, and only if all three ends have markers.
        if (type == 1 && endPosition(lists.defined, item.ends[0], &p[0]) &&
            endPosition(lists.defined, item.ends[1], &p[1]) && endPosition(lists.defined, item.ends[2], &p[2])) {
            dashed(surface, {p[0].x, p[0].y, p[1].x, p[1].y}, kConstraintDashLight, dash);
            dashed(surface, {p[1].x, p[1].y, p[2].x, p[2].y}, kConstraintDashLight, dash);
        }
    }
    return S_OK;
}

HRESULT ControlPointOverlay::drawOverlay(const ImageViewContext& view, const ControlPointDrawSurface& surface)
{
    if (!surface.pixels.pixels || surface.pixels.width <= 0 || surface.pixels.height <= 0)
        return E_INVALIDARG;
    // Raised before any record is looked up, so the record this drawing uses carries a newer stamp
    // than those of earlier drawings.
    nextFrame();
    MeasurementDisplayLists lists;
    VM_RETURN_IF_FAILED(collectMeasurementLists(view, &lists));
    if (view.viewKind != ControlPointViewKind::Photograph && view.viewKind != ControlPointViewKind::Plane &&
        view.viewKind != ControlPointViewKind::ModelTools)
        return S_FALSE;
    // Constraints come first so that markers and names cover the line ends. Both steps get the
    // same lists, which keeps each end on the marker that is drawn.
    VM_RETURN_IF_FAILED(drawConstraintLines(view, lists, surface));
    return drawMeasurementMarkers(view, lists, surface);
}

} // namespace vm

namespace vm {

HRESULT ControlPointOverlay::drawOverlay(const ImageViewContext& view, ImageDrawContext* paint, ViewTextPainter* text)
{
    if (!paint)
        return E_POINTER;
    // The buffer's pointer and size are checked by the overload called here.
    return drawOverlay(view, ControlPointDrawSurface{{paint->pixels, paint->width, paint->height}, text});
}

} // namespace vm
