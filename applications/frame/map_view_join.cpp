#include "applications/frame/map_view_join.h"

#include "applications/app/context/application_context.h"
#include "applications/app/jobs/common/view_contexts.h"
#include "applications/render/tools/handler_set.h"
#include "applications/ui/map_objects_world.h"

namespace vm {

// What joins the map panes to the application: the map objects' world
// over the context, and the credentials prompts on the map views' tools.
class MapViewJoin {
public:
    MapViewJoin(ApplicationContext& context, IHandlerSet* tools, std::function<MapCameraDisplay*()> cameras)
        : context_(context), world_(AppServices(context), context.tileService(), hooksOf(context)),
          cameras_(std::move(cameras))
    {
        Holder<ITaskExecutor> mainQueue;
        if (tools && SUCCEEDED(context.getTaskExecutor(mainQueue.put())) && mainQueue)
            prompts_ = std::make_unique<HandlerSetPromptTools>(tools, mainQueue.get());
    }

    // A map source's view source: the base map and the objects of the map
    // entity under the source's id.
    HRESULT makeSource(IUnknown* object, IDashboardSource** out)
    {
        IMapSource* source = borrowInterface<IMapSource>(object);
        if (!source || !context_.mapProviders())
            return E_FAIL;
        GUID id{};
        source->getMapSourceId(&id);
        BaseMapSetup base;
        base.providers = context_.mapProviders();
        base.tools = prompts_.get();
        base.cameras = cameras_ ? cameras_() : nullptr;
        base.services = AppServices(context_);
        return createMapViewSource(out, base, id, &world_);
    }

private:
    static MapObjectsWorldHooks hooksOf(ApplicationContext& context)
    {
        MapObjectsWorldHooks hooks;
        ApplicationContext* held = &context;
        hooks.openMapEntity = [held](const GUID& id, IIdList** out) { return ensureMapSourceEntity(held, id, out); };
        hooks.makeMapObjectsObject = [held](const GUID& entityId, IUnknown** out) {
            IMapProviderList* providers = held->mapProviders();
            if (!providers)
                return E_UNEXPECTED;
            providers->AddRef();
            Holder<IMapSource> made;
            VM_RETURN_IF_FAILED(createMapSource(made.put(), providers, &entityId, held));
            *out = made.detach();
            return S_OK;
        };
        return hooks;
    }

    ApplicationContext& context_;
    AppMapObjectsWorld world_;
    std::unique_ptr<HandlerSetPromptTools> prompts_;
    std::function<MapCameraDisplay*()> cameras_;
};

std::shared_ptr<MapViewJoin> makeMapViewJoin(ApplicationContext& context, IHandlerSet* tools,
                                             std::function<MapCameraDisplay*()> cameras)
{
    return std::make_shared<MapViewJoin>(context, tools, std::move(cameras));
}

HRESULT makeMapViewSource(MapViewJoin& join, IUnknown* object, IDashboardSource** out)
{
    return join.makeSource(object, out);
}

} // namespace vm
