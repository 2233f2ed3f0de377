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

namespace vm {

class ApplicationContext;
class ContextViewClientRegistry;
class IInputState;
class ISelectionDragSource;
class TreeControlWidget;

class ProjectTreeClient final : public ClientWindow, private IProjectTreeWindow {
public:
    // `widget` is the tree control the client fills (borrowed: the pane's
    // window owns it).
    ProjectTreeClient(const ComponentRowSetup& setup, ITimerHost& timers, TreeControlWidget& widget);
    ~ProjectTreeClient() override;

    ProjectTree& tree() { return tree_; }

    void onAppEvent(std::uint32_t code, void* data) override;
    std::uint32_t ribbonContextId() const override { return kProjectTreeRibbonContext; }

private:
    bool cursorPosition(PaintPoint* out) override;
    PaintRect windowRect() override;
    void invalidateWindow() override;
    void setTreeRoot(ITreeItem* root) override;

    TreeControlWidget& widget_;
    ProjectTree tree_;
};

// Registers the project tree as the client of view type 9. The setup's
// services and factories come from the caller (a setup without services
// is filled from `context`); everything passed outlives every pane.
void registerProjectTreeClient(ContextViewClientRegistry& registry, ApplicationContext& context,
                               ITimerHost& timers, IInputState& input, ISelectionDragSource& drags,
                               ComponentRowSetup setup = {});

} // namespace vm
