// The elevation colour scale of a 2-D ortho view: a vertical colour bar at
// the view's right edge with two draggable handles that choose which part
// of the depth or altitude layer's range the colour ramp spans. Each handle
// is labelled with its value and the projection's units.
//
// Handle positions are kept per view as fractions of the view's size, in a
// cache of sixteen entries keyed by the view's window (the least used one
// is recycled); the view host forgets a window's entry when its view goes
// (`resetElevationScaleEntry`). A range change is announced with 0x5099
// once, until 0x5098 says the listeners have caught up.
//
// The overlay reads the content through `OrthoScaleContent`, found per
// view by the lookup it is made with.
//
// User-interface thread only.
#pragma once

#include "applications/ui/views2d/ortho_cursor_readout.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace vm {

inline constexpr std::uint32_t kOrthoRangeChangedEvent = 0x5099;
inline constexpr std::uint32_t kOrthoRangeSeenEvent = 0x5098;
// The layer kind of the depth and altitude layers.
inline constexpr std::int32_t kOrthoValueLayerKind = 3;
// The claim an overlay answers while it owns a drag.
inline constexpr std::uint32_t kElevationScaleClaim = 10000;
// The key colour of the handle strip (device value 0x00BBGGRR).
inline constexpr std::uint32_t kScaleHandleKeyColour = 0xF06DFFu;

// The content a view shows, as the scale reads and sets its range.
class OrthoScaleContent {
public:
    virtual ~OrthoScaleContent() = default;
    // The shown projection (identity only), or null when none is shown.
    virtual const void* projection() = 0;
    virtual bool isGeoreferenced() = 0;
    // The short units name of the coordinate system made from the
    // projection's definition text.
    virtual HRESULT unitsText(std::u16string* out) = 0;
    // 3 for the depth and altitude layers, 2 for the image.
    virtual std::int32_t layerKind() = 0;
    // The full range of the shown layer.
    virtual HRESULT layerMinimum(double* out) = 0;
    virtual HRESULT layerMaximum(double* out) = 0;
    // Sets the colour ramp's range (which also resets the statistics).
    virtual HRESULT setDisplayRange(double low, double high) = 0;
    // The range back, as world heights for the depth layer too.
    virtual HRESULT displayRange(double* lower, double* upper) = 0;
    // Stretches the colour-bar image into the rectangle.
    virtual void drawColourBar(const ViewRect& rect) = 0;
};

using OrthoScaleLookup = std::function<std::shared_ptr<OrthoScaleContent>(const OrthoOverlayView& view)>;

// The layout fractions of a view: the bar's x, the highest and lowest place
// of a handle, and the least gap between the handles.
struct ElevationScaleLayout {
    float barX = 0.0f;
    float top = 0.0f;
    float bottom = 0.0f;
    float gap = 0.0f;
    float width = 0.0f;
    float height = 0.0f;
};
ElevationScaleLayout elevationScaleLayout(float width, float height);
// The y fraction of a handle put at view row y, kept within the limits.
float placeScaleHandle(const ElevationScaleLayout& layout, float y);
// The layer value at a handle's y fraction: the top limit maps to high, the
// bottom limit to low.
double elevationScaleValue(const ElevationScaleLayout& layout, float y, double low, double high);

// Decimals of a label for the step between the handles' values per colour:
// 0 for a step of at least 1, one for 0, else one past the step's leading
// zeros, at most 12; -1 for a non-finite step.
int elevationLabelDecimals(double step);
// "%i <units>" for 0 decimals, else "%.<n>f <units>"; "—" for a non-finite
// value or decimals.
std::u16string formatElevationLabel(double value, int decimals, const std::u16string& units);

// The surfaces of one paint.
struct ElevationScaleSurface {
    OverlayPainter* painter = nullptr;
    ViewTextPainter* text = nullptr;
    // A line with every other pixel set.
    std::function<void(OverlayPoint from, OverlayPoint to, std::uint32_t colour)> dottedLine;
    // One 8 × 8 handle image of the strip, from strip column sourceX, keyed
    // with kScaleHandleKeyColour.
    std::function<void(std::int32_t x, std::int32_t y, std::int32_t sourceX)> handle;
};

// The handle strip: two 8 × 8 images side by side (16 × 8, 0xAARRGGBB),
// a right-pointing wedge in grey at column 0 and in white at column 8 (the
// hovered or dragged handle), kScaleHandleKeyColour around them.
inline constexpr std::int32_t kScaleHandleSize = 8;
const std::uint32_t* elevationHandleStrip();

// A surface over a 32-bit overlay buffer: the dotted line sets every other
// pixel from `from` (the end excluded), the handles are copied from the
// strip (16 × 8) without its key-coloured pixels, both clipped to the
// buffer. The painters are handed on as they are.
ElevationScaleSurface elevationScaleBufferSurface(PixelBuffer buffer, const std::uint32_t* strip,
                                                  OverlayPainter* painter, ViewTextPainter* text);

// Event kinds the scale tells apart.
enum class ScaleEventKind { Move, Press, Release };

struct ElevationScaleEvent {
    OrthoOverlayView view;
    // Window pixels.
    std::int32_t x = 0;
    std::int32_t y = 0;
    ScaleEventKind kind = ScaleEventKind::Move;
    bool buttonDown = false;
    // The view window's own drag, the capture and the repaints of the
    // view's two panes.
    std::function<void()> clearViewDrag;
    std::function<void()> capture;
    std::function<void()> releaseCapture;
    std::function<void(bool erase)> invalidate;
    std::function<void(bool erase)> invalidateSecondPane;
};

struct ScaleCacheEntry {
    std::uint32_t useCount = 0;
    const void* viewKey = nullptr;
    std::shared_ptr<OrthoScaleContent> content;
    const void* projection = nullptr;
    float upperX = 0.0f;
    float upperY = 0.0f;
    float lowerX = 0.0f;
    float lowerY = 0.0f;
    bool valid = false;
    double upperValue = 0.0;
    double lowerValue = 0.0;
    std::u16string units;
    ElevationScaleLayout layout;
};

class ElevationScaleOverlay {
public:
    static constexpr int kCacheSize = 16;

    enum DragState : std::int32_t { Idle = 0, OverUpper = 1, OverLower = 2, DraggingUpper = 3, DraggingLower = 4 };

    // `announce` broadcasts an application event without data. Registers
    // the overlay as the one the view hosts reset entries of.
    ElevationScaleOverlay(OrthoScaleLookup lookup, std::function<void(std::uint32_t code)> announce);
    ~ElevationScaleOverlay();
    ElevationScaleOverlay(const ElevationScaleOverlay&) = delete;
    ElevationScaleOverlay& operator=(const ElevationScaleOverlay&) = delete;

    // The process-wide switch (set when an overlay is made, cleared by the
    // last ortho content) and the pending announcement.
    static void setEnabled(bool enabled);
    static bool enabled();
    static bool announcementPending();

    // S_OK when disabled or drawn; S_FALSE for another pass; E_FAIL for a
    // view of another kind. Views of 100 pixels or less either way, and
    // layers other than depth and altitude, show no scale.
    HRESULT draw(const OrthoOverlayView& view, const ElevationScaleSurface& surface);
    // 0x5098 clears the pending announcement and is handled (S_OK); every
    // other code answers E_FAIL, not handled.
    HRESULT onAppEvent(std::uint32_t code);
    // The claim: kElevationScaleClaim while a handle is pressed or dragged.
    std::uint32_t onInput(const ElevationScaleEvent& event);
    // Moves the dragged handle with the pointer and repaints both panes.
    void onViewChanged(const ElevationScaleEvent& event);
    // 0 none, 1 the upper handle, 2 the lower one.
    std::int32_t hitHandle(const ElevationScaleEvent& event);

    std::int32_t dragState() const { return dragState_; }
    void resetEntry(const void* viewKey);
    const ScaleCacheEntry* entryOf(const void* viewKey) const;

private:
    ScaleCacheEntry* findEntry(const OrthoOverlayView& view);
    void applyRange(ScaleCacheEntry& entry);
    void drawLabel(ViewTextPainter* text, double value, int decimals, const std::u16string& units, std::int32_t x,
                   std::int32_t y);

    OrthoScaleLookup lookup_;
    std::function<void(std::uint32_t code)> announce_;
    std::unique_ptr<ScaleCacheEntry[]> cache_;
    std::int32_t dragState_ = Idle;
};

// Forgets the scale's entry of a window whose view is going.
void resetElevationScaleEntry(const void* viewKey);

} // namespace vm
