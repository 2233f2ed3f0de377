// When the window's commands may run: the rules their update functions
// share. Each reads the application context at the moment it is asked and
// keeps nothing, so it may be asked on every idle pass.
//
// Main thread only.
#pragma once

#include <cstdint>

namespace vm {

class ApplicationContext;

// The component flags that enable the commands of components with
// position priors.
inline constexpr std::uint32_t kComponentFlagsForPriorCommands = 0x20000 | 0x80000;

inline bool commandAlways() { return true; }
inline bool commandNever() { return false; }

// The alignment front end holds at least one input.
bool inputsPresent(ApplicationContext& context);
// The processing queue has no queued or running task that newer work may
// not pre-empt (interruptible background work does not count).
bool processingFree(ApplicationContext& context);
// The current component index, taken as unsigned, is below the component
// count.
bool hasCurrentComponent(ApplicationContext& context);
// The component list's active item id is not all zero.
bool hasActiveItem(ApplicationContext& context);
// Processing free, and at least two inputs or exactly one laser scan.
bool canAlign(ApplicationContext& context);
// The project's control points number at least one (false without a
// store).
bool controlPointsExist(ApplicationContext& context);
// An active item and a processing queue with nothing queued or running.
bool modelToolsAllowed(ApplicationContext& context);
// The current component's flags hold one of `mask`'s bits (false without
// a current component).
bool currentComponentHasFlags(ApplicationContext& context, std::uint32_t mask = kComponentFlagsForPriorCommands);

} // namespace vm
