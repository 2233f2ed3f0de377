// The reader of control-point measurement files: per line an image (by
// name or by index, as the "Image" column's format says), a control-point
// name and the pixel position, through a "cvs" format of the measurement
// descriptor. Each line becomes a normalised measurement in a list; lines
// whose image is not among the inputs are counted and reported, not added.
//
// Blank lines or comments after the last record are the normal end; a file
// without any record fails at line 1. A number that is not finite is a
// syntax error of its line; an index below 0 or not below the number of
// inputs is out of range (E_UNEXPECTED). Image texts are decoded as UTF-8
// when they are valid UTF-8, else taken as Latin-1.
#pragma once

#include "applications/app/jobs/imports/import_formats.h"
#include "applications/app/jobs/imports/measurement_import_task.h"
#include "applications/core/tasks/progress_report.h"
#include "applications/document/controlpoints/measurement_list.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vm {

// The parser description of a measurement entry: all four columns
// required (E_INVALIDARG), reader "cvs" (else E_NOTIMPL).
struct MeasurementFormat {
    DelimitedFormat columns;
    // "name" or "name.ext" (exactly) as the image column's format.
    bool byName = false;
};
HRESULT readMeasurementFormat(const ImportFormatEntry& entry, MeasurementFormat& out);

// One input as the import sees it, in input order.
struct MeasurementImage {
    std::u16string path;
    std::uint32_t inputId = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// Reads every line into `list`. S_OK, kImportMissingImages (0x820000FF)
// when images were missing (the measurements read are still in the list),
// or the failure of the first bad line, reported to `progress`.
HRESULT readMeasurementFile(IStream* stream, const MeasurementFormat& format,
                            const std::vector<MeasurementImage>& images, IProgressReportCallback* progress,
                            IMeasurementList* list);

// A measurement format as an object, the form the import task's reader
// factory takes it in.
struct IMeasurementFormatObject : IUnknown {
    static constexpr IID IID_ = makeGuid("4C7E2A19-8D3B-4F05-A6E1-93B0D5C72F48");
    virtual const MeasurementFormat& format() = 0;
};
// readMeasurementFormat's failures are passed on.
HRESULT createMeasurementFormatObject(const ImportFormatEntry& entry, IMeasurementFormatObject** out);

// The import task's reader factory: `format` answers
// IMeasurementFormatObject, `source` the ISfmPipeline whose inputs, in
// input order, are the images (taken when the import runs; its failures end
// the import). E_INVALIDARG for a null argument, E_NOINTERFACE for
// another kind of object.
HRESULT createMeasurementFileReader(IPointImporter** out, IUnknown* format, IUnknown* source, IMeasurementList* list);

// The text of a field read byte by byte (each byte one unit): decoded as
// UTF-8 when it is valid UTF-8, else left as Latin-1.
std::u16string decodeFieldText(const char16_t* bytes);

} // namespace vm
