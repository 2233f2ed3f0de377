// The 3-D placement tool as the window runs it: a handler set of its own
// in the 3-D views' router, which the pick mode's placement hook fills
// (the push of a new tool when the mode goes on, its removal by id when it
// goes off, both on the main queue), and the tool's port filled from the
// application's services (the store's suggestion point, the suggestion
// run and its commit, the selection, the scene's relation lines, the
// hint, the broadcast, the settings) and the window (the 3-D view widgets,
// the leave timer over the timer host and the cursor).
//
// The cursor marker and the geometry pick come from the window's surface
// picking (a picker and a marker of each tool's own), the image panes'
// take-over and camera choice from the window's panes; without them the
// stand-ins below answer.
//
// User-interface thread only.
#pragma once

#include "applications/render/tools/handler_set.h"
#include "applications/ui/control_point_placement_tool.h"
#include "applications/ui/control_point_view_slots.h"
#include "platform/ui/input_state.h"
#include "platform/ui/timer_host.h"

#include <functional>
#include <memory>

class QWidget;

namespace vm {

class ApplicationContext;

// What the window adds to the application's services. Empty members and
// null hosts answer nothing.
struct ControlPointPlacementWindow {
    // The widget of the 3-D view whose input host is `host`, when a
    // placed pane shows it as its 3-D view; else null.
    std::function<QWidget*(IUnknown* host)> sceneWidgetOf;
    // Redraws every pane.
    std::function<void()> redrawPanes;
    // Borrowed; both outlive the wiring.
    ITimerHost* timers = nullptr;
    const IInputState* input = nullptr;
    // Makes the shared device current for the offscreen pick (empty: the
    // pick ray alone).
    std::function<bool()> deviceCurrent;
    // The window's panes as the tool takes them over (no visitPanes: the
    // stand-ins).
    ViewSlotPanePort panes;
};

// The stand-ins: the marker's and the pick's members (steps that must
// succeed answer E_NOTIMPL, the others do nothing) and the panes' members
// (taking them over and choosing cameras answer E_NOTIMPL, giving them
// back does nothing).
void fillPendingMarkerMembers(ControlPointPlacementPort& port);
void fillPendingPaneMembers(ControlPointPlacementPort& port);

// The port a tool of the window is made with.
ControlPointPlacementPort windowPlacementPort(ApplicationContext& context, const ControlPointPlacementWindow& window);

// The window's 3-D tool set and the pick mode's placement hook, from
// `open` until `close` (or destruction). The tasks the hook posts do
// nothing once the wiring is closed.
class ControlPointPlacementWiring {
public:
    ControlPointPlacementWiring(ApplicationContext& context, ControlPointPlacementWindow window);
    ~ControlPointPlacementWiring();
    ControlPointPlacementWiring(const ControlPointPlacementWiring&) = delete;
    ControlPointPlacementWiring& operator=(const ControlPointPlacementWiring&) = delete;

    // Makes the set, adds it to the router of the 3-D views and installs
    // the hook. E_UNEXPECTED when open already.
    HRESULT open();
    // Takes the hook back, removes the tool (its listener registration
    // too) and the set from the router, so that neither keeps the context.
    void close();

    // Null before `open` and after `close`.
    IHandlerSet* toolSet() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

} // namespace vm
