// The edge table of an indexed triangle list: for every triangle corner the
// edge it starts, paired with the same edge in a neighbouring triangle, and
// the number of distinct edges. Mesh subdivision gives each distinct edge one
// midpoint vertex, kept in the records' user values.
#pragma once

#include "applications/core/containers/counted_buffer.h"
#include "applications/core/geometry/mesh_adjacency.h"
#include "platform/hresult.h"

#include <cstdint>

namespace vm {

// Record 3i + j is the edge of triangle i from corner j to corner j + 1
// (mod 3).
struct EdgeRecord {
    std::int32_t user;  // -1 until the caller stores something
    std::int32_t twin;  // record of the same edge in another triangle, or -1
    std::uint8_t first; // 1 on the record that met the edge first
};
static_assert(sizeof(EdgeRecord) == 12);

struct EdgeAdjacency {
    CountedBuffer<EdgeRecord> records; // 3t + 1: one per corner and a spare
    std::uint64_t cursor = 0;          // the record being filled
    std::uint32_t distinctEdges = 0;
};

// Records are addressed by signed 32-bit twins.
inline constexpr std::uint64_t kMaxEdgeTableTriangles = (0x7FFFFFFFu - 1) / 3;

// Builds the table of `triangleCount` triangles over `vertexCount` vertices.
// E_INVALIDARG for a vertex index at or above the vertex count or more than
// kMaxEdgeTableTriangles triangles, E_POINTER for a missing triangle array,
// E_OUTOFMEMORY; on any failure the table is left empty with no distinct
// edges. Where three or more triangles share an edge, the record that met
// it first is paired with the last one met and every later record points to
// the first.
HRESULT buildTriangleEdgeTable(EdgeAdjacency& table, std::uint64_t vertexCount, const MeshTriangle* triangles,
                               std::uint64_t triangleCount);

} // namespace vm
