// Import-format descriptors: the files beside the program that say how the
// text imports (ground control, flight logs and GPS tracks, control-point
// measurements) read their columns, the list of formats read from one, and
// the choice of a format by an index kept in a settings store.
//
// A descriptor is read by a lenient scanner, not an XML parser: before the
// root element anything in markup is skipped; inside it every "format"
// element with the attributes "desc" and "reader" and a content is one
// entry, its content (the parser description) kept verbatim. Entries that
// lack a part vanish, so later ones move up. Attribute values are taken as
// written (no character references). Non-blank text outside markup, before
// or directly inside the root, is E_ABORT; an attribute name above 63
// characters, a value above 1,023 bytes or a kept text above 65,535 bytes
// is E_UNEXPECTED. A file without the root element gives an empty list.
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/core/base/string_object.h"
#include "applications/core/properties/property_set.h"
#include "platform/stream.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace vm {

// Texts valid while the list lives; `fileExt` is null when absent.
struct ImportFormatEntry {
    const char* desc;
    const char* reader;
    const char* format;
    const char* fileExt;
};

struct IImportFormatList : IUnknown {
    static constexpr IID IID_ = makeGuid("687C8AC0-D759-4811-9756-787B7AFDBFE8");
    virtual std::uint32_t count() = 0;
    // E_POINTER for a null out, E_INVALIDARG for an index not below count.
    virtual HRESULT getEntry(std::uint32_t index, ImportFormatEntry* out) = 0;
};

// Descriptor files and their root elements.
inline constexpr char16_t kMeasurementFormatsFile[] = u"measurementsimport.xml";
inline constexpr char kMeasurementFormatsRoot[] = "ControlPointsMeasurements";
inline constexpr char16_t kFlightLogFormatsFile[] = u"flightlogs.xml";
inline constexpr char kFlightLogFormatsRoot[] = "FlightLogs";
inline constexpr char16_t kGroundControlFormatsFile[] = u"groundcontrol.xml";
inline constexpr char kGroundControlFormatsRoot[] = "GroundControl";

// Settings keys of the chosen format of each import.
inline constexpr char16_t kMeasurementFormatKey[] = u"cpsFileFormats";
inline constexpr char16_t kFlightLogFormatKey[] = u"gpsLogFileFormat";
inline constexpr char16_t kGroundControlFormatKey[] = u"gcpLogFileFormat";

// Reads a descriptor from the stream (held only while reading). Null
// stream E_INVALIDARG, null out E_POINTER; on failure nothing is handed out.
HRESULT readImportFormatList(IStream* stream, const char* rootName, IImportFormatList** out);
// The same over bytes in memory.
HRESULT readImportFormatListFromBytes(const void* bytes, std::size_t size, const char* rootName,
                                      IImportFormatList** out);
// Opens `fileName` in the program folder (VELDMARK_PROGRAM_DIR, else the
// executable's folder; never the current folder) and reads it; or, when
// `path` is given and not empty, that file instead.
HRESULT openImportFormatList(const char16_t* fileName, const char* rootName, IImportFormatList** out,
                             const char16_t* path = nullptr);

// The chosen format of one import: the key, the store and the list.
class ImportFormatChoice {
public:
    // All three required, else E_INVALIDARG; keeps references and a copy.
    HRESULT bind(const char16_t* key, IPropertySet* store, IImportFormatList* list);
    // The store's unsigned value under the key, 0 when absent or unbound.
    std::uint32_t currentIndex() const;
    // getEntry of currentIndex; E_INVALIDARG when unbound or out of range.
    HRESULT currentEntry(ImportFormatEntry* out) const;
    // The entry's `desc`, or "undefined".
    const char* currentText() const;
    // The `desc` of every entry in list order (the dialog's choices).
    std::vector<std::string> choices() const;

private:
    std::u16string key_;
    Holder<IPropertySet> store_;
    Holder<IImportFormatList> list_;
};

// One column of a parser description: the index (-1 when absent) and the
// format text (empty when absent).
struct ImportColumn {
    std::int32_t index = -1;
    std::string format;
    bool present() const { return index >= 0; }
    bool degrees() const { return format == "degrees"; }
};

// The parser description of a delimited format: the separator and comment
// sets (each at most 7 characters) and the named columns. Column names the
// description does not list stay absent.
struct DelimitedFormat {
    std::string separators;
    std::string comments;
    std::vector<std::pair<std::string, ImportColumn>> columns;
    const ImportColumn* column(const char* name) const;
};

// Reads the "parser" element of `text` for the column elements `names`
// (each with the room of its format text, at most 15 characters; filled
// from the attributes "index" and "format", or child elements of those
// names). `aliases` pairs a second element name with a first one that
// fills the same column (the later in the text wins). A text above its room
// (7 characters for the sets) fails with E_UNEXPECTED, as do malformed
// parts of the description.
HRESULT readDelimitedFormat(const char* text, const std::vector<std::pair<std::string, std::uint32_t>>& names,
                            const std::vector<std::pair<std::string, std::string>>& aliases, DelimitedFormat& out);

} // namespace vm
