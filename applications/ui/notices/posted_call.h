// Work this folder hands to the application's queues as a task that runs
// a callable. Internal to vm_ui_notices.
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/core/tasks/task.h"

#include <functional>

namespace vm::notices_detail {

// A task that runs `call` once per Invoke.
HRESULT createCallTask(ITask** out, std::function<HRESULT()> call);

enum class PostQueue { Main, Background };
// Submits a call task to the queue; E_UNEXPECTED without queues.
HRESULT postCall(IAppQueues* queues, PostQueue queue, std::function<HRESULT()> call);

} // namespace vm::notices_detail
