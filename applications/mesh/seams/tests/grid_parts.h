// Small two-part grid models for the collector tests, cut along one column
// whose vertices both parts hold as shared copies.
#pragma once

#include "applications/core/geometry/mesh_adjacency.h"
#include "applications/mesh/seams/seam_registry.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <set>
#include <vector>

namespace vm::testing {

// One part of a grid model: its vertices by key (owned first, then the
// shared ones) and its triangles by key.
struct GridPart {
    std::vector<VertexKey> keys;
    std::uint32_t owned;
    std::vector<std::uint32_t> triangles;
};

// A grid of (n + 1) x (n + 1) vertices, each square split into two
// triangles, cut into two parts at column `cut`. Vertex (x, y) has key
// {x < cut ? 0 : x == cut ? 9 : 1, y * 100 + x}. Squares listed in `holes`
// (as y * n + x) are left out, and so are the single triangles listed in
// `halves` (2 * square for (a, b, c), 2 * square + 1 for (a, c, d), with a
// the square's corner (x, y), b (x + 1, y), c (x + 1, y + 1), d (x, y + 1)).
inline std::vector<GridPart> gridParts(std::uint32_t n, std::uint32_t cut, const std::set<std::uint32_t>& holes,
                                       const std::set<std::uint32_t>& halves = {})
{
    std::vector<GridPart> parts(2);
    auto keyOf = [&](std::uint32_t x, std::uint32_t y) {
        return VertexKey{x < cut ? 0u : x == cut ? 9u : 1u, y * 100 + x, 0};
    };
    for (std::uint32_t p = 0; p < 2; ++p) {
        std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint32_t> index;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> owned, shared;
        for (std::uint32_t y = 0; y <= n; ++y)
            for (std::uint32_t x = 0; x <= n; ++x) {
                if (x == cut)
                    shared.emplace_back(x, y);
                else if ((x < cut) == (p == 0))
                    owned.emplace_back(x, y);
            }
        for (auto& v : owned) {
            index[v] = static_cast<std::uint32_t>(parts[p].keys.size());
            parts[p].keys.push_back(keyOf(v.first, v.second));
        }
        parts[p].owned = static_cast<std::uint32_t>(owned.size());
        for (auto& v : shared) {
            index[v] = static_cast<std::uint32_t>(parts[p].keys.size());
            parts[p].keys.push_back(keyOf(v.first, v.second));
        }
        for (std::uint32_t y = 0; y < n; ++y)
            for (std::uint32_t x = 0; x < n; ++x) {
                if ((x < cut) != (p == 0) || holes.count(y * n + x))
                    continue;
                const std::uint32_t a = index[{x, y}], b = index[{x + 1, y}], c = index[{x + 1, y + 1}],
                                    d = index[{x, y + 1}];
                const std::uint32_t square = y * n + x;
                if (!halves.count(2 * square))
                    parts[p].triangles.insert(parts[p].triangles.end(), {a, b, c});
                if (!halves.count(2 * square + 1))
                    parts[p].triangles.insert(parts[p].triangles.end(), {a, c, d});
            }
    }
    return parts;
}

inline void collectGrid(PartEdgeCollector& collector, const std::vector<GridPart>& parts)
{
    ASSERT_EQ(S_OK, collector.beginCollection(static_cast<std::uint32_t>(parts.size())));
    for (std::uint32_t p = 0; p < parts.size(); ++p) {
        const GridPart& part = parts[p];
        MeshDescription mesh;
        mesh.keys = part.keys.data();
        mesh.vertexTotal = static_cast<std::uint32_t>(part.keys.size());
        mesh.owned = {0, part.owned};
        mesh.shared = {part.owned, mesh.vertexTotal - part.owned};
        mesh.triangles = part.triangles.data();
        mesh.triangleTotal = static_cast<std::uint32_t>(part.triangles.size() / 3);
        mesh.ownTriangles = {0, mesh.triangleTotal};
        MeshAdjacency adjacency;
        ASSERT_EQ(S_OK, initMeshAdjacency(adjacency, mesh.vertexTotal,
                                          reinterpret_cast<const MeshTriangle*>(mesh.triangles),
                                          mesh.triangleTotal));
        std::vector<std::uint32_t> ids;
        EXPECT_EQ(S_OK, collector.collectPart(p, mesh, adjacency, ids));
        freeMeshAdjacency(adjacency);
    }
}

} // namespace vm::testing
