/*
 * Turns a triangle list into one record per triangle edge and pairs the records that share an
 * edge, whichever way each triangle runs along it. Triangles are checked first, then edges are
 * counted per lower vertex, the counts become runs in one slot array, and a last pass looks up
 * each edge in its run. The public function wraps this and empties the table on failure.
 */
#include "applications/core/geometry/triangle_edge_table.h"

#include "applications/core/base/object_model.h"

#include <cstring>

namespace vm {

namespace {

// A vertex's run in the slot array. The count is used twice: first as the number of triangle edges
// to make room for, then, after being set back to 0, as the number of slots filled.
struct VertexEdges {
    std::uint32_t start;
    std::uint32_t count;
};

// An edge met so far, filed under its lower vertex.
struct EdgeSlot {
    // The higher vertex of the edge, and the first record that met it.
    std::uint32_t other;
    std::uint32_t record;
};

// Also finds how many vertices the edges can start at: the per-vertex lists
// need no more than the highest index used, whatever count the caller gives.
HRESULT checkTriangles(std::uint64_t vertexCount, const MeshTriangle* triangles, std::uint64_t triangleCount,
                       std::uint64_t* usedVertices)
{
    *usedVertices = 0;
    if (triangleCount > kMaxEdgeTableTriangles)
        return E_INVALIDARG;
    if (triangleCount && !triangles)
        return E_POINTER;
    std::uint32_t highest = 0;
    for (std::uint64_t i = 0; i < triangleCount; ++i) {
        for (const std::uint32_t v : triangles[i].v) {
            // Later passes use the indices unchecked to address the per-vertex lists, so one bad
            // index must stop the build here.
            if (v >= vertexCount)
                return E_INVALIDARG;
            if (v > highest)
                highest = v;
        }
    }
    *usedVertices = triangleCount ? std::uint64_t{highest} + 1 : 0;
    return S_OK;
}

std::uint32_t lower(std::uint32_t a, std::uint32_t b) { return a < b ? a : b; }
std::uint32_t higher(std::uint32_t a, std::uint32_t b) { return a < b ? b : a; }

HRESULT fillEdgeTable(EdgeAdjacency& table, std::uint64_t vertexCount, const MeshTriangle* triangles,
                      std::uint64_t triangleCount)
{
    std::uint64_t usedVertices = 0;
    VM_RETURN_IF_FAILED(checkTriangles(vertexCount, triangles, triangleCount, &usedVertices));
    // The spare record keeps its initial values, and the array is not empty even without
    // triangles.
    const std::uint64_t recordCount = 3 * triangleCount + 1;
    VM_RETURN_IF_FAILED(table.records.reallocate(recordCount));
    for (EdgeRecord& r : table.records)
        r = {-1, -1, 0};

    CountedBuffer<VertexEdges> vertices;
    VM_RETURN_IF_FAILED(vertices.reallocate(usedVertices));
    if (usedVertices)
        std::memset(vertices.data(), 0, usedVertices * sizeof(VertexEdges));
    for (std::uint64_t i = 0; i < triangleCount; ++i) {
        const MeshTriangle& t = triangles[i];
        // An edge shared by two triangles is counted twice, so a run may be longer than needed but
        // never too short.
        for (unsigned j = 0; j < 3; ++j)
            ++vertices[lower(t.v[j], t.v[(j + 1) % 3])].count;
    }
    CountedBuffer<EdgeSlot> slots;
    VM_RETURN_IF_FAILED(slots.reallocate(recordCount));
    // The counts add up to 3t, well inside 32 bits.
    std::uint32_t start = 0;
    for (VertexEdges& v : vertices) {
        // Counts 2, 1, 0 give starts 0, 2, 3.
        v.start = start;
        start += v.count;
        v.count = 0;
    }

    EdgeRecord* records = table.records.data();
    std::uint32_t r = 0;
    for (std::uint64_t i = 0; i < triangleCount; ++i) {
        const MeshTriangle& t = triangles[i];
        for (unsigned j = 0; j < 3; ++j, ++r) {
            table.cursor = r;
            const std::uint32_t d = t.v[j];
            const std::uint32_t e = t.v[(j + 1) % 3];
            VertexEdges& lo = vertices[lower(d, e)];
            const std::uint32_t hi = higher(d, e);
            bool found = false;
            // An edge is filed once, so at most one slot matches. The search is linear in the
            // edges filed under the lower vertex.
            for (std::uint32_t k = 0; k < lo.count; ++k) {
                const EdgeSlot& s = slots[lo.start + k];
                if (s.other != hi)
                    continue;
                records[r].twin = static_cast<std::int32_t>(s.record);
                // Overwrites an earlier pairing: with records 0, 3 and 6 on one edge, record 0
                // ends at 6 while 3 and 6 both point to 0.
                records[s.record].twin = static_cast<std::int32_t>(r);
                found = true;
            }
            if (!found) {
                slots[lo.start + lo.count++] = {hi, r};
                records[r].first = 1;
                ++table.distinctEdges;
            }
        }
    }
    // After success the cursor is 3 * triangleCount, the index of the spare record.
    table.cursor = r;
    return S_OK;
}

} // namespace

HRESULT buildTriangleEdgeTable(EdgeAdjacency& table, std::uint64_t vertexCount, const MeshTriangle* triangles,
                               std::uint64_t triangleCount)
{
    table.cursor = 0;
    // The filling code adds to this count, so a reused table must start from 0.
    table.distinctEdges = 0;
    const HRESULT hr = fillEdgeTable(table, vertexCount, triangles, triangleCount);
    if (FAILED(hr)) {
        // A failure may come after the records were allocated and partly paired, so they are
        // released and callers see an empty table.
        table.records.free();
        table.cursor = 0;
        table.distinctEdges = 0;
    }
    return hr;
}

} // namespace vm
