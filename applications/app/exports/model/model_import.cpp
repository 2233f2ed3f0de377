/*
 * Reads an OBJ or FBX file into a new reconstruction that holds a single part. importModelFile
 * takes raw arrays from an importer, checks the indices, arranges the texture pages, has the
 * vertices brought into the component's frame with the help of ComponentPlacement, and hands
 * everything to buildImportedModel. The arrays are used through plain pointers, so the importer
 * has to live until the model is built. The index check comes before the code that follows those
 * indices. The caller receives a model only when all of it is complete.
 */
#include "applications/app/exports/model/model_import.h"

#include "applications/app/exports/export_transform.h"
#include "applications/app/exports/model/model_import_finish.h"
#include "applications/app/exports/model/model_import_layout.h"
#include "applications/app/exports/model/model_import_textures.h"
#include "applications/app/exports/model/model_sidecar.h"
#include "applications/core/base/object_model.h"
#include "applications/core/base/out_of_memory.h"
#include "applications/document/model/model_document.h"
#include "applications/document/modelstore/model_object.h"
#include "applications/document/modelstore/part_mesh.h"
#include "applications/document/modelstore/part_vertex_colours.h"
#include "libraries/importexport/include/importexport.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

namespace vm {

namespace {

using Orvanta::ImportExport::CreateReconstructionImporterFbx;
using Orvanta::ImportExport::CreateReconstructionImporterObj;
using Orvanta::ModelImport::IReconstructionImporter;
using Orvanta::ModelImport::isObjImportPath;

// The sidecar's block back into the target component's working frame.
// The block's matrix takes the output back onto the component's placed
// frame (kind 0: the working frame under the component's similarity, which
// is then undone) or in front of the block's output system (kinds 1 and 2:
// then into the common frame, and p := G^T (c - o) with the component's
// frame rotation G and origin o).
class ComponentPlacement final : public ImportPlacement {
public:
    // The 13 values are a 3x3 rotation (0-8), a translation (9-11) and a scale (12). A null origin
    // means zero and a null rotation means identity, so kinds 1 and 2 then stay in the common
    // frame.
    ComponentPlacement(const double similarity[13], const double origin[3], const double rotation[9])
    {
        for (int k = 0; k < 9; ++k)
            similarity_.rotation.m[k] = similarity[k];
        similarity_.translation = {similarity[9], similarity[10], similarity[11]};
        similarity_.scale = similarity[12];
        for (int k = 0; k < 3; ++k)
            origin_[k] = origin ? origin[k] : 0.0;
        for (int k = 0; k < 9; ++k)
            rotation_[k] = rotation ? rotation[k] : Matrix3::identity().m[k];
    }
    // Answers false for kind 0, where no coordinate system is made, and also when the system
    // cannot be made or queried; that failure is not reported from here.
    bool sourceIsGeographic(const ModelBlockValues& block) override
    {
        Holder<ICoordinateSystem> system;
        bool geographic = false;
        return block.kind != 0 && SUCCEEDED(makeSystem(block, system)) &&
               SUCCEEDED(system->isGeographic(&geographic)) && geographic;
    }
    // Works in place, first through the matrix for every point, then by kind. On failure some
    // points may already be changed, so the array must be discarded.
    HRESULT convert(const ModelBlockValues& block, std::uint64_t count, double* points) override
    {
        const double* m = block.transformToModel;
        for (std::uint64_t i = 0; i < count; ++i) {
            double* p = points + 3 * i;
            double q[4];
            // The matrix is row-major 4x4 with the translation in the fourth column: an identity
            // matrix with m[3] set to 5 takes (1, 2, 3) to (6, 2, 3). Dividing by the fourth
            // result also covers a last row other than 0, 0, 0, 1.
            for (int r = 0; r < 4; ++r)
                q[r] = m[4 * r] * p[0] + m[4 * r + 1] * p[1] + m[4 * r + 2] * p[2] + m[4 * r + 3];
            if (q[3] == 0.0)
                return E_INVALIDARG;
            for (int k = 0; k < 3; ++k)
                p[k] = q[k] / q[3];
        }
        // Undoes x = s R p + t as p = R^T (x - t) / s, the transpose being the inverse of a
        // rotation. With no rotation, t = (10, 0, 0) and s = 2, the point (14, 0, 0) becomes (2,
        // 0, 0).
        if (block.kind == 0) {
            const SimilarityTransform& s = similarity_;
            if (s.scale == 0.0 || !std::isfinite(s.scale))
                return E_INVALIDARG;
            for (std::uint64_t i = 0; i < count; ++i) {
                double* p = points + 3 * i;
                const double d[3] = {p[0] - s.translation.x, p[1] - s.translation.y, p[2] - s.translation.z};
                for (int k = 0; k < 3; ++k)
                    p[k] = (s.rotation(0, k) * d[0] + s.rotation(1, k) * d[1] + s.rotation(2, k) * d[2]) / s.scale;
            }
            return S_OK;
        }
        Holder<ICoordinateSystem> system;
        VM_RETURN_IF_FAILED(makeSystem(block, system));
        for (std::uint64_t i = 0; i < count; ++i) {
            double* p = points + 3 * i;
            VM_RETURN_IF_FAILED(coordsys::storedPositionToCommon(system.get(), p));
            const double d[3] = {p[0] - origin_[0], p[1] - origin_[1], p[2] - origin_[2]};
            // One infinite or NaN coordinate would spread to all three through the rotation, so
            // the conversion stops here.
            if (!std::isfinite(d[0]) || !std::isfinite(d[1]) || !std::isfinite(d[2]))
                return E_INVALIDARG;
            // Reads column k of the row-major rotation, which multiplies by its transpose. The
            // offset d is a copy, so overwriting p[0] does not disturb the sums for p[1] and p[2].
            for (int k = 0; k < 3; ++k)
                p[k] = rotation_[k] * d[0] + rotation_[3 + k] * d[1] + rotation_[6 + k] * d[2];
        }
        return S_OK;
    }

private:
    static HRESULT makeSystem(const ModelBlockValues& block, Holder<ICoordinateSystem>& out)
    {
        return CreateCoordinateSystem(block.coordinateSystemName.c_str(), block.coordinateSystem.c_str(), out.put());
    }

    SimilarityTransform similarity_;
    double origin_[3];
    double rotation_[9];
};

// The imported texture pages and the part's map over them; empty for an
// untextured file.
struct ImportedTextures {
    std::vector<Holder<IRasterImage>> pages;
    Holder<IPartTextureMap> map;
};

HRESULT storeImportedPages(IReconstruction* model, const ImportedTextures& textures)
{
    Holder<ITexturePageTable> table;
    VM_RETURN_IF_FAILED(model->getTexturePageTable(table.put()));
    ITexturePageWriter* writer = borrowTexturePageWriter(table.get());
    if (!writer)
        return E_NOINTERFACE;
    VM_RETURN_IF_FAILED(writer->addLayer(0x100000000ull));
    // A page is stored under its position in the vector, and the texture map has to count its
    // pages the same way.
    for (std::size_t i = 0; i < textures.pages.size(); ++i)
        VM_RETURN_IF_FAILED(writer->storePage(0, static_cast<std::uint32_t>(i), textures.pages[i].get()));
    return S_OK;
}

// The bounds need the filled mesh and the part needs the bounds, which fixes the order of the
// steps. points must not be empty, the triangle indices must be in range, and colours must cover
// every vertex when haveColours is set. The result is handed over last, so after a failure the
// caller's pointer is untouched and the holders let go of the unfinished model.
HRESULT buildImportedModel(const std::vector<ModelExportPoint>& points, const std::int32_t* triangles,
                           std::uint32_t triangleCount, const float* colours, bool haveColours,
                           const ImportedTextures& textures, IFileDiskCache* cache, const GUID& componentId,
                           const double similarity[13], const ImportShading* shading, IReconstruction** out)
{
    Holder<IReconstruction> model;
    VM_RETURN_IF_FAILED(createReconstructionForImport(cache, model.put()));
    IModelData* data = queryModelData(model.get());
    if (!data)
        return E_NOINTERFACE;
    if (textures.map)
        VM_RETURN_IF_FAILED(storeImportedPages(model.get(), textures));
    data->getHeaderForWrite()->componentId = componentId;
    std::memcpy(data->getHeaderForWrite()->transform, similarity, 13 * sizeof(double));
    double low[3] = {DBL_MAX, DBL_MAX, DBL_MAX}, high[3] = {-DBL_MAX, -DBL_MAX, -DBL_MAX};
    for (const ModelExportPoint& p : points) {
        const double c[3] = {p.x, p.y, p.z};
        for (int k = 0; k < 3; ++k) {
            low[k] = std::fmin(low[k], c[k]);
            high[k] = std::fmax(high[k], c[k]);
        }
    }
    double origin[3];
    // The middle of the box, rounded to whole units: 1000.2 to 1003.4 has its centre at 1001.8 and
    // gives 1002. Positions are stored relative to it, which keeps their values small.
    for (int k = 0; k < 3; ++k)
        origin[k] = std::round(0.5 * (low[k] + high[k]));
    const auto v = static_cast<std::uint32_t>(points.size());
    Holder<IPartMesh> mesh;
    VM_RETURN_IF_FAILED(allocatePartMesh(mesh.put(), origin, makeVertexLayout(v, v, 0),
                                         makeTriangleLayout(triangleCount, triangleCount), 0, 0));
    Float4* positions = nullptr;
    VertexRecord* records = nullptr;
    VertexLayout layout{};
    VM_RETURN_IF_FAILED(mesh->getVertexArrays(&positions, &records, &layout));
    for (std::uint32_t i = 0; i < v; ++i) {
        // Subtract in double first, then narrow: a float near 5000000 moves in steps of 0.5, while
        // an offset of a few units keeps fine detail.
        positions[i] = {float(points[i].x - origin[0]), float(points[i].y - origin[1]), float(points[i].z - origin[2]),
                        1};
        records[i] = VertexRecord{0, i, 1.0f};
    }
    MeshTriangle* tris = nullptr;
    TriangleLayout triangleLayout{};
    VM_RETURN_IF_FAILED(mesh->getTriangleArray(&tris, &triangleLayout));
    for (std::uint32_t t = 0; t < triangleCount; ++t)
        for (int k = 0; k < 3; ++k)
            tris[t].v[k] = static_cast<std::uint32_t>(triangles[3 * std::size_t(t) + k]);
    PartBox bounds{};
    VM_RETURN_IF_FAILED(data->computeRotatedBounds(mesh.get(), &bounds));
    Holder<IModelObject> part;
    VM_RETURN_IF_FAILED(createModelObject(0, bounds, origin, cache, part.put()));
    IModelPart* writer = queryModelPart(part.get());
    if (!writer)
        return E_NOINTERFACE;
    VM_RETURN_IF_FAILED(writer->storeMesh(bounds, mesh.get()));
    Holder<IPartVertexColours> made;
    VM_RETURN_IF_FAILED(createImportedVertexColours(mesh.get(), haveColours ? colours : nullptr,
                                                    shading ? *shading : defaultImportShading(), made.put()));
    VM_RETURN_IF_FAILED(writer->storeColours(made.get()));
    if (textures.map)
        VM_RETURN_IF_FAILED(writer->storeTextureMap(textures.map.get()));
    // The part already has its mesh, colours and texture map when it is added, and the recount
    // follows so that it can take the new part in.
    VM_RETURN_IF_FAILED(data->addModel(part.get()));
    VM_RETURN_IF_FAILED(data->recountModels());
    *out = model.detach();
    return S_OK;
}

} // namespace

// Import without a component frame: the null origin and rotation become zero and identity in
// ComponentPlacement.
HRESULT importModelFile(const char16_t* path, IFileDiskCache* cache, const GUID& componentId,
                        const double similarity[13], IReconstruction** out)
{
    return importModelFile(path, cache, componentId, similarity, nullptr, nullptr, out);
}

HRESULT importModelFile(const char16_t* path, IFileDiskCache* cache, const GUID& componentId,
                        const double similarity[13], const double origin[3], const double frameRotation[9],
                        IReconstruction** out, const ImportShading* shading, PlacementOutcome* placementOutcome,
                        const ModelBlockValues* withoutSidecar)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!path || !cache || !similarity)
        return E_INVALIDARG;
    Holder<IReconstructionImporter> importer;
    VM_RETURN_IF_FAILED(isObjImportPath(path) ? CreateReconstructionImporterObj(path, nullptr, importer.put())
                                              : CreateReconstructionImporterFbx(path, nullptr, importer.put()));
    std::uint64_t vertexCount = 0, colourCount = 0, triangleCount = 0, texCoordCount = 0, texTriangleCount = 0;
    const double* vertices = nullptr;
    const float* colours = nullptr;
    const std::int32_t* triangles = nullptr;
    const double* texCoords = nullptr;
    const std::int32_t* texTriangles = nullptr;
    VM_RETURN_IF_FAILED(importer->GetVertices(&vertexCount, &vertices));
    VM_RETURN_IF_FAILED(importer->GetVertexColors(&colourCount, &colours));
    VM_RETURN_IF_FAILED(importer->GetTriangles(&triangleCount, &triangles));
    VM_RETURN_IF_FAILED(importer->GetTexCoords(&texCoordCount, &texCoords));
    VM_RETURN_IF_FAILED(importer->GetTexCoordTriangles(&texTriangleCount, &texTriangles));
    // An empty mesh would give buildImportedModel no box to centre on. The upper limits let both
    // counts be narrowed to 32 bits later: 0xFFFFFFFF passes, one more does not.
    if (vertexCount == 0 || triangleCount == 0 || vertexCount > 0xFFFFFFFFull || triangleCount > 0xFFFFFFFFull)
        return E_INVALIDARG;
    const auto* texRecords = reinterpret_cast<const ImportTexTriangle*>(texTriangles);
    VM_RETURN_IF_FAILED(
        checkImportedIndices(vertexCount, triangles, triangleCount, texCoordCount, texRecords, texTriangleCount));
    std::vector<ModelExportPoint> points;
    ImportedTextures textures;
    VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
        if (texCoordCount && texTriangleCount) {
            std::vector<double> uv(texCoords, texCoords + 2 * texCoordCount);
            std::vector<ImportTexTriangle> layout(texRecords, texRecords + texTriangleCount);
            std::uint32_t textureCount = 0;
            VM_RETURN_IF_FAILED(tileTextureCoordinates(uv, layout, &textureCount));
            std::vector<std::u16string> names;
            for (std::uint32_t i = 0; i < importer->GetTextureCount(); ++i) {
                const char16_t* name = importer->GetTextureName(i);
                // A null name still takes its slot, so that position i in names stays texture i of
                // the importer.
                names.emplace_back(name ? name : u"");
            }
            const std::u16string file(path);
            const std::size_t slash = file.find_last_of(u"/\\");
            // The folder keeps its trailing separator: models/a.obj gives models/, and a bare
            // a.obj gives an empty folder.
            const std::u16string folder = slash == std::u16string::npos ? std::u16string() : file.substr(0, slash + 1);
            // A material's texture that no face uses still becomes its page,
            // so that every page of an exported model comes back.
            if (names.size() > kMaxImportTextures)
                return E_INVALIDARG;
            // With 2 textures used by faces and 3 names, the count becomes 3.
            textureCount = std::max<std::uint32_t>(textureCount, static_cast<std::uint32_t>(names.size()));
            VM_RETURN_IF_FAILED(
                loadImportedTextures(folder, names, textureCount, kImportDefaultTextureSide, textures.pages));
            const std::uint32_t side = textures.pages.empty() ? 0 : textures.pages[0]->getWidth();
            VM_RETURN_IF_FAILED(createImportedTextureMap(uv, layout, side, textureCount, textures.map.put()));
        }
        points.resize(vertexCount);
        return S_OK;
    }));
    ComponentPlacement placement(similarity, origin, frameRotation);
    PlacementOutcome outcome{};
    VM_RETURN_IF_FAILED(
        convertImportedVertices(path, withoutSidecar, &placement, vertexCount, vertices, points.data(), &outcome));
    // Reported once placement has succeeded, so the value is set even if building the model fails
    // afterwards.
    if (placementOutcome)
        *placementOutcome = outcome;
    // Colours count only when there is exactly one for each vertex; 99 colours for 100 vertices
    // are treated as none.
    return buildImportedModel(points, triangles, static_cast<std::uint32_t>(triangleCount), colours,
                              colours && colourCount == vertexCount, textures, cache, componentId, similarity, shading,
                              out);
}

} // namespace vm
