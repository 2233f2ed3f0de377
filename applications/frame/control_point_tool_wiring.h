// The image views' control-point tool as the window makes it at start: its
// port filled from the application's services (the views' registry, the
// selection, the control-point store, the measurement commands and the
// user's settings) and the control-point overlay it draws every image view
// through and hit-tests over (names in the views' text font); a click in
// pick mode places the selected point's measurement.
//
// User-interface thread only.
#pragma once

#include "applications/ui/control_point_image_tool.h"

#include <functional>
#include <vector>

namespace vm {

struct AppServices;

class ApplicationContext;
class ImageView2D;

// What the window adds to the application's services: the image views of
// its placed panes (each edit gives every one a slot), and the drag of a
// control point (its id) out of its active view. Either may be empty.
struct ControlPointToolWindow {
    std::function<std::vector<ImageView2D*>()> imageViews;
    std::function<HRESULT(std::int32_t point)> dragPointOut;
    // The panes the 3-D placement tool fills while it runs (its slots,
    // borrowed until its next event); a failure or no member: none.
    std::function<HRESULT(ViewFocusSlot** slots, std::uint32_t* count)> placementSlots;
};

// The port the tool is made with.
ControlPointToolPort windowControlPointPort(ApplicationContext& context, const ControlPointToolWindow& window);

// The ids of the control-point set the selection holds, and of the one the
// highlight holds (empty without one).
std::vector<std::int32_t> selectedControlPointIds(const AppServices& services);
std::vector<std::int32_t> hoveredControlPointIds(const AppServices& services);

// Makes the tool and registers it as the selection filter of pick mode.
HRESULT createWindowControlPointTool(ApplicationContext& context, ControlPointImageTool** out,
                                     ControlPointToolWindow window = {});

} // namespace vm
