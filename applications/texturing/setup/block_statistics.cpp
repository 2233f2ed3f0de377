/*
 * Counts a model's texture blocks and their texels by running the block split on each part that
 * has a mesh and a texture map. The pipeline's load step fills one of two slots while its work
 * step splits the part in the other and measures the resulting blocks. Part sums go into two
 * shared totals, which are copied to the caller after the pipeline has succeeded. After a failure
 * the caller's totals stay zero.
 */
#include "applications/texturing/setup/block_statistics.h"

#include "applications/document/modelstore/model_object.h"
#include "applications/texturing/records/texturing_part.h"
#include "applications/texturing/setup/part_pipeline.h"

#include <atomic>
#include <cmath>

namespace vm {

// Sums the texture-space areas of the leading triangles and scales the sum by side squared. With
// side 1024, a triangle (0,0), (0.5,0), (0,0.5) has area 0.125 and gives 131072 texels.
HRESULT ownedTexelCount(IPartTextureMap* map, std::uint32_t ownedTriangles, std::uint32_t side, std::uint64_t* out)
{
    if (!out)
        return E_POINTER;
    *out = 0;
    if (!map)
        return E_INVALIDARG;
    std::uint32_t pointCount = 0, triangleCount = 0;
    TextureUv* uvs = nullptr;
    TextureTriangle* triangles = nullptr;
    VM_RETURN_IF_FAILED(map->getUvs(&pointCount, &uvs));
    VM_RETURN_IF_FAILED(map->getTriangleRecords(&triangleCount, &triangles));
    // The owned triangles are taken to be the first ones of the map; a count larger than the map
    // is cut to its length.
    const std::uint32_t n = ownedTriangles < triangleCount ? ownedTriangles : triangleCount;
    // Rounding down happens once, after the sum, so small triangles are not lost: ten of 0.45
    // texels each give 4, not 0.
    double area = 0.0;
    for (std::uint32_t t = 0; t < n; ++t) {
        const std::uint32_t* c = triangles[t].uv;
        if (c[0] >= pointCount || c[1] >= pointCount || c[2] >= pointCount)
            return E_INVALIDARG;
        const TextureUv a = uvs[c[0]], b = uvs[c[1]], d = uvs[c[2]];
        // Half the absolute cross product of two edges. The absolute value lets triangles of
        // either winding add area instead of cancelling each other.
        area += 0.5 * std::fabs(double(b.u - a.u) * double(d.v - a.v) - double(d.u - a.u) * double(b.v - a.v));
    }
    *out = static_cast<std::uint64_t>(area * double(side) * double(side));
    return S_OK;
}

namespace {

struct BlockPartSlot {
    Holder<IPartMesh> mesh;
    Holder<IUvMap> atlasMap;
};

} // namespace

HRESULT countTextureBlocks(const TextureBlockParams& params, IReconstruction* model, IImageDepthRanges* cameras,
                           IProgressReportCallback* progress, TextureBlockTotals* out)
{
    if (!out)
        return E_POINTER;
    *out = TextureBlockTotals{};
    if (!model || !cameras)
        return E_INVALIDARG;
    Holder<ITexturePageTable> table;
    VM_RETURN_IF_FAILED(model->getTexturePageTable(table.put()));
    if (!table)
        return E_FAIL;
    const std::uint32_t side = table->getPageSize();
    const std::uint32_t pageCount = table->getPageCount();
    Holder<IPartLabelMapLoader> loader;
    VM_RETURN_IF_FAILED(createModelLabelMapLoader(loader.put(), model, pageCount));
    BlockSplitJob job{params, Holder<IReconstruction>(model), Holder<IImageDepthRanges>(cameras)};
    std::atomic<std::uint64_t> blocks{0};
    std::atomic<std::uint64_t> texels{0};
    // Two entries, because the pipeline hands out slot numbers 0 and 1 only.
    BlockPartSlot slots[2];
    VM_RETURN_IF_FAILED(runTwoSlotPartPipeline(
        model->getModelCount(), ParallelTeam::whole(), progress,
        [&](std::uint32_t slot, std::uint32_t part) -> HRESULT {
            BlockPartSlot& s = slots[slot];
            // Emptied first, so a part that is skipped below leaves an empty slot and the work
            // step does not count the slot's previous part again.
            s = BlockPartSlot{};
            Holder<IModelObject> object;
            VM_RETURN_IF_FAILED(model->getModel(part, object.put()));
            if (!object || !object->hasMesh() || !object->hasTextureMap())
                return S_OK;
            // A fresh mesh of its own: the split turns it in place.
            VM_RETURN_IF_FAILED(object->loadMesh(s.mesh.put()));
            if (!s.mesh)
                return S_OK;
            return loader->createPartLabelMap(s.mesh.get(), part, s.atlasMap.put());
        },
        [&](std::uint32_t slot, std::uint32_t, ParallelTeam team) -> HRESULT {
            BlockPartSlot& s = slots[slot];
            if (!s.mesh || !s.atlasMap)
                return S_OK;
            ParallelTeamScope scope(team);
            BlockSplitResult result;
            VM_RETURN_IF_FAILED(
                runBlockSplitJob(job, s.mesh.get(), nullptr, s.atlasMap.get(), side, pageCount, 0, result));
            std::uint64_t partTexels = 0;
            const std::uint32_t count = result.blocks ? result.blocks->getModelCount() : 0;
            for (std::uint32_t k = 0; k < count; ++k) {
                Holder<IModelObject> block;
                VM_RETURN_IF_FAILED(result.blocks->getModel(k, block.put()));
                Holder<IPartTextureMap> map;
                if (!block || !block->hasTextureMap())
                    continue;
                VM_RETURN_IF_FAILED(block->loadTextureMap(map.put()));
                std::uint64_t n = 0;
                // A block without an entry in ownedTriangles contributes no texels but still
                // counts as a block.
                const std::uint32_t owned = k < result.ownedTriangles.size() ? result.ownedTriangles[k] : 0;
                VM_RETURN_IF_FAILED(ownedTexelCount(map.get(), owned, side, &n));
                partTexels += n;
            }
            // Added only when the whole part went through. Blocks without a texture map are
            // included here: five blocks, one of them without a map, raise the block total by 5
            // and the texels by the other four.
            blocks.fetch_add(count, std::memory_order_relaxed);
            texels.fetch_add(partTexels, std::memory_order_relaxed);
            // Frees the mesh and the map now instead of at the slot's next load, which does not
            // come for the last parts.
            s = BlockPartSlot{};
            return S_OK;
        }));
    out->blocks = blocks.load();
    out->texels = texels.load();
    return S_OK;
}

} // namespace vm
