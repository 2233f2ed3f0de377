/*
 * Checks the mesh clean on small hand-made meshes: splitting of vertices with several fans, the
 * full cleanMesh, removal of lone triangles and renumbering of keys. twoFans supplies the basic
 * shape, makeMesh turns a Spec into a part mesh, and colourByIndex marks each vertex with its own
 * index. Carried values and colours thus encode the source vertex, which lets a test trace an
 * output vertex back to where it came from. The order of vertices and triangles in a Spec matters,
 * because the expectations name them by index.
 */
#include "applications/mesh/clean/clean_mesh.h"
#include "applications/mesh/clean/fan_splitter.h"
#include "applications/mesh/clean/key_renumbering.h"
#include "applications/mesh/structures/mesh_description.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace vm {
namespace {

// A mesh in plain arrays. owned + shared has to equal the number of positions, with the owned
// vertices first; triangles and list hold indices into positions.
struct Spec {
    std::vector<Float4> positions;
    std::uint32_t owned = 0;
    std::uint32_t shared = 0;
    std::vector<MeshTriangle> triangles;
    std::vector<std::uint32_t> list; // one camera list naming these vertices
};

// Builds the part mesh for a Spec. The checks are EXPECT ones because gtest's ASSERT macros need a
// function that returns void.
Holder<IPartMesh> makeMesh(const Spec& s)
{
    const std::uint32_t n = static_cast<std::uint32_t>(s.positions.size());
    const std::uint32_t t = static_cast<std::uint32_t>(s.triangles.size());
    const double origin[3] = {1, 2, 3};
    Holder<IPartMesh> mesh;
    // An empty list asks for no camera list. The index array gets one entry more than the list
    // fills, so its size is at least 1.
    EXPECT_EQ(allocatePartMesh(mesh.put(), origin, makeVertexLayout(n, s.owned, s.shared), makeTriangleLayout(t, t),
                               s.list.empty() ? 0 : 1, static_cast<std::uint32_t>(s.list.size()) + 1),
              S_OK);
    Float4* p = nullptr;
    VertexRecord* r = nullptr;
    VertexLayout vl{};
    EXPECT_EQ(mesh->getVertexArrays(&p, &r, &vl), S_OK);
    for (std::uint32_t v = 0; v < n; ++v) {
        p[v] = s.positions[v];
        // Owned vertices in space 5, shared ones in space 9; the carried
        // value tells them apart.
        r[v] = v < s.owned ? VertexRecord{5, v, 0} : VertexRecord{9, 100 + v, 0};
        // Vertex 6 carries 1006, for instance. The integer goes in as raw bytes, and the tests
        // read it back as d.keys[v].value.
        const std::int32_t value = 1000 + static_cast<std::int32_t>(v);
        std::memcpy(&r[v].value, &value, sizeof value);
    }
    MeshTriangle* tr = nullptr;
    TriangleLayout tl{};
    EXPECT_EQ(mesh->getTriangleArray(&tr, &tl), S_OK);
    std::memcpy(tr, s.triangles.data(), sizeof(MeshTriangle) * t);
    if (!s.list.empty()) {
        CameraVertexList* lists = nullptr;
        std::uint32_t count = 0;
        EXPECT_EQ(mesh->getCameraVertexLists(&lists, &count), S_OK);
        // One list for camera 7, starting at offset 0 of the index array and covering the whole of
        // s.list.
        lists[0] = {7, 8, 0, static_cast<std::uint32_t>(s.list.size())};
        std::uint32_t* indices = nullptr;
        EXPECT_EQ(mesh->getIndexList(&indices, &count), S_OK);
        std::memcpy(indices, s.list.data(), sizeof(std::uint32_t) * s.list.size());
    }
    return mesh;
}

// Puts the vertex index in x, so that a colour found in an output mesh names its source vertex.
Holder<IPartVertexColours> colourByIndex(std::uint32_t n)
{
    std::vector<Float4> c(n);
    for (std::uint32_t v = 0; v < n; ++v)
        c[v] = {static_cast<float>(v), 0, 0, 255};
    Holder<IPartVertexColours> colours;
    EXPECT_EQ(createVertexColoursFrom(colours.put(), n, c.data()), S_OK);
    return colours;
}

// Two fans of two triangles that touch only at vertex 0, and vertex 6 shared.
Spec twoFans()
{
    Spec s;
    s.positions = {{0, 0, 0, 1},  {1, 0, 0, 1},   {1, 1, 0, 1}, {0, 1, 0, 1},
                   {-1, 0, 0, 1}, {-1, -1, 0, 1}, {0, -1, 0, 1}};
    s.owned = 6;
    s.shared = 1;
    // Triangles 0 and 1 share edge 0-2, triangles 2 and 3 share edge 0-5; the two pairs have only
    // vertex 0 in common. Vertex 6 is used by triangle 3 alone.
    s.triangles = {{{0, 1, 2}}, {{0, 2, 3}}, {{0, 4, 5}}, {{0, 5, 6}}};
    // Names the vertex that gets split and the shared one whose index moves, so both effects on a
    // camera list show up.
    s.list = {0, 6};
    return s;
}

TEST(FanSplitter, SplitsOnlyInsideTheRangeAndOnlyVerticesWithSeveralFans)
{
    struct Case {
        const char* name;
        std::uint32_t first, count;
        bool split;
    };
    // A range runs from first to first + count - 1: {1, 6} covers vertices 1 to 6 and misses the
    // centre, {0, 1} holds nothing but the centre.
    for (const Case& c :
         {Case{"whole range", 0, 7, true}, Case{"centre outside", 1, 6, false}, Case{"centre alone", 0, 1, true}}) {
        const Spec s = twoFans();
        // Fresh copies for each case, as the splitter changes both arrays in place.
        std::vector<Float4> positions = s.positions;
        std::vector<MeshTriangle> triangles = s.triangles;
        FanSplit split;
        bool nothing = false;
        ASSERT_EQ(splitMultiFanVertices(c.first, c.count, positions, triangles, split, &nothing), S_OK) << c.name;
        EXPECT_EQ(nothing, !c.split) << c.name;
        ASSERT_EQ(positions.size(), c.split ? 8u : 7u) << c.name;
        if (!c.split)
            continue;
        // The single entry describes vertex 7, the first index after the seven initial ones, and
        // says that it came from vertex 0.
        ASSERT_EQ(split.source, std::vector<std::uint32_t>{0}) << c.name;
        // One fan keeps vertex 0, the other uses the copy 7 throughout.
        const bool firstMoved = triangles[0].v[0] == 7;
        // Each fan has to stay whole, but the test leaves open which of the two moves.
        EXPECT_EQ(triangles[1].v[0], triangles[0].v[0]) << c.name;
        EXPECT_EQ(triangles[3].v[0], triangles[2].v[0]) << c.name;
        EXPECT_NE(triangles[0].v[0], triangles[2].v[0]) << c.name;
        EXPECT_EQ(firstMoved ? triangles[2].v[0] : triangles[0].v[0], 0u) << c.name;
    }
    // 1 + 2 = 3 exceeds the two vertices, so the range is refused before the triangles matter.
    std::vector<Float4> positions(2);
    std::vector<MeshTriangle> triangles;
    FanSplit split;
    bool nothing = false;
    EXPECT_EQ(splitMultiFanVertices(1, 2, positions, triangles, split, &nothing), E_INVALIDARG);
}

TEST(FanSplitter, ThreeSheetsAtOneVertexGetTwoCopies)
{
    Spec s = twoFans();
    s.positions.push_back({0, 0, 1, 1});
    s.positions.push_back({0, 1, 1, 1});
    // Shares no edge with the other triangles, so it forms a third fan at vertex 0.
    s.triangles.push_back({{0, 7, 8}});
    std::vector<Float4> positions = s.positions;
    std::vector<MeshTriangle> triangles = s.triangles;
    FanSplit split;
    bool nothing = true;
    // The range is vertex 0 alone. Fans are counted again after each move, three, then two, then
    // one, which makes the copies 9 and 10.
    ASSERT_EQ(splitMultiFanVertices(0, 1, positions, triangles, split, &nothing), S_OK);
    EXPECT_FALSE(nothing);
    // Both copies name vertex 0 as their origin; neither counts as a copy of the other.
    EXPECT_EQ(split.source, (std::vector<std::uint32_t>{0, 0}));
    std::vector<std::uint32_t> centres;
    for (const MeshTriangle& t : triangles)
        centres.push_back(t.v[0]);
    // The edge-joined pairs keep a common centre, while the three fans end up with three different
    // ones.
    EXPECT_EQ(centres[0], centres[1]);
    EXPECT_EQ(centres[2], centres[3]);
    EXPECT_NE(centres[0], centres[2]);
    EXPECT_NE(centres[0], centres[4]);
    EXPECT_NE(centres[2], centres[4]);
}

TEST(CleanMesh, CopiesGoAfterTheOwnedVerticesAndSharedOnesMoveUp)
{
    const Spec s = twoFans();
    const Holder<IPartMesh> mesh = makeMesh(s);
    const Holder<IPartVertexColours> colours = colourByIndex(7);
    CleanedMesh out;
    ASSERT_EQ(cleanMesh(0, 6, 42, mesh.get(), colours.get(), out), S_OK);
    ASSERT_FALSE(out.nothingSplit);
    MeshDescription d;
    ASSERT_EQ(readMeshArrays(out.mesh.get(), d), S_OK);
    // Seven vertices plus one copy. The copy counts as owned, so owned grows from 6 to 7 and
    // shared stays at 1.
    ASSERT_EQ(d.vertexTotal, 8u);
    EXPECT_EQ(d.owned.count, 7u);
    EXPECT_EQ(d.shared.count, 1u);
    EXPECT_EQ(std::memcmp(out.mesh->getOrigin(), mesh->getOrigin(), 3 * sizeof(double)), 0);
    // The copy of vertex 0 stands at index 6, which pushes the shared vertex from 6 to 7.
    EXPECT_EQ(out.sourceVertex, (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5, 0, 6}));
    for (std::uint32_t v = 0; v < 8; ++v) {
        const std::uint32_t old = out.sourceVertex[v];
        EXPECT_EQ(std::memcmp(&d.positions[v], &s.positions[old], sizeof(Float4)), 0) << v;
        // The carried value follows the source: vertex 6 holds 1000 just as vertex 0 does, and
        // vertex 7 holds 1006.
        EXPECT_EQ(d.keys[v].value, 1000 + static_cast<std::int32_t>(old)) << v;
        if (v < 7) {
            EXPECT_EQ(d.keys[v].space, 42u) << v;
            EXPECT_EQ(d.keys[v].index, v) << v;
        }
    }
    // The shared vertex changed its index but not its key: (9, 106) is what makeMesh gave it when
    // it stood at index 6.
    EXPECT_EQ(d.keys[7].space, 9u);
    EXPECT_EQ(d.keys[7].index, 106u);
    // The shared corner is renumbered in every triangle; one fan uses the copy.
    EXPECT_EQ(d.triangles[11], 7u);
    // d.triangles is flat, three entries per triangle, so 0 and 6 are the first corners of
    // triangles 0 and 2, one from each fan. One must be vertex 0 and the other its copy 6, in
    // either order.
    const std::uint32_t centreA = d.triangles[0], centreB = d.triangles[6];
    EXPECT_EQ((std::vector<std::uint32_t>{centreA, centreB}) == (std::vector<std::uint32_t>{0, 6}) ||
                  (std::vector<std::uint32_t>{centreA, centreB}) == (std::vector<std::uint32_t>{6, 0}),
              true);
    // The list names the copy after its source and the shared vertex anew.
    ASSERT_EQ(d.cameraListCount, 1u);
    EXPECT_EQ(d.cameraLists[0].camera, 7u);
    // Two entries became three because vertex 0, which the list names, now has a copy.
    EXPECT_EQ(d.cameraLists[0].count, 3u);
    EXPECT_EQ(
        (std::vector<std::uint32_t>(d.indexList + d.cameraLists[0].offset, d.indexList + d.cameraLists[0].offset + 3)),
        (std::vector<std::uint32_t>{0, 6, 7}));
    Float4* c = nullptr;
    std::uint32_t n = 0;
    ASSERT_TRUE(out.colours);
    ASSERT_EQ(out.colours->getColours(&c, &n), S_OK);
    // Colours grow along with the vertices: entry 6 repeats the colour of vertex 0, and entry 7
    // has that of old vertex 6.
    ASSERT_EQ(n, 8u);
    for (std::uint32_t v = 0; v < 8; ++v)
        EXPECT_EQ(c[v].x, static_cast<float>(out.sourceVertex[v])) << v;
}

TEST(CleanMesh, AManifoldMeshKeepsEverythingButItsOwnedKeys)
{
    Spec s = twoFans();
    // Shares edge 0-3 with triangle 1 and edge 0-4 with triangle 2.
    s.triangles.push_back({{0, 3, 4}}); // joins the two fans into one
    const Holder<IPartMesh> mesh = makeMesh(s);
    CleanedMesh out;
    ASSERT_EQ(cleanMesh(0, 6, 42, mesh.get(), nullptr, out), S_OK);
    // A mesh comes back even when nothing was split, with its owned keys moved to space 42. No
    // colours come back because none were passed in.
    EXPECT_TRUE(out.nothingSplit);
    EXPECT_FALSE(out.colours);
    MeshDescription d;
    ASSERT_EQ(readMeshArrays(out.mesh.get(), d), S_OK);
    ASSERT_EQ(d.vertexTotal, 7u);
    ASSERT_EQ(d.triangleTotal, 5u);
    EXPECT_EQ(std::memcmp(d.triangles, s.triangles.data(), sizeof(MeshTriangle) * 5), 0);
    for (std::uint32_t v = 0; v < 6; ++v)
        EXPECT_TRUE(d.keys[v].space == 42 && d.keys[v].index == v) << v;
    EXPECT_TRUE(d.keys[6].space == 9 && d.keys[6].index == 106);
}

TEST(CleanMesh, RejectsBadInputAndColoursThatDoNotCoverTheVertices)
{
    const Holder<IPartMesh> mesh = makeMesh(twoFans());
    // Three colours for a mesh of seven vertices.
    const Holder<IPartVertexColours> few = colourByIndex(3);
    CleanedMesh out;
    EXPECT_EQ(cleanMesh(0, 6, 42, nullptr, nullptr, out), E_INVALIDARG);
    EXPECT_EQ(cleanMesh(0, 6, 42, mesh.get(), few.get(), out), E_INVALIDARG);
    // 5 + 9 = 14 reaches past the seven vertices.
    EXPECT_EQ(cleanMesh(5, 9, 42, mesh.get(), nullptr, out), E_INVALIDARG);
    // None of the refused calls may leave a mesh behind.
    EXPECT_FALSE(out.mesh);
}

TEST(RemoveIsolatedTriangles, DropsLoneTrianglesOfOwnedVerticesOnly)
{
    Spec s;
    s.positions = {{0, 0, 0, 1}, {1, 0, 0, 1}, {0, 1, 0, 1}, {5, 0, 0, 1}, {6, 0, 0, 1},
                   {5, 1, 0, 1}, {6, 1, 0, 1}, {9, 0, 0, 1}, {9, 1, 0, 1}, {8, 1, 0, 1}};
    s.owned = 8;
    s.shared = 2;
    // A lone owned triangle; a connected pair; a lone triangle with two
    // shared corners, which stays.
    s.triangles = {{{0, 1, 2}}, {{3, 4, 5}}, {{4, 6, 5}}, {{7, 8, 9}}};
    const Holder<IPartMesh> mesh = makeMesh(s);
    const Holder<IPartVertexColours> colours = colourByIndex(10);
    Holder<ITaggedPartMesh> out;
    Holder<IPartVertexColours> outColours;
    ASSERT_EQ(removeIsolatedTriangles(mesh.get(), colours.get(), out.put(), outColours.put()), S_OK);
    ASSERT_TRUE(out);
    MeshDescription d;
    ASSERT_EQ(readMeshArrays(out.get(), d), S_OK);
    ASSERT_EQ(d.triangleTotal, 3u);
    std::uint32_t count = 0;
    std::uint32_t* tags = nullptr;
    ASSERT_EQ(out->getTriangleTags(&count, &tags), S_OK);
    // A tag is the source index of a kept triangle; triangle 0 is the one dropped.
    EXPECT_EQ((std::vector<std::uint32_t>(tags, tags + 3)), (std::vector<std::uint32_t>{1, 2, 3}));
    Float4* c = nullptr;
    std::uint32_t n = 0;
    ASSERT_TRUE(outColours);
    ASSERT_EQ(outColours->getColours(&c, &n), S_OK);
    ASSERT_EQ(n, d.vertexTotal);
    // Corners are matched by position and colour, so the test does not depend on how the output
    // numbers its vertices. Output triangle t is source triangle t + 1.
    for (std::uint32_t t = 0; t < 3; ++t)
        for (int k = 0; k < 3; ++k) {
            const Float4& p = d.positions[d.triangles[3 * t + k]];
            const std::uint32_t old = s.triangles[t + 1].v[k];
            EXPECT_EQ(p.x, s.positions[old].x);
            EXPECT_EQ(c[d.triangles[3 * t + k]].x, static_cast<float>(old));
        }

    // In twoFans every triangle has a neighbour across an edge, so nothing is removed and the
    // output stays empty.
    const Holder<IPartMesh> connected = makeMesh(twoFans());
    Holder<ITaggedPartMesh> none;
    ASSERT_EQ(removeIsolatedTriangles(connected.get(), nullptr, none.put(), nullptr), S_OK);
    EXPECT_FALSE(none);
}

TEST(RenumberPartKeys, OwnedKeysTakeTheSpaceAndARepeatedSharedKeyGetsOneAfterThem)
{
    struct Case {
        const char* name;
        std::vector<VertexKey> keys;
        std::uint32_t owned;
        std::vector<VertexKey> expected;
    };
    // Keys read {space, index, value}, and 50 is the space passed in. Repeats number on from the
    // owned count: from 2 in the second case, from 0 in the third, which has no owned vertex.
    const std::vector<Case> cases = {
        {"no shared", {{3, 7, 1}, {3, 9, 2}}, 2, {{50, 0, 1}, {50, 1, 2}}},
        {"repeated shared",
         {{3, 7, 1}, {3, 9, 2}, {8, 1, 3}, {8, 2, 4}, {8, 1, 5}, {8, 2, 6}},
         2,
         {{50, 0, 1}, {50, 1, 2}, {8, 1, 3}, {8, 2, 4}, {50, 2, 5}, {50, 3, 6}}},
        {"shared only", {{8, 1, 3}, {8, 1, 4}}, 0, {{8, 1, 3}, {50, 0, 4}}},
    };
    for (const Case& c : cases) {
        std::vector<VertexKey> out;
        // Whatever follows the owned keys counts as shared: six keys with two owned leave four.
        ASSERT_EQ(
            renumberPartKeys(c.keys.data(), c.owned, static_cast<std::uint32_t>(c.keys.size()) - c.owned, 50, out),
            S_OK);
        ASSERT_EQ(out.size(), c.expected.size()) << c.name;
        // The value has to stay with its vertex even where space and index are replaced.
        for (std::size_t i = 0; i < out.size(); ++i)
            EXPECT_TRUE(out[i].space == c.expected[i].space && out[i].index == c.expected[i].index &&
                        out[i].value == c.expected[i].value)
                << c.name << " " << i;
    }
}

} // namespace
} // namespace vm
