#include "applications/frame/main_frame_imports.h"

#include "applications/app/context/application_context.h"
#include "applications/core/base/out_of_memory.h"
#include "applications/ui/import_commands.h"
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

} // namespace

HRESULT registerFrameImportCommands(CommandRegistry& registry, ApplicationContext& context, IFileDialogPresenter& files,
                                    std::function<HelpPageFrame*()> helpFrame)
{
    return registerFrameImportCommands(registry, context, files, std::move(helpFrame), {}, nullptr);
}

HRESULT registerFrameImportCommands(CommandRegistry& registry, ApplicationContext& context, IFileDialogPresenter& files,
                                    std::function<HelpPageFrame*()> helpFrame, std::function<QWidget*()> dialogParent,
                                    ITimerHost* timers, std::function<HRESULT(const PanelDialogRequest&)> panelDialog)
{
    if (registry.find(kCommandAddImages))
        return S_FALSE;
    return answerOutOfMemory([&] {
        auto host = std::make_shared<FrameImportHost>(context, files, std::move(helpFrame));
        host->dialogParent_ = std::move(dialogParent);
        host->timers_ = timers;
        ImportEntries entries = defaultImportEntries();
        if (panelDialog)
            useTextImportDialogs(entries, std::move(panelDialog));
        return registerImportCommands(registry, std::move(host), std::move(entries));
    });
}

} // namespace vm
