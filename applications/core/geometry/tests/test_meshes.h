// Small meshes for the geometry tests: the icosahedron and its subdivisions
// (closed, every vertex regular) and a planar grid (open, with a boundary).
#pragma once

#include "applications/core/geometry/mesh_adjacency.h"

#include <cmath>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

namespace vm::testing {

struct TestMesh {
    std::vector<Vector4f> positions;
    std::vector<MeshTriangle> triangles;
};

// Outward-wound unit icosahedron: 12 vertices, 20 triangles.
inline TestMesh icosahedron()
{
    const float t = (1.0f + std::sqrt(5.0f)) / 2.0f;
    const float raw[12][3] = {{-1, t, 0}, {1, t, 0}, {-1, -t, 0}, {1, -t, 0}, {0, -1, t}, {0, 1, t},
                              {0, -1, -t}, {0, 1, -t}, {t, 0, -1}, {t, 0, 1}, {-t, 0, -1}, {-t, 0, 1}};
    TestMesh mesh;
    for (const auto& p : raw) {
        const float len = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
        mesh.positions.push_back({p[0] / len, p[1] / len, p[2] / len, 1.0f});
    }
    mesh.triangles = {{{0, 11, 5}}, {{0, 5, 1}},  {{0, 1, 7}},   {{0, 7, 10}}, {{0, 10, 11}},
                      {{1, 5, 9}},  {{5, 11, 4}}, {{11, 10, 2}}, {{10, 7, 6}}, {{7, 1, 8}},
                      {{3, 9, 4}},  {{3, 4, 2}},  {{3, 2, 6}},   {{3, 6, 8}},  {{3, 8, 9}},
                      {{4, 9, 5}},  {{2, 4, 11}}, {{6, 2, 10}},  {{8, 6, 7}},  {{9, 8, 1}}};
    return mesh;
}

// Each triangle split in four through shared edge midpoints pushed out onto
// the unit sphere.
inline TestMesh subdivide(const TestMesh& in)
{
    TestMesh out;
    out.positions = in.positions;
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint32_t> midpoints;
    auto midpoint = [&](std::uint32_t a, std::uint32_t b) {
        const auto key = a < b ? std::make_pair(a, b) : std::make_pair(b, a);
        const auto it = midpoints.find(key);
        if (it != midpoints.end())
            return it->second;
        const Vector4f& p = out.positions[a];
        const Vector4f& q = out.positions[b];
        Vector4f m = {p.x + q.x, p.y + q.y, p.z + q.z, 0.0f};
        const float len = std::sqrt(m.x * m.x + m.y * m.y + m.z * m.z);
        m = {m.x / len, m.y / len, m.z / len, 1.0f};
        const auto index = static_cast<std::uint32_t>(out.positions.size());
        out.positions.push_back(m);
        midpoints.emplace(key, index);
        return index;
    };
    for (const MeshTriangle& t : in.triangles) {
        const std::uint32_t ab = midpoint(t.v[0], t.v[1]);
        const std::uint32_t bc = midpoint(t.v[1], t.v[2]);
        const std::uint32_t ca = midpoint(t.v[2], t.v[0]);
        out.triangles.push_back({{t.v[0], ab, ca}});
        out.triangles.push_back({{t.v[1], bc, ab}});
        out.triangles.push_back({{t.v[2], ca, bc}});
        out.triangles.push_back({{ab, bc, ca}});
    }
    return out;
}

// n x n unit squares in the z = 0 plane, each split into two triangles
// wound counter-clockwise seen from +z.
inline TestMesh grid(std::uint32_t n)
{
    TestMesh mesh;
    for (std::uint32_t y = 0; y <= n; ++y)
        for (std::uint32_t x = 0; x <= n; ++x)
            mesh.positions.push_back({static_cast<float>(x), static_cast<float>(y), 0.0f, 1.0f});
    auto at = [n](std::uint32_t x, std::uint32_t y) { return y * (n + 1) + x; };
    for (std::uint32_t y = 0; y < n; ++y) {
        for (std::uint32_t x = 0; x < n; ++x) {
            mesh.triangles.push_back({{at(x, y), at(x + 1, y), at(x + 1, y + 1)}});
            mesh.triangles.push_back({{at(x, y), at(x + 1, y + 1), at(x, y + 1)}});
        }
    }
    return mesh;
}

} // namespace vm::testing
