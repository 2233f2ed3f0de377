// The stored model seen through the narrow interfaces of the raster passes
// and the shared mesh holder: a texture page table as a part element source
// (part = page, element = layer), a part texture map as the textured pass's
// map view, and a part mesh as the holder's mesh array source.
#pragma once

#include "applications/core/pools/part_element_set.h"
#include "applications/core/pools/shared_resource_holder.h"
#include "applications/core/raster/raster_passes.h"
#include "applications/document/modelstore/part_mesh.h"
#include "applications/document/modelstore/part_texture_map.h"
#include "applications/document/modelstore/texture_page_table.h"

#include <cstdint>

namespace vm {

// Element `e` of part `p` is page p of layer e, loaded from the table's
// store as a new BGRA raster image; the counts are the table's page and
// layer counts when asked. E_POINTER for a null argument.
HRESULT createTexturePageSource(IPartElementSource** out, ITexturePageTable* table);

// The map's page range, coordinates and triangle records, read from the map
// at every call. Keeps the map alive; a null map answers an empty range and
// E_UNEXPECTED for the arrays.
class PartTextureMapSource final : public PartTextureMapView {
public:
    explicit PartTextureMapSource(IPartTextureMap* map) : map_(map) {}
    std::uint32_t getFirstPage() override;
    std::uint32_t getTexturePageCount() override;
    HRESULT getUvs(const float** uvs, std::uint64_t* count) override;
    HRESULT getTriangleRecords(const TexturePageRecord** records, std::uint64_t* count) override;

private:
    Holder<IPartTextureMap> map_;
};

// The mesh's arrays with its layout words as the holder's counts: C0 = the
// vertex slots, C1 = interior, C2 = boundary, C3 = the spare slots; T0 =
// the triangle slots, T1 = interior, T2 = the spare slots. The arrays are
// read from the mesh at every call. E_POINTER for a null argument.
HRESULT createPartMeshArraySource(IMeshArraySource** out, IPartMesh* mesh);

// The mesh record of the arrays an initialised holder describes. The passes
// do not check indices: a part mesh read from its block has had every
// triangle corner checked against its vertex slots, while one still being
// filled after allocation holds unset corners in its spare slots, which mode
// 1 would draw.
MeshRecord meshRecordOf(const SharedResourceHolder& holder);

} // namespace vm
