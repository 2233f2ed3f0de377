/*
 * Connects the reconstruction region and ground plane commands to the main frame's context,
 * dialogs and help pages. Registration checks the setup, then hands the command registry a shared
 * host object through which the commands reach the application. The host answers queries directly
 * from the context, while work is submitted as tasks: the clip box region goes to the processing
 * queue, the ground plane to the main queue. Closing a panel is also posted, and the panel host is
 * looked up when that call runs. The two free functions behind the tool query and the panel
 * closing can be used without a host.
 */
#include "applications/frame/main_frame_region.h"

#include "applications/app/context/application_context.h"
#include "applications/app/context/context_tasks.h"
#include "applications/app/context/reconstruction_box_handler.h"
#include "applications/app/jobs/alignment/activate_align_ground.h"
#include "applications/app/jobs/common/help_page_task.h"
#include "applications/app/jobs/model/region_from_clip_box.h"
#include "applications/app/jobs/model/region_tasks.h"
#include "applications/app/services/navigation_handler_factory.h"
#include "applications/mesh/selection/selected_model_selection.h"
#include "applications/render/tools/widget_manager.h"
#include "applications/ui/panels/region_commands.h"
#include "applications/ui/panels/settings_stack_panels.h"

#include <memory>
#include <vector>

namespace vm {

namespace {

class FrameRegionHost final : public RegionCommandHost {
public:
    // Dereferences context and files without a test, so both must be set;
    // registerFrameRegionCommands checks them first. They are kept as references and have to
    // outlive the host.
    explicit FrameRegionHost(const FrameRegionSetup& setup)
        : context_(*setup.context), files_(*setup.files), help_(makeContextHelpPageHost(setup.context, setup.frame))
    {
    }

    ApplicationContext& context() override { return context_; }
    IFileDialogPresenter& fileDialogs() override { return files_; }
    std::shared_ptr<HelpPageHost> helpPages() override { return help_; }
    // The inputs of the front end that carry a position.
    std::uint32_t positionedInputCount() override
    {
        std::vector<GpsPosition> positions;
        // A failed collection counts as no positions, so the caller sees 0 and no error.
        if (FAILED(collectGpsPositions(context_.sfmPipeline(), positions)))
            return 0;
        return static_cast<std::uint32_t>(positions.size());
    }
    // An interaction tool on the tool host, or a widget of the manager.
    bool isToolActive(const char16_t* name) override { return frameToolActive(context_, name); }
    HRESULT getSelectedModelSelection(ISelectionSet** out) override { return vm::getSelectedModelSelection(out); }
    HRESULT postRegionStep(IReconstruction* model, IUnknown* selection) override
    {
        return postReconstructionRegionTask(AppServices(context_), model, selection);
    }
    HRESULT startManualRegion() override { return startReconstructionRegionTool(AppServices(context_)); }
    HRESULT postRegionFromClipBox() override
    {
        const AppServices services(context_);
        Holder<ITask> task;
        VM_RETURN_IF_FAILED(createRegionFromClipBoxTask(task.put(), services));
        // The services may come without queues; the created task is then released by its holder
        // and E_UNEXPECTED is returned.
        return services.queues ? services.queues->postProcessingTask(task.get()) : E_UNEXPECTED;
    }
    HRESULT defineGroundPlane() override
    {
        const AppServices services(context_);
        Holder<IUndoableCommand> command;
        VM_RETURN_IF_FAILED(createActivateAlignGround(command.put(), services));
        return services.queues ? services.queues->postMainTask(command.get()) : E_UNEXPECTED;
    }
    // The region has no information object yet, so its panel has nothing
    // to show.
    HRESULT createRegionInformation(ISceneNode*, IPanelContentSource** out) override
    {
        // The out pointer is cleared even though the call fails, so a caller never reads a stale
        // panel source.
        if (out)
            *out = nullptr;
        return E_NOTIMPL;
    }
    HRESULT closePanelOfType(std::int32_t typeId) override { return postClosePanelOfType(context_, typeId); }

private:
    ApplicationContext& context_;
    IFileDialogPresenter& files_;
    std::shared_ptr<HelpPageHost> help_;
};

} // namespace

bool frameToolActive(ApplicationContext& context, const char16_t* name)
{
    IToolHost* tools = context.toolHost();
    if (!tools)
        return false;
    // Compared with S_OK because S_FALSE is also a success code and would pass a SUCCEEDED test.
    if (toolHostHasTool(tools, name) == S_OK)
        return true;
    Holder<IInputHandlerSet> manager;
    if (FAILED(tools->QueryInterface(iidOf<IInputHandlerSet>(), reinterpret_cast<void**>(manager.put()))) || !manager)
        return false;
    // The downcast is unchecked: it relies on the tool host's input handler set being the widget
    // manager.
    return static_cast<IWidgetManager*>(manager.get())->hasWidget(name);
}

HRESULT postClosePanelOfType(ApplicationContext& context, std::int32_t typeId)
{
    const AppServices services(context);
    // The id is captured by value because the call may run after this function has returned.
    return postMainCall(services.queues.get(), [typeId] {
        // The cast gives null both without a panel host and with one of another type; either case
        // ends as S_FALSE, nothing closed, and not as an error.
        auto* stack = dynamic_cast<SettingsStackPanels*>(panelHost());
        return stack ? stack->closePanelByType(typeId) : S_FALSE;
    });
}

HRESULT registerFrameRegionCommands(CommandRegistry& registry, const FrameRegionSetup& setup)
{
    // The frame callback is not required here, since help pages can do without a main frame.
    if (!setup.context || !setup.files)
        return E_INVALIDARG;
    return registerRegionCommands(registry, std::make_shared<FrameRegionHost>(setup));
}

} // namespace vm
