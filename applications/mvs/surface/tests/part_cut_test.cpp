// The cut and the surface on a real tetrahedralisation: votes that make a
// ball inside, the facet weights, the flow (against Edmonds-Karp), the
// extraction and the repair.
#include "applications/mvs/surface/graph_cut.h"
#include "applications/mvs/surface/non_manifold_split.h"
#include "applications/mvs/surface/surface_extraction.h"
#include "applications/mvs/surface/tests/edmonds_karp.h"
#include "applications/mvs/tetra/block_tetrahedra.h"
#include "applications/mvs/tetra/part_tetrahedralization.h"

#include "applications/core/math/round_down_scope.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <set>
#include <utility>
#include <vector>

namespace vm {
namespace {

Vector4f v4(float x, float y, float z) { return Vector4f{x, y, z, 0.0f}; }

struct Built {
    SampleStore samples;
    BlockGrid grid;
    PartTetrahedralization tetra;
};

// Runs the whole pipeline in order, from the per-thread states to the merge into b.tetra. The
// first step that fails returns its HRESULT at once and leaves b partly filled.
HRESULT build(Built& b, std::uint32_t n, std::uint32_t seed)
{
    const Vector4f O = v4(0, 0, 0), C = v4(1, 1, 1), kMin = v4(0, 0, 0), kMax = v4(4, 4, 4);
    VM_RETURN_IF_FAILED(prepareBlockThreadStates(b.grid, nullptr, 2));
    VM_RETURN_IF_FAILED(layBaseLattice(b.grid, O, C, kMin, kMax, kMin, kMax, b.samples));
    std::mt19937 rng(seed);
    // Random points keep at least 0.5 away from the faces of the 0 to 4 box.
    std::uniform_real_distribution<float> u(0.5f, 3.5f);
    SampleRecord* list = nullptr;
    for (std::uint32_t i = 0; i < n; ++i) {
        SampleRecord r{u(rng), u(rng), u(rng), 0.05f, kNoLink, i, 0};
        SampleRecord* added;
        VM_RETURN_IF_FAILED(b.samples.append(r, 0.01f, &added));
        // Each new sample goes in front, so the last one appended heads the list. The pointer in
        // list is held across the next append, which must therefore not move records already
        // stored.
        setLinkedSample(*added, list);
        list = added;
    }
    VM_RETURN_IF_FAILED(buildBlockGrid(b.grid, O, C, kMin, kMax));
    VM_RETURN_IF_FAILED(runBlockPass(b.grid, list));
    return mergeBlockTetrahedra(b.tetra, b.grid, kMin, kMax, kMin, kMax);
}

TEST(PartCut, BallOfInsideVotesGivesAClosedOutwardSurface)
{
    for (const std::uint32_t seed : {1u, 2u}) {
        // Declared before everything else in the loop body, so it stays in force until the
        // iteration ends, covering the build, the cut and the checks.
        RoundDownScope roundDown;
        Built b;
        ASSERT_EQ(build(b, 600, seed), S_OK);
        const std::uint64_t n = b.tetra.count;
        ASSERT_GT(n, 100u);
        for (std::uint64_t t = 0; t < n; ++t) {
            float c[3] = {0, 0, 0};
            for (int k = 0; k < 4; ++k) {
                c[0] += b.tetra.vertices[4 * t + k]->x / 4;
                c[1] += b.tetra.vertices[4 * t + k]->y / 4;
                c[2] += b.tetra.vertices[4 * t + k]->z / 4;
            }
            const float d = std::sqrt((c[0] - 2) * (c[0] - 2) + (c[1] - 2) * (c[1] - 2) + (c[2] - 2) * (c[2] - 2));
            TetrahedronVotes& v = b.tetra.records[t].votes;
            // Clears earlier votes first, so a centroid between 0.8 and 1.3 from (2, 2, 2) keeps
            // the defaults. At (2, 2, 2.5) d is 0.5 and the sink gets 32768; at (2, 2, 3.5) d is
            // 1.5 and the source does.
            v = TetrahedronVotes{};
            if (d < 0.8f)
                v.sinkWeight = 8 * 4096;
            else if (d > 1.3f)
                v.sourceWeight = 8 * 4096;
        }
        ASSERT_EQ(weightFacetsForCut(nullptr, b.tetra, kGraphCutConstants, nullptr), S_OK);

        // Nodes 0 to n - 1 are tetrahedra, n is the source and n + 1 the sink. The capacities are
        // copied before the cut runs, so the reference flow rests on what the weighting left.
        std::vector<std::map<std::uint32_t, std::int64_t>> cap(n + 2);
        for (std::uint32_t t = 0; t < n; ++t) {
            const TetrahedronRecord& r = b.tetra.records[t];
            // A neighbour entry holds the tetrahedron index above its two low bits: 23 >> 2 gives
            // tetrahedron 5. Adding instead of assigning keeps parallel facets between the same
            // pair.
            for (int k = 0; k < 4; ++k)
                if (r.neighbour[k] != kNoNeighbour && r.flow.edge[k].capacity)
                    cap[t][r.neighbour[k] >> 2] += r.flow.edge[k].capacity;
            if (r.flow.terminalSide == 1)
                cap[n][t] += r.flow.terminalCapacity;
            else if (r.flow.terminalSide == 2)
                cap[t][n + 1] += r.flow.terminalCapacity;
        }
        const std::int64_t expected =
            testing::edmondsKarp(cap, static_cast<std::uint32_t>(n), static_cast<std::uint32_t>(n + 1));
        // Starts at a value no maximum flow can have, so a result left unwritten fails the
        // comparison.
        std::int64_t flow = -1;
        ASSERT_EQ(cutTetrahedralization(nullptr, b.tetra, kMinComponentSize, &flow), S_OK);
        EXPECT_EQ(flow, expected);
        EXPECT_GT(flow, 0);

        PartSurfaceMesh mesh;
        ASSERT_EQ(extractSurface(nullptr, b.tetra, b.samples, mesh), S_OK);
        ASSERT_GT(mesh.triangles.size(), 0u);
        NonManifoldSplitState state;
        ASSERT_EQ(splitNonManifoldVertices(state, kNonManifoldPassLimit, mesh), S_OK);
        std::set<std::pair<std::uint32_t, std::uint32_t>> edges;
        double volume = 0;
        for (const MeshTriangle& t : mesh.triangles) {
            // Triangle {4, 7, 9} inserts 4-7, 7-9 and 9-4. A failed insert means two triangles run
            // along an edge in the same direction, so their orientations disagree or too many meet
            // there.
            for (int e = 0; e < 3; ++e)
                EXPECT_TRUE(edges.insert({t.v[e], t.v[(e + 1) % 3]}).second);
            const Vector4f& a = mesh.positions[t.v[0]];
            const Vector4f& p = mesh.positions[t.v[1]];
            const Vector4f& q = mesh.positions[t.v[2]];
            // Signed volume of the tetrahedron from the origin to the triangle. Over a closed
            // surface the parts outside cancel, and the sum is positive only if the triangles face
            // outward overall.
            volume += (double(a.x) * (double(p.y) * q.z - double(p.z) * q.y) -
                       double(a.y) * (double(p.x) * q.z - double(p.z) * q.x) +
                       double(a.z) * (double(p.x) * q.y - double(p.y) * q.x)) /
                      6.0;
        }
        // Every directed edge needs its reverse, which leaves no open border.
        for (const auto& [x, y] : edges)
            EXPECT_EQ(edges.count({y, x}), 1u);
        // Something between the inside ball and the outside shell.
        EXPECT_GT(volume, 4.18879 * 0.8 * 0.8 * 0.8 * 0.5);
        // 4.18879 is 4π/3, so the bounds are about 1.07 and 13.8; an inward-facing surface would
        // sum to a negative volume and fail the lower one.
        EXPECT_LT(volume, 4.18879 * 1.3 * 1.3 * 1.3 * 1.5);
    }
}

} // namespace
} // namespace vm
