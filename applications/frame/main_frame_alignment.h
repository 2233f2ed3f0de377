// The main window's side of the alignment analysis commands: the image-view
// tool host, the help pages, the alignment settings panel and the
// selection's kinds, as the commands ask for them. The tools that come
// with the control points, the distances, the ray of sight and the ortho
// views have no factory yet: adding one fails, so its command leaves its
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

struct FrameAlignmentSetup {
    // The context of the moment (null: the commands do nothing).
    std::function<ApplicationContext*()> context;
    // The image-view tool host (null while there is none).
    std::function<ImageViewToolHost*()> imageTools;
    std::function<void(const char16_t* page)> postHelp;
};

HRESULT registerFrameAlignmentCommands(CommandRegistry& commands, const FrameAlignmentSetup& setup);

} // namespace vm
