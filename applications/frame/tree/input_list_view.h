// The categorized input list of the side column (view type 9) over the
// project tree: its display options with the ribbon commands that set them,
// the activation of a row (its settings panel in the selection panel of the
// settings stack), the refresh timer that repaints the list while a job
// runs, and the application events the list reacts to. The project tree
// keeps the rows; this is the window's side of them.
//
// Used on the user-interface thread only.
#pragma once

#include "applications/frame/tree/project_tree.h"
#include "applications/ui/client_window.h"
#include "applications/ui/command_registry.h"
#include "applications/ui/tree/tree_item.h"
#include "platform/ui/timer_host.h"

#include <cstdint>
#include <functional>
#include <string>

namespace vm {

// The ribbon commands of the list's "Display" panel.
inline constexpr std::uint32_t kInputListCategorizeCommand = 33005;
inline constexpr std::uint32_t kInputListSortIndexCommand = 33006;
inline constexpr std::uint32_t kInputListSortNameCommand = 33007;
inline constexpr std::uint32_t kInputListSortFeaturesCommand = 33008;

// The refresh timer: repaints the control-point row while a job runs.
inline constexpr std::uint32_t kInputListRefreshTimerId = 2;
inline constexpr std::uint32_t kInputListRefreshIntervalMs = 100;
// The job word of processing begins (first data word) and ends (second)
// that runs the refresh timer.
inline constexpr std::uint32_t kInputListRefreshedJob = 0x10000;

// The settings stack of the main window as the list's activation sees it.
class InputListPanels {
public:
    virtual ~InputListPanels() = default;
    // The selection panel (no name, type 4721, flags 27, brought into view)
    // with this content.
    virtual HRESULT openSelectionPanel(const SettingsRowTable* table, IPropertySet* store, IPanelListener* sink) = 0;
    // Closes the first open selection panel; S_FALSE when none is open.
    virtual HRESULT closeSelectionPanel() = 0;
};

// The title an item paints on its header row ("" when it paints none).
std::u16string treeItemTitle(ITreeItem* item);

class InputListView {
public:
    // The list's panels, or null when there is no main window now.
    using PanelsLookup = std::function<InputListPanels*()>;

    // All borrowed; they outlive the list. `client` is the pane's client
    // window whose busy indicator the list runs.
    InputListView(ProjectTree& tree, ClientWindow& client, ITimerHost& timers, IProjectTreeWindow& window,
                  PanelsLookup panels);
    ~InputListView();
    InputListView(const InputListView&) = delete;
    InputListView& operator=(const InputListView&) = delete;

    // The view type the list suggests for a pane of view kind `kind`.
    static std::uint32_t companionViewType(std::uint32_t kind);

    // Bit 0: show categories (initially on). The sort: 0 index, 1 name,
    // 2 features (initially 0). The rows do not depend on either yet.
    std::uint32_t categorizeOption() const { return categorize_; }
    std::uint32_t sortOption() const { return sort_; }
    // The Display commands; E_INVALIDARG for another id.
    HRESULT onCommand(std::uint32_t id);
    // Their update rule: enabled, checked as the options say.
    CommandState commandState(std::uint32_t id) const;

    // A click on the text of row `line` of an item (-1 its header): the
    // row's settings panel in the selection panel, or the selection panel
    // closed when the row shows none (the inputs rows leave the panels
    // alone); then the tree's own activation. E_FAIL without an item; the
    // panel's failure when it could not be opened, else the default
    // activation's result.
    HRESULT activateItem(ITreeItem* item, std::int32_t line, const std::function<HRESULT()>& defaultActivation);

    // The tree walk the window runs for a tree-select event (0x6010): the
    // record's selector and action when they answer the tree's filter and
    // action; an empty walk ignores the event.
    using TreeVisit = std::function<HRESULT(ITreeItemFilter* filter, ITreeItemAction* action)>;
    void setTreeVisit(TreeVisit visit) { treeVisit_ = std::move(visit); }

    // The application events of the list.
    HRESULT onAppEvent(std::uint32_t code, void* data);

    bool refreshTimerRunning() const { return refreshTimer_ != 0; }
    // Stops the refresh and the hover timers (the window goes).
    void stopTimers();

private:
    void startRefreshTimer();
    void stopRefreshTimer();
    void onRefreshTimer();
    void closeSelectionPanel();
    HRESULT onTreeSelect(const void* data);

    ProjectTree& tree_;
    ClientWindow& client_;
    ITimerHost& timers_;
    IProjectTreeWindow& window_;
    PanelsLookup panels_;
    TreeVisit treeVisit_;
    std::uint32_t categorize_ = 1;
    std::uint32_t sort_ = 0;
    ITimerHost::TimerId refreshTimer_ = 0;
};

} // namespace vm
