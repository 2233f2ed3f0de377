// The main window's side of the reconstruction region and ground plane
// commands: the context, the dialogs and the help pages, the 3-D tools and
// widgets that are active, and the tools and tasks that do their work.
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

struct FrameRegionSetup {
    // Borrowed, outliving the registry's use.
    ApplicationContext* context = nullptr;
    IFileDialogPresenter* files = nullptr;
    // The main frame for the help pages; may answer null.
    std::function<HelpPageFrame*()> frame;
};

// Registers the region commands over the setup. E_INVALIDARG when the
// context or the dialogs are missing.
HRESULT registerFrameRegionCommands(CommandRegistry& registry, const FrameRegionSetup& setup);

} // namespace vm
