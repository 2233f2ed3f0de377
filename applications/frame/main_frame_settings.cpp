// The main frame's settings column: the settings stack under pane 0, the
// host open-panel tasks reach, the stack's row of the side splitter, and
// the commands that open settings panels and the GPU device choice.
#include "applications/frame/main_frame_settings.h"

#include "applications/frame/settings/settings_panel_commands.h"
#include "applications/ui/application_commands.h"
#include "applications/ui/multi_splitter.h"
#include "applications/ui/panels/batch_process_panel.h"
#include "applications/ui/panels/input_selection_panel.h"
#include "applications/ui/panels/open_panel_task.h"
#include "applications/ui/qt/multi_splitter_widget.h"
#include "applications/ui/qt/panel_dialog.h"
#include "applications/ui/qt/panel_stack_view.h"
#include "applications/ui/qt/qt_text.h"

#include <QPointer>

namespace vm {

// Does nothing until the side splitter exists. The height goes in as the second row's size, the
// row the stack sits in, and the splitter's result is dropped, so a caller learns of no failure
// here.
void MainFrame::SettingsColumnRows::setStackRowMinimum(std::int32_t height)
{
    if (!frame_.sideSplitter_)
        return;
    (void)frame_.sideSplitter_->splitter().setSecondRowSize(-1.0F, height);
    frame_.sideSplitter_->update();
}

std::int32_t MainFrame::SettingsColumnRows::rowExtent(std::size_t row) const
{
    if (!frame_.sideSplitter_)
        return 0;
    // A row's extent counts only if another line follows it, so the last line never answers as a
    // row. With three lines, rows 0 and 1 give their extents and row 2 gives 0; with two lines,
    // row 1 already gives 0.
    const std::vector<SplitterLine>& rows = frame_.sideSplitter_->splitter().rowLines();
    return row + 1 < rows.size() ? rows[row].extent : 0;
}

HRESULT MainFrame::FramePanelDialogs::run(const PanelDialogRequest& request)
{
    if (!request.source || !frame_.setup_.context)
        return E_INVALIDARG;
    // The dialog lives on the stack and exec() blocks until the user closes it, so the request's
    // source has to stay valid for the whole call.
    PanelDialog dialog(static_cast<std::int32_t>(request.templateId), AppServices(frame_.setup_.context), &frame_,
                       frame_.setup_.timers);
    dialog.setPanelDialogTitleText(toQString(request.title));
    dialog.setPanelDialogHeadingText(toQString(request.heading));
    VM_RETURN_IF_FAILED(
        dialog.setPanelDialogContentText(toQString(request.description), request.source, request.flags));
    // Cancel gives S_FALSE, which SUCCEEDED() still accepts. A caller that acts on the user's OK
    // must compare with S_OK.
    return dialog.exec() == QDialog::Accepted ? S_OK : S_FALSE;
}

void MainFrame::createSettingsStack(ITimerHost& timers)
{
    auto* view = new PanelStackView(timers, sideSplitter_);
    view->setObjectName(QStringLiteral("SettingsStack"));
    view->hide();
    settingsStack_ = view;
    // A command button row of a panel without an owner runs its command.
    connect(
        view, &PanelStackView::commandPosted, this,
        [this](int commandId) { (void)commands_.invoke(static_cast<std::uint32_t>(commandId)); }, Qt::QueuedConnection);
    // The column comes first because the stack panels are built over a reference to it. The panels
    // become the panel host only once both exist.
    settingsColumn_ = std::make_unique<SettingsColumnRows>(*this);
    stackPanels_ = std::make_unique<SettingsStackPanels>(view->stack(), *settingsColumn_, AppServices(setup_.context));
    setPanelHost(stackPanels_.get());
    // The opened inputs' header line.
    view->setHeaderSource([this] {
        // The view can ask for its header after releaseSettingsStack() has dropped the panels, so
        // the pointer is tested on each call and the text then stays empty.
        std::u16string text;
        if (stackPanels_)
            (void)settingsStackHeader(*stackPanels_, text);
        return text;
    });
}

void MainFrame::releaseSettingsStack()
{
    // The host is taken back only if it is still this stack's, so one set by someone else in the
    // meantime stays in place.
    if (panelHost() == stackPanels_.get())
        setPanelHost(nullptr);
    // The panels are cleared while stackPanels_ and the column still exist. Those two then go in
    // the reverse order of their creation, since the first refers to the second.
    if (settingsStack_)
        settingsStack_->stack().clearPanelStack();
    stackPanels_.reset();
    settingsColumn_.reset();
}

void MainFrame::settingsStackEvent(std::uint32_t code, void* data)
{
    if (settingsStack_)
        settingsStack_->stack().onAppEvent(code, data);
}

void MainFrame::settingsStackNewProject()
{
    if (!settingsStack_)
        return;
    // Clearing alone leaves the column laid out for the old panels, so a layout of the now empty
    // stack follows.
    settingsStack_->stack().clearPanelStack();
    settingsStack_->stack().layoutPanelStack();
}

HRESULT MainFrame::registerSettingsCommands()
{
    // The handlers sit in the command registry and may be called after the frame is gone. The
    // QPointer then reads null and they answer E_UNEXPECTED.
    QPointer<MainFrame> frame(this);
    Command settings;
    settings.id = kCommandAppSettings;
    settings.name = "ID_APP_SETTINGS";
    settings.handler = [frame] {
        if (!frame || !frame->setup_.context)
            return E_UNEXPECTED;
        return postOpenSettingsPanel(AppServices(frame->setup_.context),
                                     settingsPanelTable(SettingsPanelKind::Application));
    };
    // Only a command still marked pending gets its handler. One that is absent or already handled
    // is left alone, and the function still goes on and returns S_OK, so a second call replaces
    // nothing.
    if (commands_.find(settings.id) && commands_.find(settings.id)->pending)
        VM_RETURN_IF_FAILED(commands_.fulfilPending(std::move(settings)));

    Command gpus;
    gpus.id = kCommandSelectGpus;
    gpus.name = "ID_SELECT_GPUS";
    gpus.handler = [frame] {
        if (!frame || !frame->setup_.context)
            return E_UNEXPECTED;
        // The dialog runner is a local that borrows the frame, so it serves this one invocation
        // only.
        FramePanelDialogs dialogs(*frame);
        return runGpuSelection(AppServices(frame->setup_.context), dialogs);
    };
    if (commands_.find(gpus.id) && commands_.find(gpus.id)->pending)
        VM_RETURN_IF_FAILED(commands_.fulfilPending(std::move(gpus)));

    Command batch;
    batch.id = kCommandBatchProcess;
    batch.name = "ID_BATCH_PROCESS_BUTTON";
    batch.handler = [frame] {
        if (!frame || !frame->setup_.context)
            return E_UNEXPECTED;
        FramePanelDialogs dialogs(*frame);
        return startBatchProcess(AppServices(frame->setup_.context), dialogs);
    };
    if (commands_.find(batch.id) && commands_.find(batch.id)->pending)
        VM_RETURN_IF_FAILED(commands_.fulfilPending(std::move(batch)));
    return S_OK;
}

} // namespace vm
