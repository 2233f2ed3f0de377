/*
 * Wraps the context in its services and lets the panel code make the hooks from them.
 */
#include "applications/frame/ortho_tool_wiring.h"

#include "applications/app/context/application_context.h"
#include "applications/ui/panels/ortho_tool_panel.h"

namespace vm {

OrthoToolPanelHooks frameOrthoToolPanelHooks(ApplicationContext& context)
{
    return openOrthoToolPanelHooks(AppServices(context));
}

} // namespace vm
