/*
 * Builds small tetrahedralisations by hand, labels each tetrahedron inside or outside, and checks
 * the triangle mesh that extractSurface makes of the boundary. No cut is computed: the labels are
 * written straight into the flow state that the extraction reads. The first test covers every
 * labelling of two tetrahedra with a shared face, looking at counts, volume, closedness and the
 * data carried to the vertices. The second uses many separate tetrahedra and several team sizes to
 * pin down the triangle order. Both read the vertex number of a sample back through
 * surfaceVertexIndex, which is meaningful only after the extraction.
 */
#include "applications/mvs/surface/surface_extraction.h"

#include "applications/core/tasks/parallel.h"
#include "applications/mvs/surface/graph_cut.h"
#include "applications/mvs/tetra/tetra_predicates.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <map>
#include <set>
#include <utility>

namespace vm {
namespace {

// Two positively oriented tetrahedra sharing the face (p0, p2, p1) (face 3
// of both), and a sixth sample no tetrahedron uses.
struct TwoTetrahedra {
    SampleStore samples;
    PartTetrahedralization tetra;

    TwoTetrahedra(std::uint8_t label0, std::uint8_t label1)
    {
        const float p[6][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, -1}, {5, 5, 5}};
        SampleRecord* rec[6];
        for (std::uint32_t i = 0; i < 6; ++i) {
            // Each sample gets its own weight, code and radius derived from i, so a vertex that
            // took the data of another sample would show.
            const SampleRecord r{p[i][0], p[i][1], p[i][2], 0.5f + i, kNoLink, 100 + i, 7};
            // EXPECT and not ASSERT, because a fatal assertion returns from the function and
            // cannot be used in a constructor.
            EXPECT_EQ(samples.append(r, 0.25f * i, &rec[i]), S_OK);
        }
        EXPECT_EQ(tetra.vertices.reallocate(8), S_OK);
        EXPECT_EQ(tetra.records.reallocate(2), S_OK);
        tetra.count = 2;
        // The fourth corner of the second tetrahedron is below the shared face, so its first two
        // corners are swapped to keep the orientation positive.
        const int corners[2][4] = {{0, 2, 1, 3}, {2, 0, 1, 4}};
        for (int t = 0; t < 2; ++t) {
            for (int c = 0; c < 4; ++c)
                tetra.vertices[4 * t + c] = rec[corners[t][c]];
            const float* q[4];
            for (int c = 0; c < 4; ++c)
                q[c] = &rec[corners[t][c]]->x;
            EXPECT_EQ(orientSign(q[0], q[1], q[2], q[3]), 1);
            tetra.records[t] = TetrahedronRecord{};
            for (int k = 0; k < 4; ++k)
                tetra.records[t].neighbour[k] = kNoNeighbour;
            tetra.records[t].flow = TetrahedronFlow{};
        }
        // Neighbours are stored as 4 * tetrahedron + face, here 7 and 3, and must point at each
        // other.
        tetra.records[0].neighbour[3] = 1 * 4 + 3;
        tetra.records[1].neighbour[3] = 0 * 4 + 3;
        // Set after the loop, which resets the flow of each record and would wipe the label.
        tetra.records[0].flow.state = label0 | kVisited;
        tetra.records[1].flow.state = label1 | kVisited;
    }
};

// Sum of a · (b × c) / 6 over the triangles: the enclosed volume for a closed mesh, positive when
// it faces outward.
double signedVolume(const PartSurfaceMesh& mesh)
{
    double v = 0;
    for (const MeshTriangle& t : mesh.triangles) {
        const Vector4f& a = mesh.positions[t.v[0]];
        const Vector4f& b = mesh.positions[t.v[1]];
        const Vector4f& c = mesh.positions[t.v[2]];
        v += (double(a.x) * (double(b.y) * c.z - double(b.z) * c.y) - double(a.y) * (double(b.x) * c.z - double(b.z) * c.x) +
              double(a.z) * (double(b.x) * c.y - double(b.y) * c.x)) /
             6.0;
    }
    return v;
}

// Every directed edge once, and its reverse once.
void expectClosed(const PartSurfaceMesh& mesh)
{
    std::set<std::pair<std::uint32_t, std::uint32_t>> edges;
    for (const MeshTriangle& t : mesh.triangles)
        for (int e = 0; e < 3; ++e)
            EXPECT_TRUE(edges.insert({t.v[e], t.v[(e + 1) % 3]}).second);
    for (const auto& [a, b] : edges)
        EXPECT_EQ(edges.count({b, a}), 1u);
}

TEST(SurfaceExtraction, InsideTetrahedraGiveAClosedOutwardSurface)
{
    // Each tetrahedron has volume 1/6. Two inside ones have 8 faces, less the shared face on both
    // sides, which leaves 6 triangles on 5 vertices.
    struct Case {
        std::uint8_t label0, label1;
        std::uint64_t triangles, vertices;
        double volume;
    } cases[] = {
        {kLabelInside, kLabelOutside, 4, 4, 1.0 / 6},  // the shared face once, from the inside one
        {kLabelOutside, kLabelInside, 4, 4, 1.0 / 6},
        {kLabelInside, kLabelInside, 6, 5, 2.0 / 6},   // no triangle for the shared face
        {kLabelOutside, kLabelOutside, 0, 0, 0.0},     // an empty mesh
    };
    for (const Case& c : cases) {
        TwoTetrahedra two(c.label0, c.label1);
        PartSurfaceMesh mesh;
        ASSERT_EQ(extractSurface(nullptr, two.tetra, two.samples, mesh), S_OK);
        EXPECT_EQ(mesh.triangles.size(), c.triangles);
        ASSERT_EQ(mesh.positions.size(), c.vertices);
        ASSERT_EQ(mesh.vertices.size(), c.vertices);
        EXPECT_NEAR(signedVolume(mesh), c.volume, 1e-6);
        expectClosed(mesh);
        // The unused sample gets no vertex; the used ones keep their order
        // and carry their data.
        EXPECT_EQ(surfaceVertexIndex(two.samples[5]), 0xFFFFFFFFu);
        // Vertex numbers must rise without gaps in sample order. With only the second tetrahedron
        // inside, samples 0, 1, 2 and 4 are used, so sample 3 is skipped and sample 4 becomes
        // vertex 3.
        std::uint32_t expected = 0;
        for (std::uint32_t i = 0; i < 5; ++i) {
            const std::uint32_t j = surfaceVertexIndex(two.samples[i]);
            if (j == 0xFFFFFFFFu)
                continue;
            EXPECT_EQ(j, expected++);
            EXPECT_EQ(mesh.positions[j].x, two.samples[i].x);
            EXPECT_EQ(mesh.positions[j].w, 0.5f + i);
            EXPECT_EQ(mesh.vertices[j].code, static_cast<std::int32_t>(100 + i));
            EXPECT_EQ(mesh.vertices[j].levelCode, 7u);
            EXPECT_EQ(mesh.vertices[j].radius, 0.25f * i);
            EXPECT_EQ(mesh.vertices[j].cameraCount, 0u);
        }
    }
}

// Many separate tetrahedra, every third outside, over several runs of the
// parallel loops: the triangles come in tetrahedron order, face by face,
// whatever the team, so that the mesh is the same on every run.
TEST(SurfaceExtraction, TrianglesFollowTheTetrahedraWhateverTheTeam)
{
    constexpr std::uint64_t kCount = 70000;
    const float corner[4][3] = {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}, {0, 0, 1}};
    for (const int threads : {1, 3, 8}) {
        SCOPED_TRACE(threads);
        SampleStore samples;
        PartTetrahedralization tetra;
        ASSERT_EQ(tetra.vertices.reallocate(4 * kCount), S_OK);
        ASSERT_EQ(tetra.records.reallocate(kCount), S_OK);
        tetra.count = kCount;
        for (std::uint64_t t = 0; t < kCount; ++t) {
            for (int c = 0; c < 4; ++c) {
                // Each tetrahedron has four samples of its own and sits in a grid 256 wide with
                // step 2, so the unit-sized shapes do not touch. Number 257 is shifted by 2 in
                // both x and y.
                const SampleRecord r{corner[c][0] + 2.0f * float(t % 256), corner[c][1] + 2.0f * float(t / 256),
                                     corner[c][2], 0.0f, kNoLink, std::uint32_t(t), 0};
                ASSERT_EQ(samples.append(r, 0.0f, &tetra.vertices[4 * t + c]), S_OK);
            }
            tetra.records[t] = TetrahedronRecord{};
            for (int k = 0; k < 4; ++k)
                tetra.records[t].neighbour[k] = kNoNeighbour;
            tetra.records[t].flow = TetrahedronFlow{};
            tetra.records[t].flow.state = std::uint8_t((t % 3 == 2 ? kLabelOutside : kLabelInside) | kVisited);
        }
        PartSurfaceMesh mesh;
        {
            // The team size applies to the extraction only and ends with this block.
            const ParallelTeamScope team{ParallelTeam(threads)};
            ASSERT_EQ(extractSurface(nullptr, tetra, samples, mesh), S_OK);
        }
        // 70000 / 3 is 23333 outside, which leaves 46667 inside. Without neighbours each shows all
        // four faces, 186668 triangles in all.
        ASSERT_EQ(mesh.triangles.size(), 4 * (kCount - kCount / 3));
        // Runs over the mesh triangles and moves on only for inside tetrahedra, so one missing or
        // misplaced triangle makes the comparison fail from there on.
        std::uint64_t next = 0;
        for (std::uint64_t t = 0; t < kCount; ++t) {
            if (t % 3 == 2)
                continue;
            for (int k = 0; k < 4; ++k, ++next)
                for (int c = 0; c < 3; ++c)
                    ASSERT_EQ(mesh.triangles[next].v[c],
                              surfaceVertexIndex(*tetra.vertices[4 * t + kTetraFaces[k][c]]))
                        << "tetrahedron " << t << " face " << k;
        }
    }
}

} // namespace
} // namespace vm
