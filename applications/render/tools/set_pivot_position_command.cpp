/*
 * Moves the pivot node to a world position as one undoable step, and wraps that step for callers
 * that only have a point and an executor. The first Invoke prepares everything without attaching
 * it: it turns the position into the parent's frame, finds or makes the node, and makes a source
 * and a gizmo where none exist. It then runs Redo, which applies the result, so first execution
 * and later redo share one path. Undo and Redo read what the preparation left in the fields, and
 * do nothing until it has succeeded.
 */
#include "applications/render/tools/set_pivot_position_command.h"

#include "applications/core/base/string_object.h"
#include "applications/core/math/matrix.h"
#include "applications/render/scene/pivot_node.h"
#include "applications/render/tools/pivot_manager.h"
#include "applications/render/tools/pivot_node_source.h"
#include "applications/render/tools/pivot_widget.h"
#include "applications/render/tools/widget_manager.h"

#include <cstring>
#include <string>

namespace vm {

namespace {

// Reads sizeof m.m bytes, so `values` must point at a whole matrix. Later changes to the node's
// own array do not reach the copy.
Matrix4f matrixOf(const float* values)
{
    Matrix4f m;
    std::memcpy(m.m, values, sizeof m.m);
    return m;
}

// Whether one of the manager's tools is a pivot node's source.
bool hasPivotNodeSource(IPivotManager* manager)
{
    const std::uint32_t count = manager->getToolCount();
    for (std::uint32_t i = 0; i < count; ++i) {
        Holder<IPivotTool> tool;
        // A tool that cannot be fetched is passed over, so one bad entry does not hide a source
        // further on.
        if (FAILED(manager->getTool(i, tool.put())) || !tool)
            continue;
        if (borrowInterface<IPivotNodeSource>(tool.get()))
            return true;
    }
    return false;
}

class SetPivotPositionCommand final : public UndoableCommandObject<SetPivotPositionCommand> {
public:
    HRESULT init(const PivotCommandScene& where, const float position[4], const char16_t* parentPath,
                 IInputHandlerSet* widgetManager)
    {
        scene_.retain(where.scene);
        // A failed query leaves manager_ empty, and the command then makes, adds and removes no
        // source.
        if (where.pivot)
            (void)where.pivot->QueryInterface(IPivotManager::IID_, reinterpret_cast<void**>(manager_.put()));
        // Only the manager's own object answers the manager's operations.
        widgetManager_.retain(dynamic_cast<IWidgetManager*>(widgetManager));
        parentPath_ = parentPath;
        newLocal_ = Matrix4f::identity();
        // Row 3 is the translation row. Until placeInParent runs, newLocal_ holds the requested
        // place in world space, not a local transform.
        newLocal_.setRow(3, {position[0], position[1], position[2], position[3]});
        return S_OK;
    }

    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        if (executed_)
            return S_FALSE;
        VM_RETURN_IF_FAILED(execute());
        // Must be set before Redo, which returns S_FALSE while it is false. A failed execute
        // leaves it false, so Undo has nothing to take back.
        executed_ = true;
        return Redo();
    }

    HRESULT Redo() override
    {
        if (!executed_)
            return S_FALSE;
        HRESULT hr = pivotNode_->setLocalTransform(newLocal_.m);
        // A node this command made is outside the scene on the first run and again after each
        // Undo, so it is attached here. The group is looked up by path anew, as no reference to it
        // is kept.
        if (created_) {
            Holder<ISceneGroup> parent;
            hr = scene_->getNodeByPath(parentPath_.c_str(), parent.put());
            if (SUCCEEDED(hr))
                hr = parent->addChild(pivotNode_.get());
        }
        if (widget_ && widgetManager_)
            hr = widgetManager_->addWidget(widget_.get(), kPermanentWidgetLevel);
        if (source_ && manager_)
            hr = manager_->addTool(source_.get());
        return hr;
    }

    HRESULT Undo() override
    {
        if (!executed_)
            return S_FALSE;
        HRESULT hr = S_OK;
        // A created node is detached and keeps newLocal_; an existing one stays in its group and
        // gets back the transform saved by findOrCreateNode.
        if (created_)
            hr = removeFromParent();
        else
            hr = pivotNode_->setLocalTransform(oldLocal_.m);
        // widget_ is empty when the manager already showed a gizmo, so Undo leaves a gizmo it did
        // not add. The same holds for source_ below.
        if (widget_ && widgetManager_)
            hr = widgetManager_->removeWidget(widget_.get(), nullptr);
        if (source_ && manager_)
            hr = manager_->removeTool(source_.get());
        return hr;
    }

    HRESULT GetName(IString** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        return createStaticString(out, kSetPivotPositionName);
    }

private:
    friend class ComObject<SetPivotPositionCommand, IUndoableCommand>;
    ~SetPivotPositionCommand() override = default;

    HRESULT execute()
    {
        Holder<ISceneGroup> parent;
        VM_RETURN_IF_FAILED(scene_->getNodeByPath(parentPath_.c_str(), parent.put()));
        if (!parent)
            return E_FAIL;
        VM_RETURN_IF_FAILED(placeInParent(parent.get()));
        VM_RETURN_IF_FAILED(findOrCreateNode(parent.get()));
        VM_RETURN_IF_FAILED(findOrCreateSource());
        return makeWidget();
    }

    // The gizmo, unless the manager already shows one: a second placement
    // moves the node under the gizmo that is there.
    HRESULT makeWidget()
    {
        if (!widgetManager_ || widgetManager_->hasWidget(kPivotNodeName))
            return S_OK;
        return createPivotWidgetFor(widget_.put(), pivotNode_.get());
    }

    // The requested world position in the parent's frame.
    HRESULT placeInParent(ISceneGroup* parent)
    {
        Holder<ISceneNode> parentNode;
        VM_RETURN_IF_FAILED(parent->QueryInterface(ISceneNode::IID_, reinterpret_cast<void**>(parentNode.put())));
        // Brings the parent's world matrix up to date before it is read; a stale one would put the
        // pivot in the wrong place.
        VM_RETURN_IF_FAILED(parentNode->updateWorldTransform());
        Matrix4f inverse;
        invertMatrix4f(inverse, nullptr, matrixOf(parentNode->getWorldTransform()));
        // A copy, because newLocal_ is also the output of the product.
        const Matrix4f world = newLocal_;
        // With row vectors, local = world * inverse(parent). For a parent with rows (0,2,0),
        // (-2,0,0), (0,0,2) moved to (10,-4,3), world (10,-2,3) is offset by (0,2,0) and becomes
        // local (1,0,0). The upper rows become the inverse of the parent's rotation and scale, so
        // the pivot's world axes stay unturned and unscaled.
        multiplyMatrix4f(newLocal_, world, inverse);
        // Under an affine parent this corner carries the caller's w; a w of 0 would leave a 0
        // here. The x, y and z beside it are not rescaled.
        newLocal_(3, 3) = 1.0f;
        return S_OK;
    }

    // Settles created_, which decides how Undo and Redo treat the node. A new node is not attached
    // here, so a failure in a later step of execute leaves the group as it was.
    HRESULT findOrCreateNode(ISceneGroup* parent)
    {
        Holder<ISceneNode> existing;
        if (SUCCEEDED(parent->findByPath(kPivotNodeName, existing.put())) && existing) {
            pivotNode_ = existing;
            created_ = false;
            oldLocal_ = matrixOf(existing->getLocalTransform());
            return S_OK;
        }
        Holder<IPivotNode> node;
        VM_RETURN_IF_FAILED(createPivotNode(node.put()));
        VM_RETURN_IF_FAILED(node.queryTo(pivotNode_));
        created_ = true;
        return S_OK;
    }

    HRESULT findOrCreateSource()
    {
        // With a source already among the tools, source_ stays empty and Undo will not remove that
        // one.
        if (!manager_ || hasPivotNodeSource(manager_.get()))
            return S_OK;
        Holder<IPivotNodeSource> source;
        VM_RETURN_IF_FAILED(createPivotNodeSource(source.put(), pivotNode_.get()));
        return source.queryTo(source_);
    }

    // Goes by the node's current parent, not by parentPath_. A node without a parent gives
    // S_FALSE, a success code. pivotNode_ still holds the node afterwards, ready for Redo.
    HRESULT removeFromParent()
    {
        Holder<ISceneNode> parent;
        if (FAILED(pivotNode_->getParent(parent.put())) || !parent)
            return S_FALSE;
        Holder<ISceneGroup> group;
        VM_RETURN_IF_FAILED(parent.queryTo(group));
        return group->removeChild(pivotNode_.get());
    }

    Holder<ISceneNode> pivotNode_;
    Matrix4f oldLocal_ = Matrix4f::identity();
    Matrix4f newLocal_ = Matrix4f::identity();
    // The pivot node source as the manager's tool.
    Holder<IPivotTool> source_;
    Holder<IWidget> widget_;
    Holder<IWidgetManager> widgetManager_;
    std::u16string parentPath_;
    Holder<IRenderScene> scene_;
    Holder<IPivotManager> manager_;
    bool created_ = false;
    bool executed_ = false;
};

class PivotPlacement final : public ComObject<PivotPlacement, IPivotPlacement> {
public:
    HRESULT init(ITaskExecutor* executor, const PivotCommandScene& where)
    {
        executor_ = executor;
        scene_.retain(where.scene);
        pivot_.retain(where.pivot);
        return S_OK;
    }

    // `nodePath` becomes the command's parentPath: it names the group that holds the pivot, not
    // the pivot itself.
    HRESULT placePivot(const float point[4], const char16_t* nodePath, IInputHandlerSet* widgetManager) override
    {
        Holder<IUndoableCommand> command;
        const PivotCommandScene where{scene_.get(), pivot_.get()};
        VM_RETURN_IF_FAILED(createSetPivotPositionCommand(command.put(), where, point, nodePath, widgetManager));
        return executor_->Submit(command.get());
    }

private:
    friend class ComObject<PivotPlacement, IPivotPlacement>;
    ~PivotPlacement() override = default;
    // The executor outlives the handlers that hold the placement.
    ITaskExecutor* executor_ = nullptr;
    Holder<IRenderScene> scene_;
    Holder<IUnknown> pivot_;
};

} // namespace

HRESULT createSetPivotPositionCommand(IUndoableCommand** out, const PivotCommandScene& where, const float position[4],
                                      const char16_t* parentPath, IInputHandlerSet* widgetManager)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    // init reads position and parentPath unchecked and execute uses the scene unchecked, so they
    // are refused here. The pivot object and widget manager may be null.
    if (!position || !parentPath || !where.scene)
        return E_INVALIDARG;
    return createObject<IUndoableCommand, SetPivotPositionCommand>(out, where, position, parentPath, widgetManager);
}

HRESULT createPivotPlacement(IPivotPlacement** out, ITaskExecutor* executor, const PivotCommandScene& where)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!executor || !where.scene)
        return E_INVALIDARG;
    return createObject<IPivotPlacement, PivotPlacement>(out, executor, where);
}

} // namespace vm
