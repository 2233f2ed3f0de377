#include "applications/core/geometry/mesh_normals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace vm {
namespace {

TEST(MeshNormals, VertexNormalsCountTrianglesInTheFourthLane)
{
    // Two triangles folded by 90 degrees along the edge 0-1, a degenerate
    // triangle at vertex 3 (three equal points) and an isolated vertex 5.
    const std::vector<Vector4f> v = {{0, 0, 0, 9}, {1, 0, 0, 9}, {0, 1, 0, 9}, {0, 0, 1, 9},
                                     {2, 2, 2, 9}, {5, 5, 5, 9}, {2, 2, 2, 9}, {2, 2, 2, 9}};
    const std::vector<MeshTriangle> t = {{{0, 1, 2}}, {{1, 0, 3}}, {{4, 6, 7}}};
    std::vector<Vector4f> n(v.size());
    computeVertexNormals(static_cast<std::uint32_t>(v.size()), v.data(), static_cast<std::uint32_t>(t.size()),
                         t.data(), n.data());
    const float r = 1.0f / std::sqrt(2.0f);
    // Shared vertices: (0, 0, 1) + (0, 1, 0) normalised, w = 2 / sqrt(2).
    for (int k : {0, 1}) {
        EXPECT_NEAR(0.0f, n[k].x, 1e-6);
        EXPECT_NEAR(r, n[k].y, 1e-6);
        EXPECT_NEAR(r, n[k].z, 1e-6);
        EXPECT_NEAR(2.0f * r, n[k].w, 1e-6);
    }
    EXPECT_EQ(0.0f, n[2].x);
    EXPECT_EQ(1.0f, n[2].z);
    EXPECT_EQ(1.0f, n[2].w);
    // The degenerate triangle only adds to the count, and alone gives zero.
    for (int k : {4, 5, 6, 7}) {
        EXPECT_EQ(0.0f, n[k].x);
        EXPECT_EQ(0.0f, n[k].w);
    }
}

TEST(MeshNormals, InfiniteLengthGivesNan)
{
    const float big = 3e38f;
    const std::vector<Vector4f> v = {{0, 0, 0, 0}, {big, 0, 0, 0}, {0, big, 0, 0}};
    const MeshTriangle t{{0, 1, 2}};
    const Vector4f u = triangleUnitNormal(v[0], v[1], v[2]);
    EXPECT_TRUE(std::isnan(u.x) && std::isnan(u.z));
    std::vector<Vector4f> n(3);
    computeVertexNormals(3, v.data(), 1, &t, n.data());
    EXPECT_TRUE(std::isnan(n[0].x) && std::isnan(n[0].w));
}

TEST(MeshNormals, EdgeNormalsAreMeansOfTheTrianglesAtTheEdge)
{
    const std::vector<Vector4f> v = {{0, 0, 0, 0}, {1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {7, 7, 7, 0}};
    const std::vector<MeshTriangle> t = {{{0, 1, 2}}, {{1, 0, 3}}};
    MeshAdjacency adj;
    ASSERT_EQ(S_OK, initMeshAdjacency(adj, v.size(), t.data(), t.size()));
    std::vector<float> tn(3 * t.size());
    computeTriangleNormals(v.data(), static_cast<std::uint32_t>(t.size()), t.data(), tn.data());
    const VertexPair edges[3] = {{0, 1}, {1, 2}, {2, 4}};
    float en[9];
    computeEdgeNormals(adj, t.data(), tn.data(), edges, 3, en);
    // Shared edge: the mean (0, 0.5, 0.5), length about 0.707, not renormalised.
    EXPECT_FLOAT_EQ(0.0f, en[0]);
    EXPECT_FLOAT_EQ(0.5f, en[1]);
    EXPECT_FLOAT_EQ(0.5f, en[2]);
    // One triangle: its normal. No triangle: zero.
    EXPECT_FLOAT_EQ(1.0f, en[5]);
    EXPECT_EQ(0.0f, en[6]);
    EXPECT_EQ(0.0f, en[7]);
    EXPECT_EQ(0.0f, en[8]);
    freeMeshAdjacency(adj);
}

} // namespace
} // namespace vm
