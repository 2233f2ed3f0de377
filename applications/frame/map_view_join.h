// What joins the map panes to the application: the map objects' world
// over the context and the credentials prompts on the map views' tools,
// and the maker of the map sources' contents over them (the provider list
// content, the base map layer and the map view's data source). Kept apart
// from the frame's other sources: only this one sees the map objects.
//
// User-interface thread only.
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/ui/base_map_item.h"
#include "applications/ui/map_events.h"
#include "platform/guid.h"

#include <functional>
#include <memory>

namespace vm {

class ApplicationContext;
class MapCameraDisplay;
class MapViewJoin;
struct IHandlerSet;

// `tools` (held by the prompts; may be null: no prompts) is the map views'
// handler set; `cameras` gives the base maps' camera toggles when a source
// is made (may be empty or give null: no toggles); `openCredentials` runs
// a credentials dialog for the base maps (may be empty: none is shown);
// `ribbon` fills and reads the window's provider box for the base maps
// (its members may be empty: no box).
// The map sources it makes hold its content maker, which answers
// E_UNEXPECTED once the join is gone.
std::shared_ptr<MapViewJoin> makeMapViewJoin(ApplicationContext& context, IHandlerSet* tools,
                                             std::function<MapCameraDisplay*()> cameras = {},
                                             std::function<HRESULT(MapCredentialsDialog)> openCredentials = {},
                                             MapRibbonPorts ribbon = {});
// A map pane's own map source, under the pane's id, over the application's
// provider list; E_UNEXPECTED without one.
HRESULT makePaneMapSource(MapViewJoin& join, const GUID& id, IUnknown** out);

} // namespace vm
