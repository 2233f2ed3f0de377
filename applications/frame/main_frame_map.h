// The main window's side of the map views' camera overlay: the camera
// state over the image-view tool host that the base maps toggle, the
// window's "Cameras" command that hands the press to the map view's base
// map, and the overlay made with the application's host and the
// interface's marker bitmaps.
//
// User-interface thread only.
#pragma once

#include "applications/ui/base_map_item.h"
#include "applications/ui/command_registry.h"
#include "applications/ui/map_camera_commands.h"
#include "applications/ui/map_camera_overlay.h"

#include <functional>
#include <memory>

namespace vm {

class ApplicationContext;
class ImageViewToolHost;
struct IHandlerSet;

struct FrameMapSetup {
    // The context of the moment (null: the command does nothing).
    std::function<ApplicationContext*()> context;
    // The image-view tool host (null while there is none).
    std::function<ImageViewToolHost*()> imageTools;
    // The Shift and Control bits held now.
    std::function<std::uint32_t()> keys;
    // The map views' handler set, where the overlay hovers and clicks
    // cameras while it is shown (null while there is none).
    std::function<IHandlerSet*()> mapTools;
    // The map view the window's commands go to (required).
    MapViewCommandRoute mapCommand;
};

// The window's camera state of the map views: the command's host and the
// base map items' toggles over it (MapViewSources::Parts::cameras).
class FrameMapCameras {
public:
    virtual ~FrameMapCameras() = default;
    virtual MapCameraDisplay& toggles() = 0;
};

// Registers "Cameras" and hands out the camera state of the base map
// items (kept by the caller for the window's life). E_INVALIDARG without
// the map command route.
HRESULT registerFrameMapCommands(CommandRegistry& commands, const FrameMapSetup& setup,
                                 std::shared_ptr<FrameMapCameras>* cameras = nullptr);

// An interface bitmap's straight pixels (E_FAIL for one that is not drawn).
HRESULT interfaceSpriteBitmap(std::uint32_t id, SpriteBitmap& out);

} // namespace vm
