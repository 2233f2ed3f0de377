/*
 * Turns pointer events over a 3-D view into highlights, selection commands and editor changes.
 * getPriority picks the scene, arms action_ and updates highlight and hover flag even when it
 * answers 0, so plain moves are enough to light things up. begin does not pick again: it acts on
 * the action_, picked_ and hoverNode_ left by the latest test, so a test of the same event has to
 * come first. Until end, a press freezes that state. Double clicks take a separate path through
 * the handler given at creation.
 */
#include "applications/app/services/scene_pick_handler.h"

#include "applications/app/jobs/common/editor_cursor_command.h"
#include "applications/app/jobs/common/scene_widget_manager.h"
#include "applications/core/selection/id_set.h"
#include "applications/core/selection/object_selection.h"
#include "applications/core/selection/selection_holder.h"
#include "applications/core/selection/selection_posting.h"
#include "applications/core/tasks/application_context_interface.h"
#include "applications/core/tasks/application_context_registry.h"
#include "applications/core/tasks/task_executor.h"
#include "applications/render/scene/pick_ray.h"
#include "applications/render/tools/navigation_handlers.h"
#include "applications/render/tools/view_input_router.h"

#include <algorithm>
#include <utility>

namespace vm {
namespace {

using namespace ScenePickAction;
constexpr std::uint32_t kLeft = ViewInputModifier::LeftButton;
constexpr std::uint32_t kLeftAndControl = ViewInputModifier::LeftButton | ViewInputModifier::Control;

// Bits beyond the left button are allowed, so a click with Ctrl or Shift still counts and press()
// turns those keys into the selection mode.
bool isLeftClick(const ViewInputEvent& event)
{
    return event.kind == ViewInputKind::Click && (event.modifiers & kLeft);
}

// The modifiers have to match exactly: left plus Ctrl passes, left plus Ctrl plus Shift does not.
// This looks at the press and isLeftClick at the click, so a Ctrl press arms a drag while a Ctrl
// click still selects.
bool isCtrlPress(const ViewInputEvent& event)
{
    return event.kind == ViewInputKind::Press && event.modifiers == kLeftAndControl;
}

// The null test comes first because a string_view must not be built from a null pointer; an
// unnamed node matches nothing.
bool sameName(const char16_t* name, const char16_t* expected) { return name && std::u16string_view(name) == expected; }

// The one id of a one-element set, or -1.
template <class Set>
std::int64_t onlyId(IUnknown* object)
{
    Set* set = borrowInterface<Set>(object);
    if (!set || set->count() == 0)
        return -1;
    IdSetIterator it;
    if (!set->begin(it).node || it.node->key == 0xFFFFFFFFu)
        return -1;
    // The 64-bit result leaves -1 free to mean no id, so callers only test for id >= 0.
    return static_cast<std::int64_t>(it.node->key);
}

template <class Set>
bool namesElement(IUnknown* object, std::uint32_t element)
{
    Set* set = borrowInterface<Set>(object);
    return set && set->count() == 1 && set->containsId(element);
}

HRESULT makeConstraintSet(std::uint32_t id, IUnknown** out)
{
    Holder<IConstraintSet> set;
    VM_RETURN_IF_FAILED(createEmptyLike(set.put(), GUID{}));
    VM_RETURN_IF_FAILED(set->add(id));
    *out = set.detach();
    return S_OK;
}

HRESULT makeControlPointSet(std::uint32_t id, IUnknown** out)
{
    Holder<IControlPointSet> set;
    VM_RETURN_IF_FAILED(createSingleControlPointSet(set.put(), id));
    *out = set.detach();
    return S_OK;
}

HRESULT makeCameraSet(std::uint32_t id, IUnknown** out)
{
    Holder<ICameraSet> set;
    VM_RETURN_IF_FAILED(createSingleIdSet(set.put(), id));
    *out = set.detach();
    return S_OK;
}

// The scene under the event's pixel, every node a candidate.
HRESULT pickViewScene(const ViewInputEvent* event, ScenePickHit* hit)
{
    NavigationView view;
    VM_RETURN_IF_FAILED(openNavigationView(event, &view));
    PickRecord record;
    preparePickRecord(&record);
    VM_RETURN_IF_FAILED(pickRay(view.scene.get(), view.target->getWindowHost(), view.camera.get(), view.width,
                                view.height, static_cast<float>(event->x), static_cast<float>(event->y), &record));
    *hit = ScenePickHit{};
    // S_OK with a null node means empty space under the pixel; a failure code means the pick could
    // not be made.
    if (!(record.hitFlags & PickHitFlags::ObjectHit) || !record.hitNode)
        return S_OK;
    hit->node = record.hitNode;
    record.hitNode->getKind(&hit->kind);
    hit->element = static_cast<std::uint32_t>(record.hitItem);
    return S_OK;
}

// The services of the registered context, member by member.
AppServices registeredContextServices()
{
    AppServices services;
    Holder<IApplicationContext> context;
    if (FAILED(getApplicationContext(context.put())) || !context)
        return services;
    // The interfaces are borrowed from the context and then retained, so they stay usable after
    // the context holder is released on return.
    services.queues.retain(borrowInterface<IAppQueues>(context.get()));
    services.components.retain(borrowInterface<IComponentStore>(context.get()));
    services.views.retain(borrowInterface<ISceneViews>(context.get()));
    services.selection.retain(borrowInterface<ISelectionProvider>(context.get()));
    return services;
}

void setHoverFlag(ISceneNode* node, bool on)
{
    const std::uint32_t flags = node->getDisplayFlags();
    const std::uint32_t wanted = on ? flags | NodeDisplayFlags::Hovered : flags & ~NodeDisplayFlags::Hovered;
    if (wanted != flags)
        (void)node->setDisplayFlags(wanted);
}

class ScenePickHandler final : public ComObject<ScenePickHandler, IViewInputHandler, IViewCursorProvider> {
public:
    HRESULT init(const AppServices& services, ScenePickSeams seams, IViewInputHandler* doubleClick, bool deferring)
    {
        services_ = services;
        seams_ = std::move(seams);
        doubleClick_.retain(doubleClick);
        deferring_ = deferring;
        return S_OK;
    }

    // Without this the last hovered node would keep its Hovered flag after the handler is gone.
    ~ScenePickHandler() override { dropHover(); }

    HRESULT getPriority(const ViewInputEvent* event, std::uint32_t* priority) override
    {
        if (!event || !priority)
            return E_POINTER;
        *priority = 0;
        // Double clicks skip both the picking and the deferring rule, so their priority is exactly
        // what the given handler answers, or 0 without one. During a press they fall through to
        // test(), which leaves 0.
        if (!pressed_ && event->kind == ViewInputKind::DoubleClick)
            return doubleClick_ ? doubleClick_->getPriority(event, priority) : S_OK;
        // The deferring variant leaves what its host handles to the host.
        if (deferring_ && seams_.hostTakes && seams_.hostTakes(event))
            return S_OK;
        const HRESULT hr = test(*event, priority);
        // Only a real claim is raised: 10000 becomes 10001, while 0 stays 0 and the event remains
        // unclaimed.
        if (deferring_ && *priority != 0)
            ++*priority;
        return hr;
    }

    HRESULT begin(const ViewInputEvent* event) override
    {
        if (!event)
            return E_POINTER;
        if (event->kind == ViewInputKind::DoubleClick) {
            // A refused begin gets no end, so only a begun run is handed on.
            const HRESULT hr = doubleClick_ ? doubleClick_->begin(event) : E_FAIL;
            delegated_ = SUCCEEDED(hr);
            return hr;
        }
        // Set before the action runs: from here on test() returns early, so an armed drag code
        // survives for the moves that follow.
        pressed_ = true;
        press(*event);
        return S_OK;
    }

    HRESULT process(const ViewInputEvent* event) override
    {
        if (delegated_ && doubleClick_)
            return doubleClick_->process(event);
        return S_FALSE;
    }

    HRESULT end(IUnknown* view) override
    {
        if (delegated_) {
            // Cleared before the call, so the handler is ready for the next run whatever the other
            // one returns.
            delegated_ = false;
            return doubleClick_ ? doubleClick_->end(view) : S_OK;
        }
        pressed_ = false;
        return S_OK;
    }

    HRESULT attach(IUnknown*) override { return S_OK; }
    HRESULT detach(IUnknown*) override { return S_OK; }
    bool wantsCapture() override { return false; }

    HRESULT getCursor(IUnknown*, std::uint32_t* cursor, std::uint32_t* priority) override
    {
        if (!cursor || !priority)
            return E_POINTER;
        // The keys may have changed while the view had no focus.
        (void)updateModifiers();
        *cursor = kScenePickCursors[cursorIndex_];
        *priority = kScenePickCursorPriority;
        return S_OK;
    }

    HRESULT onKey(const ViewKeyEvent*) override
    {
        // A key changes no cursor by itself: the view asks again only on a
        // pointer event.
        if (updateModifiers())
            nudgePointer();
        return S_OK;
    }

private:
    // Whether the cursor index changed.
    bool updateModifiers()
    {
        // Without an input source this is index 0. Comparing indices and not raw modifiers means
        // that a repeated Ctrl key, or a key other than Ctrl and Shift, reports no change.
        const std::uint32_t index = scenePickCursorIndex(seams_.input ? seams_.input->modifiers() : 0);
        const bool changed = index != cursorIndex_;
        cursorIndex_ = index;
        return changed;
    }

    void nudgePointer()
    {
        if (seams_.nudgePointer) {
            seams_.nudgePointer();
            return;
        }
        const AppServices services = this->services();
        Holder<IWidgetManager> manager;
        if (SUCCEEDED(getSceneWidgetManager(services.views.get(), manager.put())))
            manager->nudgePointer();
    }

    // A host that is an IViewWindow counts as exclusive whatever its mode, so the mode is asked
    // only of other hosts. A null host counts as free.
    static bool exclusiveHost(IUnknown* host)
    {
        if (!host)
            return false;
        if (borrowInterface<IViewWindow>(host))
            return true;
        IExclusiveModeState* mode = borrowInterface<IExclusiveModeState>(host);
        return mode && mode->getModeState() != kNoExclusiveMode;
    }

    // Works out the priority and brings highlight and hover up to date on the way. The caller has
    // already set the priority to 0, so a return before it is written means no claim.
    HRESULT test(const ViewInputEvent& event, std::uint32_t* priority)
    {
        if (exclusiveHost(event.host))
            return S_OK;
        if (pressed_) {
            // The mask accepts the drag codes and nothing else: 0x100001 and 0x100002 both give
            // 0x100000, while SelectCamera (2) gives 0.
            if ((action_ & 0xFFFFFF00u) == 0x100000u && event.kind == ViewInputKind::Move &&
                event.modifiers == kLeftAndControl)
                *priority = kScenePickArmedPriority;
            return S_FALSE;
        }
        Holder<IUnknown> found;
        VM_RETURN_IF_FAILED(pick(event, found));
        if (found && hoverNode_)
            dropHover();
        if (action_ != None)
            *priority = kScenePickArmedPriority;
        const bool capture = seams_.captureActive ? seams_.captureActive(this) : routerCaptureActive();
        if (capture) {
            *priority = 0;
            if (found.get() != picked_.get())
                setHighlight(nullptr);
            return S_OK;
        }
        // Objects are compared by address. This works because pickedOrNew hands back picked_
        // itself for the same element, so the highlight is set only when the pointer reaches
        // something else. An empty result clears both.
        if (found.get() != picked_.get()) {
            picked_ = std::move(found);
            setHighlight(picked_.get());
        }
        return S_OK;
    }

    // Arms the action of the event over what lies under it; `found` gets
    // the picked camera, control point or constraint (or stays empty).
    HRESULT pick(const ViewInputEvent& event, Holder<IUnknown>& found)
    {
        // Reset first, so a failed pick leaves no action from an earlier event armed.
        action_ = None;
        ScenePickHit hit;
        VM_RETURN_IF_FAILED(seams_.pick ? seams_.pick(&event, &hit) : pickViewScene(&event, &hit));
        if (!hit.node) {
            if (isLeftClick(event))
                action_ = ClearSelection;
            return S_OK;
        }
        const char16_t* name = hit.node->getName();
        if (hit.kind == kCameraCloudKind) {
            VM_RETURN_IF_FAILED(pickedOrNew<ICameraSet>(hit.element, makeCameraSet, found));
            // With left and Ctrl the press arms DragImage; a left click arms SelectCamera whatever
            // the keys. A plain left press arms None, so it gets priority 0 and stays free for
            // other handlers.
            action_ = isCtrlPress(event) ? DragImage : isLeftClick(event) ? SelectCamera : None;
        } else if (sameName(name, kControlPointNodeName)) {
            VM_RETURN_IF_FAILED(pickedOrNew<IControlPointSet>(hit.element, makeControlPointSet, found));
            action_ = isCtrlPress(event) ? DragControlPoint : isLeftClick(event) ? SelectControlPoint : None;
        } else if (sameName(name, kConstraintNodeName)) {
            VM_RETURN_IF_FAILED(pickedOrNew<IConstraintSet>(hit.element, makeConstraintSet, found));
            action_ = isLeftClick(event) ? SelectConstraint : None;
        } else {
            action_ = isLeftClick(event) ? SelectHovered : None;
            // The found object stays empty on this path: the node itself is the target, kept in
            // hoverNode_ and not in picked_.
            hover(hit.node);
        }
        return S_OK;
    }

    // Keeps one object per element while the pointer rests on it. Moving within camera 7 returns
    // the same set each time; moving on to camera 8 makes a new one, and test() sees the change by
    // its address.
    template <class Set>
    HRESULT pickedOrNew(std::uint32_t element, HRESULT (*make)(std::uint32_t, IUnknown**), Holder<IUnknown>& found)
    {
        if (namesElement<Set>(picked_.get(), element)) {
            found = picked_;
            return S_OK;
        }
        return make(element, found.put());
    }

    // Staying on the node returns early, so its flag is not switched off and on at every move.
    // Otherwise the old node is cleared first, so this handler marks at most one node.
    void hover(ISceneNode* node)
    {
        if (hoverNode_.get() == node)
            return;
        dropHover();
        hoverNode_.retain(node);
        setHoverFlag(node, true);
    }

    void dropHover()
    {
        if (hoverNode_)
            setHoverFlag(hoverNode_.get(), false);
        hoverNode_.reset();
    }

    bool routerCaptureActive()
    {
        const AppServices services = this->services();
        ISceneViews* views = services.views.get();
        IViewInputRouter* router = views ? borrowInterface<IViewInputRouter>(views->navigationHost(0)) : nullptr;
        IViewInputHandler* active = router ? router->getActiveHandler() : nullptr;
        return active && active != static_cast<IViewInputHandler*>(this);
    }

    void setHighlight(IUnknown* object)
    {
        const AppServices services = this->services();
        Holder<IHighlightHolder> holder;
        if (services.selection && SUCCEEDED(services.selection->GetHighlightHolder(holder.put())) && holder)
            (void)holder->Set(object);
    }

    // Without a readable selection the answer is true and nothing gets cleared. An object that
    // gives no IObjectSelection counts as not empty, so it can still be cleared.
    bool selectionEmpty()
    {
        const AppServices services = this->services();
        Holder<ISelectionHolder> holder;
        Holder<IUnknown> current;
        if (!services.selection || FAILED(services.selection->GetSelectionHolder(holder.put())) || !holder ||
            FAILED(holder->Get(current.put())) || !current)
            return true;
        IObjectSelection* selection = borrowInterface<IObjectSelection>(current.get());
        return selection && selection->Count() == 0;
    }

    void press(const ViewInputEvent& event)
    {
        // (3 with Shift) + (1 with Ctrl): Ctrl+Shift toggles.
        const std::uint32_t mode = selectionModeFromFlags(event.modifiers);
        switch (action_) {
        case SelectCamera:
            selectCamera(mode);
            break;
        case SelectHovered:
            if (hoverNode_)
                (void)postSelectionByKind(hoverNode_.get(), mode);
            break;
        case SelectControlPoint:
            if (onlyId<IControlPointSet>(picked_.get()) >= 0)
                (void)postSelectionByKind(picked_.get(), mode);
            break;
        case SelectConstraint:
            // No mode is passed here, so Ctrl and Shift make no difference for a constraint.
            if (onlyId<IConstraintSet>(picked_.get()) >= 0)
                (void)postSelectionFromObject(picked_.get());
            break;
        case ClearSelection:
            // A click that misses with Ctrl or Shift held leaves the selection as it is, and an
            // already empty selection gets no command.
            if (!(event.modifiers & (ViewInputModifier::Shift | ViewInputModifier::Control)) && !selectionEmpty())
                (void)postClearSelection();
            break;
        case DragImage:
            if (const std::int64_t id = onlyId<ICameraSet>(picked_.get()); id >= 0)
                (void)beginImageDrag(event.host, static_cast<std::uint32_t>(id));
            break;
        case DragControlPoint:
            if (const std::int64_t id = onlyId<IControlPointSet>(picked_.get()); id >= 0)
                (void)beginControlPointDrag(event.host, static_cast<std::uint32_t>(id));
            break;
        default:
            break;
        }
    }

    // Posts its commands as one group. With mode 0, no digit gives slot 0 and changes both
    // selection and editor; digit 3 gives slot 2 and also changes both; digit 1 gives -1, which
    // skips the selection and is clamped to slot 0 for the editor. Another mode changes the
    // selection only.
    void selectCamera(std::uint32_t mode)
    {
        const std::int64_t id = onlyId<ICameraSet>(picked_.get());
        if (id < 0)
            return;
        const auto camera = static_cast<std::uint32_t>(id);
        const AppServices services = this->services();
        GUID component{};
        if (services.components)
            (void)services.components->getCurrentComponentId(&component);
        Holder<ICameraSet> set;
        if (FAILED(createIdSet(set.put(), 1, &camera, component)))
            return;
        Holder<ITaskExecutor> queue;
        if (!services.queues || FAILED(services.queues->getTaskExecutor(queue.put())) || !queue)
            return;
        // The exits for missing data lie before this point; once the group has begun, every path
        // reaches EndGroup.
        if (FAILED(queue->BeginGroup(kSetObjectGroupName)))
            return;
        const std::int32_t slot = scenePickEditorSlot(seams_.input);
        if (mode != 0) {
            (void)postSelectionByKind(set.get(), mode);
        } else {
            // '1' keeps the selection; no key and '2' to '4' replace it.
            // Only with a digit key held does a click on the camera a slot
            // shows empty it: a plain click always leaves it in slot 0.
            if (slot >= 0)
                (void)postSelectionByKind(set.get(), 0);
            (void)toggleEditorTool(services, camera, static_cast<std::uint32_t>(std::max(slot, 0)), slot != 0);
        }
        (void)queue->EndGroup();
    }

    // The services given, or those of the context registered now.
    AppServices services() const { return services_ ? services_ : registeredContextServices(); }

    AppServices services_;
    ScenePickSeams seams_;
    Holder<IViewInputHandler> doubleClick_;
    bool deferring_ = false;
    // True from a successful double-click begin to the matching end; process and end use it to
    // route their calls.
    bool delegated_ = false;
    Holder<ISceneNode> hoverNode_;
    // A one-element set for the camera, control point or constraint picked, or empty; press()
    // reads the id from it.
    Holder<IUnknown> picked_;
    std::uint32_t action_ = None;
    bool pressed_ = false;
    std::uint32_t cursorIndex_ = 0;
};

HRESULT makeHandler(IViewInputHandler** out, const AppServices& services, ScenePickSeams seams,
                    IViewInputHandler* doubleClick, bool deferring)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<IViewInputHandler, ScenePickHandler>(out, services, std::move(seams), doubleClick, deferring);
}

} // namespace

// Both -1 and 0 end up as slot 0; they differ so that selectCamera can tell digit 1 from no digit.
// Higher digits give the digit less one, so 4 becomes 3.
std::int32_t scenePickEditorSlot(const IInputState* input)
{
    const std::uint32_t digit = heldDigitKey(input);
    if (digit == 1)
        return -1;
    return digit == 0 ? 0 : static_cast<std::int32_t>(digit) - 1;
}

// Ctrl decides first and Shift refines it: Ctrl with Shift gives 2, which getCursor turns into
// cursor 369. Other modifier bits are ignored.
std::uint32_t scenePickCursorIndex(std::uint32_t modifiers)
{
    const bool control = modifiers & kModifierControl;
    const bool shift = modifiers & kModifierShift;
    if (control)
        return shift ? 2 : 1;
    return shift ? 3 : 0;
}

HRESULT beginImageDrag(IUnknown*, std::uint32_t) { return E_NOTIMPL; }
HRESULT beginControlPointDrag(IUnknown*, std::uint32_t) { return E_NOTIMPL; }

HRESULT createScenePickHandler(IViewInputHandler** out, const AppServices& services, ScenePickSeams seams,
                               IViewInputHandler* doubleClick)
{
    return makeHandler(out, services, std::move(seams), doubleClick, false);
}

HRESULT createDeferringScenePickHandler(IViewInputHandler** out, const AppServices& services, ScenePickSeams seams,
                                        IViewInputHandler* doubleClick)
{
    return makeHandler(out, services, std::move(seams), doubleClick, true);
}

} // namespace vm
