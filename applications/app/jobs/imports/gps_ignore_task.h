// The pose flags the add-images work chose for new inputs, applied on the
// main queue outside the undo history. When some input lost its GPS (flags
// 0) a "GPS Ignored" notification offers "Undo Ignore", an undoable command
// that restores the earlier flags; undoing it ignores the GPS again.
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/core/selection/id_set.h"
#include "applications/core/tasks/undoable_command.h"

#include <cstdint>

namespace vm {

// The application event of changed input properties.
inline constexpr std::uint32_t kAppEventInputsChanged = 0x5100;

// The task over `inputs` with `flags[i]` for the i-th index the set yields
// when iterated. E_INVALIDARG for a null set or flags or a zero count.
HRESULT createGpsIgnoreTask(ITask** out, const AppServices& services, ICameraSet* inputs, const std::int32_t* flags,
                            std::uint32_t count);
// Creates the task and submits it to the main queue.
HRESULT postGpsIgnoreTask(const AppServices& services, ICameraSet* inputs, const std::int32_t* flags,
                          std::uint32_t count);

} // namespace vm
