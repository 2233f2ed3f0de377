// The library's nine exports.
#include "libraries/importexport/exporter_objects.h"
#include "libraries/importexport/geotiff_writer.h"
#include "libraries/importexport/import_result.h"

namespace Orvanta::ImportExport {

using namespace vm::importexport;

// Forwards each exported C call to the library function that does the work and returns its HRESULT
// unchanged. Nothing is validated, converted to an error or kept between calls here, so null
// pointers and bad paths arrive at the callee as the caller gave them. The factories hand their
// object back through the last parameter, while the TIFF export does its work through a single
// call.
extern "C" HRESULT CreateFormatsProvider(FormatsProviderType type, IFormatsProvider** out)
{
    // The type reaches createFormatsProvider as a plain std::int32_t and is not checked here
    // against the known kinds.
    return createFormatsProvider(type, out);
}

extern "C" HRESULT CreateReconstructionExporterObj(const char16_t* folder, const char16_t* name,
                                                   const char16_t* textureBaseName, const XmlModelExportParams* params,
                                                   IReconstructionExporter** out)
{
    return createObjExporter(folder, name, textureBaseName, params, out);
}

// Point formats: like the Xyz export below, this one takes no texture base name, so its parameter
// list is one shorter than that of the Obj export.
extern "C" HRESULT CreateReconstructionExporterPly(const char16_t* folder, const char16_t* name,
                                                   const XmlModelExportParams* params, IReconstructionExporter** out)
{
    return createPlyExporter(folder, name, params, out);
}

extern "C" HRESULT CreateReconstructionExporterXyz(const char16_t* folder, const char16_t* name,
                                                   const XmlModelExportParams* params, IReconstructionExporter** out)
{
    return createXyzExporter(folder, name, params, out);
}

// The Txt export is served by the texture set exporter, so a change to createTextureSetExporter
// changes what callers of this name get.
extern "C" HRESULT CreateReconstructionExporterTxt(const char16_t* folder, const char16_t* name,
                                                   const char16_t* textureBaseName, const XmlModelExportParams* params,
                                                   IReconstructionExporter** out)
{
    return createTextureSetExporter(folder, name, textureBaseName, params, out);
}

extern "C" HRESULT CreateReconstructionExporterFbx(const char16_t* folder, const char16_t* name,
                                                   const char16_t* textureBaseName, const XmlModelExportParams* params,
                                                   IReconstructionExporter** out)
{
    return createFbxExporter(folder, name, textureBaseName, params, out);
}

extern "C" HRESULT CreateReconstructionImporterObj(const char16_t* path, IProgressReportCallback* progress,
                                                   ModelImport::IReconstructionImporter** out)
{
    return createObjImporter(path, progress, out);
}

extern "C" HRESULT CreateReconstructionImporterFbx(const char16_t* path, IProgressReportCallback* progress,
                                                   ModelImport::IReconstructionImporter** out)
{
    return createFbxImporter(path, progress, out);
}

// No object is created here, so there is no out interface to release; georeferenced is handed on
// as the place for a second result beside the HRESULT.
extern "C" HRESULT ExportOrthoProjectionToTiff(TiffExportPointerBag* objects, const TiffExportParameterBag* parameters,
                                               const char16_t* path, bool* georeferenced)
{
    return exportOrthoToTiff(objects, parameters, path, georeferenced);
}

} // namespace Orvanta::ImportExport
