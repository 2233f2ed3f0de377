// Picking and markers of the map view: which placed item lies under the
// pointer, the picker that makes it the hot (highlighted) item and selects
// it on a click, where control points land on the map, and the map plane
// those markers and the items share.
//
// The map plane: x = λ / (2π), y = −ln(tan φ + 1 / cos φ) / (2π) for
// longitude λ and latitude φ in radians, π taken in single precision; the
// world spans −0.5 to 0.5 both ways and y grows southwards. Latitudes are
// held to ±85.05112878°, where the plane's square ends (at ±90° y would be
// infinite).
//
// User-interface thread only.
#pragma once

#include "applications/render/scene/view_input.h"
#include "applications/ui/views2d/map_plane.h"
#include "applications/ui/views2d/map_view_interfaces.h"
#include "applications/ui/views2d/source_view_state.h"
#include "platform/ui/input_state.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace vm {

// One item as the hit test sees it: its view matrix (normalised item
// coordinates to client pixels), its size in pixels, and whether it has a
// placement (items without one are passed over).
struct DashboardHitItem {
    Affine2D matrix;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool placed = false;
};

// The index of the last item whose image rectangle, corners (±w/2s, ±h/2s)
// with s = max(w, h) through its matrix, holds the point strictly inside
// (the four edge cross products of one sign); -1 for none.
std::int32_t hitTestDashboardItems(const std::vector<DashboardHitItem>& items, double x, double y);

// A control point on the map: its pixel position, its index in the store,
// -1, and a flag byte cleared at build time.
struct ControlPointMarker {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t index = 0;
    std::int32_t reserved = -1;
    std::uint8_t flag = 0;
};

// A control point as the marker build reads it: its index, its type (1
// ground control) and its position as geographic longitude and latitude in
// degrees in the map's coordinate system (the caller converts).
struct GeographicControlPoint {
    std::uint32_t index = 0;
    std::uint32_t type = 0;
    double longitude = 0.0;
    double latitude = 0.0;
};
inline constexpr std::uint32_t kGroundControlPointType = 1;

// Rebuilds `markers` for the ground control points in store order at the
// map view's matrix (map plane to client pixels). A point whose longitude
// or latitude is not finite ends the build with E_FAIL, the list holding
// the markers made before it.
HRESULT buildControlPointMarkers(const std::vector<GeographicControlPoint>& points, const Affine2D& view,
                                 std::vector<ControlPointMarker>* markers);

// What the picker does with a hot or clicked item (its object's 16-byte
// id); each may be empty.
struct DashboardPickActions {
    // The highlight becomes the object (null: cleared).
    std::function<void(const GUID* id)> highlight;
    // The object combined with the current selection in the mode
    // (0 replace, 1 union, 3 difference, 4 symmetric difference).
    std::function<void(const GUID& id, std::uint32_t mode)> select;
    std::function<void()> clearSelection;
    // The object toggled in the editor view of the slot, with the flag.
    std::function<void(const GUID& id, std::int32_t slot, bool flag)> toggleEditor;
    // The held digit keys that choose the editor slot (borrowed; null: no
    // key held).
    const IInputState* keys = nullptr;
};

// The editor view a clicked item goes to, and whether it toggles there.
struct DashboardEditorSlot {
    std::int32_t slot = 0;
    bool toggle = false;
};
// The key 1 held: slot 0, toggling. Else the keys 2, 3 and 4 give the
// slots 1, 2 and 3, toggling; without a digit key, slot 0 without.
DashboardEditorSlot dashboardEditorSlot(const IInputState* keys);

// The claim of a hover.
inline constexpr std::uint32_t kDashboardPickPriority = 100;

// Picks the map view's items: the view is the event's host, which answers
// IDashboardViewHost. A hover (a move without buttons) claims 100 and
// makes the item under the pointer the hot item; a left click selects the
// hot item (Shift and Control as for every click) and puts it into the
// editor view the held digit keys choose or, without one, clears the
// selection.
class DashboardItemPicker final : public ComObject<DashboardItemPicker, IViewInputHandler> {
public:
    HRESULT init(DashboardPickActions actions)
    {
        actions_ = std::move(actions);
        return S_OK;
    }

    HRESULT process(const ViewInputEvent* event) override;
    HRESULT begin(const ViewInputEvent*) override { return S_OK; }
    HRESULT end(IUnknown*) override { return S_OK; }
    HRESULT getPriority(const ViewInputEvent* event, std::uint32_t* priority) override;
    HRESULT attach(IUnknown*) override { return S_OK; }
    HRESULT detach(IUnknown*) override { return S_OK; }
    bool wantsCapture() override { return false; }

    // Forgets the hot item without touching the highlight.
    void forgetHotItem() { hot_ = false; }
    bool hasHotItem() const { return hot_; }
    const GUID& hotItem() const { return hotId_; }

private:
    void setHotItem(const GUID* id);
    HRESULT click(const ViewInputEvent& event);

    DashboardPickActions actions_;
    bool hot_ = false;
    GUID hotId_{};
};

// The items of a map view as the hit test takes them (kind-1 items only
// are placed: the base map and other items without an object are never
// picked).
std::vector<DashboardHitItem> dashboardHitItems(IDashboardViewHost* view, std::vector<GUID>* ids);

} // namespace vm
