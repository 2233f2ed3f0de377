// The main window's side of the model commands: the context and the help
// pages, the 3-D tools that are active, the model selection, closing
// panels of the settings stack, and the jobs that do the commands' work;
// likewise for the commands on the selection of model triangles.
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

struct FrameModelSetup {
    // Borrowed, outliving the registry's use.
    ApplicationContext* context = nullptr;
    // The main frame for the help pages; may answer null.
    std::function<HelpPageFrame*()> frame;
    // The Shift and Control keys held now, as the views' modifier bits;
    // empty reads none held.
    std::function<std::uint32_t()> heldKeys;
    // The dialogs (the marker sheets' file); may be null.
    IFileDialogPresenter* files = nullptr;
};

// Registers the model commands and the model selection commands over the
// setup. E_INVALIDARG without the
// context.
HRESULT registerFrameModelCommands(CommandRegistry& registry, const FrameModelSetup& setup);

} // namespace vm
