// The main frame's settings column, shared by the frame's own files: the
// side splitter's rows as the settings stack sees them, and the panel
// dialogs the frame's commands run.
#pragma once

#include "applications/frame/main_frame.h"
#include "applications/ui/panels/gpu_selection_panel.h"
#include "applications/ui/panels/settings_stack_panels.h"

namespace vm {

// The side splitter's two rows: pane 0 above, the stack below.
class MainFrame::SettingsColumnRows final : public SettingsColumn {
public:
    explicit SettingsColumnRows(MainFrame& frame) : frame_(frame) {}

    std::int32_t layoutNumber() const override { return frame_.layoutNumber(); }
    HRESULT applyLayout(std::int32_t layout) override { return frame_.applyLayout(layout); }
    std::int32_t paneRowHeight() const override { return rowExtent(0); }
    std::int32_t stackRowHeight() const override { return rowExtent(1); }
    void setStackRowMinimum(std::int32_t height) override;

private:
    std::int32_t rowExtent(std::size_t row) const;

    MainFrame& frame_;
};

// The command's panel dialog: OK and Cancel over the source's panel, run
// modally.
class MainFrame::FramePanelDialogs final : public PanelDialogRunner {
public:
    explicit FramePanelDialogs(MainFrame& frame) : frame_(frame) {}

    HRESULT run(const PanelDialogRequest& request) override;

private:
    MainFrame& frame_;
};

} // namespace vm
