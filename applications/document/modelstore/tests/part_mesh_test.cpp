/*
 * Loads, edits, tags and compacts part meshes held in memory, and checks that their arrays stay
 * consistent with one another. Blocks are built from a MeshContent in versions 1 to 3, read
 * through one loading helper and compared with the content they came from. The later tests start
 * from a loaded or allocated mesh, change it through the edit interface or a removal map, and
 * follow the renumbering into triangles, index lists and tags. Vertex slots run interior first,
 * then boundary, then seam-only, and the expected vertex numbers follow from that order.
 */
#include "applications/document/modelstore/part_mesh.h"
#include "applications/document/modelstore/tagged_part_mesh.h"
#include "applications/document/modelstore/testing/model_block_writers.h"

#include <gtest/gtest.h>

namespace vm {
namespace {

using testing::Bytes;
using testing::MeshContent;
using testing::meshBlock;
using testing::sampleMesh;
using testing::streamBytes;
using testing::streamOver;

// The result code goes out through hr because gtest's ASSERT macros only compile in functions
// returning void. Callers preset hr to the opposite of what they expect, so a load that never set
// it would fail the check.
Holder<IPartMesh> load(const Bytes& bytes, bool shapeOnly, HRESULT* hr)
{
    Holder<IPartMesh> mesh;
    Holder<IStream> stream = streamOver(bytes);
    *hr = loadPartMesh(mesh.put(), stream.get(), shapeOnly);
    return mesh;
}

// Compares a mesh with its source content, array by array. Pass records as false for a shape-only
// mesh, whose vertex records are not compared. A failed ASSERT in here leaves only this function;
// the calling test carries on.
void expectContent(IPartMesh* mesh, const MeshContent& m, bool records = true)
{
    Float4* positions = nullptr;
    VertexRecord* vertexRecords = nullptr;
    VertexLayout v{};
    ASSERT_EQ(S_OK, mesh->getVertexArrays(&positions, &vertexRecords, &v));
    // This has to stop the function on a mismatch: the memcmp calls below take their lengths from
    // m and would otherwise read past a shorter array.
    ASSERT_EQ(v.words[0], m.positions.size());
    EXPECT_EQ(v.words[2], m.interiorVertices);
    EXPECT_EQ(v.words[4], m.boundaryVertices);
    // Slots that are neither interior nor boundary are the seam-only rest. For the sample mesh
    // that is 5 - 3 - 1 = 1.
    EXPECT_EQ(v.words[6], m.positions.size() - m.interiorVertices - m.boundaryVertices);
    EXPECT_EQ(0, std::memcmp(positions, m.positions.data(), m.positions.size() * 16));
    if (records) {
        EXPECT_EQ(0, std::memcmp(vertexRecords, m.records.data(), m.records.size() * 12));
    }
    MeshTriangle* triangles = nullptr;
    TriangleLayout t{};
    ASSERT_EQ(S_OK, mesh->getTriangleArray(&triangles, &t));
    EXPECT_EQ(t.words[0], m.triangles.size());
    EXPECT_EQ(t.words[2], m.interiorTriangles);
    EXPECT_EQ(0, std::memcmp(triangles, m.triangles.data(), m.triangles.size() * 12));
    EXPECT_EQ(mesh->getOrigin()[0], m.origin[0]);
    EXPECT_EQ(mesh->getOrigin()[1], m.origin[1]);
}

TEST(PartMeshBlock, EveryVersionReadsTheSameContentAndTheNewestRoundTrips)
{
    const MeshContent m = sampleMesh();
    for (std::uint32_t version : {1u, 2u, 3u}) {
        SCOPED_TRACE(version);
        MeshContent expected = m;
        if (version == 1) // the records' value is a quarter of w
            for (std::size_t i = 0; i < expected.records.size(); ++i)
                expected.records[i].value = expected.positions[i].w * 0.25f;
        HRESULT hr = E_FAIL;
        // The block is built from the unmodified m, while the comparison uses expected, which
        // differs from it for version 1.
        Holder<IPartMesh> mesh = load(meshBlock(m, version), false, &hr);
        ASSERT_EQ(S_OK, hr);
        expectContent(mesh.get(), expected);
        CameraVertexList* lists = nullptr;
        std::uint32_t listCount = 0;
        ASSERT_EQ(S_OK, mesh->getCameraVertexLists(&lists, &listCount));
        EXPECT_EQ(2u, listCount);
        // Written again in the newest version, it reads back the same.
        Holder<IStream> out;
        ASSERT_EQ(S_OK, createPagedMemoryStream(out.put()));
        ASSERT_EQ(S_OK, mesh->writePartMesh(out.get()));
        Holder<IPartMesh> again = load(streamBytes(out.get()), false, &hr);
        ASSERT_EQ(S_OK, hr);
        expectContent(again.get(), expected);
        // Five positions, five records, three triangles, two camera lists and six list indices: 80
        // + 60 + 36 + 32 + 24 = 232 bytes.
        EXPECT_EQ(queryByteSize(again.get()), 5u * 16 + 5u * 12 + 3u * 12 + 2u * 16 + 6u * 4);
    }
}

TEST(PartMeshBlock, ShapeOnlyKeepsPositionsAndTrianglesInEveryVersion)
{
    for (std::uint32_t version : {1u, 2u, 3u}) {
        SCOPED_TRACE(version);
        HRESULT hr = E_FAIL;
        Holder<IPartMesh> mesh = load(meshBlock(sampleMesh(), version), true, &hr);
        ASSERT_EQ(S_OK, hr);
        // The vertex layout still reports all five slots here, although getPositions below hands
        // out fewer.
        expectContent(mesh.get(), sampleMesh(), false);
        std::uint32_t* indices = nullptr;
        // Preset to a value other than zero, so the check passes only if the call itself writes
        // the zero.
        std::uint32_t indexCount = 7;
        ASSERT_EQ(S_OK, mesh->getIndexList(&indices, &indexCount));
        EXPECT_EQ(0u, indexCount);
        Float4* positions = nullptr;
        std::uint32_t count = 0;
        ASSERT_EQ(S_OK, mesh->getPositions(&positions, &count));
        EXPECT_EQ(4u, count); // interior and boundary only
    }
}

TEST(PartMeshBlock, RefusesRangesTheArraysCannotHold)
{
    // Each case names one fault and applies it to a fresh sample. The lambdas capture nothing,
    // which is what lets them convert to a plain function pointer.
    struct Case {
        const char* name;
        void (*damage)(MeshContent&);
    };
    const Case cases[] = {
        {"interior + boundary past the slots", [](MeshContent& m) { m.boundaryVertices = 3; }},
        {"interior triangles past the slots", [](MeshContent& m) { m.interiorTriangles = 4; }},
        {"corner at the slot count", [](MeshContent& m) { m.triangles[2].v[1] = 5; }},
        {"records not one per slot", [](MeshContent& m) { m.records.pop_back(); }},
        {"camera list past the index list", [](MeshContent& m) { m.cameras[1].count = 4; }},
        {"camera list offset wrapping 32 bits", [](MeshContent& m) { m.cameras[1].offset = 0xFFFFFFFFu; }},
        {"listed vertex at the slot count", [](MeshContent& m) { m.indices[4] = 5; }},
    };
    // Every fault is tried in all three versions, so the range checks may not depend on which
    // layout was read. With three interior vertices, three boundary ones need 6 of 5 slots; an
    // offset of 0xFFFFFFFF plus a count of 2 would wrap to 1 and look valid if summed in 32 bits.
    for (const Case& c : cases)
        for (std::uint32_t version : {1u, 2u, 3u}) {
            SCOPED_TRACE(::testing::Message() << c.name << " v" << version);
            MeshContent m = sampleMesh();
            c.damage(m);
            HRESULT hr = S_OK;
            load(meshBlock(m, version), false, &hr);
            EXPECT_EQ(E_INVALIDARG, hr);
        }
    // The spare element after the lists is free to hold anything.
    HRESULT hr = E_FAIL;
    load(meshBlock(sampleMesh(), 3), false, &hr);
    EXPECT_EQ(S_OK, hr);
}

// Separates two kinds of refusal: a wrong tag or version is an invalid argument, while a stream
// that ends early is a read failure.
TEST(PartMeshBlock, RefusesOtherTagsVersionsAndShortStreams)
{
    Bytes block = meshBlock(sampleMesh(), 3);
    HRESULT hr = S_OK;
    Bytes v4 = block;
    // Byte 4 is the low byte of the version, so this turns version 3 into 4 and leaves the rest of
    // the block intact.
    v4[4] = 4;
    load(v4, false, &hr);
    EXPECT_EQ(E_INVALIDARG, hr);
    Bytes tag = block;
    tag[0] = 'X';
    load(tag, false, &hr);
    EXPECT_EQ(E_INVALIDARG, hr);
    load(Bytes(block.begin(), block.begin() + 40), false, &hr);
    EXPECT_EQ(E_FAIL, hr);
    // Here the cut falls near the end of the block, and any failure code is accepted.
    load(Bytes(block.begin(), block.end() - 6), false, &hr);
    EXPECT_TRUE(FAILED(hr));
}

// Promotion moves a boundary vertex to the end of the interior range, which grows by one while the
// boundary range shrinks by one. Every stored vertex number must follow the move: old 3 becomes 2,
// old 2 becomes 3, and 4 and 5 stay.
TEST(PartMeshEdit, PromoteMovesListedBoundaryVerticesAndRenumbers)
{
    // Interior 0, 1; boundary 2, 3, 4; seam-only 5.
    const double origin[3] = {0, 0, 0};
    Holder<IPartMesh> mesh;
    ASSERT_EQ(S_OK, allocatePartMesh(mesh.put(), origin, makeVertexLayout(6, 2, 3), makeTriangleLayout(1, 1), 1, 3));
    auto* part = static_cast<PartMesh*>(mesh.get());
    for (std::uint32_t i = 0; i < 6; ++i)
        part->positions().data()[i] = Float4{float(i), 0, 0, 0};
    part->triangles().data()[0] = MeshTriangle{{2, 3, 4}};
    part->indexList().data()[0] = 4;
    part->indexList().data()[1] = 3;
    part->cameraVertexLists().data()[0] = CameraVertexList{1, 0, 0, 2};
    Holder<IPartMeshEdit> edit;
    ASSERT_EQ(S_OK, mesh.queryTo(edit));
    const std::uint32_t listed[] = {3};
    ASSERT_EQ(S_OK, edit->promoteBoundaryVertices(1, listed));
    VertexLayout v{};
    Float4* positions = nullptr;
    ASSERT_EQ(S_OK, mesh->getVertexArrays(&positions, nullptr, &v));
    EXPECT_EQ(3u, v.words[2]);
    EXPECT_EQ(2u, v.words[4]);
    // Old 3 is now 2; old 2 and 4 keep their order after it.
    EXPECT_EQ(3.0f, positions[2].x);
    EXPECT_EQ(2.0f, positions[3].x);
    EXPECT_EQ(4.0f, positions[4].x);
    EXPECT_EQ(5.0f, positions[5].x);
    // The corners (2, 3, 4) become (3, 2, 4): the triangle keeps its corner order and only the
    // numbers change.
    EXPECT_EQ(3u, part->triangles()[0].v[0]);
    EXPECT_EQ(2u, part->triangles()[0].v[1]);
    EXPECT_EQ(4u, part->triangles()[0].v[2]);
    EXPECT_EQ(4u, part->indexList()[0]);
    EXPECT_EQ(2u, part->indexList()[1]);
    // The third element belongs to no list. The test never writes it, and it must read as all ones
    // rather than as a vertex number.
    EXPECT_EQ(0xFFFFFFFFu, part->indexList()[2]);
    // Vertex 0 is already interior, and only boundary vertices can be promoted.
    const std::uint32_t interior[] = {0};
    EXPECT_EQ(E_INVALIDARG, edit->promoteBoundaryVertices(1, interior));
}

// Loads m as a version 3 block for tests that need a valid mesh to start from. It uses EXPECT
// because it returns a value, so a failed load is reported but does not stop the test.
Holder<IPartMesh> meshOf(const MeshContent& m)
{
    HRESULT hr = E_FAIL;
    Holder<IPartMesh> mesh = load(meshBlock(m, 3), false, &hr);
    EXPECT_EQ(S_OK, hr);
    return mesh;
}

// With mode 1 each triangle is tagged with its own number at the time of wrapping. An insertion
// must shift the tags together with the triangles, so a tag keeps naming the same triangle.
TEST(TaggedPartMesh, TagsFollowInsertionsAndWritingMatchesTheMesh)
{
    Holder<IPartMesh> mesh = meshOf(sampleMesh());
    Holder<ITaggedPartMesh> tagged;
    ASSERT_EQ(S_OK, wrapPartMeshWithTags(tagged.put(), 1, mesh.get()));
    std::uint32_t count = 0;
    std::uint32_t* tags = nullptr;
    ASSERT_EQ(S_OK, tagged->getTriangleTags(&count, &tags));
    ASSERT_EQ(3u, count);
    EXPECT_EQ(2u, tags[2]);
    Holder<IPartMeshEdit> edit;
    ASSERT_EQ(S_OK, tagged.queryTo(edit));
    const MeshTriangle added[] = {{{0, 2, 3}}};
    ASSERT_EQ(S_OK, edit->insertTriangles(1, added));
    // Fetched again because the insertion changed the count. The new triangle goes to the end of
    // the two interior ones, slot 2, and has no tag; the seam triangle moves from slot 2 to 3 and
    // takes tag 2 along.
    ASSERT_EQ(S_OK, tagged->getTriangleTags(&count, &tags));
    ASSERT_EQ(4u, count);
    EXPECT_EQ(0u, tags[0]);
    EXPECT_EQ(1u, tags[1]);
    EXPECT_EQ(kNoTag, tags[2]);
    EXPECT_EQ(2u, tags[3]);
    MeshTriangle* interior = nullptr;
    std::uint32_t interiorCount = 0;
    ASSERT_EQ(S_OK, tagged->getInteriorTriangles(&interior, &interiorCount));
    EXPECT_EQ(3u, interiorCount);
    EXPECT_EQ(3u, interior[2].v[2]);
    // Modes 0 and 1 are accepted in this test; 2 is refused.
    EXPECT_EQ(E_INVALIDARG, wrapPartMeshWithTags(tagged.put(), 2, mesh.get()));

    Holder<IStream> a;
    Holder<IStream> b;
    ASSERT_EQ(S_OK, createPagedMemoryStream(a.put()));
    ASSERT_EQ(S_OK, createPagedMemoryStream(b.put()));
    ASSERT_EQ(S_OK, wrapPartMeshWithTags(tagged.put(), 0, mesh.get()));
    ASSERT_EQ(S_OK, tagged->writePartMesh(a.get()));
    ASSERT_EQ(S_OK, mesh->writePartMesh(b.get()));
    // Wrapping adds nothing to the written form: the tagged mesh and the plain one give the same
    // bytes.
    EXPECT_EQ(streamBytes(a.get()), streamBytes(b.get()));
}

TEST(TriangleRemoval, ModeZeroDropsUnusedVerticesAndKeepsEmptyCameraLists)
{
    MeshContent m = sampleMesh();
    Holder<IPartMesh> mesh = meshOf(m);
    // Remove triangle 0 (0, 1, 2): vertex 0 is then unused.
    const std::uint8_t flags[] = {1};
    Holder<ITriangleRemovalMap> map;
    ASSERT_EQ(S_OK, createTriangleRemovalMap(map.put(), 0, mesh.get(), flags, 1));
    const std::uint32_t* vertexMap = nullptr;
    VertexLayout v{};
    ASSERT_EQ(S_OK, map->getVertexMap(&vertexMap, &v));
    EXPECT_EQ(kRemovedIndex, vertexMap[0]);
    // The survivors close the gap in their old order, so 1 becomes 0 and 4 becomes 3. One interior
    // vertex is gone, leaving four slots with two interior.
    EXPECT_EQ(0u, vertexMap[1]);
    EXPECT_EQ(4u, v.words[0]);
    EXPECT_EQ(2u, v.words[2]);
    EXPECT_EQ(3u, vertexMap[4]);
    Holder<ITaggedPartMesh> compacted;
    ASSERT_EQ(S_OK, compactPartMeshWithTags(mesh.get(), map.get(), compacted.put()));
    std::uint32_t count = 0;
    std::uint32_t* tags = nullptr;
    ASSERT_EQ(S_OK, compacted->getTriangleTags(&count, &tags));
    ASSERT_EQ(2u, count);
    // Tags hold the triangle numbers from before the removal, which lets a caller trace a
    // compacted triangle back to its source.
    EXPECT_EQ(1u, tags[0]);
    EXPECT_EQ(2u, tags[1]);
    CameraVertexList* lists = nullptr;
    std::uint32_t listCount = 0;
    ASSERT_EQ(S_OK, compacted->getCameraVertexLists(&lists, &listCount));
    ASSERT_EQ(2u, listCount);
    EXPECT_EQ(2u, lists[0].count); // vertex 0 dropped from (0, 1, 2)
    std::uint32_t* indices = nullptr;
    std::uint32_t indexCount = 0;
    ASSERT_EQ(S_OK, compacted->getIndexList(&indices, &indexCount));
    EXPECT_EQ(2u + 2u + 1u, indexCount); // the lists and one spare element
    // The compacted mesh is a valid block of its own.
    Holder<IStream> out;
    ASSERT_EQ(S_OK, createPagedMemoryStream(out.put()));
    ASSERT_EQ(S_OK, compacted->writePartMesh(out.get()));
    HRESULT hr = E_FAIL;
    load(streamBytes(out.get()), false, &hr);
    EXPECT_EQ(S_OK, hr);
}

// Vertices 1 and 2 are shared by the kept triangle 0 and the removed triangle 1, so they now lie
// on an open edge and change from interior to boundary.
TEST(TriangleRemoval, ModeOneTurnsCutInteriorVerticesIntoBoundaryOnes)
{
    Holder<IPartMesh> mesh = meshOf(sampleMesh());
    const std::uint8_t flags[] = {0, 1}; // remove (1, 3, 2)
    Holder<ITriangleRemovalMap> map;
    ASSERT_EQ(S_OK, createTriangleRemovalMap(map.put(), 1, mesh.get(), flags, 2));
    const std::uint32_t* vertexMap = nullptr;
    VertexLayout v{};
    ASSERT_EQ(S_OK, map->getVertexMap(&vertexMap, &v));
    // Vertex 0 kept only: interior; 1 and 2 at the cut: boundary; boundary 3
    // (used by the kept seam triangle) stays; seam-only 4 stays.
    EXPECT_EQ(1u, v.words[2]);
    // The two cut vertices plus the old boundary vertex 3. No vertex is dropped and the new ranges
    // keep the old order, so the map below is the identity.
    EXPECT_EQ(3u, v.words[4]);
    EXPECT_EQ(1u, v.words[6]);
    EXPECT_EQ(0u, vertexMap[0]);
    EXPECT_EQ(1u, vertexMap[1]);
    EXPECT_EQ(2u, vertexMap[2]);
    EXPECT_EQ(3u, vertexMap[3]);
    EXPECT_EQ(4u, vertexMap[4]);
    // An unknown mode gives E_UNEXPECTED, unlike the missing mesh on the next line, which is an
    // invalid argument.
    EXPECT_EQ(E_UNEXPECTED, createTriangleRemovalMap(map.put(), 2, mesh.get(), flags, 2));
    EXPECT_EQ(E_INVALIDARG, createTriangleRemovalMap(map.put(), 0, nullptr, flags, 2));
}

} // namespace
} // namespace vm
