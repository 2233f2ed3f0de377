// The commands that put the tie-point lasso and rectangle on the tool
// stack, or take them off again when they are there.
#include "applications/app/context/application_context.h"
#include "applications/app/jobs/common/scene_widget_manager.h"
#include "applications/app/jobs/selection/point_selection_tools.h"
#include "applications/app/jobs/selection/selection_tool_commands.h"
#include "applications/core/tasks/undoable_command.h"

namespace vm {

namespace {

// Used both to push a tool and to clear it again; the two uses must agree, or the toggle would not
// remove what it put there.
inline constexpr std::uint32_t kSelectionToolLevel = 1;

// Missing views count as hidden points, so callers do nothing instead of failing when there are no
// scene views.
bool tiePointsShown(const AppServices& services)
{
    return services.views && services.views->getSceneSwitch(SceneSwitch::TiePoints);
}

bool hasComponents(const AppServices& services)
{
    return services.components && services.components->getComponentCount() > 0;
}

// What differs between the two tools.
struct PointToolKind {
    const char16_t* toolName;
    const char16_t* commandName;
    // Whether Invoke itself insists on a component. The lasso leaves it false;
    // postSelectPointsFreeform makes that test before it submits.
    bool needsComponent;
    HRESULT (*makeTracker)(const PointSelectionSetup& setup, IToolOperation** operation, IViewInputHandler** tracker);
};

HRESULT makeLassoTracker(const PointSelectionSetup& setup, IToolOperation** operation, IViewInputHandler** tracker)
{
    Holder<IFreeformSelectionOperation> lasso;
    VM_RETURN_IF_FAILED(createPointLassoOperation(setup, lasso.put()));
    return trackSelectionOperation(lasso.get(), operation, tracker);
}

HRESULT makeRectTracker(const PointSelectionSetup& setup, IToolOperation** operation, IViewInputHandler** tracker)
{
    Holder<IRectSelectionOperation> rect;
    VM_RETURN_IF_FAILED(createPointRectOperation(setup, rect.put()));
    return trackSelectionOperation(rect.get(), operation, tracker);
}

// Commands keep a bare pointer to one of these two, which stays valid because both have static
// storage.
constexpr PointToolKind kLassoKind = {kPointsLassoToolName, kPointsLassoCommandName, false, &makeLassoTracker};
constexpr PointToolKind kRectKind = {kPointsRectToolName, kPointsRectCommandName, true, &makeRectTracker};

class SelectPointsCommand final : public UndoableCommandObject<SelectPointsCommand> {
public:
    HRESULT init(const PointSelectionSetup& setup, const PointToolKind* kind)
    {
        // Copied because the command runs later from the main queue, when the caller's setup may
        // be gone.
        setup_ = setup;
        kind_ = kind;
        return S_OK;
    }

    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        const AppServices& services = setup_.services;
        // Tested when the task runs, since the points may have been hidden after it was posted.
        // S_FALSE is a success code, so having nothing to do is not reported as an error.
        if (!tiePointsShown(services) || (kind_->needsComponent && !hasComponents(services)))
            return S_FALSE;
        // The name decides the toggle: with the rectangle up, another rectangle command clears the
        // level, while a lasso command finds no tool of its own name and goes on to pushTool.
        if (isSceneToolActive(services.views.get(), kind_->toolName))
            return deactivateSceneTools(services.views.get(), kSelectionToolLevel);
        return pushTool();
    }
    HRESULT Undo() override { return S_OK; }
    HRESULT Redo() override { return S_OK; }
    HRESULT GetName(IString** out) override { return copyCommandName(kind_->commandName, out); }

private:
    friend class ComObject<SelectPointsCommand, IUndoableCommand>;
    ~SelectPointsCommand() override = default;

    HRESULT pushTool()
    {
        Holder<IToolOperation> operation;
        Holder<IViewInputHandler> tracker;
        // Operation and tracker are made before the manager is looked up, so a failure in either
        // step leaves the tool level as it was.
        VM_RETURN_IF_FAILED(kind_->makeTracker(setup_, operation.put(), tracker.put()));
        Holder<IWidgetManager> manager;
        VM_RETURN_IF_FAILED(getSceneWidgetManager(setup_.services.views.get(), manager.put()));
        return activateSelectionTool(manager.get(), kSelectionToolLevel, kind_->toolName, operation.get(),
                                     tracker.get());
    }

    PointSelectionSetup setup_;
    const PointToolKind* kind_ = nullptr;
};

using CommandFactory = HRESULT (*)(const PointSelectionSetup& setup, IUndoableCommand** out);

HRESULT submitCommand(const PointSelectionSetup& setup, CommandFactory create)
{
    if (!setup.services.queues)
        return E_INVALIDARG;
    Holder<IUndoableCommand> command;
    VM_RETURN_IF_FAILED(create(setup, command.put()));
    Holder<ITask> task;
    // The queue takes tasks, so the command has to answer ITask as well; its Invoke is what the
    // queue runs.
    VM_RETURN_IF_FAILED(command.queryTo(task));
    return setup.services.queues->postMainTask(task.get());
}

} // namespace

HRESULT createSelectPointsFreeformCommand(const PointSelectionSetup& setup, IUndoableCommand** out)
{
    return createObject<IUndoableCommand, SelectPointsCommand>(out, setup, &kLassoKind);
}

HRESULT createSelectPointsRectCommand(const PointSelectionSetup& setup, IUndoableCommand** out)
{
    return createObject<IUndoableCommand, SelectPointsCommand>(out, setup, &kRectKind);
}

HRESULT postSelectPointsFreeform(const PointSelectionSetup& setup)
{
    // Answered before anything is queued. The rectangle has no such test here and relies on the
    // one in Invoke.
    if (!hasComponents(setup.services) || !tiePointsShown(setup.services))
        return S_FALSE;
    return submitCommand(setup, &createSelectPointsFreeformCommand);
}

HRESULT postSelectPointsRect(const PointSelectionSetup& setup)
{
    return submitCommand(setup, &createSelectPointsRectCommand);
}

bool isPointSelectionToolActive(ISceneViews* views, const char16_t* name) { return isSceneToolActive(views, name); }

PointToolCommandState pointSelectionCommandState(const AppServices& services, const char16_t* toolName)
{
    PointToolCommandState state;
    Holder<IComponentEntry> current;
    // Index -1 asks for the current component. A successful call that yields no entry still leaves
    // the command disabled, so having components is not enough when none is current.
    state.enabled = tiePointsShown(services) && services.components &&
                    SUCCEEDED(services.components->getComponent(-1, current.put())) && current;
    // Independent of enabled: a tool that is still up shows as checked even when the points have
    // been hidden since.
    state.checked = isPointSelectionToolActive(services.views.get(), toolName);
    return state;
}

} // namespace vm
