// What joins the map panes to the application: the map objects' world
// over the context and the credentials prompts on the map views' tools,
// and the view source a pane's map source gets from them. Kept apart
// from the frame's other sources: only this one sees the map objects.
//
// User-interface thread only.
#pragma once

#include "applications/core/base/object_model.h"

#include <functional>
#include <memory>

namespace vm {

class ApplicationContext;
class MapCameraDisplay;
class MapViewJoin;
struct IDashboardSource;
struct IHandlerSet;

// `tools` (held by the prompts; may be null: no prompts) is the map views'
// handler set; `cameras` gives the base maps' camera toggles when a source
// is made (may be empty or give null: no toggles).
std::shared_ptr<MapViewJoin> makeMapViewJoin(ApplicationContext& context, IHandlerSet* tools,
                                             std::function<MapCameraDisplay*()> cameras = {});
// The base map over the providers and the objects of the map entity under
// the map source's id; E_FAIL for an object that is no map source.
HRESULT makeMapViewSource(MapViewJoin& join, IUnknown* object, IDashboardSource** out);

} // namespace vm
