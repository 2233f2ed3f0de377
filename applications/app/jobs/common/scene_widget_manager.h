// The 3-D views' widget manager as the commands reach it: through the
// tool host of the scene views, which answers the manager's handler set
// once the window has made one. The checks the commands make of the tool
// of the moment go through here.
//
// User-interface thread only.
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/render/tools/widget_manager.h"

namespace vm {

// The manager with a reference. E_POINTER for a null out, E_FAIL without
// views, a tool host or a manager on it.
HRESULT getSceneWidgetManager(ISceneViews* views, IWidgetManager** out);

// Whether a widget named `name` is active; false without a manager.
bool isSceneToolActive(ISceneViews* views, const char16_t* name);

// Submits the deactivation of `level` and above; E_FAIL without a manager.
HRESULT deactivateSceneTools(ISceneViews* views, std::uint32_t level);

} // namespace vm
