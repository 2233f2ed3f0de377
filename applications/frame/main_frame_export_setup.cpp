// What the window hands the export commands: the context, the file
// dialogs, the input state and the help, the settings panel dialogs run
// modally over the frame, and whether the active 2-D view shows an ortho
// projection.
#include "applications/frame/main_frame.h"

#include "applications/frame/main_frame_exports.h"
#include "applications/frame/main_frame_settings.h"
#include "applications/ui/image_view_2d.h"
#include "applications/ui/ortho_overlay_ports.h"

#include <QPointer>

namespace vm {

FrameExportSetup MainFrame::exportSetup()
{
    const QPointer<MainFrame> self(this);
    FrameExportSetup exports;
    exports.context = setup_.context;
    exports.files = setup_.files;
    exports.input = &inputState();
    exports.frame = [self]() -> HelpPageFrame* { return self.data(); };
    exports.runPanelDialog = [self](const PanelDialogRequest& request) -> HRESULT {
        if (!self)
            return E_UNEXPECTED;
        FramePanelDialogs dialogs(*self);
        return dialogs.run(request);
    };
    exports.activeViewShowsOrtho = [self] { return self && imageViewShowsOrtho(self->activeOrthoView()); };
    return exports;
}

} // namespace vm
