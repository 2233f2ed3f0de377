#include "applications/frame/main_frame_imports.h"

#include "applications/core/base/out_of_memory.h"
#include "applications/ui/import_commands.h"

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

private:
    ApplicationContext& context_;
    IFileDialogPresenter& files_;
    std::shared_ptr<HelpPageHost> help_;
};

} // namespace

HRESULT registerFrameImportCommands(CommandRegistry& registry, ApplicationContext& context, IFileDialogPresenter& files,
                                    std::function<HelpPageFrame*()> helpFrame)
{
    if (registry.find(kCommandAddImages))
        return S_FALSE;
    return answerOutOfMemory([&] {
        return registerImportCommands(registry,
                                      std::make_shared<FrameImportHost>(context, files, std::move(helpFrame)));
    });
}

} // namespace vm
