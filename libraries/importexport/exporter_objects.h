// The library's objects behind the exported factories, and what its
// exporters share.
#pragma once

#include "applications/core/base/object_model.h"
#include "libraries/importexport/include/importexport.h"

#include <string>

namespace vm::importexport {

using Orvanta::ImportExport::IFormatsProvider;
using Orvanta::ModelExport::ExportBeginRecord;
using Orvanta::ModelExport::IReconstructionExporter;
using Orvanta::ModelExport::ITexCoordSource;
using Orvanta::ModelExport::ITextureSource;
using Orvanta::ModelExport::XmlModelExportParams;

// The reference counting of every library object, with a QueryInterface
// that refuses a null out pointer (no reference is added then).
template <class Derived, class Primary>
class LibraryObject : public ComObject<Derived, Primary> {
public:
    HRESULT QueryInterface(const IID& iid, void** out) override
    {
        if (!out)
            return E_POINTER;
        return ComObject<Derived, Primary>::QueryInterface(iid, out);
    }
};

HRESULT createFormatsProvider(std::int32_t type, IFormatsProvider** out);
HRESULT createObjExporter(const char16_t* folder, const char16_t* name, const char16_t* textureBase,
                          const XmlModelExportParams* params, IReconstructionExporter** out);
HRESULT createTextureSetExporter(const char16_t* folder, const char16_t* name, const char16_t* textureBase,
                                 const XmlModelExportParams* params, IReconstructionExporter** out);
HRESULT createFbxExporter(const char16_t* folder, const char16_t* name, const char16_t* textureBase,
                          const XmlModelExportParams* params, IReconstructionExporter** out);
HRESULT createPlyExporter(const char16_t* folder, const char16_t* name, const XmlModelExportParams* params,
                          IReconstructionExporter** out);
HRESULT createXyzExporter(const char16_t* folder, const char16_t* name, const XmlModelExportParams* params,
                          IReconstructionExporter** out);

// Copies `text` with its terminator; E_FAIL when it does not fit.
HRESULT copyText(const std::u16string& text, char16_t* buffer, std::uint32_t capacity);
// Blanks and characters outside 1..127 become "_".
std::u16string sanitizedName(const std::u16string& text);
std::string narrowAscii(const std::u16string& text);
// The zero-terminated text of a fixed field of `capacity` units ("" when
// it has no terminator there).
std::u16string fixedText(const char16_t* field, std::size_t capacity);
// The three-number formats built from the record's numberFormat (at most
// 15 characters before its terminator).
std::string numberFormatOf(const XmlModelExportParams& params);
// One printf conversion of a floating-point value and nothing else, so
// that the program's text cannot make printf read what was not passed.
bool isNumberFormat(const std::string& format);

// Checks of a WriteTriangles delivery against the announced counts: every
// vertex index within the vertex count and the running triangle total
// within the announced total.
HRESULT checkTriangleIndices(std::uint32_t count, const std::int32_t* indices, std::uint32_t vertexCount);

} // namespace vm::importexport
