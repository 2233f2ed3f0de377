#include "applications/frame/ortho_tool_wiring.h"

namespace vm {

OrthoToolPanelHooks frameOrthoToolPanelHooks(ApplicationContext&)
{
    // The panel itself comes with the Ortho Projection Tool panel; until
    // then the tool runs without one.
    OrthoToolPanelHooks hooks;
    hooks.open = [](IOrthoDirectionWidget*, IPropertySet*, IUnknown*) { return S_OK; };
    hooks.close = [] { return S_OK; };
    return hooks;
}

} // namespace vm
