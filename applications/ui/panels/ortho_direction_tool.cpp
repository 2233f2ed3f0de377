/*
 * Shows and hides the view tool with which the user picks an ortho direction on the region box,
 * and turns a click on one of its squares into an undoable command. Two entry points check the
 * same preconditions and lead to a show task on the main queue, one by way of a processing group
 * that first makes a missing box. That task toggles the tool: it closes an active one, or else
 * builds the tool set and activates it. While the tool is up, the widget names a square, the click
 * handler prepares the selection command, and the click submits it to the undo history.
 */
#include "applications/ui/panels/ortho_direction_tool.h"

#include "applications/app/jobs/common/scene_widget_manager.h"
#include "applications/app/jobs/model/region_tasks.h"
#include "applications/app/jobs/ortho/ortho_commands.h"
#include "applications/core/selection/id_set.h"
#include "applications/core/selection/object_selection.h"
#include "applications/core/tasks/command_group.h"
#include "applications/core/tasks/main_queue.h"
#include "applications/render/scene/scene_commands.h"
#include "applications/render/tools/gizmo_tools.h"
#include "applications/render/tools/tool_sets.h"
#include "applications/ui/panels/ortho_direction_widget.h"

namespace vm {

namespace {

constexpr std::uint32_t kClickKinds = ViewInputKind::Click;
constexpr std::uint32_t kClickButtons = ViewInputModifier::LeftButton;
// The left button alone outranks the left button combined with other modifier bits, which still
// gets the click if no handler bids higher.
constexpr std::uint32_t kExactButtonsPriority = 3000;
constexpr std::uint32_t kHeldButtonsPriority = 1000;

// The renderer of the 3-D views, or null.
Holder<IRenderer> viewsRenderer(const AppServices& services)
{
    // A failure at any step of the chain leaves the result null. The selection command accepts
    // that and merely skips its redraw request.
    Holder<IRendererProvider> provider;
    Holder<IUnknown> renderer;
    Holder<IRenderer> out;
    if (services.views && SUCCEEDED(services.views.queryTo(provider)) && provider &&
        SUCCEEDED(provider->getRenderer(renderer.put())) && renderer)
        (void)renderer.queryTo(out);
    return out;
}

HRESULT submitToUndoHistory(const AppServices& services, ITask* task)
{
    // The executor handed out by the app queues comes first; without queues, or when they give
    // none, the task goes through the general submitTask instead.
    Holder<ITaskExecutor> queue;
    if (services.queues && SUCCEEDED(services.queues->getTaskExecutor(queue.put())) && queue)
        return queue->Submit(task);
    return submitTask(task);
}

// Broadcasts that an item changed, and marks the project modified (the
// window title follows when it was not modified before).
class ItemChangedTask final : public ComObject<ItemChangedTask, ITask> {
public:
    HRESULT init(const AppServices& services, IUnknown* item)
    {
        services_ = services;
        item_.retain(item);
        return S_OK;
    }
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        if (services_.events)
            services_.events->broadcastAppEvent(kOrthoToolItemChangedEvent, item_.get());
        // A false answer means the project was unmodified until now, so the title needs
        // refreshing. That refresh is a courtesy, and its failure does not fail the task.
        if (services_.project && !services_.project->markProjectModified(true))
            (void)services_.project->postRefreshWindowTitle();
        return S_OK;
    }

private:
    AppServices services_;
    Holder<IUnknown> item_;
};

// Posted to the main queue, where the panel that listens lives.
HRESULT postItemChanged(const AppServices& services, IUnknown* item)
{
    // Without queues there is no way to reach the main thread, so the broadcast is refused rather
    // than run on the calling thread.
    if (!services.queues)
        return E_UNEXPECTED;
    Holder<ITask> task;
    VM_RETURN_IF_FAILED((createObject<ITask, ItemChangedTask>(task.put(), services, item)));
    return services.queues->postMainTask(task.get());
}

using ClickHandlerBase =
    ComObject<class OrthoDirectionClickHandler, IViewInputHandler, IWidgetPartTarget, ISelectionHandler>;

// Carries one prepared command from square to click. setWidgetPart builds it, process commits it,
// and end and detach drop it, so a press that is abandoned changes nothing.
class OrthoDirectionClickHandler final : public ClickHandlerBase {
public:
    HRESULT init(const AppServices& services)
    {
        services_ = services;
        return S_OK;
    }

    HRESULT getPriority(const ViewInputEvent* event, std::uint32_t* priority) override
    {
        if (!priority)
            return E_POINTER;
        *priority = ViewInputPriority::NotInterested;
        // Before a square is named, only click events are of interest. Once a command is prepared,
        // other kinds of event with the left button held get a priority too, which keeps the
        // handler in the running until the click arrives.
        if (!event || (!prepared_ && !(event->kind & kClickKinds)))
            return S_OK;
        if (event->modifiers == kClickButtons)
            *priority = kExactButtonsPriority;
        else if ((event->modifiers & kClickButtons) == kClickButtons)
            *priority = kHeldButtonsPriority;
        return S_OK;
    }
    HRESULT begin(const ViewInputEvent*) override { return S_OK; }
    // The click commits the choice and ends the run.
    HRESULT process(const ViewInputEvent* event) override
    {
        // Other events leave the run going and the prepared command untouched.
        if (!event || !(event->kind & kClickKinds))
            return S_OK;
        const HRESULT hr = commit();
        return FAILED(hr) ? hr : S_FALSE;
    }
    HRESULT end(IUnknown*) override
    {
        prepared_.reset();
        return S_OK;
    }
    HRESULT attach(IUnknown*) override { return S_OK; }
    HRESULT detach(IUnknown*) override
    {
        prepared_.reset();
        return S_OK;
    }
    bool wantsCapture() override { return false; }

    // The widget names the square before the click reaches the handler.
    HRESULT setWidgetPart(IWidget* widget, std::int32_t part) override
    {
        // Dropped before the checks, so a rejected part cannot leave the previous square's command
        // waiting for the next click. Valid parts are 0 to 23 and serve directly as direction
        // numbers.
        prepared_.reset();
        if (!widget || part < 0 || part >= static_cast<std::int32_t>(kOrthoDirectionCount))
            return E_INVALIDARG;
        return createOrthoSelectionCommand(prepared_.put(), widget, static_cast<std::uint32_t>(part),
                                           viewsRenderer(services_).get());
    }

    // A selection of ortho projections whose first one is known: that
    // projection goes to the panel, and the tool keeps the input.
    HRESULT offerSelection(IUnknown* selection) override
    {
        // S_OK from here on means the selection is not for this tool: it is no document set, it is
        // empty, or its first id is not a known ortho projection. S_FALSE at the end reports that
        // it was taken.
        IDocumentSet* set = borrowInterface<IDocumentSet>(selection);
        if (!set || !services_.components)
            return S_OK;
        DocumentSetIterator it;
        set->begin(it);
        // Only the first entry is looked at; further ones in a multiple selection are ignored.
        if (!it.node)
            return S_OK;
        Holder<IComponentEntry> entry;
        Holder<IOrthoDocument> document;
        if (FAILED(findOrthoDocumentById(services_.components.get(), it.node->key, entry.put(), document.put())) ||
            !document)
            return S_OK;
        (void)postItemChanged(services_, document.get());
        return S_FALSE;
    }

private:
    friend ClickHandlerBase;
    ~OrthoDirectionClickHandler() override = default;

    HRESULT commit()
    {
        // Taken out of the member first, so one prepared choice is submitted at most once, even if
        // submitting fails. A click with nothing prepared succeeds without effect.
        Holder<IUndoableCommand> command = std::move(prepared_);
        if (!command)
            return S_OK;
        Holder<ITask> task;
        VM_RETURN_IF_FAILED(command.queryTo(task));
        return submitToUndoHistory(services_, task.get());
    }

    AppServices services_;
    Holder<IUndoableCommand> prepared_;
};

bool hasActiveItem(const AppServices& services)
{
    // An all-zero id counts as no active item, even when the call itself succeeds.
    GUID id{};
    return services.components && SUCCEEDED(services.components->getActiveItemId(&id)) && id != GUID{};
}

HRESULT checkShowPreconditions(const AppServices& services)
{
    // The order matters: the null test on the queues must come before the busy test that uses
    // them. A busy processing queue refuses the request instead of lining it up behind the running
    // work.
    if (!services.queues || !hasActiveItem(services) || services.queues->isProcessingQueueBusy(false))
        return E_FAIL;
    return S_OK;
}

// The region box of the scene as it is now (null when none).
Holder<ISceneNode> findRegionBox(const AppServices& services)
{
    Holder<ISceneNode> node;
    IRenderScene* scene = services.views ? services.views->renderScene() : nullptr;
    if (!scene || FAILED(scene->findNodeByPath(kOrthoToolBoxPath, node.put())))
        node.reset();
    return node;
}

// The setup holds the document and box as plain pointers, so the task keeps its own counted
// references to both for the time it waits in a queue.
class ShowOrthoDirectionTask final : public ComObject<ShowOrthoDirectionTask, ITask> {
public:
    HRESULT init(const OrthoDirectionToolSetup& setup)
    {
        setup_ = setup;
        document_.retain(setup.document);
        box_.retain(setup.box);
        return S_OK;
    }
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        // Without a box from the caller, the scene is searched now rather than when the task was
        // made. That lets an earlier step of the same group create the box first.
        Holder<ISceneNode> box = box_ ? box_ : findRegionBox(setup_.services);
        if (!box)
            return E_FAIL;
        // Works on a copy whose pointers are set from the holders, including a box that was only
        // just found. The local `box` keeps that node alive through the toggle.
        OrthoDirectionToolSetup setup = setup_;
        setup.document = document_.get();
        setup.box = box.get();
        return toggleOrthoDirectionTool(setup);
    }

private:
    OrthoDirectionToolSetup setup_;
    Holder<IUnknown> document_;
    Holder<ISceneNode> box_;
};

// A step of the processing group: hands the show task to the main queue.
class ForwardToMainTask final : public ComObject<ForwardToMainTask, ITask> {
public:
    HRESULT init(IAppQueues* queues, ITask* task)
    {
        if (!queues || !task)
            return E_INVALIDARG;
        queues_.retain(queues);
        task_.retain(task);
        return S_OK;
    }
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override { return queues_->postMainTask(task_.get()); }

private:
    Holder<IAppQueues> queues_;
    Holder<ITask> task_;
};

HRESULT addTool(IToolSet* set, IWidget* tool, IObjectSelection* targets)
{
    // The target is set before the tool joins the set, so a tool that refuses its target is not
    // added.
    VM_RETURN_IF_FAILED(tool->setTarget(targets));
    return set->addTool(tool);
}

// The interaction tool "OrthoDirection" over a new widget, with the click
// handler on every square.
HRESULT buildDirectionInteraction(const OrthoDirectionToolSetup& setup, IWidget** out)
{
    // Builds from the inside out: the widget that draws the squares, the interaction tool around
    // it, then the input handler. The holders free the finished pieces if a later step fails, and
    // `out` is written at the very end.
    OrthoDirectionWidgetSetup widgetSetup;
    widgetSetup.services = setup.services;
    widgetSetup.box = setup.box;
    widgetSetup.document = setup.document;
    widgetSetup.hooks = setup.hooks;
    Holder<IToolGeometry> widget;
    VM_RETURN_IF_FAILED(createOrthoDirectionWidget(widget.put(), widgetSetup));
    Holder<IRenderable> renderable;
    VM_RETURN_IF_FAILED(widget.queryTo(renderable));
    renderable->setViewMask(kOrthoToolViewMask);
    Holder<IWidget> tool;
    VM_RETURN_IF_FAILED(createInteractionToolNamed(tool.put(), kOrthoDirectionToolName, widget.get()));
    Holder<IViewInputHandler> click;
    VM_RETURN_IF_FAILED(createOrthoDirectionClickHandler(click.put(), setup.services));
    // All 24 squares share one handler. It can tell them apart because setWidgetPart gives it the
    // part number before the click.
    for (std::int32_t part = 0; part < static_cast<std::int32_t>(kOrthoDirectionCount); ++part)
        VM_RETURN_IF_FAILED(tool->addHandler(part, 0, click.get()));
    *out = tool.detach();
    return S_OK;
}

} // namespace

HRESULT createOrthoDirectionClickHandler(IViewInputHandler** out, const AppServices& services)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<IViewInputHandler, OrthoDirectionClickHandler>(out, services);
}

HRESULT createOrthoSelectionCommand(IUndoableCommand** out, IWidget* context, std::uint32_t index, IRenderer* renderer)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!context)
        return E_INVALIDARG;
    // The click handler knows just the tool, so the selection is reached through the tool's
    // geometry, which is the direction widget. A tool whose geometry does not offer that interface
    // gives E_NOINTERFACE.
    Holder<IToolGeometry> geometry;
    VM_RETURN_IF_FAILED(context->getGeometry(geometry.put()));
    Holder<IOrthoDirectionSelection> selection;
    if (!geometry || FAILED(geometry.queryTo(selection)) || !selection)
        return E_NOINTERFACE;
    // The widget's current mode is passed along with the new direction, so clicking a square
    // changes the direction and leaves the projection type as it was.
    return createOrthoSelectionCommandFor(out, selection.get(), index, selection->getSelectionMode(), renderer);
}

HRESULT buildOrthoDirectionTool(const OrthoDirectionToolSetup& setup, IToolSet** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!setup.box)
        return E_INVALIDARG;
    Holder<IToolSet> set;
    VM_RETURN_IF_FAILED(createNodeHitWidget(set.put(), kReconstructionBoxName));
    Holder<IWidget> direction;
    VM_RETURN_IF_FAILED(buildDirectionInteraction(setup, direction.put()));
    // The box is the sole member of the selection, and all four tools share that selection as
    // their target, so they act on the same node.
    IUnknown* member = setup.box;
    Holder<IObjectSelection> targets;
    VM_RETURN_IF_FAILED(createObjectSelection(targets.put(), 1, &member));
    Holder<IWidget> navigation, boxScale, background;
    VM_RETURN_IF_FAILED(createNavigationController(navigation.put()));
    VM_RETURN_IF_FAILED(navigation->setViewMask(kOrthoToolViewMask));
    VM_RETURN_IF_FAILED(createBoxScaleController(boxScale.put()));
    VM_RETURN_IF_FAILED(boxScale->setViewMask(kOrthoToolViewMask));
    VM_RETURN_IF_FAILED(createBackgroundTool(background.put(), kBackgroundToolName));
    // A failure part way leaves the set in its holder, which releases it with the tools added so
    // far; the caller's pointer stays null.
    for (IWidget* tool : {navigation.get(), boxScale.get(), background.get(), direction.get()})
        VM_RETURN_IF_FAILED(addTool(set.get(), tool, targets.get()));
    *out = set.detach();
    return S_OK;
}

HRESULT toggleOrthoDirectionTool(const OrthoDirectionToolSetup& setup)
{
    ISceneViews* views = setup.services.views.get();
    // Makes the call a toggle: with the tool already active, the setup is ignored and the tool is
    // closed. A caller who wants new setup values to take effect must therefore call again once it
    // is gone.
    if (isSceneToolActive(views, kOrthoDirectionToolName))
        return deactivateSceneTools(views, kToolWidgetLevel);
    Holder<IToolSet> tool;
    VM_RETURN_IF_FAILED(buildOrthoDirectionTool(setup, tool.put()));
    Holder<IWidgetManager> manager;
    VM_RETURN_IF_FAILED(getSceneWidgetManager(views, manager.put()));
    return manager->activateToolSet(tool.get());
}

HRESULT createShowOrthoDirectionTask(ITask** out, const OrthoDirectionToolSetup& setup)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<ITask, ShowOrthoDirectionTask>(out, setup);
}

HRESULT buildShowOrthoProjectionGroup(const AppServices& services, const OrthoToolPanelHooks& hooks,
                                      ICommandGroup** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!services.queues)
        return E_INVALIDARG;
    Holder<ICommandGroup> group;
    VM_RETURN_IF_FAILED(createCommandGroup(group.put(), kShowOrthoProjectionGroupName));
    Holder<ISceneNode> box = findRegionBox(services);
    // The region step is added only when the scene has no box, and it must come before the
    // forwarding step, because the show task fails with E_FAIL if it finds no box when it runs.
    if (!box) {
        Holder<ITask> region;
        VM_RETURN_IF_FAILED(createReconstructionRegionTask(region.put(), services, nullptr, nullptr));
        VM_RETURN_IF_FAILED(group->Add(region.get()));
    }
    OrthoDirectionToolSetup setup;
    setup.services = services;
    // Stays null when the box is yet to be made, which tells the show task to search the scene
    // itself.
    setup.box = box.get();
    setup.hooks = hooks;
    Holder<ITask> show;
    VM_RETURN_IF_FAILED(createShowOrthoDirectionTask(show.put(), setup));
    Holder<ITask> forward;
    // The group runs on the processing queue, while the tool is to be activated on the main queue.
    // This step therefore just posts the show task, and the group can finish before the tool
    // appears.
    VM_RETURN_IF_FAILED((createObject<ITask, ForwardToMainTask>(forward.put(), services.queues.get(), show.get())));
    VM_RETURN_IF_FAILED(group->Add(forward.get()));
    *out = group.detach();
    return S_OK;
}

HRESULT onShowOrthoProjectionWidget(const AppServices& services, const OrthoToolPanelHooks& hooks)
{
    // Checked before anything is built, so a refused request leaves no group behind. It also
    // guarantees that the queues used below exist.
    VM_RETURN_IF_FAILED(checkShowPreconditions(services));
    Holder<ICommandGroup> group;
    VM_RETURN_IF_FAILED(buildShowOrthoProjectionGroup(services, hooks, group.put()));
    Holder<ITask> posted;
    VM_RETURN_IF_FAILED(group.queryTo(posted));
    return services.queues->postProcessingTask(posted.get());
}

// Goes straight to the main queue with no step that makes a region box. If the scene has none when
// the task runs, the task fails and no tool is shown.
HRESULT queueShowOrthoDirection(const AppServices& services, IUnknown* document, const OrthoToolPanelHooks& hooks)
{
    VM_RETURN_IF_FAILED(checkShowPreconditions(services));
    OrthoDirectionToolSetup setup;
    setup.services = services;
    // A borrowed pointer at this point; the show task takes its own reference in init, so the
    // caller may release the document after this returns.
    setup.document = document;
    setup.hooks = hooks;
    Holder<ITask> show;
    VM_RETURN_IF_FAILED(createShowOrthoDirectionTask(show.put(), setup));
    return services.queues->postMainTask(show.get());
}

} // namespace vm
