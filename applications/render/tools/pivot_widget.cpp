/*
 * Builds the gizmo of a placed pivot, and the input handler that places a pivot on a left-button
 * double click. The gizmo is an overlay widget whose parts share one drag handler and one remove
 * handler; a second factory binds it to a given pivot node. The input handler takes the gizmo out
 * of the widget manager when it is attached and puts it back when it is detached, building a fresh
 * one through that second factory if it has none remembered.
 */
#include "applications/render/tools/pivot_widget.h"

#include "applications/core/selection/object_selection.h"
#include "applications/render/tools/drag_handlers.h"
#include "applications/render/tools/remove_pivot_command.h"
#include "applications/render/tools/set_pivot_position_command.h"
#include "applications/render/tools/tool_geometry.h"
#include "applications/render/tools/widget_manager.h"

#include <string>

namespace vm {

namespace {

constexpr std::int32_t kPivotPartCount = 3;
constexpr std::uint32_t kKeeperExact = 3000;
constexpr std::uint32_t kKeeperContained = 1000;

// The drag that moves the pivot: along an axis with Control and the left
// button, in the plane across it with Control and the right button.
constexpr std::uint32_t kPivotPlaneMask = ViewInputModifier::Control | ViewInputModifier::RightButton;
constexpr std::uint32_t kPivotAxisMask = ViewInputModifier::Control | ViewInputModifier::LeftButton;

// The widget manager a handler's owner stands for, or null.
IWidgetManager* managerOf(IUnknown* owner)
{
    // An owner that is no handler set and a set that is no widget manager both give null; attach
    // and detach then leave the widgets alone and still answer S_OK.
    IInputHandlerSet* set = borrowInterface<IInputHandlerSet>(owner);
    return set ? dynamic_cast<IWidgetManager*>(set) : nullptr;
}

class PivotKeeperHandler final : public ComObject<PivotKeeperHandler, IViewInputHandler> {
public:
    HRESULT init(IPivotPlacement* placement, IRenderScene* scene)
    {
        placement_.retain(placement);
        scene_.retain(scene);
        return S_OK;
    }

    HRESULT begin(const ViewInputEvent* event) override
    {
        return placePivotAtEvent(placement_.get(), event, parentPath_.c_str(), nullptr);
    }

    // The placing is done entirely in `begin`, so the later stages have nothing to do and no
    // capture is wanted.
    HRESULT process(const ViewInputEvent*) override { return S_OK; }
    HRESULT end(IUnknown*) override { return S_OK; }

    HRESULT getPriority(const ViewInputEvent* event, std::uint32_t* priority) override
    {
        if (!event || !priority)
            return E_POINTER;
        *priority = ViewInputPriority::NotInterested;
        if (!(event->kind & ViewInputKind::DoubleClick))
            return S_OK;
        // With the left button as the only modifier the answer is 3000; with Control held as well
        // it is 1000; with the right button alone it stays NotInterested.
        if (event->modifiers == ViewInputModifier::LeftButton)
            *priority = kKeeperExact;
        else if (event->modifiers & ViewInputModifier::LeftButton)
            *priority = kKeeperContained;
        return S_OK;
    }

    // Straight on the manager, not through an activation command: hiding
    // the gizmo is part of the tool's activation, which is the undo step.
    HRESULT attach(IUnknown* owner) override
    {
        IWidgetManager* manager = managerOf(owner);
        if (!manager)
            return S_OK;
        Holder<IWidget> widget;
        // A missing gizmo is no error: there may be no pivot yet, and detach then looks for a node
        // instead.
        if (FAILED(manager->findWidget(kPivotNodeName, widget.put())) || !widget)
            return S_OK;
        std::uint32_t level = kPermanentWidgetLevel;
        // removeWidget reports the level the gizmo was on, which detach needs to put it back on
        // the same one.
        if (SUCCEEDED(manager->removeWidget(widget.get(), &level))) {
            remembered_ = widget;
            level_ = level;
        }
        return S_OK;
    }

    HRESULT detach(IUnknown* owner) override
    {
        IWidgetManager* manager = managerOf(owner);
        // Moving the widget out keeps the handler from holding it past this detach. `level_`
        // counts only together with a remembered widget; a newly made gizmo goes on the permanent
        // level.
        Holder<IWidget> widget = std::move(remembered_);
        const std::uint32_t level = widget ? level_ : kPermanentWidgetLevel;
        if (!manager)
            return S_OK;
        // With nothing remembered, a pivot may still have been placed while the handler was
        // attached, and its node then needs a gizmo.
        if (!widget && FAILED(makeWidgetForNode(widget)))
            return S_OK;
        // S_FALSE from makeWidgetForNode passes the FAILED test above, so an absent node shows
        // only as an empty `widget`.
        return widget ? manager->addWidget(widget.get(), level) : S_OK;
    }

    bool wantsCapture() override { return false; }

private:
    friend class ComObject<PivotKeeperHandler, IViewInputHandler>;
    ~PivotKeeperHandler() override = default;

    // A new gizmo for the pivot node under the parent path, when there is
    // one; S_FALSE and none otherwise.
    HRESULT makeWidgetForNode(Holder<IWidget>& widget)
    {
        // The scene may be null; the handler can then restore a remembered gizmo but not make a
        // new one.
        if (!scene_)
            return S_FALSE;
        Holder<ISceneGroup> parent;
        if (FAILED(scene_->getNodeByPath(parentPath_.c_str(), parent.put())) || !parent)
            return S_FALSE;
        Holder<ISceneNode> node;
        if (FAILED(parent->findByPath(kPivotNodeName, node.put())) || !node)
            return S_FALSE;
        return createPivotWidgetFor(widget.put(), node.get());
    }

    Holder<IPivotPlacement> placement_;
    Holder<IRenderScene> scene_;
    // Used both for placing the pivot and for finding its node on detach, so the two must stay the
    // same path.
    std::u16string parentPath_ = kPivotParentPath;
    Holder<IWidget> remembered_;
    std::uint32_t level_ = kPermanentWidgetLevel;
};

} // namespace

HRESULT createPivotWidget(IWidget** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    Holder<IWidget> widget;
    VM_RETURN_IF_FAILED(createInteractionToolWithOverlay(widget.put(), &pivotGeometryDescriptor()));
    // Both handlers are optional: a failed creation is ignored and the loop skips the empty
    // holder, so the gizmo comes out without that gesture. Only a failure to create the widget
    // itself is returned.
    Holder<IViewInputHandler> translate;
    (void)createTranslateHandler(translate.put(), kPivotPlaneMask, kPivotAxisMask);
    Holder<IViewInputHandler> remove;
    (void)createPivotRemoveHandler(remove.put());
    for (std::int32_t part = 0; part < kPivotPartCount; ++part) {
        // The part index doubles as the handler's parameter, so parts 0, 1 and 2 pass 0, 1 and 2.
        // The same two handler objects serve all three parts.
        const auto parameter = static_cast<std::uint32_t>(part);
        if (translate)
            (void)widget->addHandler(part, parameter, kPivotWidgetButtons, translate.get());
        if (remove)
            (void)widget->addHandler(part, parameter, kPivotWidgetButtons, remove.get());
    }
    *out = widget.detach();
    return S_OK;
}

HRESULT createPivotWidgetFor(IWidget** out, ISceneNode* pivotNode)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!pivotNode)
        return E_INVALIDARG;
    Holder<IObjectSelection> selection;
    // The selection takes an array of IUnknown pointers; the address of `pivotNode` is an
    // ISceneNode** and would not convert, hence this one-element stand-alone variable.
    IUnknown* member = pivotNode;
    VM_RETURN_IF_FAILED(createObjectSelection(selection.put(), 1, &member));
    Holder<IWidget> widget;
    // `out` stays null until the view mask and the target are both set; on an earlier failure the
    // holder lets go of the half-built widget.
    VM_RETURN_IF_FAILED(createPivotWidget(widget.put()));
    VM_RETURN_IF_FAILED(widget->setViewMask(kPivotWidgetViewMask));
    VM_RETURN_IF_FAILED(widget->setTarget(selection.get()));
    *out = widget.detach();
    return S_OK;
}

HRESULT createPivotKeeperHandler(IViewInputHandler** out, IPivotPlacement* placement, IRenderScene* scene)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<IViewInputHandler, PivotKeeperHandler>(out, placement, scene);
}

} // namespace vm
