// The main window's side of the export commands: the context, the dialogs,
// the Shift key, the help pages, the project's control-point questions,
// the panel dialogs of the export settings, whether the active 2-D view
// shows an ortho projection and the 3-D view Render image draws, handed to
// them.
//
// User-interface thread only.
#pragma once

#include "applications/frame/main_frame_upload.h"
#include "applications/ui/command_registry.h"
#include "applications/ui/panels/gpu_selection_panel.h"
#include "applications/ui/panels/model_export_panel.h"
#include "platform/hresult.h"

#include <functional>

namespace vm {

class ApplicationContext;
class HelpPageFrame;
class IFileDialogPresenter;
class IInputState;
class SceneView3D;
struct PanelDialogRequest;

struct FrameExportSetup {
    // Borrowed, outliving the registry's use.
    ApplicationContext* context = nullptr;
    IFileDialogPresenter* files = nullptr;
    IInputState* input = nullptr;
    // The main frame for the help pages; may answer null.
    std::function<HelpPageFrame*()> frame;
    // Runs a command's modal panel dialog; empty: the Mesh export keeps to
    // the stored settings.
    std::function<HRESULT(const PanelDialogRequest&)> panelDialog;
    // The active 2-D view shows an ortho projection; empty: never.
    std::function<bool()> activeViewShowsOrtho;
    // The 3-D view Render image draws from (null: none); empty: the
    // window is not the main frame.
    std::function<SceneView3D*()> sceneView;
    // Where the model upload dialog shows.
    FrameUploadSetup upload;
};

// What the Mesh export's settings page takes from the rest of the window:
// the image and pixel format choices and the undistorted images' rows.
ModelExportPanelHooks frameModelExportHooks(const AppServices& services);

// Registers the export commands over the setup. E_INVALIDARG when the
// context, the dialogs or the input state is missing.
HRESULT registerFrameExportCommands(CommandRegistry& registry, const FrameExportSetup& setup);

} // namespace vm
