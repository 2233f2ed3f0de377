// The Qt window of a pane's panel view (view types 4 and 28): a settings
// stack window whose stack the PanelView's content fills. It paints the
// content over the stack's background, gives keys to the view before the
// scroll area's own handling, and ends by closing the content's panels.
//
// The class adds no signals or properties of its own, so it keeps the
// stack window's class name in window dumps ("PanelStackView").
//
// Used on the user-interface thread only.
#pragma once

#include "applications/ui/panels/panel_view.h"
#include "applications/ui/qt/panel_stack_view.h"

#include <functional>

namespace vm {

class ContextViewClientRegistry;

class PanelViewWidget final : public PanelStackView {
public:
    explicit PanelViewWidget(ITimerHost& timers, QWidget* parent = nullptr);
    ~PanelViewWidget() override;

    PanelView& view() { return view_; }

protected:
    void paintContent(QPainter& painter) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;

private:
    PanelView view_;
};

// Registers the panel view as the client of view types 4 and 28 (one
// window per pane for both). The timer host outlives every pane;
// `runCommand` (may be empty) runs the command of a command button row of
// a panel without an owner.
void registerPanelViewClient(ContextViewClientRegistry& registry, ITimerHost& timers,
                             std::function<void(int)> runCommand = {});

} // namespace vm
