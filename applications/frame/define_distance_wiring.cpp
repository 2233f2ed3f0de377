#include "applications/frame/define_distance_wiring.h"

#include "applications/app/context/application_context.h"
#include "applications/app/context/context_tasks.h"
#include "applications/app/jobs/controlpoints/control_point_commands.h"
#include "applications/frame/control_point_tool_wiring.h"
#include "applications/frame/ortho_measure_wiring.h"
#include "applications/render/tools/handler_set.h"

#include <utility>
#include <vector>

namespace vm {

namespace {

IControlPointStore* storeOf(const AppServices& services)
{
    return services.stores ? services.stores->controlPointStore() : nullptr;
}

// The view's client pixel (0, 0) on the screen, through its provider.
HRESULT placeOnScreen(const ImageViewContext& view, DistanceImageView* out)
{
    if (!view.provider)
        return E_FAIL;
    const CursorPosition origin = view.provider->clientToScreen({0, 0});
    out->view = view;
    out->screenX = origin.x;
    out->screenY = origin.y;
    out->width = view.rect.right - view.rect.left;
    out->height = view.rect.bottom - view.rect.top;
    return S_OK;
}

// The views as the control-point tool knows them (its kinds, client
// coordinates, the matrix composed from them), placed on the screen.
void fillViewMembers(DefineDistanceToolPort& port, const ControlPointToolPort& base,
                     Holder<IImageViewRegistry> registry)
{
    auto viewOf = [viewContext = base.viewContext](IUnknown* hostOrWindow, DistanceImageView* out) {
        ImageViewContext view;
        if (!out || !viewContext || FAILED(viewContext(hostOrWindow, &view)))
            return E_FAIL;
        return placeOnScreen(view, out);
    };
    port.viewOf = viewOf;
    port.imageViews = [registry, viewOf] {
        std::vector<DistanceImageView> views;
        for (std::int32_t i = 0; registry && i < registry->getImageViewCount(); ++i) {
            ImageViewContext entry;
            DistanceImageView view;
            if (SUCCEEDED(registry->getImageViewEntry(i, &entry)) && entry.window &&
                SUCCEEDED(viewOf(entry.window, &view)))
                views.push_back(view);
        }
        return views;
    };
    port.collectLists = base.collectLists;
    port.invalidateImageViews = base.invalidateImageViews;
    port.leavePickMode = base.leavePickMode;
}

void fillStoreMembers(DefineDistanceToolPort& port, const AppServices& services)
{
    port.pointIdAt = [services](std::int32_t index) {
        IControlPointStore* store = storeOf(services);
        if (!store || index < 0)
            return -1;
        ControlPointStoreLock lock(store);
        const ControlPoint* point = static_cast<std::uint32_t>(index) < store->getControlPointCount()
                                        ? store->controlPointAt(static_cast<std::uint32_t>(index))
                                        : nullptr;
        return point ? point->id : -1;
    };
    port.resolvePoint = [services](ControlPointRef& ref) {
        IControlPointStore* store = storeOf(services);
        if (!store)
            return resolveControlPointRef(nullptr, ref);
        ControlPointStoreLock lock(store);
        return resolveControlPointRef(store, ref);
    };
    port.addConstraint = [services](const DistanceConstraint& record) { return postAddConstraint(services, record); };
}

IImageViewRegistry* registryOf(const DistanceToolFrame& frame)
{
    ApplicationContext* context = frame.context ? frame.context() : nullptr;
    return context ? context->imageViewRegistry() : nullptr;
}

HRESULT postAddImageTool(const DistanceToolFrame& frame, ApplicationContext& context)
{
    Holder<DefineDistanceImageTool> tool;
    VM_RETURN_IF_FAILED(createDefineDistanceImageTool(
        windowDefineDistancePort(
            context, [frame] { return postStopDistanceTool(frame, ViewToolGroup::Views2d, kImageDistanceToolId); }),
        tool.put()));
    return postMainCall(AppServices(context).queues.get(), [frame, tool] {
        IHandlerSet* tools = frame.mapTools ? frame.mapTools() : nullptr;
        if (!tools)
            return E_UNEXPECTED;
        // One image tool at a time.
        IImageViewRegistry* registry = registryOf(frame);
        releaseDistanceImageTool(registry, tools);
        if (registry)
            VM_RETURN_IF_FAILED(registry->addRegistryListener(tool.get()));
        const HRESULT added = tools->addHandler(tool.get());
        if (FAILED(added) && registry)
            (void)registry->removeRegistryListener(kImageDistanceToolId);
        return added;
    });
}

HRESULT postAddSceneTool(const DistanceToolFrame& frame, ApplicationContext& context)
{
    // Until the 3-D views' tool is in the tree the image tool works alone.
    if (!frame.createSceneTool)
        return S_FALSE;
    if (!frame.sceneTools || !frame.sceneTools())
        return E_NOTIMPL;
    Holder<IViewInputHandler> tool;
    VM_RETURN_IF_FAILED(frame.createSceneTool(tool.put()));
    if (!tool)
        return E_UNEXPECTED;
    return postMainCall(AppServices(context).queues.get(), [frame, tool] {
        IHandlerSet* tools = frame.sceneTools ? frame.sceneTools() : nullptr;
        return tools ? tools->addHandler(tool.get()) : E_UNEXPECTED;
    });
}

} // namespace

DefineDistanceToolPort windowDefineDistancePort(ApplicationContext& context, std::function<HRESULT()> postStop)
{
    const AppServices services(context);
    DefineDistanceToolPort port;
    fillViewMembers(port, windowControlPointPort(context, ControlPointToolWindow{}),
                    Holder<IImageViewRegistry>(context.imageViewRegistry()));
    fillStoreMembers(port, services);
    port.postStop = std::move(postStop);
    return port;
}

HRESULT postAddDistanceTool(const DistanceToolFrame& frame, AnalysisViewTool tool)
{
    ApplicationContext* context = frame.context ? frame.context() : nullptr;
    if (!context)
        return E_UNEXPECTED;
    switch (tool) {
    case AnalysisViewTool::ImageDistance:
        return postAddImageTool(frame, *context);
    case AnalysisViewTool::SceneDistance:
        return postAddSceneTool(frame, *context);
    case AnalysisViewTool::OrthoDistance:
        return postAddOrthoMeasureTool(frame, orthoWindowMeasureViews());
    default:
        return E_NOTIMPL;
    }
}

HRESULT postStopDistanceTool(const DistanceToolFrame& frame, ViewToolGroup group, const GUID& identifier)
{
    ApplicationContext* context = frame.context ? frame.context() : nullptr;
    const bool views2d = group == ViewToolGroup::Views2d;
    const auto& holder = views2d ? frame.mapTools : frame.sceneTools;
    if (!context || !holder)
        return S_FALSE;
    return postMainCall(AppServices(context).queues.get(), [frame, views2d, identifier] {
        const auto& holder = views2d ? frame.mapTools : frame.sceneTools;
        IHandlerSet* tools = holder ? holder() : nullptr;
        const bool removed = tools && tools->removeHandlerById(identifier);
        IImageViewRegistry* registry = views2d ? registryOf(frame) : nullptr;
        const bool unheard = registry && registry->removeRegistryListener(identifier);
        return removed || unheard ? S_OK : S_FALSE;
    });
}

void releaseDistanceImageTool(IImageViewRegistry* registry, IHandlerSet* mapTools)
{
    if (registry)
        (void)registry->removeRegistryListener(kImageDistanceToolId);
    if (mapTools)
        (void)mapTools->removeHandlerById(kImageDistanceToolId);
}

} // namespace vm
