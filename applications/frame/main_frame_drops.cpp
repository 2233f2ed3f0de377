// The main window's drops beyond its own drop target: the HTML views take
// dropped files through the frame's handler, and dropped laser scans go to
// the laser-scan import.
#include "applications/frame/main_frame.h"
#include "applications/frame/main_frame_settings.h"
#include "applications/ui/panels/laser_scan_import_panel.h"
#include "applications/ui/qt/window_drop_target.h"

namespace vm {

void MainFrame::registerPageDrops()
{
    setPageDropHandler([this](const std::vector<std::u16string>& paths) { return dropFiles(paths); });
}

void MainFrame::unregisterPageDrops() { setPageDropHandler({}); }

HRESULT MainFrame::importDroppedLaserScans(const std::vector<std::u16string>& paths)
{
    if (!setup_.context)
        return E_UNEXPECTED;
    FramePanelDialogs dialogs(*this);
    return runLaserScanImportDialog(AppServices(setup_.context), paths, nullptr, dialogs);
}

} // namespace vm
