// PartMeshData: the geometry a job takes out of one part: its mesh, vertex
// colours and texture map, each held with one reference (or empty when the
// part has none). Jobs over a part group keep one per part in an array that
// stores its count ahead of the elements.
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/document/modelstore/model_object.h"

#include <cstdint>

namespace vm {

struct PartMeshData {
    Holder<IPartMesh> mesh;
    Holder<IPartVertexColours> colours;
    Holder<IPartTextureMap> textureMap;
};

// Empties `record`, then loads each of the three the part says it has,
// stopping at the first failure (what was loaded before it stays).
HRESULT getPartGeometry(IModelObject* part, PartMeshData& record);

// n empty records with the count stored ahead; null when the size
// overflows or memory is short.
PartMeshData* allocatePartMeshArray(std::uint64_t count);
std::uint64_t partMeshArrayCount(const PartMeshData* array);
// Releases every record's references, last record first, then frees the
// array; null is ignored.
void deletePartMeshArray(PartMeshData* array);

} // namespace vm
