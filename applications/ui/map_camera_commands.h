// The map views' "Cameras" command: display flag 0x10 of the image-view
// tool host shows the camera overlay over every map view. Turning the bit
// on pushes the overlay on the tool host; turning it off stops the overlay
// by its identifier (a main-queue task of its own). The command is enabled
// when more than two inputs carry GPS positions or the current component
// is georeferenced; its check mark shows the bit while it is enabled.
//
// User-interface thread only.
#pragma once

#include "applications/ui/command_registry.h"

#include <cstdint>
#include <memory>

namespace vm {

inline constexpr std::uint32_t kCommandShowCamerasInMaps = 33441;
inline constexpr char kCommandShowCamerasInMapsName[] = "ID_SHOW_CAMERAS_IN_MAPS";
// The image-view tool host's display bit of the camera overlay.
inline constexpr std::uint32_t kMapDisplayCameras = 0x10;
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
// Flips the bit and pushes or stops the overlay; a push or stop that
// cannot be made puts the bit back, so no false check mark stays.
HRESULT toggleCamerasInMaps(MapCameraCommandHost& host);

// Registers the command (as `addOrFulfil` does).
HRESULT registerMapCameraCommands(CommandRegistry& commands, const std::shared_ptr<MapCameraCommandHost>& host);

} // namespace vm
