// Normals of indexed triangle meshes: per-vertex normals (the normalised sum
// of the unit normals of the triangles around a vertex, every triangle
// weighing the same), per-triangle unit normals and per-edge normals (the
// mean of the unit normals of the triangles at the edge, not renormalised).
//
// A unit normal of infinite squared length is NaN; a zero one stays zero.
#pragma once

#include "applications/core/geometry/mesh_adjacency.h"
#include "applications/core/math/matrix.h"

#include <cstdint>

namespace vm {

// n = (b - a) x (c - a), divided by its length; w = 0.
Vector4f triangleUnitNormal(const Vector4f& a, const Vector4f& b, const Vector4f& c);

// Lanes x, y, z: the unit vertex normal; lane w: triangle count / length of
// the sum. A vertex without triangles, or whose normals cancel, gets zero.
// Triangles with a corner at or above vertexCount are skipped.
void computeVertexNormals(std::uint32_t vertexCount, const Vector4f* vertices, std::uint32_t triangleCount,
                          const MeshTriangle* triangles, Vector4f* normals);

// Three floats a triangle.
void computeTriangleNormals(const Vector4f* vertices, std::uint32_t triangleCount, const MeshTriangle* triangles,
                            float* normals);

// Three floats an edge: the mean of the normals of the triangles holding
// both ends, found in the incident list of the end with fewer triangles (q's
// on a tie); (0, 0, 0) for an edge without triangles or with an end the
// adjacency does not know.
void computeEdgeNormals(const MeshAdjacency& adjacency, const MeshTriangle* triangles,
                        const float* triangleNormals, const VertexPair* edges, std::uint32_t edgeCount,
                        float* normals);

} // namespace vm
