/*
 * Tests the colour transfer at two levels. The first test sends a coloured grid through a real box
 * cut and hands the cut's origins to the mesh overload, then compares each vertex with the colour
 * its position calls for. The second feeds single hand-written origins to the array overload,
 * accepted and refused ones alike.
 */
#include "applications/mesh/recut/vertex_colour_transfer.h"

#include "applications/document/modelstore/part_vertex_colours.h"
#include "applications/mesh/blocks/tests/cut_mesh_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace vm {
namespace {

using testing_blocks::describe;
using testing_blocks::makeMesh;
using testing_blocks::MeshSpec;

// Linear in the position, so interpolation on a face must reproduce it.
Float4 colourAt(const Float4& p) { return {10 + 20 * p.x, 30 + 5 * p.y, 40 + 50 * p.z, 255}; }

TEST(VertexColourTransfer, CutVerticesTakeTheirFacesColourAndKeptOnesKeepTheirOwn)
{
    // A 4 x 4 grid on [0, 4]^2 in the slanted plane z = 0.1 x, cut along a
    // box turned about z and x so that every cut lands inside faces.
    MeshSpec s;
    // Vertices run row by row, so vertex (i, j) has index 5 j + i, which the triangles below rely
    // on.
    for (int j = 0; j <= 4; ++j)
        for (int i = 0; i <= 4; ++i)
            s.positions.push_back({static_cast<float>(i), static_cast<float>(j), 0.1f * static_cast<float>(i), 1});
    for (std::uint32_t j = 0; j < 4; ++j)
        for (std::uint32_t i = 0; i < 4; ++i) {
            const std::uint32_t a = 5 * j + i;
            // The square's two triangles share the diagonal from a to a + 6. Square (1, 2) has a =
            // 11 and gives 11, 12, 17 and 11, 17, 16.
            s.triangles.push_back({{a, a + 1, a + 6}});
            s.triangles.push_back({{a, a + 6, a + 5}});
        }
    const Holder<ITaggedPartMesh> mesh = makeMesh(s);
    std::vector<Float4> colours;
    for (const Float4& p : s.positions)
        colours.push_back(colourAt(p));
    Holder<IPartVertexColours> source;
    ASSERT_EQ(createVertexColoursFrom(source.put(), static_cast<std::uint32_t>(colours.size()), colours.data()), S_OK);

    const double a = 25 * 3.14159265358979323846 / 180;
    Matrix3 r{};
    r(0, 0) = std::cos(a), r(0, 1) = -std::sin(a), r(1, 0) = std::sin(a), r(1, 1) = std::cos(a), r(2, 2) = 1;
    // The grid's z runs from 0 to 0.4, well within -1 to 1, so only the four side faces of the box
    // can cut it.
    const Box box{{0.3f, 0.2f, -1, 1}, {2.7f, 2.9f, 1, 1}};
    Holder<ITaggedPartMesh> cut;
    CountedBuffer<CutVertexOrigin> origins;
    ASSERT_EQ(cutPartMeshAlongBox(&r, box, mesh.get(), 77, cut.put(), &origins), S_OK);
    Holder<IPartVertexColours> moved;
    ASSERT_EQ(transferVertexColours(mesh.get(), source.get(), origins, moved.put()), S_OK);

    const MeshDescription d = describe(cut.get());
    Float4* out = nullptr;
    std::uint32_t count = 0;
    ASSERT_EQ(moved->getColours(&out, &count), S_OK);
    // An assertion, because the loop below indexes both the colours and the origins up to this
    // total.
    ASSERT_EQ(count, d.vertexTotal);
    std::uint32_t made = 0;
    for (std::uint32_t v = 0; v < d.vertexTotal; ++v) {
        if (origins[v].sourceVertex != kNoSlot) {
            // A kept vertex must have its colour copied bit for bit; a tolerance would hide
            // needless interpolation.
            EXPECT_EQ(std::memcmp(&out[v], &colours[origins[v].sourceVertex], sizeof(Float4)), 0) << v;
            continue;
        }
        ++made;
        const Float4 want = colourAt(d.positions[v]);
        EXPECT_NEAR(out[v].x, want.x, 1e-3) << v;
        EXPECT_NEAR(out[v].y, want.y, 1e-3) << v;
        EXPECT_NEAR(out[v].z, want.z, 1e-3) << v;
        // All corners have w = 255, so both differences are zero and the result is exact for any s
        // and t.
        EXPECT_EQ(out[v].w, 255.0f) << v;
    }
    // Without this the test could pass on copied vertices alone, never having checked an
    // interpolated one.
    EXPECT_GT(made, 8u);
}

TEST(VertexColourTransfer, RefusesOriginsOutsideTheSource)
{
    const Float4 colours[3] = {{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}};
    // The second face names vertex 5 while there are only three colours, which the last case
    // needs.
    const MeshTriangle faces[2] = {{{0, 1, 2}}, {{0, 1, 5}}};
    struct Case {
        CutVertexOrigin origin;
        HRESULT hr;
    };
    const Case cases[] = {
        {{2, 0, 0, 0}, S_OK},
        {{kNoSlot, 0, 0.5f, 0.25f}, S_OK},
        {{3, 0, 0, 0}, E_INVALIDARG}, // no such vertex colour
        {{kNoSlot, 2, 0, 0}, E_INVALIDARG}, // no such face
        {{kNoSlot, 1, 0, 0}, E_INVALIDARG}, // a corner without a colour
    };
    for (const Case& c : cases) {
        std::vector<Float4> out;
        EXPECT_EQ(transferVertexColours(colours, 3, faces, 2, &c.origin, 1, out), c.hr) << c.origin.sourceVertex;
        if (c.hr == S_OK && c.origin.sourceVertex == kNoSlot) {
            ASSERT_EQ(out.size(), 1u);
            // With s = 0.5 and t = 0.25, x is 1 + 2 + 2 = 5 and w is 4 + 2 + 2 = 8.
            EXPECT_FLOAT_EQ(out[0].x, 1 + 0.5f * 4 + 0.25f * 8);
            EXPECT_FLOAT_EQ(out[0].w, 4 + 0.5f * 4 + 0.25f * 8);
        }
    }
}

} // namespace
} // namespace vm
