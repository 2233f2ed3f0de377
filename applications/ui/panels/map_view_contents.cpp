/*
 * Makes what map panes show: a settings panel over the provider list, a base map layer, and a data
 * source that joins a layer with the map objects of a world. MapProviderListContent passes
 * filling, painting and application events on to one MapSettingsSource, together with the stack of
 * the view concerned. MapViewContentMaker fetches the services, the base map setup or the world
 * through its callbacks at each call, then hands over to the free functions. The creating
 * functions clear *out before any step that can fail, so a caller finds null after an early
 * failure.
 */
#include "applications/ui/panels/map_view_contents.h"

#include <new>

namespace vm {

// --- The provider list content ---

HRESULT MapProviderListContent::init(IMapProviderList* providers, const AppServices& services, IViewContext* owner)
{
    if (!providers)
        return E_INVALIDARG;
    providers_.retain(providers);
    owner_.retain(owner);
    // The methods below use settings_ without testing it, so the content is usable only once this
    // has succeeded.
    return createMapSettingsSource(settings_.put(), providers, services);
}

HRESULT MapProviderListContent::fillPanelStack(PanelView& view) { return settings_->addToStack(view.stack()); }

HRESULT MapProviderListContent::paintPanelView(PanelView& view, IPaintContext& paint, const PaintRect&, std::int32_t,
                                               std::int32_t, std::int32_t, std::int32_t)
{
    // The panel paints itself; a panel dropped since (new credentials)
    // comes back before the stack paints, and the painter takes the map
    // settings' colours.
    return settings_->paint(view.stack(), paint);
}

HRESULT MapProviderListContent::showObject(IUnknown* object, PanelView& view)
{
    if (!isMapSource(object))
        return E_INVALIDARG;
    Holder<IViewContext> context;
    VM_RETURN_IF_FAILED(Holder<IUnknown>(object).queryTo(context));
    // Replaced only after both checks have passed, so a refused object leaves the earlier map
    // source in place. The settings keep the provider list given to init, whichever map source is
    // shown.
    owner_ = std::move(context);
    return settings_->addToStack(view.stack());
}

HRESULT MapProviderListContent::getShownObject(IUnknown** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!owner_)
        return E_FAIL;
    // The caller gets a reference of its own and has to release it.
    owner_->AddRef();
    *out = owner_.get();
    return S_OK;
}

HRESULT MapProviderListContent::onAppEvent(PanelView& view, std::uint32_t code, void*)
{
    return settings_->onStackAppEvent(view.stack(), code);
}

HRESULT MapProviderListContent::onKey(std::uint32_t, std::uint32_t, std::uint32_t, std::int32_t, bool* handled)
{
    // No key is used here; the flag is cleared for callers that pass one.
    if (handled)
        *handled = false;
    return S_FALSE;
}

HRESULT createMapProviderListContent(IListContent** out, IMapProviderList* providers, const AppServices& services,
                                     IViewContext* owner)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    Holder<MapProviderListContent> content;
    // The extra parentheses keep the comma between the template arguments from splitting the
    // macro's argument in two.
    VM_RETURN_IF_FAILED(
        (createObject<MapProviderListContent, MapProviderListContent>(content.put(), providers, services, owner)));
    *out = static_cast<IListContent*>(content.detach());
    return S_OK;
}

// --- The map layer and the data source ---

HRESULT createMapLayer(IPanelContent** out, const BaseMapSetup& setup)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    Holder<BaseMapItem> item;
    VM_RETURN_IF_FAILED(createBaseMapItem(item.put(), setup));
    *out = static_cast<IViewItem2D*>(item.detach());
    return S_OK;
}

HRESULT createMapDataSource(IUnknown** out, IPanelContent* layer, const GUID& mapSourceId, MapObjectsWorld* world,
                            IViewContext* owner)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!layer || !world)
        return E_INVALIDARG;
    // A map view item answers the 2-D content's id with its item face.
    Holder<IPanelContent> content;
    VM_RETURN_IF_FAILED(Holder<IUnknown>(layer).queryTo(content));
    Holder<MapObjectsSource> source;
    // The downcast is unchecked, so the layer's IPanelContent has to be the base of an
    // IViewItem2D, as it is in what createMapLayer returns.
    VM_RETURN_IF_FAILED(
        createMapObjectsSource(source.put(), static_cast<IViewItem2D*>(content.get()), mapSourceId, world));
    source->attachOwner(owner);
    // The base map has joined its source: it asks for a missing token.
    if (auto* base = dynamic_cast<BaseMapItem*>(static_cast<IViewItem2D*>(content.get())))
        (void)base->attach();
    // The query takes the caller's reference, and the local holder then drops its own. A failed
    // query is the answer of the whole call.
    return source->QueryInterface(kMapDataSourceInterfaceId, reinterpret_cast<void**>(out));
}

// --- The maker ---

HRESULT MapViewContentMaker::createProviderListContent(IListContent** out, IMapProviderList* providers,
                                                       IViewContext* owner)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    // Calling an empty std::function would throw, so a part that was not supplied is turned into
    // an error code first.
    if (!parts_.services)
        return E_UNEXPECTED;
    AppServices services;
    VM_RETURN_IF_FAILED(parts_.services(&services));
    return vm::createMapProviderListContent(out, providers, services, owner);
}

HRESULT MapViewContentMaker::createMapLayer(IPanelContent** out, IMapProviderList* providers)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!parts_.baseMap)
        return E_UNEXPECTED;
    BaseMapSetup setup;
    VM_RETURN_IF_FAILED(parts_.baseMap(&setup));
    // Assigned after the callback, so the caller's list replaces whatever the callback put there.
    setup.providers = providers;
    // The vm:: is needed: inside the class the plain name finds the member function, which hides
    // the free one.
    return vm::createMapLayer(out, setup);
}

HRESULT MapViewContentMaker::createMapDataSource(IUnknown** out, IPanelContent* layer, const GUID& mapSourceId,
                                                 IViewContext* owner)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    // A missing callback and a world that is gone get the same answer, E_UNEXPECTED, before the
    // free function could report a null world as E_INVALIDARG.
    MapObjectsWorld* world = parts_.world ? parts_.world() : nullptr;
    if (!world)
        return E_UNEXPECTED;
    return vm::createMapDataSource(out, layer, mapSourceId, world, owner);
}

HRESULT createMapViewContentMaker(IMapContentMaker** out, MapContentParts parts)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    // The parts are not checked here; an empty one shows up only when the method that needs it is
    // called.
    return createObject<IMapContentMaker, MapViewContentMaker>(out, std::move(parts));
}

} // namespace vm
