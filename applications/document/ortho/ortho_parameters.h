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

HRESULT createOrthoParametersFromXml(IOrthoParameters** out, IStream* stream);
HRESULT createOrthoParametersCopy(IOrthoParameters** out, const OrthoParametersRecord& record);
// A new object with the defaults.
HRESULT createDefaultOrthoParameters(IOrthoParameters** out);

} // namespace vm
