#include "applications/ui/map_camera_commands.h"

#include "applications/ui/source_view_2d.h"

namespace vm {

CommandState camerasInMapsState(MapCameraCommandHost& host)
{
    const bool enabled = host.gpsInputCount() > 2 || (host.currentComponentFlags() & kMapCamerasComponentFlags) != 0;
    return CommandState{enabled, enabled && (host.getFlags() & kMapDisplayCameras) ? 1 : 0};
}

HRESULT registerMapCameraCommands(CommandRegistry& commands, MapViewCommandRoute route)
{
    if (!route)
        return E_INVALIDARG;
    Command command;
    command.id = kCommandShowCamerasInMaps;
    command.name = kCommandShowCamerasInMapsName;
    command.handler = [route] { return route(kCommandShowCamerasInMaps, kViewCommandCode, nullptr) ? S_OK : S_FALSE; };
    command.update = [route] {
        CommandState state{false, 0};
        if (!route(kCommandShowCamerasInMaps, kViewCommandUpdateCode, &state))
            return CommandState{false, 0};
        return state;
    };
    return commands.addOrFulfil(std::move(command));
}

} // namespace vm
