// A project's model as the uploader sees it: the OBJ files of the package
// written from the stored model through the model export streaming (the
// first "obj" version of the exchange library, base names "model" and
// "tex", the output turned a quarter turn about X so that the model's up
// axis becomes the service's), the fit loop's simplification into a new
// model of the same component, and that model's removal; for the model
// job's size fit also the model's counts, textures and texture
// coordinates, its copy into a new model and its re-texturing within
// limits.
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/app/exports/model/model_export_frame.h"
#include "applications/app/online/model_upload.h"
#include "applications/core/properties/property_set.h"
#include "applications/document/model/model_document.h"
#include "libraries/importexport/include/importexport.h"

#include <memory>

namespace vm {

// The largest side of the package's texture.
inline constexpr std::uint32_t kUploadTextureSide = 8192;

// The package's export settings over the defaults: no binary, no info
// file, no normals; vertex colours only when the model is untextured and
// coloured; a textured model as one "jpg" texture of at most 8192 pixels a
// side without power-of-two rounding; scale 1, no move, no parts, no
// cameras; "%.16e"; the first version of "obj" (E_UNEXPECTED when the
// format has none, the provider's failure when it has no such format).
HRESULT fillUploadExportParams(Orvanta::ModelExport::XmlModelExportParams* params, bool textured, bool coloured);

// A quarter turn about X of a row-major 4 x 4 matrix that takes model
// coordinates to output coordinates: the first three entries of rows 1 and
// 2 are exchanged and the new row 2 negated; the fourth entries stay.
void turnUploadMatrix(double m[16]);

// The frame of `base` followed by that quarter turn: (x, y, z) becomes
// (x, z, -y). The definition texts and kind are the base's.
class QuarterTurnExportFrame final : public ModelExportFrame {
public:
    explicit QuarterTurnExportFrame(ModelExportFrame& base) : base_(base) {}
    const char16_t* definition() override { return base_.definition(); }
    const char16_t* definitionName() override { return base_.definitionName(); }
    std::uint32_t kind() override { return base_.kind(); }
    void matrix(double out[16]) override;
    HRESULT transformPoints(const double* offset, std::uint32_t count, const ModelExportPoint* points,
                            double* out) override;

private:
    ModelExportFrame& base_;
};

// The stored model's OBJ files into `folder` (ends in '/') as the package
// holds them: a model with texture pages with its texture coordinates and
// one JPEG "tex*.jpg" that gathers every page of layer 0 (at most
// kUploadTextureSide pixels a side), without vertex colours; any other
// model with its vertex colours when every part has them.
HRESULT writeUploadObjFiles(IReconstruction* model, const std::u16string& folder, IProgressReportCallback* sink);

// What the size fit reads of a stored model apart from its counts: whether
// it is textured (then its pages as textures) or coloured, and the texture
// coordinates of its parts.
ExportSizeEstimate storedModelExportEstimate(IReconstruction* model);

// The pixels of the package's one texture, the fit estimate's texture
// size: the pages as tiles, as many a side as the square root of the page
// count rounded up, each tile the page's side but at most
// kUploadTextureSide over the tiles a side; 0 without pages.
std::uint64_t uploadTexturePixels(std::uint64_t pages, std::uint64_t pageSide);
// Those pixels for a stored model's texture pages; 0 for a model without.
std::uint64_t uploadTexturePixels(IReconstruction* model);

// The service's endpoint ("appUploadApiEndpoint", with "appNetworkCaFile")
// and web address ("appUploadWebAddress", one trailing '/' dropped) from
// the settings; E_INVALIDARG for a missing or malformed endpoint or an
// empty web address.
HRESULT readHostingSettings(IPropertySet* settings, HostingEndpoint& endpoint, std::string& webAddress);
// The endpoint alone, with its CA file.
HRESULT readHostingEndpoint(IPropertySet* settings, HostingEndpoint& endpoint);

// The uploader's model over a model document of the project.
std::shared_ptr<UploadModel> makeDocumentUploadModel(const AppServices& services, IModelDocument* document);

} // namespace vm
