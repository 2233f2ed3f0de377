/*
 * Lets the user draw, edit, replace and remove the clip box of a component, which is kept as a
 * transform in the component's metadata. Drawing shows a preview outside the scene; on commit an
 * update command stores the box, and a posted task then opens the editor on it. The editor puts a
 * box node under the group "reconstruction" and writes the node's moves back to the stored box.
 * Drawing tool and editor share one tool name, so asking for either while one is active closes
 * that one instead.
 */
#include "applications/app/jobs/model/clip_box_commands.h"

#include "applications/app/context/scene_paths.h"
#include "applications/app/jobs/common/scene_widget_manager.h"
#include "applications/app/jobs/model/region_tasks.h"
#include "applications/core/selection/object_selection.h"
#include "applications/core/tasks/app_event_listener.h"
#include "applications/core/tasks/task_executor.h"
#include "applications/render/scene/geometry_batch_node.h"
#include "applications/render/scene/scene_node.h"
#include "applications/render/tools/box_drawing_handler.h"
#include "applications/render/tools/gizmo_tools.h"
#include "applications/render/tools/interaction_tool.h"
#include "applications/render/tools/tool_sets.h"
#include "applications/render/tools/tool_switch_handler.h"
#include "applications/render/tools/view_host.h"

#include <cstring>

namespace vm {

namespace {

inline constexpr char16_t kReconstructionGroup[] = u"reconstruction";
inline constexpr char16_t kRegionBoxNodePath[] = u"reconstruction\\reconstructionBox";
inline constexpr std::uint32_t kCurrentComponentChanged = 0x5012;

// The event source is not part of this test, because only the edit command listens to events; that
// command asks for it in its own init.
bool servicesComplete(const AppServices& services)
{
    return services.project && services.queues && services.components && services.views;
}

HRESULT nameOf(const char16_t* text, IString** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    StringHolder name;
    VM_RETURN_IF_FAILED(setString(name, text));
    *out = name.detach();
    return S_OK;
}

HRESULT submitCommand(const AppServices& services, ITask* task)
{
    Holder<ITaskExecutor> queue;
    VM_RETURN_IF_FAILED(services.queues->getTaskExecutor(queue.put()));
    return queue ? queue->Submit(task) : E_FAIL;
}

// A queue that cannot be reached counts as idle, so onAppEvent treats the component switch as an
// ordinary one and closes the editor if the new component has no clip box.
std::uint32_t mainQueueState(const AppServices& services)
{
    Holder<ITaskExecutor> queue;
    if (FAILED(services.queues->getTaskExecutor(queue.put())) || !queue)
        return kExecutorIdle;
    return queue->GetState();
}

// The first scene node of a tool's targets (no reference: the target list
// holds it).
ISceneNode* firstTargetNode(IUnknown* tool)
{
    IWidget* widget = borrowInterface<IWidget>(tool);
    Holder<IUnknown> target;
    if (!widget || FAILED(widget->getTarget(target.put())) || !target)
        return nullptr;
    IObjectSelection* selection = borrowInterface<IObjectSelection>(target.get());
    Holder<IUnknown> member;
    if (!selection || FAILED(selection->Item(0, member.put())) || !member)
        return nullptr;
    return borrowInterface<ISceneNode>(member.get());
}

// ---------------------------------------------------------------------------
// "Clipping box update"

class ClippingBoxUpdateCommand final : public UndoableCommandObject<ClippingBoxUpdateCommand> {
public:
    // Without a transform newClipBox_ stays null, and store then removes the entry, so one command
    // serves for setting and for removing. The component is fixed here, so undo and redo still
    // reach it after another one has become current.
    HRESULT init(const AppServices& services, IComponentEntry* component, const float* transform)
    {
        if (!servicesComplete(services) || !component)
            return E_INVALIDARG;
        services_ = services;
        component_.retain(component);
        if (transform) {
            VM_RETURN_IF_FAILED(createTransformEntity(newClipBox_.put()));
            newClipBox_->SetMatrix(transform);
        }
        return S_OK;
    }

    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        // An open editor is closed before the new box is stored. Its detachTool writes the node's
        // last position to the stored box, and after the store that would overwrite the new one.
        if (isSceneToolActive(services_.views.get(), kClippingBoxToolName))
            (void)deactivateSceneTools(services_.views.get(), kToolWidgetLevel);
        return Redo();
    }
    HRESULT Redo() override
    {
        // Undo passes this result back to markProjectModified, so the project returns to the
        // modified state it had before the change.
        wasModified_ = services_.project->markProjectModified(true);
        Holder<IMetadataContainer> metadata;
        VM_RETURN_IF_FAILED(metadataOf(metadata));
        // Read afresh on each run, since the box may differ from the one an earlier run found. A
        // failed read leaves it null, and Undo then takes the entry out: a component that had no
        // clip box ends with none again.
        oldClipBox_.reset();
        Holder<IEntity> old;
        if (SUCCEEDED(metadata->Get(kClipBoxKey, old.put())))
            oldClipBox_ = std::move(old);
        VM_RETURN_IF_FAILED(store(metadata.get(), newClipBox_.get()));
        refreshClipBoxDisplay(services_, component_.get());
        return S_OK;
    }
    HRESULT Undo() override
    {
        (void)services_.project->markProjectModified(wasModified_);
        Holder<IMetadataContainer> metadata;
        VM_RETURN_IF_FAILED(metadataOf(metadata));
        const HRESULT hr = store(metadata.get(), oldClipBox_.get());
        // The metadata holds the old box again and Redo reads it from there, so no reference is
        // kept in between.
        oldClipBox_.reset();
        refreshClipBoxDisplay(services_, component_.get());
        return hr;
    }
    HRESULT GetName(IString** out) override { return nameOf(kClippingBoxUpdateCommandName, out); }

private:
    friend class ComObject<ClippingBoxUpdateCommand, IUndoableCommand>;
    ~ClippingBoxUpdateCommand() override = default;

    HRESULT metadataOf(Holder<IMetadataContainer>& out)
    {
        VM_RETURN_IF_FAILED(component_->getMetadata(out.put()));
        return out ? S_OK : E_FAIL;
    }
    // None takes the entry out; an entry that is already gone is no error.
    static HRESULT store(IMetadataContainer* metadata, IEntity* clipBox)
    {
        if (!clipBox) {
            (void)metadata->Remove(kClipBoxKey);
            return S_OK;
        }
        return metadata->Set(kClipBoxKey, clipBox);
    }

    AppServices services_;
    Holder<IComponentEntry> component_;
    Holder<IEntity> oldClipBox_;
    Holder<ITransformEntity> newClipBox_;
    bool wasModified_ = false;
};

// ---------------------------------------------------------------------------
// "Clipping box edit"

class ClippingBoxEditCommand final
    : public UndoableCommandObject<ClippingBoxEditCommand, ISceneNodeListener, IToolOperation, IAppEventListener> {
public:
    HRESULT init(const AppServices& services)
    {
        if (!servicesComplete(services) || !services.events)
            return E_INVALIDARG;
        services_ = services;
        return S_OK;
    }

    // The listener is in place before the node is positioned and the tools come on. If a later
    // step fails, such as reading the clip box, it is taken off again, so a failed start leaves no
    // node that reports to this command.
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        Holder<ISceneNode> node;
        VM_RETURN_IF_FAILED(createClipBoxNode(kClipBoxEditNodeName, node.put()));
        VM_RETURN_IF_FAILED(node->addListener(this, 0, NodeChangeFlags::ChangeTransform));
        HRESULT hr = placeOnClipBox(node.get());
        if (SUCCEEDED(hr))
            hr = activateTools(node.get());
        if (FAILED(hr))
            (void)node->removeListener(this);
        return hr;
    }
    // Opening the editor is not reversed here, because the activation of the tools has undo and
    // redo commands of its own.
    HRESULT Undo() override { return S_OK; }
    HRESULT Redo() override { return S_OK; }
    HRESULT GetName(IString** out) override { return nameOf(kClippingBoxEditCommandName, out); }

    // The node moved: its transform becomes the clip box when it differs.
    HRESULT onNodeChanged(ISceneNode* node, std::int32_t, std::uint32_t bits) override
    {
        if (!node || !(bits & NodeChangeFlags::ChangeTransform))
            return S_OK;
        Holder<ITransformEntity> clipBox;
        if (FAILED(getComponentClipBox(component_.get(), clipBox.put())))
            return S_OK;
        const float* placed = node->getLocalTransform();
        const float* stored = clipBox->GetMatrix();
        // Equal matrices end the exchange here. Placing the node on the stored box, as
        // placeOnClipBox and onAppEvent do, can report a change too, which would otherwise be
        // written back and refresh the display for nothing.
        if (!placed || !stored || sameMatrix(placed, stored))
            return S_OK;
        // The entity is changed in place and no command is submitted, so a drag does not add an
        // undo step for each small move.
        clipBox->SetMatrix(placed);
        refreshClipBoxDisplay(services_, component_.get());
        return S_OK;
    }
    HRESULT onNodeEvent(ISceneNode*, std::uint32_t, std::uintptr_t) override { return S_OK; }

    HRESULT getCursor(IUnknown*, std::uint32_t* cursor, std::uint32_t* priority) override
    {
        if (cursor)
            *cursor = 0;
        if (priority)
            *priority = 0;
        return S_OK;
    }
    HRESULT onKey(const ViewKeyEvent*) override { return S_OK; }
    HRESULT attachTool(IUnknown* tool) override;
    HRESULT detachTool(IUnknown* tool) override;

    HRESULT onAppEvent(std::uint32_t code, void* data) override;

private:
    friend class ComObject<ClippingBoxEditCommand, IUndoableCommand, ISceneNodeListener, IToolOperation,
                           IAppEventListener>;
    ~ClippingBoxEditCommand() override = default;

    static bool sameMatrix(const float* a, const float* b)
    {
        for (int i = 0; i < 16; ++i)
            if (a[i] != b[i])
                return false;
        return true;
    }
    HRESULT placeOnClipBox(ISceneNode* node);
    HRESULT activateTools(ISceneNode* node);

    AppServices services_;
    Holder<IComponentEntry> component_;
    // While the tools are active; the group "reconstruction" holds it.
    ISceneNode* node_ = nullptr;
};

HRESULT ClippingBoxEditCommand::placeOnClipBox(ISceneNode* node)
{
    // The component is stored before the node is moved, because setLocalTransform can lead to
    // onNodeChanged, which reads component_.
    VM_RETURN_IF_FAILED(services_.components->getCurrentComponent(component_.put()));
    float matrix[16];
    VM_RETURN_IF_FAILED(readComponentClipBox(component_.get(), matrix));
    return node->setLocalTransform(matrix);
}

// "Navigation" and "BoxScale" over the node, the tool "ClippingBox" beside
// them (its right click leaves the editor), activated together at level 1.
HRESULT ClippingBoxEditCommand::activateTools(ISceneNode* node)
{
    IUnknown* member = node;
    Holder<IObjectSelection> targets;
    VM_RETURN_IF_FAILED(createObjectSelection(targets.put(), 1, &member));
    Holder<IWidget> navigation, boxScale, background;
    VM_RETURN_IF_FAILED(createNavigationController(navigation.put()));
    VM_RETURN_IF_FAILED(navigation->setTarget(targets.get()));
    // Only the navigation tool gets this command as its operation, so attachTool and detachTool
    // serve that tool alone and do their work once, not once per tool.
    VM_RETURN_IF_FAILED(navigation->setOperation(this));
    VM_RETURN_IF_FAILED(createBoxScaleController(boxScale.put()));
    VM_RETURN_IF_FAILED(boxScale->setTarget(targets.get()));
    VM_RETURN_IF_FAILED(createBackgroundTool(background.put(), kClippingBoxToolName));
    Holder<IToolSet> tools;
    VM_RETURN_IF_FAILED(createKindHitWidget(tools.put()));
    for (IWidget* tool : {navigation.get(), boxScale.get(), background.get()})
        VM_RETURN_IF_FAILED(tools->addTool(tool));
    Holder<IWidgetManager> manager;
    VM_RETURN_IF_FAILED(getSceneWidgetManager(services_.views.get(), manager.put()));
    return manager->activateToolSet(tools.get());
}

HRESULT ClippingBoxEditCommand::attachTool(IUnknown* tool)
{
    // Dropped at the start and read again at the end: the tools may come on long after Invoke, for
    // example through a redo, when another component is current.
    component_.reset();
    ISceneNode* node = firstTargetNode(tool);
    IRenderScene* scene = services_.views->renderScene();
    Holder<ISceneGroup> group;
    if (!node || !scene || FAILED(scene->getNodeByPath(kReconstructionGroup, group.put())) || !group)
        return S_OK;
    node_ = node;
    (void)group->addChild(node);
    (void)services_.events->addAppEventListener(this);
    (void)services_.components->getCurrentComponent(component_.put());
    return S_OK;
}

HRESULT ClippingBoxEditCommand::detachTool(IUnknown* tool)
{
    if (ISceneNode* node = firstTargetNode(tool)) {
        Holder<ISceneNode> parent;
        if (SUCCEEDED(node->getParent(parent.put())) && parent)
            if (ISceneGroup* group = borrowInterface<ISceneGroup>(parent.get()))
                (void)group->removeChild(node);
        // The last move reaches the clip box.
        (void)onNodeChanged(node, 0, NodeChangeFlags::ChangeTransform);
    }
    (void)services_.events->removeAppEventListener(this);
    // Cleared only after onNodeChanged, which still needs the component to write the last move.
    // With node_ null, a late event no longer moves the node or closes the tools.
    node_ = nullptr;
    component_.reset();
    return S_OK;
}

// The editor follows the current component; one without a clip box ends
// it, unless the switch is part of an undo or redo, whose own activation
// commands bring the tools back or take them away.
HRESULT ClippingBoxEditCommand::onAppEvent(std::uint32_t code, void* data)
{
    if (code != kCurrentComponentChanged)
        return S_OK;
    // Switched before the node is moved: the change that the move reports is then compared with
    // the new component's box and found equal. With the old component still set, its box would be
    // overwritten by that of the new one.
    component_.retain(static_cast<IComponentEntry*>(data));
    if (!node_)
        return S_OK;
    float matrix[16];
    if (SUCCEEDED(readComponentClipBox(component_.get(), matrix)))
        return node_->setLocalTransform(matrix);
    const std::uint32_t state = mainQueueState(services_);
    if (state == kExecutorIdle || state == kExecutorExecuting)
        (void)deactivateSceneTools(services_.views.get(), kToolWidgetLevel);
    return S_OK;
}

// ---------------------------------------------------------------------------
// "Clipping box set"

// Opens the editor once the update before it has run.
class ClippingBoxReopenTask final : public ComObject<ClippingBoxReopenTask, ITask> {
public:
    HRESULT init(const AppServices& services)
    {
        services_ = services;
        return S_OK;
    }
    // Toggling opens the editor only if no clipping box tool is active at that moment; the update
    // command that runs before this task has closed the drawing tool.
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override { return toggleClippingBoxEditing(services_); }

private:
    AppServices services_;
};

class ClippingBoxSetCommand final : public UndoableCommandObject<ClippingBoxSetCommand, IBoxListener, IToolOperation> {
public:
    HRESULT init(const AppServices& services)
    {
        if (!servicesComplete(services))
            return E_INVALIDARG;
        services_ = services;
        return S_OK;
    }

    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        // The editor's tool has the same name, so starting to draw while either is active only
        // closes it, and drawing needs a second request.
        if (isSceneToolActive(services_.views.get(), kClippingBoxToolName))
            return deactivateSceneTools(services_.views.get(), kToolWidgetLevel);
        Holder<IWidget> tool;
        VM_RETURN_IF_FAILED(createInteractionToolNamed(tool.put(), kClippingBoxToolName, nullptr));
        Holder<IViewInputHandler> leave, draw;
        VM_RETURN_IF_FAILED(createCursorHandler(leave.put()));
        VM_RETURN_IF_FAILED(tool->addHandler(kBackgroundPart, 0, leave.get()));
        VM_RETURN_IF_FAILED(tool->setOperation(this));
        // The drawing handler reports to this command: drawingBegan makes the preview, boxChanged
        // moves it, and commitBox or cancelBox ends it.
        VM_RETURN_IF_FAILED(createBoxDrawingHandler(draw.put(), this));
        VM_RETURN_IF_FAILED(tool->addHandler(kBackgroundPart, 0, draw.get()));
        Holder<IWidgetManager> manager;
        VM_RETURN_IF_FAILED(getSceneWidgetManager(services_.views.get(), manager.put()));
        return manager->activateWidget(tool.get(), kToolWidgetLevel);
    }
    HRESULT Undo() override { return S_OK; }
    HRESULT Redo() override { return S_OK; }
    HRESULT GetName(IString** out) override { return nameOf(kClippingBoxSetCommandName, out); }

    HRESULT attachListener(IUnknown*) override { return S_OK; }
    HRESULT detachListener(IUnknown*) override { return S_OK; }
    HRESULT drawingBegan(IRenderer* renderer, IUnknown* view) override;
    HRESULT boxChanged(IRenderer* renderer, const float box[16], const float size[4]) override;
    HRESULT commitBox(IRenderer* renderer, IUnknown* view) override;
    HRESULT cancelBox(IRenderer* renderer, IUnknown*) override
    {
        dropPreview(renderer);
        return S_OK;
    }

    HRESULT getCursor(IUnknown*, std::uint32_t* cursor, std::uint32_t* priority) override
    {
        if (cursor)
            *cursor = kClippingBoxCursor;
        if (priority)
            *priority = kClippingBoxCursorPriority;
        return S_OK;
    }
    HRESULT onKey(const ViewKeyEvent*) override { return S_OK; }
    HRESULT attachTool(IUnknown*) override { return S_OK; }
    HRESULT detachTool(IUnknown*) override { return S_OK; }

private:
    friend class ComObject<ClippingBoxSetCommand, IUndoableCommand, IBoxListener, IToolOperation>;
    ~ClippingBoxSetCommand() override = default;

    HRESULT commitPreview();
    void dropPreview(IRenderer* renderer);
    void redraw(IRenderer* renderer);

    AppServices services_;
    Holder<ISceneNode> preview_;
    // The view the drawing began in, asked to redraw as the box changes.
    Holder<IUnknown> view_;
};

HRESULT ClippingBoxSetCommand::drawingBegan(IRenderer* renderer, IUnknown* view)
{
    // A preview left from an earlier drawing is released first; otherwise its GPU resource would
    // stay behind when preview_ takes the new node.
    dropPreview(renderer);
    VM_RETURN_IF_FAILED(createClipBoxNode(kClipBoxPreviewNodeName, preview_.put()));
    view_.retain(view);
    // The preview is in no scene: the renderer draws it as an overlay.
    if (renderer)
        VM_RETURN_IF_FAILED(renderer->createGpuResourceForGeometry(preview_.get()));
    return S_OK;
}

HRESULT ClippingBoxSetCommand::boxChanged(IRenderer* renderer, const float box[16], const float size[4])
{
    if (!preview_ || !box || !size)
        return S_OK;
    float placed[16];
    clipBoxPreviewMatrix(box, size, placed);
    VM_RETURN_IF_FAILED(preview_->setLocalTransform(placed));
    if (renderer)
        (void)renderer->updateGpuResource(preview_.get(), NodeChangeFlags::ChangeTransform);
    redraw(renderer);
    return S_OK;
}

// The drawn box becomes the clip box in the frame of the points, and the
// editor opens on it (posted: the update runs first).
HRESULT ClippingBoxSetCommand::commitBox(IRenderer* renderer, IUnknown*)
{
    const bool hadPreview = preview_.get() != nullptr;
    // The GPU resource is released by way of the node, so this has to come before preview_ is
    // reset. The node's transform is still used by commitPreview.
    if (renderer && preview_)
        (void)renderer->releaseGpuResource(preview_.get());
    // After a failed update no reopening is posted, but preview and view are let go in either
    // case. The update has to run before the reopening: it closes the drawing tool, and a toggle
    // that still found that tool active would close it and open no editor.
    const HRESULT hr = hadPreview ? commitPreview() : S_OK;
    if (SUCCEEDED(hr)) {
        Holder<ITask> reopen;
        if (SUCCEEDED((createObject<ITask, ClippingBoxReopenTask>(reopen.put(), services_))))
            (void)services_.queues->postMainTask(reopen.get());
    }
    preview_.reset();
    // redraw reaches the window through view_, so the view is let go only afterwards.
    redraw(renderer);
    view_.reset();
    return hr;
}

HRESULT ClippingBoxSetCommand::commitPreview()
{
    IRenderScene* scene = services_.views->renderScene();
    Holder<ISceneNode> frame;
    if (!scene)
        return E_FAIL;
    VM_RETURN_IF_FAILED(findSceneNode(scene, kClipBoxFramePath, frame.put()));
    VM_RETURN_IF_FAILED(frame->updateWorldTransform());
    VM_RETURN_IF_FAILED(preview_->updateWorldTransform());
    float inverse[16];
    VM_RETURN_IF_FAILED(invertNodeMatrix(frame->getWorldTransform(), inverse));
    float clipBox[16];
    // The preview is taken to world space, then into the frame of the points. It has no parent, so
    // its world transform is its own placement. With a frame of scale 2, a preview centred at x =
    // 6 with half width 4 is stored with centre 3 and half width 2.
    multiplyRowMatrices(preview_->getWorldTransform(), inverse, clipBox);
    return submitClippingBoxUpdate(services_, clipBox);
}

void ClippingBoxSetCommand::dropPreview(IRenderer* renderer)
{
    if (renderer && preview_)
        (void)renderer->releaseGpuResource(preview_.get());
    preview_.reset();
    redraw(renderer);
    view_.reset();
}

void ClippingBoxSetCommand::redraw(IRenderer* renderer)
{
    if (renderer)
        (void)renderer->markChanged();
    IViewHostWindow* host = borrowInterface<IViewHostWindow>(view_.get());
    if (IViewWindow* window = host ? borrowInterface<IViewWindow>(host->getWindow()) : nullptr)
        (void)window->invalidateView(false);
}

} // namespace

HRESULT createClipBoxNode(const char16_t* name, ISceneNode** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    Holder<IGeometryBatch> batch;
    VM_RETURN_IF_FAILED(createRenderNode(batch.put(), name, nullptr));
    // With a cube from -1 to 1 the transform alone carries place and size: the first three rows
    // are the half extents and the fourth is the centre. A first row of (3, 0, 0) and a centre of
    // x = 5 cover x from 2 to 8.
    VM_RETURN_IF_FAILED(batch->addBox(-1, -1, -1, 1, 1, 1, 0, kClipBoxEdgeColour, kClipBoxFaceColour));
    Holder<ISceneNode> node;
    VM_RETURN_IF_FAILED(batch.queryTo(node));
    *out = node.detach();
    return S_OK;
}

// Keeps the first two axes, doubles the third and moves the centre onto the base, so the box
// reaches as far behind the base plane as in front of it. With third axis (0, 0, 1), centre z = 1
// and size z = 2 the drawn box covers z from 0 to 2; the height is 2, toBase is -1, the new centre
// is 0 and the half height 2, so the result covers -2 to 2.
void clipBoxPreviewMatrix(const float box[16], const float size[4], float out[16])
{
    std::memcpy(out, box, 8 * sizeof(float));
    // Which way the height went along the box's third axis.
    const float height = size[0] * box[8] + size[1] * box[9] + size[2] * box[10];
    // For a box drawn to the other side, with size z = -2 and centre z = -1, the base lies along
    // the axis: toBase is 1 and the centre again comes to 0. Only the sign of the height counts,
    // and a height of 0 goes with the positive case.
    const float toBase = height < 0.0f ? 1.0f : -1.0f;
    for (int k = 0; k < 4; ++k) {
        out[8 + k] = 2.0f * box[8 + k];
        // The shift needs the axis before it was doubled, so out must not be the same array as
        // box: the line before would already have changed it.
        out[12 + k] = box[12 + k] + toBase * box[8 + k];
    }
}

HRESULT createClippingBoxEditCommand(IUndoableCommand** out, const AppServices& services)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<IUndoableCommand, ClippingBoxEditCommand>(out, services);
}

HRESULT createClippingBoxSetCommand(IUndoableCommand** out, const AppServices& services)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<IUndoableCommand, ClippingBoxSetCommand>(out, services);
}

HRESULT createClippingBoxUpdateCommand(IUndoableCommand** out, const AppServices& services, IComponentEntry* component,
                                       const float* transform)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<IUndoableCommand, ClippingBoxUpdateCommand>(out, services, component, transform);
}

HRESULT toggleClippingBoxEditing(const AppServices& services)
{
    if (!servicesComplete(services))
        return E_INVALIDARG;
    // This closes the drawing tool as well. Closing is done directly, while opening goes through a
    // command on the queue.
    if (isSceneToolActive(services.views.get(), kClippingBoxToolName))
        return deactivateSceneTools(services.views.get(), kToolWidgetLevel);
    Holder<IUndoableCommand> command;
    VM_RETURN_IF_FAILED(createClippingBoxEditCommand(command.put(), services));
    return submitCommand(services, command.get());
}

HRESULT startClippingBoxSet(const AppServices& services)
{
    if (!servicesComplete(services))
        return E_INVALIDARG;
    Holder<IComponentEntry> current;
    // Without a current component there is nothing to clip, and the request ends quietly with
    // S_OK.
    if (FAILED(services.components->getCurrentComponent(current.put())) || !current)
        return S_OK;
    Holder<IUndoableCommand> command;
    VM_RETURN_IF_FAILED(createClippingBoxSetCommand(command.put(), services));
    return submitCommand(services, command.get());
}

HRESULT clippingBoxFromReconstructionRegion(const AppServices& services)
{
    IRenderScene* scene = services.views ? services.views->renderScene() : nullptr;
    if (!scene)
        return E_INVALIDARG;
    Holder<ISceneNode> region;
    VM_RETURN_IF_FAILED(scene->findNodeByPath(kRegionBoxNodePath, region.put()));
    if (!region)
        return E_FAIL;
    float transform[16];
    // The region box and the editor's node are both placed under the group "reconstruction", so
    // the local transform can serve as the clip box unchanged.
    std::memcpy(transform, region->getLocalTransform(), sizeof transform);
    return submitClippingBoxUpdate(services, transform);
}

// A null transform asks for the removal of the clip box. The component that is current now goes
// into the command, so a switch while it waits in the queue does not send the box to another one.
HRESULT submitClippingBoxUpdate(const AppServices& services, const float* transform)
{
    if (!servicesComplete(services))
        return E_INVALIDARG;
    Holder<IComponentEntry> current;
    VM_RETURN_IF_FAILED(services.components->getCurrentComponent(current.put()));
    if (!current)
        return E_FAIL;
    Holder<IUndoableCommand> command;
    VM_RETURN_IF_FAILED(createClippingBoxUpdateCommand(command.put(), services, current.get(), transform));
    return submitCommand(services, command.get());
}

} // namespace vm
