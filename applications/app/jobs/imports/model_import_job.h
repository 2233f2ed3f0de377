// The import of a mesh file as a new model of the current component, as
// the batch's model import runs it; the file itself is read by
// applications/app/exports/model/model_import.h.
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/core/tasks/progress_report.h"

namespace vm {

// The file into the current component as a new model named after
// the file: a file without colours shaded under the component's lights, a
// model above "MvsImportMaxTrianglesPerPart" triangles split into parts of
// at most that many, its unwrap parameters measured before it is added,
// and non-manifold edges told by a notification once it is.
// A failed placement through the sidecar is logged to `progress`.
HRESULT runModelImport(const AppServices& services, const char16_t* path, IProgressReportCallback* progress = nullptr);

} // namespace vm
