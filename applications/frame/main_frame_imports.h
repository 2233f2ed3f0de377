// The frame's side of the import commands: the window's file dialogs and
// its help view, over the application context.
#pragma once

#include "applications/app/jobs/common/help_page_task.h"
#include "applications/ui/command_registry.h"
#include "platform/hresult.h"

#include <functional>

class QWidget;

namespace vm {

class ApplicationContext;
class IFileDialogPresenter;
class ITimerHost;
struct PanelDialogRequest;

// Registers the import commands once (a registry that holds them already
// is left alone). The commands keep what they need of the context, the
// dialogs and the frame lookup for as long as the registry keeps them;
// `helpFrame` may answer null (no help view).
HRESULT registerFrameImportCommands(CommandRegistry& registry, ApplicationContext& context, IFileDialogPresenter& files,
                                    std::function<HelpPageFrame*()> helpFrame);
// The same with the window the import dialogs open over (`dialogParent`
// may answer null) and the timers their modal loops pump on (null: Qt's).
// `panelDialog`, when given, runs the frame's panel dialogs: the text
// imports (flight log, ground control, control-point measurements) ask
// for their importer settings through it before they run.
HRESULT registerFrameImportCommands(CommandRegistry& registry, ApplicationContext& context, IFileDialogPresenter& files,
                                    std::function<HelpPageFrame*()> helpFrame, std::function<QWidget*()> dialogParent,
                                    ITimerHost* timers,
                                    std::function<HRESULT(const PanelDialogRequest&)> panelDialog = {});

} // namespace vm
