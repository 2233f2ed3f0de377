// Where the map views' camera overlay finds what it draws in the
// application: the inputs' GPS positions and the current component's
// cameras on the map plane, the editor tools' cameras, the selection and
// highlight, and the selection changes it posts.
//
// User-interface thread only.
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/ui/map_camera_overlay.h"

#include <functional>
#include <memory>
#include <vector>

struct ICoordinateSystem;
struct ISfmPipeline;

namespace vm {

struct IComponent;

// The records of every input of `frontEnd`: the GPS position of each
// input whose pose prior gives a position (its own system's stored form,
// through the common frame to longitude and latitude), and, when
// `component` is georeferenced (a flag of 0xA0000), each camera's centre
// placed by the component's rotation and origin. `gps` is the system whose
// stored form is longitude and latitude in radians. A failure leaves `out`
// empty.
HRESULT buildCameraPositions(ISfmPipeline* frontEnd, IComponent* component, ICoordinateSystem* gps,
                             std::vector<CameraPositionRecord>& out);

// The application's host of the overlay. The services' objects are held;
// `keys` gives the Shift and Control bits held now (empty: none), `link`
// whether the map links cameras and GPS positions (empty: off), and
// `refresh` redraws the status window (may be empty).
struct MapCameraOverlayHooks {
    std::function<std::uint32_t()> keys;
    std::function<bool()> link;
    std::function<void()> refresh;
};
std::shared_ptr<CameraOverlayHost> mapCameraOverlayHost(const AppServices& services, MapCameraOverlayHooks hooks);

} // namespace vm
