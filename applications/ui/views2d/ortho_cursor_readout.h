// The cursor's world position over an ortho projection in a 2-D view: one
// line in the projection's coordinate system at the view's bottom left and,
// when that system can be taken to the GPS system, a second line with
// latitude, longitude and height above it.
//
// The overlay reads the shown content through a small port
// (`OrthoReadoutContent`), found per view by the lookup it is made with.
// It keeps the last sixteen views in a cache keyed by the view's window;
// the least used entry is recycled. The view host forgets a window's entry
// when its view goes (`resetOrthoReadoutEntry`), so that a new view made at
// the same address starts afresh.
//
// User-interface thread only.
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/ui/views2d/dialog_tool_button.h"
#include "applications/ui/views2d/image_overlay_drawing.h"
#include "applications/ui/views2d/ortho_no_value.h"

#include <cfloat>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace vm {

// What the content writes for the pixel under the cursor: the projection
// pixel, the depth there (kOrthoNoValue for none, minus infinity while the
// pyramid level is still loading) and the pyramid level it read.
struct OrthoCursorRecord {
    float x = 0.0f;
    float y = 0.0f;
    float depth = kOrthoNoValue;
    float fourth = 1.0f;
    std::uint32_t level = 0;
};

struct OrthoWorldPoint {
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
};

// One view as the 2-D ortho overlays see it for a paint or an event.
struct OrthoOverlayView {
    // The view's window: identity only.
    const void* key = nullptr;
    // 1 for the frame's main pass; the overlays do nothing in the others.
    std::int32_t pass = 1;
    // 2 for a plain 2-D view, 10 for a view with a second pane.
    std::int32_t viewKind = 2;
    // The view rectangle in window pixels.
    ViewRect rect;
};

class OrthoReadoutLevelListener;
class OrthoReadoutContent;

// One view's cached readout state.
struct OrthoReadoutEntry {
    std::uint32_t useCount = 0;
    const void* viewKey = nullptr;
    OrthoCursorRecord cursor;
    std::shared_ptr<OrthoReadoutContent> content;
    const void* projection = nullptr;
    std::shared_ptr<OrthoReadoutLevelListener> listener;
    std::u16string units;
    std::u16string system;
    bool valid = false;
};

// The content a view shows, as the readout reads it.
class OrthoReadoutContent {
public:
    virtual ~OrthoReadoutContent() = default;
    // The shown projection (identity only), or null when none is shown.
    virtual const void* projection() = 0;
    virtual bool isGeoreferenced() = 0;
    // The short units name of the sampler's coordinate system.
    virtual HRESULT unitsText(std::u16string* out) = 0;
    // The projection's coordinate-system name.
    virtual HRESULT systemName(std::u16string* out) = 0;
    // The value under the view point (relative to the view rectangle) into
    // the record; the listener hears of levels that arrive later.
    virtual HRESULT readCursorValue(const std::shared_ptr<OrthoReadoutLevelListener>& listener, std::int32_t x,
                                    std::int32_t y, OrthoCursorRecord* record) = 0;
    // The pyramid level the content shows for the zoom pair.
    virtual std::uint32_t pyramidLevelForZoom(double zoomX, double zoomY) = 0;
    // Reads the value again at the record's pixel for the level.
    virtual HRESULT readValueAtLevel(std::uint32_t level, OrthoCursorRecord* record) = 0;
    // The sampler's pixel-to-world mapping (frame coordinates, world axes);
    // E_FAIL without a sampler.
    virtual HRESULT pixelToWorld(double x, double y, double depth, OrthoWorldPoint* out) = 0;
    // Whether the sampler has a coordinate system, and whether it is
    // geographic (its x and y are then longitude and latitude in degrees).
    virtual bool hasCoordinateSystem() = 0;
    virtual bool isGeographic() = 0;
    // The point taken from the sampler's system to the common frame, and
    // from there into the GPS system: latitude and longitude in degrees
    // (as y and x) and the height.
    virtual HRESULT toCommonFrame(const OrthoWorldPoint& point, OrthoWorldPoint* out) = 0;
    virtual HRESULT commonFrameToGps(const OrthoWorldPoint& point, OrthoWorldPoint* out) = 0;
};

// Told by the content when pyramid levels arrive; bound to one cache entry
// until that entry is refreshed or reset.
class OrthoReadoutLevelListener {
public:
    // E_FAIL once unbound. While the entry's value is still loading, reads
    // it again for the level the content shows at zoom 2^-level.
    HRESULT onLevelAvailable(std::uint32_t level);
    // True once unbound; false for a clear flag; else whether the content's
    // level for that zoom differs from the entry's.
    bool isLevelWanted(bool flag, std::uint32_t level);
    // Unbinds the listener from its entry.
    void detach() { entry_ = nullptr; }

private:
    friend class CursorReadoutOverlay;
    OrthoReadoutEntry* entry_ = nullptr;
};

// Window operations an event may need.
struct OrthoOverlayWindow {
    std::function<void(bool erase)> invalidate;
};

struct OrthoReadoutEvent {
    OrthoOverlayView view;
    // The view's second pane, tried when the first finds no entry.
    const OrthoOverlayView* secondPane = nullptr;
    // Window pixels.
    std::int32_t x = 0;
    std::int32_t y = 0;
    bool move = false;
    OrthoOverlayWindow window;
};

// The content shown in a view, or null for none.
using OrthoReadoutLookup = std::function<std::shared_ptr<OrthoReadoutContent>(const OrthoOverlayView& view)>;

class CursorReadoutOverlay {
public:
    static constexpr int kCacheSize = 16;

    // Registers the overlay as the one the view hosts reset entries of.
    explicit CursorReadoutOverlay(OrthoReadoutLookup lookup);
    ~CursorReadoutOverlay();
    CursorReadoutOverlay(const CursorReadoutOverlay&) = delete;
    CursorReadoutOverlay& operator=(const CursorReadoutOverlay&) = delete;

    // The process-wide switch: set when an overlay is made, cleared by the
    // last ortho content; every operation does nothing while it is clear.
    static void setEnabled(bool enabled);
    static bool enabled();

    // S_OK when disabled or drawn; S_FALSE for a pass other than the main
    // one; E_FAIL for a view of another kind; with a GPS line, the answer of
    // its transform into the GPS system (the line is drawn on success).
    HRESULT draw(const OrthoOverlayView& view, ViewTextPainter* text);
    // The first event only arms the overlay. A move over a view with an
    // entry reads the value under the pointer and repaints.
    void onInput(const OrthoReadoutEvent& event);
    void onViewChanged(const OrthoOverlayWindow& window);

    // Forgets the entry of the window, if any.
    void resetEntry(const void* viewKey);
    // The cache slot of a window, or -1; for the tests of the cache.
    int slotOf(const void* viewKey) const;
    const OrthoCursorRecord* recordOf(const void* viewKey) const;

private:
    OrthoReadoutEntry* findEntry(const OrthoOverlayView& view);
    void resetSlot(int slot);

    OrthoReadoutLookup lookup_;
    std::unique_ptr<OrthoReadoutEntry[]> cache_;
    bool armed_ = false;
};

// The first readout line of a world point, e.g. "( Global: 1.000, 2.000,
// 3.000 ) " or, for a geographic system, "( WGS 84: N48,8,1.000000;
// E11,...; 3.0 deg )". Non-finite values show as "—".
std::u16string formatReadoutLine(const std::u16string& system, const OrthoWorldPoint& point,
                                 const std::u16string& units, bool geographic);
// The GPS line: "( GPS: <lat>; <lon>; %.1f <units> )".
std::u16string formatGpsLine(const OrthoWorldPoint& latLonHeight, const std::u16string& units);

// Forgets the readout's entry of a window whose view is going.
void resetOrthoReadoutEntry(const void* viewKey);

// Forgets the entries of a window in the ortho overlays (readout,
// elevation scale, ruler, sampling lattice): the view hosts call it when
// their view goes.
void resetOrthoOverlayEntries(const void* viewKey);

} // namespace vm
