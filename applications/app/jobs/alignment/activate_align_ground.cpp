/*
 * Implements one undoable command that works as a switch for the ground tools. Invoke marks the
 * project modified, then either deactivates the running tools or submits a selection command to
 * the main queue. Undo and Redo here touch only the modified flag, because the selection has its
 * own undo as a child command.
 */
#include "applications/app/jobs/alignment/activate_align_ground.h"

#include "applications/app/jobs/common/scene_widget_manager.h"
#include "applications/core/selection/object_selection.h"
#include "applications/core/selection/set_selection_command.h"
#include "applications/core/tasks/task_executor.h"
#include "applications/render/tools/gizmo_tools.h"

namespace vm {

namespace {

inline constexpr char16_t kReconstructionNodeName[] = u"reconstruction";

class ActivateAlignGroundCommand final : public UndoableCommandObject<ActivateAlignGroundCommand> {
public:
    // Checks the three services the command uses, so the later methods use them without testing
    // again.
    HRESULT init(const AppServices& services)
    {
        if (!services.project || !services.views || !services.queues)
            return E_INVALIDARG;
        services_ = services;
        return S_OK;
    }

    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        // The call hands back the earlier state, which Undo restores. It comes before the branch,
        // so both ways through the command record it.
        wasModified_ = services_.project->markProjectModified(true);
        if (isSceneToolActive(services_.views.get(), kGroundPositionToolName))
            return deactivateSceneTools(services_.views.get(), kToolWidgetLevel);
        return selectReconstruction();
    }
    HRESULT Undo() override
    {
        (void)services_.project->markProjectModified(wasModified_);
        return S_OK;
    }
    // The selection comes back with the child command.
    HRESULT Redo() override
    {
        (void)services_.project->markProjectModified(true);
        return S_OK;
    }
    HRESULT GetName(IString** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        // The name is built in a local holder and handed over only when complete; on failure the
        // caller's pointer stays null.
        StringHolder name;
        VM_RETURN_IF_FAILED(setString(name, kActivateAlignGroundCommandName));
        *out = name.detach();
        return S_OK;
    }

private:
    friend class ComObject<ActivateAlignGroundCommand, IUndoableCommand>;
    // Private, so the object ends through ComObject's reference counting and cannot be deleted
    // directly or placed on the stack.
    ~ActivateAlignGroundCommand() override = default;

    // Submitted while this command runs, the selection becomes its child;
    // the node tool set of "reconstruction" brings the ground tools up.
    HRESULT selectReconstruction()
    {
        IRenderScene* scene = services_.views->renderScene();
        if (!scene)
            return E_FAIL;
        Holder<ISceneNode> node;
        VM_RETURN_IF_FAILED(scene->findNodeByPath(kReconstructionNodeName, node.put()));
        // The lookup can succeed without finding a node, so the pointer is tested apart from the
        // result.
        if (!node)
            return E_FAIL;
        // The selection is created from an array of interface pointers; the address of this local
        // serves as an array of one.
        IUnknown* member = node.get();
        Holder<IObjectSelection> selection;
        VM_RETURN_IF_FAILED(createObjectSelection(selection.put(), 1, &member));
        Holder<IUndoableCommand> command;
        VM_RETURN_IF_FAILED(createSetSelectionCommandChecked(command.put(), selection.get()));
        Holder<ITaskExecutor> queue;
        VM_RETURN_IF_FAILED(services_.queues->getTaskExecutor(queue.put()));
        if (!queue)
            return E_FAIL;
        // The result of the submission becomes the result of Invoke.
        return queue->Submit(command.get());
    }

    AppServices services_;
    bool wasModified_ = false;
};

} // namespace

HRESULT createActivateAlignGround(IUndoableCommand** out, const AppServices& services)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<IUndoableCommand, ActivateAlignGroundCommand>(out, services);
}

} // namespace vm
