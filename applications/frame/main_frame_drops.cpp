// The main window's drops: a dropped project is opened after asking, other
// files go to the import dispatch; the HTML views take dropped files through
// the frame's handler, and dropped laser scans go to the laser-scan import.
#include "applications/frame/main_frame.h"

#include "applications/app/jobs/imports/file_drop.h"
#include "applications/frame/main_frame_settings.h"
#include "applications/ui/panels/laser_scan_import_panel.h"
#include "applications/ui/qt/window_drop_target.h"

namespace vm {

HRESULT MainFrame::dropFiles(const std::vector<std::u16string>& paths)
{
    if (!setup_.context)
        return E_UNEXPECTED;
    std::u16string patterns;
    VM_RETURN_IF_FAILED(dropImagePatterns(patterns));
    // A project replaces the open one, so it is asked about first; every
    // other drop adds to the project.
    if (checkDroppedFiles(paths, patterns) == kDropProject) {
        for (const std::u16string& path : paths)
            if (classifyDropPath(path, patterns) == kDropProject)
                return openProjectAfterAsking(path.c_str());
        return E_UNEXPECTED;
    }
    DropTargets targets;
    targets.projects = setup_.projectFiles;
    targets.commandFiles = setup_.commandFiles;
    targets.laserScans = [this](const std::vector<std::u16string>& scans) { return importDroppedLaserScans(scans); };
    return importDroppedFiles(AppServices(*setup_.context), targets, paths);
}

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
