// The main window's side of the selection commands: the context, the help
// pages, the image set the user is working on, and the point lasso started
// through its ribbon command.
//
// User-interface thread only.
#pragma once

#include "applications/ui/command_registry.h"
#include "platform/hresult.h"

#include <functional>

namespace vm {

class ApplicationContext;
class HelpPageFrame;

struct FrameSelectionSetup {
    // Borrowed, outliving the registry's use.
    ApplicationContext* context = nullptr;
    // The main frame for the help pages; may answer null.
    std::function<HelpPageFrame*()> frame;
};

// Registers the selection commands over the setup and `registry`, which
// must outlive them. E_INVALIDARG when the context is missing.
HRESULT registerFrameSelectionCommands(CommandRegistry& registry, const FrameSelectionSetup& setup);

} // namespace vm
