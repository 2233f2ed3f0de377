// The main window's side of the reconstruction region and ground plane
// commands: the context, the dialogs and the help pages, the 3-D tools and
// widgets that are active, and the tools and tasks that do their work.
//
// User-interface thread only.
#pragma once

#include "applications/ui/command_registry.h"
#include "platform/hresult.h"

#include <cstdint>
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

// Whether the 3-D tool or widget named `name` is active: an interaction
// tool on the context's tool host, or a widget of its manager.
bool frameToolActive(ApplicationContext& context, const char16_t* name);
// Submits the task that closes the settings stack's panel of `typeId`.
HRESULT postClosePanelOfType(ApplicationContext& context, std::int32_t typeId);

// Registers the region commands over the setup. E_INVALIDARG when the
// context or the dialogs are missing.
HRESULT registerFrameRegionCommands(CommandRegistry& registry, const FrameRegionSetup& setup);

} // namespace vm
