// The vertex lasso and rectangle: their operations, which lend the element
// picker the shape as a picking region, and the commands that toggle them.
#include "applications/app/jobs/selection/vertex_selection_tools.h"

#include "applications/app/context/context_interfaces.h"
#include "applications/app/jobs/common/scene_widget_manager.h"
#include "applications/app/jobs/model/element_picker.h"
#include "applications/app/jobs/model/model_highlight_tasks.h"
#include "applications/app/jobs/selection/selection_operation_face.h"
#include "applications/app/jobs/selection/selection_tool_commands.h"
#include "applications/core/base/out_of_memory.h"
#include "applications/core/selection/selection_posting.h"
#include "applications/core/tasks/task.h"
#include "applications/mesh/selection/model_selection_regions.h"
#include "applications/mesh/selection/screen_regions.h"
#include "applications/render/scene/scene_node.h"
#include "applications/render/tools/interaction_tool.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace vm {

namespace {

// The command pushes its tool at this level and clears the same level when toggled off, so both
// calls must keep using one value.
inline constexpr std::uint32_t kVertexToolLevel = 1;
inline constexpr std::uint32_t kVertexCursorPriority = 100;

// The pixel rectangle around a shape, rounded outwards.
RegionBounds boundsAround(float left, float top, float right, float bottom)
{
    // Rounding comes before the cast, which alone would cut towards zero. A shape from 10.2 to
    // 20.1 gives 10 and 21, and a left edge at -0.5 gives -1 instead of 0, so the bounds never cut
    // into the shape.
    RegionBounds bounds;
    bounds.left = std::int32_t(std::floor(left));
    bounds.top = std::int32_t(std::floor(top));
    bounds.right = std::int32_t(std::ceil(right));
    bounds.bottom = std::int32_t(std::ceil(bottom));
    return bounds;
}

// What both operations share: the model picked, the combined transform of
// the drag, the state lock with the flags, the stored mode and the picker.
template <class Derived, class Main>
class VertexOperationBase : public SelectionOperationFace<Derived, Main, VertexSelectionSetup>, public IPickerTool {
    using Face = SelectionOperationFace<Derived, Main, VertexSelectionSetup>;

public:
    // Queues and a scene are required; components and selection may be missing, and the methods
    // that use them test for that. The picker is created last, with this object as its tool, once
    // the setup it is built from has been stored.
    HRESULT init(const VertexSelectionSetup& setup, const std::uint32_t* cursors)
    {
        if (!setup.services.queues || !setup.services.views || !setup.services.views->renderScene())
            return E_INVALIDARG;
        this->initFace(setup, cursors, kVertexCursorPriority);
        // The model active now; every drag takes the one active then.
        if (setup_.services.components)
            (void)setup_.services.components->getActiveItemId(&model_);
        ElementPickerSetup picking;
        picking.queues = setup_.services.queues;
        picking.scene.retain(setup_.services.views->renderScene());
        picking.selection = setup_.services.selection;
        return createElementPicker(picker_.put(), picking, this);
    }

    // The tool leaves the stack: a hot set shown goes, and a drag under way
    // stops observing the scene.
    HRESULT deactivate(IUnknown*) override
    {
        {
            // The lock covers just the flag and is released before the picker is called, since the
            // picker's callbacks startTracking, stopTracking and isToolActive take the same lock.
            std::lock_guard state(stateLock_);
            pending_ = false;
        }
        // Clearing the hot set is best effort: if the task cannot be created or posted, the picker
        // is still detached and the tool still leaves with S_OK.
        if (setup_.services.selection) {
            Holder<ITask> clear;
            if (SUCCEEDED(createHotSetTask(clear.put(), setup_.services.selection.get(), nullptr)))
                (void)setup_.services.queues->postMainTask(clear.get());
        }
        (void)picker_->detach();
        return S_OK;
    }
    HRESULT beginDrag(IUnknown* viewHost, const float worldToPixel[16]) override
    {
        if (!worldToPixel)
            return E_INVALIDARG;
        // The pointer and the active model are both read before the lock is taken, so the lock is
        // held just for storing the results.
        SelectionPoint press{};
        const bool pressKnown = pointerInPixelFrame(viewHost, press);
        GUID active{};
        if (setup_.services.components)
            (void)setup_.services.components->getActiveItemId(&active);
        {
            // Model, mode, view and shape change under one lock, so a pass on the background queue
            // never pairs the new view with the previous drag's shape.
            std::lock_guard state(stateLock_);
            model_ = active;
            // The press is input like a key: the modifiers held for it
            // choose the mode, which the release then keeps.
            mode_ = liveMode();
            std::memcpy(view_, worldToPixel, sizeof view_);
            // Called with the lock held, so the derived class's version must not lock again. It is
            // reached through self() rather than a virtual call, and each derived class has to
            // supply it.
            self().restartShapeLocked(pressKnown ? &press : nullptr);
        }
        // Fails without an active model: nothing is tracked or applied.
        return picker_->attach(active);
    }
    HRESULT finishDrag() override
    {
        std::uint32_t mode = 0;
        {
            // The mode is copied out so that the picker applies the selection without the lock
            // being held.
            std::lock_guard state(stateLock_);
            mode = mode_;
        }
        return picker_->apply(mode);
    }
    // The hot pass, on the background queue.
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        {
            // The flag is cleared before the pass runs, not after. Input arriving during the pass
            // sets it again through shapeChanged and is therefore not lost; clearing it afterwards
            // would wipe out that newer input.
            std::lock_guard state(stateLock_);
            dirty_ = false;
        }
        return picker_->runHotPass();
    }

    // IPickerTool: the combined transform is the model group's world
    // transform times the drag's view matrix.
    HRESULT startTracking() override
    {
        GUID model{};
        {
            // The model id is copied out first because the scene lookup below runs without the
            // lock.
            std::lock_guard state(stateLock_);
            model = model_;
        }
        float world[16];
        VM_RETURN_IF_FAILED(modelGroupWorld(setup_.services.views->renderScene(), model, world));
        std::lock_guard state(stateLock_);
        // The order matters: a model point goes through the group's world transform first and then
        // through the view into pixels. If the lookup above fails, this line is not reached and
        // the previous combined transform stays.
        multiplyRowMatrices(world, view_, combined_);
        return S_OK;
    }
    void stopTracking() override
    {
        std::lock_guard state(stateLock_);
        pending_ = false;
    }
    bool isToolActive() override
    {
        std::lock_guard state(stateLock_);
        return dirty_;
    }
    // The operation is its own pass: the picker gets this object back as a task, and its Invoke
    // runs the pass.
    ITask* hotPassTask() override { return this; }

protected:
    ~VertexOperationBase() override
    {
        // The picker is still empty when init refused the setup. Otherwise it was given this
        // object as its tool and has to be detached before the object goes.
        if (picker_)
            (void)picker_->detach();
    }

    // New input: the tool is dirty and the picker asked for a pass.
    HRESULT shapeChanged()
    {
        {
            // The flag is set before the pass is requested, so a pass that starts at once already
            // finds the tool dirty. The picker's answer is returned unchanged to the caller.
            std::lock_guard state(stateLock_);
            dirty_ = true;
            pending_ = true;
        }
        return picker_->requestHotPass();
    }

    using Face::dirty_;
    using Face::liveMode;
    using Face::mode_;
    using Face::pending_;
    using Face::self;
    using Face::setup_;
    using Face::stateLock_;

    // Set once in init and then called without the state lock.
    Holder<ElementPicker> picker_;
    // Under the state lock.
    GUID model_{};
    // The world-to-pixel matrix of the current drag, copied in beginDrag because the caller's
    // array need not outlive that call.
    float view_[16] = {};
    // Model coordinates to pixels. It is zero until startTracking has succeeded, so
    // getPickedSelection depends on that call having come first.
    float combined_[16] = {};
};

// ---------------------------------------------------------------------------
// The lasso.

class VertexFreeformSelection final : public VertexOperationBase<VertexFreeformSelection, IFreeformSelectionOperation> {
public:
    // The caller passes the whole path so far, not just the new part. A count no larger than what
    // is stored adds nothing, but it still asks for a pass once there are three points.
    HRESULT addPoints(std::uint32_t count, const SelectionPoint* points) override
    {
        if (count && !points)
            return E_INVALIDARG;
        bool enough = false;
        {
            std::lock_guard state(stateLock_);
            if (count > polygon_.size())
                VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
                    // Copying starts at the first point not yet stored: with 5 points held and a
                    // count of 8, points[5] to points[7] are appended. Earlier points are not read
                    // again, so later changes to them have no effect.
                    for (std::uint32_t i = std::uint32_t(polygon_.size()); i < count; ++i)
                        polygon_.push_back({points[i].x, points[i].y});
                    return S_OK;
                }));
            // Three points are the least that enclose an area, and getPickedSelection refuses
            // fewer, so no pass is requested before then.
            enough = polygon_.size() > 2;
        }
        return enough ? shapeChanged() : S_OK;
    }

    // The press point is ignored, as the lasso's path comes entirely from addPoints. Without the
    // clearing, addPoints would take the old points for the start of the new path.
    void restartShapeLocked(const SelectionPoint*) { polygon_.clear(); }

    HRESULT getPickedSelection(ISelectionSet** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        std::lock_guard state(stateLock_);
        if (polygon_.size() < 3)
            return E_INVALIDARG;
        // The extremes start from the first point, which the size check above guarantees. Points
        // (10.2, 5.5), (40.7, 8) and (20, 30.1) give pixel bounds of left 10, top 5, right 41 and
        // bottom 31.
        float left = polygon_[0].x, right = left, top = polygon_[0].y, bottom = top;
        for (const ScreenPoint& p : polygon_) {
            left = std::min(left, p.x);
            right = std::max(right, p.x);
            top = std::min(top, p.y);
            bottom = std::max(bottom, p.y);
        }
        Holder<ISpatialSelection> tester;
        VM_RETURN_IF_FAILED(
            createLassoSpatialSelection(tester.put(), combined_, polygon_.data(), std::uint32_t(polygon_.size())));
        return createLassoRegion(out, tester.get(), boundsAround(left, top, right, bottom), model_);
    }

private:
    // The destructor is private, so the reference-counting base needs this friendship to destroy
    // the object. The argument list must match the base exactly.
    friend class ComObject<VertexFreeformSelection, IFreeformSelectionOperation, IToolOperation, ITask>;
    ~VertexFreeformSelection() override = default;

    // Under the state lock.
    std::vector<ScreenPoint> polygon_;
};

// ---------------------------------------------------------------------------
// The rectangle.

class VertexRectSelection final : public VertexOperationBase<VertexRectSelection, IRectSelectionOperation> {
public:
    HRESULT setRect(float x0, float y0, float x1, float y1) override
    {
        {
            std::lock_guard state(stateLock_);
            // An unchanged rectangle requests no pass. After a press at (100, 50), setRect(100,
            // 50, 100, 50) does nothing, while setRect(100, 50, 180, 90) is stored and requests
            // one.
            if (rect_.minX == x0 && rect_.minY == y0 && rect_.maxX == x1 && rect_.maxY == y1)
                return S_OK;
            // The corners are stored as given, without sorting; getPickedSelection takes x0 and y0
            // as left and top.
            rect_ = PickRect{x0, y0, x1, y1};
        }
        return shapeChanged();
    }

    // A press held still begins a drag before any setRect: the rectangle
    // starts as the press point, never as the previous drag's.
    void restartShapeLocked(const SelectionPoint* press)
    {
        // If the pointer position is unknown, the rectangle starts with no size at the origin.
        const SelectionPoint at = press ? *press : SelectionPoint{0.0f, 0.0f};
        rect_ = PickRect{at.x, at.y, at.x, at.y};
    }

    HRESULT getPickedSelection(ISelectionSet** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        std::lock_guard state(stateLock_);
        Holder<ISpatialSelection> tester;
        // Unlike the lasso there is no minimum size: a press at (100.5, 50.5) without movement
        // still gives a region, with bounds from (100, 50) to (101, 51).
        VM_RETURN_IF_FAILED(createRectSpatialSelection(tester.put(), combined_, rect_));
        return createRectRegion(out, tester.get(), boundsAround(rect_.minX, rect_.minY, rect_.maxX, rect_.maxY),
                                model_);
    }

private:
    friend class ComObject<VertexRectSelection, IRectSelectionOperation, IToolOperation, ITask>;
    ~VertexRectSelection() override = default;

    // Under the state lock.
    PickRect rect_{};
};

// ---------------------------------------------------------------------------
// The commands.

struct VertexToolKind {
    // What sets the two commands apart. The tool name also serves as the key by which Invoke finds
    // out whether the tool is already active.
    const char16_t* toolName;
    const char16_t* commandName;
    HRESULT (*makeTracker)(const VertexSelectionSetup& setup, IToolOperation** operation, IViewInputHandler** tracker);
};

HRESULT makeLassoTracker(const VertexSelectionSetup& setup, IToolOperation** operation, IViewInputHandler** tracker)
{
    Holder<IFreeformSelectionOperation> lasso;
    VM_RETURN_IF_FAILED(createVertexLassoOperation(setup, lasso.put()));
    return trackSelectionOperation(lasso.get(), operation, tracker);
}

HRESULT makeRectTracker(const VertexSelectionSetup& setup, IToolOperation** operation, IViewInputHandler** tracker)
{
    Holder<IRectSelectionOperation> rect;
    VM_RETURN_IF_FAILED(createVertexRectOperation(setup, rect.put()));
    return trackSelectionOperation(rect.get(), operation, tracker);
}

// These live as long as the program, so a command waiting in the queue can keep a plain pointer to
// its kind.
constexpr VertexToolKind kLassoKind = {kVerticesLassoTool, kVerticesLassoCommandName, &makeLassoTracker};
constexpr VertexToolKind kRectKind = {kVerticesRectTool, kVerticesRectCommandName, &makeRectTracker};

class SelectVerticesCommand final : public UndoableCommandObject<SelectVerticesCommand> {
public:
    HRESULT init(const VertexSelectionSetup& setup, const VertexToolKind* kind)
    {
        setup_ = setup;
        kind_ = kind;
        return S_OK;
    }

    // A toggle: if the tool of this kind is active, its level is cleared and nothing is created.
    // The other kind's tool has a different name, so it does not count as active here and this one
    // is activated.
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        ISceneViews* views = setup_.services.views.get();
        if (isSceneToolActive(views, kind_->toolName))
            return deactivateSceneTools(views, kVertexToolLevel);
        Holder<IToolOperation> operation;
        Holder<IViewInputHandler> tracker;
        // The operation, its tracker and the manager are all obtained before activation, so a
        // failure in any of them returns before a new tool is activated.
        VM_RETURN_IF_FAILED(kind_->makeTracker(setup_, operation.put(), tracker.put()));
        Holder<IWidgetManager> manager;
        VM_RETURN_IF_FAILED(getSceneWidgetManager(views, manager.put()));
        VM_RETURN_IF_FAILED(
            activateSelectionTool(manager.get(), kVertexToolLevel, kind_->toolName, operation.get(), tracker.get()));
        // Reached just after a successful activation, so neither a failed start nor switching the
        // tool off posts the help page.
        if (setup_.postHelp)
            setup_.postHelp(kVertexSelectionHelpPage);
        return S_OK;
    }
    // Switching a tool records nothing to reverse, so undo and redo succeed without doing
    // anything.
    HRESULT Undo() override { return S_OK; }
    HRESULT Redo() override { return S_OK; }
    HRESULT GetName(IString** out) override { return copyCommandName(kind_->commandName, out); }

private:
    friend class ComObject<SelectVerticesCommand, IUndoableCommand>;
    ~SelectVerticesCommand() override = default;

    VertexSelectionSetup setup_;
    const VertexToolKind* kind_ = nullptr;
};

HRESULT postCommand(const VertexSelectionSetup& setup, const VertexToolKind* kind)
{
    // S_OK from here means that the command was queued. Whether the tool could be activated is
    // decided later, when Invoke runs on the main queue.
    if (!setup.services.queues)
        return E_INVALIDARG;
    Holder<IUndoableCommand> command;
    // The extra parentheses keep the comma between the template arguments from splitting the
    // macro's argument.
    VM_RETURN_IF_FAILED((createObject<IUndoableCommand, SelectVerticesCommand>(command.put(), setup, kind)));
    Holder<ITask> task;
    VM_RETURN_IF_FAILED(command.queryTo(task));
    return setup.services.queues->postMainTask(task.get());
}

} // namespace

HRESULT createSelectVerticesFreeformCommand(const VertexSelectionSetup& setup, IUndoableCommand** out)
{
    return createObject<IUndoableCommand, SelectVerticesCommand>(out, setup, &kLassoKind);
}

HRESULT createSelectVerticesRectCommand(const VertexSelectionSetup& setup, IUndoableCommand** out)
{
    return createObject<IUndoableCommand, SelectVerticesCommand>(out, setup, &kRectKind);
}

HRESULT postSelectVerticesFreeform(const VertexSelectionSetup& setup) { return postCommand(setup, &kLassoKind); }

HRESULT postSelectVerticesRect(const VertexSelectionSetup& setup) { return postCommand(setup, &kRectKind); }

HRESULT createVertexLassoOperation(const VertexSelectionSetup& setup, IFreeformSelectionOperation** out)
{
    // The setup and the cursor table are passed on to init, so the lasso and the rectangle share
    // that code and differ here in class and cursors.
    return createObject<IFreeformSelectionOperation, VertexFreeformSelection>(out, setup, kVerticesLassoCursors);
}

HRESULT createVertexRectOperation(const VertexSelectionSetup& setup, IRectSelectionOperation** out)
{
    return createObject<IRectSelectionOperation, VertexRectSelection>(out, setup, kVerticesRectCursors);
}

} // namespace vm
