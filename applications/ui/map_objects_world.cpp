/*
 * Connects a map view's object source to the running application: lookups go to the component list
 * and the selection service, while the rest is forwarded to hooks. createSource collects the
 * long-lived parts into a BaseMapSetup and passes it, with the one shared world, to
 * createMapViewSource. That function builds the base map first, because the objects source is made
 * over it.
 */
#include "applications/ui/map_objects_world.h"

#include "applications/app/jobs/ortho/ortho_commands.h"
#include "applications/core/selection/selection_holder.h"
#include "applications/ui/map_ortho_object.h"

#include <utility>

namespace vm {

AppMapObjectsWorld::AppMapObjectsWorld(const AppServices& services, IViewImageLoader* loader,
                                       MapObjectsWorldHooks hooks)
    : services_(services), hooks_(std::move(hooks))
{
    loader_.retain(loader);
}

HRESULT AppMapObjectsWorld::openMapEntity(const GUID& id, IIdList** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return hooks_.openMapEntity ? hooks_.openMapEntity(id, out) : E_NOTIMPL;
}

// Tries two readings of the id in turn: an item that is itself a map object, then an ortho
// document whose projection is wrapped in a new map object on each call.
HRESULT AppMapObjectsWorld::findMapObject(const GUID& id, IMapObject** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!services_.components)
        return E_UNEXPECTED;
    Holder<IUnknown> entry;
    Holder<IUnknown> item;
    VM_RETURN_IF_FAILED(services_.components->findComponentAndItemById(id, entry.put(), item.put()));
    // An item of another kind is no error here; the search goes on with the ortho documents.
    if (item && SUCCEEDED(item->QueryInterface(IMapObject::IID_, reinterpret_cast<void**>(out))))
        return S_OK;
    Holder<IComponentEntry> owner;
    Holder<IOrthoDocument> document;
    VM_RETURN_IF_FAILED(findOrthoDocumentById(services_.components.get(), id, owner.put(), document.put()));
    Holder<IOrthoProjection> projection;
    VM_RETURN_IF_FAILED(document->getOrthoProjection(projection.put()));
    // The getter can succeed without a projection, which is reported as E_FAIL here, before init
    // would answer E_INVALIDARG for the null.
    if (!projection)
        return E_FAIL;
    return createOrthoMapObject(out, projection.get(), loader_.get());
}

HRESULT AppMapObjectsWorld::getCurrentSelection(ISelectionSet** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    Holder<ISelectionHolder> holder;
    // No service, no holder and nothing selected all mean "no selection": S_FALSE with a null out.
    // SUCCEEDED alone therefore does not tell a caller that there is a set to use.
    if (!services_.selection || FAILED(services_.selection->GetSelectionHolder(holder.put())) || !holder)
        return S_FALSE;
    Holder<IUnknown> current;
    if (FAILED(holder->Get(current.put())) || !current)
        return S_FALSE;
    // A current object that is not a selection set gives the failure of QueryInterface, not
    // S_FALSE.
    return current->QueryInterface(ISelectionSet::IID_, reinterpret_cast<void**>(out));
}

HRESULT AppMapObjectsWorld::makeMapObjectsObject(const GUID& entityId, IUnknown** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return hooks_.makeMapObjectsObject ? hooks_.makeMapObjectsObject(entityId, out) : E_NOTIMPL;
}

HRESULT AppMapObjectsWorld::postControlPointFraming(const std::uint32_t* indices, std::uint32_t count,
                                                    NavigationTarget2D* target)
{
    return hooks_.frameControlPoints ? hooks_.frameControlPoints(indices, count, target) : E_NOTIMPL;
}

// The world reads parts_, not the parameter, which has been moved from by then. This relies on
// parts_ being declared before world_ in the class.
MapViewSources::MapViewSources(const AppServices& services, Parts parts)
    : services_(services), parts_(std::move(parts)), world_(services, parts_.loader, parts_.hooks)
{
}

HRESULT MapViewSources::createSource(const GUID& entityId, IDashboardSource** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    // The provider list is fetched anew for each source, so a shell without one fails that call
    // only.
    IMapProviderList* providers = services_.shell ? services_.shell->mapProviders() : nullptr;
    if (!providers)
        return E_UNEXPECTED;
    BaseMapSetup setup;
    setup.providers = providers;
    setup.tools = parts_.tools;
    setup.credentials = parts_.credentials;
    setup.cameras = parts_.cameras;
    setup.ribbon = parts_.ribbon;
    setup.services = services_;
    return createMapViewSource(out, setup, entityId, &world_);
}

HRESULT createMapViewSource(IDashboardSource** out, const BaseMapSetup& baseMap, const GUID& entityId,
                            MapObjectsWorld* world)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    Holder<BaseMapItem> base;
    VM_RETURN_IF_FAILED(createBaseMapItem(base.put(), baseMap));
    Holder<MapObjectsSource> source;
    VM_RETURN_IF_FAILED(createMapObjectsSource(source.put(), base.get(), entityId, world));
    // Not asking for a missing token leaves the map without tiles, not
    // without a source.
    (void)base->attach();
    *out = source.detach();
    return S_OK;
}

} // namespace vm
