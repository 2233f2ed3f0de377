/*
 * Derives the state of the camera command from its host, and registers two window commands that do
 * no work themselves. Both their execution and their state queries go through one route callback,
 * told apart by the code passed.
 */
#include "applications/ui/map_camera_commands.h"

#include "applications/ui/source_view_2d.h"

namespace vm {

CommandState camerasInMapsState(MapCameraCommandHost& host)
{
    // Three GPS inputs are enough, two are not; either component flag alone also enables it.
    const bool enabled = host.gpsInputCount() > 2 || (host.currentComponentFlags() & kMapCamerasComponentFlags) != 0;
    return CommandState{enabled, enabled && (host.getFlags() & kMapDisplayCameras) ? 1 : 0};
}

HRESULT registerMapCameraCommands(CommandRegistry& commands, MapViewCommandRoute route)
{
    if (!route)
        return E_INVALIDARG;
    static constexpr struct {
        std::uint32_t id;
        const char* name;
    } kRouted[] = {
        {kCommandShowCamerasInMaps, kCommandShowCamerasInMapsName},
        {kMapGpsResidualsCommand, kCommandMapGpsResidualsName},
    };
    for (const auto& entry : kRouted) {
        const std::uint32_t id = entry.id;
        Command command;
        command.id = id;
        command.name = entry.name;
        // Each lambda keeps its own copy of the route, so it outlives this call.
        command.handler = [route, id] { return route(id, kViewCommandCode, nullptr) ? S_OK : S_FALSE; };
        command.update = [route, id] {
            CommandState state{false, 0};
            // A fresh disabled state is returned, so anything written to `state` by a refusing
            // route is dropped.
            if (!route(id, kViewCommandUpdateCode, &state))
                return CommandState{false, 0};
            return state;
        };
        VM_RETURN_IF_FAILED(commands.addOrFulfil(std::move(command)));
    }
    return S_OK;
}

} // namespace vm
