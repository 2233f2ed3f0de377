// ControlPointPlacementTool: the tool of the 3-D views while ground-control
// pick mode is on. Hovering a view marks the surface point under the
// cursor; a point inside the reconstruction region becomes the store's
// suggestion point, starts the suggestion of its image measurements and
// fills the window's 2-D panes with the images that see it best. A click
// commits the suggestion as a control point, a right click ends pick mode,
// and leaving the view gives the panes back what they showed before.
//
// The tool is one object per switch-on of pick mode. It sits in a handler
// set of the 3-D views' router (its priority answer is where the hover
// runs), hears the application's events (the leave timer's ticks, a new
// layout, a pane that switched its client) and lends its pane slots to
// whoever draws in its panes. Everything outside it goes through a
// ControlPointPlacementPort.
//
// User-interface thread only; the suggestion itself runs on the
// background queue and is cancelled through its handle.
#pragma once

#include "applications/app/jobs/suggestions/suggestion_engine.h"
#include "applications/core/base/object_model.h"
#include "applications/core/tasks/app_event_listener.h"
#include "applications/core/tasks/task.h"
#include "applications/render/scene/view_input.h"
#include "applications/ui/control_point_navigation.h"
#include "applications/ui/control_point_view_slots.h"
#include "platform/guid.h"

#include <cstdint>
#include <functional>

namespace vm {

// The id the tool is known and removed by.
inline constexpr GUID kControlPointPlacementToolId = makeGuid("5CF80651-9882-4E8D-99FC-A6D0A0AF27A3");

// The pane slots a tool fills, for those who draw in its panes.
struct IViewSlotProvider : IUnknown {
    static constexpr IID IID_ = kControlPointPlacementToolId;
    // The tool's slot array (borrowed, valid until the tool's next event)
    // and the count filled. E_INVALIDARG for a null out.
    virtual HRESULT getViewSlots(ViewFocusSlot** slots, std::uint32_t* count) = 0;
};

namespace PlacementToolState {
inline constexpr std::uint32_t New = 0;
// On the stack, not over a view.
inline constexpr std::uint32_t Idle = 1;
// Over a 3-D view.
inline constexpr std::uint32_t Active = 2;
inline constexpr std::uint32_t Detached = 3;
} // namespace PlacementToolState

namespace PlacementToolPriority {
inline constexpr std::uint32_t Move = 1;
inline constexpr std::uint32_t Press = 1000;
inline constexpr std::uint32_t RightPress = 4000;
inline constexpr std::uint32_t WheelPreferred = 3001;
inline constexpr std::uint32_t WheelWithKeys = 1001;
inline constexpr std::uint32_t WheelOther = 1;
} // namespace PlacementToolPriority

// The application events the tool answers.
namespace PlacementToolEvent {
// A tick of the leave timer.
inline constexpr std::uint32_t LeaveTimer = 0x7000;
// A layout was applied.
inline constexpr std::uint32_t LayoutApplied = 0x5005;
// A pane switched its client (a ClientSwitchRecord).
inline constexpr std::uint32_t PaneClientSwitched = 0x5027;
// Broadcast after every hover: the suggestion point moved or went.
inline constexpr std::uint32_t SuggestionPointMoved = 0x5809;
} // namespace PlacementToolEvent

// The hint texts shown once per switch-on when the layout has too few
// 2-D panes.
namespace PlacementToolHint {
inline constexpr std::uint32_t Title = 6634;
inline constexpr std::uint32_t NoImagePane = 6635;
inline constexpr std::uint32_t OneImagePane = 6636;
} // namespace PlacementToolHint

inline constexpr std::uint32_t kPlacementLeaveTimerMs = 25;
inline constexpr float kPlacementWheelSpeed = 0.001f;

// The surface point under the cursor: in the coordinates of the
// "reconstruction\geometry" node, with whether a model part was hit.
struct PlacementHit {
    float point[3] = {0.0f, 0.0f, 0.0f};
    bool modelPart = false;
};

// Whether `point` lies in the unit box [-1, 1]^3 after `toUnitBox`
// (row-major, applied to the column (x, y, z, 1); a fourth row that
// is not (0, 0, 0, 1) divides).
bool insideUnitBox(const double toUnitBox[16], const float point[3]);

// Everything the tool asks of the application. An empty query answers
// nothing (false, -1, E_NOTIMPL for a step that must succeed); an empty
// action is skipped.
struct ControlPointPlacementPort {
    // The tool bids only with a valid current component (its index below
    // the component count, read under the component lock) and with
    // "sfmEnableAutoSuggestions" on.
    std::function<bool()> hasCurrentComponent;
    std::function<bool()> autoSuggestions;

    // The geometry under pixel (x, y) of the view; S_FALSE when nothing
    // was hit.
    std::function<HRESULT(IUnknown* view, std::int32_t x, std::int32_t y, PlacementHit* hit)> pickGeometry;
    // The current component's region as the map into its unit box; S_FALSE
    // without a region (every point is inside).
    std::function<HRESULT(double toUnitBox[16])> regionUnitBox;

    // The cursor marker: attached (a stale node replaced), placed at the
    // point in the view, hidden or shown, made to follow a view's camera
    // (null: none), removed from the scene.
    std::function<HRESULT()> attachMarker;
    std::function<HRESULT(IUnknown* view, const float point[3], bool modelPart)> showMarker;
    std::function<void(bool hidden)> setMarkerHidden;
    std::function<void(IUnknown* view)> followView;
    std::function<void()> removeMarker;
    // The lines from the suggestion point to its cameras.
    std::function<void(bool hidden)> setRelationsHidden;
    std::function<void()> removeRelations;

    // The panes: taken over into the set's slots (`count` the slots
    // filled), given back (the set emptied), and the cameras chosen for
    // the store's suggestion point seen from the view and assigned to the
    // slots (`count` becomes the slots done when one fails).
    std::function<HRESULT(ViewSlotSet& set)> takePanes;
    std::function<HRESULT(ViewSlotSet& set)> releasePanes;
    std::function<HRESULT(IUnknown* view, ViewSlotSet& set, bool accommodate)> assignCameras;
    // The view's window exists and its pane is a 3-D one.
    std::function<bool(IUnknown* view)> isSceneView;
    // Whether an event's parameter (a pane's client switch) names the view.
    std::function<bool(IUnknown* view, void* parameter)> namesView;

    // The leave timer: records the view window's rectangle and ticks
    // `listener` with LeaveTimer every 25 ms; whether the cursor is still
    // in the recorded rectangle.
    std::function<HRESULT(IUnknown* view, IAppEventListener* listener)> startLeaveTimer;
    std::function<void()> stopLeaveTimer;
    std::function<bool()> cursorInView;

    // The hint (its text id) and the broadcast after a hover.
    std::function<void(std::uint32_t textId)> postHint;
    std::function<void()> broadcastSuggestionMoved;

    // The store's suggestion point with the current component's id (null
    // clears it), whether there is one, and the suggestion of its image
    // measurements on the background queue with its cancel handle.
    std::function<void(const float* point)> setSuggestionPoint;
    std::function<bool()> hasSuggestionPoint;
    std::function<HRESULT(const float point[3], ISuggestionControl** control)> startSuggestion;

    // The commit: the id of the one selected control point that exists and
    // has neither defined nor suggested measurements (else -1), and the
    // commit of the store's suggestion point into it (-1: a new point).
    std::function<std::int32_t()> emptySelectedPoint;
    std::function<HRESULT(std::int32_t pointId)> commitSuggestion;

    // Pick mode off, and a redraw of every pane.
    std::function<void()> leavePickMode;
    std::function<void()> redrawPanes;
};

class ControlPointPlacementTool final
    : public ComObject<ControlPointPlacementTool, IViewInputHandler, IViewCursorProvider, IAppEventListener,
                       IViewSlotProvider, IToolIdentity> {
public:
    // `wheelZoom` (held) takes the wheel; null makes the navigation's
    // wheel zoom at kPlacementWheelSpeed.
    HRESULT init(ControlPointPlacementPort port, IViewInputHandler* wheelZoom);

    // IViewInputHandler: the priority is the bid (a move over the view
    // hovers at once), `process` the press and wheel handling; every run
    // is one event long.
    HRESULT process(const ViewInputEvent* event) override;
    HRESULT begin(const ViewInputEvent*) override { return S_OK; }
    HRESULT end(IUnknown*) override { return S_OK; }
    HRESULT getPriority(const ViewInputEvent* event, std::uint32_t* priority) override;
    HRESULT attach(IUnknown* owner) override;
    HRESULT detach(IUnknown* owner) override;
    bool wantsCapture() override { return false; }

    // IViewCursorProvider: no cursor of its own; keys pass.
    HRESULT getCursor(IUnknown*, std::uint32_t* cursor, std::uint32_t* priority) override;
    HRESULT onKey(const ViewKeyEvent*) override { return S_FALSE; }

    // IAppEventListener: the leave timer, and the view messages below.
    HRESULT onAppEvent(std::uint32_t code, void* data) override;
    // A new layout, or a client switch of the tool's own view, ends the
    // activation. Only while active; `*handled` (may be null) is set false.
    HRESULT onViewMessage(std::uint32_t code, void* parameter, bool* handled);

    // IViewSlotProvider
    HRESULT getViewSlots(ViewFocusSlot** slots, std::uint32_t* count) override;
    // IToolIdentity: kControlPointPlacementToolId.
    HRESULT getToolIdentifier(GUID* identifier) override;

    std::uint32_t state() const { return state_; }
    std::uint32_t slotCount() const { return set_.count; }
    bool hintShown() const { return hintShown_; }
    std::uint16_t reentrancy() const { return reentrancy_; }
    IUnknown* activeView() const { return view_.get(); }

private:
    friend class ComObject<ControlPointPlacementTool, IViewInputHandler, IViewCursorProvider, IAppEventListener,
                           IViewSlotProvider, IToolIdentity>;
    ~ControlPointPlacementTool() override;

    HRESULT activate(IUnknown* view);
    HRESULT deactivate();
    HRESULT hover(const ViewInputEvent& event);
    void publish(bool inside, const float point[3]);
    HRESULT refresh();
    HRESULT click(const ViewInputEvent& event);
    HRESULT wheel(const ViewInputEvent& event);
    void cancelSuggestion();
    void releaseSlots();
    std::uint32_t wheelPriority(std::uint32_t modifiers) const;

    // Raised around every handler, lowered (not below 0) on its way out.
    class Entered;

    ControlPointPlacementPort port_;
    Holder<ISuggestionControl> pending_;
    std::uint32_t state_ = PlacementToolState::New;
    std::uint16_t reentrancy_ = 0;
    bool hintShown_ = false;
    bool timerRunning_ = false;
    // The taken-over panes with their slots and proposals.
    ViewSlotSet set_;
    // The modifiers that bid most for the wheel: none, and Shift alone.
    std::uint32_t wheelMasks_[2] = {0, ViewInputModifier::Shift};
    Holder<IViewInputHandler> wheelZoom_;
    // The view of the activation, and the view the marker follows.
    Holder<IUnknown> view_;
    Holder<IUnknown> followed_;
};

HRESULT createControlPointPlacementTool(ControlPointPlacementPort port, ControlPointPlacementTool** out,
                                        IViewInputHandler* wheelZoom = nullptr);

// --- Starting and stopping the tool ---

// Whether the 2-D panes turn with the 3-D view while they follow a
// suggestion; initially true. One switch for the process, the 3-D views'
// commands toggle it.
bool accommodateViewsToSuggestions();
void setAccommodateViewsToSuggestions(bool on);

// Makes a tool over `port` (wheel speed 0.001) and posts its push through
// `push` to the main queue. E_UNEXPECTED without queues or a push.
HRESULT startControlPointPlacementTool(IAppQueues* queues, ControlPointPlacementPort port,
                                       std::function<HRESULT(IViewInputHandler* tool)> push);

// A task that removes the tool known by `id` through `removeById`; the
// task answers E_FAIL when no tool was removed. E_POINTER for a null out,
// E_INVALIDARG without a remover.
HRESULT createStopToolTask(const GUID& id, std::function<bool(const GUID& id)> removeById, ITask** out);

} // namespace vm
