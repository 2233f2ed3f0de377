/*
 * Loads a part's mesh, colours and texture map into a record of owning holders, and passes the
 * array work on to CountAheadArray, so an array allocated here must be counted and freed here too.
 */
#include "applications/mesh/structures/part_mesh_data.h"

#include "applications/core/containers/count_ahead_array.h"

namespace vm {

HRESULT getPartGeometry(IModelObject* part, PartMeshData& record)
{
    record.mesh.reset();
    record.colours.reset();
    record.textureMap.reset();
    // Tested after the resets, so a call without a part still drops what the record held.
    if (!part)
        return E_INVALIDARG;
    if (part->hasMesh())
        VM_RETURN_IF_FAILED(part->loadMesh(record.mesh.put()));
    if (part->hasColours())
        VM_RETURN_IF_FAILED(part->loadColours(record.colours.put()));
    if (part->hasTextureMap())
        VM_RETURN_IF_FAILED(part->loadTextureMap(record.textureMap.put()));
    return S_OK;
}

PartMeshData* allocatePartMeshArray(std::uint64_t count) { return CountAheadArray<PartMeshData>::allocate(count); }

std::uint64_t partMeshArrayCount(const PartMeshData* array) { return CountAheadArray<PartMeshData>::count(array); }

void deletePartMeshArray(PartMeshData* array) { CountAheadArray<PartMeshData>::free(array); }

} // namespace vm
