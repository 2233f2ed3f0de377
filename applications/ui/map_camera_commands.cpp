#include "applications/ui/map_camera_commands.h"

namespace vm {

CommandState camerasInMapsState(MapCameraCommandHost& host)
{
    const bool enabled = host.gpsInputCount() > 2 || (host.currentComponentFlags() & kMapCamerasComponentFlags) != 0;
    return CommandState{enabled, enabled && (host.getFlags() & kMapDisplayCameras) ? 1 : 0};
}

HRESULT toggleCamerasInMaps(MapCameraCommandHost& host)
{
    const std::uint32_t flags = host.getFlags();
    const bool shown = (flags & kMapDisplayCameras) != 0;
    host.setFlags(flags ^ kMapDisplayCameras);
    const HRESULT hr = shown ? host.postStopCameraOverlay() : host.pushCameraOverlay();
    if (FAILED(hr))
        host.setFlags(flags);
    return hr;
}

HRESULT registerMapCameraCommands(CommandRegistry& commands, const std::shared_ptr<MapCameraCommandHost>& host)
{
    if (!host)
        return E_INVALIDARG;
    Command command;
    command.id = kCommandShowCamerasInMaps;
    command.name = kCommandShowCamerasInMapsName;
    command.handler = [host] { return toggleCamerasInMaps(*host); };
    command.update = [host] { return camerasInMapsState(*host); };
    return commands.addOrFulfil(std::move(command));
}

} // namespace vm
