/*
 * Hands one object to the window's scene pane through a task on the main queue. The task keeps a
 * copy of the services and holds the object in a member, so both are at hand when Invoke runs
 * later. showObjectInScene wraps a model id in a new document set and then takes the same path.
 */
#include "applications/app/jobs/common/scene_pane_task.h"

#include "applications/app/context/ui_services.h"
#include "applications/app/jobs/common/editor_cursor_command.h"
#include "applications/core/selection/id_set.h"

namespace vm {

namespace {

class ScenePaneTask final : public ComObject<ScenePaneTask, ITask> {
public:
    HRESULT init(const AppServices& services, IUnknown* object)
    {
        if (!services.shell || !services.queues)
            return E_INVALIDARG;
        services_ = services;
        object_.retain(object);
        return S_OK;
    }

    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        UiServices* ui = services_.shell->uiServices();
        if (!ui || !ui->hasMainWindow())
            return E_FAIL;
        Holder<ISelectionKind> tool;
        // An object that answers ISelectionKind goes to editor slot 0, and the pane is then given
        // null. If that post fails, the condition is false and the object itself is handed to the
        // pane below.
        if (object_ && SUCCEEDED(object_->QueryInterface(ISelectionKind::IID_, reinterpret_cast<void**>(tool.put()))) &&
            tool && SUCCEEDED(postSetEditorCursorCommand(services_, object_.get(), 0)))
            return ui->showScenePane(nullptr);
        return ui->showScenePane(object_.get());
    }

private:
    friend class ComObject<ScenePaneTask, ITask>;
    ~ScenePaneTask() override = default;

    AppServices services_;
    Holder<IUnknown> object_;
};

} // namespace

HRESULT createScenePaneTask(ITask** out, const AppServices& services, IUnknown* object)
{
    return createObject<ITask, ScenePaneTask>(out, services, object);
}

HRESULT postScenePaneTask(const AppServices& services, IUnknown* object)
{
    Holder<ITask> task;
    VM_RETURN_IF_FAILED(createScenePaneTask(task.put(), services, object));
    // The queues need no check here: init has refused services without them.
    return services.queues->postMainTask(task.get());
}

HRESULT showObjectInScene(const AppServices& services, const GUID& modelId)
{
    Holder<IDocumentSet> set;
    VM_RETURN_IF_FAILED(createDocumentSet(set.put()));
    VM_RETURN_IF_FAILED(set->add(modelId));
    return postScenePaneTask(services, set.get());
}

} // namespace vm
