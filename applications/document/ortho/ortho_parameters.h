// The parameters an ortho projection is made from (raster size, name,
// source model, colour source, the box side it looks from, back-face
// colour, projection type, show flag), held by a reference-counted
// OrthoParameters object. They are stored as the keyed block
// "OrthoProjection\" with its header "OrthoProjection\Header\" (magic
// 'POX', version 1): the settings file of an ortho document begins with
// this block.
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/core/base/string_object.h"
#include "applications/core/properties/property_set.h"
#include "platform/stream.h"

#include <cstdint>

namespace vm {

inline constexpr std::uint32_t kOrthoParametersMagic = 0x00584F50; // 'P', 'O', 'X', 0
inline constexpr std::uint32_t kOrthoParametersVersion = 1;
inline constexpr std::uint32_t kDefaultBoxSideCornerIndex = 21;

// Field names are the stored names.
struct OrthoParametersRecord {
    double width;
    double height;
    StringHolder name;
    StringHolder modelName;
    GUID modelGuid;
    StringHolder colorType;
    std::uint32_t boxSideConerIndex;
    bool bEmpty;
    std::uint32_t backFaceColorType;
    std::uint32_t backFaceColor;
    std::uint32_t projectionType;
    bool bShowOrthoProjection;
};

struct OrthoParametersHeader {
    std::uint32_t magic;
    std::uint32_t version;
};

struct IOrthoParameters : IUnknown {
    static constexpr IID IID_ = makeGuid("79F71BAC-EC20-4817-98C5-7A873B5CD7B8");
    // Callers read and change the record in place.
    virtual OrthoParametersRecord* getRecord() = 0;
    // writeOrthoParametersToSettings of the record.
    virtual HRESULT writeToSettings(IPropertySet* settings) = 0;
    // The two blocks as one XML document.
    virtual HRESULT writeXml(IStream* stream) = 0;
};

// Width and height 0, "undefined", "selected", the null GUID, "texturing",
// 21, false, 1, 0xFF0000FF, 0, false. E_OUTOFMEMORY for the texts.
HRESULT resetOrthoParameters(OrthoParametersRecord& record);
// Every field, the texts shared.
void copyOrthoParametersRecord(OrthoParametersRecord& destination, const OrthoParametersRecord& source);
// Resets the record, then reads both blocks from the stream's current
// position. A reader failure unchanged; a missing header, another magic or
// another version: E_INVALIDARG.
HRESULT readOrthoParametersFromXml(OrthoParametersRecord& record, IStream* stream);
HRESULT writeOrthoParametersXml(const OrthoParametersRecord& record, IStream* stream);

// The settings the ortho tool edits.
inline constexpr char16_t kOrthoWidthKey[] = u"MvsExportOrtoPhotoWidth";
inline constexpr char16_t kOrthoHeightKey[] = u"MvsExportOrtoPhotoHeight";
inline constexpr char16_t kOrthoColorTypeKey[] = u"MvsExportOrthoPhotoColorType";
inline constexpr char16_t kOrthoCommandTypeKey[] = u"MvsExportOrthoProjectionCommandType";
inline constexpr char16_t kOrthoBackFaceColorTypeKey[] = u"MvsExportOrthoPhotoBackFaceColorType";
inline constexpr char16_t kOrthoBackFaceTransparencyKey[] = u"MvsExportOrthoPhotoBackfaceColorTransparency";
inline constexpr char16_t kOrthoBackFaceColorKey[] = u"MvsExportOrthoPhotoBackfaceColor";
inline constexpr char16_t kOrthoShowKey[] = u"MvsExportOrtoPhotoShow";

// Width and height (truncated), colour type (1 "coloring", 0 "texturing")
// and projection type as unsigned values, stopping at the first failure.
// E_INVALIDARG before anything is written for a width or height that is
// negative, not finite or not below 2^32; E_INVALIDARG after the sizes for
// another colour text.
HRESULT writeOrthoParametersToSettings(const OrthoParametersRecord& record, IPropertySet* settings);
// Resets the record and reads the sizes (1000), back-face type (1), colour
// (0xFF0000FF, its top byte the transparency (50) percentage scaled to
// 0-255 in single precision), projection type (0), colour type (0) and show
// flag (true). E_INVALIDARG for a colour type other than 0 or 1, the other
// fields still read.
HRESULT readOrthoParametersFromSettings(OrthoParametersRecord& record, IPropertySet* settings);

HRESULT createOrthoParametersFromXml(IOrthoParameters** out, IStream* stream);
HRESULT createOrthoParametersFromSettings(IOrthoParameters** out, IPropertySet* settings);
// The parameters block of a file (the form the batch mode and the ortho
// document's settings file hold: parameters, then the region). The stream's
// or the reader's failure unchanged.
HRESULT readOrthoParametersFile(const char16_t* path, IOrthoParameters** out);
HRESULT createOrthoParametersCopy(IOrthoParameters** out, const OrthoParametersRecord& record);
// A new object with the defaults.
HRESULT createDefaultOrthoParameters(IOrthoParameters** out);

} // namespace vm
