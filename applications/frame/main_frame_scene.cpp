// The main frame's share of the 3-D view: the active view, the projection
// presets, the view's commands (grid, reset, presets, framing, pivot,
// clipping box, suggestions, render modes) and its own keys.
#include "applications/frame/main_frame.h"

#include "applications/app/context/application_context.h"
#include "applications/app/context/scene_paths.h"
#include "applications/app/jobs/common/framing_commands.h"
#include "applications/app/jobs/common/scene_widget_manager.h"
#include "applications/app/jobs/model/clip_box_commands.h"
#include "applications/app/project/component_view_state.h"
#include "applications/app/project/model_document_lookup.h"
#include "applications/app/services/navigation_handler_factory.h"
#include "applications/app/services/pivot_stand_in.h"
#include "applications/frame/control_point_placement_wiring.h"
#include "applications/frame/main_frame_point_selection.h"
#include "applications/frame/ribbon_bar.h"
#include "applications/frame/scene_display_bindings.h"
#include "applications/frame/scene_view_widget.h"
#include "applications/render/scene/scene_interfaces.h"
#include "applications/render/tools/selection_frame_source.h"
#include "applications/render/tools/view_projection_command.h"
#include "applications/ui/control_point_placement_tool.h"
#include "applications/ui/pane_layouts.h"
#include "applications/ui/qt/context_view_widget.h"
#include "applications/ui/qt/qt_virtual_keys.h"
#include "applications/ui/scene_key_commands.h"
#include "applications/ui/scene_render_modes.h"
#include "applications/ui/scene_view_commands.h"
#include "applications/ui/scene_view_keys.h"

#include <QPointer>

namespace vm {

namespace {

// The 3-D view's commands.
constexpr std::uint32_t kCommandShowGrid = 32885;
// Also the ribbon combo's id: applyProjectionPreset writes its index under kCommandViewPreset and
// the preset command reads it back, so both must use the same constant.
constexpr std::uint32_t kCommandResetView = 33069;
constexpr std::uint32_t kCommandViewPreset = 33070;

} // namespace

// Prefers the active pane and falls back to the pane findOnlySceneView names. The result is
// borrowed from the widget and may be null, so callers ask again for each command instead of
// keeping it.
SceneView3D* MainFrame::activeSceneView() const
{
    // A pane counts when the layout places it, its current type is the 3-D view and its client
    // widget really is a SceneViewWidget. A hidden pane may still hold a view, hence the placement
    // test.
    auto sceneOf = [this](std::int32_t index) -> SceneView3D* {
        panes::ContextView* window = pane(index);
        if (!window || !placesPane(index) || window->pane().currentViewType() != kSceneViewType)
            return nullptr;
        auto* widget = qobject_cast<SceneViewWidget*>(window->clientWidget());
        return widget ? &widget->view() : nullptr;
    };
    if (SceneView3D* active = sceneOf(activePane()))
        return active;
    // The fallback index passes the same three checks, so it cannot bring in a view that is not on
    // show.
    return sceneOf(findOnlySceneView());
}

// Bundles what the control point placement tool needs from the window. The callbacks hold the
// frame weakly, but the input pointer refers to the frame's own state, so it must not be used
// after the frame is gone.
ControlPointPlacementWindow MainFrame::placementToolWindow()
{
    ControlPointPlacementWindow window;
    const QPointer<MainFrame> self(this);
    window.sceneWidgetOf = [self](IUnknown* host) -> QWidget* {
        Holder<IUnknown> identity;
        // COM identity holds for IUnknown alone: two interface pointers to one object may differ,
        // but their IUnknown pointers are equal. Both sides are therefore queried for IUnknown
        // before they are compared.
        if (!self || !host || FAILED(host->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(identity.put()))))
            return nullptr;
        for (std::int32_t i = 0; i < kLayoutPaneCount; ++i) {
            panes::ContextView* pane = self->pane(i);
            if (!pane || !self->placesPane(i) || pane->pane().currentViewType() != kSceneViewType)
                continue;
            auto* widget = qobject_cast<SceneViewWidget*>(pane->clientWidget());
            IViewHost* viewHost = widget ? widget->view().viewHost() : nullptr;
            // Declared inside the loop so that each pane starts with an empty holder and the
            // reference to the previous view is released.
            Holder<IUnknown> viewIdentity;
            if (viewHost &&
                SUCCEEDED(viewHost->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(viewIdentity.put()))) &&
                viewIdentity.get() == identity.get())
                return widget;
        }
        return nullptr;
    };
    window.redrawPanes = [self] {
        // Covers unplaced panes too. The weak pointer is tested on each round, so a frame that has
        // gone ends the loop at once.
        for (std::int32_t i = 0; self && i < kLayoutPaneCount; ++i)
            if (panes::ContextView* pane = self->pane(i)) {
                // update() only schedules a repaint, and Qt merges repeated requests, so calling
                // this often costs little. The client widget is asked separately because it paints
                // its own surface.
                pane->update();
                if (QWidget* client = pane->clientWidget())
                    client->update();
            }
    };
    window.timers = setup_.timers;
    window.input = &inputState();
    window.deviceCurrent = setup_.deviceCurrent;
    window.panes = placementPanePort();
    return window;
}

// Shared by the keypad keys and the ribbon's preset command. S_FALSE means there was nothing to
// do: an index without a projection, a view without a target or no context.
HRESULT MainFrame::applyProjectionPreset(SceneView3D& view, int index)
{
    // The sign is tested before the cast: index -1 gives projection 0 and returns S_FALSE below,
    // where a bare cast would ask for preset 4294967295.
    const std::uint32_t projection = index >= 0 ? presetProjection(static_cast<std::uint32_t>(index)) : 0;
    if (projection == 0 || !view.target() || !setup_.context)
        return S_FALSE;
    // Keeps the combo in step when the preset came from the keypad: key 3 selects entry 3 there.
    // When the command came from the ribbon, this writes back the index just read.
    if (ribbon_)
        ribbon_->setComboIndex(kCommandViewPreset, index);
    Holder<ITaskExecutor> main;
    VM_RETURN_IF_FAILED(setup_.context->getTaskExecutor(main.put()));
    // Without a pivot the command keeps the distance to the origin.
    Holder<IUnknown> pivotObject;
    // Stays empty if the context has no pivot or the pivot lacks this interface; the command is
    // then posted with null.
    Holder<ISelectionFrameSource> pivot;
    if (SUCCEEDED(setup_.context->getPivot(pivotObject.put())) && pivotObject)
        (void)pivotObject.queryTo(pivot);
    return postSetViewCameraProjectionCommand(main.get(), view.target(), pivot.get(), projection);
}

// Fills commands_ in steps and stops at the first failure, leaving the commands added so far in
// place. The context must be set by now, because the display bindings at the end dereference it.
HRESULT MainFrame::registerSceneViewCommands()
{
    QPointer<MainFrame> frame(this);
    // Looks the node up anew at each use, so a grid that is replaced or removed with its scene is
    // never held on to. The holder is empty without frame, context, scene or node.
    auto grid = [frame]() -> Holder<ISceneNode> {
        Holder<ISceneNode> node;
        IRenderScene* scene = frame && frame->setup_.context ? frame->setup_.context->renderScene() : nullptr;
        if (scene)
            (void)scene->findNodeByPath(u"grid", node.put());
        return node;
    };
    const Command commands[] = {
        {kCommandShowGrid, "ID_SCENE_GRID",
         [grid] {
             Holder<ISceneNode> node = grid();
             if (!node)
                 return S_FALSE;
             // The exclusive or flips the Hidden bit and leaves the node's other display flags as
             // they are.
             return node->setDisplayFlags(node->getDisplayFlags() ^ NodeDisplayFlags::Hidden);
         },
         [grid] {
             Holder<ISceneNode> node = grid();
             // Enabled while the node exists and checked while it is not hidden; with no node both
             // are false, and the second test does not touch the null holder.
             return CommandState{node != nullptr, node && !(node->getDisplayFlags() & NodeDisplayFlags::Hidden)};
         }},
        {kCommandResetView,
         "ID_SCENEVIEW_RESET",
         [frame] {
             SceneView3D* view = frame ? frame->activeSceneView() : nullptr;
             return view ? frame->resetSceneView(*view) : S_FALSE;
         },
         {}},
        {kCommandViewPreset,
         "ID_SCENEVIEW_PRESET",
         [frame] {
             SceneView3D* view = frame ? frame->activeSceneView() : nullptr;
             if (!view || !frame->ribbon_)
                 return S_FALSE;
             // The command carries no argument, so the chosen preset is read from the ribbon's
             // combo, where a selection has already been stored.
             return frame->applyProjectionPreset(*view, frame->ribbon_->comboIndex(kCommandViewPreset));
         },
         {}},
    };
    // An id that is already registered keeps its command, so whoever registers first wins and a
    // repeated call does not fail on duplicates.
    for (const Command& command : commands)
        if (!commands_.find(command.id))
            VM_RETURN_IF_FAILED(commands_.add(command));
    VM_RETURN_IF_FAILED(registerRenderModeCommands());
    VM_RETURN_IF_FAILED(registerSceneActionCommands());
    VM_RETURN_IF_FAILED(registerCameraSelectionCommands());
    VM_RETURN_IF_FAILED(registerPointSelectionCommands(commands_, pointSelectionHooks()));
    VM_RETURN_IF_FAILED(registerOpenPanelsCommand());
    // Kept as a member so that the bindings live on after registration.
    sceneDisplay_ = std::make_unique<SceneDisplayBindings>(*setup_.context, ribbon_);
    return sceneDisplay_->registerCommands(commands_);
}

namespace {

// Whether the entry's metadata holds a clip box (of any shape: a damaged
// one can still be cleared).
bool holdsClipBox(IComponentEntry* entry)
{
    Holder<IMetadataContainer> metadata;
    Holder<IEntity> box;
    return entry && SUCCEEDED(entry->getMetadata(metadata.put())) && metadata &&
           SUCCEEDED(metadata->Get(kClipBoxKey, box.put())) && box;
}

} // namespace

// Takes a snapshot of the state that decides which scene commands are enabled or checked. Without
// a context just the suggestions setting is filled in, and the rest keeps its defaults.
SceneCommandScene MainFrame::sceneCommandScene() const
{
    SceneCommandScene scene;
    scene.accommodateSuggestions = accommodateViewsToSuggestions();
    ApplicationContext* context = setup_.context;
    if (!context)
        return scene;
    Holder<IComponentItem> active;
    // Tie points alone are enough; the active item is asked for when they are switched off.
    scene.somethingToClip = context->getSceneSwitch(SceneSwitch::TiePoints) ||
                            (SUCCEEDED(context->getActiveItem(active.put())) && active);
    Holder<IComponentEntry> current;
    scene.hasCurrentComponent = SUCCEEDED(context->getComponent(-1, current.put())) && current;
    // The entry may be null here, when no component was found; holdsClipBox tests for that before
    // it reads the metadata.
    scene.hasClipBox = holdsClipBox(current.get());
    if (IRenderScene* render = context->renderScene()) {
        Holder<ISceneNode> node;
        scene.pivotPlaced = SUCCEEDED(render->findNodeByPath(kPlacedPivotPath, node.put())) && node;
        // Emptied before the holder is used again, so the region box lookup cannot succeed on the
        // pivot node found just before.
        node.reset();
        scene.regionBoxExists = SUCCEEDED(render->findNodeByPath(kRegionBoxPath, node.put())) && node;
    }
    scene.clippingBoxActive = isSceneToolActive(context, kClippingBoxTool);
    return scene;
}

// The scene commands' work that exists: framing and the pivot's centre
// through the framing commands over the context's pivot; the pivot's
// removal and the clipping box wait for the widgets.
class MainFrame::SceneActions final : public SceneViewActions {
public:
    // Holds a plain reference, which is sound because the frame owns this object through
    // sceneActions_.
    explicit SceneActions(MainFrame& frame) : frame_(frame) {}
    HRESULT frameScene(IViewCamera* camera, bool all) override
    {
        SceneView3D* view = frame_.activeSceneView();
        FramingContext framing;
        if (!view || !view->target() || !frame_.setup_.context)
            return S_FALSE;
        // Built for each call, so framing works with the pivot and scene of the moment and not
        // with those present at registration.
        VM_RETURN_IF_FAILED(makeFramingContext(AppServices(*frame_.setup_.context), frame_.setup_.context, &framing));
        const RenderViewBlock* block = view->target()->getViewBlock();
        // A missing block or a zero side becomes 1, so the framing never gets a zero width or
        // height: a minimised 1920 x 0 view is framed as 1920 x 1.
        const std::uint32_t width = block && block->width ? block->width : 1;
        const std::uint32_t height = block && block->height ? block->height : 1;
        return vm::frameScene(framing, camera, width, height, all);
    }
    HRESULT centerPivot(IViewCamera* camera) override
    {
        FramingContext framing;
        if (!frame_.setup_.context)
            return S_FALSE;
        VM_RETURN_IF_FAILED(makeFramingContext(AppServices(*frame_.setup_.context), frame_.setup_.context, &framing));
        return vm::centerPivot(framing, camera);
    }
    HRESULT removePivot(const char16_t* group) override { return pending_.removePivot(group); }
    HRESULT setClippingBox() override { return withServices(startClippingBoxSet); }
    // A null transform is a valid argument: the clear command passes nullptr, and it goes on to
    // submitClippingBoxUpdate unchanged.
    HRESULT updateClippingBox(const float* transform) override
    {
        return withServices(
            [transform](const AppServices& services) { return submitClippingBoxUpdate(services, transform); });
    }
    HRESULT editClippingBox() override { return withServices(toggleClippingBoxEditing); }
    HRESULT deactivateToolLevel(std::int32_t level) override
    {
        // Negative levels are refused before the cast, which would turn -1 into 4294967295.
        if (level < 0 || !frame_.setup_.context)
            return S_FALSE;
        return deactivateSceneTools(frame_.setup_.context, static_cast<std::uint32_t>(level));
    }

private:
    // Runs the action with services made for this one call. The action gets a temporary, so it
    // must not keep a reference to it.
    template <class Action>
    HRESULT withServices(Action&& action)
    {
        return frame_.setup_.context ? action(AppServices(*frame_.setup_.context)) : S_FALSE;
    }

    MainFrame& frame_;
    PendingSceneViewActions pending_;
};

// The hooks outlive this call and may be run late, so each one tests the weak frame pointer and
// falls back to null or to doing nothing.
PointSelectionFrameHooks MainFrame::pointSelectionHooks()
{
    QPointer<MainFrame> frame(this);
    PointSelectionFrameHooks hooks;
    hooks.context = [frame]() -> ApplicationContext* { return frame ? frame->setup_.context : nullptr; };
    hooks.heldKeys = [frame]() -> std::uint32_t { return heldViewModifiers(frame ? &frame->inputState() : nullptr); };
    hooks.postHelp = [frame](const char16_t* page) {
        if (frame)
            frame->postHelp(page);
    };
    return hooks;
}

// Creates the actions object, then registers a table of thin handlers that forward to it. Most
// handlers share act and camera, which resolve the frame and the active view at the time of the
// call.
HRESULT MainFrame::registerSceneActionCommands()
{
    namespace C = SceneViewCommand;
    // Must come before the commands are added, since act dereferences sceneActions_ without a
    // test.
    sceneActions_ = std::make_unique<SceneActions>(*this);
    QPointer<MainFrame> frame(this);
    // The active 3-D view's camera, or null.
    auto camera = [frame]() -> IViewCamera* {
        SceneView3D* view = frame ? frame->activeSceneView() : nullptr;
        return view ? view->camera() : nullptr;
    };
    // Calls the action while the frame exists and answers S_FALSE afterwards. Handlers capture act
    // by value, since they outlive this function.
    auto act = [frame](auto&& action) -> HRESULT { return frame ? action(*frame->sceneActions_) : S_FALSE; };
    const Command commands[] = {
        {C::FrameSelection, "ID_SCENEVIEW_FRAMESELECTION",
         [act, camera] { return act([&](SceneViewActions& a) { return a.frameScene(camera(), false); }); }},
        {C::FrameAll, "ID_SCENEVIEW_FRAMEALL",
         [act, camera] { return act([&](SceneViewActions& a) { return a.frameScene(camera(), true); }); }},
        {C::CenterPivot, "ID_SCENEVIEW_CENTERPIVOT",
         [act, camera] { return act([&](SceneViewActions& a) { return a.centerPivot(camera()); }); }},
        {C::HidePivot, "ID_SCENEVIEW_HIDEPIVOT",
         [act] { return act([](SceneViewActions& a) { return a.removePivot(kReconstructionGroup); }); }},
        {C::ClippingBox, "ID_SCENEVIEW_BOXFILTER",
         [frame, act] {
             // The help page is posted first, so it is requested whether or not setting the box
             // then succeeds.
             if (frame)
                 frame->postHelp(kClippingBoxHelpPage);
             return act([](SceneViewActions& a) { return a.setClippingBox(); });
         }},
        {C::ClipToRegion, "ID_SCENEVIEW_CLIP_TO_RECONTRUCTION_REGION",
         [frame] {
             ApplicationContext* context = frame ? frame->setup_.context : nullptr;
             // Without a region box in the scene there is nothing to copy, and the handler ends
             // quietly with S_FALSE.
             if (!context || !hasSceneNode(context->renderScene(), kRegionBoxPath))
                 return S_FALSE;
             return clippingBoxFromReconstructionRegion(AppServices(*context));
         }},
        {C::EditClippingBox, "ID_SCENEVIEW_CLIP_EDIT",
         [frame] { return frame ? runEditClippingBox(*frame->sceneActions_, frame->sceneCommandScene()) : S_FALSE; }},
        {C::ClearClippingBox, "ID_SCENEVIEW_BOXFILTER_CLEAR",
         [act] { return act([](SceneViewActions& a) { return a.updateClippingBox(nullptr); }); }},
        {C::Suggestions, "ID_SCENEVIEW_SUGGESTIONS", [] { return S_OK; }},
        {C::AccommodateSuggestions, "ID_SCENEVIEW_DO_ACCOMMODATE_SUGGESTIONS",
         [] {
             setAccommodateViewsToSuggestions(!accommodateViewsToSuggestions());
             return S_OK;
         }},
        {C::DontAccommodateSuggestions, "ID_SCENEVIEW_DONT_ACCOMMODATE_SUGGESTIONS",
         [] {
             setAccommodateViewsToSuggestions(!accommodateViewsToSuggestions());
             return S_OK;
         }},
    };
    // Iterates by value because the table is const and each entry still needs its update function
    // before it is moved into the registry.
    for (Command command : commands) {
        // A command registered earlier is skipped whole and so keeps its own handler and its own
        // update function.
        if (commands_.find(command.id))
            continue;
        const std::uint32_t id = command.id;
        // One update function serves the whole table: the id selects the rule and
        // sceneCommandScene gives a fresh snapshot. It runs at each state query, with its node and
        // metadata lookups, so that code should stay cheap.
        command.update = [frame, id] {
            return frame ? sceneViewCommandState(id, frame->sceneCommandScene()) : CommandState{false, -1};
        };
        VM_RETURN_IF_FAILED(commands_.add(std::move(command)));
    }
    return S_OK;
}

// Returns true when the key is used up and false when others should still get it. The order
// matters: keypad presets, Alt, Escape, camera keys, then command letters, so an earlier meaning
// hides a later one.
bool MainFrame::handleSceneViewKey(SceneViewWidget& widget, int key, Qt::KeyboardModifiers modifiers)
{
    // The keypad's 0 to 7 choose the projection presets; the router's tools
    // still see them.
    if ((modifiers & Qt::KeypadModifier) && key >= Qt::Key_0 && key <= Qt::Key_7) {
        (void)applyProjectionPreset(widget.view(), key - Qt::Key_0);
        // Keypad 5 applies preset 5 and still returns false. This branch stands before the Alt
        // test, so Alt with a keypad digit chooses a preset too.
        return false;
    }
    // Alt combinations are left to the rest of the window, such as menu shortcuts.
    if (modifiers & Qt::AltModifier)
        return false;
    const std::uint32_t code = virtualKeyOf(key, modifiers);
    if (!isSceneViewKey(code))
        return false;
    // Escape is used up even when no tool was active or sceneActions_ does not exist yet.
    if (code == kSceneEscapeKey) {
        if (sceneActions_)
            (void)sceneActions_->deactivateToolLevel(1);
        return true;
    }
    if (setup_.context) {
        SceneView3D& view = widget.view();
        // The host and its lambda refer to the local view reference, so they must not be kept
        // beyond this call.
        AppSceneCameraKeyHost host(AppServices(*setup_.context), [&view] { return view.paneCursorIndex(); });
        // Camera keys get the first chance; a key they decline falls through to the command
        // lookup.
        if (onSceneCameraKey(view.follow(), host, code, (modifiers & Qt::ShiftModifier) != 0))
            return true;
    }
    // A letter runs its command as the ribbon does; a disabled or pending
    // one does nothing.
    if (const std::uint32_t command = sceneKeyCommand(code, (modifiers & Qt::ShiftModifier) != 0,
                                                      (modifiers & Qt::ControlModifier) != 0))
        (void)commands_.invoke(command);
    // A view key counts as handled even if it maps to no command or its command failed; the invoke
    // result is dropped on purpose.
    return true;
}

// Gathers what the render mode buttons depend on. Without a context the defaults are returned, and
// without an active model the two model fields keep theirs.
RenderModeScene MainFrame::renderModeScene() const
{
    RenderModeScene scene;
    ApplicationContext* context = setup_.context;
    if (!context)
        return scene;
    scene.currentMode = context->currentRenderMode();
    scene.gpuHeavyProcessing = context->gpuHeavyProcessing();
    Holder<IModelDocument> model;
    if (SUCCEEDED(findActiveModelDocument(static_cast<IComponentStore*>(context), model.put())) && model) {
        scene.hasActiveModel = true;
        // Either of the two completeness tests is enough for the model to count as painted.
        scene.activeModelPainted = model->isCompleteA() || model->isCompleteB();
    }
    return scene;
}

// Registers one command per name, with consecutive ids starting at FirstCommand.
HRESULT MainFrame::registerRenderModeCommands()
{
    // The position in this array is the offset of the command id, so the order must match the ids:
    // index 2, the textured mode, becomes FirstCommand + 2. A new name has to go where its id
    // falls.
    static const char* const kNames[] = {"ID_RENDERMODE_POINTS", "ID_RENDERMODE_SOLID", "ID_RENDERMODE_TEXTURED"};
    QPointer<MainFrame> frame(this);
    for (std::uint32_t i = 0; i < std::size(kNames); ++i) {
        const std::uint32_t id = SceneRenderModes::FirstCommand + i;
        // Worked out once and captured by value, so the handler and the update function of a
        // button speak of the same mode.
        const std::uint32_t mode = renderModeOfCommand(id);
        if (commands_.find(id))
            continue;
        VM_RETURN_IF_FAILED(commands_.add(
            {id, kNames[i],
             [frame, mode] {
                 // The mode is submitted to the context and not set here; the buttons follow once
                 // currentRenderMode reports it.
                 return frame && frame->setup_.context ? frame->setup_.context->submitRenderMode(mode) : S_FALSE;
             },
             [frame, mode] {
                 if (!frame)
                     return CommandState{false, false};
                 // Takes a new snapshot for each button at each query, so a change of mode or
                 // model shows at the next update without any notification.
                 const RenderModeButtonState state = renderModeButtonState(mode, frame->renderModeScene());
                 return CommandState{state.enabled, state.checked};
             }}));
    }
    return S_OK;
}

} // namespace vm
