/*
 * Brings the parts of a model into memory on demand. buildRasterPartStore wraps each part in a
 * loader, adds up their estimates and hands the list to a residency manager without loading any
 * mesh. acquireRasterPart then pins one item, loads it if it is not loaded, and returns a pointer
 * to its data. The same option tests decide what Load computes and what the estimate counts, so
 * the two have to change together.
 */
#include "applications/render/animation/part_mesh_loader.h"

#include "applications/core/base/out_of_memory.h"
#include "applications/core/geometry/mesh_normals.h"
#include "applications/core/pools/interface_list.h"
#include "applications/document/modelstore/model_raster_sources.h"

namespace vm {

namespace {

// Shaded points need vertex normals whatever the shading mode is, since the mode only matters for
// the shaded layer.
bool wantsVertexNormals(const AnimationOptions& o) { return o.points || (o.shaded && o.shading == 0); }
bool wantsTriangleNormals(const AnimationOptions& o) { return o.shaded && (o.shading == 1 || o.shading == 2); }
bool wantsEdges(const AnimationOptions& o) { return o.shaded && o.shading == 2; }

// data_.mesh doubles as the loaded flag, so it may be non-null only while the rest of data_ is
// complete.
class PartMeshLoader final : public ComObject<PartMeshLoader, IPartMeshLoader, IResidentItem> {
public:
    HRESULT init(const AnimationOptions& options, IModelObject* part)
    {
        if (!part)
            return E_INVALIDARG;
        options_ = options;
        part_.retain(part);
        // Worked out once from the part's record. GetSize returns this number whether or not the
        // part is loaded, so it is not a measure of the memory actually in use.
        estimate_ = estimatePartBytes(*part->getPartInfo(), options);
        return S_OK;
    }

    const LoadedPart* GetData() override { return &data_; }
    std::uint64_t GetSize() override { return estimate_; }
    bool IsLoaded() override { return data_.mesh != nullptr; }
    HRESULT Unload() override
    {
        // Assigning an empty LoadedPart drops the mesh, colours and textures together with the
        // computed arrays, and clears the loaded flag.
        data_ = LoadedPart{};
        return S_OK;
    }
    HRESULT Load() override
    {
        if (data_.mesh)
            return E_UNEXPECTED;
        // Kept in a local until the end, so that a failure on the way leaves IsLoaded false.
        Holder<IPartMesh> mesh;
        VM_RETURN_IF_FAILED(part_->loadMesh(mesh.put()));
        if (!mesh)
            return E_FAIL;
        Float4* positions = nullptr;
        VM_RETURN_IF_FAILED(mesh->getPositions(&positions, &data_.vertexCount));
        MeshTriangle* triangles = nullptr;
        VM_RETURN_IF_FAILED(mesh->getInteriorTriangles(&triangles, &data_.triangleCount));
        // These pointers refer to the mesh's own arrays and are not copies, so the mesh has to be
        // kept for as long as they are used. The cast relies on Float4 and Vector4f having the
        // same layout.
        data_.positions = reinterpret_cast<const Vector4f*>(positions);
        data_.triangles = triangles;
        if (options_.textured && part_->hasTextureMap()) {
            VM_RETURN_IF_FAILED(part_->loadTextureMap(data_.textures.put()));
            if (data_.textures && PartTextureMapSource(data_.textures.get()).getTexturePageCount() == 0)
                data_.textures.reset();
        }
        if (options_.vertexColoured || options_.points) {
            VM_RETURN_IF_FAILED(part_->loadColours(data_.colours.put()));
            if (data_.colours) {
                Float4* c = nullptr;
                VM_RETURN_IF_FAILED(data_.colours->getColours(&c, &data_.colourCount));
                data_.vertexColours = reinterpret_cast<const Vector4f*>(c);
            }
        }
        VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
            // Triangle normals come first because the edge normals further down are computed from
            // them.
            if (wantsTriangleNormals(options_) || wantsEdges(options_)) {
                data_.triangleNormals.resize(std::size_t(data_.triangleCount) * 3);
                computeTriangleNormals(data_.positions, data_.triangleCount, data_.triangles,
                                       data_.triangleNormals.data());
            }
            if (wantsVertexNormals(options_)) {
                data_.vertexNormals.resize(data_.vertexCount);
                computeVertexNormals(data_.vertexCount, data_.positions, data_.triangleCount, data_.triangles,
                                     data_.vertexNormals.data());
            }
            if (wantsEdges(options_)) {
                MeshAdjacency adjacency;
                VM_RETURN_IF_FAILED(
                    initMeshAdjacency(adjacency, data_.vertexCount, data_.triangles, data_.triangleCount));
                GrowableArray<VertexPair> edges;
                // The result is held in hr and not returned at once, so that the adjacency is
                // freed on failure too.
                HRESULT hr = uniqueEdges(adjacency, data_.vertexCount, data_.triangles, edges, 0);
                if (SUCCEEDED(hr)) {
                    data_.edges.assign(edges.data(), edges.data() + edges.size());
                    // Three floats per edge, so 10 edges take 30 entries.
                    data_.edgeNormals.resize(data_.edges.size() * 3);
                    computeEdgeNormals(adjacency, data_.triangles, data_.triangleNormals.data(), data_.edges.data(),
                                       static_cast<std::uint32_t>(data_.edges.size()), data_.edgeNormals.data());
                }
                freeMeshAdjacency(adjacency);
                VM_RETURN_IF_FAILED(hr);
            }
            return S_OK;
        }));
        // Triangle normals stay only for flat shading.
        if (!wantsTriangleNormals(options_))
            data_.triangleNormals.clear();
        // Loaded only once everything is in place.
        data_.mesh = std::move(mesh);
        return S_OK;
    }

private:
    AnimationOptions options_{};
    Holder<IModelObject> part_;
    std::uint64_t estimate_ = 0;
    LoadedPart data_;
};

} // namespace

// With 1000 vertices, 2000 triangles, no slack and shading mode 2 alone, the base is 16000 + 24000
// = 40000 bytes; triangle normals add 24000 and edges 120000, 184000 in all. The counts are
// widened to 64 bits first, so the products do not wrap at 32.
std::uint64_t estimatePartBytes(const ModelPartInfo& info, const AnimationOptions& o)
{
    const std::uint64_t t = info.triangleCount, x = info.triangleSlack, v = info.vertexCount, y = info.vertexSlack;
    std::uint64_t bytes = (v + y) * 16 + (t + x) * 12;
    if (o.vertexColoured || o.points)
        bytes += info.colourMemoryBytes;
    if (o.textured)
        bytes += info.textureMapMemoryBytes;
    if (wantsVertexNormals(o))
        bytes += v * 12;
    if (wantsTriangleNormals(o))
        bytes += t * 12;
    if (wantsEdges(o))
        bytes += t * 60;
    return bytes;
}

HRESULT createPartMeshLoader(IPartMeshLoader** out, const AnimationOptions& options, IModelObject* part)
{
    return createObject<IPartMeshLoader, PartMeshLoader>(out, options, part);
}

HRESULT buildRasterPartStore(RasterPartStore& store, std::uint64_t budget, const AnimationOptions& options,
                             IReconstruction* model)
{
    if (!model)
        return E_INVALIDARG;
    store.totalEstimate = 0;
    const std::uint32_t n = model->getModelCount();
    Holder<IInterfaceList> list;
    VM_RETURN_IF_FAILED(createInterfaceList(list.put(), n));
    // Items are added in model order, so the index given to acquireRasterPart is the model's part
    // index. An error leaves the loop with only part of the sum in totalEstimate, which is
    // therefore meaningful only after success.
    for (std::uint32_t i = 0; i < n; ++i) {
        Holder<IModelObject> part;
        VM_RETURN_IF_FAILED(model->getModel(i, part.put()));
        Holder<IPartMeshLoader> loader;
        VM_RETURN_IF_FAILED(createPartMeshLoader(loader.put(), options, part.get()));
        Holder<IResidentItem> item;
        VM_RETURN_IF_FAILED(loader->QueryInterface(IResidentItem::IID_, reinterpret_cast<void**>(item.put())));
        VM_RETURN_IF_FAILED(list->Add(item.get()));
        store.totalEstimate += item->GetSize();
    }
    return createResidencyManager(store.residency.put(), budget, list.get());
}

HRESULT acquireRasterPart(RasterPartStore& store, std::uint32_t index, const LoadedPart** out)
{
    if (!out || !store.residency)
        return E_INVALIDARG;
    *out = nullptr;
    Holder<IResidentItem> item;
    VM_RETURN_IF_FAILED(store.residency->Acquire(index, item.put()));
    // A part that is still loaded from an earlier use is handed out as it is; calling Load on it
    // would answer E_UNEXPECTED.
    HRESULT hr = item->IsLoaded() ? S_OK : item->Load();
    Holder<IPartMeshLoader> loader;
    if (SUCCEEDED(hr))
        hr = item->QueryInterface(IPartMeshLoader::IID_, reinterpret_cast<void**>(loader.put()));
    // The pin taken by Acquire is given back here, so a caller releases the part only after a
    // successful call.
    if (FAILED(hr)) {
        (void)store.residency->ReleaseItem(index);
        return hr;
    }
    *out = loader->GetData();
    return S_OK;
}

} // namespace vm
