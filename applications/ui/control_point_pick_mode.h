// Ground-control pick mode, one switch for the whole program: while it is
// on, the selection holder runs the control-point tool's selection filter,
// which keeps the control-point part of the selection when other objects
// are picked. The filter is registered once, when the tool is made.
//
// User-interface thread only.
#pragma once

#include "applications/core/selection/selection_holder.h"

#include <cstdint>
#include <functional>

namespace vm {

bool isControlPointPickMode();

// The count of tools that hold picking suspended (the define-distance
// tools while they are active): pick mode acts only while it is 0. A
// lower at 0 stays at 0.
std::uint32_t controlPointPickSuspension();
void raiseControlPointPickSuspension();
void lowerControlPointPickSuspension();

// Stores the flag, lets `placementTool` start or stop the 3-D placement
// tool (when empty, the installed placement hook; neither: nothing), then
// adds the registered filter to `holder` (on) or removes it (off). The
// flag stays stored when a later step fails; that failure is returned. A
// missing holder or filter is passed over.
HRESULT setControlPointPickMode(bool on, ISelectionHolder* holder,
                                const std::function<HRESULT(bool on)>& placementTool = {});

// What starts (on) or stops (off) the 3-D placement tool for every caller
// of the switch: the window installs it while its 3-D views exist; empty
// removes it.
void installPlacementToolHook(std::function<HRESULT(bool on)> hook);
bool hasPlacementToolHook();

// The filter the switch installs (held); null removes the registration.
void registerControlPointSelectionFilter(ISelectionFilter* filter);
// Borrowed; null when none is registered.
ISelectionFilter* registeredControlPointSelectionFilter();

} // namespace vm
