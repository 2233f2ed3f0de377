/*
 * Takes the pivot node out of its scene group together with its widget and its tool in the pivot
 * manager, as one undoable step, and supplies the gizmo handler that starts it. The handler
 * resolves the node when it is told its widget part, and when its run ends it wraps the node's
 * parent in a command and submits that as a task. The command's first run looks up the three
 * objects and then removes them through the same path a redo takes. Undo adds the same held
 * objects again, so nothing is looked up twice. Redo and undo answer S_FALSE until that first run
 * has happened.
 */
#include "applications/render/tools/remove_pivot_command.h"

#include "applications/core/base/string_object.h"
#include "applications/core/selection/object_selection.h"
#include "applications/core/tasks/application_context_registry.h"
#include "applications/core/tasks/main_queue.h"
#include "applications/render/tools/interaction_tool.h"
#include "applications/render/tools/pivot_manager.h"
#include "applications/render/tools/pivot_node_source.h"
#include "applications/render/tools/set_pivot_position_command.h"
#include "applications/render/tools/view_host.h"
#include "applications/render/tools/widget_manager.h"

namespace vm {

namespace {

// The registered application context's pivot object, or null.
Holder<IUnknown> contextPivotObject()
{
    // Stays empty without a registered context or a pivot provider. The result of getPivot is
    // dropped because the caller tests the returned holder for null.
    Holder<IUnknown> pivot;
    Holder<IApplicationContext> context;
    if (FAILED(getApplicationContext(context.put())) || !context)
        return pivot;
    Holder<IPivotProvider> provider;
    if (SUCCEEDED(context.queryTo(provider)))
        (void)provider->getPivot(pivot.put());
    return pivot;
}

// The first of the manager's tools that is a pivot node's source.
Holder<IPivotTool> findPivotNodeSource(IPivotManager* manager)
{
    // A tool that cannot be fetched or is no IPivotNodeSource is skipped, and the search stops at
    // the first match, so further sources stay registered.
    const std::uint32_t count = manager->getToolCount();
    for (std::uint32_t i = 0; i < count; ++i) {
        Holder<IPivotTool> tool;
        if (SUCCEEDED(manager->getTool(i, tool.put())) && tool && borrowInterface<IPivotNodeSource>(tool.get()))
            return tool;
    }
    return {};
}

// Holds a reference to each object it removes, which keeps them alive between a removal and the
// undo that adds them again.
class RemovePivotCommand final : public UndoableCommandObject<RemovePivotCommand> {
public:
    HRESULT init(ISceneGroup* parent, IInputHandlerSet* widgetManager, IUnknown* pivot)
    {
        parent_.retain(parent);
        // Only the manager's own object answers the manager's operations.
        manager_.retain(dynamic_cast<IWidgetManager*>(widgetManager));
        // May be null; findSource then asks the application context, at execution rather than
        // here.
        pivot_.retain(pivot);
        return S_OK;
    }

    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        // A second run must not repeat the lookup: the pivot is already out by then, and the held
        // objects are what Undo needs.
        if (executed_)
            return S_FALSE;
        // Failed lookups are no error. The holder stays empty, and Redo and Undo skip that part.
        if (manager_)
            (void)manager_->findWidget(kPivotNodeName, widget_.put());
        (void)parent_->findByPath(kPivotNodeName, node_.put());
        findSource();
        // Has to precede the call below, since Redo refuses to work while the flag is false.
        executed_ = true;
        return Redo();
    }

    HRESULT Redo() override
    {
        if (!executed_)
            return S_FALSE;
        // The node goes first, through the parent it reports itself. A failure here returns before
        // the gizmo or the source is touched.
        if (node_) {
            Holder<ISceneNode> parent;
            VM_RETURN_IF_FAILED(node_->getParent(parent.put()));
            Holder<ISceneGroup> group;
            if (!parent)
                return E_FAIL;
            VM_RETURN_IF_FAILED(parent.queryTo(group));
            VM_RETURN_IF_FAILED(group->removeChild(node_.get()));
        }
        HRESULT hr = S_OK;
        // widget_ can only be set when manager_ was, so manager_ needs no test of its own; the
        // same holds for source_ and pivotManager_ below.
        if (widget_)
            hr = manager_->removeWidget(widget_.get(), nullptr);
        if (source_)
            hr = pivotManager_->removeTool(source_.get());
        return hr;
    }

    HRESULT Undo() override
    {
        if (!executed_)
            return S_FALSE;
        // The node comes back before its gizmo and source; if the group refuses it, neither of
        // them is added.
        if (node_)
            VM_RETURN_IF_FAILED(parent_->addChild(node_.get()));
        HRESULT hr = S_OK;
        if (widget_)
            hr = manager_->addWidget(widget_.get(), kPermanentWidgetLevel);
        if (source_)
            hr = pivotManager_->addTool(source_.get());
        return hr;
    }

    HRESULT GetName(IString** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        return createStaticString(out, kRemovePivotName);
    }

private:
    // The destructor is private, so the reference-counting base needs friendship to destroy the
    // object and other code cannot delete it directly.
    friend class ComObject<RemovePivotCommand, IUndoableCommand>;
    ~RemovePivotCommand() override = default;

    void findSource()
    {
        // A pivot object given at creation wins over the context's. When neither exists or the
        // object is no IPivotManager, source_ stays empty and the command handles only node and
        // gizmo.
        Holder<IUnknown> pivot = pivot_ ? pivot_ : contextPivotObject();
        if (!pivot || FAILED(pivot.queryTo(pivotManager_)))
            return;
        source_ = findPivotNodeSource(pivotManager_.get());
    }

    Holder<IPivotTool> source_;
    Holder<IWidget> widget_;
    Holder<ISceneGroup> parent_;
    Holder<ISceneNode> node_;
    Holder<IWidgetManager> manager_;
    Holder<IUnknown> pivot_;
    Holder<IPivotManager> pivotManager_;
    bool executed_ = false;
};

using PivotRemoveHandlerBase = ComObject<class PivotRemoveHandler, IViewInputHandler, IWidgetPartTarget>;

// Carries the node from setWidgetPart to end. The steps between do nothing, so the removal is
// issued once, when the run finishes.
class PivotRemoveHandler final : public PivotRemoveHandlerBase {
public:
    HRESULT init() { return S_OK; }

    HRESULT process(const ViewInputEvent*) override { return S_OK; }
    HRESULT begin(const ViewInputEvent*) override { return S_OK; }

    HRESULT end(IUnknown* view) override
    {
        // Moving the node out makes it good for one run: another end without a new setWidgetPart
        // finds nothing and returns S_OK.
        Holder<ISceneNode> node = std::move(picked_);
        if (!node)
            return S_OK;
        // Stays null when there is no view or the view offers no IViewToolAccess; the command
        // accepts that and leaves the gizmo out.
        Holder<IInputHandlerSet> manager;
        if (Holder<IViewToolAccess> access;
            view && SUCCEEDED(view->QueryInterface(IViewToolAccess::IID_, reinterpret_cast<void**>(access.put()))))
            (void)access->getWidgetManager(manager.put());
        Holder<ISceneNode> parent;
        VM_RETURN_IF_FAILED(node->getParent(parent.put()));
        if (!parent)
            return E_FAIL;
        Holder<ISceneGroup> group;
        VM_RETURN_IF_FAILED(parent.queryTo(group));
        // No pivot object is passed, so the command takes the application context's when it
        // executes.
        Holder<IUndoableCommand> command;
        VM_RETURN_IF_FAILED(createRemovePivotCommand(command.put(), group.get(), manager.get()));
        Holder<ITask> task;
        VM_RETURN_IF_FAILED(command.queryTo(task));
        return submitTask(task.get());
    }

    HRESULT getPriority(const ViewInputEvent* event, std::uint32_t* priority) override
    {
        if (!event || !priority)
            return E_POINTER;
        *priority = ViewInputPriority::NotInterested;
        if (!(event->kind & kPivotRemoveKinds))
            return S_OK;
        // Right button and Control alone give 3000. With the left button held as well the first
        // test fails but the masked one holds, giving 1000. Control without the right button fails
        // both and stays NotInterested.
        if (event->modifiers == kPivotRemoveButtons)
            *priority = 3000;
        else if ((event->modifiers & kPivotRemoveButtons) == kPivotRemoveButtons)
            *priority = 1000;
        return S_OK;
    }

    HRESULT attach(IUnknown*) override { return S_OK; }
    HRESULT detach(IUnknown*) override { return S_OK; }
    bool wantsCapture() override { return false; }

    HRESULT setWidgetPart(IWidget* widget, std::int32_t) override
    {
        // Cleared first, so that a failure further down cannot leave the node of an earlier click
        // for end to remove. The part index is ignored because each part stands for the same
        // pivot.
        picked_.reset();
        if (!widget)
            return E_INVALIDARG;
        Holder<IUnknown> target;
        VM_RETURN_IF_FAILED(widget->getTarget(target.put()));
        Holder<IObjectSelection> selection;
        VM_RETURN_IF_FAILED(target.queryTo(selection));
        Holder<IUnknown> item;
        VM_RETURN_IF_FAILED(selection->Item(0, item.put()));
        return item.queryTo(picked_);
    }

private:
    friend PivotRemoveHandlerBase;
    ~PivotRemoveHandler() override = default;

    Holder<ISceneNode> picked_;
};

} // namespace

// `out` is nulled before the parent is checked, so a refused call leaves no stale pointer with the
// caller.
HRESULT createRemovePivotCommand(IUndoableCommand** out, ISceneGroup* parent, IInputHandlerSet* widgetManager,
                                 IUnknown* pivot)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!parent)
        return E_INVALIDARG;
    return createObject<IUndoableCommand, RemovePivotCommand>(out, parent, widgetManager, pivot);
}

HRESULT createPivotRemoveHandler(IViewInputHandler** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<IViewInputHandler, PivotRemoveHandler>(out);
}

} // namespace vm
