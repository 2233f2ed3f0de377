// The import of a mesh file as a new model of the current component, as
// the batch's model import runs it; the file itself is read by
// applications/app/exports/model/model_import.h.
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/app/exports/model/model_sidecar.h"
#include "applications/core/tasks/progress_report.h"

#include <cstdint>

namespace vm {

struct IComponent;
struct IPropertySet;

// How a file that comes without its sidecar is placed.
enum ModelImportCoordinates : std::int32_t {
    // The vertices as read: a model exported in the grid plane.
    kModelImportGridPlane = 0,
    // As a model export into the project's output system writes them.
    kModelImportProjectOutput = 1,
};

struct ModelImportOptions {
    std::int32_t coordinates = kModelImportGridPlane;
    // Non-manifold edges are shown in a box, on the main queue after the
    // import, instead of told by a notification.
    bool interactive = false;
};

// The file into the current component as a new model named after
// the file: a file without colours shaded under the component's lights, a
// model above "MvsImportMaxTrianglesPerPart" triangles split into parts of
// at most that many, its unwrap parameters measured before it is added,
// and non-manifold edges told by a notification once it is.
// A failed placement through the sidecar is logged to `progress`.
HRESULT runModelImport(const AppServices& services, const char16_t* path, IProgressReportCallback* progress = nullptr);
// The same with the placement of a file without sidecar and the window's
// warning.
HRESULT runModelImport(const AppServices& services, const char16_t* path, IProgressReportCallback* progress,
                       const ModelImportOptions& options);

// The block that places a file without sidecar: none for the grid plane
// (`*have` false); for the project output the frame a model export of the
// component into its output system has with the stored move and scale
// ("MvsExportMove…", "MvsExportScale…", "CoordinateSystemOutput…"), no
// model and no ground plane, its matrix the way back as the sidecar holds
// it. A component that is not georeferenced has no output system:
// E_INVALIDARG.
HRESULT modelImportBlockWithoutSidecar(IComponent* component, IPropertySet* settings, std::int32_t coordinates,
                                       ModelBlockValues& out, bool* have);

} // namespace vm
