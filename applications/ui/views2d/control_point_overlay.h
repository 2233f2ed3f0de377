// ControlPointOverlay: what every 2-D image view draws of the control
// points over its image. The measurements of the shown image become two
// lists of markers in view pixels (defined and suggested), each drawn as a
// marker bitmap of its group with the point's name beside it and a ring for
// the hovered and selected states; the distance constraints between the
// points become dashed lines with the computed distance written beside them.
//
// The overlay keeps one cache of 16 records, one per image a view shows:
// the image's constraint display items and its projected control points.
// A record is found by the image key; it is reset when the same key comes
// with another image index or view kind, and the record used longest ago is
// taken over for a new image. A frame counter, raised once per drawing,
// stamps every record used.
//
// Drawing reads the control-point store as it stands: it never changes the
// store (no re-triangulation, no command, no event); the commands that
// change measurements keep the store's positions current.
//
// User-interface thread only: the views draw and the application events
// that clear the cache arrive on that thread, so the cache has no lock.
#pragma once

#include "applications/app/context/image_view_registry.h"
#include "applications/core/selection/id_set.h"
#include "applications/document/controlpoints/control_point_store.h"
#include "applications/render/scene/marker_icons.h"
#include "applications/ui/views2d/control_point_display_items.h"
#include "applications/ui/views2d/dialog_tool_button.h"
#include "applications/ui/views2d/pixel_drawing.h"

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

namespace vm {

// The view kinds of the image view registry the overlay tells apart.
namespace ControlPointViewKind {
inline constexpr std::int32_t Photograph = 0;
inline constexpr std::int32_t Plane = 1;
inline constexpr std::int32_t Other = 2;
inline constexpr std::int32_t ModelTools = 3;
} // namespace ControlPointViewKind

// Marker groups: by point kind, suggested measurements apart.
inline constexpr std::uint32_t kMarkerGroupDefault = 0;
inline constexpr std::uint32_t kMarkerGroupGround = 1;
inline constexpr std::uint32_t kMarkerGroupTest = 2;
inline constexpr std::uint32_t kMarkerGroupSuggested = 3;

// Colours of the overlay (pixels 0xAARRGGBB; the text painter's colours
// are grey levels, the same in either byte order).
inline constexpr std::uint32_t kMarkerNameShadow = 0x202020u;
inline constexpr std::uint32_t kMarkerNameColour = 0xFFFFFFu;
inline constexpr std::uint32_t kLabelShadow = 0x000000u;
inline constexpr std::uint32_t kLabelColour = 0xFFFFFFu;
inline constexpr std::uint32_t kLinkLineColour = 0xFFFFA155u;
// The dashes of the constraint lines: RGB(240, 240, 240) alternating with
// RGB(0, 85, 240) (selected, not hovered) or RGB(240, 85, 0), all at alpha
// 240 and premultiplied.
inline constexpr std::uint32_t kConstraintDashLight = 0xF0E1E1E1u;
inline constexpr std::uint32_t kConstraintDashSelected = 0xF00050E1u;
inline constexpr std::uint32_t kConstraintDashPlain = 0xF0E15000u;

// The largest constraint type the overlay knows (distance 0, angle 1, and
// types 2 to 8 that it draws nothing for).
inline constexpr std::uint32_t kLastConstraintType = 8;

// The hovered and selected sets the markers and lines are drawn by (each
// null when there is none).
struct ControlPointHighlight {
    Holder<IControlPointSet> hoveredPoints;
    Holder<IControlPointSet> selectedPoints;
    Holder<IMeasurementSet> hoveredMeasurements;
    Holder<IMeasurementSet> selectedMeasurements;
    Holder<IConstraintSet> hoveredConstraints;
    Holder<IConstraintSet> selectedConstraints;
};

// The camera of a photograph as the projected points need it: the image
// size and the projection of a homogeneous point of the control points'
// frame to pixel coordinates (x, y and depth); false when it does not
// project.
struct ImageCameraProjection {
    std::int32_t width = 0;
    std::int32_t height = 0;
    bool georeferenced = false;
    std::function<bool(const double point[4], double pixel[3])> project;
};

// What the overlay asks of its surroundings; a missing member means none.
struct ControlPointOverlaySources {
    // The project's store, with a reference (null or a failure: no project).
    std::function<HRESULT(IControlPointStore** out)> store;
    std::function<void(ControlPointHighlight* out)> highlight;
    // The defined lists of views of kind 1 and of the model tools' views
    // (kind 3), in view pixels.
    std::function<HRESULT(const ImageViewContext& view, std::vector<MeasurementDisplayItem>* defined)> planeCollector;
    std::function<HRESULT(const ImageViewContext& view, std::vector<MeasurementDisplayItem>* defined)>
        modelToolsCollector;
    // The computed length of the distance constraint with the id, in the
    // units of `units`; S_FALSE when it has none.
    std::function<HRESULT(const ImageViewContext& view, std::int32_t constraintId, double* length)> distance;
    // The units text of the lengths (with a reference; null: "unit").
    std::function<HRESULT(const ImageViewContext& view, IString** out)> units;
    // The camera of the photograph a view shows.
    std::function<HRESULT(const ImageViewContext& view, ImageCameraProjection* out)> camera;
};

// One projected control point of a photograph: the projections of its
// local and of its triangulated position (x, y, depth, 1).
struct ProjectedControlPoint {
    float local[4] = {};
    float triangulated[4] = {};
    std::int32_t visible = 0;
    Holder<IString> name;
};

// One record of the cache.
struct ImageOverlayRecord {
    std::uint64_t imageKey = 0;
    std::int32_t imageIndex = -1;
    std::int32_t viewKind = -1;
    std::uint32_t lastUse = 0;
    bool used = false;
    // The constraint items, built once until cleared.
    bool built = false;
    std::vector<ConstraintDisplayItem> constraints;
    // The projected points, computed once until reset.
    bool computed = false;
    ImageCameraProjection camera;
    std::int32_t largerSide = 0;
    std::vector<ProjectedControlPoint> points;
};

// Where one view's overlay is drawn: its 32-bit buffer and a text painter
// (null: no names and no labels).
struct ControlPointDrawSurface {
    PixelBuffer pixels;
    ViewTextPainter* text = nullptr;
};

// Normalised image coordinates (origin at the image centre, the larger side
// 1) to the view's client pixels: the view's matrix, minus the client
// area's origin, truncated.
struct ViewPixel {
    std::int32_t x = 0;
    std::int32_t y = 0;
    friend bool operator==(const ViewPixel&, const ViewPixel&) = default;
};
ViewPixel normalisedToView(const ImageViewContext& view, double x, double y);

// Pixel coordinates of a `width` × `height` image to normalised ones.
void pixelToNormalised(double px, double py, std::int32_t width, std::int32_t height, double* x, double* y);

// Where the distance label of a segment goes. The obstacles are the ends'
// bars, the midpoint's square and, on a segment longer than 40 pixels, two
// squares 20 pixels either side of the midpoint; each of the four texts
// (at P0 along -u, at P1 along u, at the midpoint along n and along -n) is
// moved in steps of half its height until it meets no obstacle (at most
// 1000 steps) and then becomes one. A text of size 0 is not placed.
struct ConstraintLabelPlacement {
    ViewRect rects[4];
    bool placed[4] = {};
    int obstacleCount = 0; // the segment's own obstacles: 3 or 5
};
ConstraintLabelPlacement placeConstraintLabels(float x0, float y0, float x1, float y1, const BufferSize (&sizes)[4]);

class ControlPointOverlay {
public:
    static constexpr int kCacheSize = 16;

    explicit ControlPointOverlay(ControlPointOverlaySources sources);

    // The defined and suggested markers of the view's image by the view's
    // kind: photographs from the store, kind 1 and the model tools' views
    // from their collectors (defined only), every other kind (and the
    // dashboard's sub-kind) nothing.
    HRESULT collectMeasurementLists(const ImageViewContext& view, MeasurementDisplayLists* out);

    // Draws the constraints, then the markers, of the view into the
    // surface; raises the frame counter. S_FALSE when the view shows
    // nothing the overlay draws over.
    HRESULT drawOverlay(const ImageViewContext& view, const ControlPointDrawSurface& surface);

    // The same over the registry's paint data (`text` may be null).
    HRESULT drawOverlay(const ImageViewContext& view, ImageDrawContext* paint, ViewTextPainter* text);

    // The markers alone, from lists collected for the view.
    HRESULT drawMeasurementMarkers(const ImageViewContext& view, const MeasurementDisplayLists& lists,
                                   const ControlPointDrawSurface& surface);

    // The constraint display items of the view's image (built on first
    // use; the pointer stays valid until the cache changes).
    HRESULT constraintDisplayItems(const ImageViewContext& view, const MeasurementDisplayLists& lists,
                                   const std::vector<ConstraintDisplayItem>** out);

    // A copy of the view's constraint display items, the lists collected
    // for it first.
    HRESULT constraintDisplayItems(const ImageViewContext& view, std::vector<ConstraintDisplayItem>* out);

    // The projected control points of the view's photograph, computed once
    // per record; and those points as markers (the triangulated position,
    // the point index, -1, the georeferenced flag, the local position).
    HRESULT computeProjectedPoints(const ImageViewContext& view);
    HRESULT projectedPointsToScreen(const ImageViewContext& view, std::vector<MeasurementDisplayItem>* out);

    // Clears the built constraint items of every record.
    void clearConstraintCache();
    // Clears the projected points of every record.
    void resetOverlayCache();

    // The record the view's image uses, stamped with the current frame.
    ImageOverlayRecord& findRecord(const ImageViewContext& view);
    const ImageOverlayRecord& record(int index) const { return cache_[index]; }
    std::uint32_t frame() const { return frame_; }
    void nextFrame() { ++frame_; }

private:
    HRESULT collectPhotograph(const ImageViewContext& view, MeasurementDisplayLists* out);
    HRESULT buildConstraintItems(const ImageViewContext& view, const MeasurementDisplayLists& lists,
                                 ImageOverlayRecord& entry);
    HRESULT drawConstraintLines(const ImageViewContext& view, const MeasurementDisplayLists& lists,
                                const ControlPointDrawSurface& surface);
    Holder<IControlPointStore> openStore() const;
    const MarkerBitmap& markerIcon(std::uint32_t group, std::uint32_t state) const;
    ControlPointHighlight readHighlight() const;

    ControlPointOverlaySources sources_;
    std::array<ImageOverlayRecord, kCacheSize> cache_;
    std::uint32_t frame_ = 0;
    std::array<MarkerBitmap, kMarkerIconCount> icons_{};
};

} // namespace vm
