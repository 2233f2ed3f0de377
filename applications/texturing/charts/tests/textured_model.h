// A model of texture-mapped parts (no meshes) with blank pages, on the
// fixture's disk cache, for the atlas and overlap tests.
#pragma once

#include "applications/document/modelstore/model_object.h"
#include "applications/document/modelstore/part_texture_map.h"
#include "applications/document/modelstore/reconstruction_container.h"
#include "applications/imaging/image/raster_image.h"

#include <vector>

namespace vm::testing {

// Corner indices in triangles refer to this part's own uvs, and each triangle names its page. The
// page range goes unchanged into createTextureMapFrom; the defaults describe a part that uses page
// 0 alone.
struct TexturedPart {
    std::vector<TextureUv> uvs;
    std::vector<TextureTriangle> triangles;
    std::uint32_t firstPage = 0;
    std::uint32_t pageCount = 1;
};

inline HRESULT addTexturePages(IReconstruction* model, std::uint32_t pages, std::uint32_t side)
{
    Holder<ITexturePageTable> table;
    VM_RETURN_IF_FAILED(model->getTexturePageTable(table.put()));
    Holder<ITexturePageWriter> writer;
    VM_RETURN_IF_FAILED(table.queryTo(writer));
    // Pages are stored into layer 0 below, so a table without layers gets one first; a table that
    // already has one keeps it.
    if (table->getLayerCount() == 0)
        VM_RETURN_IF_FAILED(writer->addLayer(0x100000000ull));
    for (std::uint32_t k = 0; k < pages; ++k) {
        Holder<IRasterImage> image;
        VM_RETURN_IF_FAILED(makeRgba8Image(image.put(), side, side));
        VM_RETURN_IF_FAILED(writer->storePage(0, k, image.get()));
    }
    return S_OK;
}

// mapSide: the page side recorded with each part's coordinates.
inline HRESULT makeTexturedModel(IFileDiskCache* cache, const std::vector<TexturedPart>& parts, std::uint32_t pages,
                                 std::uint32_t pageSide, std::uint32_t mapSide, Holder<IReconstruction>& model)
{
    // The caller's holder is filled here, before any part is added, so a failure further down
    // leaves it with a partly built model.
    VM_RETURN_IF_FAILED(createReconstructionForImport(cache, model.put()));
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const double origin[3] = {0, 0, 0};
        // Every part gets the same unit box at the same origin: the overlap check reads texture
        // coordinates only, so where the parts lie in space plays no role.
        const PartBox box{{0, 0, 0, 1}, {1, 1, 1, 1}};
        Holder<IModelObject> part;
        VM_RETURN_IF_FAILED(createModelObject(std::int32_t(i), box, origin, cache, part.put()));
        Holder<IPartTextureMap> map;
        const TexturedPart& p = parts[i];
        VM_RETURN_IF_FAILED(createTextureMapFrom(map.put(), std::uint32_t(p.uvs.size()), p.uvs.data(),
                                                 std::uint32_t(p.triangles.size()), p.triangles.data(), mapSide,
                                                 p.firstPage, p.pageCount));
        VM_RETURN_IF_FAILED(queryModelPart(part.get())->storeTextureMap(map.get()));
        VM_RETURN_IF_FAILED(queryModelData(model.get())->addModel(part.get()));
    }
    // With zero pages the page table is not touched at all, not even to add a layer.
    return pages ? addTexturePages(model.get(), pages, pageSide) : S_OK;
}

} // namespace vm::testing
