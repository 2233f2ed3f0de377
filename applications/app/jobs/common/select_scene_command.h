// Making a component current as an undoable command: undo makes the
// component current again that was current before.
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/app/context/application_context.h"
#include "applications/app/context/context_interfaces.h"
#include "applications/core/tasks/undoable_command.h"

#include <cstdint>

namespace vm {

inline constexpr std::uint32_t kAppEventCurrentComponentChanged = 0x5012;

// Makes `entry` current (with `force` even when it already is) and
// announces it; an entry that is not in the list clears nothing and only
// announces. On a change of the current component `other` (or else the
// current entry) stores its view state before its content goes, and
// `entry` restores its own; either way `entry` applies its scale, builds
// its content and hands its clip box to its model. S_FALSE without a main window (the change happened; no window
// heard it). Reads the component list, the control points, the broadcast
// and the shell; E_INVALIDARG when one of them is missing.
HRESULT makeComponentCurrent(const AppServices& services, IComponentEntry* entry, IComponentEntry* other, bool force);

// Shows the entry's component panel; there are no panels without a main
// window (S_FALSE). E_INVALIDARG without the shell.
HRESULT showComponentPanel(IAppShell* shell, IComponentEntry* entry, std::uint8_t panelFlag, IUnknown* panelObject);

// E_INVALIDARG without the component list.
HRESULT createSelectSceneCommand(IUndoableCommand** out, IComponentEntry* entry, const AppServices& services,
                                 std::uint8_t panelFlag, std::uint8_t force, IComponentEntry* previous,
                                 IUnknown* panelObject);
// Creates the command and submits it to the main queue (E_INVALIDARG
// without the queues).
HRESULT postSelectSceneCommand(IComponentEntry* entry, const AppServices& services, std::uint8_t panelFlag,
                               std::uint8_t force, IComponentEntry* previous, IUnknown* panelObject);
// The entry with the most cameras, made current (panel and force flags 1).
HRESULT selectLargestComponent(const AppServices& services);

} // namespace vm
