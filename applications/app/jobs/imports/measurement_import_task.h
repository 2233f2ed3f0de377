// The task that reads image measurements from a source and hands them, as
// one "Add Control Points Measurements" command, to the main queue. The
// caller hands the task the factory of its reader (the import's is
// `createMeasurementFileReader`); without one the task cannot be made
// (E_NOTIMPL).
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/core/base/object_model.h"
#include "applications/document/controlpoints/measurement_list.h"
#include "platform/stream.h"

#include <cstdint>

namespace vm {

struct IProgressReportCallback;

// An importer of points or measurements from a stream; `context` and
// `result` are the importer's own business (the measurement reader uses
// neither).
struct IPointImporter : IUnknown {
    static constexpr IID IID_ = makeGuid("D08AB27D-51A2-4A27-9A48-C4CCCB9317C1");
    virtual HRESULT Import(IStream* stream, IUnknown* context, IProgressReportCallback* progress,
                           IUnknown** result) = 0;
};

// The import's code for a run that read its measurements but missed some
// images: the measurements read are still added.
inline constexpr HRESULT kImportMissingImages = static_cast<HRESULT>(0x820000FF);

// Makes the reader over the format, the source and the list it fills.
using MeasurementReaderFactory = HRESULT (*)(IPointImporter** out, IUnknown* format, IUnknown* source,
                                             IMeasurementList* list);

// `formatIdentifier`, when given, holds the format's four-byte reader
// identifier: anything but "cvs" and its terminator is E_NOTIMPL, and no
// reader is made; so is a null `reader`. `reader` makes the reader. The task's Import runs the reader; a failure other than
// kImportMissingImages is returned at once, else the measurements are
// posted with the progress interface and the reader's result is returned
// (the posting's failure when it failed).
HRESULT createMeasurementImportTask(IPointImporter** out, const AppServices& services,
                                    const std::uint8_t* formatIdentifier, IUnknown* format, IUnknown* source,
                                    MeasurementReaderFactory reader);

} // namespace vm
