#include "applications/mvs/surface/non_manifold_split.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace vm {
namespace {

void addVertex(PartSurfaceMesh& mesh, float x, float y, float z, std::int32_t code)
{
    ASSERT_EQ(mesh.positions.push(Vector4f{x, y, z, 0.1f}), S_OK);
    ASSERT_EQ(mesh.vertices.push(SurfaceVertexRecord{7, code, 0, 0, 0.25f}), S_OK);
}

void addTriangle(PartSurfaceMesh& mesh, std::uint32_t a, std::uint32_t b, std::uint32_t c)
{
    ASSERT_EQ(mesh.triangles.push(MeshTriangle{{a, b, c}}), S_OK);
}

// Two open cones of `sides` triangles each, one opening up and one down,
// touching only at their shared apex 0.
PartSurfaceMesh twoCones(std::uint32_t sides = 6)
{
    PartSurfaceMesh mesh;
    addVertex(mesh, 0, 0, 0, 100);
    for (int cone = 0; cone < 2; ++cone) {
        const float z = cone == 0 ? 1.0f : -1.0f;
        const auto base = static_cast<std::uint32_t>(mesh.positions.size());
        for (std::uint32_t i = 0; i < sides; ++i) {
            const float a = 6.2831853f * i / sides;
            addVertex(mesh, std::cos(a), std::sin(a), z, static_cast<std::int32_t>(base + i));
        }
        for (std::uint32_t i = 0; i < sides; ++i) {
            const std::uint32_t p = base + i, q = base + (i + 1) % sides;
            if (cone == 0)
                addTriangle(mesh, 0, q, p);
            else
                addTriangle(mesh, 0, p, q);
        }
    }
    return mesh;
}

// Every vertex of the mesh is regular.
void expectRegular(const PartSurfaceMesh& mesh)
{
    MeshAdjacency adj;
    ASSERT_EQ(initMeshAdjacency(adj, mesh.positions.size(), mesh.triangles.data(), mesh.triangles.size()), S_OK);
    UnionFind uf;
    for (std::uint32_t v = 0; v < mesh.positions.size(); ++v) {
        bool regular = false;
        ASSERT_EQ(isRegularVertex(adj, v, mesh.triangles.data(), uf, &regular), S_OK);
        EXPECT_TRUE(regular) << v;
    }
    freeMeshAdjacency(adj);
}

TEST(NonManifoldSplit, TwoConesTouchingAtTheirApexGetTwoApexes)
{
    PartSurfaceMesh mesh = twoCones();
    NonManifoldSplitState state;
    ASSERT_EQ(splitNonManifoldVertices(state, kNonManifoldPassLimit, mesh), S_OK);
    EXPECT_EQ(state.passes, 2u);
    ASSERT_EQ(mesh.positions.size(), 14u);
    ASSERT_EQ(mesh.vertices.size(), 14u);
    // The copy carries the apex's position and record.
    EXPECT_EQ(mesh.positions[13].z, 0.0f);
    EXPECT_EQ(mesh.vertices[13].code, 100);
    EXPECT_EQ(mesh.vertices[13].radius, 0.25f);
    // Each apex keeps one whole cone.
    int atOld[2] = {0, 0}, atNew[2] = {0, 0};
    for (std::uint32_t t = 0; t < mesh.triangles.size(); ++t) {
        const MeshTriangle& tri = mesh.triangles[t];
        const int cone = t < 6 ? 0 : 1;
        EXPECT_TRUE(tri.v[0] == 0 || tri.v[0] == 13);
        (tri.v[0] == 0 ? atOld : atNew)[cone]++;
    }
    EXPECT_TRUE((atOld[0] == 6 && atNew[1] == 6) || (atOld[1] == 6 && atNew[0] == 6));
    expectRegular(mesh);
}

TEST(NonManifoldSplit, RepairFinishedInTheLastAllowedPassIsKept)
{
    // Two passes allowed: the first splits the apex, the second adds
    // nothing, so the repair is complete.
    PartSurfaceMesh mesh = twoCones();
    NonManifoldSplitState state;
    EXPECT_EQ(splitNonManifoldVertices(state, 2, mesh), S_OK);
    EXPECT_EQ(state.passes, 2u);
    // One pass only: it still added a vertex, so the limit was reached; the
    // mesh keeps the repair.
    PartSurfaceMesh once = twoCones();
    EXPECT_EQ(splitNonManifoldVertices(state, 1, once), E_FAIL);
    EXPECT_EQ(once.positions.size(), 14u);
    expectRegular(once);
}

TEST(NonManifoldSplit, RegularMeshesStayUnchanged)
{
    // A closed octahedron and an open half-disc around a boundary vertex.
    PartSurfaceMesh octa;
    const float p[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    for (int i = 0; i < 6; ++i)
        addVertex(octa, p[i][0], p[i][1], p[i][2], i);
    const std::uint32_t f[8][3] = {{0, 2, 4}, {2, 1, 4}, {1, 3, 4}, {3, 0, 4},
                                   {2, 0, 5}, {1, 2, 5}, {3, 1, 5}, {0, 3, 5}};
    for (const auto& t : f)
        addTriangle(octa, t[0], t[1], t[2]);
    PartSurfaceMesh half;
    addVertex(half, 0, 0, 0, 0);
    for (int i = 0; i < 5; ++i)
        addVertex(half, std::cos(0.7f * i), std::sin(0.7f * i), 0, i + 1);
    for (std::uint32_t i = 1; i < 5; ++i)
        addTriangle(half, 0, i, i + 1);
    for (PartSurfaceMesh* mesh : {&octa, &half}) {
        const std::vector<MeshTriangle> before(mesh->triangles.begin(), mesh->triangles.end());
        NonManifoldSplitState state;
        EXPECT_EQ(splitNonManifoldVertices(state, kNonManifoldPassLimit, *mesh), S_OK);
        EXPECT_EQ(state.passes, 1u);
        ASSERT_EQ(mesh->triangles.size(), before.size());
        for (std::size_t t = 0; t < before.size(); ++t)
            for (int c = 0; c < 3; ++c)
                EXPECT_EQ(mesh->triangles[t].v[c], before[t].v[c]);
    }
}

TEST(NonManifoldSplit, SheetsMeetingAtOneVertexAndBadInput)
{
    // A bowtie of two triangles and four sheets through one vertex: each
    // sheet ends with its own copy of the shared vertex.
    PartSurfaceMesh mesh;
    addVertex(mesh, 0, 0, 0, 0);
    for (int sheet = 0; sheet < 4; ++sheet) {
        const auto base = static_cast<std::uint32_t>(mesh.positions.size());
        const float a = 1.5707963f * sheet;
        addVertex(mesh, std::cos(a), std::sin(a), 1, 0);
        addVertex(mesh, std::cos(a + 0.5f), std::sin(a + 0.5f), 1, 0);
        addTriangle(mesh, 0, base, base + 1);
    }
    NonManifoldSplitState state;
    ASSERT_EQ(splitNonManifoldVertices(state, kNonManifoldPassLimit, mesh), S_OK);
    EXPECT_EQ(mesh.positions.size(), 9u + 3u);
    expectRegular(mesh);

    PartSurfaceMesh bad;
    addVertex(bad, 0, 0, 0, 0);
    addTriangle(bad, 0, 0, 5);
    EXPECT_EQ(splitNonManifoldVertices(state, kNonManifoldPassLimit, bad), E_INVALIDARG);
    PartSurfaceMesh cones = twoCones();
    EXPECT_EQ(splitNonManifoldVertices(state, 0, cones), E_INVALIDARG);
    PartSurfaceMesh empty;
    EXPECT_EQ(splitNonManifoldVertices(state, kNonManifoldPassLimit, empty), S_OK);
}

} // namespace
} // namespace vm
