// ControlPointImageTool: the permanent control-point handler and overlay of
// the 2-D image views. It draws the control-point overlay, lets the user
// hover, select and drag image measurements and click distance-constraint
// lines, places the selected point's measurement in pick mode, magnifies
// the image views around the point while one is placed or dragged, and
// keeps the control-point part of the selection while pick mode is on.
//
// Everything outside the tool (the overlay's lists and drawing, the hover
// and selection holders, the commands, the edit targets of the views) is
// reached through a ControlPointToolPort; an empty member is a missing
// service: a query answers nothing, an action is skipped.
//
// User-interface thread only.
#pragma once

#include "applications/app/context/image_view_registry.h"
#include "applications/app/context/member_interfaces.h"
#include "applications/core/selection/object_selection.h"
#include "applications/core/selection/selection_holder.h"
#include "applications/render/scene/view_input.h"
#include "applications/ui/control_point_navigation.h"
#include "applications/ui/views2d/control_point_display_items.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace vm {

// The pending action the priority query chooses, which `begin` makes the
// state.
namespace ControlPointToolState {
inline constexpr std::uint32_t Idle = 0;
inline constexpr std::uint32_t Select = 1;
inline constexpr std::uint32_t Drag = 2;
inline constexpr std::uint32_t Place = 3;
inline constexpr std::uint32_t DragOut = 4;
inline constexpr std::uint32_t LeavePick = 5;
inline constexpr std::uint32_t Cancel = 6;
inline constexpr std::uint32_t Deselect = 7;
inline constexpr std::uint32_t Finished = 8;
} // namespace ControlPointToolState

inline constexpr std::uint32_t kControlPointToolPriority = 1000;
// No edit target began the edit; real indices stay at or below 65534.
inline constexpr std::uint32_t kNoEditTarget = 0x10000;
inline constexpr float kDefaultControlPointEditZoom = 2.0f;
inline constexpr float kMinimumControlPointEditZoom = 0.0001f;

// The keys the tool answers (platform virtual-key codes).
namespace ControlPointToolKey {
inline constexpr std::uint32_t Enter = 0x0D;
inline constexpr std::uint32_t End = 0x23;
inline constexpr std::uint32_t Home = 0x24;
inline constexpr std::uint32_t Up = 0x26;
inline constexpr std::uint32_t Down = 0x28;
inline constexpr std::uint32_t Delete = 0x2E;
} // namespace ControlPointToolKey

// The application events the tool answers.
namespace ControlPointToolEvent {
inline constexpr std::uint32_t EditorToolChanged = 0x5010;
inline constexpr std::uint32_t ConstraintsChanged = 0x5014;
inline constexpr std::uint32_t HighlightChanged = 0x5025;
inline constexpr std::uint32_t SelectionChanged = 0x5026;
inline constexpr std::uint32_t ProjectClosed = 0x5034;
inline constexpr std::uint32_t ComponentsReplaced = 0x5080;
inline constexpr std::uint32_t ComponentsRemoved = 0x5081;
inline constexpr std::uint32_t SuggestionsOfPoint = 0x5806;
inline constexpr std::uint32_t SuggestionsOfPointDone = 0x5807;
inline constexpr std::uint32_t MeasurementSetChanged = 0x5808;
} // namespace ControlPointToolEvent

// What the hit test found under the cursor.
namespace ImageHitKind {
inline constexpr std::int32_t None = 0;
inline constexpr std::int32_t Defined = 1;
inline constexpr std::int32_t Constraint = 2;
inline constexpr std::int32_t Suggested = 3;
} // namespace ImageHitKind

inline constexpr std::int32_t kMarkerHitDistance2 = 25;
inline constexpr std::int32_t kConstraintHitDistance2 = 16;
inline constexpr std::int32_t kNoHitDistance2 = 99999;
// The distance given to a segment whose perpendicular foot misses it.
inline constexpr std::int32_t kOffSegmentDistance2 = 100000;

struct ImageMeasurementHit {
    std::int32_t kind = ImageHitKind::None;
    // The list index of a marker, the constraint index of a line.
    std::int32_t index = -1;
    std::int32_t pointIndex = -1;
    std::uint32_t measurementKey = 0;
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t distance2 = kNoHitDistance2;
};

// The marker nearest (x, y) (the defined list first, so it wins ties)
// when its squared distance is below 25; else the nearest visible distance
// constraint line whose two ends are markers of the defined list, when
// below 16 and below the best marker. `isDistance` tells a constraint of
// the distance type (null: every constraint is one).
ImageMeasurementHit hitTestImageMeasurements(const MeasurementDisplayLists& lists,
                                             const std::vector<ConstraintDisplayItem>& constraints,
                                             const std::function<bool(std::int32_t)>& isDistance, std::int32_t x,
                                             std::int32_t y);

// The squared distance from (x, y) to the segment when the perpendicular's
// foot lies on it, else kOffSegmentDistance2.
std::int32_t segmentDistance2(std::int32_t x, std::int32_t y, std::int32_t x0, std::int32_t y0, std::int32_t x1,
                              std::int32_t y1);

// The selection mode of a click: 0 plain, 1 with Control, 3 with Shift,
// 4 with both.
std::uint32_t clickSelectionMode(std::uint32_t modifiers);

// The zoom after a wheel turn of `delta` (120 a notch: ±10 %), never below
// kMinimumControlPointEditZoom.
float wheelEditZoom(float zoom, std::int32_t delta);

// The selection that pick mode lets stand: a new selection without a
// control-point part keeps the current control points when those are the
// whole current selection; a new selection of control points alone
// replaces just the control-point part of the current one; otherwise the
// new selection stands (`*out` is it, with a reference).
HRESULT filterControlPointSelection(IObjectSelection* current, IObjectSelection* incoming, IObjectSelection** out);

// An edit target as the tool sees it: its view's window (no reference),
// the image recorded for it, its state flag (which colours its frame), and
// whether it is the magnified target.
struct EditTargetView {
    IUnknown* window = nullptr;
    std::int32_t imageIndex = -1;
    bool flag = false;
    bool magnified = false;
};

// Everything the tool asks of the application.
struct ControlPointToolPort {
    // The overlay: a view's two marker lists, its drawing, the shown
    // image's constraint items, and the constraint cache.
    std::function<HRESULT(const ImageViewContext& view, MeasurementDisplayLists* out)> collectLists;
    std::function<HRESULT(const ImageViewContext& view, ImageDrawContext* paint)> drawOverlay;
    std::function<HRESULT(const ImageViewContext& view, std::vector<ConstraintDisplayItem>* out)> constraintItems;
    std::function<bool(std::int32_t constraintIndex)> isDistanceConstraint;
    std::function<void()> clearConstraintCache;

    // The registry context of an event's view; a failure for none.
    std::function<HRESULT(IUnknown* host, ImageViewContext* out)> viewContext;
    std::function<void()> invalidateImageViews;
    std::function<bool()> displayControlPoints;

    // Hover: the hovered control points, and changes that answer whether
    // the hover changed.
    std::function<std::vector<std::int32_t>()> hoveredPoints;
    std::function<bool(std::int32_t point)> hoverPoint;
    std::function<bool(std::int32_t constraint)> hoverConstraint;
    std::function<bool()> clearHover;
    std::function<std::vector<std::int32_t>()> hoveredConstraints;

    // Selection.
    std::function<std::vector<std::int32_t>()> selectedPoints;
    std::function<HRESULT(const std::vector<std::int32_t>& points, std::uint32_t mode)> selectPoints;
    std::function<HRESULT(const std::vector<std::int32_t>& constraints, std::uint32_t mode)> selectConstraints;
    std::function<HRESULT()> deselectPoints;
    std::function<HRESULT(IObjectSelection** out)> currentSelection;

    // The point's measurement in an image: its id and last value; false
    // when there is none.
    std::function<bool(std::int32_t point, std::int32_t image, std::uint32_t* id, std::uint32_t* value)>
        findMeasurement;
    std::function<HRESULT(std::int32_t image, std::int32_t point, std::uint32_t value, std::int32_t viewSlot)>
        toggleEditorTool;
    std::function<HRESULT(std::int32_t point)> startDragOut;

    // The edit: collect the targets of the views (the view where it began
    // magnified; false when that view gives none), magnify them at a zoom
    // (0 or less: give each its own transform back), pan the begun view,
    // and commit the dragged or placed position.
    std::function<HRESULT(const ViewInputEvent& event, const ImageViewContext& view, float zoom)> collectTargets;
    std::function<HRESULT(float zoom)> magnify;
    std::function<HRESULT(IUnknown* host, std::int32_t dx, std::int32_t dy)> panEdit;
    std::function<HRESULT()> commitDrag;
    std::function<HRESULT()> commitPlace;
    std::function<void(bool shown)> showCursor;
    std::function<void(float zoom)> storeZoom;

    // The edit targets: the tool's own and those the ground-control pick
    // provider offers (whose frames win when it offers any).
    // `refreshTargets` records the image each own target's view shows now
    // and recomputes every target for the point (-1: none) from its view's
    // context, E_UNEXPECTED when a target's view has none; `endViewEdit`
    // tells a view that its edit ended.
    std::function<std::vector<EditTargetView>()> editTargets;
    std::function<std::vector<EditTargetView>()> pickTargets;
    std::function<HRESULT(std::int32_t point)> refreshTargets;
    std::function<void(IUnknown* window)> endViewEdit;
    // A registry entry as the tool knows its view (kind 0 a photograph);
    // the overlay takes the entry as it stands.
    std::function<ImageViewContext(const ImageViewContext& entry)> toolView;

    // The keys.
    std::function<HRESULT(std::int32_t step, IUnknown* host)> stepMeasurement;
    std::function<HRESULT(IUnknown* host)> acceptSuggestion;
    std::function<HRESULT(IUnknown* host)> rejectSuggestion;

    // Events.
    // Whether a highlight or selection (the event's data) has a
    // control-point, measurement or constraint part.
    std::function<bool(void* data)> touchesControlPoints;
    // The suggestions of the point the event's data names.
    std::function<void(void* data)> refreshSuggestions;
    // A changed measurement set (the event's data): refreshes the
    // suggestions of a single measurement's point when it has no stored
    // measurement in that image.
    std::function<void(void* data)> measurementSetChanged;
    std::function<void()> rebuildScene;
    std::function<void()> clearTargets;
    std::function<void()> leavePickMode;
};

// Pick mode as the tool sees it: on, and the count of tools that suspend
// it (it acts only while that is 0).
struct ControlPointPickState {
    std::function<bool()> on;
    std::function<std::uint32_t()> suspension;
};

class ControlPointImageTool final
    : public ComObject<ControlPointImageTool, ISettingsBoundHandler, IImageViewOverlayDrawer, IViewInputHandler,
                       IViewCursorProvider, ISelectionFilter> {
public:
    // `zoom` is the user's "PointEditZoom" (a value that is not a positive
    // finite number gives the default).
    void init(ControlPointToolPort port, ControlPointPickState pick, float zoom);

    // Overlay.
    // Over the registry's entry of the view.
    HRESULT drawImageOverlay(const ImageViewContext& entry, ImageDrawContext* paint) override;
    HRESULT drawPairOverlay(const ImageViewContext&, const ImageViewContext&, std::int32_t, ImageDrawContext*) override
    {
        return S_FALSE;
    }
    HRESULT onEvent(std::uint32_t code, void* data, bool* repaint) override;

    // Input.
    HRESULT process(const ViewInputEvent* event) override;
    HRESULT begin(const ViewInputEvent* event) override;
    HRESULT end(IUnknown* view) override;
    HRESULT getPriority(const ViewInputEvent* event, std::uint32_t* priority) override;
    HRESULT attach(IUnknown*) override { return S_OK; }
    HRESULT detach(IUnknown*) override { return S_OK; }
    bool wantsCapture() override;

    // Cursor and keys.
    HRESULT getCursor(IUnknown*, std::uint32_t* cursor, std::uint32_t* priority) override;
    // E_ABORT (consumed) when the key stepped or changed a measurement.
    HRESULT onKey(const ViewKeyEvent* key) override;

    // Selection filter: the candidate is an IObjectSelection.
    HRESULT Apply(IUnknown* candidate, IUnknown** replacement) override;

    // The keys step, accept and reject through these operations.
    void setKeyOperations(ControlPointNavigationPort navigation);

    std::uint32_t state() const { return state_; }
    std::uint32_t pendingAction() const { return action_; }
    float zoom() const { return zoom_; }
    std::uint64_t frameCounter() const { return frames_; }

private:
    bool pickActive() const;
    std::uint32_t idlePriority(const ViewInputEvent& event, const ImageViewContext& view);
    std::uint32_t markerPriority(const ViewInputEvent& event, const ImageViewContext& view,
                                 const ImageMeasurementHit& hit, bool* hoverChanged);
    HRESULT beginSelect(const ViewInputEvent& event, const ImageViewContext& view);
    HRESULT beginEdit(const ViewInputEvent& event, const ImageViewContext& view);
    HRESULT beginByState(const ViewInputEvent& event, const ImageViewContext& view);
    ImageMeasurementHit hitTest(const ImageViewContext& view, std::int32_t x, std::int32_t y);
    void invalidate();
    HRESULT dispatchKey(const ViewKeyEvent* key);
    void clearCache();
    void clearTargets();
    std::int32_t pointToEdit(std::int32_t image);
    HRESULT refreshOnImageChange(const ImageViewContext& view, EditTargetView* target);
    HRESULT drawEditFrame(const ImageViewContext& view, ImageDrawContext* paint);
    HRESULT drawPickFrame(const ImageViewContext& view, ImageDrawContext* paint);

    ControlPointToolPort port_;
    ControlPointPickState pick_;
    std::uint32_t targetIndex_ = kNoEditTarget;
    float zoom_ = kDefaultControlPointEditZoom;
    std::uint32_t action_ = ControlPointToolState::Idle;
    std::uint32_t state_ = ControlPointToolState::Idle;
    std::int32_t pressX_ = 0;
    std::int32_t pressY_ = 0;
    std::uint64_t frames_ = 0;
};

HRESULT createControlPointImageTool(ControlPointToolPort port, ControlPointPickState pick, float zoom,
                                    ControlPointImageTool** out);

} // namespace vm
