// The project tree window of the side column (view type 9): the tree
// control named "ProjectTree" over the project tree's rows, with the
// project tree's ribbon context. It is the categorized input list: it
// hands the application events it gets to the list and the tree, opens a
// row's settings panel when the row is clicked, and lets go of the rows
// when the application shuts down.
//
// Used on the user-interface thread only.
#pragma once

#include "applications/frame/tree/input_list_view.h"
#include "applications/frame/tree/project_tree.h"
#include "applications/ui/client_window.h"

#include <functional>
#include <memory>

class QWidget;

namespace vm {

class ApplicationContext;
class CommandRegistry;
class ContextViewClientRegistry;
class DotsProgressBar;
class IInputState;
class ISelectionDragSource;
class TreeControlWidget;

// The settings stack of the main window (the registered panel host), read
// at each call.
class MainWindowSelectionPanels final : public InputListPanels {
public:
    // Whether a main window's settings stack is registered now.
    static bool available();
    HRESULT openSelectionPanel(const SettingsRowTable* table, IPropertySet* store, IPanelListener* sink) override;
    HRESULT closeSelectionPanel() override;
};

// The client of the pane: the tree's window and the answers of a client
// window. It lives in its widget.
class ProjectTreeClient final : public ClientWindow, private IProjectTreeWindow {
public:
    // `setup` is borrowed and outlives the client; `widget` is the tree
    // control the client fills, `input` gives the pointer, `panels` the
    // settings stack (empty: the main window's).
    ProjectTreeClient(const ComponentRowSetup& setup, ITimerHost& timers, IInputState& input, TreeControlWidget& widget,
                      InputListView::PanelsLookup panels = {});
    ~ProjectTreeClient() override;

    ProjectTree& tree() { return tree_; }
    InputListView& list() { return list_; }

    void onAppEvent(std::uint32_t code, void* data) override;
    // The main window's drags: asked of the row under the pointer.
    std::int32_t dragQuery(std::uint32_t code, IUnknown* object) override;
    std::uint32_t ribbonContextId() const override { return kProjectTreeRibbonContext; }
    std::uint32_t companionViewType(std::uint32_t kind) const override
    {
        return InputListView::companionViewType(kind);
    }

private:
    bool cursorPosition(PaintPoint* out) override;
    PaintRect windowRect() override;
    void invalidateWindow() override;
    void setTreeRoot(ITreeItem* root) override;

    IInputState& input_;
    TreeControlWidget& widget_;
    ProjectTree tree_;
    MainWindowSelectionPanels mainPanels_;
    InputListView list_;
    std::unique_ptr<DotsProgressBar> busyBar_;
};

// Makes the tree control named "ProjectTree" under `parent` with its
// client, the rows built. The widget owns the client and a copy of the
// setup; `client` (may be null) receives the client.
TreeControlWidget* createProjectTreeWidget(QWidget* parent, ComponentRowSetup setup, ITimerHost& timers,
                                           IInputState& input, ISelectionDragSource& drags, ProjectTreeClient** client,
                                           InputListView::PanelsLookup panels = {});

// The Display commands of the input list: each runs on the list of the
// client `list` answers (null: none shown, the command disabled).
HRESULT registerInputListCommands(CommandRegistry& commands, std::function<InputListView*()> list);

// Registers the project tree as the client of view type 9. The setup's
// services and factories come from the caller (a setup without services
// is filled from `context`); everything passed outlives every pane.
void registerProjectTreeClient(ContextViewClientRegistry& registry, ApplicationContext& context, ITimerHost& timers,
                               IInputState& input, ISelectionDragSource& drags, ComponentRowSetup setup = {},
                               InputListView::PanelsLookup panels = {});

} // namespace vm
