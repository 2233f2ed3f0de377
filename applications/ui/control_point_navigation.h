// The operations the control-point tool of the image views calls: stepping
// from measurement to measurement with the keys (accepting or banning a
// suggestion on the way), and the focus slots that show the edited point
// magnified in every image pane and commit its new position.
//
// The store, the selection and the commands are reached through a
// ControlPointNavigationPort; an empty member is a missing service.
//
// User-interface thread only.
#pragma once

#include "applications/app/members/image_view_navigator.h"
#include "applications/core/base/object_model.h"
#include "applications/ui/views2d/pixel_drawing.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace vm {

// Home and End jump by this many measurements.
inline constexpr std::int32_t kStepToEnd = 0x10000;

// A measurement of one control point in the stepping order.
struct MeasurementOrderEntry {
    // 1 defined, 0 suggested.
    std::uint8_t defined = 0;
    std::int32_t listIndex = 0;
    std::int32_t inputId = 0;
};

// The point's defined entries then its suggested ones, sorted by input id
// (the order among equal ids is not defined).
std::vector<MeasurementOrderEntry> measurementOrder(const std::vector<std::int32_t>& definedInputs,
                                                    const std::vector<std::int32_t>& suggestedInputs);

// A selected measurement, as the stepping over a selection orders them.
struct SelectedMeasurement {
    std::int32_t point = -1;
    std::int32_t inputId = -1;
    friend bool operator==(const SelectedMeasurement&, const SelectedMeasurement&) = default;
};

// The entry the step reaches among the selected measurements, ordered by
// (point, input): the first or last for a step of magnitude above 1 or
// when `at` is not selected; else the neighbour before or after, or `at`
// itself at either end. `at` for an empty list.
SelectedMeasurement stepSelectedMeasurement(std::vector<SelectedMeasurement> selected, SelectedMeasurement at,
                                            std::int32_t step);

// What the tool tells of an event's view.
struct NavigationViewInfo {
    // -1 when the shown context names no point or no input.
    std::int32_t point = -1;
    std::int32_t inputId = -1;
    bool hasInput = false;
    // The pane's editor-tool slot, -1 for none.
    std::int32_t editorSlot = -1;
};

struct ControlPointNavigationPort {
    // The tool's state (2 drag, 3 place).
    std::function<std::uint32_t()> toolState;
    std::function<bool(IUnknown* host, NavigationViewInfo* out)> viewInfo;
    // Control points: the selected ones in the selection's order, the
    // number in the store, the id at a store index (-1 past the end), the
    // store index of an id (-1 when absent).
    std::function<std::vector<std::int32_t>()> selectedPoints;
    std::function<std::int32_t()> pointCount;
    std::function<std::int32_t(std::int32_t index)> pointIdAt;
    std::function<std::int32_t(std::int32_t id)> pointIndexOf;
    // The inputs of a point's defined and suggested measurements; false
    // when the point or one of its lists is missing.
    std::function<bool(std::int32_t point, std::vector<std::int32_t>* defined, std::vector<std::int32_t>* suggested)>
        measurementInputs;
    // The selected measurements; fewer than two step within the point.
    std::function<std::vector<SelectedMeasurement>()> selectedMeasurements;
    // The measurement's id; false when the point has none in the input.
    std::function<bool(std::int32_t point, std::int32_t input, std::uint32_t* id, bool* suggested)> findMeasurement;
    std::function<HRESULT()> commitSlotPosition;
    // Shows (input, point, measurement) in the event's view.
    std::function<HRESULT(IUnknown* host, std::int32_t input, std::int32_t point, std::uint32_t id)> showMeasurement;
    std::function<HRESULT(std::int32_t input, std::int32_t point, std::uint32_t id, std::int32_t slot)> setEditorSlot;
    std::function<void(IUnknown* host)> redrawView;
    std::function<HRESULT(std::int32_t point, std::int32_t input)> validateSuggestion;
    std::function<HRESULT(std::int32_t point, std::int32_t input)> banSuggestion;
};

// Where a step lands: (point, input), or no move.
struct MeasurementStep {
    std::int32_t point = -1;
    std::int32_t inputId = -1;
    bool moved = false;
};

// The step within the point's order and, for points without measurements,
// over the neighbouring points; E_FAIL when a point or its lists are
// missing.
HRESULT stepWithinPoints(const ControlPointNavigationPort& port, std::int32_t point, std::int32_t input,
                         std::int32_t step, MeasurementStep* out);

// Up and Down (±1), Home and End (±0x10000). S_FALSE when nothing moves.
HRESULT stepMeasurement(const ControlPointNavigationPort& port, std::int32_t step, IUnknown* host);
// Enter and Delete: on a suggestion only, after stepping on; S_FALSE on
// a defined measurement or without a point and input.
HRESULT acceptSuggestionAndStep(const ControlPointNavigationPort& port, IUnknown* host);
HRESULT rejectSuggestionAndStep(const ControlPointNavigationPort& port, IUnknown* host);

// --- Focus slots ---

// One pane's part in an edit: the pane's view, the image shown, the focus
// point (normalised: origin at the image centre, the larger side 1,
// clamped to the half extents), the half extents, the zoom, the view state
// to restore, an optional rotation, and whether the pane centres on the
// focus point.
struct ViewFocusSlot {
    Holder<IViewNavigation2D> view;
    std::int32_t inputIndex = -1;
    float focusX = 0.0f;
    float focusY = 0.0f;
    float minX = 0.0f;
    float minY = 0.0f;
    float maxX = 0.0f;
    float maxY = 0.0f;
    float zoom = 1.0f;
    NavigatorViewState saved;
    double rotation[2][2] = {{1.0, 0.0}, {0.0, 1.0}};
    double rotationOffset[2] = {0.0, 0.0};
    bool hasRotation = false;
    bool centre = false;
};

// The half extents of a w x h image in normalised coordinates.
void halfExtents(std::int32_t width, std::int32_t height, float* hx, float* hy);
// (x, y) clamped to the slot's half extents.
void clampToSlot(const ViewFocusSlot& slot, float* x, float* y);

// Fills `slot` for `view` showing input `input`: the focus point clamped,
// the half extents from the image size, the current view state when
// `saveState`. E_FAIL without a view or image size.
HRESULT setViewFocusSlot(ViewFocusSlot* slot, IViewNavigation2D* view, std::int32_t input, float x, float y, float zoom,
                         bool saveState, bool centre);

// The scale a slot magnifies with: max(image w, h) x factor x slot zoom,
// at least 1.
double focusScale(std::int32_t width, std::int32_t height, double factor, double zoom);

// Applies every slot: with factor > 0 a centring slot shows its focus
// point at the viewport centre at focusScale; otherwise it gets its saved
// state back. S_FALSE for no slots; the first failure ends the walk.
HRESULT focusViewSlots(ViewFocusSlot* slots, std::uint32_t count, double factor, bool useRotation);

// The editing slots of the image panes for one point.
struct EditSlotPane {
    Holder<IViewNavigation2D> view;
    std::int32_t inputId = -1;
    // The event's pane; its focus point falls back on the cursor.
    bool eventPane = false;
    float cursorX = 0.0f;
    float cursorY = 0.0f;
};

struct EditingSlots {
    std::vector<ViewFocusSlot> slots;
    std::uint32_t current = 0x10000;
};

// Fills a slot per pane: the point's measurement position in the pane's
// input (the slot then centres), else the cursor's image position in the
// event's pane and (0, 0) elsewhere. The event's pane becomes current and
// always centres. `position` gives the point's measurement position in an
// input (false for none).
HRESULT collectEditingSlots(const std::vector<EditSlotPane>& panes, float zoom,
                            const std::function<bool(std::int32_t input, float* x, float* y)>& position,
                            EditingSlots* out);

// The commits of the current slot: a move of the defined measurement, else
// the validation of a suggestion at the clamped focus point.
struct SlotCommitPort {
    std::function<std::vector<std::int32_t>()> hoveredPoints;
    std::function<bool(std::int32_t point)> pointExists;
    std::function<bool(std::int32_t point, std::int32_t input)> hasDefined;
    std::function<HRESULT(std::int32_t input, std::int32_t point, float x, float y)> moveMeasurement;
    std::function<HRESULT(std::int32_t point, std::int32_t input, float x, float y)> validateSuggestionAt;
    std::function<HRESULT(std::int32_t input, float x, float y, std::int32_t target)> addMeasurement;
};

// The scale of the magnified view of an edit (pixels per image side):
// max(view w, h) x zoom x the image's scale to the view, at least 1.
double magnifiedScale(std::int32_t viewWidth, std::int32_t viewHeight, double zoom, double imageScale);
// Shows each centring slot's focus point at its viewport centre at the
// magnified scale; a zoom of 0 or less gives every view its saved state.
HRESULT magnifyEditingSlots(EditingSlots& slots, float zoom, double imageScale);
// A drag of the pointer by (dx, dy) view pixels drags the image with it:
// the current slot's focus point becomes the image point now under the
// view's centre, and the view follows.
HRESULT panEditingSlot(EditingSlots& slots, std::int32_t dx, std::int32_t dy);

// Recomputes every slot for the edited point from the input its view shows
// now (`shownInput` false for a view without one: E_UNEXPECTED, the slots
// untouched): the point's position in that input centres the slot; without
// one the current slot keeps its focus point and centres, the others go to
// (0, 0). The saved view states stay those from before the edit.
HRESULT refreshEditingSlots(EditingSlots& slots,
                            const std::function<bool(const ViewFocusSlot& slot, std::int32_t* input)>& shownInput,
                            const std::function<bool(std::int32_t input, float* x, float* y)>& position);

HRESULT commitSlotPosition(const EditingSlots& slots, const SlotCommitPort& port);
// Adds a measurement for `target` at the current slot's clamped focus
// point. E_UNEXPECTED without a current slot.
HRESULT addMeasurementAtSlot(const EditingSlots& slots, const SlotCommitPort& port, std::int32_t target);

// --- The magnifier's frame ---

// The frame's colours: RGB(240, 240, 240) and RGB(240, 128, 128), both at
// alpha 240 and premultiplied.
inline constexpr std::uint32_t kEditFrameLight = 0xF0E1E1E1u;
inline constexpr std::uint32_t kEditFramePink = 0xF0E17878u;
// The box markers sit this far from the centre.
inline constexpr std::int32_t kCrosshairBoxOffset = 10;

// A 5 x 5 box centred on (x, y): the border in `border`, the inner 3 x 3 in
// `fill`; nothing at all unless 3 <= x, x + 4 <= width and likewise for y.
void drawBoxMarker(PixelBuffer buffer, std::int32_t x, std::int32_t y, std::uint32_t border, std::uint32_t fill);

// The crosshair over a magnified view, each line's pixels alternating the
// pair from `colour0`: a line through the middle row across the whole width
// and one through the middle column, a centred square of half side
// min(w, h) / 4, and box markers (border `colour0`, inside `colour1`) 10
// pixels left, right, above and below the centre. S_FALSE for an empty
// buffer.
HRESULT drawMagnifierCrosshair(PixelBuffer buffer, std::uint32_t colour0, std::uint32_t colour1);

// The frame of a view's edit target: light when its flag is set, else the
// pink line dashed with light.
HRESULT drawEditTargetFrame(PixelBuffer buffer, bool flag);

} // namespace vm
