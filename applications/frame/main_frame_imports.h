// The frame's side of the import commands: the window's file dialogs and
// its help view, over the application context.
#pragma once

#include "applications/app/jobs/common/help_page_task.h"
#include "applications/ui/command_registry.h"
#include "platform/hresult.h"

#include <functional>

namespace vm {

class ApplicationContext;
class IFileDialogPresenter;
struct PanelDialogRequest;

// Registers the import commands once (a registry that holds them already
// is left alone). The commands keep what they need of the context, the
// dialogs and the frame lookup for as long as the registry keeps them;
// `helpFrame` may answer null (no help view).
HRESULT registerFrameImportCommands(CommandRegistry& registry, ApplicationContext& context, IFileDialogPresenter& files,
                                    std::function<HelpPageFrame*()> helpFrame);
// The same with the frame's modal panel dialogs: the laser-scan import
// asks for its settings in one before the import runs.
HRESULT registerFrameImportCommands(CommandRegistry& registry, ApplicationContext& context, IFileDialogPresenter& files,
                                    std::function<HelpPageFrame*()> helpFrame,
                                    std::function<HRESULT(const PanelDialogRequest&)> panelDialog);

} // namespace vm
