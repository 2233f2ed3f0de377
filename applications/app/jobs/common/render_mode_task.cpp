/*
 * Switches the scene's render mode from a task on the main queue and has the current component
 * redraw itself in the new mode. The poster checks the queues, creates the task with the component
 * list and submits it; the task then compares, stores and redraws in that order.
 */
#include "applications/app/jobs/common/render_mode_task.h"

namespace vm {

namespace {

class RenderModeTask final : public ComObject<RenderModeTask, ITask> {
public:
    HRESULT init(SceneRenderMode* mode, IComponentList* components, std::uint32_t requested)
    {
        mode_ = mode;
        components_.retain(components);
        requested_ = requested;
        return S_OK;
    }

    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        if (mode_->current() == requested_)
            return S_FALSE;
        // Stored before the redraw, so that whatever reads the mode during the redraw gets the new
        // one.
        mode_->store(requested_);
        if (!components_)
            return S_OK;
        Holder<IComponentEntry> entry;
        // A failed lookup counts as no current entry: the mode has changed already, and there is
        // nothing to redraw.
        if (FAILED(components_->getCurrentComponent(entry.put())) || !entry)
            return S_OK;
        Holder<IActiveModelDisplay> display;
        if (FAILED(entry.queryTo(display)) || !display)
            return S_OK;
        return display->refreshActiveModelDisplay();
    }

private:
    friend class ComObject<RenderModeTask, ITask>;
    ~RenderModeTask() override = default;
    // Not owned; the caller keeps it alive until the task has run.
    SceneRenderMode* mode_ = nullptr;
    Holder<IComponentList> components_;
    std::uint32_t requested_ = SceneService::kRenderModeVertices;
};

} // namespace

HRESULT createRenderModeTask(ITask** out, SceneRenderMode& mode, IComponentList* components, std::uint32_t requested)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<ITask, RenderModeTask>(out, &mode, components, requested);
}

HRESULT postRenderModeTask(const AppServices& services, SceneRenderMode& mode, std::uint32_t requested)
{
    if (!services.queues)
        return E_INVALIDARG;
    Holder<ITask> task;
    // A null component list is passed on as it is; the task then stores the mode without a redraw.
    VM_RETURN_IF_FAILED(createRenderModeTask(task.put(), mode, services.components.get(), requested));
    return services.queues->postMainTask(task.get());
}

} // namespace vm
