// The project tree window of the side column (view type 9): the tree
// control named "ProjectTree" over the project tree's rows, with the
// project tree's ribbon context. It hands the application events it gets
// to the tree and lets go of the rows when the application shuts down.
//
// Used on the user-interface thread only.
#pragma once

#include "applications/frame/tree/project_tree.h"
#include "applications/ui/client_window.h"

#include <memory>

class QWidget;

namespace vm {

class ApplicationContext;
class ContextViewClientRegistry;
class IInputState;
class ISelectionDragSource;
class TreeControlWidget;

// The client of the pane: the tree's window and the answers of a client
// window. It lives in its widget.
class ProjectTreeClient final : public ClientWindow, private IProjectTreeWindow {
public:
    // `setup` is borrowed and outlives the client; `widget` is the tree
    // control the client fills, `input` gives the pointer.
    ProjectTreeClient(const ComponentRowSetup& setup, ITimerHost& timers, IInputState& input,
                      TreeControlWidget& widget);
    ~ProjectTreeClient() override;

    ProjectTree& tree() { return tree_; }

    void onAppEvent(std::uint32_t code, void* data) override;
    std::uint32_t ribbonContextId() const override { return kProjectTreeRibbonContext; }

private:
    bool cursorPosition(PaintPoint* out) override;
    PaintRect windowRect() override;
    void invalidateWindow() override;
    void setTreeRoot(ITreeItem* root) override;

    IInputState& input_;
    TreeControlWidget& widget_;
    ProjectTree tree_;
};

// Makes the tree control named "ProjectTree" under `parent` with its
// client, the rows built. The widget owns the client and a copy of the
// setup; `client` (may be null) receives the client.
TreeControlWidget* createProjectTreeWidget(QWidget* parent, ComponentRowSetup setup, ITimerHost& timers,
                                           IInputState& input, ISelectionDragSource& drags, ProjectTreeClient** client);

// Registers the project tree as the client of view type 9. The setup's
// services and factories come from the caller (a setup without services
// is filled from `context`); everything passed outlives every pane.
void registerProjectTreeClient(ContextViewClientRegistry& registry, ApplicationContext& context, ITimerHost& timers,
                               IInputState& input, ISelectionDragSource& drags, ComponentRowSetup setup = {});

} // namespace vm
