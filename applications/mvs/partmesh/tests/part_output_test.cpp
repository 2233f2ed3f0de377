// The part output: vertex classes and their numbering, the camera vertex
// lists, the rotation and the checks of the input.
#include "applications/mvs/partmesh/part_output.h"

#include "applications/core/base/object_model.h"

#include <gtest/gtest.h>

#include <vector>

namespace vm {
namespace {

// Feeds small hand-made surfaces to the output writer and checks how it renumbers, turns, lists or
// refuses them. A test appends vertices, each with its record and its run of camera indices, sets
// the triangles and the owned count, and hands over a view. The view borrows the arrays, so the
// Input has to stay alive and unchanged during the call. Owned triangles come first in the list
// and seam triangles follow, which is what the owned count relies on.
struct Input {
    std::vector<Vector4f> positions;
    std::vector<SurfaceVertexRecord> vertices;
    std::vector<MeshTriangle> triangles;
    std::uint64_t owned = 0;
    std::vector<PartCameraEntry> entries;
    std::vector<std::uint32_t> indices;

    void add(Vector4f p, std::vector<std::uint32_t> cams)
    {
        // The sizes are taken before the appends, since the record needs the vertex's own index
        // and the start of its camera run. After a first vertex with cameras {0}, the second gets
        // 101, index 1, start 1 and value 0.5, so a test can tell which vertex an output record
        // came from.
        vertices.push_back(SurfaceVertexRecord{std::uint32_t(100 + positions.size()), std::int32_t(positions.size()),
                                               std::uint32_t(indices.size()), std::uint32_t(cams.size()),
                                               0.5f * float(positions.size())});
        positions.push_back(p);
        indices.insert(indices.end(), cams.begin(), cams.end());
    }

    // An empty vector may give a null pointer here, together with a count of zero.
    PartOutputInput view() const
    {
        PartOutputInput in;
        in.vertexCount = positions.size();
        in.positions = positions.data();
        in.vertices = vertices.data();
        in.triangles = triangles.data();
        in.ownedTriangles = owned;
        in.totalTriangles = triangles.size();
        in.cameraEntries = entries.data();
        in.cameraEntryCount = entries.size();
        in.cameraIndices = indices.data();
        in.cameraIndexCount = indices.size();
        return in;
    }
};

// Each of the 24 directed edges has its reverse in another triangle, such as 0 to 2 in the first
// and 2 to 0 in the fifth. With all eight owned there is no boundary. The w values differ so that
// vertices can be told apart.
Input octahedron()
{
    Input in;
    const Vector4f p[6] = {{1, 0, 0, 0.1f}, {-1, 0, 0, 0.2f}, {0, 1, 0, 0.3f},
                           {0, -1, 0, 0.4f}, {0, 0, 1, 0.5f}, {0, 0, -1, 0.6f}};
    for (const Vector4f& q : p)
        in.add(q, {0});
    in.triangles = {{{0, 2, 4}}, {{2, 1, 4}}, {{1, 3, 4}}, {{3, 0, 4}}, {{2, 0, 5}}, {{1, 2, 5}}, {{3, 1, 5}}, {{0, 3, 5}}};
    in.owned = 8;
    in.entries = {{77, 9, 0, 0}};
    return in;
}

TEST(PartOutput, ClosedOwnedSurfaceHasOnlyInteriorVerticesAndKeepsPositionsWithoutARegion)
{
    const Input in = octahedron();
    PartMesh mesh;
    ASSERT_EQ(writePartOutput(in.view(), nullptr, mesh), S_OK);
    MeshTriangle* tris = nullptr;
    std::uint32_t count = 0;
    ASSERT_EQ(mesh.getInteriorTriangles(&tris, &count), S_OK);
    EXPECT_EQ(count, 8u);
    Float4* positions = nullptr;
    ASSERT_EQ(mesh.getPositions(&positions, &count), S_OK);
    ASSERT_EQ(count, 6u); // six interior, no boundary
    // All vertices are in one class, so the numbering keeps the input order and both sides can be
    // compared index by index.
    for (std::uint32_t v = 0; v < 6; ++v) {
        EXPECT_EQ(positions[v].x, in.positions[v].x);
        EXPECT_EQ(positions[v].y, in.positions[v].y);
        EXPECT_EQ(positions[v].z, in.positions[v].z);
        EXPECT_EQ(positions[v].w, in.positions[v].w);
        EXPECT_EQ(mesh.vertexRecords()[v].tag0, 100 + v);
        EXPECT_EQ(mesh.vertexRecords()[v].tag1, v);
        EXPECT_EQ(mesh.vertexRecords()[v].value, 0.5f * float(v));
    }
    for (std::uint32_t t = 0; t < 8; ++t)
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(tris[t].v[k], in.triangles[t].v[k]);
    ASSERT_EQ(mesh.cameraVertexLists().size(), 1u);
    const CameraVertexList l = mesh.cameraVertexLists()[0];
    EXPECT_EQ(l.camera, 77u);
    EXPECT_EQ(l.second, 9u);
    EXPECT_EQ(l.offset, 0u);
    EXPECT_EQ(l.count, 6u);
}

TEST(PartOutput, ClassesNumberInteriorThenBoundaryThenSeamOnly)
{
    // 0..3: two owned triangles (0 1 2) and (0 2 3); 4: only on the seam
    // triangle (2 4 3); 5: unused. Vertex 6 is a lone owned triangle's far
    // corner... all corners of an owned edge without a twin are boundary.
    Input in;
    in.entries = {{10, 1, 0, 0}, {11, 2, 0, 0}, {12, 3, 0, 0}};
    in.add({0, 0, 0, 1}, {0});
    in.add({1, 0, 0, 2}, {0, 2});
    in.add({1, 1, 0, 3}, {2});
    in.add({0, 1, 0, 4}, {});
    in.add({2, 2, 0, 5}, {2, 0});
    in.add({5, 5, 5, 6}, {1}); // unused: entry 1 gets no list
    // Owned edge 2 to 3 has its reverse in the third triangle, which is not owned, so it still
    // counts as untwinned. The diagonal between 0 and 2 is paired, but both its ends lie on other
    // open edges.
    in.triangles = {{{0, 1, 2}}, {{0, 2, 3}}, {{2, 4, 3}}};
    in.owned = 2;
    PartMesh mesh;
    ASSERT_EQ(writePartOutput(in.view(), nullptr, mesh), S_OK);
    // Every owned vertex lies on an untwinned owned edge: all four are
    // boundary, vertex 4 is seam-only and numbered last, 5 is dropped.
    Float4* positions = nullptr;
    VertexRecord* records = nullptr;
    VertexLayout layout{};
    ASSERT_EQ(mesh.getVertexArrays(&positions, &records, &layout), S_OK);
    ASSERT_EQ(mesh.positions().size(), 5u);
    std::uint32_t interior = 0, total = 0;
    MeshTriangle* tris = nullptr;
    ASSERT_EQ(mesh.getInteriorTriangles(&tris, &interior), S_OK);
    EXPECT_EQ(interior, 2u);
    ASSERT_EQ(mesh.getPositions(&positions, &total), S_OK);
    EXPECT_EQ(total, 4u); // interior + boundary
    // Index 4 is past the count just returned but inside the array of five: seam-only vertices
    // follow the others in the same storage.
    EXPECT_EQ(positions[4].w, 5.0f);
    for (std::uint32_t v = 0; v < 4; ++v)
        EXPECT_EQ(positions[v].w, float(v + 1));
    ASSERT_EQ(mesh.triangles().size(), 3u);
    EXPECT_EQ(mesh.triangles()[2].v[1], 4u);
    // Lists for entries 0 and 2 only, grouped, in vertex order.
    ASSERT_EQ(mesh.cameraVertexLists().size(), 2u);
    // Vertices 0, 1 and 4 name entry 0, and 1, 2 and 4 name entry 2. Vertex 4 gives its cameras as
    // {2, 0}, which does not matter once the lists are grouped by entry. The second list starts at
    // 3, as the entry without a list takes no space.
    EXPECT_EQ(mesh.cameraVertexLists()[0].camera, 10u);
    EXPECT_EQ(mesh.cameraVertexLists()[0].count, 3u);
    EXPECT_EQ(mesh.cameraVertexLists()[1].camera, 12u);
    EXPECT_EQ(mesh.cameraVertexLists()[1].offset, 3u);
    EXPECT_EQ(mesh.cameraVertexLists()[1].count, 3u);
    const std::vector<std::uint32_t> index(mesh.indexList().begin(), mesh.indexList().end());
    EXPECT_EQ(index, (std::vector<std::uint32_t>{0, 1, 4, 1, 2, 4}));

    // With a closed owned part beside it, interior vertices come first: a
    // single owned triangle gives three boundary vertices.
    Input one;
    // No cameras and no entries, which the writer accepts.
    one.add({0, 0, 0, 0}, {});
    one.add({1, 0, 0, 0}, {});
    one.add({0, 1, 0, 0}, {});
    one.triangles = {{{0, 1, 2}}};
    one.owned = 1;
    PartMesh single;
    ASSERT_EQ(writePartOutput(one.view(), nullptr, single), S_OK);
    ASSERT_EQ(single.getPositions(&positions, &total), S_OK);
    EXPECT_EQ(total, 3u);
    PartMesh reread;
    EXPECT_EQ(single.getVertexArrays(&positions, &records, &layout), S_OK);
    EXPECT_EQ(layout.words[2], 0u); // no interior vertex
    EXPECT_EQ(layout.words[4], 3u); // three boundary vertices
}

TEST(PartOutput, VerticesAreTurnedByTheRegionsRotation)
{
    const Input in = octahedron();
    RegionInFrame region{};
    // A quarter turn about z: x -> y, y -> -x.
    region.rotation[0] = {0, 1, 0, 0};
    // Row i is the image of axis i, so a point becomes x * row 0 + y * row 1 + z * row 2: (0, 1,
    // 0) turns into (-1, 0, 0).
    region.rotation[1] = {-1, 0, 0, 0};
    region.rotation[2] = {0, 0, 1, 0};
    PartMesh mesh;
    ASSERT_EQ(writePartOutput(in.view(), &region, mesh), S_OK);
    for (std::uint32_t v = 0; v < 6; ++v) {
        // Exact comparison works because the entries are 0, 1 and -1, and -0 equals 0. A
        // transposed matrix would swap the signs of x and y and fail.
        EXPECT_EQ(mesh.positions()[v].x, -in.positions[v].y);
        EXPECT_EQ(mesh.positions()[v].y, in.positions[v].x);
        EXPECT_EQ(mesh.positions()[v].z, in.positions[v].z);
        EXPECT_EQ(mesh.positions()[v].w, in.positions[v].w);
    }
}

TEST(PartOutput, InputOutOfRangeIsRefusedAndWritesNothing)
{
    struct Case {
        const char* name;
        void (*damage)(Input&);
    } cases[] = {
        {"triangle corner", [](Input& in) { in.triangles[2].v[0] = 6; }},
        {"camera list", [](Input& in) { in.vertices[1].cameraCount = 9; }},
        {"camera entry", [](Input& in) { in.indices[0] = 1; }},
        {"owned above total", [](Input& in) { in.owned = 9; }},
    };
    for (const Case& c : cases) {
        // A new octahedron for each case, so one rule is broken at a time. It has 6 vertices, 6
        // camera indices, 1 entry and 8 triangles: corner 6, entry 1 and 9 owned are each just out
        // of range, and a run of 9 from index 1 would end at 10.
        Input in = octahedron();
        c.damage(in);
        PartMesh mesh;
        EXPECT_EQ(writePartOutput(in.view(), nullptr, mesh), E_INVALIDARG) << c.name;
        // The mesh starts empty, so zero positions show that the refusal left it untouched there.
        EXPECT_EQ(mesh.positions().size(), 0u) << c.name;
    }
}

} // namespace
} // namespace vm
