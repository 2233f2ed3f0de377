#include "applications/mesh/topology/mesh_topology.h"

#include <gtest/gtest.h>

#include <vector>

namespace vm {
namespace {

struct Mesh {
    const char* name;
    std::vector<VertexKey> keys;
    std::uint32_t owned;
    std::uint32_t shared;
    std::vector<std::uint32_t> triangles;
    std::uint32_t ownTriangles;
    // Expected results.
    bool unique;
    std::uint64_t unreferenced;
    std::uint8_t nonManifoldEdges;
    std::uint8_t nonManifoldVertices;
};

MeshDescription describe(const Mesh& m)
{
    MeshDescription d;
    d.keys = m.keys.data();
    d.vertexTotal = static_cast<std::uint32_t>(m.keys.size());
    d.owned = {0, m.owned};
    d.shared = {m.owned, m.shared};
    d.extra = {m.owned + m.shared, d.vertexTotal - m.owned - m.shared};
    d.triangles = m.triangles.data();
    d.triangleTotal = static_cast<std::uint32_t>(m.triangles.size() / 3);
    d.ownTriangles = {0, m.ownTriangles};
    d.otherTriangles = {m.ownTriangles, d.triangleTotal - m.ownTriangles};
    return d;
}

std::vector<VertexKey> keys(std::uint32_t n)
{
    std::vector<VertexKey> k;
    for (std::uint32_t i = 0; i < n; ++i)
        k.push_back(VertexKey{1, i, 0});
    return k;
}

TEST(MeshTopologyTest, FourTestsOnSmallMeshes)
{
    auto repeated = keys(4);
    repeated[2] = VertexKey{1, 0, 7}; // same vertex as 0, other carried value
    auto repeatedExtra = keys(5);
    repeatedExtra[4] = VertexKey{1, 0, 0};
    const Mesh meshes[] = {
        {"open disc", keys(4), 4, 0, {0, 1, 2, 0, 2, 3}, 2, true, 0, 0, 0},
        {"closed tetrahedron", keys(4), 4, 0, {0, 2, 1, 0, 1, 3, 1, 2, 3, 0, 3, 2}, 4, true, 0, 0, 0},
        // The fin's endpoints are owned: their triangles are no single fan.
        {"fin", keys(5), 5, 0, {0, 1, 2, 1, 0, 3, 0, 1, 4}, 3, true, 0, 1, 1},
        {"bowtie at an owned vertex", keys(5), 5, 0, {0, 1, 2, 0, 3, 4}, 2, true, 0, 0, 1},
        {"bowtie at a shared vertex", keys(5), 4, 1, {4, 0, 1, 4, 2, 3}, 2, true, 0, 0, 0},
        {"isolated shared vertex", keys(5), 3, 2, {0, 1, 3}, 1, true, 2, 0, 0},
        {"repeated owned key", repeated, 4, 0, {0, 1, 3}, 1, false, 1, 0, 0},
        {"repeated key in the extra range", repeatedExtra, 4, 0, {0, 1, 2, 1, 3, 2, 2, 3, 4}, 2, true, 0, 0, 0},
    };
    for (const Mesh& m : meshes) {
        SCOPED_TRACE(m.name);
        const MeshDescription d = describe(m);
        EXPECT_EQ(m.unique, hasUniqueVertexKeys(d));
        EXPECT_EQ(m.unreferenced, countUnreferencedVertices(d));
        std::uint8_t flag = 9;
        ASSERT_EQ(S_OK, findNonManifoldEdges(d, &flag));
        EXPECT_EQ(m.nonManifoldEdges, flag);
        flag = 9;
        ASSERT_EQ(S_OK, findNonManifoldVertices(d, &flag));
        EXPECT_EQ(m.nonManifoldVertices, flag);
    }
}

TEST(MeshTopologyTest, CirculatorTurnsRoundAndBackFromTheBoundary)
{
    // A fan of three triangles around vertex 0, open between 1 and 4:
    // (0, 1, 2), (0, 2, 3), (0, 3, 4). Twins of corners 3t + k.
    const std::uint32_t none = 0xFFFFFFFFu;
    const std::uint32_t twins[] = {none, none, 3, 2, none, 6, 5, none, none, none};
    // From the corner of 0 in the middle triangle: backward to triangle 2,
    // then the boundary sends the walk forward to triangle 0.
    CornerCirculator state{twins, false, 3, 3, 0};
    stepCorner(state);
    EXPECT_EQ(6u, state.current);
    EXPECT_FALSE(state.forward);
    stepCorner(state);
    EXPECT_TRUE(state.forward);
    EXPECT_EQ(0u, state.current);
    stepCorner(state);
    EXPECT_EQ(none, state.current);
    EXPECT_EQ(3u, state.steps);
}

TEST(MeshTopologyTest, FanRoutinesSeeLabelledNeighboursPerFan)
{
    // Around vertex 0: a fan of two triangles (0, 1, 2), (0, 2, 3), and a
    // lone triangle (0, 4, 5) touching it only at 0. Vertex 6 has no
    // triangle. Labelled: 0 itself, 3 and 4 (labels 30 and 40); the
    // lone triangle's fan touches 4, the pair's fan touches 3.
    const std::vector<std::uint32_t> corners = {0, 1, 2, 0, 2, 3, 0, 4, 5};
    const auto* triangles = reinterpret_cast<const MeshTriangle*>(corners.data());
    MeshAdjacency adjacency;
    ASSERT_EQ(S_OK, initMeshAdjacency(adjacency, 7, triangles, 3));
    const std::uint32_t none = 0xFFFFFFFFu;
    struct Case {
        const char* name;
        std::vector<std::uint32_t> labels;
        std::vector<std::uint64_t> pairs; // (label << 32 | incident position)
        std::uint32_t unlabelledFans;
    } cases[] = {
        {"both fans labelled", {0, none, none, 30, 40, none, none},
         {(30ull << 32) | 1, (40ull << 32) | 2}, 0},
        {"only the pair's fan labelled", {0, none, none, 30, none, none, none}, {(30ull << 32) | 1}, 1},
        {"the vertex alone labelled", {0, none, none, none, none, none, none}, {}, 2},
    };
    UnionFind fans;
    GrowableArray<std::uint8_t> seen;
    GrowableArray<std::uint64_t> pairs;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        collectFanNeighbours(0, c.labels.data(), adjacency, triangles, pairs);
        EXPECT_EQ(c.pairs, std::vector<std::uint64_t>(pairs.data(), pairs.data() + pairs.size()));
        std::uint32_t groups = 0;
        ASSERT_EQ(S_OK, countFans(adjacency, 0, triangles, fans, &groups));
        ASSERT_EQ(2u, groups);
        std::uint32_t loose = 99;
        ASSERT_EQ(S_OK, countUnlabelledFans(0, c.labels.data(), adjacency, triangles, fans, seen, &loose));
        EXPECT_EQ(c.unlabelledFans, loose);
    }
    // A vertex without triangles answers the set count unchanged.
    const std::vector<std::uint32_t> all(7, 1);
    std::uint32_t loose = 99;
    ASSERT_EQ(S_OK, countUnlabelledFans(6, all.data(), adjacency, triangles, fans, seen, &loose));
    EXPECT_EQ(fans.groups, loose);
    collectFanNeighbours(6, all.data(), adjacency, triangles, pairs);
    EXPECT_EQ(0u, pairs.size());
    // A union-find that was not built for the vertex is refused.
    ASSERT_EQ(S_OK, resetUnionFind(fans, 5));
    EXPECT_EQ(E_INVALIDARG, countUnlabelledFans(0, all.data(), adjacency, triangles, fans, seen, &loose));
    freeMeshAdjacency(adjacency);
}

} // namespace
} // namespace vm
