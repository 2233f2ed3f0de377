// The main window's side of the alignment analysis commands: the image-view
// tool host, the help pages, the alignment settings panel and the
// selection's kinds, as the commands ask for them. The define-distance
// tools are pushed onto the 2-D views' handler set and the frame's 3-D tool
// set (frame/define_distance_wiring); the ray of sight and the ortho views'
// tools have no factory yet: adding one fails, so its command leaves its
// check mark off.
//
// User-interface thread only.
#pragma once

#include "applications/ui/command_registry.h"
#include "platform/hresult.h"

#include <functional>

namespace vm {

class ApplicationContext;
class ImageViewToolHost;
struct IHandlerSet;
struct IViewInputHandler;

struct FrameAlignmentSetup {
    // The context of the moment (null: the commands do nothing).
    std::function<ApplicationContext*()> context;
    // The image-view tool host (null while there is none).
    std::function<ImageViewToolHost*()> imageTools;
    std::function<void(const char16_t* page)> postHelp;
    // The 2-D views' handler set and the frame's 3-D tool set (null or
    // empty while there is none).
    std::function<IHandlerSet*()> mapTools;
    std::function<IHandlerSet*()> sceneTools;
    // Makes the 3-D views' define-distance tool (empty: none yet, and the
    // command switches the image views' tool on alone).
    std::function<HRESULT(IViewInputHandler** out)> createSceneDistanceTool;
    // Whether the active pane's 2-D view shows an ortho projection (empty:
    // never).
    std::function<bool()> activeViewShowsOrtho;
};

HRESULT registerFrameAlignmentCommands(CommandRegistry& commands, const FrameAlignmentSetup& setup);

} // namespace vm
