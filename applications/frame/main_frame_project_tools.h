// The main window's side of the suggestion, report, settings-import and
// GPS region commands: the context, the dialogs, the help pages, the
// question before the import, and the jobs that do the commands' work.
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
class MessageOverlayWindow;

struct FrameProjectToolSetup {
    // Borrowed, outliving the registry's use.
    ApplicationContext* context = nullptr;
    IFileDialogPresenter* files = nullptr;
    // The main frame for the help pages; may answer null.
    std::function<HelpPageFrame*()> frame;
    // The main frame's message band for the report's template page; may
    // answer null (no main frame).
    std::function<MessageOverlayWindow*()> band;
};

// Registers the commands over the setup. E_INVALIDARG when the context or
// the dialogs are missing.
HRESULT registerFrameProjectToolCommands(CommandRegistry& registry, const FrameProjectToolSetup& setup);

} // namespace vm
