// The 3-D scene's render mode ('Vertices' 1, 'Solid' 2, 'Sweet' 3, and 4,
// the mode the scene picks by itself): one process-wide value that the
// SceneService reports as its current mode. Only the render-mode task on
// the main queue writes it; processing tasks on the worker threads read it
// (currentRenderMode) and ask for a switch through the task.
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/app/context/context_services.h"
#include "applications/core/tasks/task.h"

#include <atomic>
#include <cstdint>

namespace vm {

class SceneRenderMode {
public:
    std::uint32_t current() const { return mode_.load(std::memory_order_acquire); }
    // The render-mode task's write; main queue only.
    void store(std::uint32_t mode) { mode_.store(mode, std::memory_order_release); }

private:
    std::atomic<std::uint32_t> mode_{SceneService::kRenderModeVertices};
};

// The render-mode task: S_FALSE when `requested` is the current mode
// (nothing is redrawn); otherwise stores it and lets the current component
// entry redraw its active model, answering what the redraw answered
// (S_OK without a current entry). `mode` must outlive the task;
// `components` may be null. E_POINTER for a null out.
HRESULT createRenderModeTask(ITask** out, SceneRenderMode& mode, IComponentList* components, std::uint32_t requested);

// Submits the render-mode task to the main queue: the submit's result.
// E_INVALIDARG without the queues.
HRESULT postRenderModeTask(const AppServices& services, SceneRenderMode& mode, std::uint32_t requested);

} // namespace vm
