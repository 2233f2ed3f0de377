// The arrays of one part mesh as the mesh operations read them: vertex
// positions and keys, the owned, shared and extra vertex ranges (owned
// first), the triangles with the part's own ones first, the camera lists
// with their index list, and the per-triangle tags when the mesh has them.
// The arrays belong to the mesh; the description holds a reference to it.
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/document/modelstore/model_store_types.h"

#include <cstdint>

namespace vm {

struct IPartMesh;
struct ITaggedPartMesh;

// u32 key space, u32 index in the space, i32 carried value; two keys are
// the same vertex when the first two are equal.
struct VertexKey {
    std::uint32_t space;
    std::uint32_t index;
    std::int32_t value;
};
static_assert(sizeof(VertexKey) == 12);
inline bool sameVertexKey(const VertexKey& a, const VertexKey& b) { return a.space == b.space && a.index == b.index; }

struct VertexRange {
    std::uint32_t start;
    std::uint32_t count;
};

struct CameraListRecord {
    std::uint32_t camera;
    std::uint32_t second;
    std::uint32_t offset;
    std::uint32_t count;
};

struct MeshDescription {
    Holder<IUnknown> mesh;
    const Float4* positions = nullptr;
    const VertexKey* keys = nullptr;
    std::uint32_t vertexTotal = 0;
    VertexRange owned{};
    VertexRange shared{};
    VertexRange extra{};
    // Three vertex indices a triangle.
    const std::uint32_t* triangles = nullptr;
    std::uint32_t triangleTotal = 0;
    VertexRange ownTriangles{};
    VertexRange otherTriangles{};
    const std::uint32_t* indexList = nullptr;
    std::uint32_t indexCount = 0;
    const CameraListRecord* cameraLists = nullptr;
    std::uint32_t cameraListCount = 0;
    // One per triangle, or null.
    const std::uint32_t* triangleTags = nullptr;
};

// Fills `out` from the mesh; E_UNEXPECTED when the mesh's tag count differs
// from its triangle total; the first failing query's code.
HRESULT getMeshDescription(IPartMesh* mesh, MeshDescription& out);

// The array part of a description: positions, keys, triangles, index and
// camera lists with the layouts' ranges, as either mesh interface answers
// them (no reference taken, no tags, nothing checked).
HRESULT readMeshArrays(IPartMesh* mesh, MeshDescription& out);
HRESULT readMeshArrays(ITaggedPartMesh* mesh, MeshDescription& out);

} // namespace vm
