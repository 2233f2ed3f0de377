// The main window's side of the export commands: the context, the dialogs,
// the Shift key, the help pages, the project's control-point questions, the
// settings panel dialogs and whether the active 2-D view shows an ortho
// projection, handed to them.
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
    // Runs a modal settings panel dialog: S_OK for OK, S_FALSE when
    // cancelled. Empty: the exports that need one fail with E_UNEXPECTED.
    std::function<HRESULT(const PanelDialogRequest&)> runPanelDialog;
    // The active 2-D view shows an ortho projection; empty: never.
    std::function<bool()> activeViewShowsOrtho;
};

// Registers the export commands over the setup. E_INVALIDARG when the
// context, the dialogs or the input state is missing.
HRESULT registerFrameExportCommands(CommandRegistry& registry, const FrameExportSetup& setup);

} // namespace vm
