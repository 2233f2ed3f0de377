// The main window's side of the export commands: the context, the dialogs,
// the Shift key, the help pages and the project's control-point questions
// handed to them.
//
// User-interface thread only.
#pragma once

#include "applications/ui/command_registry.h"
#include "platform/hresult.h"

#include <functional>

namespace vm {

class ApplicationContext;
class HelpPageFrame;
class IFileDialogPresenter;
class IInputState;
struct PanelDialogRequest;

struct FrameExportSetup {
    // Borrowed, outliving the registry's use.
    ApplicationContext* context = nullptr;
    IFileDialogPresenter* files = nullptr;
    IInputState* input = nullptr;
    // The main frame for the help pages; may answer null.
    std::function<HelpPageFrame*()> frame;
    // Runs a panel dialog over the main frame (S_OK for OK, S_FALSE when
    // cancelled); none answers E_NOTIMPL.
    std::function<HRESULT(const PanelDialogRequest&)> panelDialog;
};

// Registers the export commands over the setup. E_INVALIDARG when the
// context, the dialogs or the input state is missing.
HRESULT registerFrameExportCommands(CommandRegistry& registry, const FrameExportSetup& setup);

} // namespace vm
