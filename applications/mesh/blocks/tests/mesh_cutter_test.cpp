#include "applications/mesh/blocks/box_crop_cut.h"
#include "applications/mesh/blocks/mesh_cutter.h"

#include "applications/core/base/memory.h"
#include "applications/mesh/blocks/tests/cut_mesh_fixture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <utility>

namespace vm {
namespace {

using testing_blocks::describe;
using testing_blocks::makeMesh;
using testing_blocks::MeshSpec;

TEST(EdgeCutSlots, EveryCornerOfAnEdgeResolvesToItsFirstCorner)
{
    // Faces 0, 1 and 2 all hold edge (0, 1); face 1 also shares (1, 2) with
    // face 3.
    const std::uint32_t faces[] = {0, 1, 2, 1, 0, 3, 0, 1, 4, 2, 1, 5};
    CountedBuffer<EdgeCutSlot> slots;
    std::uint32_t unique = 0;
    ASSERT_EQ(buildEdgeCutSlots(slots, 6, faces, 4, &unique), S_OK);
    ASSERT_EQ(slots.size(), 13u);
    EXPECT_EQ(unique, 9u);
    EXPECT_EQ(slots[0].owner, 1);
    for (std::uint32_t c : {0u, 3u, 6u})
        EXPECT_EQ(edgeOwnerSlot(slots, c), 0u) << c;
    // The owner points at the latest twin.
    EXPECT_EQ(slots[0].link, 6u);
    EXPECT_EQ(edgeOwnerSlot(slots, 9), edgeOwnerSlot(slots, 1));
    EXPECT_EQ(slots[2].link, kNoSlot);

    const std::uint32_t bad[] = {0, 1, 7};
    EXPECT_EQ(buildEdgeCutSlots(slots, 6, bad, 1, &unique), E_INVALIDARG);
}

// Two triangles sharing the edge (1, 2) on x = 1, with a box whose planes
// run through them.
MeshSpec twoTriangles()
{
    MeshSpec s;
    s.positions = {{0, 0, 0, 1}, {1, -1, 0, 1}, {1, 1, 0, 1}, {2, 0, 0, 1}};
    s.triangles = {{{0, 1, 2}}, {{2, 1, 3}}};
    return s;
}

HRESULT runCutter(MeshCutter& cutter, CutPolicy policy, const MeshDescription& d, const float lo[3], const float hi[3])
{
    VM_RETURN_IF_FAILED(initMeshCutter(cutter, policy, d, nullptr, nullptr));
    BoxClipper clipper;
    for (int k = 0; k < 3; ++k) {
        clipper.boxMin[k] = lo[k];
        clipper.boxMax[k] = hi[k];
    }
    return cutMeshFaces(cutter, clipper);
}

TEST(MeshCutter, SharedEdgeCutOncePerPlane)
{
    const Holder<ITaggedPartMesh> mesh = makeMesh(twoTriangles());
    // y = 0.5 crosses edge (1, 2) once; x from 0.5 to 1.5 crosses nothing
    // else on that edge.
    const float lo[3] = {-1, -2, -1}, hi[3] = {3, 0.5f, 1};
    MeshCutter cutter;
    ASSERT_EQ(runCutter(cutter, CutPolicy::Plain, describe(mesh.get()), lo, hi), S_OK);
    std::map<std::uint32_t, int> uses;
    for (const CutTriangle& t : cutter.triangles)
        for (std::uint32_t v : t.v)
            if (v >= 4)
                ++uses[v];
    // Three new points: on (0, 2), on (1, 2) shared, on (2, 3).
    EXPECT_EQ(cutter.newVertices.size(), 3u);
    const EdgeCutSlot& shared = cutter.edgeSlots[edgeOwnerSlot(cutter.edgeSlots, 1)];
    EXPECT_EQ(shared.count, 1u);
    EXPECT_EQ(uses[shared.cuts[0].vertex] > 0, true);
    std::set<std::uint32_t> facesUsing;
    for (const CutTriangle& t : cutter.triangles)
        for (std::uint32_t v : t.v)
            if (v == shared.cuts[0].vertex)
                facesUsing.insert(t.face);
    EXPECT_EQ(facesUsing, (std::set<std::uint32_t>{0, 1}));
    // Corner 2 of both faces is cut away; no other vertex is flagged.
    EXPECT_EQ(cutter.vertexCutFlag[2], -1);
    EXPECT_EQ(cutter.vertexCutFlag[0] + cutter.vertexCutFlag[1] + cutter.vertexCutFlag[3], 0);
    EXPECT_EQ(cutter.faceCutFlag[0], -1);
    EXPECT_EQ(cutter.faceCutFlag[1], -1);
}

TEST(MeshCutter, EdgeAcrossTwoPlanesKeepsTwoCuts)
{
    const Holder<ITaggedPartMesh> mesh = makeMesh(twoTriangles());
    const float lo[3] = {-1, -0.5f, -1}, hi[3] = {3, 0.5f, 1};
    MeshCutter cutter;
    ASSERT_EQ(runCutter(cutter, CutPolicy::Labelled, describe(mesh.get()), lo, hi), S_OK);
    const EdgeCutSlot& shared = cutter.edgeSlots[edgeOwnerSlot(cutter.edgeSlots, 1)];
    ASSERT_EQ(shared.count, 2u);
    EXPECT_NE(shared.cuts[0].plane, shared.cuts[1].plane);
    EXPECT_NE(shared.cuts[0].vertex, shared.cuts[1].vertex);
}

TEST(MeshCutter, EdgePointFlagsFollowThePolicy)
{
    // Vertex 0 owned, 1 shared, 2 and 3 extra; the plane y = 0.5 cuts the
    // edges (0, 2) owned-extra, (1, 2) shared-extra and (2, 3) extra-extra.
    MeshSpec s = twoTriangles();
    s.owned = 1;
    s.shared = 1;
    const Holder<ITaggedPartMesh> mesh = makeMesh(s);
    const float lo[3] = {-1, -2, -1}, hi[3] = {3, 0.5f, 1};
    struct Expect {
        CutPolicy policy;
        std::uint8_t flags[3][2]; // edges (0, 2), (1, 2), (2, 3): flagA, flagB
    };
    for (const Expect& e :
         {Expect{CutPolicy::Plain, {{0, 0}, {0, 0}, {0, 1}}}, Expect{CutPolicy::Labelled, {{1, 1}, {0, 1}, {0, 1}}}}) {
        MeshCutter cutter;
        ASSERT_EQ(runCutter(cutter, e.policy, describe(mesh.get()), lo, hi), S_OK);
        ASSERT_EQ(cutter.newVertices.size(), 3u);
        for (const CutVertex& v : cutter.newVertices) {
            const int edge = v.position.x < 0.9f ? 0 : v.position.x < 1.1f ? 1 : 2;
            EXPECT_EQ(v.flagA, e.flags[edge][0]) << static_cast<int>(e.policy) << " edge " << edge;
            EXPECT_EQ(v.flagB, e.flags[edge][1]) << static_cast<int>(e.policy) << " edge " << edge;
        }
    }
}

// Lost appends: every allocation of the cut may fail; the cut then answers
// E_OUTOFMEMORY, and a cut that answers S_OK made everything a cut without
// the failure makes (an append dropped on the quiet would leave a triangle
// naming the wrong vertex, or a hole, behind a success).
bool sameCut(const MeshCutter& a, const MeshCutter& b)
{
    if (a.newVertices.size() != b.newVertices.size() || a.triangles.size() != b.triangles.size())
        return false;
    for (std::uint64_t i = 0; i < a.triangles.size(); ++i)
        for (int k = 0; k < 3; ++k)
            if (a.triangles[i].v[k] != b.triangles[i].v[k])
                return false;
    return true;
}

TEST(MeshCutter, EveryFailedAppendStopsTheCut)
{
    MeshSpec s;
    // A strip of 12 triangles across the box's planes.
    for (int i = 0; i <= 6; ++i) {
        s.positions.push_back({static_cast<float>(i) * 0.4f, 0.0f, 0.0f, 1});
        s.positions.push_back({static_cast<float>(i) * 0.4f + 0.2f, 1.0f, 0.1f, 1});
    }
    for (std::uint32_t i = 0; i < 6; ++i) {
        s.triangles.push_back({{2 * i, 2 * i + 2, 2 * i + 1}});
        s.triangles.push_back({{2 * i + 1, 2 * i + 2, 2 * i + 3}});
    }
    const Holder<ITaggedPartMesh> mesh = makeMesh(s);
    const float lo[3] = {0.5f, 0.3f, -1}, hi[3] = {1.7f, 0.6f, 1};
    const MeshDescription d = describe(mesh.get());
    for (CutPolicy policy : {CutPolicy::Plain, CutPolicy::Labelled}) {
        MeshCutter whole;
        ASSERT_EQ(runCutter(whole, policy, d, lo, hi), S_OK);
        int failures = 0;
        for (int after = 0;; ++after) {
            MeshCutter cutter;
            HRESULT hr;
            {
                vm::testing::FailAllocations fail(after);
                hr = runCutter(cutter, policy, d, lo, hi);
            }
            const std::uint64_t stored = 14 + cutter.newVertices.size();
            for (const CutTriangle& t : cutter.triangles)
                for (std::uint32_t v : t.v)
                    ASSERT_LT(v, stored) << "after " << after;
            if (hr == S_OK) {
                // Past the last allocation: the whole cut.
                ASSERT_TRUE(sameCut(cutter, whole)) << "after " << after;
                break;
            }
            ASSERT_EQ(hr, E_OUTOFMEMORY) << "after " << after;
            ++failures;
            ASSERT_LT(after, 10000);
        }
        EXPECT_GT(failures, 4);
    }
    // The operations on top hand out nothing when an append fails.
    const Box box{{0.5f, 0.3f, -1, 1}, {1.7f, 0.6f, 1, 1}};
    Matrix3 identity{};
    identity(0, 0) = identity(1, 1) = identity(2, 2) = 1;
    Holder<ITaggedPartMesh> whole;
    ASSERT_EQ(cutPartMeshAlongBox(&identity, box, mesh.get(), 7, whole.put(), nullptr), S_OK);
    const std::uint32_t wholeTriangles = describe(whole.get()).triangleTotal;
    for (int after = 0;; ++after) {
        Holder<ITaggedPartMesh> out;
        HRESULT hr;
        {
            vm::testing::FailAllocations fail(after);
            hr = cutPartMeshAlongBox(&identity, box, mesh.get(), 7, out.put(), nullptr);
        }
        if (hr == S_OK) {
            ASSERT_TRUE(out);
            EXPECT_EQ(describe(out.get()).triangleTotal, wholeTriangles) << "after " << after;
            break;
        }
        EXPECT_EQ(hr, E_OUTOFMEMORY);
        EXPECT_FALSE(out) << "after " << after;
        ASSERT_LT(after, 10000);
    }
    // The textured crop: its texture appends fail the same way.
    std::vector<TextureUv> uvs;
    for (const Float4& p : s.positions)
        uvs.push_back({p.x, p.y});
    const CutUvInput uv{static_cast<std::uint32_t>(uvs.size()), uvs.data(), d.triangles};
    Holder<ITaggedPartMesh> cropped;
    CutUvMap wholeMap;
    ASSERT_EQ(cropPartMeshToBox(nullptr, box, mesh.get(), &uv, cropped.put(), &wholeMap), S_OK);
    for (int after = 0;; ++after) {
        Holder<ITaggedPartMesh> out;
        CutUvMap map;
        HRESULT hr;
        {
            vm::testing::FailAllocations fail(after);
            hr = cropPartMeshToBox(nullptr, box, mesh.get(), &uv, out.put(), &map);
        }
        if (hr == S_OK) {
            // Every corner's UV is its vertex's (x, y), as the map says.
            const MeshDescription m = describe(out.get());
            ASSERT_EQ(map.triangles.size(), m.triangleTotal);
            EXPECT_EQ(map.uvs.size(), wholeMap.uvs.size()) << "after " << after;
            for (std::uint32_t t = 0; t < m.triangleTotal; ++t)
                for (int k = 0; k < 3; ++k) {
                    const TextureUv& q = map.uvs[map.triangles[t].uv[k]];
                    const Float4& p = m.positions[m.triangles[3 * t + k]];
                    EXPECT_NEAR(q.u, p.x, 1e-5f) << "after " << after;
                    EXPECT_NEAR(q.v, p.y, 1e-5f) << "after " << after;
                }
            break;
        }
        EXPECT_EQ(hr, E_OUTOFMEMORY);
        EXPECT_FALSE(out) << "after " << after;
        EXPECT_EQ(map.triangles.size(), 0u);
        ASSERT_LT(after, 10000);
    }
}

// The outside remainder: the fan of the inside polygon and the outside
// triangles of one face must cover it exactly, in its orientation: every
// piece turns the face's way, the areas add up to the face's, and every
// inner edge is met once in each direction.
void expectExactCover(const Float4 corners[3], const Box& box, const char* what)
{
    MeshSpec s;
    s.positions = {corners[0], corners[1], corners[2]};
    s.triangles = {{{0, 1, 2}}};
    const Holder<ITaggedPartMesh> mesh = makeMesh(s);
    Matrix3 identity{};
    identity(0, 0) = identity(1, 1) = identity(2, 2) = 1;
    Holder<ITaggedPartMesh> out;
    ASSERT_EQ(cutPartMeshAlongBox(&identity, box, mesh.get(), 5, out.put(), nullptr), S_OK) << what;
    const MeshDescription in = describe(mesh.get());
    const MeshDescription d = describe(out.get());
    using namespace testing_blocks;
    const Vec3 normal = cross(sub(at(in, 1), at(in, 0)), sub(at(in, 2), at(in, 0)));
    const double faceArea2 = length(normal);
    double sum = 0;
    std::map<std::pair<std::uint32_t, std::uint32_t>, int> directed;
    for (std::uint32_t t = 0; t < d.triangleTotal; ++t) {
        const double a = signedArea2(d, t, normal);
        EXPECT_GT(a, 0.0) << what << " triangle " << t;
        sum += a;
        for (int k = 0; k < 3; ++k)
            ++directed[{d.triangles[3 * t + k], d.triangles[3 * t + (k + 1) % 3]}];
    }
    EXPECT_NEAR(sum, faceArea2, 1e-5 * faceArea2) << what;
    // Inner edges once each way; the rest lie on the face's outline.
    for (const auto& [edge, n] : directed) {
        EXPECT_EQ(n, 1) << what;
        if (directed.count({edge.second, edge.first}))
            continue;
        const Vec3 a = at(d, edge.first), b = at(d, edge.second);
        bool onOutline = false;
        for (int k = 0; k < 3; ++k) {
            const Vec3 p = at(in, k), q = at(in, (k + 1) % 3);
            const Vec3 e = sub(q, p);
            const double da = length(cross(sub(a, p), e)) / length(e), db = length(cross(sub(b, p), e)) / length(e);
            onOutline = onOutline || (da < 1e-5 && db < 1e-5);
        }
        EXPECT_TRUE(onOutline) << what << " edge " << edge.first << "-" << edge.second;
    }
}

struct RemainderCase {
    const char* name;
    Box box;
};

TEST(OutsideRemainder, CoversTheFaceInEveryConfiguration)
{
    // The face lies in z = 0.25 x + 0.1 y; the boxes reach through it.
    const Float4 face[3] = {{0, 0, 0, 1}, {4, 0, 1, 1}, {0, 4, 0.4f, 1}};
    const RemainderCase cases[] = {
        {"one corner cut off", {{-1, -1, -5, 1}, {3, 3, 5, 1}}},
        {"two corners cut off", {{-1, -1, -5, 1}, {1, 1, 5, 1}}},
        {"slab across the face", {{1, -1, -5, 1}, {2, 5, 5, 1}}},
        {"box edge inside, one corner kept", {{-1, -1, -5, 1}, {2.5f, 0.8f, 5, 1}}},
        {"box edge inside, two corners kept", {{-1, -1, -5, 1}, {5, 5, 0.5f, 1}}},
        {"window inside the face", {{0.5f, 0.5f, -5, 1}, {1.5f, 1.5f, 5, 1}}},
        {"window on one edge", {{1, -1, -5, 1}, {2, 1, 5, 1}}},
        {"window on the hypotenuse", {{1.5f, 1.5f, -5, 1}, {3, 3, 5, 1}}},
        {"box corner pierces the face", {{0.5f, 0.5f, 0.3f, 1}, {5, 5, 5, 1}}},
        {"hexagon: all edges twice", {{0.4f, 0.4f, -5, 1}, {3.4f, 3.4f, 5, 1}}},
        {"corner region through all planes", {{0.2f, 0.3f, 0.05f, 1}, {1.2f, 1.1f, 0.4f, 1}}},
        // Boxes whose fixed pattern folds over (an interior point on the
        // wrong side of a pattern's diagonal).
        {"folding pattern near C2",
         {{0.230898678f, 1.77266359f, 0.14113301f, 1}, {2.48943472f, 3.99698186f, 0.413375229f, 1}}},
        {"folding pattern near C1",
         {{2.1894474f, 0.474906147f, -0.332924783f, 1}, {4.04112148f, 1.45087421f, 0.608734608f, 1}}},
    };
    for (const RemainderCase& c : cases)
        expectExactCover(face, c.box, c.name);

    // Boxes drawn at random around the face: many of them give polygons
    // whose fixed patterns fold (the nearest-entry ring of a window inside
    // the face, the pivot of a kept corner); the cover must hold anyway.
    std::mt19937 random(17);
    std::uniform_real_distribution<float> at(-0.5f, 4.5f), size(0.05f, 3.0f), z(-0.5f, 1.5f);
    for (int i = 0; i < 400; ++i) {
        const float x0 = at(random), y0 = at(random), z0 = z(random);
        const Box box{{x0, y0, z0, 1}, {x0 + size(random), y0 + size(random), z0 + size(random) * 0.5f, 1}};
        expectExactCover(face, box, "random box");
        if (::testing::Test::HasFailure())
            break;
    }
}

TEST(OutsideRemainder, PatternHelpers)
{
    MeshCutter cutter;
    const Float4 positions[] = {{0, 0, 0, 1}, {1, 0, 0, 1}, {0, 1, 0, 1}, {0.9f, 0.1f, 0, 1}, {0.2f, 0.2f, 0, 1}};
    cutter.positions = positions;
    cutter.newVertexBase = 5;
    cutter.entries[0] = {3, kEntryEdge, 1, 0.9f, 0};
    cutter.entries[1] = {4, kEntryInterior, 0, 0.2f, 0.2f};
    cutter.entries[2] = {2, kEntryCorner, 6, 0, 1};
    cutter.entries[3] = {3, kEntryEdge, 1, 0.5f, 0};
    // Nearest to vertex 0: entry 1 (0.2, 0.2); ties keep the first.
    EXPECT_EQ(nearestPolygonEntry(cutter, 0, 3), 1);
    EXPECT_EQ(nearestPolygonEntry(cutter, 3, 4), 0);
    EXPECT_EQ(nearestPolygonEntry(cutter, 0, 0), -1);
    // Edge 0 is touched, the corner C2 (mask 6) touches none by the table.
    EXPECT_EQ(firstUntouchedEdge(cutter, 4), 1);
    // The run on edge 0 wraps from entry 3 to entry 0.
    rotateEntriesToEdge(cutter, 0, 4);
    EXPECT_EQ(cutter.rotated[0].s, 0.5f);
    EXPECT_EQ(cutter.rotated[1].s, 0.9f);
}

} // namespace
} // namespace vm
