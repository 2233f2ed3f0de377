// The window's side of the descriptor exports' settings step: their panel
// dialogs, modal over the main frame.
//
// User-interface thread only.
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/ui/panels/descriptor_export_command.h"

#include <functional>

class QWidget;

namespace vm {

class ApplicationContext;

// OK and Cancel over the request's panel, run modally over `parent()`
// (may answer null).
class FramePanelDialogRunner final : public PanelDialogRunner {
public:
    FramePanelDialogRunner(ApplicationContext* context, std::function<QWidget*()> parent)
        : context_(context), parent_(std::move(parent))
    {
    }
    HRESULT run(const PanelDialogRequest& request) override;

private:
    ApplicationContext* context_;
    std::function<QWidget*()> parent_;
};

} // namespace vm
