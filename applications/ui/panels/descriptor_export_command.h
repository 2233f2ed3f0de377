// The window's descriptor exports (registration, point cloud, control-point
// measurements, ground control) from the command to the queued run: the
// save dialog, the format's "Exporter settings" page in a panel dialog,
// then the run with the page's typed parameter values. A failure that ends
// the command before its run is queued is shown in a box captioned with
// the export's title; a cancel or a declined question (S_FALSE, E_ABORT)
// ends it quietly.
//
// Main thread only.
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/app/exports/descriptor_export.h"
#include "applications/ui/panels/exporter_settings_page.h"

#include <functional>

namespace vm {

// What the settings step needs of the window: the panel dialogs (null: no
// settings step, the stored settings as they are), the image rows made for
// each page (empty: none) and the recently used coordinate systems.
struct DescriptorExportWindow {
    PanelDialogRunner* dialogs = nullptr;
    std::function<ExporterImageRows()> imageRows;
    ExporterCoordinateSystems coordinateSystems;
};

// Runs the export of `kind` and shows its failure's box; the command's
// result (S_OK once queued).
HRESULT runDescriptorExportCommand(const AppServices& services, ExportKind kind, IControlPointSet* controlPoints,
                                   ExportSaveDialog& save, const DescriptorExportWindow* window);

} // namespace vm
