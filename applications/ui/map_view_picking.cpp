/*
 * Turns pointer events on the map view into a hot item, selections and editor toggles, and places
 * control point markers. A move rebuilds the list of placed items from the host view, hit-tests it
 * from the top item down and stores the result through setHotItem(). A click does no hit test of
 * its own: it acts on the item the last move left hot. The hit list and the id list run parallel
 * to the view's item indices, so one index serves all three.
 */
#include "applications/ui/map_view_picking.h"

#include "applications/core/selection/selection_posting.h"
#include "applications/ui/views2d/pixel_drawing.h"

#include <algorithm>
#include <cmath>

namespace vm {
namespace {

// Twice the signed area of the triangle a, b, p; the sign tells the side of the edge and zero
// means on its line. For a = (0, 0), b = (10, 0) and p = (5, 5) it is 50.
double crossAt(double ax, double ay, double bx, double by, double px, double py)
{
    return (bx - ax) * (py - ay) - (by - ay) * (px - ax);
}

} // namespace

std::int32_t hitTestDashboardItems(const std::vector<DashboardHitItem>& items, double x, double y)
{
    // Backwards because items are painted in ascending order, so the last one lies on top. The
    // decrement inside the test lets the unsigned index reach 0 and copes with an empty list.
    for (std::size_t k = items.size(); k-- > 0;) {
        const DashboardHitItem& item = items[k];
        if (!item.placed || item.width == 0 || item.height == 0)
            continue;
        // The longer side spans one unit around the centre: 200 by 100 pixels gives hx = 0.5 and
        // hy = 0.25. The zero sizes skipped above would divide by zero here.
        const double s = std::max(item.width, item.height);
        const double hx = item.width / (2.0 * s);
        const double hy = item.height / (2.0 * s);
        const double corners[4][2] = {{-hx, -hy}, {hx, -hy}, {hx, hy}, {-hx, hy}};
        double screen[4][2];
        for (int c = 0; c < 4; ++c)
            applyAffine(item.matrix, corners[c][0], corners[c][1], &screen[c][0], &screen[c][1]);
        int positive = 0;
        int negative = 0;
        for (int c = 0; c < 4; ++c) {
            const double* a = screen[c];
            const double* b = screen[(c + 1) % 4];
            const double cross = crossAt(a[0], a[1], b[0], b[1], x, y);
            // A zero product counts for neither side, so a point exactly on an edge misses, as
            // does any point when the matrix collapses the rectangle.
            positive += cross > 0.0;
            negative += cross < 0.0;
        }
        // A mirrored placement turns the corners the other way round.
        if (positive == 4 || negative == 4)
            return static_cast<std::int32_t>(k);
    }
    return -1;
}

HRESULT buildControlPointMarkers(const std::vector<GeographicControlPoint>& points, const Affine2D& view,
                                 std::vector<ControlPointMarker>* markers)
{
    if (!markers)
        return E_POINTER;
    // Counted beforehand so that the list is allocated once.
    const auto count = static_cast<std::size_t>(
        std::count_if(points.begin(), points.end(),
                      [](const GeographicControlPoint& p) { return p.type == kGroundControlPointType; }));
    markers->clear();
    markers->reserve(count);
    for (const GeographicControlPoint& point : points) {
        // Skipped before the conversion, so a point of another type with bad coordinates cannot
        // fail the build.
        if (point.type != kGroundControlPointType)
            continue;
        double u = 0.0;
        double v = 0.0;
        if (!mapPlaneFromGeographic(point.longitude, point.latitude, &u, &v))
            return E_FAIL;
        double px = 0.0;
        double py = 0.0;
        applyAffine(view, u, v, &px, &py);
        ControlPointMarker marker;
        marker.x = truncateToPixel(px);
        marker.y = truncateToPixel(py);
        // The point's own index, not its place in the marker list, which differs once points of
        // other types were skipped.
        marker.index = point.index;
        markers->push_back(marker);
    }
    return S_OK;
}

std::vector<DashboardHitItem> dashboardHitItems(IDashboardViewHost* view, std::vector<GUID>* ids)
{
    std::vector<DashboardHitItem> items;
    if (ids)
        ids->clear();
    if (!view)
        return items;
    const std::uint32_t count = view->getDashboardItemCount();
    for (std::uint32_t j = 0; j < count; ++j) {
        DashboardHitItem hit;
        Holder<IViewItem2D> item;
        ItemViewState state;
        ViewItemIdentity identity;
        // The order matters: completeViewState works on the state that selectDashboardItem filled,
        // and the matrix is read only after both.
        if (SUCCEEDED(view->getDashboardItem(j, item.put())) && item &&
            SUCCEEDED(view->selectDashboardItem(static_cast<std::int32_t>(j), &state)) &&
            SUCCEEDED(item->completeViewState(&state, &identity)) && identity.kind == kViewItemObjectIdentity &&
            SUCCEEDED(item->getItemSize(&hit.width, &hit.height))) {
            hit.matrix = state.matrix;
            hit.placed = true;
        }
        // Added even when a step failed, with placed false and a zero id. Dropping the entry would
        // shift later indices away from the view's item numbers.
        items.push_back(hit);
        if (ids)
            ids->push_back(hit.placed ? identity.id : GUID{});
    }
    return items;
}

DashboardEditorSlot dashboardEditorSlot(const IInputState* keys)
{
    const std::uint32_t digit = heldDigitKey(keys);
    if (digit == 0)
        return {};
    // A held 3 gives {2, true}. No digit gives {0, false}, the same slot as key 1 but without the
    // toggle.
    return {static_cast<std::int32_t>(digit) - 1, true};
}

// The left button is checked only here; process() takes any click event it is handed. A move with
// a button down is not a hover, so drags are left to other handlers.
HRESULT DashboardItemPicker::getPriority(const ViewInputEvent* event, std::uint32_t* priority)
{
    if (!event || !priority)
        return E_POINTER;
    constexpr std::uint32_t kButtons = ViewInputModifier::LeftButton | ViewInputModifier::RightButton |
                                       ViewInputModifier::MiddleButton;
    const bool hover = (event->kind & ViewInputKind::Move) != 0 && (event->modifiers & kButtons) == 0;
    const bool click = (event->kind & ViewInputKind::Click) != 0 && (event->modifiers & ViewInputModifier::LeftButton);
    const bool map = borrowInterface<IDashboardViewHost>(event->host) != nullptr;
    *priority = map && (hover || click) ? kDashboardPickPriority : ViewInputPriority::NotInterested;
    return S_OK;
}

// Calls the highlight action only on a change, so moving about within one item does not repeat it.
// The action gets a pointer to the member hotId_, not to the caller's temporary list.
void DashboardItemPicker::setHotItem(const GUID* id)
{
    if (!id) {
        if (hot_ && actions_.highlight)
            actions_.highlight(nullptr);
        hot_ = false;
        return;
    }
    if (hot_ && *id == hotId_)
        return;
    hot_ = true;
    hotId_ = *id;
    if (actions_.highlight)
        actions_.highlight(&hotId_);
}

HRESULT DashboardItemPicker::process(const ViewInputEvent* event)
{
    if (!event)
        return E_POINTER;
    // Click is tested first, so an event carrying both kinds never moves the hot item.
    if ((event->kind & ViewInputKind::Click) != 0)
        return click(*event);
    if ((event->kind & ViewInputKind::Move) == 0)
        return S_FALSE;
    IDashboardViewHost* view = borrowInterface<IDashboardViewHost>(event->host);
    if (!view)
        return E_FAIL;
    std::vector<GUID> ids;
    const std::vector<DashboardHitItem> items = dashboardHitItems(view, &ids);
    const std::int32_t hit = hitTestDashboardItems(items, event->x, event->y);
    setHotItem(hit >= 0 ? &ids[static_cast<std::size_t>(hit)] : nullptr);
    return S_FALSE;
}

HRESULT DashboardItemPicker::click(const ViewInputEvent& event)
{
    // Nothing hot means the click hit empty map or the base, which clears the selection.
    if (!hot_) {
        if (actions_.clearSelection)
            actions_.clearSelection();
        return S_FALSE;
    }
    if (actions_.select)
        actions_.select(hotId_, selectionModeFromFlags(event.modifiers));
    // Called without a digit key as well, then with slot 0 and the flag false.
    if (actions_.toggleEditor) {
        const DashboardEditorSlot editor = dashboardEditorSlot(actions_.keys);
        actions_.toggleEditor(hotId_, editor.slot, editor.toggle);
    }
    return S_FALSE;
}

} // namespace vm
