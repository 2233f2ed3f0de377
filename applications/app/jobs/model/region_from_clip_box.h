// "Set Region from Clip Box": the current component's clip box becomes its
// reconstruction region, and the region box is selected.
//
// Threads: the task runs on the processing thread; the region and the
// selection are changed by commands on the main queue, in that order.
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/core/tasks/task.h"

namespace vm {

// The clip box of the current component (its metadata's "clipBox").
// E_FAIL without a current component or clip box.
HRESULT readClipBoxTransform(const AppServices& services, float out[16]);

// E_POINTER for a null out.
HRESULT createRegionFromClipBoxTask(ITask** out, const AppServices& services);

} // namespace vm
