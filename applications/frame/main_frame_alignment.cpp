/*
 * Carries out the alignment analysis commands for the window: one adapter turns each request of
 * the command set into a call on the context's services, the image views' tool host or the
 * functions that post tools. It reaches the window through the callbacks of its setup and asks
 * them again on each call, so it holds no context or tool host pointer between calls. Queries
 * answer 0 or false when the object they need is missing, and actions that need the context here
 * answer E_UNEXPECTED.
 */
#include "applications/frame/main_frame_alignment.h"

#include "applications/app/context/application_context.h"
#include "applications/app/context/context_tasks.h"
#include "applications/app/jobs/alignment/ground_control_update.h"
#include "applications/app/jobs/alignment/point_selection_expand.h"
#include "applications/app/jobs/alignment/selection_finders.h"
#include "applications/frame/define_distance_wiring.h"
#include "applications/frame/ray_sight_wiring.h"
#include "applications/frame/settings/settings_panel_commands.h"
#include "applications/ui/alignment_analysis_commands.h"
#include "applications/ui/command_predicates.h"
#include "applications/ui/control_point_pick_mode.h"
#include "applications/ui/define_distance_image_tool.h"
#include "applications/ui/image_view_displays.h"
#include "applications/ui/views2d/image_view_tool_host.h"
#include "applications/ui/views2d/ortho_measure_tool.h"

#include <memory>

namespace vm {

namespace {

// Works on its own copy of the setup, so whatever the callbacks capture must stay valid for as
// long as a command may call them.
class FrameAlignmentHost final : public AlignmentCommandHost {
public:
    explicit FrameAlignmentHost(FrameAlignmentSetup setup) : setup_(std::move(setup)) {}

    std::uint32_t getFlags() override
    {
        // Without a tool host the answer is 0, the same as for a host with no flag set.
        ImageViewToolHost* tools = imageTools();
        return tools ? tools->flags() : 0;
    }
    void setFlags(std::uint32_t flags) override
    {
        // Flags set while there is no tool host are dropped, not kept for a later one.
        if (ImageViewToolHost* tools = imageTools())
            tools->setFlags(flags);
    }
    void refresh() override
    {
        if (ImageViewToolHost* tools = imageTools())
            tools->refresh();
    }
    HRESULT pushImageTool(ImageViewOverlayTool tool) override
    {
        ImageViewToolHost* tools = imageTools();
        ApplicationContext* context = this->context();
        // Both are needed: the context supplies the overlay's sources and the tool host receives
        // the overlay.
        if (!tools || !context)
            return E_UNEXPECTED;
        const ImageViewDisplaySources sources = displaySourcesOf(AppServices(context));
        // Any value other than Matches pushes the pivot overlay.
        return tool == ImageViewOverlayTool::Matches ? pushMatchesOverlay(*tools, sources)
                                                     : pushPivotOverlay(*tools, sources);
    }
    HRESULT postStopImageTool(const GUID& identifier) override
    {
        ApplicationContext* context = this->context();
        if (!context)
            return E_UNEXPECTED;
        // The queued call captures copies of the callback and the identifier, not this object or a
        // tool host pointer. The host is looked up when the call runs, and if it has gone by then
        // the result is S_FALSE.
        return postMainCall(AppServices(context).queues.get(), [getTools = setup_.imageTools, identifier] {
            ImageViewToolHost* tools = getTools ? getTools() : nullptr;
            return tools ? stopImageViewOverlay(*tools, identifier) : S_FALSE;
        });
    }
    // The define-distance tools, the ortho views' ruler and the ray of
    // sight, which draws through the image views' tool host.
    HRESULT postAddViewTool(AnalysisViewTool tool) override
    {
        if (tool == AnalysisViewTool::RayOfSight)
            return postAddRaySightTool(raySightFrame());
        return postAddDistanceTool(distanceFrame(), tool);
    }
    // The ray of sight is recognised only in the 2-D group, under either of its two ids; any other
    // pair of group and id goes to the distance tools.
    HRESULT postStopViewTool(ViewToolGroup group, const GUID& identifier) override
    {
        // The command's id for the tool is the tool's own.
        if (group == ViewToolGroup::Views2d && (identifier == kRaySightToolId || identifier == kRayOfSightToolId))
            return postStopRaySightTool(raySightFrame());
        return postStopDistanceTool(distanceFrame(), group, identifier);
    }
    // The switch of the whole program, which the image views' control-point
    // tool also turns off (a right click, a closed project); the window's
    // placement hook starts and stops the 3-D placement tool with it.
    HRESULT setControlPointPickMode(bool on) override
    {
        // The holder stays null without a context or a selection service, and a failed request for
        // it is ignored: the mode is switched either way.
        Holder<ISelectionHolder> holder;
        if (ApplicationContext* context = this->context())
            if (ISelectionProvider* selection = AppServices(context).selection.get())
                (void)selection->GetSelectionHolder(holder.put());
        // The qualification is required, because the member of the same name hides the free
        // function.
        const HRESULT hr = vm::setControlPointPickMode(on, holder.get());
        // Read back instead of copied from `on`, so the state stays true even when the switch
        // fails.
        state_.pickingActive = isControlPointPickMode();
        return hr;
    }
    AnalysisToolState& toolState() override
    {
        // These four fields are renewed on each call, so the caller sees the current tools. The
        // counts become flags: two distance tools give true, none gives false.
        state_.pickingActive = isControlPointPickMode();
        state_.pickingSuspension = controlPointPickSuspension();
        state_.distanceToolActive = defineDistanceActiveCount() != 0;
        state_.orthoDistanceActive = orthoMeasureToolCount() != 0;
        return state_;
    }
    void postHelp(const char16_t* page) override
    {
        // Without the callback the request is silently dropped.
        if (setup_.postHelp)
            setup_.postHelp(page);
    }
    bool inputsPresent() override { return context() && vm::inputsPresent(*context()); }
    bool hasCurrentComponent() override { return context() && vm::hasCurrentComponent(*context()); }
    std::int32_t componentCount() override
    {
        ApplicationContext* context = this->context();
        AppServices services(context);
        // A missing component service counts as no components.
        return services.components ? services.components->getComponentCount() : 0;
    }
    bool activeViewShowsOrtho() override { return setup_.activeViewShowsOrtho && setup_.activeViewShowsOrtho(); }
    bool selectionHolds(const GUID& kind) override
    {
        // True from the first selected object of the kind on; false without a context.
        return context() && selectedCountOfKind(AppServices(context()).selection.get(), kind) != 0;
    }

    HRESULT openAlignmentSettings() override
    {
        ApplicationContext* context = this->context();
        if (!context)
            return E_UNEXPECTED;
        return postOpenSettingsPanel(AppServices(context), settingsPanelTable(SettingsPanelKind::Alignment));
    }
    HRESULT postConstraintUpdate() override
    {
        ApplicationContext* context = this->context();
        // The selection commands below keep the same rule: without a context nothing is started.
        return context ? startGroundControlDraftUpdate(AppServices(context)) : E_UNEXPECTED;
    }
    HRESULT expandSelection() override
    {
        ApplicationContext* context = this->context();
        return context ? postExpandPointSelection(AppServices(context)) : E_UNEXPECTED;
    }
    HRESULT findPoints() override
    {
        ApplicationContext* context = this->context();
        return context ? postFindPoints(AppServices(context)) : E_UNEXPECTED;
    }
    HRESULT findImages() override
    {
        ApplicationContext* context = this->context();
        return context ? findImagesOfSelection(AppServices(context)) : E_UNEXPECTED;
    }
    HRESULT findControlPoints() override
    {
        ApplicationContext* context = this->context();
        return context ? postFindControlPoints(AppServices(context)) : E_UNEXPECTED;
    }

private:
    // A missing callback and a callback that returns null look the same to the callers, which
    // therefore test only the pointer.
    ApplicationContext* context() { return setup_.context ? setup_.context() : nullptr; }
    ImageViewToolHost* imageTools() { return setup_.imageTools ? setup_.imageTools() : nullptr; }
    DistanceToolFrame distanceFrame() const
    {
        // The callbacks are handed on uncalled, so no context is checked here.
        return {setup_.context, setup_.mapTools, setup_.sceneTools, setup_.createSceneDistanceTool};
    }
    RaySightFrame raySightFrame() const { return {setup_.context, setup_.imageTools, setup_.mapTools}; }

    FrameAlignmentSetup setup_;
    // Handed out by reference from toolState, so that reference is valid only while this object
    // lives.
    AnalysisToolState state_;
};

} // namespace

HRESULT registerFrameAlignmentCommands(CommandRegistry& commands, const FrameAlignmentSetup& setup)
{
    // Creating the shared host allocates and may throw, so it happens inside the wrapper along
    // with the registration. The setup is copied into the host, so the caller's own object may go
    // afterwards.
    return answerOutOfMemory(
        [&] { return registerAlignmentCommands(commands, std::make_shared<FrameAlignmentHost>(setup)); });
}

} // namespace vm
