// MeshAdjacency: the topology of an indexed triangle mesh as the meshing,
// mesh-operation, colouring and texturing code ask about it. It lists the
// triangles of every vertex and answers, from those lists, the questions
// about edges (boundary, unique, across), neighbours, vertex rings and
// whether a vertex is a regular manifold vertex.
//
// It holds neither positions nor triangles: every query is handed the same
// triangle array (and for the ring walk the positions, one per vertex) that
// the adjacency was built from. The vertex indices of that array are
// checked once, when the adjacency is built; vertex and triangle arguments
// of the queries are checked against the counts it was built for.
//
// One adjacency serves one thread at a time: every query writes the
// per-vertex stamps and the scratch list. Results left in the stamps are
// valid only until the next query.
#pragma once

#include "applications/core/containers/counted_buffer.h"
#include "applications/core/containers/growable_array.h"
#include "applications/core/geometry/mesh_triangle.h"
#include "applications/core/geometry/union_find.h"
#include "applications/core/math/matrix.h"
#include "platform/hresult.h"

#include <cstdint>

// A complete triangle-neighbour table in which at least one edge has three
// or more triangles. Callers read it as a report, not as a failure, although
// its sign bit is set.
inline constexpr HRESULT E_MESH_NONMANIFOLD_EDGES = makeHresult(0x86000000u);

namespace vm {

// One row of an adjacency table, packed as a 64-bit value with the offset in
// the low half.
struct AdjacencyEntry {
    std::uint32_t offset;
    std::uint32_t count;
};
static_assert(sizeof(AdjacencyEntry) == 8);

// Marks the offset of a row that received nothing, in the tables that keep
// such rows apart, and an unused index slot.
inline constexpr std::uint32_t kNoAdjacency = 0xFFFFFFFFu;

// Row r lists indices[entries[r].offset .. + entries[r].count - 1].
struct AdjacencyTable {
    CountedBuffer<AdjacencyEntry> entries;
    CountedBuffer<std::uint32_t> indices;

    std::uint64_t rowCount() const { return entries.size(); }
    std::uint32_t rowSize(std::uint64_t r) const { return entries[r].count; }
    const std::uint32_t* row(std::uint64_t r) const { return indices.data() + entries[r].offset; }
};

// An edge as two vertices; `low` is the first one (the start of a directed
// edge, or the lower end of an undirected one).
struct VertexPair {
    std::uint32_t low;
    std::uint32_t high;
};
static_assert(sizeof(VertexPair) == 8);

// One step of a vertex ring: the rim vertex reached and the triangle between
// the previous rim vertex and this one.
struct RingEntry {
    std::uint32_t vertex;
    std::uint32_t triangle;
};
static_assert(sizeof(RingEntry) == 8);

// The triangles across the edges corner j -> corner j + 1 (mod 3), or -1.
struct TriangleNeighbourRecord {
    std::int32_t across[3];
};
static_assert(sizeof(TriangleNeighbourRecord) == 12);

struct VertexStamp {
    std::uint32_t stamp;
    std::uint32_t value;
};
static_assert(sizeof(VertexStamp) == 8);

// A default-constructed adjacency is the empty one; freeMeshAdjacency
// returns it to that state.
struct MeshAdjacency {
    GrowableArray<VertexStamp> vertexWork; // one per vertex
    std::uint32_t stamp = 0;               // raised per traversal instead of clearing vertexWork
    GrowableArray<std::uint32_t> triangleMarks; // one per triangle, for callers' traversals
    std::uint32_t triangleMark = 0;
    GrowableArray<std::uint32_t> scratch; // triangle lists of the ring walk
    AdjacencyTable vertexTriangles;
    bool ready = false;
    std::uint64_t vertexCount = 0; // what the adjacency was built for
    std::uint64_t triangleCount = 0;
};

// The largest triangle count a table can describe: offsets into the
// vertex-to-triangle index array are 32-bit.
inline constexpr std::uint64_t kMaxAdjacencyTriangles = 0xFFFFFFFFu / 3;

// Checks the mesh (E_INVALIDARG for a corner >= V, V above 2^32, T above
// kMaxAdjacencyTriangles or a null array with T > 0), sizes the work arrays
// and builds the vertex-to-triangle table. The adjacency is ready only on
// success.
HRESULT initMeshAdjacency(MeshAdjacency& adj, std::uint64_t vertexCount, const MeshTriangle* triangles,
                          std::uint64_t triangleCount);
void freeMeshAdjacency(MeshAdjacency& adj);

// The vertex-to-triangle table alone, each vertex's triangles in increasing
// order (a triangle that repeats a vertex is listed twice there). The same
// checks as initMeshAdjacency.
HRESULT buildVertexTriangles(std::uint64_t vertexCount, const MeshTriangle* triangles, std::uint64_t triangleCount,
                             AdjacencyTable& table);

// The triangles that use both u and w, each counted once. 0 for a vertex the
// adjacency does not know.
std::uint32_t edgeTriangleCount(const MeshAdjacency& adj, std::uint32_t u, std::uint32_t w,
                                const MeshTriangle* triangles);

// `out` is cleared and receives those triangles in list order.
HRESULT collectEdgeTriangles(const MeshAdjacency& adj, std::uint32_t u, std::uint32_t w,
                             const MeshTriangle* triangles, GrowableArray<std::uint32_t>& out);

// Every edge that only one triangle has, as {from, to} in that triangle's
// winding, in triangle and corner order. `out` is cleared first.
HRESULT boundaryEdges(const MeshAdjacency& adj, const MeshTriangle* triangles, std::uint64_t triangleCount,
                      GrowableArray<VertexPair>& out);

// flags[v] = 1 for every vertex on a boundary edge; *trianglesOnBoundary =
// the number of triangles with at least one boundary edge (may be null).
HRESULT boundaryVertexFlags(const MeshAdjacency& adj, std::uint64_t vertexCount, const MeshTriangle* triangles,
                            std::uint64_t triangleCount, CountedBuffer<std::uint8_t>& flags,
                            std::uint64_t* trianglesOnBoundary);

// Each vertex's neighbours once, in the order its triangles meet them.
HRESULT vertexNeighbours(MeshAdjacency& adj, std::uint64_t vertexCount, const MeshTriangle* triangles,
                         AdjacencyTable& table);

// Every undirected edge whose lower end is at least `firstVertex`, once, as
// {lower, higher}, ordered by the lower end. `out` is cleared first.
HRESULT uniqueEdges(MeshAdjacency& adj, std::uint64_t vertexCount, const MeshTriangle* triangles,
                    GrowableArray<VertexPair>& out, std::uint32_t firstVertex);

// The triangle across each edge: the last other triangle that has the edge,
// or -1. E_MESH_NONMANIFOLD_EDGES when some edge has three or more triangles;
// the table is complete then too.
HRESULT triangleNeighbours(MeshAdjacency& adj, const MeshTriangle* triangles, std::uint64_t triangleCount,
                           CountedBuffer<TriangleNeighbourRecord>& table);

// The ordered fan around vertex a that contains triangle b (which must use
// a), walked by the tightest consistently oriented turn at each edge. A
// closed ring lists every rim vertex once; an open ring does not list the
// rim vertex where its first triangle starts. Either way one entry per
// triangle. `first` and `second` are the walk's work lists.
HRESULT collectVertexTriangleRing(MeshAdjacency& adj, const Vector4f* positions, const MeshTriangle* triangles,
                                  std::uint32_t a, std::uint32_t b, GrowableArray<RingEntry>& ring,
                                  GrowableArray<RingEntry>& first, GrowableArray<RingEntry>& second, bool* closed);

// The same from a's first triangle; an empty, open ring for a vertex without
// triangles.
HRESULT vertexRingOf(MeshAdjacency& adj, const Vector4f* positions, const MeshTriangle* triangles, std::uint32_t a,
                     GrowableArray<RingEntry>& ring, GrowableArray<RingEntry>& first,
                     GrowableArray<RingEntry>& second, bool* closed);

// The rim vertices of every vertex's ring (an open ring starting with the
// vertex its first triangle starts from) and openFlags[v] = 1 when v's ring
// is open or v has no triangles (then its row is {kNoAdjacency, 0}).
HRESULT allVertexRings(MeshAdjacency& adj, CountedBuffer<std::uint8_t>& openFlags, const Vector4f* positions,
                       std::uint64_t vertexCount, const MeshTriangle* triangles, AdjacencyTable& rings);

// *groups = the number of groups of a's triangles connected through shared
// edges. A failure to size `uf` is returned and *groups is not written.
HRESULT countFans(MeshAdjacency& adj, std::uint32_t a, const MeshTriangle* triangles, UnionFind& uf,
                  std::uint32_t* groups);

// Regular: no edge at a in more than two triangles, at most two edges at a in
// only one, a single fan, and a consistent orientation around a. A vertex
// without triangles is regular.
HRESULT isRegularVertex(MeshAdjacency& adj, std::uint32_t a, const MeshTriangle* triangles, UnionFind& uf,
                        bool* regular);

// Takes triangle t out of v's list: the list's last entry moves into its
// place and the list shortens by one. E_INVALIDARG for an unknown vertex or
// a triangle not in v's list.
HRESULT removeVertexTriangle(MeshAdjacency& adj, std::uint32_t v, std::uint32_t t);

// Adds a vertex with an empty triangle list and a fresh stamp record, so
// that triangles may name it from now on; *vertex = its index (the old
// vertex count). The per-vertex rows grow by doubling.
HRESULT appendAdjacencyVertex(MeshAdjacency& adj, std::uint32_t* vertex);

// True when no neighbour of a follows a in two of a's triangles, or precedes
// it in two. False for a vertex the adjacency does not know.
bool hasConsistentFanOrientation(MeshAdjacency& adj, std::uint32_t a, const MeshTriangle* triangles);

// Unit normal of a triangle, (p1 - p0) x (p2 - p0) normalised; zero for a
// degenerate triangle.
Vector4f triangleUnitNormal(const Vector4f* positions, const MeshTriangle& triangle);

// Triangles t and m share the edge between centre c and rim vertex y; nt is
// t's unit normal. *consistent tells whether the two run the edge in
// opposite directions; *angle is the turn from t to m about the edge in
// [0, 2 pi), pi for a flat continuation. When c or y is not a corner of both
// triangles *consistent is false and *angle is NaN. The corners of t and m
// must index `positions`.
void edgeTurnAngle(float* angle, bool* consistent, std::uint32_t t, const Vector4f& nt, std::uint32_t m,
                   std::uint32_t c, std::uint32_t y, const Vector4f* positions, const MeshTriangle* triangles);

} // namespace vm
