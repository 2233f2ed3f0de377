// The four topology tests of one mesh (a part, or a joined model): seam keys
// that occur twice, vertices no triangle uses, edges in three or more
// triangles, and owned vertices whose triangles form more than one fan.
// They only read the mesh; several may run on different meshes at once.
#pragma once

#include "applications/core/containers/growable_array.h"
#include "applications/core/geometry/mesh_adjacency.h"
#include "applications/mesh/structures/mesh_description.h"

#include <cstdint>

namespace vm {

// True when no two owned or shared vertices share a key (extra vertices are
// not compared); false also when the check runs out of memory.
bool hasUniqueVertexKeys(const MeshDescription& mesh);
// Vertices of all three ranges that no triangle (own or other) uses; 0 when
// the check runs out of memory.
std::uint64_t countUnreferencedVertices(const MeshDescription& mesh);
// flag = 1 when an own-triangle edge lies in three or more own triangles.
// A complete edge table with such edges is a finding, not a failure.
HRESULT findNonManifoldEdges(const MeshDescription& mesh, std::uint8_t* flag);
// flag = 1 when an owned vertex's own triangles form more than one fan; a
// shared vertex may have several (its other triangles lie in other parts).
HRESULT findNonManifoldVertices(const MeshDescription& mesh, std::uint8_t* flag);

// A walk around the corners of one vertex over the edge twins (corner x =
// 3 x triangle + k; twin 0xFFFFFFFF on a boundary): backward first, then
// forward from the start once the backward walk meets the boundary.
struct CornerCirculator {
    const std::uint32_t* twins = nullptr;
    bool forward = false;
    std::uint32_t start = 0;
    std::uint32_t current = 0;
    std::uint32_t steps = 0;
};
void stepCorner(CornerCirculator& state);

// The fan routines of the repair collector. `labels` holds one value per
// vertex of the adjacency, 0xFFFFFFFF for an unlabelled vertex.
//
// `out` is emptied, then receives (label(u) << 32 | i) for every corner u
// other than `vertex` of the triangle at position i of the vertex's
// incident list, when u is labelled; a pair that cannot be stored is
// skipped. A vertex the adjacency does not know gives an empty list.
void collectFanNeighbours(std::uint32_t vertex, const std::uint32_t* labels, const MeshAdjacency& adjacency,
                          const MeshTriangle* triangles, GrowableArray<std::uint64_t>& out);
// *fans = the number of sets of `fans` (one element per incident position
// of `vertex`, joined by the caller, e.g. with countFans) none of whose
// triangles touches a labelled vertex other than `vertex`. `seen` is
// scratch. E_INVALIDARG when the union-find does not have one element per
// incident triangle; E_OUTOFMEMORY.
HRESULT countUnlabelledFans(std::uint32_t vertex, const std::uint32_t* labels, const MeshAdjacency& adjacency,
                            const MeshTriangle* triangles, UnionFind& fans, GrowableArray<std::uint8_t>& seen,
                            std::uint32_t* count);

} // namespace vm
