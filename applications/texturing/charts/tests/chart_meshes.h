// Small meshes for the chart tests: a closed cube, a helical ramp whose
// turns lie over each other, and a flat grid.
#pragma once

#include "applications/core/geometry/mesh_triangle.h"
#include "applications/document/modelstore/model_store_types.h"

#include <cmath>
#include <vector>

namespace vm::testing {

struct ChartMesh {
    std::vector<Float4> positions;
    std::vector<MeshTriangle> triangles;
};

// The unit cube, outward faces, two triangles a face.
inline ChartMesh unitCube()
{
    ChartMesh m;
    for (int i = 0; i < 8; ++i)
        m.positions.push_back({float(i & 1), float((i >> 1) & 1), float((i >> 2) & 1), 1});
    const std::uint32_t quads[6][4] = {{1, 3, 7, 5}, {2, 6, 7, 3}, {4, 5, 7, 6},
                                       {0, 4, 6, 2}, {0, 1, 5, 4}, {0, 2, 3, 1}};
    for (const auto& q : quads) {
        m.triangles.push_back({{q[0], q[1], q[2]}});
        m.triangles.push_back({{q[0], q[2], q[3]}});
    }
    return m;
}

// A ramp of radii 1 to 2 over `turns` turns in `steps` steps, rising `rise`
// in all, facing +z. Steps that do not divide a turn keep the stacked turns
// from coinciding in the projection.
inline ChartMesh helicalRamp(double turns, int steps, double rise)
{
    ChartMesh m;
    for (int s = 0; s <= steps; ++s) {
        const double a = 2 * M_PI * turns * s / steps;
        const double z = rise * s / steps;
        m.positions.push_back({float(std::cos(a)), float(std::sin(a)), float(z), 1});
        m.positions.push_back({float(2 * std::cos(a)), float(2 * std::sin(a)), float(z), 1});
    }
    for (std::uint32_t s = 0; s < std::uint32_t(steps); ++s) {
        const std::uint32_t i = 2 * s;
        m.triangles.push_back({{i, i + 1, i + 3}});
        m.triangles.push_back({{i, i + 3, i + 2}});
    }
    return m;
}

// An n x n grid of unit squares in the plane z = 0, facing +z.
inline ChartMesh flatGrid(std::uint32_t n)
{
    ChartMesh m;
    for (std::uint32_t y = 0; y <= n; ++y)
        for (std::uint32_t x = 0; x <= n; ++x)
            m.positions.push_back({float(x), float(y), 0, 1});
    for (std::uint32_t y = 0; y < n; ++y)
        for (std::uint32_t x = 0; x < n; ++x) {
            const std::uint32_t i = y * (n + 1) + x;
            m.triangles.push_back({{i, i + 1, i + n + 2}});
            m.triangles.push_back({{i, i + n + 2, i + n + 1}});
        }
    return m;
}

} // namespace vm::testing
