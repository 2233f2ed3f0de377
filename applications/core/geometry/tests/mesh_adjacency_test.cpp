/*
 * Runs the queries of a mesh adjacency table on small triangle meshes with known answers: edges,
 * neighbours, fans around a vertex, ordered rings and the angle between two triangles. The table
 * listing the triangles of each vertex is built first, and the queries are given it together with
 * the same triangle array. Union-find is tested ahead of them because fan counting works through
 * it. Most tests keep mesh, table and ring work arrays together in one owner that frees the table
 * at scope end. Allocation failures are injected through a shared setting, which must be put back
 * to -1 before later code can allocate normally.
 */
#include "applications/core/geometry/mesh_adjacency.h"

#include "applications/core/base/memory.h"
#include "applications/core/geometry/tests/test_meshes.h"
#include "applications/core/geometry/union_find.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <numbers>
#include <set>
#include <utility>
#include <vector>

namespace vm {
namespace {

using testing::TestMesh;

std::vector<std::uint32_t> rowOf(const AdjacencyTable& table, std::uint32_t r)
{
    // The row is a start pointer and a length. Copying it out lets a test compare length, order
    // and content in one step.
    return std::vector<std::uint32_t>(table.row(r), table.row(r) + table.rowSize(r));
}

// Order and direction are kept as stored, so {3, 0} and {0, 3} stay different. Boundary edges need
// this, because there the member called low is not always the smaller index.
std::vector<std::pair<std::uint32_t, std::uint32_t>> pairsOf(const GrowableArray<VertexPair>& list)
{
    std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
    for (const VertexPair& p : list)
        out.emplace_back(p.low, p.high);
    return out;
}

std::vector<std::pair<std::uint32_t, std::uint32_t>> ringOf(const GrowableArray<RingEntry>& ring)
{
    std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
    for (const RingEntry& e : ring)
        out.emplace_back(e.vertex, e.triangle);
    return out;
}

// Owns an adjacency built over a mesh for the length of a test.
struct Built {
    // The mesh is moved in, so the pointers handed to later queries refer to storage this object
    // owns. The result is kept in hr because a fatal gtest assertion cannot be used in a
    // constructor; a test has to check hr before it queries.
    explicit Built(TestMesh m) : mesh(std::move(m))
    {
        hr = initMeshAdjacency(adj, mesh.positions.size(), mesh.triangles.data(), mesh.triangles.size());
    }
    // Runs after a failed build too, and when a fatal assertion leaves the test early.
    ~Built() { freeMeshAdjacency(adj); }
    std::uint64_t vertexCount() const { return mesh.positions.size(); }
    std::uint64_t triangleCount() const { return mesh.triangles.size(); }
    const MeshTriangle* triangles() const { return mesh.triangles.data(); }

    // Collects the ring of vertex a, starting from triangle b. The three work arrays are reused
    // from call to call, so ringOut holds the result of the latest call only.
    HRESULT ring(std::uint32_t a, std::uint32_t b, bool* closed)
    {
        return collectVertexTriangleRing(adj, mesh.positions.data(), triangles(), a, b, ringOut, first, second, closed);
    }

    TestMesh mesh;
    MeshAdjacency adj;
    HRESULT hr = E_FAIL;
    GrowableArray<RingEntry> ringOut, first, second;
};

// All points coincide at the origin, so tests built on this mesh depend on vertex indices alone
// and not on geometry.
TestMesh flatPoints(std::uint32_t n)
{
    TestMesh m;
    m.positions.assign(n, Vector4f{0.0f, 0.0f, 0.0f, 1.0f});
    return m;
}

// A unit square cut along its diagonal 0-2, with both triangles counter-clockwise seen from +z.
// The diagonal is the one shared edge; the four sides are boundary.
TestMesh twoTriangles()
{
    TestMesh m;
    m.positions = {{0, 0, 0, 1}, {1, 0, 0, 1}, {1, 1, 0, 1}, {0, 1, 0, 1}};
    m.triangles = {{{0, 1, 2}}, {{0, 2, 3}}};
    return m;
}

// Vertex 0 at the centre of a hexagon of rim vertices 1..6, counter-clockwise.
TestMesh hexagonFan()
{
    TestMesh m;
    m.positions.push_back({0, 0, 0, 1});
    for (int i = 0; i < 6; ++i) {
        const float angle = static_cast<float>(i) * std::numbers::pi_v<float> / 3.0f;
        m.positions.push_back({std::cos(angle), std::sin(angle), 0, 1});
    }
    // The remainder wraps the last triangle back to the first rim vertex: i = 5 gives 6, i = 6
    // gives 1. Triangle 0 is therefore (0, 1, 2) and triangle 5 is (0, 6, 1).
    for (std::uint32_t i = 1; i <= 6; ++i)
        m.triangles.push_back({{0, i, i % 6 + 1}});
    return m;
}

// Vertex 0 on the boundary: a half-disc of three triangles over rim 1..4.
TestMesh boundaryFan()
{
    TestMesh m;
    m.positions = {{0, 0, 0, 1}, {1, 0, 0, 1}, {1, 1, 0, 1}, {-1, 1, 0, 1}, {-1, 0, 0, 1}};
    m.triangles = {{{0, 1, 2}}, {{0, 2, 3}}, {{0, 3, 4}}};
    return m;
}

// ---------------------------------------------------------------------------

TEST(UnionFind, LinksByRankAndCountsGroups)
{
    UnionFind uf;
    ASSERT_EQ(resetUnionFind(uf, 0), S_OK);
    EXPECT_EQ(uf.groups, 0u);
    ASSERT_EQ(resetUnionFind(uf, 5), S_OK);
    EXPECT_EQ(uf.groups, 5u);

    // Equal ranks: the first element's root goes under the second's.
    EXPECT_EQ(unionFindLink(uf, 0, 1), S_OK);
    EXPECT_EQ(uf.elements[0].parent, 1u);
    // Joining two roots of equal rank raises the winner's rank to 1. That is why element 2, still
    // at rank 0, goes under it in the next link.
    EXPECT_EQ(uf.elements[1].rank, 1u);
    EXPECT_EQ(uf.elements[1].size, 2u);
    // A lower-ranked root goes under the higher one whichever side it is on.
    EXPECT_EQ(unionFindLink(uf, 1, 2), S_OK);
    EXPECT_EQ(uf.elements[2].parent, 1u);
    EXPECT_EQ(uf.elements[1].size, 3u);
    // Five single elements less two links that really joined something.
    EXPECT_EQ(uf.groups, 3u);
    // Already joined: nothing changes.
    EXPECT_EQ(unionFindLink(uf, 0, 2), S_OK);
    EXPECT_EQ(uf.groups, 3u);
    EXPECT_EQ(unionFindRoot(uf, 0), unionFindRoot(uf, 2));

    // Index 5 is one past the last of five elements. The rejected link must leave the group count
    // as it was.
    EXPECT_EQ(unionFindLink(uf, 0, 5), E_INVALIDARG);
    EXPECT_EQ(uf.groups, 3u);

    // Reuse keeps the storage and starts afresh.
    ASSERT_EQ(resetUnionFind(uf, 3), S_OK);
    EXPECT_EQ(uf.groups, 3u);
    EXPECT_EQ(uf.elements[0].parent, 0u);
}

TEST(UnionFind, FailedSizingLeavesNothingToRead)
{
    UnionFind uf;
    // Two elements exist first, so the failed resize has something to lose. Afterwards the count
    // is zero, and the pair 0 and 1, valid a moment ago, is refused instead of being looked up in
    // old storage.
    ASSERT_EQ(resetUnionFind(uf, 2), S_OK);
    vm::testing::failAllocationAfter(0);
    EXPECT_EQ(resetUnionFind(uf, 100), E_OUTOFMEMORY);
    vm::testing::failAllocationAfter(-1);
    EXPECT_EQ(uf.count, 0u);
    EXPECT_EQ(uf.groups, 0u);
    EXPECT_EQ(unionFindLink(uf, 0, 1), E_INVALIDARG);
}

// ---------------------------------------------------------------------------

TEST(MeshAdjacency, RejectsVertexIndicesOutsideTheMesh)
{
    TestMesh m = twoTriangles();
    m.triangles[1].v[2] = 4; // one past the last vertex
    MeshAdjacency adj;
    EXPECT_EQ(initMeshAdjacency(adj, m.positions.size(), m.triangles.data(), m.triangles.size()), E_INVALIDARG);
    EXPECT_FALSE(adj.ready);
    AdjacencyTable table;
    EXPECT_EQ(buildVertexTriangles(m.positions.size(), m.triangles.data(), m.triangles.size(), table), E_INVALIDARG);
    // The largest 32-bit value is a case of its own: adding one to it wraps to 0, so a range check
    // written that way would let it through.
    m.triangles[1].v[2] = 0xFFFFFFFFu;
    EXPECT_EQ(initMeshAdjacency(adj, m.positions.size(), m.triangles.data(), m.triangles.size()), E_INVALIDARG);
    // More triangles than 32-bit offsets can address.
    EXPECT_EQ(initMeshAdjacency(adj, 4, m.triangles.data(), kMaxAdjacencyTriangles + 1), E_INVALIDARG);
    EXPECT_EQ(initMeshAdjacency(adj, 4, nullptr, 2), E_POINTER);
    freeMeshAdjacency(adj);
}

TEST(MeshAdjacency, QueriesCheckTheirArguments)
{
    Built b(twoTriangles());
    ASSERT_EQ(b.hr, S_OK);
    GrowableArray<std::uint32_t> list;
    GrowableArray<VertexPair> pairs;
    UnionFind uf;
    std::uint32_t groups = 0;
    bool flag = true;
    // This query returns a plain count and has no way to report an error, so an unknown vertex
    // simply has zero triangles. The list-building query below answers the same mistake with an
    // error code.
    EXPECT_EQ(edgeTriangleCount(b.adj, 0, 9, b.triangles()), 0u);
    EXPECT_EQ(collectEdgeTriangles(b.adj, 9, 0, b.triangles(), list), E_INVALIDARG);
    EXPECT_EQ(countFans(b.adj, 4, b.triangles(), uf, &groups), E_INVALIDARG);
    EXPECT_EQ(isRegularVertex(b.adj, 4, b.triangles(), uf, &flag), E_INVALIDARG);
    EXPECT_FALSE(hasConsistentFanOrientation(b.adj, 4, b.triangles()));
    EXPECT_EQ(b.ring(4, 0, &flag), E_INVALIDARG);
    EXPECT_EQ(b.ring(0, 2, &flag), E_INVALIDARG); // no such triangle
    EXPECT_EQ(b.ring(1, 1, &flag), E_INVALIDARG); // triangle 1 does not use vertex 1
    // A triangle count other than the one the adjacency was built for.
    EXPECT_EQ(boundaryEdges(b.adj, b.triangles(), 1, pairs), E_INVALIDARG);
    EXPECT_EQ(uniqueEdges(b.adj, 3, b.triangles(), pairs, 0), E_INVALIDARG);

    // A triangle array swapped after building is caught where its corners
    // would index per-vertex data.
    std::vector<MeshTriangle> other = b.mesh.triangles;
    other[0].v[1] = 77;
    EXPECT_EQ(boundaryEdges(b.adj, other.data(), other.size(), pairs), E_INVALIDARG);
    EXPECT_EQ(countFans(b.adj, 0, other.data(), uf, &groups), E_INVALIDARG);

    // An adjacency that was never built answers E_UNEXPECTED, which callers can tell apart from
    // the E_INVALIDARG given for bad arguments to a built one.
    MeshAdjacency empty;
    EXPECT_EQ(boundaryEdges(empty, b.triangles(), 2, pairs), E_UNEXPECTED);
    EXPECT_EQ(collectEdgeTriangles(empty, 0, 1, b.triangles(), list), E_UNEXPECTED);
}

TEST(MeshAdjacency, AllocationFailureLeavesItNotReady)
{
    const TestMesh m = testing::icosahedron();
    // Each round lets one more allocation through before the failure, so the failure point moves
    // step by step through the build. The loop ends early once the build gets all the allocations
    // it needs.
    for (int after = 0; after < 6; ++after) {
        MeshAdjacency adj;
        vm::testing::failAllocationAfter(after);
        const HRESULT hr = initMeshAdjacency(adj, m.positions.size(), m.triangles.data(), m.triangles.size());
        vm::testing::failAllocationAfter(-1);
        if (hr == S_OK) {
            EXPECT_TRUE(adj.ready);
            break;
        }
        EXPECT_EQ(hr, E_OUTOFMEMORY) << after;
        EXPECT_FALSE(adj.ready);
        freeMeshAdjacency(adj);
    }
}

TEST(MeshAdjacency, VertexTrianglesInIncreasingOrder)
{
    const TestMesh m = hexagonFan();
    AdjacencyTable table;
    ASSERT_EQ(buildVertexTriangles(m.positions.size(), m.triangles.data(), m.triangles.size(), table), S_OK);
    EXPECT_EQ(rowOf(table, 0), (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5}));
    // Rim vertex 1 belongs to the first triangle (0, 1, 2) and to the last (0, 6, 1), so its row
    // is {0, 5}, sorted by index and not in order around the fan.
    EXPECT_EQ(rowOf(table, 1), (std::vector<std::uint32_t>{0, 5}));
    EXPECT_EQ(rowOf(table, 4), (std::vector<std::uint32_t>{2, 3}));
}

TEST(MeshAdjacency, EdgesOfTwoTriangles)
{
    Built b(twoTriangles());
    ASSERT_EQ(b.hr, S_OK);
    GrowableArray<VertexPair> pairs;
    ASSERT_EQ(boundaryEdges(b.adj, b.triangles(), b.triangleCount(), pairs), S_OK);
    // Each boundary edge keeps the direction in which its triangle runs along it, hence {3, 0} at
    // the end. The diagonal is absent because both triangles use it.
    EXPECT_EQ(pairsOf(pairs), (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{0, 1}, {1, 2}, {2, 3}, {3, 0}}));

    ASSERT_EQ(uniqueEdges(b.adj, b.vertexCount(), b.triangles(), pairs, 0), S_OK);
    EXPECT_EQ(pairsOf(pairs),
              (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{0, 1}, {0, 2}, {0, 3}, {1, 2}, {2, 3}}));
    // The last argument drops edges whose lower vertex is below it. With 2, {0, 2} and {1, 2} go
    // although they touch vertex 2, and only {2, 3} stays.
    ASSERT_EQ(uniqueEdges(b.adj, b.vertexCount(), b.triangles(), pairs, 2), S_OK);
    EXPECT_EQ(pairsOf(pairs), (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{2, 3}}));

    CountedBuffer<TriangleNeighbourRecord> across;
    ASSERT_EQ(triangleNeighbours(b.adj, b.triangles(), b.triangleCount(), across), S_OK);
    ASSERT_EQ(across.size(), 2u);
    // Slot k stands for the edge from corner k to the next corner. The diagonal is the closing
    // edge 2-0 of triangle 0, so its neighbour is in slot 2; in triangle 1 it is the opening edge
    // 0-2, so the neighbour is in slot 0.
    EXPECT_EQ(std::vector<std::int32_t>(across[0].across, across[0].across + 3), (std::vector<std::int32_t>{-1, -1, 1}));
    EXPECT_EQ(std::vector<std::int32_t>(across[1].across, across[1].across + 3), (std::vector<std::int32_t>{0, -1, -1}));

    CountedBuffer<std::uint8_t> flags;
    std::uint64_t onBoundary = 0;
    ASSERT_EQ(boundaryVertexFlags(b.adj, b.vertexCount(), b.triangles(), b.triangleCount(), flags, &onBoundary), S_OK);
    EXPECT_EQ(std::vector<std::uint8_t>(flags.begin(), flags.end()), (std::vector<std::uint8_t>{1, 1, 1, 1}));
    // This is not the number of flagged vertices, which is four here.
    EXPECT_EQ(onBoundary, 2u);

    AdjacencyTable neighbours;
    ASSERT_EQ(vertexNeighbours(b.adj, b.vertexCount(), b.triangles(), neighbours), S_OK);
    EXPECT_EQ(rowOf(neighbours, 0), (std::vector<std::uint32_t>{1, 2, 3}));
    EXPECT_EQ(rowOf(neighbours, 1), (std::vector<std::uint32_t>{0, 2}));
    EXPECT_EQ(rowOf(neighbours, 2), (std::vector<std::uint32_t>{0, 1, 3}));
    EXPECT_EQ(rowOf(neighbours, 3), (std::vector<std::uint32_t>{0, 2}));
}

TEST(MeshAdjacency, EdgeSharedByThreeTrianglesIsReportedWithACompleteTable)
{
    TestMesh m = flatPoints(5);
    // Each triangle has the edge between 0 and 1 as its first edge, so slot 0 is the contested
    // one. The second runs it as 1-0, which shows that direction does not matter for the match.
    m.triangles = {{{0, 1, 2}}, {{1, 0, 3}}, {{0, 1, 4}}};
    Built b(m);
    ASSERT_EQ(b.hr, S_OK);
    EXPECT_EQ(edgeTriangleCount(b.adj, 0, 1, b.triangles()), 3u);
    CountedBuffer<TriangleNeighbourRecord> across;
    // The error code does not mean the output is empty: all three records are filled in and may be
    // read.
    EXPECT_EQ(triangleNeighbours(b.adj, b.triangles(), b.triangleCount(), across), E_MESH_NONMANIFOLD_EDGES);
    ASSERT_EQ(across.size(), 3u);
    // The last other triangle on the shared edge; -1 on the open ones.
    EXPECT_EQ(across[0].across[0], 2);
    EXPECT_EQ(across[1].across[0], 2);
    // A triangle never names itself. Triangle 2 is the last on the edge, so for it the last other
    // one is 1.
    EXPECT_EQ(across[2].across[0], 1);
    for (std::uint32_t t = 0; t < 3; ++t) {
        EXPECT_EQ(across[t].across[1], -1);
        EXPECT_EQ(across[t].across[2], -1);
    }
}

TEST(MeshAdjacency, DegenerateTriangleCountsOncePerEdge)
{
    TestMesh m = flatPoints(3);
    // The first triangle names vertex 0 twice, so the row of vertex 0 holds triangle 0 twice and
    // triangle 1 once. Counting row entries would give 3 for the edge 0-1; the expected 2 means
    // the repeat is skipped.
    m.triangles = {{{0, 0, 1}}, {{0, 1, 2}}};
    Built b(m);
    ASSERT_EQ(b.hr, S_OK);
    EXPECT_EQ(b.adj.vertexTriangles.entries[0].count, 3u); // listed once per corner
    EXPECT_EQ(edgeTriangleCount(b.adj, 0, 1, b.triangles()), 2u);
    EXPECT_EQ(edgeTriangleCount(b.adj, 1, 0, b.triangles()), 2u);
}

TEST(MeshAdjacency, ClosedFanRing)
{
    Built b(hexagonFan());
    ASSERT_EQ(b.hr, S_OK);
    bool closed = false;
    // Started from any of its triangles the ring closes and names each rim
    // vertex once, each entry with the triangle that reaches it.
    ASSERT_EQ(b.ring(0, 0, &closed), S_OK);
    EXPECT_TRUE(closed);
    // Triangle 0 is (0, 1, 2), so the walk leaves it at vertex 2 and the first entry is {2, 0}.
    // Vertex 1, where the walk began, comes last, reached by triangle 5, and is not repeated at
    // the front.
    EXPECT_EQ(ringOf(b.ringOut), (std::vector<std::pair<std::uint32_t, std::uint32_t>>{
                                     {2, 0}, {3, 1}, {4, 2}, {5, 3}, {6, 4}, {1, 5}}));
    ASSERT_EQ(b.ring(0, 3, &closed), S_OK);
    EXPECT_TRUE(closed);
    // The same cycle turned by three places: triangle 3 is (0, 4, 5), so the ring now begins at
    // vertex 5 and ends at vertex 4.
    EXPECT_EQ(ringOf(b.ringOut), (std::vector<std::pair<std::uint32_t, std::uint32_t>>{
                                     {5, 3}, {6, 4}, {1, 5}, {2, 0}, {3, 1}, {4, 2}}));

    UnionFind uf;
    std::uint32_t groups = 0;
    bool regular = false;
    ASSERT_EQ(countFans(b.adj, 0, b.triangles(), uf, &groups), S_OK);
    EXPECT_EQ(groups, 1u);
    ASSERT_EQ(isRegularVertex(b.adj, 0, b.triangles(), uf, &regular), S_OK);
    EXPECT_TRUE(regular);
}

TEST(MeshAdjacency, OpenFanRingFromAnyStart)
{
    Built b(boundaryFan());
    ASSERT_EQ(b.hr, S_OK);
    // A walk from the middle triangle must also be extended backwards to the open end, so all
    // three starts give one answer. Entries name the vertex each triangle reaches, so rim vertex
    // 1, where the fan begins, does not appear.
    const std::vector<std::pair<std::uint32_t, std::uint32_t>> expected = {{2, 0}, {3, 1}, {4, 2}};
    for (std::uint32_t start = 0; start < 3; ++start) {
        // Preset to the wrong answer, so a call that leaves the flag unwritten fails the test.
        bool closed = true;
        ASSERT_EQ(b.ring(0, start, &closed), S_OK);
        EXPECT_FALSE(closed);
        EXPECT_EQ(ringOf(b.ringOut), expected) << "from triangle " << start;
    }

    CountedBuffer<std::uint8_t> open;
    AdjacencyTable rings;
    ASSERT_EQ(allVertexRings(b.adj, open, b.mesh.positions.data(), b.vertexCount(), b.triangles(), rings), S_OK);
    EXPECT_EQ(open[0], 1u);
    // The table of all rings also holds the starting rim vertex of an open fan: four vertices for
    // three triangles, against three entries in the single ring above.
    EXPECT_EQ(rowOf(rings, 0), (std::vector<std::uint32_t>{1, 2, 3, 4}));
    // A rim vertex with one triangle: an open ring of that triangle.
    EXPECT_EQ(open[1], 1u);
    EXPECT_EQ(rowOf(rings, 1), (std::vector<std::uint32_t>{2, 0}));

    UnionFind uf;
    bool regular = false;
    ASSERT_EQ(isRegularVertex(b.adj, 0, b.triangles(), uf, &regular), S_OK);
    EXPECT_TRUE(regular);
}

// A fin standing up from edge (0, 3) of the hexagon draws the forward walk
// off the fan, so the ring is open there; the walk back round the other side
// must stop where it meets the forward part instead of closing over it.
TEST(MeshAdjacency, FinBreaksTheRingOpen)
{
    TestMesh m = hexagonFan();
    m.positions.push_back({0, 0, 1, 1});
    // This is triangle 6. It shares the edge 0-3 with triangles 1 and 2, which gives the walk two
    // ways to go on from there.
    m.triangles.push_back({{0, 3, 7}});
    Built b(m);
    ASSERT_EQ(b.hr, S_OK);
    bool closed = true;
    ASSERT_EQ(b.ring(0, 0, &closed), S_OK);
    EXPECT_FALSE(closed);
    // Forward from triangle 0 the walk takes triangle 1 to vertex 3 and then the fin to vertex 7,
    // where it ends. Backward it takes triangles 5, 4 and 3, which are put in front. Triangle 2 is
    // left out, since it would lead back to vertex 3.
    EXPECT_EQ(ringOf(b.ringOut), (std::vector<std::pair<std::uint32_t, std::uint32_t>>{
                                     {5, 3}, {6, 4}, {1, 5}, {2, 0}, {3, 1}, {7, 6}}));
}

TEST(MeshAdjacency, VertexWithoutTrianglesHasAnEmptyRingAndIsRegular)
{
    TestMesh m = boundaryFan();
    m.positions.push_back({5, 5, 5, 1});
    Built b(m);
    ASSERT_EQ(b.hr, S_OK);
    bool closed = true;
    // Called directly because the ring helper needs a triangle to start from, and vertex 5 has
    // none.
    ASSERT_EQ(vertexRingOf(b.adj, b.mesh.positions.data(), b.triangles(), 5, b.ringOut, b.first, b.second, &closed),
              S_OK);
    EXPECT_TRUE(b.ringOut.empty());
    // An empty ring counts as open, in agreement with the open flag of 1 that the table of all
    // rings gives below.
    EXPECT_FALSE(closed);
    CountedBuffer<std::uint8_t> open;
    AdjacencyTable rings;
    ASSERT_EQ(allVertexRings(b.adj, open, b.mesh.positions.data(), b.vertexCount(), b.triangles(), rings), S_OK);
    EXPECT_EQ(open[5], 1u);
    // The offset is a marker here and not a position. The count is zero as well, so a loop bounded
    // by the count never uses it.
    EXPECT_EQ(rings.entries[5].offset, kNoAdjacency);
    EXPECT_EQ(rings.entries[5].count, 0u);
    UnionFind uf;
    bool regular = false;
    ASSERT_EQ(isRegularVertex(b.adj, 5, b.triangles(), uf, &regular), S_OK);
    EXPECT_TRUE(regular);
}

TEST(MeshAdjacency, IrregularVertices)
{
    // The expected answers for vertex 0. Regularity has no field because the loop expects each
    // case to be irregular.
    struct Case {
        const char* name;
        std::vector<MeshTriangle> triangles;
        std::uint32_t fans;
        bool consistent;
    };
    const std::vector<Case> cases = {
        // Two fans meeting only at vertex 0.
        {"bow tie", {{{0, 1, 2}}, {{0, 3, 4}}}, 2, true},
        // The hexagon with one triangle wound the other way.
        {"flipped triangle",
         {{{0, 2, 1}}, {{0, 2, 3}}, {{0, 3, 4}}, {{0, 4, 5}}, {{0, 5, 6}}, {{0, 6, 1}}},
         1,
         false},
        // Three triangles on the edge (0, 1).
        {"fin", {{{0, 1, 2}}, {{1, 0, 3}}, {{0, 1, 4}}}, 1, false},
    };
    for (const Case& c : cases) {
        // Only the hexagon's positions are kept. A case may leave some of the seven vertices
        // unused, and those have empty rows.
        TestMesh m = hexagonFan();
        m.triangles = c.triangles;
        Built b(m);
        ASSERT_EQ(b.hr, S_OK) << c.name;
        UnionFind uf;
        std::uint32_t groups = 0;
        bool regular = true;
        ASSERT_EQ(countFans(b.adj, 0, b.triangles(), uf, &groups), S_OK) << c.name;
        EXPECT_EQ(groups, c.fans) << c.name;
        // Neither test is enough alone: the bow tie is consistently wound but has two fans, while
        // the flipped triangle leaves one fan with mixed winding. A regular vertex has to pass
        // both.
        EXPECT_EQ(hasConsistentFanOrientation(b.adj, 0, b.triangles()), c.consistent) << c.name;
        ASSERT_EQ(isRegularVertex(b.adj, 0, b.triangles(), uf, &regular), S_OK) << c.name;
        EXPECT_FALSE(regular) << c.name;
    }
}

TEST(MeshAdjacency, CountFansReportsUnionFindFailure)
{
    Built b(hexagonFan());
    ASSERT_EQ(b.hr, S_OK);
    UnionFind uf;
    std::uint32_t groups = 99;
    bool regular = true;
    // With true as the second argument the failure has to last through both calls below, not just
    // the first allocation.
    vm::testing::failAllocationAfter(0, true);
    EXPECT_EQ(countFans(b.adj, 0, b.triangles(), uf, &groups), E_OUTOFMEMORY);
    EXPECT_EQ(isRegularVertex(b.adj, 0, b.triangles(), uf, &regular), E_OUTOFMEMORY);
    vm::testing::failAllocationAfter(-1);
    // The outputs behave differently on failure: the group count is left untouched, while the
    // regular flag is cleared to false.
    EXPECT_EQ(groups, 99u);
    EXPECT_FALSE(regular);
}

TEST(MeshAdjacency, RingGrowthFailureIsReturned)
{
    Built b(hexagonFan());
    ASSERT_EQ(b.hr, S_OK);
    bool closed = true;
    vm::testing::failAllocationAfter(0, true);
    const HRESULT hr = b.ring(0, 0, &closed);
    vm::testing::failAllocationAfter(-1);
    EXPECT_EQ(hr, E_OUTOFMEMORY);
    // The flag was preset to true, so a failed walk must clear it and cannot be mistaken for a
    // closed ring.
    EXPECT_FALSE(closed);
}

// The stamp counter wraps after 2^32 traversals; stale stamps must never
// read as visited.
TEST(MeshAdjacency, StampCounterWrapSafely)
{
    // The largest value is one step from wrapping to 0. The value before it still has one stamp
    // left, so it wraps only if a query takes a second one.
    for (const std::uint32_t start : {0xFFFFFFFFu - 1, 0xFFFFFFFFu}) {
        for (int query = 0; query < 3; ++query) {
            Built b(hexagonFan());
            ASSERT_EQ(b.hr, S_OK);
            // The counter is set by hand, since reaching this value through real traversals would
            // take billions of them.
            b.adj.stamp = start;
            UnionFind uf;
            bool flag = false;
            std::uint32_t groups = 0;
            switch (query) {
            case 0:
                ASSERT_EQ(b.ring(0, 0, &flag), S_OK);
                EXPECT_TRUE(flag);
                // A stale mark taken for a visited one would end the walk early and leave fewer
                // than six entries.
                EXPECT_EQ(b.ringOut.size(), 6u);
                break;
            case 1:
                ASSERT_EQ(countFans(b.adj, 0, b.triangles(), uf, &groups), S_OK);
                EXPECT_EQ(groups, 1u);
                break;
            default:
                ASSERT_EQ(isRegularVertex(b.adj, 0, b.triangles(), uf, &flag), S_OK);
                EXPECT_TRUE(flag);
                break;
            }
        }
    }
}

TEST(MeshAdjacency, EdgeTurnAngle)
{
    // t = (0, 1, 2) in the z = 0 plane, normal +z; m shares the edge 0-1 and
    // its third vertex is placed per case.
    struct Case {
        Vector4f third;
        // Chooses the neighbour (0, 1, 3), which runs the shared edge in the same direction as t.
        // A consistently wound neighbour runs it the other way, as (1, 0, 3).
        bool reversed;
        bool consistent;
        float angle;
    };
    const float pi = std::numbers::pi_v<float>;
    const Case cases[] = {
        {{0, -1, 0, 1}, false, true, pi},                    // flat continuation
        {{0, 0, 1, 1}, false, true, pi / 2},                 // folded up over t
        {{0, 0, -1, 1}, false, true, -pi / 2 + 6.2831855f},  // folded down, beyond pi
        {{0, -1, 0, 1}, true, false, pi},                    // same place, wound the other way
    };
    for (const Case& c : cases) {
        const std::vector<Vector4f> positions = {{0, 0, 0, 1}, {1, 0, 0, 1}, {0, 1, 0, 1}, c.third};
        const MeshTriangle triangles[2] = {{{0, 1, 2}}, c.reversed ? MeshTriangle{{0, 1, 3}} : MeshTriangle{{1, 0, 3}}};
        const Vector4f nt = triangleUnitNormal(positions.data(), triangles[0]);
        float angle = 0;
        // Starts as the opposite of the expected answer, so the check fails if the call does not
        // write it.
        bool consistent = !c.consistent;
        edgeTurnAngle(&angle, &consistent, 0, nt, 1, 0, 1, positions.data(), triangles);
        EXPECT_EQ(consistent, c.consistent);
        // For a neighbour wound the other way only the range from 0 up to a full turn is checked,
        // not the exact angle.
        if (!c.reversed) {
            // The comparison is exact, without tolerance, so the downward fold, written as -pi/2
            // plus a full turn, has to match to the last bit.
            EXPECT_EQ(angle, c.angle);
        }
        EXPECT_GE(angle, 0.0f);
        EXPECT_LT(angle, 2 * pi);
    }
}

// The subdivided icosahedron is closed and every vertex regular; every ring
// closes around the vertex's whole valence and steps along mesh edges.
TEST(MeshAdjacency, ClosedSphere)
{
    Built b(testing::subdivide(testing::subdivide(testing::icosahedron())));
    ASSERT_EQ(b.hr, S_OK);
    // Each subdivision adds one vertex per edge and makes four triangles of one: 12 + 30 = 42 and
    // 42 + 120 = 162 vertices, 20 to 80 to 320 triangles.
    ASSERT_EQ(b.vertexCount(), 162u);
    ASSERT_EQ(b.triangleCount(), 320u);

    GrowableArray<VertexPair> pairs;
    ASSERT_EQ(boundaryEdges(b.adj, b.triangles(), b.triangleCount(), pairs), S_OK);
    EXPECT_TRUE(pairs.empty());
    ASSERT_EQ(uniqueEdges(b.adj, b.vertexCount(), b.triangles(), pairs, 0), S_OK);
    // With two triangles on each edge, 320 * 3 / 2 = 480, and 162 - 480 + 320 = 2 agrees.
    EXPECT_EQ(pairs.size(), 480u); // V - E + F = 2
    CountedBuffer<TriangleNeighbourRecord> across;
    ASSERT_EQ(triangleNeighbours(b.adj, b.triangles(), b.triangleCount(), across), S_OK);
    for (const TriangleNeighbourRecord& r : across)
        for (const std::int32_t n : r.across)
            EXPECT_GE(n, 0);

    AdjacencyTable neighbours;
    ASSERT_EQ(vertexNeighbours(b.adj, b.vertexCount(), b.triangles(), neighbours), S_OK);
    CountedBuffer<std::uint8_t> open;
    AdjacencyTable rings;
    ASSERT_EQ(allVertexRings(b.adj, open, b.mesh.positions.data(), b.vertexCount(), b.triangles(), rings), S_OK);
    UnionFind uf;
    for (std::uint32_t v = 0; v < b.vertexCount(); ++v) {
        bool regular = false;
        ASSERT_EQ(isRegularVertex(b.adj, v, b.triangles(), uf, &regular), S_OK);
        EXPECT_TRUE(regular) << v;
        EXPECT_EQ(open[v], 0u) << v;
        const std::vector<std::uint32_t> rim = rowOf(rings, v);
        const std::vector<std::uint32_t> near = rowOf(neighbours, v);
        // A closed ring has as many rim vertices as triangles. An open one would have one more.
        ASSERT_EQ(rim.size(), b.adj.vertexTriangles.entries[v].count) << v;
        // Compared as sets, because the ring follows the order around the vertex and the neighbour
        // rows do not.
        EXPECT_EQ(std::set<std::uint32_t>(rim.begin(), rim.end()), std::set<std::uint32_t>(near.begin(), near.end()));
        // Checks the order, which the set comparison cannot. The remainder pairs the last rim
        // vertex with the first, so the step that closes the ring must be a mesh edge with two
        // triangles too.
        for (std::size_t k = 0; k < rim.size(); ++k)
            EXPECT_EQ(edgeTriangleCount(b.adj, rim[k], rim[(k + 1) % rim.size()], b.triangles()), 2u) << v;
    }
}

} // namespace
} // namespace vm

namespace vm {
namespace {

TEST(MeshAdjacencyGrowth, RemovedTrianglesAndAppendedVertices)
{
    // A closed fan of four triangles around vertex 0, so the row of vertex 0 starts as {0, 1, 2,
    // 3}.
    const MeshTriangle tris[4] = {{{0, 1, 2}}, {{0, 2, 3}}, {{0, 3, 4}}, {{0, 4, 1}}};
    MeshAdjacency adj;
    ASSERT_EQ(initMeshAdjacency(adj, 5, tris, 4), S_OK);
    // The last entry moves into the removed one's place.
    ASSERT_EQ(removeVertexTriangle(adj, 0, 1), S_OK);
    const AdjacencyEntry e = adj.vertexTriangles.entries[0];
    ASSERT_EQ(e.count, 3u);
    const std::uint32_t* list = adj.vertexTriangles.indices.data() + e.offset;
    // Triangle 3 takes the slot of triangle 1 and the row becomes {0, 3, 2}. Rows are therefore no
    // longer sure to be in increasing order once something has been removed.
    EXPECT_EQ(list[0], 0u);
    EXPECT_EQ(list[1], 3u);
    EXPECT_EQ(list[2], 2u);
    // Removing a triangle that is no longer listed is an error and not a silent success.
    EXPECT_EQ(removeVertexTriangle(adj, 0, 1), E_INVALIDARG);
    EXPECT_EQ(removeVertexTriangle(adj, 9, 0), E_INVALIDARG);

    // Appended vertices start empty, are known to the queries, and the rows
    // before them keep their lists.
    for (std::uint32_t k = 0; k < 100; ++k) {
        std::uint32_t v = 0;
        ASSERT_EQ(appendAdjacencyVertex(adj, &v), S_OK);
        // The index handed back is the vertex count before the append: 5 for the first call, 104
        // for the last.
        EXPECT_EQ(v, 5 + k);
        EXPECT_EQ(adj.vertexTriangles.entries[v].count, 0u);
    }
    EXPECT_EQ(adj.vertexCount, 105u);
    EXPECT_EQ(adj.vertexTriangles.entries[0].count, 3u);
    // Vertex 2 is a corner of triangles 0 and 1 and still lists both, since the removal changed
    // the row of vertex 0 alone.
    EXPECT_EQ(adj.vertexTriangles.entries[2].count, 2u);
    UnionFind uf;
    bool regular = false;
    // The triangle array has not changed. The last appended vertex has an empty row, and a vertex
    // without triangles counts as regular.
    EXPECT_EQ(isRegularVertex(adj, 104, tris, uf, &regular), S_OK);
    EXPECT_TRUE(regular);
    freeMeshAdjacency(adj);
    std::uint32_t v = 0;
    // After freeing, the adjacency answers like one that was never built.
    EXPECT_EQ(appendAdjacencyVertex(adj, &v), E_UNEXPECTED);
}

} // namespace
} // namespace vm
