/*
 * Routes the input list's ribbon commands, row clicks and application events to the project tree,
 * the settings panels and the window. onAppEvent tests an event code against several groups in
 * turn; the group decides whether the rows or the tree's own handler get the event and when the
 * window repaints. Processing events of one job also run a timer that invalidates a single row and
 * the window until the job ends. The rows stay in the tree, so the mutable state here is little
 * more than the display options, the timer id and the optional tree visit.
 */
#include "applications/frame/tree/input_list_view.h"

#include "applications/app/context/application_context.h"
#include "applications/app/jobs/suggestions/suggestion_commands.h"
#include "applications/core/tasks/app_event_listener.h"
#include "applications/frame/tree/control_point_list.h"
#include "applications/frame/tree/input_group_item.h"
#include "applications/ui/notices/undo_countdown.h"
#include "applications/ui/settings/property_grid_panel.h"
#include "applications/ui/tree/paint_context.h"

namespace vm {
namespace {

// Events whose data the rows may use; the list repaints when a row took
// one.
constexpr std::uint32_t kForwardedEvents[] = {
    0x5007, kAppEventHighlightChanged,
    0x5094, 0x5100,
    0x5203, kAppEventSettingChanged,
    0x5801, 0x5802,
    0x5803, 0x5806,
    0x5807, 0x5808,
    0x5811, 0x5812,
    0x5813, 0x6810,
    0x6811,
};
// Events after which the list repaints whatever the rows said.
constexpr std::uint32_t kForwardedRepaintEvents[] = {0x5012, 0x5092, kAppEventActiveItemChanged, 0x5097};
// Events the project tree handles itself: the component list changed, one
// component changed, the selection changed (its lines repaint selected),
// the pointer rested.
constexpr std::uint32_t kTreeEvents[] = {
    kAppEventComponentAdded,   kAppEventComponentRemoved, kAppEventModelAdded,
    kAppEventModelRemoved,     kAppEventOrthoAdded,       kAppEventOrthoRemoved,
    kAppEventComponentChanged, kAppEventSelectionChanged, kAppEventCountdownFinished,
};

// Takes the array by reference, so the length N comes from the table itself and a code can be
// added without updating a count.
template <std::size_t N>
bool listed(const std::uint32_t (&codes)[N], std::uint32_t code)
{
    for (const std::uint32_t listedCode : codes)
        if (listedCode == code)
            return true;
    return false;
}

// The job word at `field` of a processing event's data; 0 without data.
std::uint32_t jobWord(const void* data, std::size_t field)
{
    // `field` counts 32-bit words, not bytes: field 1 is read at byte offset 4. The event's data
    // must be at least that long.
    return data ? static_cast<const std::uint32_t*>(data)[field] : 0;
}

} // namespace

// Finds the title by letting the item paint its header row (line -1) into a recording context and
// taking the first text call. Other calls may come before it, such as the filled mark that the
// model row draws before its name, so the search goes by kind and not by position.
std::u16string treeItemTitle(ITreeItem* item)
{
    if (!item)
        return {};
    RecordingPaintContext paint;
    TreePaintContext context;
    context.paint = &paint;
    context.right = 10000;
    context.clipBottom = 10000;
    context.divider = 10000;
    item->drawName(0, 0, &context, 1, -1);
    for (const RecordingPaintContext::Call& call : paint.calls())
        if (call.kind == RecordingPaintContext::CallKind::Text)
            return call.text;
    return {};
}

InputListView::InputListView(ProjectTree& tree, ClientWindow& client, ITimerHost& timers, IProjectTreeWindow& window,
                             PanelsLookup panels)
    : tree_(tree), client_(client), timers_(timers), window_(window), panels_(std::move(panels))
{
}

// The timer's callback holds `this`, so it must not outlive the view.
InputListView::~InputListView() { stopRefreshTimer(); }

std::uint32_t InputListView::companionViewType(std::uint32_t kind)
{
    if (kind == 1)
        return kProjectTreeViewType;
    return kind == 2 ? 10 : 0;
}

HRESULT InputListView::onCommand(std::uint32_t id)
{
    if (id == kInputListCategorizeCommand) {
        categorize_ ^= 1u;
        return S_OK;
    }
    // The range test and the subtraction rely on the three sort ids being consecutive and in the
    // order of the sort values: 33007 - 33006 gives 1, sort by name.
    if (id >= kInputListSortIndexCommand && id <= kInputListSortFeaturesCommand) {
        sort_ = id - kInputListSortIndexCommand;
        return S_OK;
    }
    return E_INVALIDARG;
}

CommandState InputListView::commandState(std::uint32_t id) const
{
    CommandState state;
    if (id == kInputListCategorizeCommand)
        state.checked = (categorize_ & 1u) ? 1 : 0;
    else if (id >= kInputListSortIndexCommand && id <= kInputListSortFeaturesCommand)
        state.checked = id == sort_ + kInputListSortIndexCommand ? 1 : 0;
    else
        state.enabled = false;
    return state;
}

// A row without a panel of its own closes the selection panel, so the panel does not go on showing
// an earlier row's settings. When there is no panel lookup, or it gives null, only the default
// activation runs.
HRESULT InputListView::activateItem(ITreeItem* item, std::int32_t line,
                                    const std::function<HRESULT()>& defaultActivation)
{
    if (!item)
        return E_FAIL;
    // The inputs rows open their panels when double-clicked: a click
    // leaves the settings stack as it is.
    InputListPanels* panels = panels_ && !borrowInterface<IInputGroupItem>(item) ? panels_() : nullptr;
    HRESULT opened = S_OK;
    if (panels) {
        Holder<ITreeRowPanelProvider> provider;
        Holder<IPropertySet> store;
        Holder<IPanelListener> sink;
        const SettingsRowTable* table = nullptr;
        if (SUCCEEDED(item->QueryInterface(iidOf<ITreeRowPanelProvider>(), reinterpret_cast<void**>(provider.put()))) &&
            provider && SUCCEEDED(provider->getRowPanel(line, store.put(), sink.put(), &table)))
            opened = panels->openSelectionPanel(table, store.get(), sink.get());
        else
            (void)panels->closeSelectionPanel();
    }
    // Runs even when the panel failed to open; that failure is still what the caller gets.
    const HRESULT result = defaultActivation ? defaultActivation() : S_OK;
    return FAILED(opened) ? opened : result;
}

// The tests run from top to bottom and the first one that returns ends the handling, so the place
// of a code in the order matters. Codes that match nothing give S_OK.
HRESULT InputListView::onAppEvent(std::uint32_t code, void* data)
{
    if (code == kAppEventProcessingBegins) {
        if (jobWord(data, 0) == kInputListRefreshedJob) {
            client_.startBusyIndicator();
            startRefreshTimer();
        }
        return S_OK;
    }
    // Does not return here: the end event still goes on to the rows in the next test, whereas a
    // begin event stops at this view.
    if (code == kAppEventProcessingEnds && jobWord(data, 1) == kInputListRefreshedJob) {
        stopRefreshTimer();
        client_.stopBusyIndicator();
    }
    if (code == kAppEventProcessingEnds || listed(kForwardedEvents, code)) {
        const HRESULT hr = tree_.forwardAppEvent(code, data);
        // Only S_OK means that a row used the event; S_FALSE is a success code too, so SUCCEEDED
        // would repaint for nothing.
        if (hr == S_OK)
            window_.invalidateWindow();
        return hr;
    }
    if (code == kAppEventEditorToolChanged) {
        // Invalidated before the rows are asked, so the repaint comes even if they fail or answer
        // S_FALSE.
        window_.invalidateWindow();
        const HRESULT hr = tree_.forwardAppEvent(code, data);
        if (hr == S_OK)
            window_.invalidateWindow();
        return hr;
    }
    if (listed(kForwardedRepaintEvents, code)) {
        const HRESULT hr = tree_.forwardAppEvent(code, data);
        window_.invalidateWindow();
        return hr;
    }
    if (listed(kTreeEvents, code))
        return tree_.onAppEvent(code, data);
    if (code == kAppEventShuttingDown || code == kAppEventNewProjectReady) {
        // The panel is closed before the tree handles the event, while the rows that gave the
        // panel its content have not yet reacted to it.
        closeSelectionPanel();
        return tree_.onAppEvent(code, data);
    }
    if (code == kAppEventProjectOpened) {
        // The inputs rows follow the opened project's inputs.
        (void)tree_.forwardAppEvent(code, data);
        window_.invalidateWindow();
    }
    if (code == kAppEventComponentCacheInvalid)
        window_.invalidateWindow();
    if (code == kAppEventTreeSelect)
        return onTreeSelect(data);
    return S_OK;
}

// Tries the two forms a request can take: first the walk objects of the control-point list, then
// any action and selector that answer the tree's interfaces. A record that fits neither gives
// S_FALSE and no walk.
HRESULT InputListView::onTreeSelect(const void* data)
{
    if (!data || !treeVisit_)
        return S_OK;
    const auto* record = static_cast<const TreeSelectRecord*>(data);
    Holder<ITreeItemAction> action;
    Holder<ITreeItemFilter> filter;
    // The requests of the control-point list's walks.
    if (SUCCEEDED(treeWalkAction(record->action, action.put())) &&
        SUCCEEDED(treeWalkFilter(record->selector, filter.put())))
        return treeVisit_(filter.get(), action.get());
    if (!record->action || !record->selector ||
        FAILED(record->action->QueryInterface(iidOf<ITreeItemAction>(), reinterpret_cast<void**>(action.put()))) ||
        FAILED(record->selector->QueryInterface(iidOf<ITreeItemFilter>(), reinterpret_cast<void**>(filter.put()))) ||
        !action || !filter)
        return S_FALSE;
    return treeVisit_(filter.get(), action.get());
}

void InputListView::stopTimers()
{
    stopRefreshTimer();
    tree_.stopHoverTimers();
}

void InputListView::startRefreshTimer()
{
    // A second begin event without an end in between would otherwise overwrite the id of a running
    // timer, which could then not be stopped.
    stopRefreshTimer();
    refreshTimer_ = timers_.startTimer(kInputListRefreshIntervalMs, true, [this] { onRefreshTimer(); });
}

void InputListView::stopRefreshTimer()
{
    if (refreshTimer_ != 0)
        timers_.stopTimer(refreshTimer_);
    // Zero stands for no timer, which makes a repeated stop harmless and is what
    // refreshTimerRunning tests.
    refreshTimer_ = 0;
}

void InputListView::onRefreshTimer()
{
    ITreeItem* root = tree_.root();
    Holder<ITreeItem> points;
    // The row to refresh is the root's second child, so at least two children are needed. Without
    // it the window is still invalidated below.
    if (root && root->getChildCount() > 1 && SUCCEEDED(root->getChild(1, points.put())) && points)
        (void)points->invalidate();
    window_.invalidateWindow();
}

void InputListView::closeSelectionPanel()
{
    // The panels are looked up at each use and not kept, since there may be no main window at the
    // moment.
    if (InputListPanels* panels = panels_ ? panels_() : nullptr)
        (void)panels->closeSelectionPanel();
}

} // namespace vm
