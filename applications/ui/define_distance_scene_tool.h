// DefineDistanceSceneTool: the 3-D views' half of "Define Distance". The
// user drags from a control point (or any surface point) to another point;
// a white line "distanceLine" with its length in metres follows the cursor,
// and the release creates the distance constraint between the two ends,
// ends that are not control points becoming new ones. A right click while
// no drag runs switches both define-distance tools off.
//
// The tool owns its line node (under "reconstruction\geometry" while it is
// attached), its two node filters and its leave timer, which ends a drag
// once the cursor has left the view it was last bound to. Everything else
// (the picks, the cursor marker, the view's projection and window, the
// highlight holder, the store, the command) is reached through a
// DefineDistanceScenePort; an empty member is a missing service: a query
// answers nothing, an action is skipped. The port lives in the tool, so
// its members must not hold the tool.
//
// User-interface thread only.
#pragma once

#include "applications/app/context/member_interfaces.h"
#include "applications/core/tasks/app_event_listener.h"
#include "applications/document/component/component.h"
#include "applications/document/controlpoints/control_point_store.h"
#include "applications/render/scene/geometry_batch_node.h"
#include "applications/render/scene/scene_interfaces.h"
#include "applications/render/scene/view_input.h"
#include "applications/ui/frame_support.h"
#include "applications/ui/scene_distance_label.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace vm {

inline constexpr char16_t kDistanceLineNodeName[] = u"distanceLine";
inline constexpr char16_t kDistanceLineParentPath[] = u"reconstruction\\geometry";
inline constexpr std::uint32_t kDistanceLineColour = 0xFFFFFFFFu;
// The line node's display flags: never picked, and hidden while no drag
// shows it.
inline constexpr std::uint32_t kDistanceLineShown = NodeDisplayFlags::NotPickable;
inline constexpr std::uint32_t kDistanceLineHidden = NodeDisplayFlags::NotPickable | NodeDisplayFlags::Hidden;

// The priorities the tool bids.
inline constexpr std::uint32_t kSceneDistanceRightPriority = 4000;
inline constexpr std::uint32_t kSceneDistancePriority = 1000;

// The application events the tool answers.
namespace SceneDistanceEvent {
inline constexpr std::uint32_t ComponentsReplaced = 0x5080;
inline constexpr std::uint32_t ComponentsRemoved = 0x5081;
// A tick of the leave timer.
inline constexpr std::uint32_t LeaveTimer = 0x7000;
} // namespace SceneDistanceEvent

// The batch the control-point markers are drawn in; a hit there names the
// control point by its id.
inline constexpr char16_t kControlPointMarkerNodeName[] = u"gcpPointCloud";

// A pick of the geometry under a pixel.
struct ScenePointPick {
    // World position.
    float point[3] = {};
    // The hit lies on a part of a model.
    bool modelPart = false;
};

struct DefineDistanceScenePort {
    // The leave timer's ticks and the cursor it tests (borrowed; both
    // outlive the tool).
    ITimerHost* timers = nullptr;
    const IInputState* input = nullptr;

    // The scene the line node joins, and the glyphs of its label (both with
    // a reference; no glyphs draw no label).
    std::function<HRESULT(IRenderScene** out)> scene;
    std::function<HRESULT(IGlyphSource** out)> labelGlyphs;
    // The application context's listener list.
    std::function<HRESULT(IAppEventListener* listener)> addListener;
    std::function<HRESULT(IAppEventListener* listener)> removeListener;

    // An event's view (its host): the world-to-clip matrix with the
    // viewport, and its window's rectangle in screen coordinates.
    std::function<HRESULT(IUnknown* view, SceneViewProjection* out)> viewProjection;
    std::function<HRESULT(IUnknown* view, HoverRect* out)> viewScreenRect;

    // The hover pick: the ray through the event's pixel into the view's
    // scene with `filter`, the record prepared by the port.
    std::function<HRESULT(const ViewInputEvent& event, INodeFilter* filter, PickRecord* record)> hoverPick;
    // The geometry picker bound to the event's view and camera, picking at
    // its pixel through `filter`; S_FALSE when nothing was hit.
    std::function<HRESULT(const ViewInputEvent& event, INodeFilter* filter, ScenePointPick* out)> pickSurface;

    // The cursor marker at a world point of the view, and its removal.
    std::function<HRESULT(IUnknown* view, const float point[3], bool modelPart)> showCursorMarker;
    std::function<void()> hideCursorMarker;

    // The highlight holder: the ids of the control-point set it holds, and
    // a one-id control-point set put into it (-1: the holder is emptied).
    std::function<std::vector<std::int32_t>()> highlightedControlPoints;
    std::function<HRESULT(std::int32_t id)> highlightControlPoint;

    // The control-point store and the current component (references;
    // either may come back null).
    std::function<HRESULT(IControlPointStore** out)> store;
    std::function<HRESULT(IComponent** out)> currentComponent;

    // Submits "Creates Distance Constraint from 3d." for the two ends (an
    // id of -1 makes its end a new point).
    std::function<HRESULT(std::int32_t startId, std::int32_t endId, const float start[4], const float end[4])>
        submitDistance;
    // Switches both define-distance tools off, as the ribbon command does.
    std::function<HRESULT()> stopDistanceTools;
    std::function<void()> redrawViews;
};

// The position a drag from this control point starts at: the triangulated
// position when the point is triangulated, else its suggested position
// when it has one, divided by w. False when it has neither.
bool controlPointDragPosition(const ControlPoint& point, double out[3]);

class DefineDistanceSceneTool final : public ComObject<DefineDistanceSceneTool, IViewInputHandler, IViewCursorProvider,
                                                       IImageViewOverlay, IAppEventListener, IToolIdentity> {
public:
    DefineDistanceSceneTool();
    ~DefineDistanceSceneTool() override;

    // E_UNEXPECTED when the leave timer exists, E_FAIL when it cannot be
    // made (no timer host); E_OUTOFMEMORY for the filters.
    HRESULT init(DefineDistanceScenePort port);

    // Input. `process` answers S_OK while a drag runs, else S_FALSE.
    HRESULT process(const ViewInputEvent* event) override;
    HRESULT begin(const ViewInputEvent* event) override;
    HRESULT end(IUnknown*) override { return S_OK; }
    HRESULT getPriority(const ViewInputEvent* event, std::uint32_t* priority) override;
    // Makes the line node (hidden) under the geometry group and listens to
    // the application; the failure of the node comes back after the
    // listener was added.
    HRESULT attach(IUnknown* owner) override;
    HRESULT detach(IUnknown* owner) override;
    bool wantsCapture() override { return false; }

    // No cursor of its own; keys pass.
    HRESULT getCursor(IUnknown*, std::uint32_t* cursor, std::uint32_t* priority) override;
    HRESULT onKey(const ViewKeyEvent*) override { return S_OK; }

    HRESULT onAppEvent(std::uint32_t code, void* data) override;
    HRESULT getToolIdentifier(GUID* identifier) override;

    bool dragging() const { return dragging_; }
    const float* startPoint() const { return start_; }
    const float* endPoint() const { return end_; }
    std::int32_t startControlPoint() const { return startId_; }
    std::int32_t hoveredControlPoint() const { return hoveredId_; }
    IUnknown* boundView() const { return view_.get(); }
    // The line node while attached (no reference), null otherwise.
    IGeometryBatch* lineNode() const { return line_.get(); }
    INodeFilter* hoverFilter() const { return hoverFilter_.get(); }
    INodeFilter* pickFilter() const { return pickFilter_.get(); }

private:
    class LeaveTicks final : public HoverHandler {
    public:
        explicit LeaveTicks(DefineDistanceSceneTool* tool) : tool_(tool) {}
        void onHoverTimer(std::int32_t) override { tool_->onLeaveTimer(); }

    private:
        DefineDistanceSceneTool* tool_;
    };

    HRESULT onSceneDragStart(const ViewInputEvent& event);
    HRESULT onSceneMove(const ViewInputEvent& event);
    void updateHover(const ViewInputEvent& event);
    HRESULT pickScenePoint(const ViewInputEvent& event, float out[4]);
    HRESULT updateDistanceLine(IUnknown* view);
    HRESULT drawDistanceLabel(IUnknown* view);
    HRESULT finishSceneDrag(const ViewInputEvent& event);
    void createDistanceConstraintFrom3D();
    void resetSceneTool();
    void bindView(IUnknown* view);
    void refreshCursorMarker(const ViewInputEvent& event);
    bool startPosition(std::int32_t id, float out[4]);
    HRESULT createLineNode();
    void removeLineNode();
    void onLeaveTimer();
    bool cursorInView() const;
    void redraw();

    DefineDistanceScenePort port_;
    LeaveTicks leaveTicks_;
    std::unique_ptr<HoverTracker> leaveTimer_;
    Holder<INodeFilter> hoverFilter_;
    Holder<INodeFilter> pickFilter_;
    Holder<IGeometryBatch> line_;
    Holder<ISceneGroup> lineParent_;
    float start_[4] = {0, 0, 0, 0};
    float end_[4] = {0, 0, 0, 0};
    std::int32_t startId_ = -1;
    std::int32_t hoveredId_ = -1;
    bool dragging_ = false;
    bool listening_ = false;
    // The view last bound and its window's rectangle, when it has one.
    Holder<IUnknown> view_;
    HoverRect viewRect_;
    bool viewRectKnown_ = false;
};

// The tool with one reference; the failures of `init`.
HRESULT createDefineDistanceSceneTool(DefineDistanceScenePort port, DefineDistanceSceneTool** out);

} // namespace vm
