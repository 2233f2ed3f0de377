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
// What the import dialogs take from the window: the window they open over
// (may answer null), the timers their modal loops pump on (null: Qt's) and
// the frame's modal panel dialogs (empty: the laser-scan and text imports run
// on the stored settings).
struct FrameImportWindow {
    std::function<QWidget*()> dialogParent;
    ITimerHost* timers = nullptr;
    std::function<HRESULT(const PanelDialogRequest&)> panelDialog;
};
HRESULT registerFrameImportCommands(CommandRegistry& registry, ApplicationContext& context, IFileDialogPresenter& files,
                                    std::function<HelpPageFrame*()> helpFrame, FrameImportWindow window);

} // namespace vm
