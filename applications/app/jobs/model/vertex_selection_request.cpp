/*
 * Turns the current selection into a vertex selection by way of two tasks. The request task looks
 * for a selected model selection when it runs and posts the command for it; otherwise it creates
 * the select-all task for the active model and runs that on the spot. Both keep just a context
 * object and ask it for the queues and component list at run time. `postSelectionRefresh` creates
 * the request task and submits it to the main executor.
 */
#include "applications/app/jobs/model/vertex_selection_request.h"

#include "applications/app/context/app_services.h"
#include "applications/app/jobs/model/model_selection_tasks.h"
#include "applications/app/project/model_document_lookup.h"
#include "applications/core/selection/id_set.h"
#include "applications/core/tasks/application_context_registry.h"
#include "applications/core/tasks/task_executor.h"
#include "applications/mesh/selection/model_selection.h"
#include "applications/mesh/selection/selected_model_selection.h"

namespace vm {

namespace {

// The queues and the component list the tasks reach through the object
// they hold.
HRESULT servicesOf(IUnknown* context, IAppQueues** queues, IComponentStore** components)
{
    // Whichever query fails, the answer is E_NOINTERFACE and the query's own code is dropped. The
    // first output may already be filled when the second query fails, so callers pass holders that
    // release it.
    if (FAILED(context->QueryInterface(iidOf<IAppQueues>(), reinterpret_cast<void**>(queues))) ||
        FAILED(context->QueryInterface(iidOf<IComponentStore>(), reinterpret_cast<void**>(components))))
        return E_NOINTERFACE;
    return S_OK;
}

// Keeps the model's id instead of the model, so the look-up happens when the task runs and fails
// then if the model has gone.
class SelectAllVerticesTask final : public ComObject<SelectAllVerticesTask, ITask> {
public:
    HRESULT init(IUnknown* context, const GUID& modelId)
    {
        if (!context)
            return E_INVALIDARG;
        if (modelId == GUID{})
            return E_FAIL;
        context_.retain(context);
        modelId_ = modelId;
        return S_OK;
    }
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        // Just the queues and the component list are filled in; the other services stay empty for
        // the task created below.
        AppServices services;
        VM_RETURN_IF_FAILED(servicesOf(context_.get(), services.queues.put(), services.components.put()));
        Holder<ITask> task;
        VM_RETURN_IF_FAILED(createModelPartRef(task.put(), services, modelId_));
        // Run directly, so its result becomes the result of this task.
        return task->Invoke(0, nullptr);
    }

private:
    friend class ComObject<SelectAllVerticesTask, ITask>;
    ~SelectAllVerticesTask() override = default;

    Holder<IUnknown> context_;
    GUID modelId_{};
};

// Chooses between the selected model selection and the active model each time it runs; it stores
// nothing but the context.
class VertexSelectionTask final : public ComObject<VertexSelectionTask, ITask> {
public:
    HRESULT init(IUnknown* context)
    {
        if (!context)
            return E_INVALIDARG;
        context_.retain(context);
        return S_OK;
    }
    // Reads the selection when it runs, not when it was posted.
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        Holder<IAppQueues> queues;
        Holder<IComponentStore> components;
        VM_RETURN_IF_FAILED(servicesOf(context_.get(), queues.put(), components.put()));
        // A failed look-up and an empty answer are treated alike: both fall through to the active
        // model.
        Holder<ISelectionSet> selected;
        if (SUCCEEDED(getSelectedModelSelection(selected.put())) && selected)
            return postSetVertexSelectionCommand(queues.get(), selected.get());
        GUID active{};
        VM_RETURN_IF_FAILED(components->getActiveItemId(&active));
        // Run at once rather than posted, so that either way the request
        // posts exactly one selection command behind whatever came before.
        Holder<ITask> selectAll;
        // The same context is passed on, and the inner task asks it for its services again.
        VM_RETURN_IF_FAILED(createSelectAllVerticesTask(selectAll.put(), context_.get(), active));
        return selectAll->Invoke(0, nullptr);
    }

private:
    friend class ComObject<VertexSelectionTask, ITask>;
    ~VertexSelectionTask() override = default;

    Holder<IUnknown> context_;
};

} // namespace

HRESULT createVertexSelectionTask(ITask** out, IUnknown* context)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<ITask, VertexSelectionTask>(out, context);
}

HRESULT createSelectAllVerticesTask(ITask** out, IUnknown* context, const GUID& modelId)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<ITask, SelectAllVerticesTask>(out, context, modelId);
}

HRESULT postSelectionRefresh()
{
    Holder<IApplicationContext> context;
    VM_RETURN_IF_FAILED(getApplicationContext(context.put()));
    return postSelectionRefresh(context.get());
}

HRESULT postSelectionRefresh(IApplicationContext* context)
{
    if (!context)
        return E_INVALIDARG;
    Holder<ITask> task;
    // Creation does not query the context for its interfaces. A context that lacks the queues or
    // the component list therefore shows up as a failure of the task's run, not of this call.
    VM_RETURN_IF_FAILED(createVertexSelectionTask(task.put(), context));
    Holder<ITaskExecutor> main;
    VM_RETURN_IF_FAILED(context->getTaskExecutor(main.put()));
    return main->Submit(task.get());
}

} // namespace vm
