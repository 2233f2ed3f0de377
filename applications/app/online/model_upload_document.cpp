/*
 * Adapts a project's model document to the `UploadModel` interface and supplies the export,
 * size-estimate and settings helpers behind it. A caller gets the adapter from
 * `makeDocumentUploadModel`; it asks the document for its reconstruction each time one is needed.
 * Writing goes from there through `writeUploadObjFiles`, which pairs the filled export parameters
 * with a frame that turns the points a quarter turn on their way to the OBJ exporter. Simplified
 * and duplicated models take a second path: a new reconstruction becomes a new document, is
 * inserted into the same component and comes back wrapped in another adapter.
 */
#include "applications/app/online/model_upload_document.h"

#include "applications/app/context/app_services.h"
#include "applications/app/exports/model/model_export_settings.h"
#include "applications/app/exports/model/stored_model_stream.h"
#include "applications/app/jobs/common/delete_commands.h"
#include "applications/app/jobs/model/model_tool_job.h"
#include "applications/app/jobs/model/texturing_job.h"
#include "applications/mesh/processor/model_duplicate.h"
#include "applications/mesh/simplify/simplify_model.h"
#include "platform/wide_text.h"

#include <algorithm>
#include <cstring>

namespace vm {

namespace {

using Orvanta::ImportExport::CreateFormatsProvider;
using Orvanta::ImportExport::IFormatsProvider;
using Orvanta::ImportExport::kExportFormats;

// Copies at most `capacity - 1` units and zero-fills the rest, so the target is terminated and
// holds no leftovers. With capacity 4, "jpeg" becomes "jpg"-length text "jpe" plus one zero.
// `text` must not be null.
void copyText(char16_t* target, std::size_t capacity, const char16_t* text)
{
    std::size_t n = 0;
    for (; text[n] && n + 1 < capacity; ++n)
        target[n] = text[n];
    for (; n < capacity; ++n)
        target[n] = 0;
}

// Asks the export provider for the id of the first version it lists for "obj". The count is
// checked first because index 0 exists only when there is at least one version.
HRESULT firstObjVersion(char16_t* id, std::uint32_t capacity)
{
    Holder<IFormatsProvider> provider;
    VM_RETURN_IF_FAILED(CreateFormatsProvider(kExportFormats, provider.put()));
    std::uint32_t format = 0;
    VM_RETURN_IF_FAILED(provider->FindFormat(u"obj", &format));
    std::uint32_t versions = 0;
    VM_RETURN_IF_FAILED(provider->GetVersionCount(format, &versions));
    if (versions == 0)
        return E_UNEXPECTED;
    return provider->GetVersionId(format, 0, id, capacity);
}

// Holds no cached counts or geometry: each query goes back to the document, so the answers follow
// its present state.
class DocumentUploadModel final : public UploadModel {
public:
    DocumentUploadModel(const AppServices& services, IModelDocument* document)
        : services_(services), document_(document)
    {
    }

    GUID id() const override
    {
        // The result of `getId` is not passed on, so the id starts as all zeros rather than as
        // indeterminate bytes.
        GUID id{};
        document_->getId(&id);
        return id;
    }
    std::u16string displayName() const override
    {
        const char16_t* name = document_->getName();
        // A null name must be replaced here, since building a `std::u16string` from a null pointer
        // is undefined.
        return name ? name : u"";
    }
    // Read from the document's header, without asking for the reconstruction; a document without a
    // header counts as empty.
    std::uint64_t vertexCount() const override
    {
        const ReconstructionHeader* header = document_->getReconstructionHeader();
        return header ? header->totalVertices : 0;
    }
    std::uint64_t triangleCount() const override
    {
        const ReconstructionHeader* header = document_->getReconstructionHeader();
        return header ? header->totalTriangles : 0;
    }
    bool hasTexture() const override
    {
        Holder<IReconstruction> model;
        // A reconstruction that cannot be obtained counts as untextured; the short circuit keeps
        // the texture check from running on it.
        return SUCCEEDED(document_->getReconstruction(model.put())) && storedModelHasTextures(model.get());
    }
    std::uint64_t texturePixels() const override
    {
        Holder<IReconstruction> model;
        if (FAILED(document_->getReconstruction(model.put())))
            return 0;
        return uploadTexturePixels(model.get());
    }

    HRESULT writeObjFiles(const std::u16string& folder, IProgressReportCallback* sink) override
    {
        Holder<IReconstruction> model;
        VM_RETURN_IF_FAILED(document_->getReconstruction(model.put()));
        return writeUploadObjFiles(model.get(), folder, sink);
    }

    HRESULT simplify(std::uint64_t triangleLimit, const std::u16string& name, IProgressReportCallback*,
                     std::shared_ptr<UploadModel>* out) override
    {
        if (!out)
            return E_POINTER;
        // Cleared before any work, so a failure further down leaves the caller with an empty
        // pointer instead of an earlier model.
        out->reset();
        Holder<IReconstruction> source;
        VM_RETURN_IF_FAILED(document_->getReconstruction(source.put()));
        SimplificationParams params;
        // The target is given as a triangle count, with the relative share set to zero.
        params.relative = 0.0;
        params.absolute = triangleLimit;
        Holder<IReconstruction> made;
        std::uint32_t corrupted = 0;
        VM_RETURN_IF_FAILED(simplifyModel(source.get(), params, made.put(), &corrupted));
        return addMadeModel(made.get(), name, out);
    }

    HRESULT duplicate(const std::u16string& name, IProgressReportCallback* sink,
                      std::shared_ptr<UploadModel>* out) override
    {
        if (!out)
            return E_POINTER;
        out->reset();
        Holder<IReconstruction> source;
        VM_RETURN_IF_FAILED(document_->getReconstruction(source.put()));
        Holder<IReconstruction> made;
        std::uint32_t corrupted = 0;
        VM_RETURN_IF_FAILED(duplicateModelParts(source.get(), sink, made.put(), &corrupted));
        return addMadeModel(made.get(), name, out);
    }

    // The interface returns nothing here, so the outcome of the delete command is dropped.
    void remove() override { (void)postDeleteModelCommand(services_, document_.get(), nullptr); }

    ExportSizeEstimate exportEstimate() const override;
    HRESULT retexture(std::uint32_t count, std::uint32_t side, IProgressReportCallback* sink) override
    {
        return retextureWithinLimits(services_, count, side, document_.get(), sink);
    }

private:
    // A model made from this one, added to its component as `name`.
    HRESULT addMadeModel(IReconstruction* made, const std::u16string& name, std::shared_ptr<UploadModel>* out)
    {
        if (!made)
            return E_FAIL;
        GUID componentId{};
        document_->getComponentId(&componentId);
        Holder<IComponentEntry> entry;
        VM_RETURN_IF_FAILED(services_.components->findComponentEntryById(componentId, entry.put()));
        Holder<IModelDocument> document;
        VM_RETURN_IF_FAILED(createModelDocument(services_.stores->modelDocumentHost(), document.put(), made));
        // Clean mark and name are set before the insertion, so the component receives a document
        // that already carries both.
        VM_RETURN_IF_FAILED(document->setCleanMark(document_->getCleanMark()));
        VM_RETURN_IF_FAILED(document->setName(name.c_str()));
        // `*out` is assigned only once this insertion has succeeded; every earlier return leaves
        // it as the caller reset it.
        VM_RETURN_IF_FAILED(postInsertModel(services_.components.get(), entry.get(), document.get()));
        *out = std::make_shared<DocumentUploadModel>(services_, document.get());
        return S_OK;
    }

    // A copy rather than a reference, so this adapter and the ones it makes do not depend on the
    // caller's structure staying alive.
    AppServices services_;
    Holder<IModelDocument> document_;
};

// Combines two sources: texture and colour facts come from the reconstruction, triangle and vertex
// counts from the document header. The counts are filled in even when the reconstruction cannot be
// obtained; the other fields then keep their defaults.
ExportSizeEstimate DocumentUploadModel::exportEstimate() const
{
    Holder<IReconstruction> model;
    ExportSizeEstimate estimate;
    if (SUCCEEDED(document_->getReconstruction(model.put())))
        estimate = storedModelExportEstimate(model.get());
    estimate.triangles = triangleCount();
    estimate.vertices = vertexCount();
    return estimate;
}

} // namespace

// Leaves `triangles` and `vertices` at their defaults, for the caller to set. A null model gives a
// default estimate.
ExportSizeEstimate storedModelExportEstimate(IReconstruction* model)
{
    ExportSizeEstimate estimate;
    if (!model)
        return estimate;
    estimate.textured = storedModelHasTextures(model);
    estimate.coloured = allStoredPartsColoured(model);
    const std::uint32_t parts = model->getModelCount();
    for (std::uint32_t i = 0; i < parts; ++i) {
        Holder<IModelObject> part;
        TextureMapLayout layout{};
        // Parts that cannot be read or have no texture map add no coordinates, and the sum goes on
        // with the next part.
        if (SUCCEEDED(model->getModel(i, part.put())) && part && part->hasTextureMap() &&
            SUCCEEDED(part->getTextureMapHeader(&layout)))
            estimate.texCoords += layout.uvCount;
    }
    Holder<ITexturePageTable> table;
    if (estimate.textured && SUCCEEDED(model->getTexturePageTable(table.put())) && table) {
        estimate.textureCount = table->getPageCount();
        estimate.textureSide = table->getPageSize();
    }
    return estimate;
}

// Pixels of one square texture holding all pages in a grid. The column count is the smallest whose
// square covers the pages: 5 pages need 3 columns, as 2 * 2 is too few. Pages of 1024 then give
// 3072 * 3072 = 9437184 pixels, unused cells included, provided `kUploadTextureSide / 3` is at
// least 1024.
std::uint64_t uploadTexturePixels(std::uint64_t pages, std::uint64_t pageSide)
{
    if (pages == 0 || pageSide == 0)
        return 0;
    std::uint64_t columns = 1;
    while (columns * columns < pages)
        ++columns;
    // Pages shrink when the grid would be too wide. The division rounds down, so `columns * tile`
    // cannot exceed `kUploadTextureSide`.
    const std::uint64_t tile = std::min<std::uint64_t>(pageSide, kUploadTextureSide / columns);
    return columns * tile * columns * tile;
}

std::uint64_t uploadTexturePixels(IReconstruction* model)
{
    Holder<ITexturePageTable> table;
    if (!model || !storedModelHasTextures(model) || FAILED(model->getTexturePageTable(table.put())) || !table)
        return 0;
    return uploadTexturePixels(table->getPageCount(), table->getPageSize());
}

HRESULT fillUploadExportParams(Orvanta::ModelExport::XmlModelExportParams* params, bool textured, bool coloured)
{
    if (!params)
        return E_POINTER;
    // Has to come first: the assignments below override these defaults.
    VM_RETURN_IF_FAILED(setDefaultModelExportParams(params));
    params->binaryFormat = 0;
    params->writeInfoFile = 0;
    params->exportTriangles = 1;
    params->exportNormals = 0;
    // Mode 0 is chosen only for a model that is coloured and has no texture; a textured model gets
    // 2 even when its parts are coloured too.
    params->colorMode = !textured && coloured ? 0 : 2;
    params->exportTexturing = textured ? 1 : 0;
    params->constantColor = 0xFFFFFFFFu;
    params->textureTileType = 0;
    params->textureAlpha = 0;
    params->textureOneFile = 1;
    params->oneFileMaxResolution = kUploadTextureSide;
    params->oneFilePowerOfTwo = 0;
    params->coordinateKind = 0;
    for (int i = 0; i < 3; ++i) {
        params->move[i] = 0.0;
        params->scale[i] = 1.0;
    }
    copyText(params->textureFormat, 32, u"jpg");
    copyText(params->versionId, 128, u"undefined");
    params->exportByParts = 0;
    params->randomPartColor = 0;
    params->exportCameras = 0;
    params->camerasAsModelPart = 0;
    std::memset(params->numberFormat, 0, sizeof params->numberFormat);
    // Copies the five characters without their terminator, which the zero fill above provides.
    // Sixteen decimals in exponent form give 17 significant digits, enough to restore a double
    // exactly.
    std::memcpy(params->numberFormat, "%.16e", 5);
    char16_t id[128] = {};
    VM_RETURN_IF_FAILED(firstObjVersion(id, 128));
    id[127] = 0;
    copyText(params->versionId, 128, id);
    return S_OK;
}

// Row 1 takes row 2 and row 2 takes the negated old row 1, in the first three columns only;
// elements 7 and 11 stay as they are.
void turnUploadMatrix(double m[16])
{
    for (int c = 0; c < 3; ++c) {
        const double row1 = m[4 + c];
        m[4 + c] = m[8 + c];
        m[8 + c] = -row1;
    }
}

void QuarterTurnExportFrame::matrix(double out[16])
{
    // The base's matrix takes the unturned output back to the model; the
    // turned output (x, y', z') came from (x, -z', y').
    base_.matrix(out);
    // Since y = -z' and z = y', column 1 must take the old column 2, and column 2 the negated old
    // column 1. This has to stay the inverse of the turn in `transformPoints`; changing one
    // without the other breaks the way back to the model.
    for (int r = 0; r < 4; ++r) {
        const double column1 = out[4 * r + 1];
        out[4 * r + 1] = out[4 * r + 2];
        out[4 * r + 2] = -column1;
    }
}

HRESULT QuarterTurnExportFrame::transformPoints(const double* offset, std::uint32_t count,
                                                const ModelExportPoint* points, double* out)
{
    VM_RETURN_IF_FAILED(base_.transformPoints(offset, count, points, out));
    // Turns the base's output in place: (1, 2, 3) becomes (1, 3, -2), so the former z axis points
    // along y. The old y is saved because its slot is overwritten first.
    for (std::uint32_t i = 0; i < count; ++i) {
        double* p = out + 3 * std::size_t(i);
        const double y = p[1];
        p[1] = p[2];
        p[2] = -y;
    }
    return S_OK;
}

HRESULT writeUploadObjFiles(IReconstruction* model, const std::u16string& folder, IProgressReportCallback* sink)
{
    if (!model)
        return E_INVALIDARG;
    XmlModelExportParams params{};
    const bool textured = storedModelHasTextures(model);
    VM_RETURN_IF_FAILED(fillUploadExportParams(&params, textured, allStoredPartsColoured(model)));
    Holder<IFormatsProvider> provider;
    VM_RETURN_IF_FAILED(CreateFormatsProvider(kExportFormats, provider.put()));
    Holder<IReconstructionExporter> exporter;
    VM_RETURN_IF_FAILED(provider->CreateExporter(folder.c_str(), u"model", u"tex", &params, exporter.put()));
    const double unit[3] = {1, 1, 1}, zero[3] = {0, 0, 0};
    // Unit scale and zero offset keep the model's own coordinates, leaving the quarter turn as the
    // only change made by the frames.
    AffineModelExportFrame component(unit, zero);
    QuarterTurnExportFrame frame(component);
    StoredModelStreamSource source(model);
    ModelStreamExtras extras;
    extras.progress = sink;
    return exportModelToExporter(exporter.get(), source, frame, extras);
}

HRESULT readHostingEndpoint(IPropertySet* settings, HostingEndpoint& endpoint)
{
    if (!settings)
        return E_INVALIDARG;
    const char16_t* address = settings->GetString(u"appUploadApiEndpoint", nullptr);
    VM_RETURN_IF_FAILED(parseHostingEndpoint(address ? address : u"", endpoint));
    const char16_t* ca = settings->GetString(u"appNetworkCaFile", nullptr);
    // Without a configured file the field is emptied, so a value already in `endpoint` does not
    // survive.
    endpoint.caFile = ca ? utf16ToUtf8(ca) : std::string();
    return S_OK;
}

HRESULT readHostingSettings(IPropertySet* settings, HostingEndpoint& endpoint, std::string& webAddress)
{
    VM_RETURN_IF_FAILED(readHostingEndpoint(settings, endpoint));
    const char16_t* web = settings->GetString(u"appUploadWebAddress", nullptr);
    webAddress = web ? utf16ToUtf8(web) : std::string();
    // Page addresses continue with "/models/", so one trailing slash is removed to avoid a double
    // one. A setting of just "/" ends up empty and is refused like a missing one; `endpoint` is
    // already filled by then.
    if (!webAddress.empty() && webAddress.back() == '/')
        webAddress.pop_back();
    return webAddress.empty() ? E_INVALIDARG : S_OK;
}

std::shared_ptr<UploadModel> makeDocumentUploadModel(const AppServices& services, IModelDocument* document)
{
    // Checked once here because the adapter later uses the component and store services and the
    // document without testing them.
    if (!services.components || !services.stores || !services.queues || !document)
        return nullptr;
    return std::make_shared<DocumentUploadModel>(services, document);
}

} // namespace vm
