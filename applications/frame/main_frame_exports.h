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

struct FrameExportSetup {
    // Borrowed, outliving the registry's use.
    ApplicationContext* context = nullptr;
    IFileDialogPresenter* files = nullptr;
    IInputState* input = nullptr;
    // The main frame for the help pages; may answer null.
    std::function<HelpPageFrame*()> frame;
};

// Registers the export commands over the setup. E_INVALIDARG when the
// context, the dialogs or the input state is missing.
HRESULT registerFrameExportCommands(CommandRegistry& registry, const FrameExportSetup& setup);

} // namespace vm
