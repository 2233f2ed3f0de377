// The ray-of-sight tool in the window: made over the application's current
// component and the image views' registry, pushed onto the image views'
// tool host (which draws it over every view) and onto the 2-D views'
// handler set (which hands it the hovering moves).
//
// User-interface thread, except the posts, which may come from any thread.
#pragma once

#include "applications/render/tools/handler_set.h"
#include "applications/ui/views2d/image_view_tool_host.h"
#include "applications/ui/views2d/ray_sight_tool.h"

#include <functional>

namespace vm {

class ApplicationContext;

struct RaySightFrame {
    std::function<ApplicationContext*()> context;
    // The image views' tool host.
    std::function<ImageViewToolHost*()> imageTools;
    // The 2-D views' handler set.
    std::function<IHandlerSet*()> mapTools;
};

// The tool's sources in the window: the current component, and a view's
// input and pixel-to-normalised transform through the registry.
RaySightSources windowRaySightSources(ApplicationContext& context);

// Makes the tool and posts its push (one at a time: an older one is
// stopped first). E_UNEXPECTED without a context.
HRESULT postAddRaySightTool(const RaySightFrame& frame);
// Posts the tool's removal from the host and the handler set.
HRESULT postStopRaySightTool(const RaySightFrame& frame);

} // namespace vm
