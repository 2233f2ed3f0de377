/*
 * Turns a request for the camera lasso or the camera rectangle into a tool widget on the scene's
 * widget manager. The create functions hand out an undoable command, and the post functions build
 * the same command and put it on the main queue. Running the command works as a toggle: it closes
 * the tool level if this tool's widget is already there, and otherwise builds the operation with
 * its tracker and activates them. The kind of tool travels as one value from the public functions
 * down to the tracker, so both tools share one command class.
 */
#include "applications/app/jobs/selection/camera_selection_tools.h"

#include "applications/app/jobs/common/scene_widget_manager.h"
#include "applications/app/jobs/selection/selection_tool_commands.h"

namespace vm {

namespace {

// ---------------------------------------------------------------------------
// The tool commands.

enum class CameraTool { Lasso, Rect };

// The two operations have different interface types, so each branch keeps its own holder until
// trackSelectionOperation has filled both outputs.
HRESULT createTracker(CameraTool kind, const CameraSelectionSetup& setup, IToolOperation** operation,
                      IViewInputHandler** tracker)
{
    if (kind == CameraTool::Lasso) {
        Holder<IFreeformSelectionOperation> lasso;
        VM_RETURN_IF_FAILED(createCameraLassoSelection(lasso.put(), setup));
        return trackSelectionOperation(lasso.get(), operation, tracker);
    }
    Holder<IRectSelectionOperation> rect;
    VM_RETURN_IF_FAILED(createCameraRectSelection(rect.put(), setup));
    return trackSelectionOperation(rect.get(), operation, tracker);
}

class SelectCamerasCommand final : public UndoableCommandObject<SelectCamerasCommand> {
public:
    HRESULT init(CameraTool kind, const CameraSelectionSetup& setup)
    {
        kind_ = kind;
        // Copied by value, because a queued command runs after the caller's reference may have
        // ended.
        setup_ = setup;
        return S_OK;
    }

    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override;
    // Undo and redo report success without doing anything; Invoke itself only switches the active
    // tool.
    HRESULT Undo() override { return S_OK; }
    HRESULT Redo() override { return S_OK; }
    HRESULT GetName(IString** out) override
    {
        return copyCommandName(kind_ == CameraTool::Lasso ? kCamerasLassoCommandName : kCamerasRectCommandName, out);
    }

private:
    friend class ComObject<SelectCamerasCommand, IUndoableCommand>;
    ~SelectCamerasCommand() override = default;

    const char16_t* toolName() const
    {
        return kind_ == CameraTool::Lasso ? kCamerasLassoToolName : kCamerasRectToolName;
    }

    CameraTool kind_ = CameraTool::Lasso;
    CameraSelectionSetup setup_;
};

HRESULT SelectCamerasCommand::Invoke(std::uint32_t, IProgressReportCallback*)
{
    ISceneViews* views = setup_.services.views.get();
    Holder<IWidgetManager> manager;
    VM_RETURN_IF_FAILED(getSceneWidgetManager(views, manager.put()));
    // The tool name doubles as the widget's key. A second lasso command finds the lasso and closes
    // it, while a rectangle command finds no widget of its own and goes on to activate one.
    if (manager->hasWidget(toolName()))
        return manager->deactivateLevel(kToolWidgetLevel);
    Holder<IToolOperation> operation;
    Holder<IViewInputHandler> tracker;
    VM_RETURN_IF_FAILED(createTracker(kind_, setup_, operation.put(), tracker.put()));
    return activateSelectionTool(manager.get(), kToolWidgetLevel, toolName(), operation.get(), tracker.get());
}

HRESULT postToolCommand(CameraTool kind, const CameraSelectionSetup& setup)
{
    if (!setup.services.queues)
        return E_UNEXPECTED;
    Holder<IUndoableCommand> command;
    // The extra parentheses keep the comma between the template arguments from splitting the
    // macro's argument.
    VM_RETURN_IF_FAILED((createObject<IUndoableCommand, SelectCamerasCommand>(command.put(), kind, setup)));
    return setup.services.queues->postMainTask(command.get());
}

} // namespace

HRESULT createSelectCamerasLassoCommand(IUndoableCommand** out, const CameraSelectionSetup& setup)
{
    return createObject<IUndoableCommand, SelectCamerasCommand>(out, CameraTool::Lasso, setup);
}

HRESULT createSelectCamerasRectCommand(IUndoableCommand** out, const CameraSelectionSetup& setup)
{
    return createObject<IUndoableCommand, SelectCamerasCommand>(out, CameraTool::Rect, setup);
}

HRESULT postCamerasLassoSelect(const CameraSelectionSetup& setup) { return postToolCommand(CameraTool::Lasso, setup); }

HRESULT postCamerasRectSelect(const CameraSelectionSetup& setup) { return postToolCommand(CameraTool::Rect, setup); }

} // namespace vm
