#include "applications/ui/panels/settings_stack_panels.h"

#include "applications/app/context/context_tasks.h"

#include <algorithm>

namespace vm {

namespace {

bool isZero(const GUID& id) { return id == GUID{}; }

// Pane 0's row counts as this high while it has no height yet.
constexpr std::int32_t kUnsizedPaneRow = 100;
// The stack's row shows the top panel with this much to spare.
constexpr std::int32_t kStackRowSpare = 4;
// The stack's row takes at most these shares of the column.
constexpr double kOpenRowShare = 0.3;
constexpr double kCollapsedRowShare = 0.5;

PanelRequest makeRequest(const char16_t* name, std::int32_t typeId, const GUID& identity, std::uint32_t flags,
                         const SettingsRowTable* table, IPropertySet* store, IPanelListener* sink, bool bringToFront)
{
    PanelRequest request;
    request.name = name;
    request.typeId = typeId;
    request.identity = identity;
    request.flags = flags;
    request.table = table;
    request.store = store;
    request.owner = sink;
    request.bringIntoView = bringToFront;
    return request;
}

} // namespace

HRESULT SettingsStackPanels::openPanel(const char16_t* name, std::int32_t typeId, const GUID& identity,
                                       std::uint32_t flags, const SettingsRowTable* table, IPropertySet* store,
                                       IPanelListener* sink, bool bringToFront)
{
    return openPanel(makeRequest(name, typeId, identity, flags, table, store, sink, bringToFront));
}

HRESULT SettingsStackPanels::createPanel(const char16_t* name, std::int32_t typeId, const GUID& identity,
                                         std::uint32_t flags, const SettingsRowTable* table, IPropertySet* store,
                                         IPanelListener* sink, bool bringToFront)
{
    return createPanel(makeRequest(name, typeId, identity, flags, table, store, sink, bringToFront));
}

SettingsStackPanels::SettingsStackPanels(PanelStack& stack, SettingsColumn& column, const AppServices& services)
    : stack_(stack), column_(column), services_(services)
{
}

void SettingsStackPanels::showStack()
{
    stack_.layoutPanelStack();
    // Layout 0 has no settings column.
    if (column_.layoutNumber() < 1)
        (void)column_.applyLayout(1);
}

HRESULT SettingsStackPanels::removeMatching(const PanelRequest& request)
{
    if (!isZero(request.identity))
        return stack_.removePanelByIdentity(request.identity);
    if (request.typeId != -1)
        return stack_.removePanelById(request.typeId);
    if (request.name && *request.name)
        return stack_.removePanelByName(request.name);
    return E_FAIL;
}

HRESULT SettingsStackPanels::openPanel(const PanelRequest& request)
{
    const std::int32_t index = stack_.findPanel(request.key());
    if (index < 0)
        return createPanel(request);
    IStackPanel* panel = stack_.getPanelAt(index);
    if (builtOnSameRowTable(panel, request.table)) {
        const HRESULT reinitialised = panel->init(request.name, static_cast<std::uint32_t>(request.typeId),
                                                  request.flags, request.table, request.store, request.owner,
                                                  request.identity);
        if (SUCCEEDED(reinitialised)) {
            (void)panel->refreshKey(nullptr);
            fitSettingsStack();
            if (request.bringIntoView)
                return scrollToPanel(request.name, request.typeId, request.identity);
            showStack();
            return reinitialised;
        }
    }
    // Another kind of panel under the same key: a new one takes its place.
    VM_RETURN_IF_FAILED(removeMatching(request));
    return createPanel(request);
}

HRESULT SettingsStackPanels::createPanel(const PanelRequest& request)
{
    const std::int32_t shown = stack_.findPanel(request.key());
    if (shown >= 0) {
        // A shown panel comes forward, into view, instead of a second one.
        if (request.bringIntoView && SUCCEEDED(stack_.bringPanelToFront(shown)))
            (void)stack_.scrollToPanel(0);
        return S_FALSE;
    }
    const HRESULT created = stack_.createAndAddSettingsPanel(
        services_, request.name, static_cast<std::uint32_t>(request.typeId), request.flags | kCreatedPanelFlags,
        request.table, request.store, request.owner, request.identity, true);
    stack_.layoutPanelStack();
    if (column_.layoutNumber() <= 0)
        (void)column_.applyLayout(1);
    if (SUCCEEDED(created))
        fitSettingsStack();
    return created;
}

HRESULT SettingsStackPanels::scrollToPanel(const char16_t* name, std::int32_t typeId, const GUID& identity)
{
    if (!isZero(identity))
        return stack_.scrollToPanelByIdentity(identity);
    if (typeId == -1 && !(name && *name))
        return E_UNEXPECTED;
    const std::int32_t index = findPanelIndex(name, typeId);
    if (index < 0)
        return E_FAIL;
    return stack_.scrollToPanel(index);
}

HRESULT SettingsStackPanels::closePanel(IStackPanel* panel)
{
    if (!panel)
        return E_INVALIDARG;
    PaintSize size;
    (void)panel->getSize(&size);
    const HRESULT removed = stack_.removePanel(panel);
    if (FAILED(removed))
        return removed;
    if (stack_.measurePanelStack().height == 0 && column_.stackRowHeight() == size.height)
        column_.setStackRowMinimum(0);
    else
        stack_.layoutPanelStack();
    return removed;
}

HRESULT SettingsStackPanels::closePanelByIdentity(const GUID& identity)
{
    if (stack_.panelCount() == 0)
        return E_FAIL;
    const std::int32_t index = stack_.findPanelByIdentity(identity);
    return index < 0 ? E_FAIL : closePanel(stack_.getPanelAt(index));
}

HRESULT SettingsStackPanels::closePanelByType(std::int32_t typeId)
{
    if (stack_.panelCount() == 0 || typeId == -1)
        return E_FAIL;
    const std::int32_t index = stack_.findPanelById(typeId);
    return index < 0 ? E_FAIL : closePanel(stack_.getPanelAt(index));
}

std::int32_t SettingsStackPanels::findPanelIndex(const char16_t* name, std::int32_t typeId) const
{
    if (typeId != -1)
        return stack_.findPanelById(typeId);
    if (name && *name)
        return stack_.findPanelByName(name);
    return -1;
}

HRESULT SettingsStackPanels::openSelectionPanel(const GUID& identity, const SettingsRowTable* table,
                                                IPropertySet* store, IPanelListener* owner)
{
    return openPanel(
        makeRequest(nullptr, kSelectionPanelTypeId, identity, kSelectionPanelFlags, table, store, owner, true));
}

void SettingsStackPanels::fitSettingsStack()
{
    IStackPanel* top = stack_.getPanelAt(0);
    PaintSize size;
    if (!top || FAILED(top->getSize(&size)))
        return;
    double wanted = size.height + kStackRowSpare;
    std::int32_t pane = column_.paneRowHeight();
    if (pane == 0)
        pane = kUnsizedPaneRow;
    const std::int32_t row = column_.stackRowHeight();
    wanted = std::min(wanted, row != 0 ? kOpenRowShare * (row + pane) : kCollapsedRowShare * pane);
    const auto height = static_cast<std::int32_t>(wanted);
    if (row < height)
        column_.setStackRowMinimum(height);
}

HRESULT postSettingsPanelClose(const AppServices& services, IStackPanel* panel, bool& posted)
{
    if (!panel || posted || !services.queues)
        return S_OK;
    VM_RETURN_IF_FAILED(postMainCall(services.queues.get(), [held = Holder<IStackPanel>(panel)] {
        auto* stack = dynamic_cast<SettingsStackPanels*>(panelHost());
        return stack && held ? stack->closePanel(held.get()) : S_FALSE;
    }));
    posted = true;
    return S_OK;
}

HRESULT postOpenPanelByName(const AppServices& services, const char16_t* name, const GUID& identity,
                            IPanelContentSource* source)
{
    if (!services.queues)
        return E_UNEXPECTED;
    Holder<ITask> task;
    VM_RETURN_IF_FAILED(createOpenPanelTaskByName(task.put(), name, identity, source));
    return services.queues->postMainTask(task.get());
}

HRESULT closeSettingsPanelByIdentity(const GUID& identity)
{
    auto* stack = dynamic_cast<SettingsStackPanels*>(panelHost());
    if (!stack)
        return S_FALSE;
    return SUCCEEDED(stack->closePanelByIdentity(identity)) ? S_OK : S_FALSE;
}

} // namespace vm
