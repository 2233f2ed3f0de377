/*
 * Turns hover, press and wheel events into calls on the port, driven by a small state machine.
 * After attach, the first bid in getPriority activates the tool for that view, and a move bid
 * already does the hover; process handles presses and the wheel and relies on an earlier bid. A
 * hover picks a point, publishes it and refreshes the panes. The leave timer, a new layout, a
 * client switch or detach undoes the activation. The handlers share the state, the taken panes and
 * the handle of the running suggestion.
 */
#include "applications/ui/control_point_placement_tool.h"

#include "applications/app/context/context_tasks.h"
#include "applications/render/tools/navigation_handlers.h"

#include <cmath>
#include <utility>

namespace vm {

namespace {

bool& accommodationFlag()
{
    static bool flag = true;
    return flag;
}

constexpr double kUnitBoxHalfSide = 1.0;

} // namespace

bool insideUnitBox(const double toUnitBox[16], const float point[3])
{
    const double p[4] = {point[0], point[1], point[2], 1.0};
    double q[4] = {};
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            q[r] += toUnitBox[r * 4 + c] * p[c];
    // A zero, infinite or NaN divisor counts as outside, so the division below has a finite,
    // non-zero divisor.
    if (!(q[3] != 0.0) || !std::isfinite(q[3]))
        return false;
    // The comparison is negated so that a NaN coordinate is rejected too. The faces belong to the
    // box: with a divisor of 2, x = 2 gives 1 and is inside, while x = 3 gives 1.5 and is outside.
    for (int i = 0; i < 3; ++i)
        if (!(std::fabs(q[i] / q[3]) <= kUnitBoxHalfSide))
            return false;
    return true;
}

// Marks a running handler for the length of its scope. Whether the handler is the outermost is
// read before the count is raised, so one that starts while another still runs sees a count of 1
// or more and is not outer.
class ControlPointPlacementTool::Entered {
public:
    explicit Entered(std::uint16_t& count) : count_(count), outer_(count == 0)
    {
        if (count_ < 0xFFFFu)
            ++count_;
    }
    ~Entered()
    {
        if (count_ > 0)
            --count_;
    }
    Entered(const Entered&) = delete;
    Entered& operator=(const Entered&) = delete;
    // No other handler of the tool was running when this one began.
    bool outer() const { return outer_; }

private:
    std::uint16_t& count_;
    bool outer_;
};

HRESULT ControlPointPlacementTool::init(ControlPointPlacementPort port, IViewInputHandler* wheelZoom)
{
    port_ = std::move(port);
    if (wheelZoom)
        wheelZoom_ = Holder<IViewInputHandler>(wheelZoom);
    else
        VM_RETURN_IF_FAILED(createWheelZoomHandler(wheelZoom_.put(), kPlacementWheelSpeed));
    return S_OK;
}

ControlPointPlacementTool::~ControlPointPlacementTool()
{
    cancelSuggestion();
    // The timer was started with this object as its listener, so it has to stop before the object
    // is gone.
    if (timerRunning_ && port_.stopLeaveTimer)
        port_.stopLeaveTimer();
}

// --- Bids and events ---

std::uint32_t ControlPointPlacementTool::wheelPriority(std::uint32_t modifiers) const
{
    // An exact match is sought over all masks before a partial one. With masks 0 and Shift, no
    // keys or Shift alone bids 3001; Shift plus another key matches neither exactly, but contains
    // a mask and bids 1001.
    for (const std::uint32_t mask : wheelMasks_)
        if (modifiers == mask)
            return PlacementToolPriority::WheelPreferred;
    for (const std::uint32_t mask : wheelMasks_)
        if ((modifiers & mask) == mask)
            return PlacementToolPriority::WheelWithKeys;
    return PlacementToolPriority::WheelOther;
}

HRESULT ControlPointPlacementTool::getPriority(const ViewInputEvent* event, std::uint32_t* priority)
{
    if (!event || !priority)
        return E_POINTER;
    const Entered entered(reentrancy_);
    *priority = ViewInputPriority::NotInterested;
    // Both queries must be present and answer true; otherwise the tool makes no bid and does not
    // activate.
    if (!port_.hasCurrentComponent || !port_.hasCurrentComponent() || !port_.autoSuggestions ||
        !port_.autoSuggestions())
        return S_FALSE;
    if (state_ == PlacementToolState::Idle)
        VM_RETURN_IF_FAILED(activate(event->host));
    // Before attach or after detach the tool stays uninterested, and no bid can activate it.
    if (state_ != PlacementToolState::Active)
        return S_OK;
    switch (event->kind) {
    // The hover runs as part of bidding, whichever handler wins the event. The bid is stored
    // first, so it stands even when the hover fails.
    case ViewInputKind::Move:
        *priority = PlacementToolPriority::Move;
        return hover(*event);
    case ViewInputKind::Click:
        *priority = (event->modifiers & ViewInputModifier::RightButton) ? PlacementToolPriority::RightPress
                                                                        : PlacementToolPriority::Press;
        return S_OK;
    case ViewInputKind::Wheel:
        *priority = wheelPriority(event->modifiers);
        return S_OK;
    default:
        return S_OK;
    }
}

HRESULT ControlPointPlacementTool::process(const ViewInputEvent* event)
{
    if (!event)
        return E_POINTER;
    const Entered entered(reentrancy_);
    if (state_ != PlacementToolState::Active)
        return E_UNEXPECTED;
    HRESULT hr = S_OK;
    if (event->kind == ViewInputKind::Click)
        hr = click(*event);
    else if (event->kind == ViewInputKind::Wheel)
        hr = wheel(*event);
    // Each event is a run of its own: the next one is bid for anew.
    return FAILED(hr) ? hr : S_FALSE;
}

HRESULT ControlPointPlacementTool::attach(IUnknown*)
{
    const Entered entered(reentrancy_);
    state_ = PlacementToolState::Idle;
    return S_OK;
}

HRESULT ControlPointPlacementTool::detach(IUnknown*)
{
    const Entered entered(reentrancy_);
    const HRESULT hr = state_ == PlacementToolState::Active ? deactivate() : S_OK;
    // Set after the deactivation, which itself leaves the state at Idle; in the other order the
    // next bid could activate a removed tool.
    state_ = PlacementToolState::Detached;
    return hr;
}

HRESULT ControlPointPlacementTool::getCursor(IUnknown*, std::uint32_t* cursor, std::uint32_t* priority)
{
    if (!cursor || !priority)
        return E_POINTER;
    *cursor = 0;
    *priority = 0;
    return S_OK;
}

HRESULT ControlPointPlacementTool::onAppEvent(std::uint32_t code, void* data)
{
    if (code == PlacementToolEvent::LayoutApplied || code == PlacementToolEvent::PaneClientSwitched)
        return onViewMessage(code, data, nullptr);
    if (code != PlacementToolEvent::LeaveTimer)
        return S_OK;
    const Entered entered(reentrancy_);
    // A tick that arrives inside another handler is dropped, because deactivating there would
    // release the view and panes that handler is still using. A later tick checks again.
    if (!entered.outer() || state_ != PlacementToolState::Active)
        return S_OK;
    // Without this query, a tick counts as the cursor having left.
    if (port_.cursorInView && port_.cursorInView())
        return S_OK;
    return deactivate();
}

HRESULT ControlPointPlacementTool::onViewMessage(std::uint32_t code, void* parameter, bool* handled)
{
    const Entered entered(reentrancy_);
    if (state_ != PlacementToolState::Active)
        return S_OK;
    if (handled)
        *handled = false;
    if (code == PlacementToolEvent::LayoutApplied)
        return deactivate();
    // Switches in other panes are ignored; only one that names the activation's view ends it.
    if (code == PlacementToolEvent::PaneClientSwitched && port_.namesView && port_.namesView(view_.get(), parameter))
        return deactivate();
    return S_OK;
}

HRESULT ControlPointPlacementTool::getViewSlots(ViewFocusSlot** slots, std::uint32_t* count)
{
    if (!slots || !count)
        return E_INVALIDARG;
    *slots = set_.slots.data();
    *count = set_.count;
    return S_OK;
}

HRESULT ControlPointPlacementTool::getToolIdentifier(GUID* identifier)
{
    if (!identifier)
        return E_POINTER;
    *identifier = kControlPointPlacementToolId;
    return S_OK;
}

// --- Activation ---

HRESULT ControlPointPlacementTool::activate(IUnknown* view)
{
    if (state_ != PlacementToolState::Idle)
        return E_UNEXPECTED;
    if (!port_.attachMarker)
        return E_NOTIMPL;
    // The marker comes first: if attaching it fails, no panes or timer have to be undone.
    VM_RETURN_IF_FAILED(port_.attachMarker());
    HRESULT hr = port_.takePanes ? port_.takePanes(set_) : S_OK;
    // Limits a count reported by the callback to the slots that exist, since the count is handed
    // out with the array.
    if (set_.count > kViewSlotCapacity)
        set_.count = kViewSlotCapacity;
    // The timer is required, because its ticks are how the tool notices that the cursor has left
    // the view.
    if (SUCCEEDED(hr))
        hr = port_.startLeaveTimer ? port_.startLeaveTimer(view, this) : E_NOTIMPL;
    if (FAILED(hr)) {
        // A half-made activation would take the panes again at the next
        // bid and lose what they showed.
        releaseSlots();
        if (port_.removeMarker)
            port_.removeMarker();
        return hr;
    }
    timerRunning_ = true;
    // The flag outlives deactivation, so entering a view again does not repeat the hint. Two or
    // more panes give no hint and leave the flag unset.
    if (set_.count <= 1 && !hintShown_) {
        if (port_.postHint)
            port_.postHint(set_.count == 0 ? PlacementToolHint::NoImagePane : PlacementToolHint::OneImagePane);
        hintShown_ = true;
    }
    view_ = Holder<IUnknown>(view);
    // Reached only when every step succeeded; after a failure the state is still Idle and the next
    // bid tries again.
    state_ = PlacementToolState::Active;
    return S_OK;
}

HRESULT ControlPointPlacementTool::deactivate()
{
    if (state_ != PlacementToolState::Active)
        return E_UNEXPECTED;
    // The timer stops before anything is taken down, and the state becomes Idle last, when the
    // tool is ready for another activation.
    if (timerRunning_ && port_.stopLeaveTimer)
        port_.stopLeaveTimer();
    timerRunning_ = false;
    cancelSuggestion();
    if (port_.removeMarker)
        port_.removeMarker();
    if (port_.removeRelations)
        port_.removeRelations();
    if (port_.setSuggestionPoint)
        port_.setSuggestionPoint(nullptr);
    releaseSlots();
    if (port_.followView)
        port_.followView(nullptr);
    followed_.reset();
    view_.reset();
    state_ = PlacementToolState::Idle;
    return S_OK;
}

void ControlPointPlacementTool::cancelSuggestion()
{
    if (pending_) {
        pending_->cancel();
        pending_.reset();
    }
}

void ControlPointPlacementTool::releaseSlots()
{
    if (port_.releasePanes)
        (void)port_.releasePanes(set_);
    // Empty whatever the release left, so that nothing taken stays held.
    set_ = ViewSlotSet{};
}

// --- Hover ---

HRESULT ControlPointPlacementTool::hover(const ViewInputEvent& event)
{
    if (state_ != PlacementToolState::Active)
        return E_UNEXPECTED;
    // The running suggestion belongs to the previous point, so it is cancelled even when this pick
    // hits nothing.
    cancelSuggestion();
    PlacementHit hit;
    const HRESULT picked = port_.pickGeometry ? port_.pickGeometry(event.host, event.x, event.y, &hit) : E_NOTIMPL;
    // S_FALSE is a miss and not an error, so only S_OK counts as a hit.
    bool inside = picked == S_OK;
    if (inside && port_.regionUnitBox) {
        double toUnitBox[16] = {};
        const HRESULT region = port_.regionUnitBox(toUnitBox);
        // Without a region (S_FALSE) every hit is inside; a failed query counts as outside, so no
        // point is published.
        inside = region == S_FALSE || (region == S_OK && insideUnitBox(toUnitBox, hit.point));
    }
    HRESULT shown = E_FAIL;
    if (inside)
        shown = port_.showMarker ? port_.showMarker(event.host, hit.point, hit.modelPart) : E_NOTIMPL;
    // The result starts as a failure, so a miss or a point outside the region hides the marker as
    // well.
    if (FAILED(shown) && port_.setMarkerHidden)
        port_.setMarkerHidden(true);
    publish(inside, hit.point);
    if (port_.followView)
        port_.followView(event.host);
    followed_ = Holder<IUnknown>(event.host);
    const HRESULT refreshed = refresh();
    // The pick's failure is returned ahead of the refresh's, but only after the old point has been
    // cleared and the panes refreshed.
    return FAILED(picked) ? picked : refreshed;
}

// Stores or clears the point before the broadcast, so listeners that look it up find the new
// state. A suggestion that fails to start is not reported: the point stays and can still be
// committed.
void ControlPointPlacementTool::publish(bool inside, const float point[3])
{
    if (inside) {
        if (port_.setSuggestionPoint)
            port_.setSuggestionPoint(point);
        if (port_.startSuggestion && FAILED(port_.startSuggestion(point, pending_.put())))
            pending_.reset();
    } else if (port_.setSuggestionPoint) {
        port_.setSuggestionPoint(nullptr);
    }
    if (port_.broadcastSuggestionMoved)
        port_.broadcastSuggestionMoved();
}

HRESULT ControlPointPlacementTool::refresh()
{
    if (state_ != PlacementToolState::Active)
        return E_UNEXPECTED;
    // Nothing has been hovered in this activation yet, so there is no view to choose cameras for.
    if (!followed_)
        return S_FALSE;
    if (!port_.isSceneView || !port_.isSceneView(followed_.get()))
        return S_OK;
    // The store is asked instead of the last hover, so a call from the wheel also sees a point
    // cleared elsewhere.
    const bool suggested = port_.hasSuggestionPoint && port_.hasSuggestionPoint();
    if (port_.setMarkerHidden)
        port_.setMarkerHidden(!suggested);
    if (port_.setRelationsHidden)
        port_.setRelationsHidden(!suggested);
    if (!suggested) {
        // The panes go back while the activation goes on, so the timer and marker stay in place.
        releaseSlots();
        return S_OK;
    }
    if (!port_.assignCameras)
        return E_NOTIMPL;
    // The switch is read at each refresh, so toggling it takes effect at the next hover or wheel
    // turn.
    return port_.assignCameras(followed_.get(), set_, accommodateViewsToSuggestions());
}

// --- Presses and the wheel ---

HRESULT ControlPointPlacementTool::click(const ViewInputEvent& event)
{
    if (event.modifiers == ViewInputModifier::RightButton) {
        if (port_.leavePickMode)
            port_.leavePickMode();
        if (port_.redrawPanes)
            port_.redrawPanes();
        return S_OK;
    }
    // A click with no suggestion point is accepted and does nothing.
    if (!port_.hasSuggestionPoint || !port_.hasSuggestionPoint())
        return S_OK;
    // With no suitable selected point the target is -1, which makes the commit create a new point.
    const std::int32_t target = port_.emptySelectedPoint ? port_.emptySelectedPoint() : -1;
    return port_.commitSuggestion ? port_.commitSuggestion(target) : E_NOTIMPL;
}

HRESULT ControlPointPlacementTool::wheel(const ViewInputEvent& event)
{
    if (wheelZoom_) {
        HRESULT hr = wheelZoom_->begin(&event);
        // The zoom handler's end runs only after a successful begin, and then even when its
        // processing failed, so its run is never left open.
        if (SUCCEEDED(hr)) {
            hr = wheelZoom_->process(&event);
            (void)wheelZoom_->end(event.host);
        }
        VM_RETURN_IF_FAILED(hr);
    }
    // The zoom may have changed the view, so the cameras are chosen again for the same point.
    return refresh();
}

HRESULT createControlPointPlacementTool(ControlPointPlacementPort port, ControlPointPlacementTool** out,
                                        IViewInputHandler* wheelZoom)
{
    return createObject<ControlPointPlacementTool, ControlPointPlacementTool>(out, std::move(port), wheelZoom);
}

// --- Starting and stopping ---

bool accommodateViewsToSuggestions() { return accommodationFlag(); }

void setAccommodateViewsToSuggestions(bool on) { accommodationFlag() = on; }

HRESULT startControlPointPlacementTool(IAppQueues* queues, ControlPointPlacementPort port,
                                       std::function<HRESULT(IViewInputHandler* tool)> push)
{
    if (!queues || !push)
        return E_UNEXPECTED;
    Holder<ControlPointPlacementTool> tool;
    VM_RETURN_IF_FAILED(createControlPointPlacementTool(std::move(port), tool.put()));
    // The captured holder keeps the tool alive until the posted call runs, after this function's
    // own holder is gone. The push receives a bare pointer.
    return postMainCall(*queues, [tool, push = std::move(push)] { return push(tool.get()); });
}

HRESULT createStopToolTask(const GUID& id, std::function<bool(const GUID& id)> removeById, ITask** out)
{
    if (!out)
        return E_POINTER;
    if (!removeById)
        return E_INVALIDARG;
    // The id is copied into the task, because the caller's reference may no longer be valid when
    // the task runs.
    return createCallTask(out, [id, remove = std::move(removeById)] { return remove(id) ? S_OK : E_FAIL; });
}

} // namespace vm
