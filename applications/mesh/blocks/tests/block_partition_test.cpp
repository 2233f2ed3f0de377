/*
 * Tests the path from a kd-tree to block sub-meshes, step by step. The traversal tests cover the
 * order and cells of the walk, the description tests the record that names a block's triangles,
 * and the extractor tests how a block's vertices are sorted into ranges. The iterator tests then
 * run these together: each triangle gets a block, and Next hands the blocks out in index order.
 * Small strips of squares serve as meshes, so expected vertex and triangle numbers can be worked
 * out by hand.
 */
#include "applications/mesh/blocks/block_partition_iterator.h"

#include "applications/core/base/memory.h"
#include "applications/mesh/blocks/tests/cut_mesh_fixture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <vector>

namespace vm {
namespace {

using testing_blocks::describe;
using testing_blocks::makeMesh;
using testing_blocks::MeshSpec;

// The sides are 4 long, so the splits at 2 and 1 used below fall inside the cell.
const Box kUnitCell{{0, 0, 0, 1}, {4, 4, 4, 1}};

// A child that is not negative is a node index, and ~k stands for leaf k. Inner nodes are handed
// out as well as leaves, so two nodes and three leaves make five steps.
TEST(KdTraversal, WalksTheAboveSubtreeFirstWithSplitCells)
{
    // Root splits x at 2: below is leaf 0, above splits y at 1 into leaves
    // 1 (below) and 2 (above).
    const KdNode nodes[] = {{0, 2.0f, ~0, 1}, {1, 1.0f, ~1, ~2}};
    KdTraversal walk;
    ASSERT_EQ(initKdTraversal(walk, 2, nodes, 0, kUnitCell, 3), S_OK);
    std::vector<std::int32_t> order;
    std::vector<Box> cells;
    while (const KdStackEntry* e = stepKdTraversal(walk)) {
        order.push_back(e->node);
        cells.push_back(e->cell);
    }
    EXPECT_EQ(order, (std::vector<std::int32_t>{0, 1, ~2, ~1, ~0}));
    // Entry 2 is leaf 2, above both splits, so its cell starts at x = 2 and y = 1. Entry 3 is leaf
    // 1, cut off at y = 1, and entry 4 is leaf 0, which keeps the root's x from 0 up to 2.
    EXPECT_EQ(cells[2].min.x, 2.0f);
    EXPECT_EQ(cells[2].min.y, 1.0f);
    EXPECT_EQ(cells[3].max.y, 1.0f);
    EXPECT_EQ(cells[4].max.x, 2.0f);
    EXPECT_EQ(cells[4].min.x, 0.0f);

    // A point on a split plane belongs to the above side.
    const float onSplit[3] = {2.0f, 1.0f, 0.0f};
    // x = 2 is not below 2, which leads to node 1; y = 1 is not below 1, which leads to ~2. The
    // result is the plain leaf number 2, not its complement.
    EXPECT_EQ(lookupKdLeaf(nodes, 0, onSplit), 2u);
    const float below[3] = {1.999f, 3.0f, 0.0f};
    // x alone decides here: the below child of the root is already a leaf, so y = 3 is not
    // compared with any split.
    EXPECT_EQ(lookupKdLeaf(nodes, 0, below), 0u);

    // A root leaf: the first step gives the root cell.
    ASSERT_EQ(initKdTraversal(walk, 0, nullptr, ~0, kUnitCell, 1), S_OK);
    const KdStackEntry* root = stepKdTraversal(walk);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->node, ~0);
    EXPECT_EQ(root->side, kRootSide);
    EXPECT_EQ(root->cell.max.z, 4.0f);
    EXPECT_EQ(stepKdTraversal(walk), nullptr);
}

// Each of these must be refused by initKdTraversal, before any step is taken.
TEST(KdTraversal, RefusesTreesThatAreNoTrees)
{
    KdTraversal walk;
    // The above child of node 0 is node 0 itself, so a walk would not end.
    const KdNode cycle[] = {{0, 2.0f, ~0, 0}};
    EXPECT_EQ(initKdTraversal(walk, 1, cycle, 0, kUnitCell, 1), E_INVALIDARG);
    // Both children of the root are node 1, which would hand out its leaves twice.
    const KdNode shared[] = {{0, 2.0f, 1, 1}, {0, 1.0f, ~0, ~1}};
    EXPECT_EQ(initKdTraversal(walk, 2, shared, 0, kUnitCell, 2), E_INVALIDARG);
    // Leaf 5 does not exist when there are only 2 blocks.
    const KdNode leafBeyond[] = {{0, 2.0f, ~0, ~5}};
    EXPECT_EQ(initKdTraversal(walk, 1, leafBeyond, 0, kUnitCell, 2), E_INVALIDARG);
    // Axes run from 0 to 2.
    const KdNode badAxis[] = {{3, 2.0f, ~0, ~1}};
    EXPECT_EQ(initKdTraversal(walk, 1, badAxis, 0, kUnitCell, 2), E_INVALIDARG);
    // Root 0 names a node, but the tree has none; compare the root ~0 accepted above.
    EXPECT_EQ(initKdTraversal(walk, 0, nullptr, 0, kUnitCell, 2), E_INVALIDARG);
}

TEST(BlockDescription, SizesAndCopies)
{
    const std::uint32_t faces[10] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0};
    ImageWindowRecord records[2] = {};
    records[1].camera = 4;
    Holder<IBlockDescription> d;
    ASSERT_EQ(createBlockDescriptionWithRecords(d.put(), 3, &kUnitCell, 6, 10, faces, 2, records), S_OK);
    EXPECT_EQ(d->GetByteSize(), 240u);
    std::uint32_t owned = 0, count = 0, recordCount = 0, index = 0;
    const std::uint32_t* got = nullptr;
    const ImageWindowRecord* gotRecords = nullptr;
    Box cell{};
    d->GetFaces(&owned, &count, &got);
    d->GetRecords(&recordCount, &gotRecords);
    d->GetIndexAndCell(&index, &cell);
    EXPECT_EQ(owned, 6u);
    EXPECT_EQ(count, 10u);
    // A different address with equal contents shows that the description holds its own copy of the
    // faces.
    EXPECT_NE(got, faces);
    EXPECT_EQ(got[0], 9u);
    EXPECT_EQ(recordCount, 2u);
    EXPECT_EQ(gotRecords[1].camera, 4u);
    EXPECT_EQ(index, 3u);
    EXPECT_EQ(cell.max.x, 4.0f);
    // The owned faces are the first part of the face array, so 11 owned out of 10 is refused.
    EXPECT_EQ(createBlockDescription(d.put(), 0, &kUnitCell, 11, 10, faces), E_INVALIDARG);
    CountedBuffer<ImageWindowRecord> buffer;
    // The array has just two records, so the count must be refused before any record is copied.
    EXPECT_EQ(setRecordArray(buffer, records, kMaxImageWindowRecords + 1), E_INVALIDARG);
}

// A strip of squares along x, two triangles each: square i holds
// triangles 2i (lower) and 2i + 1 (upper); vertices 2i (y = 0) and 2i + 1
// (y = 1) at x = i.
MeshSpec strip(std::uint32_t squares)
{
    MeshSpec s;
    // One more column of vertices than squares: 5 squares give 12 vertices and 10 triangles.
    for (std::uint32_t i = 0; i <= squares; ++i) {
        s.positions.push_back({static_cast<float>(i), 0, 0, 1});
        s.positions.push_back({static_cast<float>(i), 1, 0, 1});
    }
    for (std::uint32_t i = 0; i < squares; ++i) {
        // Square 1 gives (2, 4, 5) and (2, 5, 3): both wind the same way and share the diagonal
        // from 2 to 5.
        s.triangles.push_back({{2 * i, 2 * i + 2, 2 * i + 3}});
        s.triangles.push_back({{2 * i, 2 * i + 3, 2 * i + 1}});
    }
    return s;
}

struct Groups {
    std::vector<std::uint32_t> interior, boundary, extra; // source vertices
};

// Splits the slots by the starts of the shared and extra ranges and translates each slot to its
// source vertex through the keys. The slot order is kept, so the tests compare the order within a
// group as well as its members.
Groups groupsOf(ITaggedPartMesh* sub)
{
    const MeshDescription d = describe(sub);
    Groups g;
    for (std::uint32_t v = 0; v < d.vertexTotal; ++v) {
        const std::uint32_t source = d.keys[v].index;
        (v < d.shared.start ? g.interior : v < d.extra.start ? g.boundary : g.extra).push_back(source);
    }
    return g;
}

TEST(BlockSubMeshExtractor, SortsVerticesIntoInteriorBoundaryAndExtra)
{
    // Vertices 10 and 11 form the source's shared range.
    MeshSpec s = strip(5);
    // Of the 12 vertices, 0 to 9 are owned, and the last column, 10 and 11, is shared.
    s.owned = 10;
    s.shared = 2;
    const Holder<ITaggedPartMesh> mesh = makeMesh(s);
    BlockSubMeshExtractor extractor;
    ASSERT_EQ(initBlockSubMeshExtractor(extractor, mesh.get()), S_OK);

    // Squares 1 and 2 (triangles 2..5); the extra triangles 6 and 0.
    const std::uint32_t block[] = {2, 3, 4, 5};
    const std::uint32_t extra[] = {6, 0};
    Holder<IBlockDescription> d;
    ASSERT_EQ(createBlockDescription(d.put(), 0, &kUnitCell, 4, 4, block), S_OK);
    Holder<ITaggedPartMesh> sub;
    ASSERT_EQ(extractBlockSubMesh(extractor, d.get(), 2, extra, sub.put()), S_OK);
    const Groups g = groupsOf(sub.get());
    // Edges (2, 3) and (6, 7) are shared with triangles outside.
    EXPECT_EQ(g.interior, (std::vector<std::uint32_t>{4, 5}));
    // Edge (2, 3) also belongs to triangle 0, and edge (6, 7) to triangle 7. Within each group the
    // vertices stand in the order in which the triangles first name them.
    EXPECT_EQ(g.boundary, (std::vector<std::uint32_t>{2, 3, 6, 7}));
    // Triangle 6 is (6, 8, 9) and triangle 0 is (0, 2, 3). Vertices 6, 2 and 3 already have
    // boundary slots, so only 8, 9 and 0 are added. The listed extra order is kept, too: triangle
    // 6 comes before 0.
    EXPECT_EQ(g.extra, (std::vector<std::uint32_t>{8, 9, 0}));
    const MeshDescription m = describe(sub.get());
    ASSERT_EQ(m.triangleTotal, 6u);
    // The two extra triangles count towards the total but not as the block's own.
    EXPECT_EQ(m.ownTriangles.count, 4u);
    const std::uint32_t expectTags[] = {2, 3, 4, 5, 6, 0};
    for (std::uint32_t t = 0; t < 6; ++t) {
        EXPECT_EQ(m.triangleTags[t], expectTags[t]);
        // Going from the sub-mesh corner through its key must give the source corner at the same
        // position, so the winding is kept.
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(m.keys[m.triangles[3 * t + k]].index, s.triangles[expectTags[t]].v[k]);
    }

    // The last square touches the shared range: vertices 10 and 11 become
    // boundary vertices though no outside triangle shares their edge.
    const std::uint32_t last[] = {8, 9};
    ASSERT_EQ(createBlockDescription(d.put(), 1, &kUnitCell, 2, 2, last), S_OK);
    ASSERT_EQ(extractBlockSubMesh(extractor, d.get(), 0, nullptr, sub.put()), S_OK);
    const Groups h = groupsOf(sub.get());
    EXPECT_EQ(h.interior, (std::vector<std::uint32_t>{}));
    // The triangles are (8, 10, 11) and (8, 11, 9). Vertices 8 and 9 are on the boundary because
    // triangle 6 outside the block has the edge (8, 9).
    EXPECT_EQ(h.boundary, (std::vector<std::uint32_t>{8, 10, 11, 9}));

    const std::uint32_t outside[] = {99};
    ASSERT_EQ(createBlockDescription(d.put(), 3, &kUnitCell, 1, 1, outside), S_OK);
    EXPECT_EQ(extractBlockSubMesh(extractor, d.get(), 0, nullptr, sub.put()), E_INVALIDARG);
    // sub held the mesh of the previous call, so this also shows that a failed call leaves the
    // output empty.
    EXPECT_FALSE(sub);
}

TEST(BlockSubMeshExtractor, TouchingAtAVertexIsNoBoundary)
{
    // A bowtie: triangles (0, 1, 2) and (0, 3, 4) meet only at vertex 0;
    // a third triangle (1, 5, 2) shares the edge (1, 2) with the first.
    MeshSpec s;
    s.positions = {{0, 0, 0, 1}, {-1, 1, 0, 1}, {-1, -1, 0, 1}, {1, -1, 0, 1}, {1, 1, 0, 1}, {-2, 0, 0, 1}};
    s.triangles = {{{0, 1, 2}}, {{0, 3, 4}}, {{1, 5, 2}}};
    const Holder<ITaggedPartMesh> mesh = makeMesh(s);
    BlockSubMeshExtractor extractor;
    ASSERT_EQ(initBlockSubMeshExtractor(extractor, mesh.get()), S_OK);
    const std::uint32_t block[] = {0};
    Holder<IBlockDescription> d;
    ASSERT_EQ(createBlockDescription(d.put(), 0, &kUnitCell, 1, 1, block), S_OK);
    Holder<ITaggedPartMesh> sub;
    ASSERT_EQ(extractBlockSubMesh(extractor, d.get(), 0, nullptr, sub.put()), S_OK);
    const Groups g = groupsOf(sub.get());
    // Triangle 1 outside the block touches vertex 0 but shares no edge there, so the vertex stays
    // interior. The edge (1, 2), shared with triangle 2, makes both of its ends boundary vertices.
    EXPECT_EQ(g.interior, (std::vector<std::uint32_t>{0}));
    EXPECT_EQ(g.boundary, (std::vector<std::uint32_t>{1, 2}));
    // An extra triangle reuses the block's slots: only vertices 3 and 4 join.
    const std::uint32_t extra[] = {1};
    ASSERT_EQ(createBlockDescription(d.put(), 0, &kUnitCell, 1, 1, block), S_OK);
    ASSERT_EQ(extractBlockSubMesh(extractor, d.get(), 1, extra, sub.put()), S_OK);
    const Groups h = groupsOf(sub.get());
    EXPECT_EQ(h.interior, (std::vector<std::uint32_t>{0}));
    EXPECT_EQ(h.extra, (std::vector<std::uint32_t>{3, 4}));
    const MeshDescription m = describe(sub.get());
    // Index 3 is the first corner of the second triangle. It must name the same slot as the
    // block's own first corner, not a second copy of vertex 0.
    EXPECT_EQ(m.keys[m.triangles[3]].index, 0u);
    EXPECT_EQ(m.triangles[3], m.triangles[0]);
}

TEST(BlockSubMeshExtractor, CarriesCameraListsOverTheSubMesh)
{
    const MeshSpec s = strip(2);
    const double origin[3] = {0, 0, 0};
    Holder<IPartMesh> plain;
    // A plain mesh is used here, so the extractor is also shown to work on a source without tags.
    ASSERT_EQ(allocatePartMesh(plain.put(), origin, makeVertexLayout(6, 6, 0), makeTriangleLayout(4, 4), 2, 5), S_OK);
    Float4* p = nullptr;
    VertexRecord* r = nullptr;
    VertexLayout vl{};
    MeshTriangle* t = nullptr;
    TriangleLayout tl{};
    plain->getVertexArrays(&p, &r, &vl);
    plain->getTriangleArray(&t, &tl);
    for (std::uint32_t i = 0; i < 6; ++i) {
        p[i] = s.positions[i];
        // The key's index is the vertex's own number, which lets the checks below trace sub-mesh
        // slots back to the source.
        r[i] = {100, i, 0};
    }
    for (std::uint32_t i = 0; i < 4; ++i)
        t[i] = s.triangles[i];
    CameraVertexList* lists = nullptr;
    std::uint32_t listCount = 0, indexCount = 0;
    std::uint32_t* index = nullptr;
    plain->getCameraVertexLists(&lists, &listCount);
    plain->getIndexList(&index, &indexCount);
    // Camera 7 saw vertices 0, 4, 5; camera 9 saw 1 and 5.
    lists[0] = {7, 70, 0, 3};
    // The lists lie end to end in the index array: the first takes entries 0 to 2, and this one
    // entries 3 and 4, which uses up all 5.
    lists[1] = {9, 90, 3, 2};
    const std::uint32_t members[] = {0, 4, 5, 1, 5};
    for (int i = 0; i < 5; ++i)
        index[i] = members[i];
    BlockSubMeshExtractor extractor;
    ASSERT_EQ(initBlockSubMeshExtractor(extractor, plain.get()), S_OK);
    // Square 1 uses vertices 2, 3, 4 and 5, so camera 7 loses vertex 0 and camera 9 loses vertex
    // 1.
    const std::uint32_t block[] = {2, 3};
    Holder<IBlockDescription> d;
    ASSERT_EQ(createBlockDescription(d.put(), 0, &kUnitCell, 2, 2, block), S_OK);
    Holder<ITaggedPartMesh> sub;
    ASSERT_EQ(extractBlockSubMesh(extractor, d.get(), 0, nullptr, sub.put()), S_OK);
    const MeshDescription m = describe(sub.get());
    ASSERT_EQ(m.cameraListCount, 2u);
    EXPECT_EQ(m.cameraLists[0].camera, 7u);
    EXPECT_EQ(m.cameraLists[1].second, 90u);
    // The index list of the sub-mesh holds sub-mesh slots, so each entry goes through the keys.
    // Sets are compared because the order within a list is not part of the test.
    std::set<std::uint32_t> seen7, seen9;
    for (std::uint32_t k = 0; k < m.cameraLists[0].count; ++k)
        seen7.insert(m.keys[m.indexList[m.cameraLists[0].offset + k]].index);
    for (std::uint32_t k = 0; k < m.cameraLists[1].count; ++k)
        seen9.insert(m.keys[m.indexList[m.cameraLists[1].offset + k]].index);
    EXPECT_EQ(seen7, (std::set<std::uint32_t>{4, 5}));
    EXPECT_EQ(seen9, (std::set<std::uint32_t>{5}));
}

TEST(BlockPartitionIterator, PlacesFacesByRangeOrCentroidAndHandsOutEveryBlock)
{
    // Eight squares; x split at 4: block 0 below, block 1 above, and a
    // third block the tree never reaches.
    MeshSpec s = strip(8);
    const Holder<ITaggedPartMesh> mesh = makeMesh(s);
    std::uint32_t* tags = nullptr;
    std::uint32_t tagCount = 0;
    // The tags are overwritten in the mesh's own array, before the iterator is created from that
    // mesh.
    mesh->getTriangleTags(&tagCount, &tags);
    // Triangles 0..3 come from ranges: counts {1, 3, 0}: source 0 is
    // block 0, sources 1..3 block 1. Triangle 4 names source 2 (block 1).
    // The rest have no usable source and go by centroid.
    const std::uint32_t sources[16] = {1, 2, 0, 3, 2, kNoTag, kNoTag, kNoTag, 4, 5, 9, 9, kNoTag, kNoTag, kNoTag, 7};
    for (std::uint32_t t = 0; t < 16; ++t)
        tags[t] = sources[t];
    const KdNode nodes[] = {{0, 4.0f, ~0, ~1}};
    const std::uint32_t counts[3] = {1, 3, 0};
    const Box root{{0, 0, -1, 1}, {8, 1, 1, 1}};
    Holder<IBlockIterator> it;
    ASSERT_EQ(createBlockPartitionIterator(it.put(), 3, counts, 1, nodes, 0, &root, mesh.get()), S_OK);
    std::vector<std::set<std::uint32_t>> blocks;
    for (int call = 0; call < 2; ++call) {
        // The outputs start with values that differ from the expected ones, so a call that left
        // them unwritten would be noticed.
        std::uint32_t index = 7, records = 9;
        Box a{}, b{};
        const ImageWindowRecord* r = reinterpret_cast<const ImageWindowRecord*>(1);
        Holder<ITaggedPartMesh> sub;
        ASSERT_EQ(it->Next(&index, &a, &b, sub.put(), &records, &r), S_OK);
        EXPECT_EQ(index, static_cast<std::uint32_t>(call));
        EXPECT_EQ(records, 0u);
        EXPECT_EQ(r, nullptr);
        EXPECT_EQ(a.min.x, call ? 4.0f : 0.0f);
        EXPECT_EQ(b.max.x, call ? 8.0f : 4.0f);
        const MeshDescription m = describe(sub.get());
        // These tags are triangle numbers of the source mesh, not the source numbers written
        // above: triangle 0 carries tag 1 there but appears here as 0.
        std::set<std::uint32_t> faces(m.triangleTags, m.triangleTags + m.triangleTotal);
        blocks.push_back(faces);
    }
    // Ranged: triangle 2 (source 0) in block 0; 0, 1, 3, 4 in block 1.
    // By centroid (x of square t / 2 + 1/3 or 2/3): 5..7 below 4, the rest
    // above; sources at or past the range sum (4) count as none.
    EXPECT_EQ(blocks[0], (std::set<std::uint32_t>{2, 5, 6, 7}));
    // Triangles 0, 1, 3 and 4 have centroids below x = 4 and would fall into block 0; their ranges
    // take precedence over the tree.
    EXPECT_EQ(blocks[1], (std::set<std::uint32_t>{0, 1, 3, 4, 8, 9, 10, 11, 12, 13, 14, 15}));
    std::uint32_t index = 0;
    Holder<ITaggedPartMesh> sub;
    // Block 2 has no leaf: E_FAIL, and the walk moves on to the end.
    EXPECT_EQ(it->Next(&index, nullptr, nullptr, sub.put(), nullptr, nullptr), E_FAIL);
    EXPECT_EQ(index, 2u);
    // Two calls show that the end is lasting and not reported just once.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(it->Next(&index, nullptr, nullptr, sub.put(), nullptr, nullptr), S_FALSE);
        EXPECT_EQ(index, 0xFFFFFFFFu);
    }
    Holder<IEdgeTableHolder> twins;
    ASSERT_EQ(it->GetEdgeTwins(twins.put()), S_OK);
    // Three entries for each of the 16 triangles and one more, 49 in all.
    EXPECT_EQ(twins->GetTable()->records.size(), 3u * 16 + 1);
    EXPECT_EQ(it->GetEdgeTwins(nullptr), E_POINTER);
}

TEST(BlockPartitionIterator, CentroidOnTheSplitGoesAbove)
{
    // One triangle whose float centroid lies exactly on x = 1.
    MeshSpec s;
    s.positions = {{0, 0, 0, 1}, {1.5f, 0, 0, 1}, {1.5f, 1, 0, 1}};
    s.triangles = {{{0, 1, 2}}};
    const Holder<ITaggedPartMesh> mesh = makeMesh(s);
    std::uint32_t* tags = nullptr;
    std::uint32_t tagCount = 0;
    mesh->getTriangleTags(&tagCount, &tags);
    // Without a tag and with null counts below, only the centroid can place the triangle.
    tags[0] = kNoTag;
    // The sum is 3, and 3 * 0.33333334f rounds to exactly 1 in float. The split takes this
    // computed value, so the centroid and the plane are equal rather than merely close.
    const float x = (1.5f + 1.5f + 0.0f) * 0.33333334f;
    const KdNode nodes[] = {{0, x, ~0, ~1}};
    const Box root{{0, 0, -1, 1}, {2, 1, 1, 1}};
    Holder<IBlockIterator> it;
    ASSERT_EQ(createBlockPartitionIterator(it.put(), 2, nullptr, 1, nodes, 0, &root, mesh.get()), S_OK);
    std::uint32_t index = 0;
    Holder<ITaggedPartMesh> first, second;
    ASSERT_EQ(it->Next(&index, nullptr, nullptr, first.put(), nullptr, nullptr), S_OK);
    ASSERT_EQ(it->Next(&index, nullptr, nullptr, second.put(), nullptr, nullptr), S_OK);
    // A block that has a leaf but no triangles is handed out as an empty mesh with S_OK, unlike a
    // block without a leaf, which gives E_FAIL.
    EXPECT_EQ(describe(first.get()).triangleTotal, 0u);
    EXPECT_EQ(describe(second.get()).triangleTotal, 1u);
}

TEST(BlockPartitionIterator, FailedAllocationsHandOutNothing)
{
    const Holder<ITaggedPartMesh> mesh = makeMesh(strip(6));
    const KdNode nodes[] = {{0, 3.0f, ~0, ~1}};
    const Box root{{0, 0, -1, 1}, {6, 1, 1, 1}};
    // The failure point moves on by one each round until creation and the first Next both get
    // through, so each allocation on the way has failed once.
    for (int after = 0;; ++after) {
        // The holders are new in each round, so an empty sub says something about this round
        // alone.
        Holder<IBlockIterator> it;
        Holder<ITaggedPartMesh> sub;
        std::uint32_t index = 0;
        HRESULT hr;
        {
            // The inner scope ends the forced failures before the checks run, as the test
            // framework allocates memory itself.
            vm::testing::FailAllocations fail(after);
            hr = createBlockPartitionIterator(it.put(), 2, nullptr, 1, nodes, 0, &root, mesh.get());
            if (SUCCEEDED(hr))
                hr = it->Next(&index, nullptr, nullptr, sub.put(), nullptr, nullptr);
        }
        if (hr == S_OK) {
            EXPECT_TRUE(sub);
            break;
        }
        EXPECT_EQ(hr, E_OUTOFMEMORY) << after;
        EXPECT_FALSE(sub);
        // Ends the test if the calls still fail after 1000 rounds, since the loop has no bound of
        // its own.
        ASSERT_LT(after, 1000);
    }
}

} // namespace
} // namespace vm
