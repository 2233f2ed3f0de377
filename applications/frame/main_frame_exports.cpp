#include "applications/frame/main_frame_exports.h"

#include "applications/app/context/application_context.h"
#include "applications/app/context/export_predicates.h"
#include "applications/app/jobs/common/help_page_task.h"
#include "applications/ui/panels/export_commands.h"
#include "applications/ui/panels/model_export_command.h"
#include "platform/ui/input_state.h"

#include <memory>
#include <utility>

namespace vm {

namespace {

class FrameExportHost final : public ExportCommandHost {
public:
    explicit FrameExportHost(const FrameExportSetup& setup)
        : context_(*setup.context), files_(*setup.files), input_(*setup.input),
          help_(makeContextHelpPageHost(setup.context, setup.frame)), panelDialog_(setup.panelDialog)
    {
    }

    ApplicationContext& context() override { return context_; }
    IFileDialogPresenter& fileDialogs() override { return files_; }
    std::shared_ptr<HelpPageHost> helpPages() override { return help_; }
    bool shiftHeld() override { return (input_.modifiers() & kModifierShift) != 0; }
    // No view shows ortho projections yet.
    bool activeViewShowsOrtho() override { return false; }
    bool hasMeasurementsToExport(const AppServices& services, IControlPointSet* filter) override
    {
        return vm::hasMeasurementsToExport(services, filter);
    }
    bool hasGroundControlToExport(const AppServices& services, IControlPointSet* filter) override
    {
        return vm::hasGroundControlToExport(services, filter);
    }
    HRESULT exportModel(const ModelExportTarget& target) override
    {
        return exportActiveModel(AppServices(context_), target);
    }
    HRESULT runPanelDialog(const PanelDialogRequest& request) override
    {
        return panelDialog_ ? panelDialog_(request) : E_NOTIMPL;
    }

private:
    ApplicationContext& context_;
    IFileDialogPresenter& files_;
    IInputState& input_;
    std::shared_ptr<HelpPageHost> help_;
    std::function<HRESULT(const PanelDialogRequest&)> panelDialog_;
};

} // namespace

HRESULT registerFrameExportCommands(CommandRegistry& registry, const FrameExportSetup& setup)
{
    if (!setup.context || !setup.files || !setup.input)
        return E_INVALIDARG;
    return registerExportCommands(registry, std::make_shared<FrameExportHost>(setup));
}

} // namespace vm
