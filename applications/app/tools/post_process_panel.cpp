/*
 * Describes the rows of two tool panels as constant tables and turns their button presses into
 * jobs. init must come first on either controller: it keeps the settings store and the callables
 * and enters the object in a process-wide live count. A press then goes through dispatchModelTool
 * or onAction to the matching callable; postProcessActions and closeHolesToolAction supply
 * callables bound to the application services. Replacement events are passed to KeptSettingsStore,
 * so that later presses work on the new store.
 */
#include "applications/app/tools/post_process_panel.h"

#include "applications/app/context/application_context.h"
#include "applications/app/jobs/model/model_check_tasks.h"
#include "applications/app/jobs/model/model_small_tasks.h"
#include "applications/app/jobs/model/model_tool_job.h"

#include <atomic>
#include <iterator>

namespace vm {

namespace {

std::atomic<std::uint32_t> gLivePostProcessPanels{0};
std::atomic<std::uint32_t> gLiveCloseHolesListeners{0};

// Button rows carry 2 in their minimum field.
constexpr ToolPanelRow button(std::uint32_t id, const char16_t* label, const char16_t* caption, const char16_t* key,
                              const char16_t* help = u"button")
{
    return ToolPanelRow{id, ToolPanelRowKind::Button, label, caption, key, 2, 0, nullptr, help, nullptr, 0, nullptr};
}

constexpr ToolPanelRow kPostProcessRows[] = {
    button(kPostProcessInspectTopologyRow, u"Inspect Topology", u"inspect topology", u"mvsPptInspectTopology"),
    button(kPostProcessCleanToNewRow, u"Clean to new model", u"clean", u"mvsPptClean"),
    button(kPostProcessCleanInPlaceRow, u"Clean", u"clean", u"mvsPptClean"),
    button(kPostProcessCloseHolesRow, u"Close holes", u"close holes", u"mvsPptCloseHoles"),
    ToolPanelRow{kPostProcessTargetTrianglesRow, ToolPanelRowKind::Integer, u"Target triangle count", nullptr,
                 u"mvsPptTargetTrisCount", 0, 1000000000, u"1000000",
                 u"Decimate mesh to fit the target triangles count.", nullptr, 0, nullptr},
    button(kPostProcessUndercutRow, u"Undercut", u"undercut", u"mvsPptUndercut"),
    button(kPostProcessDuplicateRow, u"Duplicate", u"duplicate", u"mvsPptduplicate"),
    button(kPostProcessUnwrapCheckRow, u"Unwrap Check", u"Check unwrap", u"mvsPptUnwrapCheck", u"???"),
};
// The row count is taken from the array, so a row added above needs no second edit here.
constexpr ToolPanelDescriptor kPostProcessPanel{kPostProcessPanelId, kPostProcessRows,
                                                static_cast<std::uint32_t>(std::size(kPostProcessRows))};

constexpr ToolPanelRow kCloseHolesRows[] = {
    ToolPanelRow{kCloseHolesMaxEdgesRow, ToolPanelRowKind::Integer, u"Maximal hole size", nullptr,
                 kCloseHolesMaxEdgesKey, 3, 1000000, u"1024", u"Holes bounded by more edges than this stay open",
                 nullptr, 0, nullptr},
    button(kCloseHolesActionRow, u"Close holes", u"Close holes", u"chtpCloseHoles",
           u"Close the holes of the selected model (or of its selected triangles)"),
};
constexpr ToolPanelDescriptor kCloseHolesPanel{kCloseHolesToolId, kCloseHolesRows,
                                               static_cast<std::uint32_t>(std::size(kCloseHolesRows))};

// Calling an empty std::function throws, so a missing action is answered with E_NOTIMPL instead.
HRESULT call(const std::function<HRESULT()>& action) { return action ? action() : E_NOTIMPL; }

// A model tool job over the active model on the processing queue.
HRESULT postModelToolJob(const AppServices& services, std::uint32_t code, std::int32_t parameter)
{
    if (!services.queues)
        return E_UNEXPECTED;
    Holder<ITask> job;
    // `parameter` is the mode for the clean job and 0 for the other two codes used here. If the
    // creation fails, nothing is posted.
    VM_RETURN_IF_FAILED(createModelToolJob(job.put(), code, services, nullptr, parameter));
    return services.queues->postProcessingTask(job.get());
}

} // namespace

const ToolPanelDescriptor& postProcessPanelDescriptor() { return kPostProcessPanel; }
const ToolPanelDescriptor& closeHolesPanelDescriptor() { return kCloseHolesPanel; }

HRESULT KeptSettingsStore::bind(IPropertySet* store)
{
    if (!store)
        return E_UNEXPECTED;
    store_.retain(store);
    return S_OK;
}

HRESULT KeptSettingsStore::copyTo(IPropertySet** out) const
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!store_)
        return E_FAIL;
    *out = Holder<IPropertySet>(store_.get()).detach();
    return S_OK;
}

void KeptSettingsStore::onAppEvent(std::uint32_t code, void* data, bool* handled)
{
    if (handled)
        *handled = false;
    if (code != kAppEventUserSettingsReplaced || !data)
        return;
    const auto* replaced = static_cast<const SettingsReplacement*>(data);
    // Both pointers matter: a controller bound to another store keeps it, and a null replacement
    // leaves the old store in place rather than none.
    if (store_ && replaced->current == store_.get() && replaced->replacement)
        store_.retain(replaced->replacement);
}

HRESULT PostProcessPanel::init(IPropertySet* store, Actions actions)
{
    // Binding comes first so that a null store leaves the earlier store, actions and count
    // untouched.
    VM_RETURN_IF_FAILED(store_.bind(store));
    actions_ = std::move(actions);
    // A second init replaces the store and the actions but is not counted again: two inits of one
    // panel raise liveCount by 1, and the panel's destruction lowers it by 1.
    if (!counted_)
        counted_.emplace(gLivePostProcessPanels);
    return S_OK;
}

HRESULT PostProcessPanel::dispatchModelTool(const char16_t* key, std::uint32_t rowId)
{
    if (!key)
        return S_OK;
    switch (rowId) {
    case kPostProcessCleanInPlaceRow:
        return actions_.clean ? actions_.clean(0) : E_NOTIMPL;
    case kPostProcessCleanToNewRow:
        return actions_.clean ? actions_.clean(1) : E_NOTIMPL;
    case kPostProcessCloseHolesRow:
        // This button passes the fixed limit of 1024 edges; the number stored under
        // kCloseHolesMaxEdgesKey is not read here.
        return actions_.closeHoles ? actions_.closeHoles(kPostProcessHoleLimit) : E_NOTIMPL;
    case kPostProcessUndercutRow:
        return call(actions_.undercut);
    case kPostProcessInspectTopologyRow:
        return call(actions_.checkTopology);
    case kPostProcessDuplicateRow:
        return call(actions_.duplicate);
    case kPostProcessUnwrapCheckRow:
        return call(actions_.unwrapCheck);
    default:
        // S_FALSE still passes SUCCEEDED, so a caller has to compare with it to learn that the
        // row, such as the target count 8196, started nothing.
        return S_FALSE;
    }
}

std::uint32_t PostProcessPanel::liveCount() { return gLivePostProcessPanels.load(); }

HRESULT CloseHolesToolListener::init(IPropertySet* store, Action action)
{
    VM_RETURN_IF_FAILED(store_.bind(store));
    action_ = std::move(action);
    if (!counted_)
        counted_.emplace(gLiveCloseHolesListeners);
    return S_OK;
}

HRESULT CloseHolesToolListener::onAction(bool hasSender, std::uint32_t action)
{
    if (!hasSender || action != kCloseHolesActionRow)
        return S_FALSE;
    // init sets the action only after a store was bound, and a replacement is never null, so an
    // action that runs here is given a non-null store.
    return action_ ? action_(store_.get()) : E_NOTIMPL;
}

std::uint32_t CloseHolesToolListener::liveCount() { return gLiveCloseHolesListeners.load(); }

PostProcessPanel::Actions postProcessActions(const AppServices& services)
{
    PostProcessPanel::Actions actions;
    // Each callable holds its own copy of the services, so it may outlive the argument. The queue
    // is tested at the press, so the set can be built without one, and its buttons then answer
    // E_UNEXPECTED.
    actions.clean = [services](std::int32_t mode) { return postModelToolJob(services, kModelToolClean, mode); };
    actions.closeHoles = [services](std::int32_t maximumEdges) {
        return services.queues ? closeHoles(maximumEdges, services, nullptr) : E_UNEXPECTED;
    };
    actions.undercut = [services] { return postModelToolJob(services, kModelToolUndercut, 0); };
    actions.checkTopology = [services] { return services.queues ? checkTopologyCommand(services) : E_UNEXPECTED; };
    actions.duplicate = [services] { return postModelToolJob(services, kModelToolDuplicate, 0); };
    actions.unwrapCheck = [services] { return services.queues ? startModelUnwrapCheck(services) : E_UNEXPECTED; };
    return actions;
}

CloseHolesToolListener::Action closeHolesToolAction(const AppServices& services)
{
    // The store arrives with each press instead of being captured, so a press after a replacement
    // is given the new store.
    return [services](IPropertySet* store) { return runCloseHolesAction(services, store); };
}

} // namespace vm
