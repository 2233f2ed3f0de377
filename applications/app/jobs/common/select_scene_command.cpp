#include "applications/app/jobs/common/select_scene_command.h"

#include "applications/app/context/application_context.h"
#include "applications/document/controlpoints/control_point_store.h"

namespace vm {

namespace {

class SelectSceneCommand final : public UndoableCommandObject<SelectSceneCommand> {
public:
    HRESULT init(IComponentEntry* entry, ApplicationContext* context, std::uint8_t panelFlag, std::uint8_t force,
                 IComponentEntry* previous, IUnknown* panelObject)
    {
        if (!context)
            return E_INVALIDARG;
        entry_.retain(entry);
        context_.retain(context);
        panelFlag_ = panelFlag;
        force_ = force;
        previous_.retain(previous);
        panelObject_.retain(panelObject);
        return S_OK;
    }
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        if (!previous_)
            (void)context_->getComponent(-1, previous_.put());
        const HRESULT r = makeComponentCurrent(context_.get(), entry_.get(), previous_.get(), force_ != 0);
        (void)showComponentPanel(context_.get(), entry_.get(), panelFlag_, panelObject_.get());
        return r;
    }
    HRESULT Undo() override
    {
        (void)showComponentPanel(context_.get(), previous_.get(), panelFlag_, panelObject_.get());
        return makeComponentCurrent(context_.get(), previous_.get(), entry_.get(), force_ != 0);
    }
    HRESULT Redo() override
    {
        (void)showComponentPanel(context_.get(), entry_.get(), panelFlag_, panelObject_.get());
        return makeComponentCurrent(context_.get(), entry_.get(), previous_.get(), force_ != 0);
    }
    HRESULT GetName(IString** out) override { return createStaticString(out, u"SelectSceneCommand"); }

private:
    friend class ComObject<SelectSceneCommand, IUndoableCommand>;
    ~SelectSceneCommand() override = default;
    Holder<IComponentEntry> entry_;
    Holder<ApplicationContext> context_;
    std::uint8_t panelFlag_ = 0;
    std::uint8_t force_ = 0;
    Holder<IComponentEntry> previous_;
    Holder<IUnknown> panelObject_;
};

} // namespace

HRESULT makeComponentCurrent(ApplicationContext* context, IComponentEntry* entry, IComponentEntry* /*other*/,
                             bool force)
{
    if (!context)
        return E_INVALIDARG;
    const std::int32_t index = entry ? context->indexOfComponent(entry) : -1;
    if (index < 0) {
        context->broadcastAppEvent(kAppEventCurrentComponentChanged, entry);
        return context->uiServices()->hasMainWindow() ? S_OK : S_FALSE;
    }
    if (!force && index == context->currentComponentIndex())
        return S_OK;
    context->uiServices()->setWaitCursor(true);
    HRESULT r = context->setCurrentComponent(entry);
    // The control points are placed in the component that became current;
    // a point that cannot be placed does not undo the change.
    if (SUCCEEDED(r))
        if (IControlPointStore* store = context->controlPointStore()) {
            Holder<IComponent> component;
            if (SUCCEEDED(entry->getComponent(component.put())) && component)
                (void)store->setTriangulationComponent(component.get());
        }
    if (SUCCEEDED(r) && entry->getModelCount() > 0) {
        Holder<IComponentItem> item;
        if (SUCCEEDED(entry->getModel(0, item.put())) && item) {
            (void)context->setActiveItem(item.get());
            void* pair[2] = {entry, item.get()};
            context->broadcastAppEvent(kAppEventActiveItemChanged, pair);
        }
    }
    if (SUCCEEDED(r))
        context->broadcastAppEvent(kAppEventCurrentComponentChanged, entry);
    context->uiServices()->setWaitCursor(false);
    if (FAILED(r))
        return r;
    // Without a main window the change happened; no window heard it.
    return context->uiServices()->hasMainWindow() ? S_OK : S_FALSE;
}

HRESULT showComponentPanel(ApplicationContext* context, IComponentEntry*, std::uint8_t, IUnknown*)
{
    if (!context)
        return E_INVALIDARG;
    return S_FALSE;
}

HRESULT createSelectSceneCommand(IUndoableCommand** out, IComponentEntry* entry, ApplicationContext* context,
                                 std::uint8_t panelFlag, std::uint8_t force, IComponentEntry* previous,
                                 IUnknown* panelObject)
{
    return createObject<IUndoableCommand, SelectSceneCommand>(out, entry, context, panelFlag, force, previous,
                                                              panelObject);
}

HRESULT postSelectSceneCommand(IComponentEntry* entry, ApplicationContext* context, std::uint8_t panelFlag,
                               std::uint8_t force, IComponentEntry* previous, IUnknown* panelObject)
{
    Holder<IUndoableCommand> command;
    VM_RETURN_IF_FAILED(
        createSelectSceneCommand(command.put(), entry, context, panelFlag, force, previous, panelObject));
    return context->postMainTask(command.get());
}

HRESULT selectLargestComponent(ApplicationContext* context)
{
    if (!context)
        return E_INVALIDARG;
    Holder<IComponentEntry> largest;
    VM_RETURN_IF_FAILED(context->getLargestComponent(largest.put()));
    return postSelectSceneCommand(largest.get(), context, 1, 1, nullptr, nullptr);
}

} // namespace vm
