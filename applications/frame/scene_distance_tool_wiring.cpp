/*
 * Fills the port through which the define-distance tool reaches the 3-D views, the scene, the
 * selection and the application's services, then creates the tool over it. Two pick paths meet
 * here: hover picks cast a ray with the tool's own node filter, while surface picks and the cursor
 * marker go through the shared WindowScenePicking. The port's lambdas hold their own copy of the
 * services and a shared reference to the picking, so they do not depend on the window struct they
 * were filled from. A missing store, event or component service is reported when its lambda is
 * called, not while the port is built.
 */
#include "applications/frame/scene_distance_tool_wiring.h"

#include "applications/app/context/app_services.h"
#include "applications/app/jobs/controlpoints/distance_from_3d_command.h"
#include "applications/core/selection/id_set.h"
#include "applications/core/selection/object_selection.h"
#include "applications/frame/control_point_tool_wiring.h"
#include "applications/render/gl/window_render_target.h"
#include "applications/render/scene/pick_ray.h"
#include "applications/render/tools/navigation_handlers.h"
#include "applications/render/tools/view_host.h"

#include <cstring>

namespace vm {

HRESULT sceneViewProjectionOf(IUnknown* view, SceneViewProjection* out)
{
    if (!out)
        return E_POINTER;
    ViewInputEvent event;
    // openNavigationView() takes an input event, so one is made with just the host set; the
    // pointer position plays no part in the matrix or the size.
    event.host = view;
    NavigationView open;
    VM_RETURN_IF_FAILED(openNavigationView(&event, &open));
    RenderViewBlock block{};
    if (!render_gl::viewBlockOf(open.camera.get(), open.width, open.height, &block))
        return E_FAIL;
    // `out` is written after both the view and its matrix block were obtained, so a failure leaves
    // the caller's values as they were.
    std::memcpy(out->viewProjection, block.viewProjection, sizeof out->viewProjection);
    out->width = open.width;
    out->height = open.height;
    return S_OK;
}

HRESULT sceneViewScreenRect(IUnknown* view, HoverRect* out)
{
    if (!out)
        return E_POINTER;
    IViewHost* host = borrowInterface<IViewHost>(view);
    // The screen rectangle belongs to the host's window, not to the host; a view that is no
    // IViewHost and a window without IViewScreenRect both end in E_NOINTERFACE.
    IViewScreenRect* window = host ? borrowInterface<IViewScreenRect>(host->getWindow()) : nullptr;
    if (!window)
        return E_NOINTERFACE;
    return window->getScreenRect(&out->left, &out->top, &out->right, &out->bottom);
}

namespace {

HRESULT hoverPickOf(const ViewInputEvent& event, INodeFilter* filter, PickRecord* record)
{
    if (!record)
        return E_POINTER;
    NavigationView view;
    VM_RETURN_IF_FAILED(openNavigationView(&event, &view));
    preparePickRecord(record);
    // Set after preparePickRecord(), so that the preparation cannot overwrite the filter.
    record->nodeFilter = filter;
    return pickRay(view.scene.get(), view.target->getWindowHost(), view.camera.get(), view.width, view.height,
                   static_cast<float>(event.x), static_cast<float>(event.y), record);
}

HRESULT highlightPoint(const AppServices& services, std::int32_t id)
{
    Holder<IHighlightHolder> holder;
    if (!services.selection || FAILED(services.selection->GetHighlightHolder(holder.put())) || !holder)
        return E_FAIL;
    // A negative id, such as -1, means no point and clears the highlight; 0 is a valid id and goes
    // on to the single-point set.
    if (id < 0)
        return holder->Set(nullptr);
    Holder<IControlPointSet> set;
    VM_RETURN_IF_FAILED(createSingleControlPointSet(set.put(), static_cast<std::uint32_t>(id)));
    return holder->Set(set.get());
}

void fillContextMembers(DefineDistanceScenePort& port, const AppServices& services)
{
    port.scene = [services](IRenderScene** out) {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        // The pointer from renderScene() is borrowed. Wrapping it in a Holder and detaching it
        // gives the caller a reference of its own, which the caller must release.
        IRenderScene* scene = services.views ? services.views->renderScene() : nullptr;
        if (!scene)
            return E_FAIL;
        *out = Holder<IRenderScene>(scene).detach();
        return S_OK;
    };
    port.labelGlyphs = [services](IGlyphSource** out) {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        IGlyphSource* glyphs = services.views ? services.views->labelGlyphs() : nullptr;
        // Unlike a missing scene, missing glyphs are no failure: S_FALSE passes a FAILED() test,
        // so callers must also check the pointer, which is null then.
        if (!glyphs)
            return S_FALSE;
        *out = Holder<IGlyphSource>(glyphs).detach();
        return S_OK;
    };
    port.addListener = [services](IAppEventListener* listener) {
        return services.events ? services.events->addAppEventListener(listener) : E_FAIL;
    };
    port.removeListener = [services](IAppEventListener* listener) {
        return services.events ? services.events->removeAppEventListener(listener) : E_FAIL;
    };
    port.highlightedControlPoints = [services] { return hoveredControlPointIds(services); };
    port.highlightControlPoint = [services](std::int32_t id) { return highlightPoint(services, id); };
    port.store = [services](IControlPointStore** out) {
        return services.stores ? services.stores->getControlPointStore(out) : E_FAIL;
    };
    port.currentComponent = [services](IComponent** out) {
        return services.components ? services.components->getCurrentComponentObject(out) : E_FAIL;
    };
    port.submitDistance = [services](std::int32_t startId, std::int32_t endId, const float start[4],
                                     const float end[4]) {
        return postDistanceConstraintFrom3D(services, startId, endId, start, end);
    };
}

} // namespace

DefineDistanceScenePort windowSceneDistancePort(ApplicationContext& context, const SceneDistanceToolWindow& window)
{
    const AppServices services(context);
    DefineDistanceScenePort port;
    port.timers = window.timers;
    port.input = window.input;
    fillContextMembers(port, services);
    port.viewProjection = &sceneViewProjectionOf;
    port.viewScreenRect = &sceneViewScreenRect;
    port.hoverPick = &hoverPickOf;
    std::shared_ptr<WindowScenePicking> picking = window.picking;
    // The tool's filter is ignored here because the picking brings its own, which prefers a
    // model's surface to the sparse points.
    port.pickSurface = [picking](const ViewInputEvent& event, INodeFilter*, ScenePointPick* out) {
        if (!picking || !out)
            return E_UNEXPECTED;
        SurfacePick pick;
        VM_RETURN_IF_FAILED(picking->pickSurface(event, &pick));
        // Nothing under the pointer is S_FALSE with `out` untouched, so the caller must tell it
        // from S_OK before using the point.
        if (!pick.hit)
            return S_FALSE;
        std::memcpy(out->point, pick.point, sizeof out->point);
        out->modelPart = pick.modelPart;
        return S_OK;
    };
    port.showCursorMarker = [picking](IUnknown* view, const float point[3], bool modelPart) {
        return picking ? picking->showMarker(view, point, modelPart) : E_UNEXPECTED;
    };
    port.hideCursorMarker = [picking] {
        if (picking)
            picking->hideMarker();
    };
    port.stopDistanceTools = window.stopDistanceTools;
    port.redrawViews = window.redrawViews;
    return port;
}

HRESULT createWindowSceneDistanceTool(ApplicationContext& context, SceneDistanceToolWindow window,
                                      DefineDistanceSceneTool** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    // `window` is this function's own copy. A picking made here is stored in it first, so that the
    // port built below shares the same object for picking and for the marker.
    if (!window.picking)
        VM_RETURN_IF_FAILED(WindowScenePicking::create(context, window.deviceCurrent, &window.picking));
    return createDefineDistanceSceneTool(windowSceneDistancePort(context, window), out);
}

} // namespace vm
