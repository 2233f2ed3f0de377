/*
 * Carries out the window's model commands by turning each into a job, a posted task or a panel.
 * Two hosts do the work: one for calculating, colouring, cleaning and the model tools, the other
 * for selecting parts of the model. Both build AppServices from the context when a command runs,
 * then post to the main or the processing queue or call a start function. Registration checks the
 * context once, and the hosts rely on that check when they dereference it. The context is held by
 * reference or raw pointer throughout, so it must outlive the registered commands.
 */
#include "applications/frame/main_frame_model.h"

#include "applications/app/context/application_context.h"
#include "applications/app/context/model_tool_coordinates.h"
#include "applications/app/jobs/common/help_page_task.h"
#include "applications/app/jobs/model/box_vertex_filter.h"
#include "applications/app/jobs/model/model_check_tasks.h"
#include "applications/app/jobs/model/model_job.h"
#include "applications/app/jobs/model/model_selection_tasks.h"
#include "applications/app/jobs/model/model_small_tasks.h"
#include "applications/app/jobs/model/model_tool_job.h"
#include "applications/app/jobs/model/texturing_job.h"
#include "applications/app/jobs/model/vertex_colouring_task.h"
#include "applications/app/jobs/selection/vertex_selection_tools.h"
#include "applications/core/tasks/task_executor.h"
#include "applications/frame/main_frame_region.h"
#include "applications/frame/ortho_tool_wiring.h"
#include "applications/frame/settings/settings_panel_commands.h"
#include "applications/mesh/selection/selected_model_selection.h"
#include "applications/ui/panels/box_selection_panel.h"
#include "applications/ui/panels/inspection_commands.h"
#include "applications/ui/panels/marker_tool_panel.h"
#include "applications/ui/panels/model_commands.h"
#include "applications/ui/panels/model_selection_commands.h"
#include "applications/ui/panels/ortho_direction_tool.h"
#include "applications/ui/panels/post_process_tool_panels.h"
#include "applications/ui/panels/simplify_tool_panels.h"
#include "applications/ui/panels/unwrap_selection_panels.h"

#include <memory>

namespace vm {

namespace {

// The marker tool closes its panel through the stack and asks for the
// sheets' file through the window's dialogs.
MarkerDetectionToolFactory::Setup markerToolSetup(const FrameModelSetup& setup)
{
    // The callback captures the context pointer itself, not the setup, because the setup is only a
    // reference for the length of this call.
    MarkerDetectionToolFactory::Setup out;
    ApplicationContext* context = setup.context;
    out.chooseSheetPath = markerSheetPathChooser(setup.files, AppServices(context));
    out.closePanel = [context](std::int32_t type) { return postClosePanelOfType(*context, type); };
    return out;
}

// The tool panels close through the stack, and read the main queue's run
// depth from its executor.
ToolPanelHooks toolPanelHooks(ApplicationContext* context)
{
    ToolPanelHooks hooks;
    hooks.closePanel = [context](std::int32_t type) { return postClosePanelOfType(*context, type); };
    hooks.mainQueueDepth = [context]() -> std::uint32_t {
        Holder<ITaskExecutor> executor;
        // Falls back to a depth of 1 when the context has no executor to give. The executor is
        // fetched at each call, so the depth is the current one.
        return SUCCEEDED(context->getTaskExecutor(executor.put())) && executor ? executor->GetRunDepth() : 1u;
    };
    return hooks;
}

// The task `make` builds over the context's services, posted to the
// processing queue; E_UNEXPECTED without queues.
template <class Make>
HRESULT postProcessingWith(ApplicationContext& context, Make make)
{
    // The queues are tested before `make` runs, so no task is built that could not be posted. If
    // `make` fails, its own error is returned and nothing is queued.
    const AppServices services(context);
    if (!services.queues)
        return E_UNEXPECTED;
    Holder<ITask> task;
    VM_RETURN_IF_FAILED(make(services, task.put()));
    return services.queues->postProcessingTask(task.get());
}

// The tool factories are members because modelTool() hands out plain pointers to them; those
// pointers are valid only as long as this host.
class FrameModelHost final : public ModelCommandHost {
public:
    // Dereferences setup.context without a test, so the caller must have ruled out null. The
    // lambdas copy the pointer for themselves, since `setup` need not exist after construction.
    explicit FrameModelHost(const FrameModelSetup& setup)
        : context_(*setup.context), help_(makeContextHelpPageHost(setup.context, setup.frame)),
          markers_(*setup.context, markerToolSetup(setup)),
          simplifyTools_(*setup.context,
                         [context = setup.context](std::int32_t type) { return postClosePanelOfType(*context, type); }),
          unwrap_(*setup.context, toolPanelHooks(setup.context)),
          advancedSelection_(*setup.context, toolPanelHooks(setup.context), setup.heldKeys),
          postTools_(*setup.context,
                     [context = setup.context](std::int32_t type) { return postClosePanelOfType(*context, type); })
    {
    }

    ApplicationContext& context() override { return context_; }
    std::shared_ptr<HelpPageHost> helpPages() override { return help_; }
    bool isToolActive(const char16_t* name) override { return frameToolActive(context_, name); }
    // The namespace qualifier is needed: the bare name would find this method again and recurse
    // without end.
    HRESULT getSelectedModelSelection(ISelectionSet** out) override { return vm::getSelectedModelSelection(out); }
    HRESULT closePanelOfType(std::int32_t typeId) override { return postClosePanelOfType(context_, typeId); }
    // The model tools with panels that are part of this program yet.
    ModelToolFactory* modelTool(ModelTool tool) override
    {
        // The two factory sets are asked first, and each answers null for a tool it does not have.
        // Then come the tools with a single factory, and any tool left over gets null, which
        // callers must expect.
        if (ModelToolFactory* simplifyOrSmoothing = simplifyTools_.find(tool))
            return simplifyOrSmoothing;
        if (ModelToolFactory* postProcess = postTools_.find(tool))
            return postProcess;
        if (tool == ModelTool::Unwrap)
            return &unwrap_;
        if (tool == ModelTool::AdvancedSelection)
            return &advancedSelection_;
        return tool == ModelTool::DetectMarkers ? &markers_ : nullptr;
    }

    HRESULT calculateModel(ModelDetail detail) override
    {
        const AppServices services(context_);
        // There is no default case: a value outside the three details falls through to
        // E_INVALIDARG.
        switch (detail) {
        case ModelDetail::Preview:
            return startPreviewModel(services);
        case ModelDetail::Normal:
            return startNormalModel(services);
        case ModelDetail::High:
            return startHighDetailModel(services);
        }
        return E_INVALIDARG;
    }
    HRESULT colourModel(bool draft) override
    {
        // The draft flag becomes a number: true is passed as 1, false as 0.
        return startVertexColouring(AppServices(context_), draft ? 1 : 0, nullptr);
    }
    HRESULT textureModel() override { return textureModelAsking(AppServices(context_)); }
    // The task finds the active model when it runs.
    HRESULT postFilterSelection() override
    {
        return postProcessingWith(context_, [](const AppServices& services, ITask** out) {
            return createFilterSelectionTask(out, services, nullptr);
        });
    }
    HRESULT postIntegrityCheck() override { return startModelIntegrityCheck(AppServices(context_)); }
    HRESULT startOrthoProjection() override
    {
        // The hooks are made anew for each start from the context.
        return onShowOrthoProjectionWidget(AppServices(context_), frameOrthoToolPanelHooks(context_));
    }
    HRESULT setModelToolCoordinateSystem(IPropertySet* store) override
    {
        // Qualified because the member of the same name hides the free function, which also takes
        // the services.
        return vm::setModelToolCoordinateSystem(AppServices(context_), store);
    }
    HRESULT openReconstructionSettings() override
    {
        return postOpenSettingsPanel(AppServices(context_), settingsPanelTable(SettingsPanelKind::Reconstruction));
    }
    HRESULT postColourNormalization() override
    {
        const AppServices services(context_);
        return startColourNormalization(services.queues.get());
    }
    HRESULT checkTopology() override { return checkTopologyCommand(AppServices(context_)); }
    // Mode 1: the cleaned geometry becomes a new model.
    HRESULT cleanModel() override
    {
        return postProcessingWith(context_, [](const AppServices& services, ITask** out) {
            return createModelToolJob(out, kModelToolClean, services, nullptr, 1);
        });
    }
    HRESULT duplicateModel() override
    {
        return postProcessingWith(
            context_, [](const AppServices& services, ITask** out) { return createDuplicateModelJob(out, services); });
    }

private:
    // Members are initialised in this order, whatever the order in the constructor's list, so keep
    // the two in step.
    ApplicationContext& context_;
    std::shared_ptr<HelpPageHost> help_;
    MarkerDetectionToolFactory markers_;
    SimplifyToolFactories simplifyTools_;
    UnwrapToolFactory unwrap_;
    AdvancedSelectionToolFactory advancedSelection_;
    PostProcessToolFactories postTools_;
};

// Answers the selection commands. It keeps only the context, the help host and the key lookup, and
// builds a fresh tool setup for each request, so no tool state is stored here.
class FrameModelSelectionHost final : public ModelSelectionCommandHost {
public:
    explicit FrameModelSelectionHost(const FrameModelSetup& setup)
        : context_(*setup.context), help_(makeContextHelpPageHost(setup.context, setup.frame)),
          heldKeys_(setup.heldKeys)
    {
    }

    ApplicationContext& context() override { return context_; }
    std::shared_ptr<HelpPageHost> helpPages() override { return help_; }
    // Works on the current model's selection, whereas the model command host asks for the selected
    // model's.
    HRESULT getModelSelection(ISelectionSet** out) override { return getCurrentModelSelection(out); }
    bool isToolActive(const char16_t* name) override { return frameToolActive(context_, name); }
    // The box selection is active while its panel is shown or its tool is
    // on the stack.
    bool isBoxToolActive() override { return isBoxSelectionActive(boxSetup()); }
    // The lasso and the rectangle: their commands push the tool or take it
    // off the stack again, and open the help page once pushed. The Box
    // command opens the box selection panel (or the box tool without a
    // box) and closes it again.
    HRESULT toggleTool(VertexSelectionTool tool) override
    {
        VertexSelectionSetup setup;
        setup.services = AppServices(context_);
        setup.heldKeys = heldKeys_;
        // The callback shares ownership of the help host, so it stays usable if it is called after
        // this host is gone. The result of posting is dropped on purpose: a help page that fails
        // to open must not make the tool fail.
        setup.postHelp = [help = help_](const char16_t* page) {
            if (help)
                (void)postHelpPage(help, page);
        };
        // Lasso and rectangle share the setup above, while the box needs its own type and ignores
        // it. An unknown tool value ends in E_INVALIDARG.
        switch (tool) {
        case VertexSelectionTool::Lasso:
            return postSelectVerticesFreeform(setup);
        case VertexSelectionTool::Rect:
            return postSelectVerticesRect(setup);
        case VertexSelectionTool::Box:
            return postSelectVerticesBox(boxSetup());
        }
        return E_INVALIDARG;
    }
    HRESULT changeSelection(ModelSelectionChange change) override
    {
        const AppServices services(context_);
        if (!services.queues)
            return E_UNEXPECTED;
        // Clearing is setting a null selection, so it needs no model and no task built here.
        if (change == ModelSelectionChange::Clear)
            return postSetVertexSelectionCommand(services.queues.get(), nullptr);
        if (change == ModelSelectionChange::SelectAll) {
            // The active model's id read now; without one nothing is
            // selected (E_FAIL).
            GUID active{};
            // A failure is ignored here because the id starts out zeroed and is passed on either
            // way; the next call then decides the result.
            if (services.components)
                (void)services.components->getActiveItemId(&active);
            Holder<ITask> task;
            VM_RETURN_IF_FAILED(createModelPartRef(task.put(), services, active));
            // Select all goes to the main queue, unlike the changes further down.
            return services.queues->postMainTask(task.get());
        }
        // The invert waits for the main queue, so it runs on the processing
        // queue.
        Holder<ITask> task;
        // Clear and SelectAll have returned by now, so only the remaining changes get here. The
        // enum's number is passed on as it is, so renumbering ModelSelectionChange changes what
        // the task is told to do.
        VM_RETURN_IF_FAILED(createSelectionChangeTask(task.put(), services, static_cast<std::uint32_t>(change)));
        return services.queues->postProcessingTask(task.get());
    }
    HRESULT expandSelection() override { return postExpandTriangleSelection(AppServices(context_)); }
    // The box selection panel's buttons: the elements inside or outside the
    // reconstruction region, with their own messages when something is
    // missing.
    HRESULT selectByRegion(bool inside, std::uint32_t mode) override
    {
        // The side is passed as a number: inside = true gives 0, inside = false gives 1. The mode
        // goes through unchanged apart from its signedness.
        return filterModelByBox(AppServices(context_), inside ? 0u : 1u, static_cast<std::int32_t>(mode));
    }

private:
    // The settings stack and its closing are the registered window's.
    BoxSelectionSetup boxSetup() const
    {
        // Used both for asking whether the box is active and for toggling it, so the two work from
        // the same services, keys and help callback.
        BoxSelectionSetup setup;
        setup.services = AppServices(context_);
        setup.heldKeys = heldKeys_;
        setup.postHelp = [help = help_](const char16_t* page) {
            if (help)
                (void)postHelpPage(help, page);
        };
        return setup;
    }

    ApplicationContext& context_;
    std::shared_ptr<HelpPageHost> help_;
    // A copy of the setup's lookup, passed on to the tools so that they can read the keys at the
    // time of use.
    std::function<std::uint32_t()> heldKeys_;
};

} // namespace

// Registers the model commands, the inspection command and the selection commands, in that order.
// The first failure ends the sequence and is returned; commands registered before it are not taken
// out again here.
HRESULT registerFrameModelCommands(CommandRegistry& registry, const FrameModelSetup& setup)
{
    // Must come first, because both host constructors and the inspection registration dereference
    // the context.
    if (!setup.context)
        return E_INVALIDARG;
    VM_RETURN_IF_FAILED(registerModelCommands(registry, std::make_shared<FrameModelHost>(setup)));
    VM_RETURN_IF_FAILED(
        registerInspectionCommand(registry, *setup.context, makeContextHelpPageHost(setup.context, setup.frame)));
    return registerModelSelectionCommands(registry, std::make_shared<FrameModelSelectionHost>(setup));
}

} // namespace vm
