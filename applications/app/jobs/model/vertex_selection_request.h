// Turning the current selection into the selection of model vertices: a
// task on the main queue that, when it runs, sets the vertex selection
// from the model member of the current selection, or, without one,
// selects every vertex of the active model.
//
// Threads: the request may be made from any thread; the task runs on the
// main thread in queue order, so it sees the selection of the moment it
// runs, after whatever was posted before it.
#pragma once

#include "applications/core/tasks/application_context_interface.h"
#include "applications/core/tasks/task.h"

namespace vm {

// The task over `context`, asked when it runs for the queues and the
// component list (E_NOINTERFACE when it has either missing). With a model
// selection in the current selection it posts "Set Vertex Selection" of
// that set; otherwise it runs the task that selects every vertex of the
// active model, which posts the same command (E_FAIL, nothing posted,
// without an active item).
// E_INVALIDARG without a context.
HRESULT createVertexSelectionTask(ITask** out, IUnknown* context);

// A task that selects every vertex of the model `modelId` when it runs.
// E_FAIL for the all-zero id; its run fails with the model look-up when no
// component holds the model.
HRESULT createSelectAllVerticesTask(ITask** out, IUnknown* context, const GUID& modelId);

// The task submitted to the main queue of `context` (the registered
// application context in the first form). The creation's failure, else
// the submission's result.
HRESULT postSelectionRefresh();
HRESULT postSelectionRefresh(IApplicationContext* context);

} // namespace vm
