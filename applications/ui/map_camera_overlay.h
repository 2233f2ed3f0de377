// The camera overlay of the map views: where the images were taken (the
// GPS position from each image's metadata) and where the current
// component placed their cameras, a link between the two, the selected and
// hovered cameras and the cameras held by the four editor tools; cameras
// are hovered and clicked on the map.
//
// Positions are kept in the normalised map plane (x and y from -0.5 to
// 0.5 across the world, y growing southwards), per map view in a small
// cache of 16 slots that application events mark stale; a slot is rebuilt
// when it is next drawn. The cache belongs to the overlay, which the
// image-view tool host holds while the cameras are shown.
//
// The overlay reaches a view only through its 2-D transform face
// (IViewScale; view kind 3 is a map view), never through the view's
// class. What it needs of the application comes through a
// CameraOverlayHost (mapCameraOverlayHost makes the application's).
//
// User-interface thread only.
#pragma once

#include "applications/app/context/member_interfaces.h"
#include "applications/render/scene/view_input.h"
#include "applications/ui/interface_resources.h"
#include "applications/ui/view_hosts_2d.h"
#include "applications/ui/views2d/image_overlay_drawing.h"
#include "applications/ui/views2d/map_plane.h"
#include "applications/ui/views2d/map_view_interfaces.h"
#include "applications/ui/views2d/pixel_drawing.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace vm {

// The view kind of the map views, as their transform face answers it.
inline constexpr std::int32_t kCameraOverlayViewKind = 3;
// One input's positions on the map plane.
inline constexpr std::uint32_t kCameraRecordGps = 0x1;
inline constexpr std::uint32_t kCameraRecordCamera = 0x2;
struct CameraPositionRecord {
    double gpsX = 0.0;
    double gpsY = 0.0;
    double cameraX = 0.0;
    double cameraY = 0.0;
    std::uint32_t flags = 0;
};

// One view's slot of the position cache.
inline constexpr std::uint32_t kPositionsStale = 0x1;
inline constexpr std::uint32_t kToolCamerasStale = 0x2;
inline constexpr std::int32_t kEditorToolSlots = 4;
struct CameraPositionTable {
    std::uint32_t flags = kPositionsStale | kToolCamerasStale;
    // The view that owns the slot (identity only), null for none, and the
    // window it was last drawn in.
    const void* viewKey = nullptr;
    const void* window = nullptr;
    std::uint32_t stamp = 0;
    // The records drawn by the view's last draw.
    std::uint32_t drawn = 0;
    std::array<std::int32_t, kEditorToolSlots> toolCameras{-1, -1, -1, -1};
    std::vector<CameraPositionRecord> records;
};

class CameraPositionCache {
public:
    static constexpr int kSlotCount = 16;

    // The slot of `viewKey`, stamped with `stamp`. A view without a slot
    // takes the least recently used one (the first among equal stamps),
    // which is marked stale: its positions were another view's.
    CameraPositionTable& slotFor(const void* viewKey, std::uint32_t stamp);
    // Sets `bits` on every slot.
    void markAll(std::uint32_t bits);
    // Every slot back as at the start: stale, no view, stamp 0, no records,
    // no tool cameras.
    void reset();
    const CameraPositionTable& slot(int index) const { return slots_[static_cast<std::size_t>(index)]; }
    // The slot of the view or window `key` (identity), or null.
    const CameraPositionTable* find(const void* key) const;

private:
    std::array<CameraPositionTable, kSlotCount> slots_;
};

// A view's map-plane-to-pixel transform: px = a·X + c·Y + e − ox, py =
// b·X + d·Y + f − oy.
struct MapPixelTransform {
    double a = 1.0, b = 0.0, c = 0.0, d = 1.0, e = 0.0, f = 0.0;
    std::int32_t originX = 0;
    std::int32_t originY = 0;
};
// The pixel position of a record: its camera position when it has one,
// else its GPS position; false for a record with neither.
bool recordPixel(const CameraPositionRecord& record, const MapPixelTransform& transform, double* px, double* py);
// The transform of an item view state: its view matrix and client origin.
MapPixelTransform mapPixelTransformOf(const ItemViewState& state);

// The input nearest to (px0, py0) in single precision, the lower input of
// equal distances; -1 unless the squared distance is below 36 (6 pixels).
std::int32_t pickCameraAt(const std::vector<CameraPositionRecord>& records, const MapPixelTransform& transform,
                          double px0, double py0);

// A sprite: premultiplied pixels and the pristine copy they are tinted
// from.
struct OverlaySprite {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<std::uint32_t> pixels;
    std::vector<std::uint32_t> pristine;
};
// A bitmap's straight 0xAARRGGBB pixels, rows top first.
struct SpriteBitmap {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<std::uint32_t> pixels;
};
// Each pixel's R, G and B multiplied by its alpha (x·alpha/256, truncated).
// E_INVALIDARG for an empty bitmap or pixels that do not match its size.
HRESULT makeOverlaySprite(const SpriteBitmap& bitmap, OverlaySprite& out);
// The pristine R, G and B multiplied by the colour's bytes in the same
// way; alpha kept.
void tintSprite(OverlaySprite& sprite, std::uint32_t colour);
// Blends the sprite so that its centre pixel lands on (trunc(px),
// trunc(py)).
void blendSpriteCentred(const OverlaySprite& sprite, double px, double py, const PixelBuffer& target);

// The bitmaps of the overlay are kBitmapMapPositionMarker (412) and
// kBitmapMapCameraMarker (413) of the interface resources.

// The colours of the overlay.
inline constexpr std::uint32_t kMapPositionColour = 0xFF55FFA1;
inline constexpr std::uint32_t kMapGpsColour = 0xFF5B14ED;
inline constexpr std::uint32_t kMapSelectedColour = 0x55A1FF;
inline constexpr std::uint32_t kMapHoveredColour = 0xCACACA;
inline constexpr std::uint32_t kMapSelectedHoveredColour = 0x4480CC;
inline constexpr std::array<std::uint32_t, kEditorToolSlots> kMapToolColours = {0xFFA155, 0x55FFA1, 0xFF55A1, 0xA155FF};

// What the overlay asks of the application.
class CameraOverlayHost {
public:
    virtual ~CameraOverlayHost() = default;
    // Every input's record (GPS and camera positions), in input order.
    virtual HRESULT cameraPositions(std::vector<CameraPositionRecord>& out) = 0;
    // The input of the one camera editor tool `slot` holds, else -1.
    virtual std::int32_t toolCamera(std::int32_t slot) = 0;
    // The current selection (false) or highlight (true), with a
    // reference; null when there is none.
    virtual HRESULT currentSet(bool highlight, IUnknown** out) = 0;
    // Hovers the input's camera; -1 clears the hover.
    virtual HRESULT setHoveredCamera(std::int32_t input) = 0;
    // Whether the map links each camera to its GPS position.
    virtual bool linkShown() = 0;
    // The Shift and Control bits (kSelectionKeyShift, kSelectionKeyControl).
    virtual std::uint32_t heldKeys() = 0;
    // The input's camera combined with the selection by `mode` (0 replace,
    // 1 union, 2 intersection, 3 difference).
    virtual HRESULT selectCamera(std::int32_t input, std::uint32_t mode) = 0;
    // The cameras taken out of the selection.
    virtual HRESULT deselectCameras() = 0;
    virtual void refreshStatus() = 0;
    // Whether the processing-ended event's data names a job that moves
    // cameras (alignment and its kin).
    virtual bool jobMovesCameras(void* data) = 0;
};

// Where the overlay's bitmaps come from (the window's resources).
using SpriteBitmapSource = std::function<HRESULT(std::uint32_t id, SpriteBitmap& out)>;

// The overlay's own operations. Its identifier is this id.
struct IMapCameraOverlay : IUnknown {
    static constexpr IID IID_ = makeGuid("4E4A216F-9D93-438F-8963-51319F5265B1");
    // 1 (S_FALSE) for a view that is not a map view; else the refresh's
    // failure or S_OK. `state` may be null: the view's own navigation
    // state is read.
    virtual HRESULT drawOverlay(IUnknown* view, const ItemViewState* state, const PixelBuffer& target) = 0;
    // Always S_OK; `repaint` (may be null) says whether the views redraw.
    virtual HRESULT onMapEvent(std::uint32_t code, void* data, bool* repaint) = 0;
    // Hovers the camera under the pointer of a map view; a press of the
    // first button on a camera claims the event (priority 1000).
    virtual HRESULT hitTest(IUnknown* view, const ViewInputEvent* event, std::uint32_t* priority) = 0;
    // The hovered camera selected by the keys held, or the cameras taken
    // out of the selection when none is hovered.
    virtual HRESULT click() = 0;
    // The records drawn by the last draw of any view.
    virtual std::uint32_t drawnRecordCount() = 0;
};

// The overlay with its sprites loaded; it also answers IViewInputHandler,
// IImageViewOverlay, IImageViewTool, IToolIdentity (its identifier is
// IMapCameraOverlay's id) and IMapMarkerCount. E_INVALIDARG without a host or a
// bitmap source; the bitmaps' failures as they come.
HRESULT createMapCameraOverlay(IMapCameraOverlay** out, std::shared_ptr<CameraOverlayHost> host,
                               const SpriteBitmapSource& bitmaps);

// The records a camera overlay drew in its last draw of any view (0 for
// any other object). Per view, the overlay answers IMapMarkerCount.
std::uint32_t mapCameraOverlayMarkers(IUnknown* tool);

} // namespace vm
