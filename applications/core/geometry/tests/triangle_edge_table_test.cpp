/*
 * Builds edge tables for small meshes and checks how records of the same edge are paired. Record
 * 3i + j stands for the edge from corner j to the next corner of triangle i, so the expected lists
 * read in triangle order. Single triangles, a shared edge and an edge with three triangles are
 * compared by hand, closed meshes through Euler's formula and the symmetry of the pairs. The last
 * test checks that a failed build leaves nothing behind.
 */
#include "applications/core/geometry/triangle_edge_table.h"

#include "applications/core/base/memory.h"
#include "applications/core/geometry/tests/test_meshes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace vm {
namespace {

// What one record should hold: the record it is paired with, or -1 on a boundary, and 1 if it was
// the first to meet its edge.
struct Expected {
    std::int32_t twin;
    std::uint8_t first;
};

void expectRecords(const EdgeAdjacency& table, const std::vector<Expected>& expected)
{
    // One record more than the triangles need is expected at the end, still with its initial
    // values. A wrong size ends only this helper, before the loop could read past the array.
    ASSERT_EQ(table.records.size(), expected.size() + 1);
    for (std::size_t r = 0; r < expected.size(); ++r) {
        EXPECT_EQ(table.records[r].user, -1) << r;
        EXPECT_EQ(table.records[r].twin, expected[r].twin) << r;
        EXPECT_EQ(table.records[r].first, expected[r].first) << r;
    }
    const EdgeRecord& spare = table.records[expected.size()];
    EXPECT_EQ(spare.twin, -1);
    EXPECT_EQ(spare.first, 0);
}

TEST(TriangleEdgeTable, SmallMeshes)
{
    EdgeAdjacency table;
    const MeshTriangle one[] = {{{0, 1, 2}}};
    ASSERT_EQ(buildTriangleEdgeTable(table, 3, one, 1), S_OK);
    EXPECT_EQ(table.distinctEdges, 3u);
    expectRecords(table, {{-1, 1}, {-1, 1}, {-1, 1}});

    // The shared edge runs 2 -> 0 in the first triangle and 0 -> 2 in the
    // second.
    const MeshTriangle two[] = {{{0, 1, 2}}, {{0, 2, 3}}};
    ASSERT_EQ(buildTriangleEdgeTable(table, 4, two, 2), S_OK);
    EXPECT_EQ(table.distinctEdges, 5u);
    // Record 2 is edge 2-0 of the first triangle and record 3 is edge 0-2 of the second. They name
    // each other, and only record 2 counts as first, so six records give five edges.
    expectRecords(table, {{-1, 1}, {-1, 1}, {3, 1}, {2, 0}, {-1, 1}, {-1, 1}});

    // Three triangles on edge 0-1: the first record ends up paired with the
    // last one met, and each later record points back to the first.
    const MeshTriangle fin[] = {{{0, 1, 2}}, {{1, 0, 3}}, {{0, 1, 4}}};
    ASSERT_EQ(buildTriangleEdgeTable(table, 5, fin, 3), S_OK);
    // Nine records, of which 3 and 6 repeat the edge of record 0.
    EXPECT_EQ(table.distinctEdges, 7u);
    EXPECT_EQ(table.records[0].twin, 6);
    EXPECT_EQ(table.records[3].twin, 0);
    EXPECT_EQ(table.records[6].twin, 0);
    EXPECT_EQ(table.records[3].first, 0);
    EXPECT_EQ(table.records[6].first, 0);

    // A null triangle pointer is accepted when the count is 0, and the spare record is still
    // there.
    ASSERT_EQ(buildTriangleEdgeTable(table, 0, nullptr, 0), S_OK);
    EXPECT_EQ(table.distinctEdges, 0u);
    EXPECT_EQ(table.records.size(), 1u);
}

TEST(TriangleEdgeTable, ClosedMeshesPairEveryEdge)
{
    testing::TestMesh m = testing::icosahedron();
    for (int level = 0; level < 3; ++level) {
        EdgeAdjacency table;
        ASSERT_EQ(buildTriangleEdgeTable(table, m.positions.size(), m.triangles.data(), m.triangles.size()), S_OK);
        // V - E + F = 2.
        EXPECT_EQ(table.distinctEdges, m.positions.size() + m.triangles.size() - 2) << level;
        std::uint64_t firsts = 0;
        for (std::uint64_t r = 0; r < 3 * m.triangles.size(); ++r) {
            const EdgeRecord& rec = table.records[r];
            ASSERT_GE(rec.twin, 0) << r;
            EXPECT_EQ(table.records[rec.twin].twin, static_cast<std::int32_t>(r));
            EXPECT_NE(rec.first, table.records[rec.twin].first);
            // The twin is the same edge run the other way.
            const MeshTriangle& t = m.triangles[r / 3];
            const MeshTriangle& u = m.triangles[rec.twin / 3];
            EXPECT_EQ(t.v[r % 3], u.v[(rec.twin % 3 + 1) % 3]);
            EXPECT_EQ(t.v[(r % 3 + 1) % 3], u.v[rec.twin % 3]);
            firsts += rec.first;
        }
        // Each edge has exactly one first record, so their sum must equal the edge count.
        EXPECT_EQ(firsts, table.distinctEdges);
        m = testing::subdivide(m);
    }
}

TEST(TriangleEdgeTable, BadInputLeavesAnEmptyTable)
{
    EdgeAdjacency table;
    const MeshTriangle good[] = {{{0, 1, 2}}};
    // Fills the table first, so the failures below have something to clear.
    ASSERT_EQ(buildTriangleEdgeTable(table, 3, good, 1), S_OK);

    const MeshTriangle outside[] = {{{0, 1, 2}}, {{2, 1, 3}}};
    EXPECT_EQ(buildTriangleEdgeTable(table, 3, outside, 2), E_INVALIDARG);
    EXPECT_EQ(table.distinctEdges, 0u);
    EXPECT_TRUE(table.records.empty());

    const MeshTriangle huge[] = {{{0, 0xFFFFFFFFu, 2}}};
    EXPECT_EQ(buildTriangleEdgeTable(table, 3, huge, 1), E_INVALIDARG);
    // The count is refused before a triangle is read, so an array of one is enough here.
    EXPECT_EQ(buildTriangleEdgeTable(table, 3, good, kMaxEdgeTableTriangles + 1), E_INVALIDARG);
    EXPECT_EQ(buildTriangleEdgeTable(table, 3, nullptr, 1), E_POINTER);

    // A vertex count far above what the triangles use costs nothing extra.
    ASSERT_EQ(buildTriangleEdgeTable(table, std::uint64_t{1} << 40, good, 1), S_OK);
    EXPECT_EQ(table.distinctEdges, 3u);

    // The build allocates records, vertex lists and slots, in that order; each round lets one more
    // succeed before the failure.
    for (int after = 0; after < 3; ++after) {
        vm::testing::failAllocationAfter(after);
        const HRESULT hr = buildTriangleEdgeTable(table, 3, good, 1);
        vm::testing::failAllocationAfter(-1);
        EXPECT_EQ(hr, E_OUTOFMEMORY) << after;
        EXPECT_EQ(table.distinctEdges, 0u);
        EXPECT_TRUE(table.records.empty());
    }
}

} // namespace
} // namespace vm
