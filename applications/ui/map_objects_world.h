// The map objects source's view of a running application: the objects of
// the components (an item that is a map object itself, else an ortho
// projection of that id), the current selection of the selection holder,
// and, through the hooks its owner hands in, the project's map entities,
// the pane objects and the framing of control points. A missing hook
// answers E_NOTIMPL. One per application; it outlives the sources that
// use it.
//
// Also the one call that makes a map view's source: the base map over the
// application's provider list, and the objects of a map entity.
//
// User-interface thread only.
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/ui/base_map_item.h"
#include "applications/ui/map_objects_source.h"

#include <functional>

namespace vm {

struct MapObjectsWorldHooks {
    std::function<HRESULT(const GUID& id, IIdList** out)> openMapEntity;
    std::function<HRESULT(const GUID& entityId, IUnknown** out)> makeMapObjectsObject;
    std::function<HRESULT(const std::uint32_t* indices, std::uint32_t count, NavigationTarget2D* target)>
        frameControlPoints;
};

class AppMapObjectsWorld final : public MapObjectsWorld {
public:
    // The loader (held; may be null) feeds the ortho items' tiles.
    AppMapObjectsWorld(const AppServices& services, IViewImageLoader* loader, MapObjectsWorldHooks hooks);

    HRESULT openMapEntity(const GUID& id, IIdList** out) override;
    HRESULT findMapObject(const GUID& id, IMapObject** out) override;
    HRESULT getCurrentSelection(ISelectionSet** out) override;
    HRESULT makeMapObjectsObject(const GUID& entityId, IUnknown** out) override;
    HRESULT postControlPointFraming(const std::uint32_t* indices, std::uint32_t count,
                                    NavigationTarget2D* target) override;

private:
    AppServices services_;
    Holder<IViewImageLoader> loader_;
    MapObjectsWorldHooks hooks_;
};

// What every map view of the application is made with, in one place the
// main window keeps for the application's life: the world, and the base
// map's prompt tools, dialogs, camera toggles and ribbon (all borrowed and
// outliving this object; each may be null).
class MapViewSources {
public:
    struct Parts {
        IViewImageLoader* loader = nullptr;
        MapObjectsWorldHooks hooks;
        MapPromptTools* tools = nullptr;
        MapCredentialsPrompt* credentials = nullptr;
        MapCameraDisplay* cameras = nullptr;
        MapRibbonPorts ribbon;
    };
    MapViewSources(const AppServices& services, Parts parts);

    // A source over the application's provider list and the map entity
    // of the id. E_UNEXPECTED without the provider list.
    HRESULT createSource(const GUID& entityId, IDashboardSource** out);
    MapObjectsWorld& world() { return world_; }

private:
    AppServices services_;
    Parts parts_;
    AppMapObjectsWorld world_;
};

// A map view's source: a new base map of `baseMap` (its provider list is
// required) as item 0 and the objects of the map entity `entityId` from
// `world` (borrowed; outlives the source). The source is made even when
// the entity cannot be opened yet (a later 0x5502 or content loads it).
HRESULT createMapViewSource(IDashboardSource** out, const BaseMapSetup& baseMap, const GUID& entityId,
                            MapObjectsWorld* world);

} // namespace vm
