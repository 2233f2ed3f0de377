/*
 * Checks cropping a part mesh to a box and cutting it along one, on a small sloped grid whose
 * areas, vertices and groups can be worked out by hand. A test builds a mesh through the shared
 * fixture, runs one or both operations, then reads the result back as a description and compares
 * it with the source. The fixture's keys and tags carry most of the proof: a kept vertex has key
 * space 100 and its source number as index, and a triangle's tag is its source triangle number.
 * Crop calls without a turn pass a null matrix, while cut calls pass an identity.
 */
#include "applications/mesh/blocks/box_crop_cut.h"

#include "applications/mesh/blocks/point_transforms.h"
#include "applications/mesh/blocks/tests/cut_mesh_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <set>

namespace vm {
namespace {

using testing_blocks::describe;
using testing_blocks::makeMesh;
using testing_blocks::MeshSpec;

// A 4 x 4 grid of squares in z = 0.1 x (two triangles each) on [0, 4]^2.
MeshSpec grid(std::uint32_t owned = 0xFFFFFFFFu, std::uint32_t shared = 0, std::uint32_t ownTriangles = 0xFFFFFFFFu)
{
    MeshSpec s;
    // Row by row, so vertex number 5 * j + i sits at x = i, y = j; the group tests rely on this to
    // place whole rows in one group.
    for (int j = 0; j <= 4; ++j)
        for (int i = 0; i <= 4; ++i)
            s.positions.push_back({static_cast<float>(i), static_cast<float>(j), 0.1f * static_cast<float>(i), 1});
    for (std::uint32_t j = 0; j < 4; ++j)
        for (std::uint32_t i = 0; i < 4; ++i) {
            const std::uint32_t a = 5 * j + i;
            // Both triangles use the diagonal from a to a + 6. For i = 1, j = 2, a is 11 and the
            // pair is (11, 12, 17) and (11, 17, 16). Cuts across a diagonal must therefore give
            // one vertex used by two triangles.
            s.triangles.push_back({{a, a + 1, a + 6}});
            s.triangles.push_back({{a, a + 6, a + 5}});
        }
    s.owned = owned;
    s.shared = shared;
    s.ownTriangles = ownTriangles;
    return s;
}

// Combines a rotation about z with one about x, angles in degrees. The entries not assigned below
// stay zero through the empty initialisers.
Matrix3 turn(double degreesZ, double degreesX)
{
    const double a = degreesZ * 3.14159265358979323846 / 180, b = degreesX * 3.14159265358979323846 / 180;
    Matrix3 z{}, x{}, r{};
    z(0, 0) = std::cos(a), z(0, 1) = -std::sin(a), z(1, 0) = std::sin(a), z(1, 1) = std::cos(a), z(2, 2) = 1;
    x(0, 0) = 1, x(1, 1) = std::cos(b), x(1, 2) = -std::sin(b), x(2, 1) = std::sin(b), x(2, 2) = std::cos(b);
    multiplyMatrix3(z, x, r);
    return r;
}

Matrix3 identity()
{
    Matrix3 m{};
    m(0, 0) = m(1, 1) = m(2, 2) = 1;
    return m;
}

// Sums half the length of each triangle's cross product. The areas are unsigned, so a flipped
// triangle still adds its size, and a hole or an overlap shows up as a difference from the
// expected sum.
double totalArea(const MeshDescription& d)
{
    using namespace testing_blocks;
    double sum = 0;
    for (std::uint32_t t = 0; t < d.triangleTotal; ++t) {
        const std::uint32_t* c = d.triangles + 3 * t;
        sum += 0.5 * length(cross(sub(at(d, c[1]), at(d, c[0])), sub(at(d, c[2]), at(d, c[0]))));
    }
    return sum;
}

TEST(BoxCropCut, BoxHoldingEverythingCopiesTheMesh)
{
    // 20 owned and 3 shared vertices leave 25 - 23 = 2 extra; 24 of the 32 triangles are the
    // part's own. Three non-empty groups let the copy be checked for its group sizes too.
    const Holder<ITaggedPartMesh> mesh = makeMesh(grid(20, 3, 24));
    const MeshDescription in = describe(mesh.get());
    const Box box{{-1, -1, -1, 1}, {5, 5, 5, 1}};
    const Matrix3 id = identity();
    // The first pass crops, the second cuts. With nothing outside the box both must give the same
    // result.
    for (int cut = 0; cut < 2; ++cut) {
        Holder<ITaggedPartMesh> out;
        ASSERT_EQ(cut ? cutPartMeshAlongBox(&id, box, mesh.get(), 9, out.put(), nullptr)
                      : cropPartMeshToBox(nullptr, box, mesh.get(), nullptr, out.put(), nullptr),
                  S_OK);
        const MeshDescription d = describe(out.get());
        EXPECT_EQ(d.vertexTotal, in.vertexTotal);
        EXPECT_EQ(d.owned.count, 20u);
        EXPECT_EQ(d.shared.count, 3u);
        EXPECT_EQ(d.extra.count, 2u);
        EXPECT_EQ(d.ownTriangles.count, 24u);
        ASSERT_EQ(d.triangleTotal, in.triangleTotal);
        // A byte comparison demands the same order and the same bits, not just close values: 16
        // bytes for a position, 12 for a key and 12 for the three corners of a triangle.
        EXPECT_EQ(std::memcmp(d.positions, in.positions, 16 * in.vertexTotal), 0);
        EXPECT_EQ(std::memcmp(d.keys, in.keys, 12 * in.vertexTotal), 0);
        EXPECT_EQ(std::memcmp(d.triangles, in.triangles, 12 * in.triangleTotal), 0);
        for (std::uint32_t t = 0; t < d.triangleTotal; ++t)
            EXPECT_EQ(d.triangleTags[t], t);
        // The fixture places the mesh at origin (10, 20, 30), which the result has to carry over.
        EXPECT_EQ(out->getOrigin()[2], 30.0);
    }
}

TEST(BoxCropCut, BoxMissingTheMeshEmptiesTheCropAndKeepsTheCut)
{
    const Holder<ITaggedPartMesh> mesh = makeMesh(grid());
    const Box box{{10, 10, 10, 1}, {11, 11, 11, 1}};
    const Matrix3 id = identity();
    Holder<ITaggedPartMesh> crop, cut;
    // An empty result is a success, not an error: the crop returns S_OK and a mesh with no
    // triangles or vertices.
    ASSERT_EQ(cropPartMeshToBox(nullptr, box, mesh.get(), nullptr, crop.put(), nullptr), S_OK);
    EXPECT_EQ(describe(crop.get()).triangleTotal, 0u);
    EXPECT_EQ(describe(crop.get()).vertexTotal, 0u);
    ASSERT_EQ(cutPartMeshAlongBox(&id, box, mesh.get(), 9, cut.put(), nullptr), S_OK);
    EXPECT_EQ(describe(cut.get()).triangleTotal, 32u);
    EXPECT_EQ(describe(cut.get()).vertexTotal, 25u);
}

TEST(BoxCropCut, CropKeepsTheInsideWithSharedCutVertices)
{
    const Holder<ITaggedPartMesh> mesh = makeMesh(grid());
    // x from 0.5 to 2.5 (a corner at x = 2.5 would be outside, one at
    // x = 0.5 inside), y from 1.5 to 3.
    const Box box{{0.5f, 1.5f, -1, 1}, {2.5f, 3.0f, 1, 1}};
    Holder<ITaggedPartMesh> out;
    ASSERT_EQ(cropPartMeshToBox(nullptr, box, mesh.get(), nullptr, out.put(), nullptr), S_OK);
    const MeshDescription d = describe(out.get());
    // The z range of the box cuts nothing, as the grid's z runs from 0 to 0.4. The 2.0 by 1.5
    // window is stretched by the slope, sqrt(1 + 0.1 * 0.1), giving about 3.015.
    EXPECT_NEAR(totalArea(d), 2.0 * 1.5 * std::sqrt(1.01), 1e-5);
    std::set<std::tuple<float, float, float>> places;
    for (std::uint32_t v = 0; v < d.vertexTotal; ++v) {
        // The insert fails when an equal position is already there, which would mean that two
        // triangles sharing a cut edge each made their own vertex.
        EXPECT_TRUE(places.insert({d.positions[v].x, d.positions[v].y, d.positions[v].z}).second)
            << "vertex " << v << " made twice";
        EXPECT_GE(d.positions[v].x, 0.5f - 1e-6f);
        EXPECT_LE(d.positions[v].x, 2.5f + 1e-6f);
        if (d.keys[v].space == kCropVertexLabel) {
            EXPECT_EQ(d.keys[v].value, 0);
        } else {
            EXPECT_EQ(d.keys[v].space, 100u);
        }
    }
    // Every triangle keeps its source; the cut ones carry their face.
    for (std::uint32_t t = 0; t < d.triangleTotal; ++t)
        EXPECT_LT(d.triangleTags[t], 32u);
    // Kept vertices: the grid points inside (x in 1, 2; y in 2, 3) and none
    // that no triangle uses.
    std::uint32_t kept = 0;
    for (std::uint32_t v = 0; v < d.vertexTotal; ++v)
        kept += d.keys[v].space == 100 ? 1 : 0;
    // These are source vertices 11, 12, 16 and 17. The last two have y = 3, exactly on the box's
    // upper face, and must still come back as kept vertices rather than as cut ones.
    EXPECT_EQ(kept, 4u);
}

TEST(BoxCropCut, CropCutsTheUvMapAlongAndClampsIt)
{
    const Holder<ITaggedPartMesh> mesh = makeMesh(grid());
    std::vector<TextureUv> uvs;
    for (int j = 0; j <= 4; ++j)
        for (int i = 0; i <= 4; ++i)
            uvs.push_back({0.25f * static_cast<float>(i), 0.25f * static_cast<float>(j)});
    // One unused coordinate far away widens the clamp bounds but is dropped.
    uvs.push_back({7, 7});
    const MeshDescription in = describe(mesh.get());
    // The mesh's own corner list doubles as the UV corner list, so a corner's UV index equals its
    // vertex number. Each UV is 0.25 times the vertex's x and y; being linear, that relation must
    // also hold at points interpolated along an edge.
    const CutUvInput uv{static_cast<std::uint32_t>(uvs.size()), uvs.data(), in.triangles};
    const Matrix3 r = turn(30, 20);
    // The box in the turned frame around the turned centre of the grid.
    Float4 centre{2, 2, 0.2f, 1};
    // The box is given in the turned frame, so its centre has to go through the same matrix that
    // is passed to the crop.
    transformPointsByMatrix3(r, 1, &centre);
    const Box box{{centre.x - 1.1f, centre.y - 0.9f, centre.z - 1, 1},
                  {centre.x + 0.8f, centre.y + 1.2f, centre.z + 1, 1}};
    Holder<ITaggedPartMesh> out;
    CutUvMap map;
    ASSERT_EQ(cropPartMeshToBox(&r, box, mesh.get(), &uv, out.put(), &map), S_OK);
    const MeshDescription d = describe(out.get());
    // The map has one entry per output triangle, in the same order, so t and k address the same
    // corner in both.
    ASSERT_EQ(map.triangles.size(), d.triangleTotal);
    for (std::uint32_t t = 0; t < d.triangleTotal; ++t)
        for (int k = 0; k < 3; ++k) {
            const std::uint32_t u = map.triangles[t].uv[k];
            ASSERT_LT(u, map.uvs.size());
            const Float4& p = d.positions[d.triangles[3 * t + k]];
            // The result's positions are in the source frame although the box was not, which is
            // why the plain 0.25 factor still applies.
            EXPECT_NEAR(map.uvs[u].u, 0.25f * p.x, 1e-5f);
            EXPECT_NEAR(map.uvs[u].v, 0.25f * p.y, 1e-5f);
            EXPECT_GE(map.uvs[u].u, 0.0f);
            // The upper bound is 7 and not 1 because the clamp range comes from all the input
            // coordinates, including the unused one.
            EXPECT_LE(map.uvs[u].u, 7.0f);
        }
    for (const TextureUv& p : map.uvs)
        EXPECT_NE(p.u, 7.0f);
}

// Drifting vertices: with a matrix, the vertices no cut made come back bit
// for bit; only the new ones are turned back.
TEST(BoxCropCut, KeptVerticesKeepTheirBitsUnderAMatrix)
{
    const Holder<ITaggedPartMesh> mesh = makeMesh(grid());
    const MeshDescription in = describe(mesh.get());
    const Matrix3 r = turn(30, 20);
    Float4 centre{2, 2, 0.2f, 1};
    transformPointsByMatrix3(r, 1, &centre);
    const Box box{{centre.x - 1.3f, centre.y - 0.7f, centre.z - 1, 1},
                  {centre.x + 0.9f, centre.y + 1.1f, centre.z + 1, 1}};
    for (int cut = 0; cut < 2; ++cut) {
        Holder<ITaggedPartMesh> out;
        CountedBuffer<CutVertexOrigin> origins;
        ASSERT_EQ(cut ? cutPartMeshAlongBox(&r, box, mesh.get(), 77, out.put(), &origins)
                      : cropPartMeshToBox(&r, box, mesh.get(), nullptr, out.put(), nullptr),
                  S_OK);
        const MeshDescription d = describe(out.get());
        std::uint32_t kept = 0, made = 0;
        for (std::uint32_t v = 0; v < d.vertexTotal; ++v) {
            // The key index is the source vertex number, so it finds the position to compare with
            // even if the vertex has moved to another slot.
            if (d.keys[v].space == 100) {
                ++kept;
                EXPECT_EQ(std::memcmp(&d.positions[v], &in.positions[d.keys[v].index], sizeof(Float4)), 0)
                    << "vertex " << v;
                if (cut) {
                    EXPECT_EQ(origins[v].sourceVertex, d.keys[v].index);
                }
                continue;
            }
            ++made;
            // New vertices lie on the box surface in the turned frame.
            Float4 p = d.positions[v];
            // Works on a copy, in place. Turning the new vertex back and then forward again costs
            // some rounding, hence the 1e-5 margin.
            transformPointsByMatrix3(r, 1, &p);
            EXPECT_GE(p.x, box.min.x - 1e-5f);
            EXPECT_LE(p.x, box.max.x + 1e-5f);
            if (cut) {
                EXPECT_EQ(d.keys[v].space, 77u);
                // A made vertex has no source vertex, so its origin names the source face instead,
                // one of the 32.
                EXPECT_EQ(origins[v].sourceVertex, kNoSlot);
                EXPECT_LT(origins[v].sourceFace, 32u);
            }
        }
        // Makes sure that both branches of the loop above were really taken.
        EXPECT_GT(kept, 0u);
        EXPECT_GT(made, 0u);
        if (cut) {
            // A cut only divides: all 25 source vertices remain and the area is unchanged. Neither
            // holds for the crop.
            EXPECT_EQ(kept, in.vertexTotal);
            EXPECT_NEAR(totalArea(d), totalArea(in), 1e-5 * totalArea(in));
        }
    }
}

TEST(BoxCropCut, CutLabelsNewVerticesAndLeavesNewTrianglesWithoutSource)
{
    // Rows 0 to 2 are owned, row 3 is shared and row 4 is extra; triangles 0 to 19 are own and 20
    // to 31 are not.
    const Holder<ITaggedPartMesh> mesh = makeMesh(grid(15, 5, 20));
    const Matrix3 id = identity();
    const Box box{{0.5f, 0.5f, -1, 1}, {2.5f, 2.5f, 1, 1}};
    Holder<ITaggedPartMesh> out;
    ASSERT_EQ(cutPartMeshAlongBox(&id, box, mesh.get(), 4242, out.put(), nullptr), S_OK);
    const MeshDescription d = describe(out.get());
    std::set<std::uint32_t> ordinals;
    for (std::uint32_t v = 0; v < d.vertexTotal; ++v)
        if (d.keys[v].space == 4242) {
            EXPECT_EQ(d.keys[v].value, 0);
            ordinals.insert(d.keys[v].index);
        }
    // Has to stop the test here, since the next check reads the last element of the set.
    ASSERT_FALSE(ordinals.empty());
    // Proves that the ordinals run from 0 without a gap: {0, 1, 2} gives 2 + 1 = 3 entries, while
    // {0, 2} would give 3 against 2.
    EXPECT_EQ(*ordinals.rbegin() + 1, ordinals.size());
    // Own triangles first, the others after them, each group's new ones
    // without a source.
    const MeshDescription in = describe(mesh.get());
    for (std::uint32_t t = 0; t < d.triangleTotal; ++t) {
        const std::uint32_t tag = d.triangleTags[t];
        if (tag == kNoTag)
            continue;
        // Both sides must agree: a triangle tagged 19 has to lie in the own range, one tagged 20
        // behind it.
        EXPECT_EQ(t < d.ownTriangles.count, tag < 20u) << t;
        // A triangle that still has a tag is uncut, so its corners are the source's, in the same
        // order. They are compared by key index, as vertex numbers may shift when new vertices
        // join a group.
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(d.keys[d.triangles[3 * t + k]].index, in.triangles[3 * tag + k]);
    }
    EXPECT_NEAR(totalArea(d), totalArea(in), 1e-5 * totalArea(in));
}

TEST(BoxCropCut, HalfOpenBoxAtTheUpperFace)
{
    // A triangle with one corner exactly on max.x and one on min.x: it is
    // not inside by classification, yet the closed clip keeps it whole.
    MeshSpec s;
    s.positions = {{0, 0, 0, 1}, {1, 0.5f, 0, 1}, {0.5f, 1, 0, 1}};
    s.triangles = {{{0, 1, 2}}};
    const Holder<ITaggedPartMesh> mesh = makeMesh(s);
    const Box box{{0, 0, -1, 1}, {1, 2, 1, 1}};
    Holder<ITaggedPartMesh> out;
    ASSERT_EQ(cropPartMeshToBox(nullptr, box, mesh.get(), nullptr, out.put(), nullptr), S_OK);
    const MeshDescription d = describe(out.get());
    EXPECT_EQ(d.triangleTotal, 1u);
    EXPECT_EQ(d.vertexTotal, 3u);
    // Every corner at or above max.x: nothing is left.
    const Box beyond{{-1, -1, -1, 1}, {0, 2, 1, 1}};
    // The corners have x = 0, 1 and 0.5 and max.x is 0, so the triangle only touches the face with
    // one corner. That contact must not leave a degenerate triangle.
    ASSERT_EQ(cropPartMeshToBox(nullptr, beyond, mesh.get(), nullptr, out.put(), nullptr), S_OK);
    EXPECT_EQ(describe(out.get()).triangleTotal, 0u);
}

TEST(BoxCropCut, NewVertexGroupsFollowTheirEdges)
{
    // Vertices 0..9 owned, 10..14 shared, 15..24 extra; triangles 0..15 own.
    const Holder<ITaggedPartMesh> mesh = makeMesh(grid(10, 5, 16));
    const Box box{{-1, -1, -1, 1}, {5, 2.5f, 1, 1}};
    const Matrix3 id = identity();
    struct Run {
        bool cut;
        std::uint32_t groups[3];
    };
    Holder<ITaggedPartMesh> crop, cut;
    ASSERT_EQ(cropPartMeshToBox(nullptr, box, mesh.get(), nullptr, crop.put(), nullptr), S_OK);
    ASSERT_EQ(cutPartMeshAlongBox(&id, box, mesh.get(), 3, cut.put(), nullptr), S_OK);
    // y = 2.5 cuts the edges between row 2 (shared 10..14) and row 3
    // (extra 15..19): shared-extra edges. The crop puts those points in
    // the shared group, the cut (one end extra, none owned) in the extra
    // group.
    const MeshDescription c = describe(crop.get()), k = describe(cut.get());
    std::uint32_t cropNew[3] = {0, 0, 0}, cutNew[3] = {0, 0, 0};
    // The groups lie one after another as owned, shared, extra, so the two start positions are
    // enough to tell them apart.
    const auto groupOf = [](const MeshDescription& d, std::uint32_t v) {
        return v < d.shared.start ? 0 : v < d.extra.start ? 1 : 2;
    };
    for (std::uint32_t v = 0; v < c.vertexTotal; ++v)
        if (c.keys[v].space == kCropVertexLabel)
            ++cropNew[groupOf(c, v)];
    for (std::uint32_t v = 0; v < k.vertexTotal; ++v)
        if (k.keys[v].space == 3)
            ++cutNew[groupOf(k, v)];
    // The counts are unsigned, so a zero sum means that both are zero.
    EXPECT_EQ(cropNew[0] + cropNew[2], 0u);
    EXPECT_EQ(cropNew[1], 9u); // four vertical edges, four diagonals... and x = 4's edge
    EXPECT_EQ(cutNew[0] + cutNew[1], 0u);
    // The plane crosses 8 triangles on two edges each, 16 crossings. Seven of the edges belong to
    // two triangles, which leaves 16 - 7 = 9 vertices if each edge is cut once.
    EXPECT_EQ(cutNew[2], 9u);
}

TEST(BoxCropCut, RefusesBadInput)
{
    const Holder<ITaggedPartMesh> mesh = makeMesh(grid());
    const Box box{{0.5f, 0.5f, -1, 1}, {2.5f, 2.5f, 1, 1}};
    // All entries are zero, so the matrix has no inverse with which to turn new vertices back.
    Matrix3 singular{};
    Holder<ITaggedPartMesh> out;
    EXPECT_EQ(cropPartMeshToBox(nullptr, box, mesh.get(), nullptr, nullptr, nullptr), E_POINTER);
    EXPECT_EQ(cutPartMeshAlongBox(&singular, box, mesh.get(), 1, out.put(), nullptr), E_INVALIDARG);
    EXPECT_EQ(cropPartMeshToBox(nullptr, box, nullptr, nullptr, out.put(), nullptr), E_POINTER);
    // The refused calls above must leave the output holder empty.
    EXPECT_FALSE(out);
    // A UV index beyond the UV count.
    const MeshDescription in = describe(mesh.get());
    std::vector<std::uint32_t> faces(in.triangles, in.triangles + 3 * in.triangleTotal);
    std::vector<TextureUv> uvs(25, TextureUv{0, 0});
    // Entry 7 is corner 1 of triangle 2. With 25 coordinates the last valid index is 24, so this
    // is the first one out of range.
    faces[7] = 25;
    const CutUvInput uv{25, uvs.data(), faces.data()};
    CutUvMap map;
    EXPECT_EQ(cropPartMeshToBox(nullptr, box, mesh.get(), &uv, out.put(), &map), E_INVALIDARG);
    // A triangle corner beyond the vertex slots.
    MeshSpec s;
    s.positions = {{0, 0, 0, 1}, {1, 0, 0, 1}, {0, 1, 0, 1}};
    s.triangles = {{{0, 1, 3}}};
    Holder<IPartMesh> plain;
    const double origin[3] = {0, 0, 0};
    // Allocates 3 vertices and 1 triangle directly, without the fixture's tags; the valid corners
    // are 0 to 2.
    ASSERT_EQ(allocatePartMesh(plain.put(), origin, makeVertexLayout(3, 3, 0), makeTriangleLayout(1, 1), 0, 0), S_OK);
    MeshTriangle* t = nullptr;
    TriangleLayout tl{};
    plain->getTriangleArray(&t, &tl);
    // Written through the pointer to the mesh's own triangle array, so the mesh itself now names
    // vertex 3, one past its last slot.
    t[0] = {{0, 1, 3}};
    EXPECT_EQ(cropPartMeshToBox(nullptr, box, plain.get(), nullptr, out.put(), nullptr), E_INVALIDARG);
}

} // namespace
} // namespace vm
