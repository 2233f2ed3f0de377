// The draft update of ground control: the components of the latest
// alignment run are brought in line with changed ground-control points by
// re-running only the alignment front end's ground-control step on them,
// without a new alignment. One task runs twice: first on the processing
// queue (the step itself), then, after a successful step, on the main
// queue, where the updated components are announced (0x5014 with each
// component's index) and marked modified, as are the control-point store
// and the project.
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/core/tasks/task.h"

#include <cstdint>

namespace vm {

inline constexpr std::uint32_t kDraftUpdateComponentChanged = 0x5014;

// The task reads the queues, the events, the settings, the project's
// state and stores and the component list: E_INVALIDARG when one is
// missing; E_POINTER for a null out.
HRESULT createGroundControlDraftUpdateTask(ITask** out, const AppServices& services);
// Creates the task and submits it to the processing queue.
HRESULT startGroundControlDraftUpdate(const AppServices& services);

} // namespace vm
