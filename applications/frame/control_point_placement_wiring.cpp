/*
 * Builds the port through which the control point placement tool reaches the stores, the scene,
 * the panes and the leave timer, and puts that tool into the main view's input routing.
 * windowPlacementPort fills the port in groups of lambdas; the marker and pane groups fall back to
 * unimplemented members when the window cannot support them. ControlPointPlacementWiring::open
 * adds a handler set to the router and installs a hook: switching on starts a tool with a freshly
 * built port, switching off posts a stop task. The hook and its callbacks hold the shared State
 * weakly, so they do nothing once the wiring is gone. close undoes open and has to run while the
 * context is still alive.
 */
#include "applications/frame/control_point_placement_wiring.h"

#include "applications/app/context/application_context.h"
#include "applications/app/context/notification_posting.h"
#include "applications/app/context/scene_paths.h"
#include "applications/app/jobs/controlpoints/measurement_commands.h"
#include "applications/app/jobs/suggestions/suggestion_commit.h"
#include "applications/app/project/component_point_content.h"
#include "applications/app/services/scene_navigation_factory.h"
#include "applications/core/math/matrix.h"
#include "applications/core/selection/id_set.h"
#include "applications/core/selection/object_selection.h"
#include "applications/frame/control_point_tool_wiring.h"
#include "applications/frame/scene_pick_wiring.h"
#include "applications/render/tools/navigation_handlers.h"
#include "applications/ui/context_view.h"
#include "applications/ui/control_point_camera_choice.h"
#include "applications/ui/control_point_pick_mode.h"
#include "applications/ui/frame_support.h"
#include "applications/ui/scene_view_commands.h"

#include <QPointer>
#include <QWidget>

#include <cmath>
#include <utility>
#include <vector>

namespace vm {

namespace {

// The display flag that hides a scene node.
constexpr std::uint32_t kHiddenNodeFlag = 0x2;
constexpr std::uint32_t kHintFlags = 2;
constexpr std::int32_t kHintKind = 0;
// setRelationsHidden looks the node up by this full path, while removeRelations goes by parent
// path and child name, so moving the node means changing both.
constexpr char16_t kSuggestedRelationPath[] = u"reconstruction\\geometry\\suggestedCameraRelations";

// Null when there are no stores; callers test the result before they lock or query it.
IControlPointStore* storeOf(const AppServices& services)
{
    return services.stores ? services.stores->controlPointStore() : nullptr;
}

// Null without a views service. It is asked again on each port call rather than stored, so the
// port holds no scene pointer of its own.
IRenderScene* sceneOf(const AppServices& services) { return services.views ? services.views->renderScene() : nullptr; }

// The leave timer: the rectangle of the view's widget on the screen at
// the start, and the ticks handed to the tool as its application event.
class LeaveTimer final : public HoverHandler {
public:
    LeaveTimer(ITimerHost* timers, const IInputState* input) : tracker_(timers, input) {}

    HRESULT start(QWidget* widget, IAppEventListener* listener)
    {
        if (!widget)
            return E_FAIL;
        // Screen coordinates, with right and bottom one past the last pixel: a 640 x 480 widget at
        // (100, 50) gives the rectangle 100, 50, 740, 530.
        const QPoint origin = widget->mapToGlobal(QPoint(0, 0));
        const HoverRect rect{origin.x(), origin.y(), origin.x() + widget->width(), origin.y() + widget->height()};
        // A collapsed pane, say of width 0, has right equal to left and is refused before a timer
        // window is made or the listener is stored.
        if (rect.right <= rect.left || rect.bottom <= rect.top)
            return E_INVALIDARG;
        // The timer window is made on the first start that needs it; later starts of the same
        // timer reuse it.
        if (!tracker_.hasTimerWindow())
            VM_RETURN_IF_FAILED(tracker_.createTimerWindow(this));
        // Stored before tracking begins, so that the first tick already finds its receiver.
        listener_ = listener;
        window_ = widget;
        return tracker_.startTracking(rect);
    }
    void stop()
    {
        tracker_.stopTracking();
        // A tick that still arrives after this finds no listener and is dropped. window_ keeps its
        // value, so namesView can still recognise the pane after a stop.
        listener_ = nullptr;
    }
    bool cursorInside() const { return tracker_.isCursorInRect(); }
    // The widget of the last start, as the panes' client switches name it.
    void* window() const { return window_; }

    void onHoverTimer(std::int32_t) override
    {
        if (listener_)
            (void)listener_->onAppEvent(PlacementToolEvent::LeaveTimer, nullptr);
    }

private:
    HoverTracker tracker_;
    // The tool that started the timer: it stops it before it goes.
    IAppEventListener* listener_ = nullptr;
    // Compared by address only and never dereferenced here, so it does not keep the widget alive.
    void* window_ = nullptr;
};

// The map from the geometry node's frame into the region's unit box: the
// box node and the geometry both hang under "reconstruction", so the
// product of the geometry's local matrix and the inverse of the box's
// (row vectors) takes a point across.
HRESULT regionUnitBoxOf(IRenderScene* scene, double toUnitBox[16])
{
    if (!scene)
        return E_UNEXPECTED;
    // No region box is not an error: S_FALSE leaves toUnitBox unwritten. SUCCEEDED is true for
    // S_FALSE as well, so a caller has to compare with S_OK before reading the matrix.
    if (!hasSceneNode(scene, kRegionBoxPath))
        return S_FALSE;
    float box[16];
    float geometry[16];
    VM_RETURN_IF_FAILED(getSceneTransform(scene, kRegionBoxPath, box));
    VM_RETURN_IF_FAILED(getSceneTransform(scene, kSceneGeometryPath, geometry));
    Matrix4 b;
    Matrix4 g;
    // The scene delivers floats; the inversion and the product run on the Matrix4 elements.
    for (int i = 0; i < 16; ++i) {
        b.m[i] = box[i];
        g.m[i] = geometry[i];
    }
    Matrix4 inverse;
    const double determinant = invertMatrix4(b, inverse);
    // A box flattened on one axis, such as a scale of (2, 3, 0), has determinant 0 and no inverse.
    // NaN passes the comparison with 0, which is why the finite test is needed too.
    if (!(determinant != 0.0) || !std::isfinite(determinant))
        return E_INVALIDARG;
    Matrix4 product;
    // The geometry's matrix comes first because row vectors multiply from the left. With the
    // geometry shifted by 5 along x and a box scaled by 10, x = 0 becomes 5 in the shared parent
    // and 0.5 in the box. The transpose below moves the translation from the last row to the last
    // column, elements 3, 7 and 11.
    multiplyMatrix4(g, inverse, product);
    // Row vectors here, a column vector for the test.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            toUnitBox[r * 4 + c] = product(c, r);
    return S_OK;
}

// The one selected point that exists and has no measurements yet, else -1.
std::int32_t emptySelectedPointOf(const AppServices& services)
{
    const std::vector<std::int32_t> selected = selectedControlPointIds(services);
    IControlPointStore* store = storeOf(services);
    // An id of -1 counts as no selection, which keeps it apart from the -1 this function returns
    // for "none".
    if (selected.size() != 1 || selected[0] == -1 || !store)
        return -1;
    // The lock covers the whole use of the record pointer; only the id leaves this scope.
    const ControlPointStoreLock lock(store);
    const std::int32_t index = store->findControlPointById(selected[0]);
    const ControlPoint* point = index >= 0 ? store->controlPointAt(static_cast<std::uint32_t>(index)) : nullptr;
    // A missing list and a list of count 0 mean the same. A point with no measurements but two
    // entries in its suggested list is not empty and yields -1.
    const bool empty = point && (!point->measurements || point->measurements->count == 0) &&
                       (!point->suggested || point->suggested->count == 0);
    return empty ? selected[0] : -1;
}

// Turns the store's current suggestion into measurements of the given point through an undoable
// command. S_FALSE means there was no suggestion and nothing was queued.
HRESULT commitSuggestionOf(const AppServices& services, std::int32_t pointId)
{
    IControlPointStore* store = storeOf(services);
    if (!store)
        return E_FAIL;
    // Declared outside the locked block so that the command survives it and is submitted with the
    // store unlocked.
    Holder<IUndoableCommand> command;
    {
        const ControlPointStoreLock lock(store);
        PointMeasurementList* suggestion = nullptr;
        GUID component = GUID_NULL;
        if (!store->getSuggestionPoint(&suggestion, &component) || !suggestion)
            return S_FALSE;
        // The command copies the record before the lock goes.
        VM_RETURN_IF_FAILED(
            createCommitSuggestedMeasurementsCommand(command.put(), services, pointId, suggestion, component));
    }
    return submitToMainQueue(services.queues.get(), command.get());
}

// The lambdas capture the services by value because the port is used after this function returns.
// They look the store up on each call, so a store that is absent at that moment is handled there.
void fillStoreMembers(ControlPointPlacementPort& port, const AppServices& services)
{
    port.hasCurrentComponent = [services] {
        if (!services.components)
            return false;
        const std::int32_t count = services.components->getComponentCount();
        const std::int32_t current = services.components->currentComponentIndex();
        // Valid indices run from 0 to count - 1: with no components even index 0 is refused, and
        // so is a negative index.
        return current >= 0 && current < count;
    };
    port.autoSuggestions = [services] {
        IPropertySet* settings = services.settings ? services.settings->userSettings() : nullptr;
        // Without settings the suggestions count as on, the same value that is handed to GetBool
        // as its second argument.
        return !settings || settings->GetBool(u"sfmEnableAutoSuggestions", true);
    };
    port.setSuggestionPoint = [services](const float* point) {
        IControlPointStore* store = storeOf(services);
        if (!store)
            return;
        GUID component = GUID_NULL;
        // The component is looked up only for a real point; without a components service the id
        // stays GUID_NULL. A null point goes to the store together with a null component.
        if (point && services.components)
            (void)services.components->getCurrentComponentId(&component);
        store->setSuggestionPoint(point, point ? &component : nullptr);
    };
    port.hasSuggestionPoint = [services] {
        IControlPointStore* store = storeOf(services);
        // Both outputs are null because only the presence of a suggestion is asked for.
        return store && store->getSuggestionPoint(nullptr, nullptr);
    };
    port.startSuggestion = [services](const float point[3], ISuggestionControl** control) {
        // The point is widened to homogeneous form with w = 1, so (2, 3, 4) is passed as (2, 3, 4,
        // 1).
        const double position[4] = {point[0], point[1], point[2], 1.0};
        return suggestForPosition(services, position, control);
    };
    port.emptySelectedPoint = [services] { return emptySelectedPointOf(services); };
    port.commitSuggestion = [services](std::int32_t pointId) { return commitSuggestionOf(services, pointId); };
    port.regionUnitBox = [services](double toUnitBox[16]) { return regionUnitBoxOf(sceneOf(services), toUnitBox); };
}

void fillSceneMembers(ControlPointPlacementPort& port, const AppServices& services)
{
    port.setRelationsHidden = [services](bool hidden) {
        Holder<ISceneNode> node;
        if (FAILED(findSceneNode(sceneOf(services), kSuggestedRelationPath, node.put())) || !node)
            return;
        // The flags are read first so that only the hidden bit changes: 0x5 becomes 0x7 when
        // hiding, and 0x7 goes back to 0x5 when showing.
        const std::uint32_t flags = node->getDisplayFlags();
        (void)node->setDisplayFlags(hidden ? flags | kHiddenNodeFlag : flags & ~kHiddenNodeFlag);
    };
    // The result is dropped, so the caller hears nothing when there is no relations node to
    // remove.
    port.removeRelations = [services] {
        if (IRenderScene* scene = sceneOf(services))
            (void)removeSceneChild(scene, kSceneGeometryPath, kSuggestedRelationNodeName);
    };
    port.postHint = [services](std::uint32_t textId) {
        (void)postNotification(services, kHintKind, PlacementToolHint::Title, textId, kHintFlags, nullptr, 0, GUID{}, 0,
                               nullptr);
    };
    port.broadcastSuggestionMoved = [services] {
        if (services.events)
            services.events->broadcastAppEvent(PlacementToolEvent::SuggestionPointMoved, nullptr);
    };
    // The pick mode is switched off even without a selection service; the holder passed along is
    // then null.
    port.leavePickMode = [services] {
        Holder<ISelectionHolder> holder;
        if (services.selection)
            (void)services.selection->GetSelectionHolder(holder.put());
        (void)setControlPointPickMode(false, holder.get());
    };
}

void fillWindowMembers(ControlPointPlacementPort& port, const ControlPointPlacementWindow& window)
{
    // One timer is shared by the lambdas below, so start, stop and the cursor test act on the same
    // state, also through copies of the port. Each call of this function makes a new timer, which
    // lives until the last lambda holding it goes.
    auto leave = std::make_shared<LeaveTimer>(window.timers, window.input);
    const auto widgetOf = window.sceneWidgetOf;
    port.isSceneView = [widgetOf](IUnknown* view) { return widgetOf && widgetOf(view) != nullptr; };
    port.startLeaveTimer = [leave, widgetOf](IUnknown* view, IAppEventListener* listener) {
        if (!listener)
            return E_INVALIDARG;
        // A view without a widget arrives in start as null and comes back as E_FAIL.
        return leave->start(widgetOf ? widgetOf(view) : nullptr, listener);
    };
    port.stopLeaveTimer = [leave] { leave->stop(); };
    port.cursorInView = [leave] { return leave->cursorInside(); };
    // A pane's switch names the client window it left.
    port.namesView = [leave](IUnknown*, void* parameter) {
        // The cast is unchecked: the parameter must be the ClientSwitchRecord of a pane's switch
        // event, or null.
        const auto* record = static_cast<const ClientSwitchRecord*>(parameter);
        // The test of oldWindow for null matters before the first start, when window() is null too
        // and the two would otherwise compare equal.
        return record && record->oldWindow && record->oldWindow == leave->window();
    };
    port.redrawPanes = window.redrawPanes;
}

// --- The set and the hook ---

Holder<IAppEventListener> listenerOf(IUnknown* tool)
{
    // Stays empty when the tool is null or has no event interface. Callers test it before they
    // register or remove the listener.
    Holder<IAppEventListener> listener;
    if (tool)
        (void)tool->QueryInterface(IAppEventListener::IID_, reinterpret_cast<void**>(listener.put()));
    return listener;
}

} // namespace

// Fills the marker group when there is no picking, so that none of its members is left empty.
// Members with a result report E_NOTIMPL; the others do nothing.
void fillPendingMarkerMembers(ControlPointPlacementPort& port)
{
    port.pickGeometry = [](IUnknown*, std::int32_t, std::int32_t, PlacementHit*) { return E_NOTIMPL; };
    port.attachMarker = [] { return E_NOTIMPL; };
    port.showMarker = [](IUnknown*, const float*, bool) { return E_NOTIMPL; };
    port.setMarkerHidden = [](bool) {};
    port.followView = [](IUnknown*) {};
    port.removeMarker = [] {};
}

void fillPendingPaneMembers(ControlPointPlacementPort& port)
{
    port.takePanes = [](ViewSlotSet&) { return E_NOTIMPL; };
    // Succeeds, unlike its neighbours: takePanes has taken nothing here, so there is nothing to
    // give back.
    port.releasePanes = [](ViewSlotSet&) { return S_OK; };
    port.assignCameras = [](IUnknown*, ViewSlotSet&, bool) { return E_NOTIMPL; };
}

namespace {

// Each lambda shares ownership of the picking object, which therefore lives as long as the port or
// a copy of it.
void fillMarkerMembers(ControlPointPlacementPort& port, const std::shared_ptr<WindowScenePicking>& picking)
{
    port.pickGeometry = [picking](IUnknown* view, std::int32_t x, std::int32_t y, PlacementHit* hit) {
        if (!hit)
            return E_POINTER;
        ViewInputEvent event;
        event.host = view;
        event.x = x;
        event.y = y;
        SurfacePick pick;
        VM_RETURN_IF_FAILED(picking->pickSurface(event, &pick));
        // The ray met no surface. The caller's hit stays unwritten, so it may be read only on
        // S_OK.
        if (!pick.hit)
            return S_FALSE;
        // The tool receives the converted point, not the raw pick. modelPart is set after this
        // step, so a failed conversion does not change it.
        VM_RETURN_IF_FAILED(picking->geometryPoint(pick.point, hit->point));
        hit->modelPart = pick.modelPart;
        return S_OK;
    };
    port.attachMarker = [picking] { return picking->attachMarker(); };
    port.showMarker = [picking](IUnknown* view, const float* point, bool modelPart) {
        return picking->showMarkerAt(view, point, modelPart);
    };
    port.setMarkerHidden = [picking](bool hidden) { picking->setMarkerHidden(hidden); };
    port.followView = [picking](IUnknown* view) { (void)picking->followView(view); };
    port.removeMarker = [picking] { picking->hideMarker(); };
}

// Width and height hold a usable size only when this returns true; the chain stops at the first
// piece that is absent or fails.
bool inputImageSize(const AppServices& services, std::uint32_t input, std::uint32_t* width, std::uint32_t* height)
{
    ISfmPipeline* inputs = services.stores ? services.stores->sfmPipeline() : nullptr;
    Holder<ISfmInput> source;
    return inputs && SUCCEEDED(inputs->getInput(input, source.put())) && source &&
           SUCCEEDED(source->getSize(width, height));
}

// The store's suggestion point (divided by w); false without one.
bool suggestionPointOf(const AppServices& services, double point[3])
{
    IControlPointStore* store = storeOf(services);
    if (!store)
        return false;
    // The list belongs to the store, so the lock is held until the coordinates have been copied
    // out.
    ControlPointStoreLock lock(store);
    PointMeasurementList* list = nullptr;
    GUID component{};
    // With w = 0 the point lies at infinity and cannot be divided.
    if (!store->getSuggestionPoint(&list, &component) || !list || list->position[3] == 0.0)
        return false;
    // A stored (2, 4, 6, 2) gives (1, 2, 3). A very small w can still overflow the quotient, which
    // the finite test below turns into false.
    for (int k = 0; k < 3; ++k)
        point[k] = list->position[k] / list->position[3];
    return std::isfinite(point[0]) && std::isfinite(point[1]) && std::isfinite(point[2]);
}

// The 3-D view's eye, axes and focal in the frame of the component's
// cameras. The focal is the projection's vertical scale over the viewport
// height, so that the zoom compares it with the cameras' normalised focal.
HRESULT viewFrameOf(const AppServices& services, IUnknown* view, SuggestionViewFrame* out)
{
    ViewInputEvent event;
    // Only the host is set: opening the view needs no cursor position here.
    event.host = view;
    NavigationView open;
    VM_RETURN_IF_FAILED(openNavigationView(&event, &open));
    float pose[16];
    float projection[16];
    VM_RETURN_IF_FAILED(open.camera->getCameraMatrix(pose));
    VM_RETURN_IF_FAILED(open.camera->getProjectionMatrix(projection, open.width, open.height));
    IRenderScene* scene = sceneOf(services);
    Holder<ISceneNode> cameras;
    if (!scene || FAILED(scene->findNodeByPath(u"reconstruction\\cameras", cameras.put())) || !cameras)
        return E_FAIL;
    (void)cameras->updateWorldTransform();
    // Read after updateWorldTransform so that it reflects the latest changes to the parent nodes.
    const float* world = cameras->getWorldTransform();
    if (!world)
        return E_FAIL;
    // Element 5 is the vertical scale, whose sign depends on the direction of y, hence the
    // absolute value. It spans half the height, hence the 0.5: a 60 degree vertical field has a
    // scale of about 1.732 and a focal of 0.866 viewport heights, or 866 pixels at a height of
    // 1000.
    return suggestionViewFrame(pose, world, std::fabs(projection[5]) * 0.5f, static_cast<float>(open.height), out);
}

// Chooses cameras for the store's suggestion point as seen from the 3-D view, then hands them to
// the image panes in the set. Without a suggestion it returns S_FALSE and leaves the set as it
// was.
HRESULT assignWindowCameras(const AppServices& services, const ViewSlotPanePort& panes, IUnknown* view,
                            ViewSlotSet& set, bool accommodate)
{
    double point[3];
    if (!suggestionPointOf(services, point))
        return S_FALSE;
    Holder<IComponent> component;
    if (!services.components || FAILED(services.components->getCurrentComponentObject(component.put())) || !component)
        return E_FAIL;
    SuggestionViewFrame frame;
    VM_RETURN_IF_FAILED(viewFrameOf(services, view, &frame));
    auto imageSize = [services](std::uint32_t input, std::uint32_t* width, std::uint32_t* height) {
        return inputImageSize(services, input, width, height);
    };
    CameraChoiceSources sources;
    sources.imageSize = imageSize;
    // Captures the set by reference, which holds only because the sources are local to this call.
    // Inputs already shown in a slot are reported from its present state.
    sources.shown = [&set](std::uint32_t input) { return isShownInSlots(set, static_cast<std::int32_t>(input)); };
    // set.count is the number of proposals asked for, one for each slot, and the projector is
    // written into the set alongside them. The assignment below reads both from there.
    VM_RETURN_IF_FAILED(chooseSuggestedCameras(component.get(), sources, frame, point, set.proposals.data(), set.count,
                                               &set.projector));
    ProposalAssignment options;
    options.accommodate = accommodate;
    options.imageSize = imageSize;
    return assignProposalsToViews(set, panes, frame, point, options);
}

// The pane functions are copied into the lambdas, while the slot set stays with the caller and is
// passed in on each call.
void fillPaneMembers(ControlPointPlacementPort& port, const AppServices& services, const ViewSlotPanePort& panes)
{
    port.takePanes = [panes](ViewSlotSet& set) { return collectImageViews(set, panes); };
    port.releasePanes = [panes](ViewSlotSet& set) { return releaseViewSlots(set, panes); };
    port.assignCameras = [services, panes](IUnknown* view, ViewSlotSet& set, bool accommodate) {
        return assignWindowCameras(services, panes, view, set, accommodate);
    };
}

} // namespace

// The marker and pane groups are decided independently, so a window may have picking without panes
// or the reverse. Failing to create the picking does not fail the port; its marker members then
// report E_NOTIMPL.
ControlPointPlacementPort windowPlacementPort(ApplicationContext& context, const ControlPointPlacementWindow& window)
{
    const AppServices services(context);
    ControlPointPlacementPort port;
    fillStoreMembers(port, services);
    fillSceneMembers(port, services);
    fillWindowMembers(port, window);
    std::shared_ptr<WindowScenePicking> picking;
    if (window.deviceCurrent && SUCCEEDED(WindowScenePicking::create(context, window.deviceCurrent, &picking)))
        fillMarkerMembers(port, picking);
    else
        fillPendingMarkerMembers(port);
    if (window.panes.visitPanes)
        fillPaneMembers(port, services, window.panes);
    else
        fillPendingPaneMembers(port);
    return port;
}

// Owned by the wiring alone, with the hook and its callbacks holding weak references. After close
// the empty set tells a late callback that there is nothing left to work on.
struct ControlPointPlacementWiring::State {
    ApplicationContext* context = nullptr;
    ControlPointPlacementWindow window;
    Holder<IHandlerSet> set;
    Holder<IViewInputRouter> router;

    // Takes the tool known by `id` out of the set and the event listeners.
    bool removeTool(const GUID& id)
    {
        // This reference keeps the tool alive until both registrations are undone. The listener
        // goes first, so no event reaches a tool that has already left the set.
        Holder<IViewInputHandler> tool;
        if (!set || FAILED(set->findHandlerById(id, tool.put())) || !tool)
            return false;
        if (Holder<IAppEventListener> listener = listenerOf(tool.get()); listener && context)
            (void)context->removeAppEventListener(listener.get());
        return set->removeHandlerById(id);
    }

    // At most one tool sits in the set: a tool of an earlier switch-on
    // whose stop has not run yet goes first.
    HRESULT pushTool(IViewInputHandler* tool)
    {
        if (!set || !context)
            return S_FALSE;
        (void)removeTool(kControlPointPlacementToolId);
        // The earlier tool is gone by now, so a failure here leaves the set without a placement
        // tool. The listener is registered only after success, which keeps events from a tool that
        // gets no input.
        VM_RETURN_IF_FAILED(set->addHandler(tool));
        if (Holder<IAppEventListener> listener = listenerOf(tool))
            (void)context->addAppEventListener(listener.get());
        return S_OK;
    }
};

// Only stores its arguments; nothing is registered until open. The context is kept as a plain
// pointer and must outlive the wiring.
ControlPointPlacementWiring::ControlPointPlacementWiring(ApplicationContext& context,
                                                         ControlPointPlacementWindow window)
    : state_(std::make_shared<State>())
{
    state_->context = &context;
    state_->window = std::move(window);
}

ControlPointPlacementWiring::~ControlPointPlacementWiring() { close(); }

// Must be paired with close: a second open in between returns E_UNEXPECTED. Without a router the
// set and the hook are still installed, but the set gets no input from the view.
HRESULT ControlPointPlacementWiring::open()
{
    if (state_->set)
        return E_UNEXPECTED;
    ApplicationContext& context = *state_->context;
    VM_RETURN_IF_FAILED((createObject<IHandlerSet, HandlerSet>(state_->set.put())));
    if (IViewInputRouter* router = navigationRouter(context.navigationHost(0))) {
        // In front of the standard handlers: a pushed tool wins their ties.
        VM_RETURN_IF_FAILED(router->addHandlerSetFirst(state_->set.get()));
        // Retained only after the set was added, so close removes the set from a router that
        // really took it.
        state_->router.retain(router);
    }
    // The hook is kept outside this object; a strong reference in it would keep the State alive
    // after the wiring is destroyed.
    const std::weak_ptr<State> weak = state_;
    installPlacementToolHook([weak](bool on) -> HRESULT {
        const std::shared_ptr<State> state = weak.lock();
        if (!state || !state->context)
            return S_FALSE;
        const AppServices services(*state->context);
        if (on)
            return startControlPointPlacementTool(services.queues.get(),
                                                  windowPlacementPort(*state->context, state->window),
                                                  [weak](IViewInputHandler* tool) {
                                                      // Locked again because the wiring may have gone
                                                      // between the switch-on and this call; the tool is
                                                      // then not added.
                                                      const std::shared_ptr<State> now = weak.lock();
                                                      return now ? now->pushTool(tool) : S_FALSE;
                                                  });
        // Switching off is queued, not done at once. If the user switches on again before the task
        // runs, pushTool has to remove the earlier tool itself.
        Holder<ITask> stop;
        VM_RETURN_IF_FAILED(createStopToolTask(
            kControlPointPlacementToolId,
            [weak](const GUID& id) {
                const std::shared_ptr<State> now = weak.lock();
                return now && now->removeTool(id);
            },
            stop.put()));
        return services.queues ? services.queues->postMainTask(stop.get()) : E_UNEXPECTED;
    });
    return S_OK;
}

// May be called repeatedly, as the destructor does after an explicit close: the empty set ends the
// second call at once.
void ControlPointPlacementWiring::close()
{
    if (!state_->set)
        return;
    // The hook goes first, so that no switch can start a new tool while the rest is taken down.
    installPlacementToolHook({});
    // The tool's port holds the context's services, and the router of the
    // context holds the set: the tool and the set go now.
    (void)state_->removeTool(kControlPointPlacementToolId);
    // Clears whatever else was added through toolSet before the router lets go of the set.
    state_->set->removeAllHandlers();
    if (state_->router)
        (void)state_->router->removeHandlerSet(state_->set.get());
    state_->router.reset();
    // Reset last because the steps above still need the set. From here on pushTool returns S_FALSE
    // and open may be called again.
    state_->set.reset();
}

// Null before open and after close. The pointer is borrowed, so a caller that keeps it beyond
// close needs its own reference.
IHandlerSet* ControlPointPlacementWiring::toolSet() const { return state_->set.get(); }

} // namespace vm
