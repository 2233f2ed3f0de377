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

} // namespace
} // namespace vm
