// The contents a map source makes for its panes:
// - the provider list content, which a map panel stack (view type 28)
//   shows: the "Map settings" panel over the application's providers;
// - the map layer, the base map's tile layer (item 0 of every map view);
// - the 2-D map data source over a layer and the map source's id, which
//   a map view (view type 29) takes as its source of items.
// `MapViewContentMaker` makes all three for the map sources of a running
// application, over what the main window keeps for the map views.
//
// User-interface thread only.
#pragma once

#include "applications/app/jobs/common/view_contexts.h"
#include "applications/ui/base_map_item.h"
#include "applications/ui/map_objects_source.h"
#include "applications/ui/panels/map_settings_source.h"
#include "applications/ui/panels/panel_view.h"

#include <functional>

namespace vm {

// The provider list content: the "Map settings" panel in the view's stack,
// filled again whenever the provider or the credentials change, and the
// map source it was made for as the object it shows (another map source
// shown later replaces it).
class MapProviderListContent final : public ComObject<MapProviderListContent, IPanelPageContent, IListContent> {
public:
    // The list is held, and so is `owner` (the map source; may be null).
    // E_INVALIDARG without a list.
    HRESULT init(IMapProviderList* providers, const AppServices& services, IViewContext* owner);

    MapSettingsSource* settings() const { return settings_.get(); }

    // --- IPanelPageContent ---
    HRESULT fillPanelStack(PanelView& view) override;
    HRESULT paintPanelView(PanelView& view, IPaintContext& paint, const PaintRect& client, std::int32_t scrollX,
                           std::int32_t scrollY, std::int32_t maximumX, std::int32_t maximumY) override;
    // Takes another map source (S_OK); anything else is E_INVALIDARG.
    HRESULT showObject(IUnknown* object, PanelView& view) override;
    HRESULT getShownObject(IUnknown** out) override;
    HRESULT onAppEvent(PanelView& view, std::uint32_t code, void* data) override;
    HRESULT onKey(std::uint32_t key, std::uint32_t repeat, std::uint32_t keyFlags, std::int32_t cursor,
                  bool* handled) override;

private:
    friend class ComObject<MapProviderListContent, IPanelPageContent, IListContent>;
    ~MapProviderListContent() override = default;

    Holder<IMapProviderList> providers_;
    Holder<MapSettingsSource> settings_;
    Holder<IViewContext> owner_;
};

// E_POINTER for a null out; init's failure.
HRESULT createMapProviderListContent(IListContent** out, IMapProviderList* providers, const AppServices& services,
                                     IViewContext* owner);

// A new base map (a new id) as the 2-D content it is. E_POINTER for a null
// out; E_INVALIDARG without the setup's provider list.
HRESULT createMapLayer(IPanelContent** out, const BaseMapSetup& setup);

// The data source of a map view: `layer` (a map view item, as
// createMapLayer makes) as item 0 and the objects of the map entity of
// `mapSourceId` from `world` (borrowed; outlives the source), answering
// kMapDataSourceInterfaceId. The source is made even when the entity
// cannot be opened yet. It is attached to `owner`, the map source it is
// made for (held; may be null). E_POINTER for a null out, E_INVALIDARG
// without a layer or a world.
HRESULT createMapDataSource(IUnknown** out, IPanelContent* layer, const GUID& mapSourceId, MapObjectsWorld* world,
                            IViewContext* owner = nullptr);

// What the map sources of an application make their contents with. The
// parts are asked at each call, so the maker may outlive what the main
// window keeps: a missing part answers E_UNEXPECTED.
struct MapContentParts {
    // The services the panels work through.
    std::function<HRESULT(AppServices* out)> services;
    // The base map's setup of the moment (its providers are the ones the
    // source hands in).
    std::function<HRESULT(BaseMapSetup* out)> baseMap;
    // The world of the objects sources (null when it is gone).
    std::function<MapObjectsWorld*()> world;
};

class MapViewContentMaker final : public ComObject<MapViewContentMaker, IMapContentMaker> {
public:
    HRESULT init(MapContentParts parts)
    {
        parts_ = std::move(parts);
        return S_OK;
    }

    HRESULT createProviderListContent(IListContent** out, IMapProviderList* providers, IViewContext* owner) override;
    HRESULT createMapLayer(IPanelContent** out, IMapProviderList* providers) override;
    HRESULT createMapDataSource(IUnknown** out, IPanelContent* layer, const GUID& mapSourceId,
                                IViewContext* owner) override;

private:
    friend class ComObject<MapViewContentMaker, IMapContentMaker>;
    ~MapViewContentMaker() override = default;

    MapContentParts parts_;
};

// E_POINTER for a null out; E_OUTOFMEMORY.
HRESULT createMapViewContentMaker(IMapContentMaker** out, MapContentParts parts);

} // namespace vm
