/*
 * Hooks the import commands up to the main window. Registration starts from the default import
 * entries, swaps the text and laser-scan ones for dialog versions when the window can show panel
 * dialogs, and hands them to the registry with a host. That host answers the commands' later
 * requests for the context, the file dialogs, the help pages and a panorama's projection. Host and
 * dialog runner are shared objects, so they outlive the registering call.
 */
#include "applications/frame/main_frame_imports.h"

#include "applications/app/context/application_context.h"
#include "applications/core/base/out_of_memory.h"
#include "applications/ui/import_commands.h"
#include "applications/ui/panels/laser_scan_import_panel.h"
#include "applications/ui/panels/text_import_dialog.h"
#include "applications/ui/qt/import360_dialog.h"

#include <memory>
#include <utility>

namespace vm {

namespace {

class FrameImportHost final : public ImportCommandHost {
public:
    FrameImportHost(ApplicationContext& context, IFileDialogPresenter& files, std::function<HelpPageFrame*()> frame)
        : context_(context), files_(files), help_(makeContextHelpPageHost(&context, std::move(frame)))
    {
    }
    ApplicationContext& context() override { return context_; }
    IFileDialogPresenter& fileDialogs() override { return files_; }
    std::shared_ptr<HelpPageHost> helpPages() override { return help_; }
    HRESULT choosePanoramaProjection(const std::u16string& previewPath, std::int32_t& projection) override
    {
        // The parent is looked up at each call, so the dialog opens over the window of that
        // moment; without a lookup it gets no parent.
        return runImport360Dialog(dialogParent_ ? dialogParent_() : nullptr, timers_, context_.userSettings(),
                                  previewPath, projection);
    }

    // The window the dialogs open over and the timers of their loops.
    std::function<QWidget*()> dialogParent_;
    ITimerHost* timers_ = nullptr;

private:
    ApplicationContext& context_;
    IFileDialogPresenter& files_;
    std::shared_ptr<HelpPageHost> help_;
};

// The frame's panel dialogs as a runner.
class FrameImportDialogs final : public PanelDialogRunner {
public:
    explicit FrameImportDialogs(std::function<HRESULT(const PanelDialogRequest&)> run) : run_(std::move(run)) {}
    // Calling an empty std::function would throw, so a missing runner is answered with
    // E_UNEXPECTED.
    HRESULT run(const PanelDialogRequest& request) override { return run_ ? run_(request) : E_UNEXPECTED; }

private:
    std::function<HRESULT(const PanelDialogRequest&)> run_;
};

} // namespace

HRESULT registerFrameImportCommands(CommandRegistry& registry, ApplicationContext& context, IFileDialogPresenter& files,
                                    std::function<HelpPageFrame*()> helpFrame)
{
    return registerFrameImportCommands(registry, context, files, std::move(helpFrame), FrameImportWindow{});
}

HRESULT registerFrameImportCommands(CommandRegistry& registry, ApplicationContext& context, IFileDialogPresenter& files,
                                    std::function<HelpPageFrame*()> helpFrame, FrameImportWindow window)
{
    // One command stands for the whole set: if it is found, nothing is registered again. S_FALSE
    // still passes a FAILED check.
    if (registry.find(kCommandAddImages))
        return S_FALSE;
    return answerOutOfMemory([&] {
        ImportEntries entries = defaultImportEntries();
        if (window.panelDialog) {
            // Has to run before the std::move below, after which window.panelDialog can no longer
            // be relied on.
            useTextImportDialogs(entries, window.panelDialog);
            auto dialogs = std::make_shared<FrameImportDialogs>(std::move(window.panelDialog));
            // Capturing the shared pointer keeps the runner alive as long as this entry, so the
            // reference passed on stays valid.
            entries.laserScans = [dialogs](const AppServices& services, const ChosenFiles& files) {
                return runLaserScanImportDialog(services, files.names, files.folder.c_str(), *dialogs);
            };
        }
        auto host = std::make_shared<FrameImportHost>(context, files, std::move(helpFrame));
        // The host's public fields are filled in here, before it is moved into the registration.
        host->dialogParent_ = std::move(window.dialogParent);
        host->timers_ = window.timers;
        return registerImportCommands(registry, std::move(host), std::move(entries));
    });
}

} // namespace vm
