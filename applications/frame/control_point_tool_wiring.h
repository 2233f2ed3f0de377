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

namespace vm {

class ApplicationContext;

// Makes the tool and registers it as the selection filter of pick mode.
HRESULT createWindowControlPointTool(ApplicationContext& context, ControlPointImageTool** out);

} // namespace vm
