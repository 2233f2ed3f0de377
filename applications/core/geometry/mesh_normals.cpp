/*
 * Derives normals for an indexed mesh by crossing triangle edges and averaging the results. The
 * vertex and triangle passes both go through triangleUnitNormal, while the edge pass takes normals
 * already packed three floats per triangle, the layout computeTriangleNormals writes, so that pass
 * has to run first. Results go into arrays the caller provides, and no status is returned:
 * degenerate geometry shows up as zeros and overflow as NaN.
 */
#include "applications/core/geometry/mesh_normals.h"

#include <cmath>
#include <limits>

namespace vm {

namespace {

// Leaves out w, because computeVertexNormals keeps its triangle count in that lane.
float squaredLength(const Vector4f& v) { return (v.x * v.x + v.y * v.y) + v.z * v.z; }

} // namespace

// Example: a = (0, 0, 0), b = (2, 0, 0), c = (0, 3, 0) gives n = (0, 0, 6), s = 36 and the result
// (0, 0, 1). Swapping b and c flips the sign.
Vector4f triangleUnitNormal(const Vector4f& a, const Vector4f& b, const Vector4f& c)
{
    const Vector4f n = cross3f({b.x - a.x, b.y - a.y, b.z - a.z, 0.0f}, {c.x - a.x, c.y - a.y, c.z - a.z, 0.0f});
    const float s = squaredLength(n);
    // Dividing finite components by an infinite length would give zeros, which would look like a
    // degenerate triangle; NaN keeps the two cases apart.
    if (std::isinf(s)) {
        const float nan = std::numeric_limits<float>::quiet_NaN();
        return {nan, nan, nan, 0.0f};
    }
    const float length = std::sqrt(s);
    // Coinciding or collinear corners end here, which avoids 0 / 0.
    if (length == 0.0f)
        return {0.0f, 0.0f, 0.0f, 0.0f};
    return {n.x / length, n.y / length, n.z / length, 0.0f};
}

void computeVertexNormals(std::uint32_t vertexCount, const Vector4f* vertices, std::uint32_t triangleCount,
                          const MeshTriangle* triangles, Vector4f* normals)
{
    // The output doubles as the accumulator: x, y, z sum the unit normals and w counts triangles
    // until the last loop rescales them.
    for (std::uint32_t v = 0; v < vertexCount; ++v)
        normals[v] = {0.0f, 0.0f, 0.0f, 0.0f};
    for (std::uint32_t t = 0; t < triangleCount; ++t) {
        const MeshTriangle& tri = triangles[t];
        // Tested before any corner is used, since the corners index both vertices and normals.
        if (tri.v[0] >= vertexCount || tri.v[1] >= vertexCount || tri.v[2] >= vertexCount)
            continue;
        const Vector4f u = triangleUnitNormal(vertices[tri.v[0]], vertices[tri.v[1]], vertices[tri.v[2]]);
        // A degenerate triangle adds nothing to x, y, z but still adds 1 to w.
        for (std::uint32_t corner : tri.v) {
            Vector4f& n = normals[corner];
            n = {n.x + u.x, n.y + u.y, n.z + u.z, n.w + 1.0f};
        }
    }
    for (std::uint32_t v = 0; v < vertexCount; ++v) {
        Vector4f& n = normals[v];
        const float s = squaredLength(n);
        if (std::isinf(s)) {
            const float nan = std::numeric_limits<float>::quiet_NaN();
            n = {nan, nan, nan, nan};
            continue;
        }
        // A NaN sum passes both special cases and spreads through the division, so one overflowing
        // triangle turns all its vertices to NaN.
        const float length = std::sqrt(s);
        if (length == 0.0f) {
            n = {0.0f, 0.0f, 0.0f, 0.0f};
            continue;
        }
        // Example: triangles facing (1, 0, 0) and (0, 1, 0) sum to length 1.414 with w = 2, giving
        // (0.707, 0.707, 0) and w = 1.414. With coplanar triangles that face the same way w stays
        // near 1.
        n = {n.x / length, n.y / length, n.z / length, n.w / length};
    }
}

void computeTriangleNormals(const Vector4f* vertices, std::uint32_t triangleCount, const MeshTriangle* triangles,
                            float* normals)
{
    for (std::uint32_t t = 0; t < triangleCount; ++t) {
        const MeshTriangle& tri = triangles[t];
        // Corners are not checked here, and no vertex count is passed in, so the caller must keep
        // them in range.
        const Vector4f u = triangleUnitNormal(vertices[tri.v[0]], vertices[tri.v[1]], vertices[tri.v[2]]);
        normals[3 * t] = u.x;
        normals[3 * t + 1] = u.y;
        normals[3 * t + 2] = u.z;
    }
}

void computeEdgeNormals(const MeshAdjacency& adjacency, const MeshTriangle* triangles,
                        const float* triangleNormals, const VertexPair* edges, std::uint32_t edgeCount,
                        float* normals)
{
    const AdjacencyTable& table = adjacency.vertexTriangles;
    for (std::uint32_t i = 0; i < edgeCount; ++i) {
        const std::uint32_t p = edges[i].low;
        const std::uint32_t q = edges[i].high;
        float sum[4] = {0.0f, 0.0f, 0.0f, 0.0f};
        if (p < table.rowCount() && q < table.rowCount()) {
            // A triangle at the edge appears in the rows of both ends, so scanning the shorter row
            // is enough.
            const bool scanP = table.rowSize(p) < table.rowSize(q);
            const std::uint32_t other = scanP ? q : p;
            const std::uint32_t own = scanP ? p : q;
            const std::uint32_t* row = table.row(own);
            const std::uint32_t n = table.rowSize(own);
            for (std::uint32_t k = 0; k < n; ++k) {
                const std::uint32_t t = row[k];
                if (k > 0 && row[k - 1] == t)
                    continue; // a triangle that repeats the vertex is listed twice
                const MeshTriangle& tri = triangles[t];
                if (tri.v[0] != other && tri.v[1] != other && tri.v[2] != other)
                    continue;
                sum[0] += triangleNormals[3 * static_cast<std::size_t>(t)];
                sum[1] += triangleNormals[3 * static_cast<std::size_t>(t) + 1];
                sum[2] += triangleNormals[3 * static_cast<std::size_t>(t) + 2];
                sum[3] += 1.0f;
            }
        }
        float* out = normals + 3 * static_cast<std::size_t>(i);
        // sum[3] is a whole count, so this is true only for 0 and keeps the division below
        // defined.
        if (sum[3] < 1.1920929e-7f) {
            out[0] = out[1] = out[2] = 0.0f;
        } else {
            out[0] = sum[0] / sum[3];
            out[1] = sum[1] / sum[3];
            out[2] = sum[2] / sum[3];
        }
    }
}

} // namespace vm
