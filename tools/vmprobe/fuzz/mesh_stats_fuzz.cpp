// Feeds arbitrary text to the OBJ reader of `vmprobe mesh-stats`, then runs
// what it read through the mesh adjacency and the edge table: face indices
// out of range, repeated corners, fins, flipped and NaN triangles must give
// an error code or an answer, never a crash or a hang.
#include "applications/core/geometry/mesh_adjacency.h"
#include "applications/core/geometry/triangle_edge_table.h"
#include "tools/vmprobe/probe_mesh_stats.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    vmprobe::ObjMesh mesh;
    std::uint64_t badLine = 0;
    if (FAILED(vmprobe::parseObjMesh(reinterpret_cast<const char*>(data), size, mesh, &badLine)))
        return 0;
    vmprobe::MeshStats stats;
    const HRESULT statsResult = vmprobe::computeMeshStats(mesh, stats);

    const std::uint64_t vertexCount = mesh.positions.size();
    const std::uint64_t triangleCount = mesh.triangles.size();
    const vm::MeshTriangle* triangles = mesh.triangles.data();
    vm::EdgeAdjacency edgeTable;
    const HRESULT edgeResult = vm::buildTriangleEdgeTable(edgeTable, vertexCount, triangles, triangleCount);
    // Both readers check the same indices, so they must agree on them.
    if (SUCCEEDED(statsResult) != SUCCEEDED(edgeResult))
        __builtin_trap();
    if (FAILED(statsResult))
        return 0;
    // The edge table also counts the edge from a corner to a repeat of it.
    bool degenerate = false;
    for (const vm::MeshTriangle& t : mesh.triangles)
        degenerate |= t.v[0] == t.v[1] || t.v[1] == t.v[2] || t.v[2] == t.v[0];
    if (!degenerate && edgeTable.distinctEdges != stats.edges)
        __builtin_trap();

    vm::MeshAdjacency adj;
    if (FAILED(vm::initMeshAdjacency(adj, vertexCount, triangles, triangleCount)))
        return 0;
    vm::CountedBuffer<vm::TriangleNeighbourRecord> across;
    (void)vm::triangleNeighbours(adj, triangles, triangleCount, across);
    vm::CountedBuffer<std::uint8_t> flags;
    vm::AdjacencyTable table;
    (void)vm::vertexNeighbours(adj, vertexCount, triangles, table);
    (void)vm::allVertexRings(adj, flags, mesh.positions.data(), vertexCount, triangles, table);
    std::uint64_t onBoundary = 0;
    (void)vm::boundaryVertexFlags(adj, vertexCount, triangles, triangleCount, flags, &onBoundary);
    return 0;
}
