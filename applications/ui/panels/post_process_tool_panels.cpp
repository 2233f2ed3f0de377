/*
 * Fits the post-process and close-holes controllers into the settings stack. Each panel owner
 * holds its controller by value, so a controller lives as long as its owner, and the factory reads
 * from the controllers' live counts whether a panel is open. A factory picks the owner, its
 * actions and its row table by the tool it was made for. Row changes go from the stack through the
 * owner to the controller, except the close request, which goes to the close function the owner
 * was given.
 */
#include "applications/ui/panels/post_process_tool_panels.h"

#include "applications/app/context/application_context.h"
#include "applications/ui/panels/marker_tool_panel.h"

namespace vm {

namespace {

// The conversion's result code is dropped: a failure shows only in the returned pointer, which
// starts as null. The callers keep `storage` static beside the table, so whatever the table refers
// to in it stays valid.
const SettingsRowTable* converted(const ToolPanelDescriptor& descriptor, PanelRowStorage& storage)
{
    const SettingsRowTable* table = nullptr;
    (void)convertPanelDescriptor(descriptor, storage, &table);
    return table;
}

// What both owners share: the close request and the settings.
class ToolPanelOwnerBase : public IPanelListener {
public:
    // Declared on the shared base so that one cast in getPostProcessOwnerSettings reaches the
    // store of either owner.
    virtual HRESULT settings(IPropertySet** out) = 0;

protected:
    // The check matters because calling an empty std::function throws; an owner made without a
    // close function answers E_NOTIMPL instead.
    HRESULT closeOwnPanel(std::int32_t type) { return closePanel_ ? closePanel_(type) : E_NOTIMPL; }
    std::function<HRESULT(std::int32_t)> closePanel_;
};

class PostProcessPanelOwner final : public ComObject<PostProcessPanelOwner, ToolPanelOwnerBase> {
public:
    HRESULT init(IPropertySet* store, PostProcessPanel::Actions actions, std::function<HRESULT(std::int32_t)> close)
    {
        closePanel_ = std::move(close);
        return panel_.init(store, std::move(actions));
    }
    HRESULT settings(IPropertySet** out) override { return panel_.getSettingsStore(out); }

    HRESULT onRowChanged(const char16_t* key, std::uint32_t rowId) override
    {
        // Both conditions are needed for a close request: a null key with another row, or a key
        // with row 0, still goes to the controller.
        if (!key && rowId == 0)
            return closeOwnPanel(kPostProcessToolPanelType);
        return panel_.dispatchModelTool(key, rowId);
    }
    HRESULT onPanelEvent(IStackPanel*, std::uint32_t code, void* data, bool* redraw) override
    {
        // `redraw` may be null. The controller gets the event, but its `handled` answer is not
        // passed on: the stack hears S_OK and no redraw whatever the controller did.
        if (redraw)
            *redraw = false;
        bool handled = false;
        panel_.onAppEvent(code, data, &handled);
        return S_OK;
    }
    // The owner takes no panel button: it answers false, with S_OK in `result` when the caller
    // gave one.
    bool onPanelButton(IStackPanel*, std::int32_t, HRESULT* result) override
    {
        if (result)
            *result = S_OK;
        return false;
    }

private:
    PostProcessPanel panel_;
};

class CloseHolesPanelOwner final : public ComObject<CloseHolesPanelOwner, ToolPanelOwnerBase> {
public:
    HRESULT init(IPropertySet* store, CloseHolesToolListener::Action action, std::function<HRESULT(std::int32_t)> close)
    {
        closePanel_ = std::move(close);
        return listener_.init(store, std::move(action));
    }
    HRESULT settings(IPropertySet** out) override { return listener_.getSettingsStore(out); }

    // The button row's press is the action, the row's key its sender.
    HRESULT onRowChanged(const char16_t* key, std::uint32_t rowId) override
    {
        if (!key && rowId == 0)
            return closeOwnPanel(kCloseHolesToolPanelType);
        // Only the presence of a key is passed on, not its text, while the post-process owner
        // hands its controller the key itself.
        return listener_.onAction(key != nullptr, rowId);
    }
    HRESULT onPanelEvent(IStackPanel*, std::uint32_t code, void* data, bool* redraw) override
    {
        if (redraw)
            *redraw = false;
        bool handled = false;
        listener_.onNotification(code, data, &handled);
        return S_OK;
    }
    bool onPanelButton(IStackPanel*, std::int32_t, HRESULT* result) override
    {
        if (result)
            *result = S_OK;
        return false;
    }

private:
    CloseHolesToolListener listener_;
};

// The store is a borrowed pointer, null when the context has no settings service. createTool
// passes that null on, and the refusal comes from creating the owner.
IPropertySet* userStore(ApplicationContext& context)
{
    const AppServices services(context);
    return services.settings ? services.settings->userSettings() : nullptr;
}

} // namespace

const SettingsRowTable* postProcessRowTable()
{
    // `storage` must be declared before `table`, whose initialiser fills it. Both are set up on
    // the first call only, so later calls return the same pointer, and a null from a failed
    // conversion is kept and not tried again.
    static PanelRowStorage storage;
    static const SettingsRowTable* table = converted(postProcessPanelDescriptor(), storage);
    return table;
}

const SettingsRowTable* closeHolesRowTable()
{
    static PanelRowStorage storage;
    static const SettingsRowTable* table = converted(closeHolesPanelDescriptor(), storage);
    return table;
}

HRESULT createPostProcessPanelOwner(IPanelListener** out, IPropertySet* store, PostProcessPanel::Actions actions,
                                    std::function<HRESULT(std::int32_t)> closePanel)
{
    return createObject<IPanelListener, PostProcessPanelOwner>(out, store, std::move(actions), std::move(closePanel));
}

HRESULT createCloseHolesPanelOwner(IPanelListener** out, IPropertySet* store, CloseHolesToolListener::Action action,
                                   std::function<HRESULT(std::int32_t)> closePanel)
{
    return createObject<IPanelListener, CloseHolesPanelOwner>(out, store, std::move(action), std::move(closePanel));
}

HRESULT getPostProcessOwnerSettings(IPanelListener* owner, IPropertySet** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    // A dynamic_cast of null gives null, so a null owner and a listener of another class both end
    // in E_INVALIDARG, with `*out` already cleared.
    auto* known = dynamic_cast<ToolPanelOwnerBase*>(owner);
    return known ? known->settings(out) : E_INVALIDARG;
}

PostProcessToolFactory::PostProcessToolFactory(ApplicationContext& context, ModelTool tool,
                                               std::function<HRESULT(std::int32_t)> closePanel)
    : context_(context), tool_(tool), closePanel_(std::move(closePanel))
{
}

// The live counts belong to the controller classes, not to this factory, so a controller created
// elsewhere also makes the panel count as open.
bool PostProcessToolFactory::panelOpen()
{
    return tool_ == ModelTool::PostProcess ? PostProcessPanel::liveCount() > 0
                                           : CloseHolesToolListener::liveCount() > 0;
}

// The services are gathered anew on each call. `closePanel_` is copied into the owner, not moved,
// so that the factory can create the tool again after a panel has closed.
HRESULT PostProcessToolFactory::createTool(IPanelListener** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    const AppServices services(context_);
    if (tool_ == ModelTool::PostProcess)
        return createPostProcessPanelOwner(out, userStore(context_), postProcessActions(services), closePanel_);
    if (tool_ == ModelTool::CloseHoles)
        return createCloseHolesPanelOwner(out, userStore(context_), closeHolesToolAction(services), closePanel_);
    return E_INVALIDARG;
}

HRESULT PostProcessToolFactory::getToolSettings(IPanelListener* tool, IPropertySet** out)
{
    return getPostProcessOwnerSettings(tool, out);
}

const SettingsRowTable* PostProcessToolFactory::toolRows()
{
    return tool_ == ModelTool::PostProcess ? postProcessRowTable() : closeHolesRowTable();
}

} // namespace vm
