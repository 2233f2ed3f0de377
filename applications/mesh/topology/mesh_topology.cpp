/*
 * Answers topology questions about a mesh by plain scans over its vertex ranges or by adjacency
 * tables built for the call and dropped at its end. The edge test reads the result code of the
 * neighbour search, while the vertex test walks each corner's fan with stepCorner and compares its
 * length with the number of incident triangles. The fan routines for the repair collector instead
 * work on an adjacency, labels and a union-find that the caller has prepared. Corners are numbered
 * 3 * triangle + k throughout.
 */
#include "applications/mesh/topology/mesh_topology.h"

#include "applications/core/base/out_of_memory.h"
#include "applications/core/geometry/mesh_adjacency.h"
#include "applications/core/geometry/triangle_edge_table.h"

#include <algorithm>
#include <new>
#include <unordered_set>
#include <vector>

namespace vm {

namespace {

constexpr std::uint32_t kNone = 0xFFFFFFFFu;

// Both stay inside the triangle of x: the corner after 5 is 3, and the corner before 3 is 5.
std::uint32_t nextCorner(std::uint32_t x) { return 3 * (x / 3) + (x % 3 + 1) % 3; }
std::uint32_t prevCorner(std::uint32_t x) { return 3 * (x / 3) + (x % 3 + 2) % 3; }

} // namespace

bool hasUniqueVertexKeys(const MeshDescription& mesh)
{
    return answerOnOutOfMemory(false, [&] {
        std::unordered_set<std::uint64_t> seen;
        // The scan relies on the owned range starting at 0 and ending no later than the shared
        // one. With 4 owned vertices and 2 shared from 6 on, it checks 0 to 3, skips 4 and 5, and
        // checks 6 and 7.
        const std::uint32_t end = mesh.shared.start + mesh.shared.count;
        for (std::uint32_t v = 0; v < end; ++v) {
            if (v >= mesh.owned.count && v < mesh.shared.start)
                continue;
            const VertexKey& key = mesh.keys[v];
            // Space and index go into separate halves, so space 1 with index 2 becomes
            // 0x100000002.
            if (!seen.insert((std::uint64_t(key.space) << 32) | key.index).second)
                return false;
        }
        return true;
    });
}

std::uint64_t countUnreferencedVertices(const MeshDescription& mesh)
{
    std::vector<bool> used;
    if (!answerOnOutOfMemory(false, [&] {
            used.assign(mesh.vertexTotal, false);
            return true;
        }))
        return 0;
    // The product is taken in 64 bits so that it cannot wrap. Indices at or past vertexTotal are
    // passed over, as they have no entry in `used`.
    for (std::uint64_t c = 0; c < std::uint64_t(mesh.triangleTotal) * 3; ++c)
        if (mesh.triangles[c] < mesh.vertexTotal)
            used[mesh.triangles[c]] = true;
    std::uint64_t count = 0;
    // Each range is cut off at vertexTotal, and a vertex in none of the ranges is not counted.
    for (const VertexRange& range : {mesh.owned, mesh.shared, mesh.extra})
        for (std::uint64_t v = range.start; v < std::uint64_t(range.start) + range.count && v < mesh.vertexTotal; ++v)
            if (!used[v])
                ++count;
    return count;
}

HRESULT findNonManifoldEdges(const MeshDescription& mesh, std::uint8_t* flag)
{
    if (!flag)
        return E_POINTER;
    *flag = 0;
    const std::uint64_t n = std::uint64_t(mesh.owned.count) + mesh.shared.count;
    // Reads each three consecutive indices as one triangle, which needs MeshTriangle to be exactly
    // three 32-bit values.
    const auto* triangles = reinterpret_cast<const MeshTriangle*>(mesh.triangles);
    MeshAdjacency adjacency;
    HRESULT hr = initMeshAdjacency(adjacency, n, triangles, mesh.ownTriangles.count);
    if (SUCCEEDED(hr)) {
        CountedBuffer<TriangleNeighbourRecord> neighbours;
        hr = triangleNeighbours(adjacency, triangles, mesh.ownTriangles.count, neighbours);
        // This code is the answer sought, so it becomes the flag and a success; other failures go
        // back to the caller.
        if (hr == E_MESH_NONMANIFOLD_EDGES) {
            *flag = 1;
            hr = S_OK;
        }
    }
    // Reached on every path after the initialisation, also when that failed.
    freeMeshAdjacency(adjacency);
    return hr;
}

void stepCorner(CornerCirculator& state)
{
    if (!state.forward) {
        // The edge of a corner runs to the next corner, so the previous corner's edge ends at this
        // vertex and its twin starts there. With triangles (0,1,2) and (0,2,3), corner 0 steps
        // over the edge of corner 2 to corner 3.
        state.current = state.twins[prevCorner(state.current)];
        // Starting at corner 3 instead, the backward walk ends at once, and the twin of corner 3
        // is corner 2, whose next corner is 0. If the start edge is a boundary too, current stays
        // kNone and the walk is over.
        if (state.current == kNone && state.twins[state.start] != kNone) {
            state.forward = true;
            state.current = nextCorner(state.twins[state.start]);
        }
    } else {
        state.current = state.twins[state.current];
        if (state.current != kNone)
            state.current = nextCorner(state.current);
    }
    ++state.steps;
}

HRESULT findNonManifoldVertices(const MeshDescription& mesh, std::uint8_t* flag)
{
    if (!flag)
        return E_POINTER;
    *flag = 0;
    const std::uint64_t n = std::uint64_t(mesh.owned.count) + mesh.shared.count;
    const std::uint32_t t = mesh.ownTriangles.count;
    const auto* triangles = reinterpret_cast<const MeshTriangle*>(mesh.triangles);
    EdgeAdjacency table;
    VM_RETURN_IF_FAILED(buildTriangleEdgeTable(table, n, triangles, t));
    std::vector<std::uint32_t> twins;
    std::vector<std::uint32_t> incident;
    VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
        twins.resize(std::uint64_t(t) * 3 + 1, kNone);
        incident.assign(n, 0);
        return S_OK;
    }));
    for (std::uint64_t c = 0; c < std::uint64_t(t) * 3; ++c) {
        const std::int32_t twin = table.records[c].twin;
        twins[c] = twin < 0 ? kNone : static_cast<std::uint32_t>(twin);
        // Counts a vertex's corners over own triangles; their indices must lie below n.
        ++incident[mesh.triangles[c]];
    }
    for (std::uint32_t c = 0; c < t * 3; ++c) {
        const std::uint32_t v = mesh.triangles[c];
        const std::uint32_t h = incident[v];
        // Bounds a walk that never comes back to its start. A walk stopped by the bound has
        // counted more than h corners, so it still shows as a mismatch.
        const std::uint32_t cap = std::min(h + 2, t);
        CornerCirculator state{twins.data(), false, c, c, 0};
        std::uint32_t count = 0;
        // The first round must run although current equals start. Later, returning to the start
        // ends a closed fan and kNone ends an open one.
        while ((state.steps == 0 || state.current != state.start) && state.current != kNone && state.steps <= cap) {
            ++count;
            stepCorner(state);
        }
        // Two triangles that touch only at this vertex give h = 2 but a walk of 1, so the flag is
        // set.
        if (count != h && v < mesh.owned.count) {
            *flag = 1;
            return S_OK;
        }
    }
    return S_OK;
}

namespace {

// The incident triangles of a vertex the adjacency knows; false otherwise.
bool incidentList(const MeshAdjacency& adjacency, std::uint32_t vertex, const std::uint32_t** list,
                  std::uint32_t* count)
{
    if (!adjacency.ready || vertex >= adjacency.vertexCount)
        return false;
    // The list handed out points into the adjacency and lasts only as long as its index storage is
    // unchanged.
    const AdjacencyEntry e = adjacency.vertexTriangles.entries[vertex];
    *list = adjacency.vertexTriangles.indices.data() + e.offset;
    *count = e.count;
    return true;
}

} // namespace

void collectFanNeighbours(std::uint32_t vertex, const std::uint32_t* labels, const MeshAdjacency& adjacency,
                          const MeshTriangle* triangles, GrowableArray<std::uint64_t>& out)
{
    (void)out.setSize(0);
    const std::uint32_t* list = nullptr;
    std::uint32_t count = 0;
    if (!incidentList(adjacency, vertex, &list, &count))
        return;
    for (std::uint32_t i = 0; i < count; ++i)
        for (const std::uint32_t u : triangles[list[i]].v) {
            // A neighbour shared by two triangles of the fan is stored twice, with different
            // positions. Label 7 at position 2 gives 0x700000002.
            if (u == vertex || labels[u] == kNone)
                continue;
            (void)out.push((std::uint64_t(labels[u]) << 32) | i);
        }
}

// Starts from the number of sets and takes one off the first time a set meets a labelled
// neighbour, so fans.groups must match the sets in `fans`.
HRESULT countUnlabelledFans(std::uint32_t vertex, const std::uint32_t* labels, const MeshAdjacency& adjacency,
                            const MeshTriangle* triangles, UnionFind& fans, GrowableArray<std::uint8_t>& seen,
                            std::uint32_t* count)
{
    if (!count)
        return E_POINTER;
    *count = fans.groups;
    const std::uint32_t* list = nullptr;
    std::uint32_t k = 0;
    if (!incidentList(adjacency, vertex, &list, &k))
        return E_INVALIDARG;
    // An unused vertex succeeds with fans.groups as the count, before the size of the union-find
    // is compared.
    if (k == 0)
        return S_OK;
    if (fans.count != k)
        return E_INVALIDARG;
    VM_RETURN_IF_FAILED(seen.setSize(k));
    std::fill(seen.data(), seen.data() + k, std::uint8_t(0));
    std::uint32_t result = fans.groups;
    for (std::uint32_t i = 0; i < k; ++i)
        for (const std::uint32_t u : triangles[list[i]].v) {
            if (u == vertex || labels[u] == kNone)
                continue;
            const std::uint32_t root = unionFindRoot(fans, i);
            // Pointing the element straight at its root shortens later searches and leaves the
            // sets as they are.
            fans.elements[i].parent = root;
            // Marking by root takes each set off once: of 3 sets, one with two labelled neighbours
            // leaves 2.
            if (!seen[root]) {
                seen[root] = 1;
                --result;
            }
        }
    *count = result;
    return S_OK;
}

} // namespace vm
