// The orthophoto and surface-model export commands: the save dialog of the
// ortho export, with one file type per ortho format and the folder and the
// type remembered per kind, then the settings dialog of the chosen format
// (ortho_export_panel.h), after whose OK the selected projections are
// exported with the settings the user store keeps, posted to the
// processing queue.
//
// User-interface thread, except the posted export itself.
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/app/jobs/ortho/ortho_export_settings.h"
#include "platform/hresult.h"

#include <vector>

namespace vm {

class ExportCommandHost;

// The projections of the current selection when it is a set of documents;
// S_FALSE (and an empty list) when there is none.
HRESULT selectedOrthoProjections(const AppServices& services, std::vector<OrthoExportItem>& out);

// The command's action: the orthophoto, or the surface model with
// `surfaceModel`. S_FALSE when a dialog is cancelled or the export cannot
// start (the user was told why); E_UNEXPECTED when the host has no panel
// dialogs.
HRESULT exportOrthoCommand(ExportCommandHost& host, bool surfaceModel);

} // namespace vm
