// Export format descriptor files: the list of formats an export kind
// offers, read from a descriptor file beside the program, and the template
// body inside one format.
//
// The descriptor is read by a lenient scanner, not an XML parser: markup
// before the root element is skipped, "format" children of the root carry
// the attributes desc, writer, mask and six decimal flags, and their raw
// content is the body. Names are at most 255 characters (63 below the
// root), attribute values 1,023 and bodies 65,535 bytes. A format without
// desc, writer, mask or content is left out without an error.
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/core/templates/template_data_provider.h"
#include "platform/stream.h"

#include <cstdint>

namespace vm {

// Flag bytes of a format, in file-attribute order.
enum ExportFormatFlag : std::uint32_t {
    kFormatUndistortImages = 0,
    kFormatUndistortPrincipal = 1,
    kFormatRequiresEqualResolution = 2,
    kFormatRequiresGeoref = 3,
    kFormatSupportsGeoref = 4,
    kFormatSpecificCoordSystem = 5,
};

// One format; the texts belong to the list and live as long as it does.
struct ExportFormat {
    std::uint8_t flags[8] = {};
    const char* desc = nullptr;
    const char* writer = nullptr;
    const char* body = nullptr;
    const char* mask = nullptr;
};

struct IExportFormatList : IUnknown {
    static constexpr IID IID_ = makeGuid("61C5DF53-A736-4D8D-846B-626994D15C8F");

    virtual std::uint32_t GetCount() = 0;
    // E_INVALIDARG for an index at or beyond the count, E_POINTER for null.
    virtual HRESULT GetFormat(std::uint32_t index, ExportFormat* out) = 0;
};

// Parses the whole stream. S_OK, or S_FALSE when the data ends before the
// root's end tag (the formats read so far are kept); E_ABORT for stray text,
// E_FAIL or E_UNEXPECTED for over-long names, values or bodies and
// malformed attributes (no list then). E_INVALIDARG for a null stream,
// E_POINTER for a null out.
HRESULT createExportFormatList(IStream* stream, const char* rootName, IExportFormatList** out);

// Opens the descriptor file from the program folder by its name.
HRESULT openExportFormatList(const char16_t* descriptorFileName, const char* rootName, IExportFormatList** out);

// The first format named `name` (formats that require georeferencing are
// passed over unless `allowGeoreferenced`). E_FAIL when none matches.
HRESULT findExportFormat(IExportFormatList* list, const char16_t* name, bool allowGeoreferenced, ExportFormat* out);

// Reads the "body" element of a format's body into the job: the template
// text (each byte one character) and its EulerFormat attribute (default
// "zyx"), and sets eulerOrder = pos(x) + 3 * pos(y). E_INVALIDARG for an
// axis order that is not a permutation of x, y and z; E_UNEXPECTED for a
// longer EulerFormat.
HRESULT readTemplateBody(const char* formatBody, TemplateJob& job);

// A custom parameter of a format: a row of its settings page.
struct FormatParameter {
    char name[256];
    std::uint32_t nameStrId; // replaces the label when not 0
    char type[16]; // "bool", "int", "float", "string", "color", "file", "folder"
    char variable[256]; // settings key and template variable
    char defaultValue[1024];
    char hint[1024];
    std::uint32_t hintStrId;
    double min;
    double max;
};

// The message shown before a format's export settings.
struct FormatHint {
    char text[4096];
    char type[64];
    std::uint32_t strId; // replaces the text when not 0
};

inline constexpr std::uint32_t kMaxFormatParameters = 32;

// The "parameter" (at most 32, in order) and "hint" elements of a format's
// body, read as keyed blocks (fields as attributes or child elements).
// Records the body does not fill stay zero. The reader's failure is
// returned unchanged; E_UNEXPECTED for a 33rd parameter.
HRESULT readFormatParameters(const char* formatBody, FormatParameter (&parameters)[kMaxFormatParameters],
                             std::uint32_t* count, FormatHint* hint);

} // namespace vm
