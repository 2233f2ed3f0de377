// Showing an object in the first view pane as the 3-D scene: the task the
// window runs once a new model has joined its component (a model
// calculation, the batch process), so that the person sees it at once.
//
// Threads: the task runs on the main queue (the user-interface thread).
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/core/tasks/task.h"
#include "platform/guid.h"

#include <cstdint>

namespace vm {

// The view type the pane is switched to: the 3-D scene.
inline constexpr std::uint32_t kScenePaneViewType = 10;

// The task's run: E_FAIL without a main window. An object that is an
// editor tool (a selection set) goes into editor slot 0 and the pane
// reads its source again; any other object becomes the pane's source. The
// pane is switched to the 3-D scene, and layout 1 is applied when the
// window has none. E_INVALIDARG without the shell or the queues.
HRESULT createScenePaneTask(ITask** out, const AppServices& services, IUnknown* object);
// Creates the task and submits it to the main queue.
HRESULT postScenePaneTask(const AppServices& services, IUnknown* object);
// Posts the task for a one-element document set holding `modelId`.
HRESULT showObjectInScene(const AppServices& services, const GUID& modelId);

} // namespace vm
