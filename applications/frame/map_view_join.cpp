/*
 * Makes the map sources for the map panes and supplies what their contents need from the
 * application. The factory builds a shared join, then gives it a content maker whose callbacks
 * find the join through a weak pointer. A source made for a pane gets the provider list, the
 * context and that maker. When the maker calls back, the join hands out services, the base map
 * setup or the map objects' world, and the world in turn can ask the join for further sources.
 */
#include "applications/frame/map_view_join.h"

#include "applications/app/context/application_context.h"
#include "applications/app/jobs/common/view_contexts.h"
#include "applications/render/tools/handler_set.h"
#include "applications/ui/map_objects_world.h"
#include "applications/ui/panels/map_view_contents.h"

#include <memory>

namespace vm {

namespace {

// The base maps' dialogs through the window's function.
class CallbackCredentialsPrompt final : public MapCredentialsPrompt {
public:
    // An empty function would throw when called, so the join creates this prompt only when it was
    // given one.
    explicit CallbackCredentialsPrompt(std::function<HRESULT(MapCredentialsDialog)> open) : open_(std::move(open)) {}
    HRESULT openCredentialsDialog(MapCredentialsDialog which) override { return open_(which); }

private:
    std::function<HRESULT(MapCredentialsDialog)> open_;
};

} // namespace

// Must be owned by a shared_ptr, since the content maker's callbacks lock a weak pointer to it.
class MapViewJoin {
public:
    // hooks() runs while world_ is being initialised, before the members declared after it exist.
    // It may therefore only capture `this` and the address of context_, which is declared first,
    // and must not read the others.
    MapViewJoin(ApplicationContext& context, IHandlerSet* tools, std::function<MapCameraDisplay*()> cameras,
                std::function<HRESULT(MapCredentialsDialog)> openCredentials, MapRibbonPorts ribbon)
        : context_(context), world_(AppServices(context), context.tileService(), hooks()), cameras_(std::move(cameras)),
          ribbon_(std::move(ribbon))
    {
        if (openCredentials)
            credentials_ = std::make_unique<CallbackCredentialsPrompt>(std::move(openCredentials));
        // The prompts need both the handler set and the main queue. If either is missing, prompts_
        // stays null and the base maps get no prompt tools.
        Holder<ITaskExecutor> mainQueue;
        if (tools && SUCCEEDED(context.getTaskExecutor(mainQueue.put())) && mainQueue)
            prompts_ = std::make_unique<HandlerSetPromptTools>(tools, mainQueue.get());
    }

    // The maker reaches the join only while it lives.
    HRESULT makeContentMaker(const std::weak_ptr<MapViewJoin>& self)
    {
        // The join holds the maker and the maker holds these callbacks. A shared pointer in them
        // would close a cycle, and the join would never be destroyed.
        MapContentParts parts;
        parts.services = [self](AppServices* out) {
            std::shared_ptr<MapViewJoin> held = self.lock();
            if (!held)
                return E_UNEXPECTED;
            *out = AppServices(held->context_);
            return S_OK;
        };
        parts.baseMap = [self](BaseMapSetup* out) {
            std::shared_ptr<MapViewJoin> held = self.lock();
            if (!held)
                return E_UNEXPECTED;
            held->fillBaseMapSetup(out);
            return S_OK;
        };
        // This callback has no HRESULT to return, so a join that is gone shows as null.
        parts.world = [self]() -> MapObjectsWorld* {
            std::shared_ptr<MapViewJoin> held = self.lock();
            return held ? &held->world_ : nullptr;
        };
        return createMapViewContentMaker(contents_.put(), std::move(parts));
    }

    // A map source of the id over the application's providers.
    HRESULT makeMapSource(const GUID& id, IUnknown** out)
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        IMapProviderList* providers = context_.mapProviders();
        // contents_ is empty when creating the maker failed, so that earlier failure surfaces here
        // as E_UNEXPECTED, the same answer as for a missing provider list.
        if (!providers || !contents_)
            return E_UNEXPECTED;
        providers->AddRef();
        Holder<IMapSource> made;
        VM_RETURN_IF_FAILED(createMapSource(made.put(), providers, &id, &context_, contents_.get()));
        *out = made.detach();
        return S_OK;
    }

private:
    // The world outlives none of the sources' calls into these: it is a
    // member of this join.
    MapObjectsWorldHooks hooks()
    {
        MapObjectsWorldHooks hooks;
        ApplicationContext* held = &context_;
        hooks.openMapEntity = [held](const GUID& id, IIdList** out) { return ensureMapSourceEntity(held, id, out); };
        // Lets the world make a source for an entity in the same way a pane gets its own, over the
        // same maker.
        hooks.makeMapObjectsObject = [this](const GUID& entityId, IUnknown** out) {
            return makeMapSource(entityId, out);
        };
        return hooks;
    }

    // The base map's prompts, camera toggles, ribbon box and services; the
    // providers are the map source's.
    void fillBaseMapSetup(BaseMapSetup* out)
    {
        out->providers = context_.mapProviders();
        out->tools = prompts_.get();
        out->credentials = credentials_.get();
        // The camera toggles are asked for at every fill, so a base map made later gets the
        // display that exists then. The prompt pointers stay owned by the join.
        out->cameras = cameras_ ? cameras_() : nullptr;
        out->ribbon = ribbon_;
        out->services = AppServices(context_);
    }

    ApplicationContext& context_;
    AppMapObjectsWorld world_;
    std::unique_ptr<HandlerSetPromptTools> prompts_;
    std::unique_ptr<CallbackCredentialsPrompt> credentials_;
    std::function<MapCameraDisplay*()> cameras_;
    MapRibbonPorts ribbon_;
    Holder<IMapContentMaker> contents_;
};

std::shared_ptr<MapViewJoin> makeMapViewJoin(ApplicationContext& context, IHandlerSet* tools,
                                             std::function<MapCameraDisplay*()> cameras,
                                             std::function<HRESULT(MapCredentialsDialog)> openCredentials,
                                             MapRibbonPorts ribbon)
{
    // The maker needs a weak pointer to the join, which can't be had inside the constructor, so it
    // is made in a second step.
    auto join = std::make_shared<MapViewJoin>(context, tools, std::move(cameras), std::move(openCredentials),
                                              std::move(ribbon));
    // Without its maker the join's sources answer no contents.
    (void)join->makeContentMaker(join);
    return join;
}

// The header only declares MapViewJoin, so other files reach makeMapSource() through this
// function.
HRESULT makePaneMapSource(MapViewJoin& join, const GUID& id, IUnknown** out) { return join.makeMapSource(id, out); }

} // namespace vm
