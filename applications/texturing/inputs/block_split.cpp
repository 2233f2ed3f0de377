/*
 * Cuts part meshes into blocks and makes every block a part of a new model, with the vertex values
 * and texture coordinates of its source triangles. The link back to the source is the block's
 * triangle tags: tag i is the source triangle from which block triangle i came. runBlockSplitJob
 * handles one mesh, which it moves into the model frame for the split and back afterwards.
 * splitLargeImportedModel calls it for each part that has a mesh and joins the results, keeping
 * part numbers and per-block triangle counts in the same running order.
 */
#include "applications/texturing/inputs/block_split.h"

#include "applications/core/pools/two_array_record.h"
#include "applications/document/modelstore/tagged_part_mesh.h"
#include "applications/mesh/groups/model_frame.h"
#include "applications/mesh/structures/mesh_description.h"
#include "applications/texturing/charts/atlas_uv_map.h"

#include <cfloat>
#include <cmath>
#include <cstring>

namespace vm {

namespace {

// Moves the source mesh back out of the frame when it goes out of scope.
class FrameScope {
public:
    // Keeps plain pointers, so the model and the mesh must outlive the scope.
    FrameScope(IReconstruction* model, IPartMesh* mesh) : model_(model), mesh_(mesh) {}
    HRESULT enter()
    {
        VM_RETURN_IF_FAILED(applyFrameToPartMesh(model_, mesh_));
        // Set only after success, so a failed enter is not followed by an inverse move.
        entered_ = true;
        return S_OK;
    }
    HRESULT leave()
    {
        if (!entered_)
            return S_OK;
        // Cleared before the call, so the destructor does not apply the inverse a second time,
        // even if this one fails.
        entered_ = false;
        return applyInverseFrameToPartMesh(model_, mesh_);
    }
    // A destructor cannot report a failure; a caller that needs the result calls leave() itself,
    // after which this does nothing.
    ~FrameScope() { (void)leave(); }
    FrameScope(const FrameScope&) = delete;
    FrameScope& operator=(const FrameScope&) = delete;

private:
    IReconstruction* model_;
    IPartMesh* mesh_;
    bool entered_ = false;
};

HRESULT meshBox(IPartMesh* mesh, Box& box)
{
    MeshDescription d;
    VM_RETURN_IF_FAILED(getMeshDescription(mesh, d));
    // Starts inverted, so the first vertex sets both corners; a mesh without vertices returns the
    // box in this state. The fourth components stay 1.
    box = {{FLT_MAX, FLT_MAX, FLT_MAX, 1.0f}, {-FLT_MAX, -FLT_MAX, -FLT_MAX, 1.0f}};
    for (std::uint32_t v = 0; v < d.vertexTotal; ++v) {
        const Float4& p = d.positions[v];
        box.min = {std::fmin(box.min.x, p.x), std::fmin(box.min.y, p.y), std::fmin(box.min.z, p.z), 1.0f};
        box.max = {std::fmax(box.max.x, p.x), std::fmax(box.max.y, p.y), std::fmax(box.max.z, p.z), 1.0f};
    }
    return S_OK;
}

// The block's texture coordinates: the atlas map cut down to its source
// triangles, split back into pages.
HRESULT blockTextureMap(IUvMap* atlasMap, ITaggedPartMesh* block, std::uint32_t side, std::uint32_t pageCount,
                        IPartTextureMap** out)
{
    std::uint32_t tagCount = 0;
    std::uint32_t* tags = nullptr;
    VM_RETURN_IF_FAILED(block->getTriangleTags(&tagCount, &tags));
    MeshTriangle* triangles = nullptr;
    TriangleLayout tl{};
    VM_RETURN_IF_FAILED(block->getTriangleArray(&triangles, &tl));
    const std::uint32_t count = tl.words[0];
    // Every triangle needs its tag, as the list below reads count of them.
    if (tagCount < count)
        return E_UNEXPECTED;
    const std::uint64_t claimed = count;
    Holder<ITwoArrayRecord> list;
    // The tags serve directly as the list of atlas triangles to keep, which requires the atlas map
    // to number its triangles as the source mesh does.
    VM_RETURN_IF_FAILED(createTwoArrayRecordFrom(list.put(), count, tags, 1, &claimed));
    Holder<IUvMap> sub;
    VM_RETURN_IF_FAILED(extractLabelSubMap(sub.put(), atlasMap, list.get()));
    return splitAtlasLabelMap(sub.get(), side, pageCount, out);
}

IPartMesh* plainMesh(ITaggedPartMesh* tagged)
{
    // The cast is unchecked, so the block must really be a TaggedPartMesh. Null is passed through.
    return tagged ? static_cast<TaggedPartMesh*>(tagged)->mesh() : nullptr;
}

} // namespace

HRESULT createVertexValueArray(IPartVertexColours** out, std::uint32_t count)
{
    return createVertexColours(out, count);
}

HRESULT copyVertexValuesToBlock(IPartMesh* source, IPartVertexColours* values, ITaggedPartMesh* block,
                                IPartVertexColours** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    // A source without values is no error: the result is S_OK with a null array, which the caller
    // has to check before storing it.
    if (!values)
        return S_OK;
    if (!source || !block)
        return E_INVALIDARG;
    MeshTriangle* sourceTriangles = nullptr;
    TriangleLayout sourceLayout{};
    VM_RETURN_IF_FAILED(source->getTriangleArray(&sourceTriangles, &sourceLayout));
    Float4* sourceValues = nullptr;
    std::uint32_t valueCount = 0;
    VM_RETURN_IF_FAILED(values->getColours(&sourceValues, &valueCount));
    Float4* positions = nullptr;
    VertexRecord* records = nullptr;
    VertexLayout vl{};
    VM_RETURN_IF_FAILED(block->getVertexArrays(&positions, &records, &vl));
    MeshTriangle* triangles = nullptr;
    TriangleLayout tl{};
    VM_RETURN_IF_FAILED(block->getTriangleArray(&triangles, &tl));
    std::uint32_t tagCount = 0;
    std::uint32_t* tags = nullptr;
    VM_RETURN_IF_FAILED(block->getTriangleTags(&tagCount, &tags));
    // Checked once here, so the loop can read tags[i] for every block triangle.
    if (tagCount < tl.words[0])
        return E_UNEXPECTED;
    Holder<IPartVertexColours> array;
    VM_RETURN_IF_FAILED(createVertexValueArray(array.put(), vl.words[0]));
    Float4* target = nullptr;
    std::uint32_t targetCount = 0;
    VM_RETURN_IF_FAILED(array->getColours(&target, &targetCount));
    // Values travel by corner, not by position. If tags[0] is 7, source triangle 7 is {4, 9, 2}
    // and block triangle 0 is {0, 1, 2}, then block vertices 0, 1, 2 receive the values 4, 9, 2.
    // This needs blocks that keep the corner order of their source triangles. A vertex used by
    // several triangles is written once for each use, and the last write stands.
    for (std::uint32_t i = 0; i < tl.words[0]; ++i) {
        const std::uint32_t s = tags[i];
        if (s >= sourceLayout.words[0])
            return E_INVALIDARG;
        for (int k = 0; k < 3; ++k) {
            const std::uint32_t from = sourceTriangles[s].v[k];
            const std::uint32_t to = triangles[i].v[k];
            // Both ends are checked, as the value array may be shorter than the source's vertices.
            // On failure the holder releases the new array and the output stays null.
            if (from >= valueCount || to >= targetCount)
                return E_INVALIDARG;
            target[to] = sourceValues[from];
        }
    }
    *out = array.detach();
    return S_OK;
}

HRESULT runBlockSplitJob(BlockSplitJob& job, IPartMesh* mesh, IPartVertexColours* values, IUvMap* atlasMap,
                         std::uint32_t textureSide, std::uint32_t pageCount, std::int32_t firstNumber,
                         BlockSplitResult& result)
{
    if (!job.model || !job.cameras || !mesh)
        return E_INVALIDARG;
    ModelFrame frame{};
    VM_RETURN_IF_FAILED(getModelFrame(job.model.get(), &frame));
    // The caller's mesh is changed in place from here on; the scope restores it on every early
    // return.
    FrameScope inFrame(job.model.get(), mesh);
    VM_RETURN_IF_FAILED(inFrame.enter());

    TexturePlanUv uv{};
    if (atlasMap) {
        UvPoint* points = nullptr;
        UvTriangle* corners = nullptr;
        VM_RETURN_IF_FAILED(atlasMap->GetUvPoints(&uv.pointCount, &points));
        VM_RETURN_IF_FAILED(atlasMap->GetUvTriangles(&uv.triangleCount, &corners));
        // Read as flat arrays, which relies on points being consecutive floats and triangles
        // consecutive 32-bit indices. The memory stays with atlasMap, which must outlive its use
        // by the block set.
        uv.points = reinterpret_cast<const float*>(points);
        uv.corners = reinterpret_cast<const std::uint32_t*>(corners);
    }
    Box box{};
    // Taken after entering the frame, so that the box and the mesh given to the block set are in
    // the same coordinates.
    VM_RETURN_IF_FAILED(meshBox(mesh, box));
    Holder<IAtlasBlockSet> set;
    VM_RETURN_IF_FAILED(
        createAtlasBlockSet(set.put(), 0, 0, job.params, box, mesh, job.cameras.get(), atlasMap ? &uv : nullptr));
    Holder<IReconstruction> blocks;
    VM_RETURN_IF_FAILED(createReconstructionFromModel(job.model.get(), blocks.put()));
    IModelData* data = queryModelData(blocks.get());
    if (!data)
        return E_UNEXPECTED;
    Holder<IFileDiskCache> store;
    VM_RETURN_IF_FAILED(data->getStore(store.put()));
    InterfaceArray<IAtlasPage> pages;
    CountedBuffer<std::uint32_t> owned;
    std::int32_t number = firstNumber;
    for (;;) {
        std::uint32_t index = 0, recordCount = 0;
        Box cell{}, expanded{};
        Holder<ITaggedPartMesh> sub;
        const ImageWindowRecord* records = nullptr;
        // The end is reported as S_FALSE, a success code, so it passes the failure check and needs
        // its own test.
        const HRESULT hr = set->Next(&index, &cell, &expanded, sub.put(), &recordCount, &records);
        VM_RETURN_IF_FAILED(hr);
        if (hr == S_FALSE)
            break;
        IPartMesh* blockMesh = plainMesh(sub.get());
        if (!blockMesh)
            return E_UNEXPECTED;
        // The block was cut from the mesh in the frame. It has to be moved back before its bounds
        // and origin are read and before it is stored.
        VM_RETURN_IF_FAILED(applyInverseFrameToPartMesh(job.model.get(), blockMesh));
        PartBox bounds{};
        VM_RETURN_IF_FAILED(data->computeRotatedBounds(blockMesh, &bounds));
        Holder<IModelObject> part;
        // Numbers run on from firstNumber without gaps, one for each block.
        VM_RETURN_IF_FAILED(createModelObject(number++, bounds, blockMesh->getOrigin(), store.get(), part.put()));
        IModelPart* fill = queryModelPart(part.get());
        if (!fill)
            return E_UNEXPECTED;
        VM_RETURN_IF_FAILED(fill->storeMesh(bounds, blockMesh));
        Holder<IPartVertexColours> blockValues;
        // Works through tags and vertex indices alone, so it does not matter that the source is
        // still in the frame while the block no longer is.
        VM_RETURN_IF_FAILED(copyVertexValuesToBlock(mesh, values, sub.get(), blockValues.put()));
        if (blockValues)
            VM_RETURN_IF_FAILED(fill->storeColours(blockValues.get()));
        if (atlasMap) {
            Holder<IPartTextureMap> map;
            VM_RETURN_IF_FAILED(blockTextureMap(atlasMap, sub.get(), textureSide, pageCount, map.put()));
            VM_RETURN_IF_FAILED(fill->storeTextureMap(map.get()));
        }
        Holder<IAtlasPage> page;
        VM_RETURN_IF_FAILED(createAtlasPage(page.put(), part.get(), cell, recordCount, records));
        VM_RETURN_IF_FAILED(pages.push(page));
        MeshTriangle* triangles = nullptr;
        TriangleLayout tl{};
        VM_RETURN_IF_FAILED(blockMesh->getTriangleArray(&triangles, &tl));
        // Grows by one element per block, so entry n belongs to the page and the part added in the
        // same pass. The copy is skipped while there is nothing to copy.
        const std::uint64_t n = owned.size();
        CountedBuffer<std::uint32_t> grown;
        VM_RETURN_IF_FAILED(grown.reallocate(n + 1));
        if (n)
            std::memcpy(grown.data(), owned.data(), n * sizeof(std::uint32_t));
        grown[n] = tl.words[2];
        owned = std::move(grown);
        VM_RETURN_IF_FAILED(data->addModel(part.get()));
    }
    VM_RETURN_IF_FAILED(data->recountModels());
    // The added parts are not in any existing part tree, so the root is marked stale.
    data->getHeaderForWrite()->treeRoot = kPartTreeStale;
    // Called explicitly so that a failed move back is reported. It comes before the results are
    // handed over, so that result is untouched by any failure.
    VM_RETURN_IF_FAILED(inFrame.leave());
    result.blocks = std::move(blocks);
    result.pages = std::move(pages);
    result.ownedTriangles = std::move(owned);
    return S_OK;
}

HRESULT splitLargeImportedModel(std::uint32_t triangleCap, IImageDepthRanges* cameras, IReconstruction* imported,
                                IReconstruction** out, CountedBuffer<std::uint32_t>* ownedTriangles)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!imported || !cameras)
        return E_INVALIDARG;
    Holder<IFileDiskCache> store;
    VM_RETURN_IF_FAILED(queryMeshInterfaceAndCall(imported, store.put()));
    BlockSplitJob job{importTextureBlockParams(), Holder<IReconstruction>(imported),
                      Holder<IImageDepthRanges>(cameras)};
    // The job is set up once and reused, so the same cap holds for every part.
    job.params.maxBlockTriangles = triangleCap;
    Holder<ITexturePageTable> pages;
    VM_RETURN_IF_FAILED(imported->getTexturePageTable(pages.put()));
    // Without a page table both values are 0, and they are passed on as such.
    const std::uint32_t side = pages ? pages->getPageSize() : 0;
    const std::uint32_t pageCount = pages ? pages->getPageCount() : 0;
    Holder<IReconstruction> split;
    VM_RETURN_IF_FAILED(createReconstructionFromModel(imported, split.put()));
    IModelData* data = queryModelData(split.get());
    if (!data)
        return E_UNEXPECTED;
    // The new model takes over the page table itself, so the page numbers in the blocks' texture
    // coordinates keep their meaning.
    if (pages)
        VM_RETURN_IF_FAILED(data->setTexturePageTable(pages.get()));
    CountedBuffer<std::uint32_t> owned;
    std::int32_t number = 0;
    for (std::uint32_t i = 0; i < imported->getModelCount(); ++i) {
        Holder<IModelObject> part;
        VM_RETURN_IF_FAILED(imported->getModel(i, part.put()));
        Holder<IPartMesh> mesh;
        VM_RETURN_IF_FAILED(part->loadMesh(mesh.put()));
        // A part without a mesh yields no blocks and is absent from the new model.
        if (!mesh)
            continue;
        Holder<IPartVertexColours> values;
        if (part->hasColours())
            VM_RETURN_IF_FAILED(part->loadColours(values.put()));
        Holder<IUvMap> atlas;
        if (part->hasTextureMap()) {
            Holder<IPartTextureMap> map;
            VM_RETURN_IF_FAILED(part->loadTextureMap(map.put()));
            VM_RETURN_IF_FAILED(buildAtlasLabelMap(atlas.put(), pageCount, map.get()));
        }
        // Fresh for each part. Its blocks are added to the joint model below, before it goes out
        // of scope.
        BlockSplitResult result;
        VM_RETURN_IF_FAILED(
            runBlockSplitJob(job, mesh.get(), values.get(), atlas.get(), side, pageCount, number, result));
        const std::uint32_t blockCount = result.blocks->getModelCount();
        for (std::uint32_t j = 0; j < blockCount; ++j) {
            Holder<IModelObject> block;
            VM_RETURN_IF_FAILED(result.blocks->getModel(j, block.put()));
            VM_RETURN_IF_FAILED(data->addModel(block.get()));
        }
        // If the first part gives three blocks, numbered 0 to 2, the next part's blocks start at
        // 3.
        number += static_cast<std::int32_t>(blockCount);
        const std::uint64_t n = owned.size();
        CountedBuffer<std::uint32_t> grown;
        // Appends this part's counts in block order: {5, 9} followed by {4} becomes {5, 9, 4}, so
        // entry k still describes block k of the new model.
        VM_RETURN_IF_FAILED(grown.reallocate(n + result.ownedTriangles.size()));
        if (n)
            std::memcpy(grown.data(), owned.data(), n * sizeof(std::uint32_t));
        if (result.ownedTriangles.size())
            std::memcpy(grown.data() + n, result.ownedTriangles.data(),
                        result.ownedTriangles.size() * sizeof(std::uint32_t));
        owned = std::move(grown);
    }
    VM_RETURN_IF_FAILED(data->recountModels());
    data->getHeaderForWrite()->treeRoot = kPartTreeStale;
    // The counts are optional and, like the model, are handed out only once every step has
    // succeeded.
    if (ownedTriangles)
        *ownedTriangles = std::move(owned);
    *out = split.detach();
    return S_OK;
}

} // namespace vm
