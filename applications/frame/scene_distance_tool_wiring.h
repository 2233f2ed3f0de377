// The window's define-distance tool of the 3-D views: its port filled from
// the application context, the shared surface picking and cursor marker,
// and the window's redraw and stop.
//
// User-interface thread only.
#pragma once

#include "applications/app/context/application_context.h"
#include "applications/frame/scene_pick_wiring.h"
#include "applications/ui/define_distance_scene_tool.h"

#include <functional>
#include <memory>

namespace vm {

class IInputState;
class ITimerHost;

struct SceneDistanceToolWindow {
    // Borrowed; both outlive the tool.
    ITimerHost* timers = nullptr;
    const IInputState* input = nullptr;
    // Shared with the other 3-D tools; made on first use when null.
    std::shared_ptr<WindowScenePicking> picking;
    std::function<bool()> deviceCurrent;
    // Both distance tools off, as the ribbon command does.
    std::function<HRESULT()> stopDistanceTools;
    std::function<void()> redrawViews;
};

// The port of the tool over `context` and `window`.
DefineDistanceScenePort windowSceneDistancePort(ApplicationContext& context, const SceneDistanceToolWindow& window);

// A new tool over that port; the picking's failure when it cannot be made.
HRESULT createWindowSceneDistanceTool(ApplicationContext& context, SceneDistanceToolWindow window,
                                      DefineDistanceSceneTool** out);

// The world-to-clip matrix and pixel size of a 3-D view (an IViewHost),
// and its window's place on the screen.
HRESULT sceneViewProjectionOf(IUnknown* view, SceneViewProjection* out);
HRESULT sceneViewScreenRect(IUnknown* view, HoverRect* out);

} // namespace vm
