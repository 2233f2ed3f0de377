// DefineDistanceImageTool: the image views' half of "Define Distance". The
// user presses the left button on a control-point measurement and drags onto
// a measurement of another control point, in the same image view or in
// another one; the release adds a distance constraint between the two points
// whose distance is still to be typed. While the drag runs, a dashed band
// joins the first measurement to the cursor (or to the second measurement
// under it) with the marker sprite at its ends. A right click in an idle
// image view stops the tool.
//
// The tool's state word and the count of attached define-distance tools
// belong to the program (one tool at a time). Only attaching (+1) and
// detaching (−1) move the count, so a tool made while others are still
// attached leaves it alone. While attached, the tool keeps pick mode off
// and raises the pick suspension.
//
// Everything outside the tool (the image views, their marker lists, the
// control-point store, the add-constraint command, pick mode, the stop) is
// reached through a DefineDistanceToolPort; an empty member is a missing
// service: a query answers nothing, an action is skipped.
//
// User-interface thread only.
#pragma once

#include "applications/app/context/image_view_registry.h"
#include "applications/document/controlpoints/control_point_store.h"
#include "applications/render/scene/marker_icons.h"
#include "applications/render/scene/view_input.h"
#include "applications/ui/control_point_image_tool.h"
#include "applications/ui/views2d/control_point_display_items.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace vm {

namespace DefineDistanceState {
inline constexpr std::uint32_t Idle = 0;
// Dragging from a first point.
inline constexpr std::uint32_t Dragging = 1;
// The right button was pressed while idle: the tool stops on the release.
inline constexpr std::uint32_t StopOnRelease = 2;
// Back to idle once no button is held.
inline constexpr std::uint32_t Finished = 3;
} // namespace DefineDistanceState

inline constexpr std::uint32_t kDefineDistancePriority = 2000;
// The band's two colours (ARGB, premultiplied).
inline constexpr std::uint32_t kDistanceBandLight = 0xF0F0F0F0u;
inline constexpr std::uint32_t kDistanceBandDark = 0x80000000u;
// The marker sprite drawn at the band's ends: the default group, hovered.
inline constexpr std::uint32_t kDistanceMarkerIcon = 1;

// The program's state word of the image tool, and the number of
// define-distance tools attached to views.
std::uint32_t defineDistanceState();
std::uint32_t defineDistanceActiveCount();

// An image view as the tool sees it: its context for the hit test (kind 0
// a photograph; positions in the view's client pixels) and where its client
// pixel (0, 0) lies on the screen, with the client's size.
struct DistanceImageView {
    ImageViewContext view;
    std::int32_t screenX = 0;
    std::int32_t screenY = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
};

// Everything the tool asks of the application.
struct DefineDistanceToolPort {
    // The image view of an event's host or of a registry window; a failure
    // for none.
    std::function<HRESULT(IUnknown* hostOrWindow, DistanceImageView* out)> viewOf;
    std::function<std::vector<DistanceImageView>()> imageViews;
    // A view's defined and suggested markers.
    std::function<HRESULT(const ImageViewContext& view, MeasurementDisplayLists* out)> collectLists;
    std::function<void()> invalidateImageViews;
    // The id of the point at a store index (-1 for none), and a reference
    // resolved to the store index it names now (-1 when gone).
    std::function<std::int32_t(std::int32_t index)> pointIdAt;
    std::function<std::int32_t(ControlPointRef& ref)> resolvePoint;
    // Posts the undoable addition of the constraint.
    std::function<HRESULT(const DistanceConstraint& record)> addConstraint;
    std::function<void()> leavePickMode;
    // Posts the stop of this tool (by kImageDistanceToolId).
    std::function<HRESULT()> postStop;
};

// The constraint the release adds between the store indices `a` and `b`:
// a distance not yet defined; an end of -1 carries its not-set flag.
DistanceConstraint imageDistanceConstraintRecord(std::int32_t a, std::int32_t b);

class DefineDistanceImageTool final
    : public ComObject<DefineDistanceImageTool, IViewInputHandler, IImageViewOverlayDrawer, IToolIdentity> {
public:
    // Also answers kImageDistanceToolId, by which the hosts remove it.
    HRESULT QueryInterface(const IID& iid, void** out) override;

    void init(DefineDistanceToolPort port);

    // Input.
    HRESULT getPriority(const ViewInputEvent* event, std::uint32_t* priority) override;
    HRESULT begin(const ViewInputEvent* event) override;
    HRESULT process(const ViewInputEvent* event) override;
    HRESULT end(IUnknown* view) override;
    HRESULT attach(IUnknown* owner) override;
    HRESULT detach(IUnknown* owner) override;
    bool wantsCapture() override { return true; }

    // Overlay: the band of a running drag over every image view.
    HRESULT drawImageOverlay(const ImageViewContext& entry, ImageDrawContext* paint) override;
    HRESULT drawPairOverlay(const ImageViewContext&, const ImageViewContext&, std::int32_t, ImageDrawContext*) override
    {
        return S_FALSE;
    }
    HRESULT onEvent(std::uint32_t, void*, bool* repaint) override
    {
        if (repaint)
            *repaint = false;
        return S_OK;
    }

    HRESULT getToolIdentifier(GUID* identifier) override;

    // With a second point set, posts the constraint between the two points
    // as they resolve now; S_FALSE without a second point.
    HRESULT createImageDistanceConstraint();

    const ControlPointRef& firstPoint() const { return first_; }
    const ControlPointRef& secondPoint() const { return second_; }
    std::int32_t secondPointIndex() const { return secondIndex_; }

private:
    struct ScreenPoint {
        float x = 0.0f;
        float y = 0.0f;
        IUnknown* window = nullptr; // identity only
    };
    // What a press in the idle state would start, made the state by `begin`.
    struct Pending {
        std::uint32_t state = DefineDistanceState::Idle;
        ControlPointRef first;
        ScreenPoint anchor;
    };

    std::uint32_t idlePriority(const ViewInputEvent& event, const DistanceImageView& view);
    ImageMeasurementHit hitTest(const DistanceImageView& view, std::int32_t x, std::int32_t y);
    void dragTo(const ViewInputEvent& event);
    void recordCursor(const ViewInputEvent& event);
    void invalidate();

    DefineDistanceToolPort port_;
    Pending pending_;
    ScreenPoint anchor_;
    ScreenPoint cursor_;
    ScreenPoint secondAt_;
    ControlPointRef first_;
    ControlPointRef second_;
    std::int32_t secondIndex_ = -1;
    ImageMeasurementHit secondHit_;
    MarkerBitmap marker_;
};

// The tool with one reference (E_POINTER, E_OUTOFMEMORY).
HRESULT createDefineDistanceImageTool(DefineDistanceToolPort port, DefineDistanceImageTool** out);

} // namespace vm
