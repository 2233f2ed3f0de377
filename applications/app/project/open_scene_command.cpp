/*
 * Opens a project as a task that passes through two queues. The command object reads the project
 * on its first Invoke, posts itself to the main queue and commits on its second, with split_ and
 * executed_ carrying the state from one run to the next. The commit restores the saved view and
 * the active model before it announces the project. createOpenTask picks this command or a camera
 * import by the kind of the path, and openProjectFile queues the outcome for processing.
 */
#include "applications/app/project/open_scene_command.h"

#include "applications/app/context/context_posting.h"
#include "applications/app/project/camera_file_import.h"
#include "applications/app/project/component_entry.h"
#include "applications/core/base/out_of_memory.h"
#include "platform/file_system.h"

#include <string>

namespace vm {

namespace {

// The stage of reading a project.
constexpr std::uint32_t kLoadingProjectStage = 0x5034;

class OpenSceneCommand final : public ComObject<OpenSceneCommand, IUndoableCommand> {
public:
    HRESULT init(const AppServices& services, ProjectFileService* service, const char16_t* path)
    {
        // Views and components are not required here, so the commit helpers test them for null
        // before use.
        if (!services.queues || !services.project || !services.events || !services.shell || !service)
            return E_INVALIDARG;
        services_ = services;
        service_ = service;
        return answerOutOfMemory([&] {
            path_ = path ? path : u"";
            return S_OK;
        });
    }

    HRESULT QueryInterface(const IID& iid, void** out) override
    {
        return queryInterfaces<IUndoableCommand, ITask>(this, iid, out);
    }

    // The same object is queued twice; executed_ tells the reading run from the committing run.
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override { return executed_ ? commit() : load(); }
    HRESULT Undo() override { return S_OK; }
    HRESULT Redo() override { return S_OK; }
    HRESULT GetName(IString** out) override
    {
        if (!out)
            return E_POINTER;
        StringHolder name;
        VM_RETURN_IF_FAILED(setString(name, u"OpenScene"));
        *out = name.detach();
        return S_OK;
    }

private:
    // Processing queue: the reading is the "Loading Project" stage, whose
    // failure is the job's.
    HRESULT load()
    {
        Holder<IProgressReportCallback> sink;
        (void)services_.queues->getProgressSink(sink.put());
        if (sink)
            sink->BeginStage(kLoadingProjectStage, 1.0f);
        // The result is held until EndStage has been told of it, so a failed read closes its stage
        // too.
        const HRESULT hr = read();
        if (sink)
            sink->EndStage(hr, nullptr);
        if (FAILED(hr))
            return hr;
        // Set before the post, because the main queue may invoke this object at once and would
        // then read the project again.
        executed_ = true;
        VM_RETURN_IF_FAILED(services_.queues->postMainTask(this));
        if (SUCCEEDED(fileExists(split_.file.c_str())))
            (void)postAddRecentFile(services_, split_.file.c_str());
        return S_OK;
    }

    HRESULT read()
    {
        if (path_.empty())
            return E_INVALIDARG;
        // The shell may have no UI services. The cursor is reset before the result is returned, so
        // a failed load does not leave it waiting.
        UiServices* ui = services_.shell->uiServices();
        if (ui)
            ui->setWaitCursor(true);
        const HRESULT hr = service_->loadProject(path_.c_str(), split_);
        if (ui)
            ui->setWaitCursor(false);
        return hr;
    }

    // Main queue.
    HRESULT commit()
    {
        UiServices* ui = services_.shell->uiServices();
        if (ui)
            ui->setWaitCursor(true);
        const HRESULT hr = service_->commitLoadedProject(split_);
        if (SUCCEEDED(hr)) {
            // Both steps work on the current component, so they need the new project to be in
            // place; they precede the opened event, so its receivers find them done.
            restoreCurrentViewState();
            activateShownModel();
        }
        if (ui)
            ui->setWaitCursor(false);
        (void)services_.project->refreshWindowTitle();
        (void)services_.project->postClearUndoHistory();
        services_.events->broadcastAppEvent(kAppEventProjectOpened, nullptr);
        return hr;
    }

    // The opened project's current component puts its saved view state
    // into the scene, inside this command, so that its pivot comes back
    // too; its tie points follow the switch it brings.
    void restoreCurrentViewState()
    {
        IRenderScene* scene = services_.views ? services_.views->renderScene() : nullptr;
        Holder<IComponentEntry> entry;
        if (!scene || !services_.components || FAILED(services_.components->getComponent(-1, entry.put())) || !entry)
            return;
        // Read before the restore to detect a change: if the switch goes from false to true,
        // showSparsePoints gets !false, the new value; if it stays the same, the call is left out.
        const bool shown = services_.views->getSceneSwitch(SceneSwitch::TiePoints);
        (void)entry->restoreViewState(scene);
        if (services_.views->getSceneSwitch(SceneSwitch::TiePoints) != shown)
            (void)entry->showSparsePoints(!shown, scene);
        (void)entry->showClipBox(scene);
    }

    // The model the opened project's current component shows becomes the
    // one the model commands work on, as after choosing it.
    void activateShownModel()
    {
        Holder<IComponentEntry> entry;
        if (!services_.components || FAILED(services_.components->getComponent(-1, entry.put())) || !entry)
            return;
        const auto* known = dynamic_cast<const ComponentEntry*>(entry.get());
        // An entry of another class yields -1, which ends the method below with the active item
        // unchanged.
        const std::int32_t shown = known ? known->getSelectedModel() : -1;
        Holder<IComponentItem> item;
        // The negative test comes first, as -1 cast to unsigned would ask for model 4294967295.
        if (shown < 0 || FAILED(entry->getModel(static_cast<std::uint32_t>(shown), item.put())) || !item ||
            FAILED(services_.components->setActiveItem(item.get())))
            return;
        // Receivers get the entry first and the item second as borrowed pointers; the array itself
        // lives only until this method returns.
        void* pair[2] = {entry.get(), item.get()};
        if (services_.events)
            services_.events->broadcastAppEvent(kAppEventActiveItemChanged, pair);
    }

    AppServices services_;
    // Not owned: the service must outlive both runs.
    ProjectFileService* service_ = nullptr;
    std::u16string path_;
    ProjectOpenPath split_;
    bool executed_ = false;
};

} // namespace

HRESULT createOpenTask(const AppServices& services, ProjectFileService* service, const char16_t* path, ITask** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    switch (chooseOpenFileKind(path ? path : u"")) {
    case OpenFileKind::BundlerCameras:
        return createBundlerOpenTask(services, path, out);
    case OpenFileKind::TritopProtocol:
        return createProtocolOpenTask(services, path, out);
    case OpenFileKind::Project:
        break;
    }
    Holder<IUndoableCommand> command;
    VM_RETURN_IF_FAILED(createOpenSceneCommand(services, service, path, command.put()));
    *out = command.detach();
    return S_OK;
}

HRESULT openProjectFile(const AppServices& services, ProjectFileService* service, const char16_t* path)
{
    if (!services.queues)
        return E_INVALIDARG;
    Holder<ITask> task;
    VM_RETURN_IF_FAILED(createOpenTask(services, service, path, task.put()));
    // Success means that the task was queued; a failure to read the project shows only when the
    // task runs.
    return services.queues->postProcessingTask(task.get());
}

HRESULT createOpenSceneCommand(const AppServices& services, ProjectFileService* service, const char16_t* path,
                               IUndoableCommand** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<IUndoableCommand, OpenSceneCommand>(out, services, service, path);
}

} // namespace vm
