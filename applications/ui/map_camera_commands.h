// The map views' "Cameras" command: display flag 0x10 of the image-view
// tool host shows the camera overlay over every map view. Turning the bit
// on pushes the overlay on the tool host; turning it off stops the overlay
// by its identifier (a main-queue task of its own). The command is enabled
// when more than two inputs carry GPS positions or the current component
// is georeferenced; its check mark shows the bit while it is enabled.
//
// The command belongs to the "Map" context, so its one owner is the base
// map of a map view (BaseMapItem over MapCameraToggles); the window's
// command only hands it to the map view the window's commands go to. So
// does the window's "Residuals" (33465) of the same context.
//
// User-interface thread only.
#pragma once

#include "applications/ui/base_map_item.h"
#include "applications/ui/command_registry.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace vm {

inline constexpr std::uint32_t kCommandShowCamerasInMaps = kShowCamerasInMapsCommand;
inline constexpr char kCommandShowCamerasInMapsName[] = "ID_SHOW_CAMERAS_IN_MAPS";
// "Residuals", the cameras' links to their GPS positions, beside it.
inline constexpr char kCommandMapGpsResidualsName[] = "ID_MAP_GPSRESIDUALS_ENABLE";
// The image-view tool host's display bit of the camera overlay.
inline constexpr std::uint32_t kMapDisplayCameras = kDisplayCamerasInMaps;
// The component flags that make the command available without GPS inputs.
inline constexpr std::uint32_t kMapCamerasComponentFlags = 0x20000 | 0x80000;

class MapCameraCommandHost {
public:
    virtual ~MapCameraCommandHost() = default;
    virtual std::uint32_t getFlags() = 0;
    virtual void setFlags(std::uint32_t flags) = 0;
    virtual HRESULT pushCameraOverlay() = 0;
    virtual HRESULT postStopCameraOverlay() = 0;
    virtual std::uint32_t gpsInputCount() = 0;
    // The current component's flags, 0 without one.
    virtual std::uint32_t currentComponentFlags() = 0;
};

CommandState camerasInMapsState(MapCameraCommandHost& host);

// The base map items' camera toggles over the window's host, so that the
// Cameras and Residuals of every map view change one state. The residuals
// switch is the map's link between each camera and its GPS position,
// which the overlay reads (`linkShown`). The host is borrowed and
// outlives this object.
class MapCameraToggles final : public MapCameraDisplay {
public:
    explicit MapCameraToggles(MapCameraCommandHost& host) : host_(host) {}
    virtual ~MapCameraToggles() = default;

    std::uint32_t displayFlags() override { return host_.getFlags(); }
    void setDisplayFlags(std::uint32_t flags) override { host_.setFlags(flags); }
    HRESULT startCameraMapTool() override { return host_.pushCameraOverlay(); }
    HRESULT stopCameraMapTool() override { return host_.postStopCameraOverlay(); }
    bool camerasAvailable() override { return camerasInMapsState(host_).enabled; }
    bool gpsResidualsShown() override { return linkShown_; }
    void setGpsResidualsShown(bool shown) override { linkShown_ = shown; }
    bool linkShown() const { return linkShown_; }

private:
    MapCameraCommandHost& host_;
    bool linkShown_ = false;
};

// Hands a command (code 0, no state) or its update (code -1, a
// CommandState) to the map view the window's commands go to; false when
// there is none or it does not take the command.
using MapViewCommandRoute = std::function<bool(std::uint32_t id, std::int32_t code, void* state)>;

// Registers the window's "Cameras" and "Residuals" (as `addOrFulfil`
// does): the map view's commands through `route`, disabled without a map
// view that takes them. E_INVALIDARG without a route.
HRESULT registerMapCameraCommands(CommandRegistry& commands, MapViewCommandRoute route);

} // namespace vm
