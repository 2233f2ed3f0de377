// The model export of the batch keyword "exportModel": a request naming the
// model, the target file and the settings, run as a step once the steps
// before it (a load) have run. The output frame is the component's own
// (coordinate kind 0) moved and scaled by the settings; other kinds are
// refused with E_NOTIMPL until the export transform of the coordinate
// settings is wired in.
#pragma once

#include "applications/app/exports/model/model_export_settings.h"
#include "applications/core/tasks/progress_report.h"
#include "applications/document/modelstore/reconstruction_container.h"

#include <string>

namespace vm {

class ApplicationContext;

struct IModelExportRequest : IUnknown {
    static constexpr IID IID_ = makeGuid("5B0F7C2E-3D61-4A8E-9F1B-7C04D2A6E913");
    virtual IModelExportSettings* settings() = 0;
    virtual const char16_t* modelName() = 0;
    virtual const char16_t* file() = 0;
};

// `settings` must answer IModelExportSettings (E_NOINTERFACE).
HRESULT createModelExportRequest(IUnknown* settings, const char16_t* modelName, const char16_t* file, IUnknown** out);

// The folder (with its last separator) and the name without extension.
void splitExportPath(const std::u16string& path, std::u16string& folder, std::u16string& name);

// The stored model into `file` as the record says: whole, or part by part
// into "NAME_%07i" files, each with its sidecar when asked for.
HRESULT exportStoredModel(IReconstruction* model, const XmlModelExportParams& requested, const char16_t* file,
                          IProgressReportCallback* progress);

// Finds the model by name (E_INVALIDARG when there is none) and exports it.
HRESULT runModelExportRequest(ApplicationContext* context, IUnknown* request, IProgressReportCallback* progress);

} // namespace vm
