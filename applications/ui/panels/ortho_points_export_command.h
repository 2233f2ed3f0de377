// The "Sampled Projection" export's window side: the save dialog of the
// model export's formats (folder and type remembered as the Mesh export
// remembers them) for the sampled points of an ortho projection, then
// their export queued on the processing queue in the model export's
// progress stage.
//
// User-interface thread, except the queued export itself.
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/app/jobs/ortho/ortho_point_cloud_export.h"

namespace vm {

class IFileDialogPresenter;

// S_FALSE when the dialog is cancelled; E_INVALIDARG for a null document.
HRESULT exportOrthoPointsWithDialog(const AppServices& services, IFileDialogPresenter& files,
                                    IOrthoPointCloudDocument* document);

} // namespace vm
