/*
 * Changes the current component and brings the scene, the control points, the active item and the
 * listeners in line with it. A command on the main queue holds both entries; Invoke, Undo and Redo
 * call makeComponentCurrent with the two swapped according to direction. That function saves and
 * clears the leaving entry before the list changes, and builds the new entry's content only after
 * the change has succeeded.
 */
#include "applications/app/jobs/common/select_scene_command.h"

#include "applications/app/context/ui_services.h"
#include "applications/document/component/component.h"
#include "applications/document/controlpoints/control_point_store.h"

namespace vm {

namespace {

class SelectSceneCommand final : public UndoableCommandObject<SelectSceneCommand> {
public:
    HRESULT init(IComponentEntry* entry, const AppServices& services, std::uint8_t panelFlag, std::uint8_t force,
                 IComponentEntry* previous, IUnknown* panelObject)
    {
        // Only the list is required at creation. makeComponentCurrent checks the events, the
        // stores and the shell on each run.
        if (!services.components)
            return E_INVALIDARG;
        entry_.retain(entry);
        services_ = services;
        panelFlag_ = panelFlag;
        force_ = force;
        previous_.retain(previous);
        panelObject_.retain(panelObject);
        return S_OK;
    }
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        // Without an entry from the caller, the one to return to is read when the command runs, so
        // changes made by earlier tasks in the queue count. It has to be read before the switch
        // below. If none is found, previous_ stays null and Undo takes the path for an entry that
        // is not in the list.
        if (!previous_)
            (void)services_.components->getComponent(-1, previous_.put());
        const HRESULT r = makeComponentCurrent(services_, entry_.get(), previous_.get(), force_ != 0);
        (void)showComponentPanel(services_.shell.get(), entry_.get(), panelFlag_, panelObject_.get());
        return r;
    }
    HRESULT Undo() override
    {
        (void)showComponentPanel(services_.shell.get(), previous_.get(), panelFlag_, panelObject_.get());
        // The roles are swapped: entry_ is now the one that leaves, so its view state is stored
        // and its content cleared.
        return makeComponentCurrent(services_, previous_.get(), entry_.get(), force_ != 0);
    }
    HRESULT Redo() override
    {
        (void)showComponentPanel(services_.shell.get(), entry_.get(), panelFlag_, panelObject_.get());
        return makeComponentCurrent(services_, entry_.get(), previous_.get(), force_ != 0);
    }
    HRESULT GetName(IString** out) override { return createStaticString(out, u"SelectSceneCommand"); }

private:
    friend class ComObject<SelectSceneCommand, IUndoableCommand>;
    ~SelectSceneCommand() override = default;
    Holder<IComponentEntry> entry_;
    AppServices services_;
    std::uint8_t panelFlag_ = 0;
    std::uint8_t force_ = 0;
    // May be null until the first Invoke; afterwards it stays the same, so that Undo and Redo move
    // between the same two entries.
    Holder<IComponentEntry> previous_;
    Holder<IUnknown> panelObject_;
};

} // namespace

namespace {

// `other`, or else the current entry: the one whose scene content goes.
Holder<IComponentEntry> leavingEntry(IComponentStore* components, IComponentEntry* other)
{
    Holder<IComponentEntry> leaving(other);
    if (!leaving)
        (void)components->getComponent(-1, leaving.put());
    return leaving;
}

void clearSceneContentOf(IComponentEntry* entry, IRenderScene* scene)
{
    if (entry && scene)
        (void)entry->clearSceneContent(scene);
}

} // namespace

HRESULT makeComponentCurrent(const AppServices& services, IComponentEntry* entry, IComponentEntry* other, bool force)
{
    if (!services.components || !services.events || !services.stores || !services.shell)
        return E_INVALIDARG;
    IComponentStore* components = services.components.get();
    UiServices* ui = services.shell->uiServices();
    // Without scene views the scene is null: the steps that draw are skipped, while the current
    // component, the active item and the events still change.
    IRenderScene* scene = services.views ? services.views->renderScene() : nullptr;
    const std::int32_t index = entry ? components->indexOfComponent(entry) : -1;
    // A null entry or one outside the list gives -1. The leaving entry's content is cleared
    // without storing its view state, the current component stays set, and listeners receive
    // `entry` as it was passed, possibly null.
    if (index < 0) {
        clearSceneContentOf(leavingEntry(components, other).get(), scene);
        services.events->broadcastAppEvent(kAppEventCurrentComponentChanged, entry);
        return ui->hasMainWindow() ? S_OK : S_FALSE;
    }
    const std::int32_t current = components->currentComponentIndex();
    // With index 2 already current and no force, the call ends here with no rebuild and no event.
    // With force it goes on, but `switching` is false, so no view state is stored or restored.
    if (!force && index == current)
        return S_OK;
    ui->setWaitCursor(true);
    // A component that stops being current keeps its view state, and the
    // one that takes its place gets its own back. Made current again, a
    // component keeps what the scene shows of it.
    const bool switching = index != current;
    if (switching) {
        // This must come before setCurrentComponent: without `other` the leaving entry is looked
        // up as the current one, and after the change that would be the new entry.
        Holder<IComponentEntry> leaving = leavingEntry(components, other);
        if (leaving && scene)
            (void)leaving->storeViewState(scene);
        clearSceneContentOf(leaving.get(), scene);
    }
    // A failure does not return at once. The blocks below test `r` instead, so that every path
    // from here reaches the call that turns the wait cursor off.
    HRESULT r = components->setCurrentComponent(entry);
    if (SUCCEEDED(r) && scene) {
        (void)entry->applyComponentScale(scene);
        if (switching)
            (void)entry->restoreViewState(scene);
        (void)entry->buildSceneContent(scene);
        (void)entry->showClipBox(scene);
    }
    // The control points are placed in the component that became current;
    // a point that cannot be placed does not undo the change.
    if (SUCCEEDED(r))
        if (IControlPointStore* store = services.stores->controlPointStore()) {
            Holder<IComponent> component;
            if (SUCCEEDED(entry->getComponent(component.put())) && component)
                (void)store->setTriangulationComponent(component.get());
        }
    // The first model becomes the active item. For a component without models this function leaves
    // the active item alone and sends no item event.
    if (SUCCEEDED(r) && entry->getModelCount() > 0) {
        Holder<IComponentItem> item;
        if (SUCCEEDED(entry->getModel(0, item.put())) && item) {
            (void)components->setActiveItem(item.get());
            // The event data is an array on the stack, entry first and item second, gone when this
            // block ends. A listener that needs either one later must copy the pointer out and
            // take its own reference.
            void* pair[2] = {entry, item.get()};
            services.events->broadcastAppEvent(kAppEventActiveItemChanged, pair);
        }
    }
    if (SUCCEEDED(r))
        services.events->broadcastAppEvent(kAppEventCurrentComponentChanged, entry);
    ui->setWaitCursor(false);
    if (FAILED(r))
        return r;
    // Without a main window the change happened; no window heard it.
    return ui->hasMainWindow() ? S_OK : S_FALSE;
}

HRESULT showComponentPanel(IAppShell* shell, IComponentEntry*, std::uint8_t, IUnknown*)
{
    if (!shell)
        return E_INVALIDARG;
    return S_FALSE;
}

HRESULT createSelectSceneCommand(IUndoableCommand** out, IComponentEntry* entry, const AppServices& services,
                                 std::uint8_t panelFlag, std::uint8_t force, IComponentEntry* previous,
                                 IUnknown* panelObject)
{
    return createObject<IUndoableCommand, SelectSceneCommand>(out, entry, services, panelFlag, force, previous,
                                                              panelObject);
}

HRESULT postSelectSceneCommand(IComponentEntry* entry, const AppServices& services, std::uint8_t panelFlag,
                               std::uint8_t force, IComponentEntry* previous, IUnknown* panelObject)
{
    // Checked here because the command's init does not ask for the queues.
    if (!services.queues)
        return E_INVALIDARG;
    Holder<IUndoableCommand> command;
    VM_RETURN_IF_FAILED(
        createSelectSceneCommand(command.put(), entry, services, panelFlag, force, previous, panelObject));
    return services.queues->postMainTask(command.get());
}

HRESULT selectLargestComponent(const AppServices& services)
{
    if (!services.components)
        return E_INVALIDARG;
    Holder<IComponentEntry> largest;
    VM_RETURN_IF_FAILED(services.components->getLargestComponent(largest.put()));
    // The force flag rebuilds the entry even when it is already current; the null previous entry
    // lets the command look it up when it runs.
    return postSelectSceneCommand(largest.get(), services, 1, 1, nullptr, nullptr);
}

} // namespace vm
