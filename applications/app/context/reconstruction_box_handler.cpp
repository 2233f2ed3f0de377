#include "applications/app/context/reconstruction_box_handler.h"

#include "applications/app/context/scene_replace_command.h"
#include "applications/core/base/string_object.h"
#include "applications/core/selection/object_selection.h"
#include "applications/core/selection/set_selection_command.h"
#include "applications/core/tasks/application_context_registry.h"
#include "applications/core/tasks/command_group.h"
#include "applications/core/tasks/main_queue.h"
#include "applications/render/scene/scene_commands.h"
#include "applications/render/tools/interaction_tool.h"
#include "applications/render/tools/navigation_math.h"
#include "applications/render/tools/tool_switch_handler.h"
#include "applications/render/tools/transform_commands.h"
#include "applications/render/tools/widget_manager.h"

#include <cstring>

namespace vm {

namespace {

constexpr std::uint32_t kHidden = NodeDisplayFlags::Hidden;
// The region box is drawn in the frame of the first selected item (the box
// itself once one was drawn), with no placed pivot as origin.
constexpr std::uint32_t kRegionPivotMode = 1;
constexpr char16_t kRegionParentPath[] = u"reconstruction";

// The cursor two of the 3-D views' tools share in the interface's cursor
// table, and how much the region tool wants to show it.
constexpr std::uint32_t kSharedToolCursor = 372;
constexpr std::uint32_t kRegionToolCursorPriority = 100;

// The registered context's render scene and its group at `path`; E_FAIL
// when either is missing.
HRESULT findGroup(const char16_t* path, Holder<IRenderScene>& scene, Holder<ISceneGroup>& group)
{
    Holder<IApplicationContext> context;
    VM_RETURN_IF_FAILED(getApplicationContext(context.put()));
    Holder<ISceneProvider> provider;
    VM_RETURN_IF_FAILED(context.queryTo(provider));
    VM_RETURN_IF_FAILED(provider->getScene(scene.put()));
    if (!scene)
        return E_FAIL;
    VM_RETURN_IF_FAILED(scene->getNodeByPath(path, group.put()));
    return group ? S_OK : E_FAIL;
}

class ReconstructionBoxHandler final : public BoxDrawingHandler {
public:
    HRESULT init(IBoxListener* listener)
    {
        pivotMode_ = kRegionPivotMode;
        maskA_ = ViewInputModifier::LeftButton;
        maskB_ = ViewInputModifier::RightButton;
        listener_.retain(listener);
        VM_RETURN_IF_FAILED(setString(nodeName_, kReconstructionBoxName));
        return setString(parentPath_, kRegionParentPath);
    }

    HRESULT attach(IUnknown* owner) override;
    HRESULT detach(IUnknown* owner) override;

protected:
    HRESULT onBoxChanged(const float box[16], const float size[4]) override;
    HRESULT onDrawingBegan(IUnknown* view) override;
    HRESULT onCommit(IUnknown* view) override;
    HRESULT onCancel(IUnknown* view) override;

private:
    const char16_t* nodeName() const { return stringText(nodeName_); }
    const char16_t* parentPath() const { return stringText(parentPath_); }
    HRESULT hideBox(ISceneNode* box);
    HRESULT replaceBox(const Holder<IRenderScene>& scene, ISceneNode* node);
    void showCurrentBox();
    HRESULT submitCommit();

    StringHolder nodeName_;
    StringHolder parentPath_;
    // The box found at attach, until commit or detach.
    Holder<ISceneNode> previous_;
    std::uint32_t savedFlags_ = 0;
    // The last attach hid a box that was shown: leaving the tool shows the
    // box of the region again, whichever node an undo left there.
    bool hidShownBox_ = false;
};

HRESULT ReconstructionBoxHandler::attach(IUnknown* owner)
{
    // Only as a step of the command that activates the tool: the flag change
    // then joins that command, and undoing it shows the box again.
    if (!isMainQueueExecuting())
        return S_OK;
    Holder<IRenderScene> scene;
    Holder<ISceneGroup> group;
    VM_RETURN_IF_FAILED(findGroup(parentPath(), scene, group));
    previous_.reset();
    hidShownBox_ = false;
    Holder<ISceneNode> box;
    if (SUCCEEDED(group->findByPath(nodeName(), box.put())) && box)
        VM_RETURN_IF_FAILED(hideBox(box.get()));
    return listener_ ? listener_->attachListener(owner) : S_OK;
}

HRESULT ReconstructionBoxHandler::hideBox(ISceneNode* box)
{
    previous_.retain(box);
    savedFlags_ = box->getDisplayFlags();
    hidShownBox_ = (savedFlags_ & kHidden) == 0;
    VM_RETURN_IF_FAILED(box->setDisplayFlags(savedFlags_ | kHidden));
    Holder<IUndoableCommand> flags;
    VM_RETURN_IF_FAILED(createSetObjectFlagsCommand(box, savedFlags_, savedFlags_ | kHidden, flags.put()));
    return submitTask(flags.get());
}

HRESULT ReconstructionBoxHandler::detach(IUnknown* owner)
{
    const HRESULT hr = BoxDrawingHandler::detach(owner);
    if (SUCCEEDED(hr)) {
        if (previous_)
            (void)previous_->setDisplayFlags(savedFlags_);
        // A committed box undone brings the old node back with the flags it
        // had when the commit took it out: hidden.
        if (hidShownBox_)
            showCurrentBox();
    }
    previous_.reset();
    return hr;
}

void ReconstructionBoxHandler::showCurrentBox()
{
    Holder<IRenderScene> scene;
    Holder<ISceneGroup> group;
    Holder<ISceneNode> box;
    if (FAILED(findGroup(parentPath(), scene, group)) || FAILED(group->findByPath(nodeName(), box.put())) || !box)
        return;
    const std::uint32_t flags = box->getDisplayFlags();
    if (flags & kHidden)
        (void)box->setDisplayFlags(flags & ~kHidden);
}

// A new marker node stands in the old box's place while the box is drawn;
// the parent's inverse world brings the drawn box into its frame.
HRESULT ReconstructionBoxHandler::onDrawingBegan(IUnknown* view)
{
    BoxDrawingState& s = *state_;
    Holder<ISceneNode> node;
    VM_RETURN_IF_FAILED(createMarkerNode(nodeName(), node.put()));
    s.derivedNode = Holder<IUnknown>(node.get());
    Holder<IRenderScene> scene;
    Holder<ISceneGroup> group;
    Holder<ISceneNode> groupNode;
    if (!node || FAILED(findGroup(parentPath(), scene, group)) || FAILED(group.queryTo(groupNode)))
        return E_INVALIDARG;
    VM_RETURN_IF_FAILED(groupNode->updateWorldTransform());
    Matrix4f world;
    std::memcpy(world.m, groupNode->getWorldTransform(), sizeof world.m);
    invertMatrix4f(s.derivedMatrix, nullptr, world);
    s.derivedMatrix.m[15] = 1.0f;
    if (!isFiniteMatrix(s.derivedMatrix.m))
        return E_INVALIDARG;
    VM_RETURN_IF_FAILED(replaceBox(scene, node.get()));
    if (!listener_)
        return S_OK;
    const HRESULT hr = listener_->drawingBegan(s.renderer.get(), view);
    // A drawing that does not begin leaves the old box in place.
    Holder<IUndoableCommand> replace;
    if (FAILED(hr) && SUCCEEDED(s.derivedCommand.queryTo(replace)))
        (void)replace->Undo();
    return hr;
}

HRESULT ReconstructionBoxHandler::replaceBox(const Holder<IRenderScene>& scene, ISceneNode* node)
{
    Holder<IUnknown> reference;
    VM_RETURN_IF_FAILED(createSceneGroupReference(reference.put(), scene.get(), parentPath()));
    Holder<IUndoableCommand> replace;
    VM_RETURN_IF_FAILED(createReplaceObjectCommand(replace.put(), reference.get(), node));
    VM_RETURN_IF_FAILED(replace->Execute());
    state_->derivedCommand = Holder<IUnknown>(replace.get());
    return S_OK;
}

HRESULT ReconstructionBoxHandler::onBoxChanged(const float box[16], const float size[4])
{
    BoxDrawingState& s = *state_;
    ISceneNode* node = borrowInterface<ISceneNode>(s.derivedNode.get());
    if (!node)
        return E_UNEXPECTED;
    Matrix4f world;
    std::memcpy(world.m, box, sizeof world.m);
    Matrix4f local;
    multiplyMatrix4f(local, world, s.derivedMatrix);
    VM_RETURN_IF_FAILED(node->setLocalTransform(local.m));
    return listener_ ? listener_->boxChanged(s.renderer.get(), box, size) : S_OK;
}

HRESULT ReconstructionBoxHandler::onCommit(IUnknown* view)
{
    VM_RETURN_IF_FAILED(submitCommit());
    return listener_ ? listener_->commitBox(state_->renderer.get(), view) : S_OK;
}

// One undo step: the old box's flags, the replacement (which does not run
// again: it ran when drawing began) and the new box selected.
HRESULT ReconstructionBoxHandler::submitCommit()
{
    BoxDrawingState& s = *state_;
    Holder<ICommandGroup> group;
    const HRESULT made = createCommandGroup(group.put(), kSetReconstructionBoxCommandName);
    const Holder<ISceneNode> previous = std::move(previous_);
    VM_RETURN_IF_FAILED(made);
    if (previous) {
        Holder<IUndoableCommand> flags;
        VM_RETURN_IF_FAILED(
            createSetObjectFlagsCommand(previous.get(), savedFlags_ | kHidden, savedFlags_, flags.put()));
        VM_RETURN_IF_FAILED(group->Add(flags.get()));
    }
    IUnknown* member = s.derivedNode.get();
    Holder<IObjectSelection> selection;
    if (!member || FAILED(createObjectSelection(selection.put(), 1, &member)) || !selection)
        return E_INVALIDARG;
    Holder<IUndoableCommand> select;
    VM_RETURN_IF_FAILED(createSetSelectionCommand(select.put(), selection.get()));
    Holder<ITask> replace;
    if (!s.derivedCommand || FAILED(s.derivedCommand.queryTo(replace)))
        return E_UNEXPECTED;
    VM_RETURN_IF_FAILED(group->Add(replace.get()));
    VM_RETURN_IF_FAILED(group->Add(select.get()));
    return submitTask(group.get());
}

HRESULT ReconstructionBoxHandler::onCancel(IUnknown* view)
{
    BoxDrawingState& s = *state_;
    Holder<IUndoableCommand> replace;
    if (s.derivedCommand && SUCCEEDED(s.derivedCommand.queryTo(replace))) {
        VM_RETURN_IF_FAILED(replace->Undo());
        s.derivedCommand.reset();
    }
    return listener_ ? listener_->cancelBox(s.renderer.get(), view) : S_OK;
}

// What the region tool shows while it is active.
class RegionToolOperation final : public ComObject<RegionToolOperation, IToolOperation> {
public:
    HRESULT getCursor(IUnknown*, std::uint32_t* cursor, std::uint32_t* priority) override
    {
        if (cursor)
            *cursor = kSharedToolCursor;
        if (priority)
            *priority = kRegionToolCursorPriority;
        return S_OK;
    }
    HRESULT onKey(const ViewKeyEvent*) override { return S_OK; }
    HRESULT attachTool(IUnknown*) override { return S_OK; }
    HRESULT detachTool(IUnknown*) override { return S_OK; }
};

// The widget manager behind the context's 3-D tool host.
HRESULT widgetManagerOf(const AppServices& services, Holder<IWidgetManager>& out)
{
    IToolHost* host = services.views ? services.views->toolHost() : nullptr;
    if (!host)
        return E_FAIL;
    Holder<IInputHandlerSet> set;
    VM_RETURN_IF_FAILED(Holder<IToolHost>(host).queryTo(set));
    out.retain(dynamic_cast<IWidgetManager*>(set.get()));
    return out ? S_OK : E_NOINTERFACE;
}

HRESULT createRegionTool(Holder<IWidget>& out)
{
    Holder<IToolOperation> operation;
    VM_RETURN_IF_FAILED((createObject<IToolOperation, RegionToolOperation>(operation.put())));
    Holder<IWidget> tool;
    VM_RETURN_IF_FAILED(createInteractionToolNamed(tool.put(), kSetReconstructionRegionToolName, nullptr));
    VM_RETURN_IF_FAILED(tool->setOperation(operation.get()));
    Holder<IViewInputHandler> leave;
    VM_RETURN_IF_FAILED(createCursorHandler(leave.put()));
    Holder<IViewInputHandler> draw;
    VM_RETURN_IF_FAILED(createReconstructionBoxController(draw.put(), nullptr));
    VM_RETURN_IF_FAILED(tool->addHandler(kBackgroundPart, 0, leave.get()));
    VM_RETURN_IF_FAILED(tool->addHandler(kBackgroundPart, 0, draw.get()));
    out = std::move(tool);
    return S_OK;
}

} // namespace

HRESULT createReconstructionBoxController(IViewInputHandler** out, IBoxListener* listener)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<IViewInputHandler, ReconstructionBoxHandler>(out, listener);
}

HRESULT startReconstructionRegionTool(const AppServices& services)
{
    Holder<IWidgetManager> manager;
    VM_RETURN_IF_FAILED(widgetManagerOf(services, manager));
    if (manager->hasWidget(kSetReconstructionRegionToolName))
        return manager->deactivateLevel(kToolWidgetLevel);
    Holder<IWidget> tool;
    VM_RETURN_IF_FAILED(createRegionTool(tool));
    VM_RETURN_IF_FAILED(manager->activateWidget(tool.get(), kToolWidgetLevel));
    // Marking posts the window-title refresh when the bit changes.
    if (services.project && !services.project->isProjectModified())
        (void)services.project->markProjectModified(true);
    return S_OK;
}

} // namespace vm
