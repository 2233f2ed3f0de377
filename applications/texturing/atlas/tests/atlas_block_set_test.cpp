/*
 * Checks how a mesh is split into blocks and how those blocks are handed out. The first tests call
 * collectBorderFaces directly on a two-row grid whose border faces can be read off by hand. The
 * others build a whole set through SetUnderTest; the main one steps it with Next and compares each
 * sub-mesh, box and record list with what the set reports through its block list interface and its
 * concrete class. Guards that make allocations fail check that the error is reported and that no
 * block is skipped.
 */
#include "applications/texturing/atlas/atlas_block_set.h"

#include "applications/core/base/memory.h"
#include "applications/mesh/blocks/part_mesh_arrays.h"
#include "applications/texturing/atlas/tests/atlas_test_scene.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

namespace vm {
namespace {

using testing_atlas::boundsOf;
using testing_atlas::gridSpec;
using testing_atlas::makeCameras;
using testing_blocks::describe;
using testing_blocks::makeMesh;

// Two blocks over a 2 x 2 grid of squares: block 0 the lower row (faces 0
// to 3), block 1 the upper row (faces 4 to 7).
struct TwoRows {
    Holder<ITaggedPartMesh> mesh = makeMesh(gridSpec(2));
    MeshDescription d = describe(mesh.get());
    std::uint32_t lower[4] = {0, 1, 2, 3};
    std::uint32_t upper[4] = {4, 5, 6, 7};
    OwnedFaceRun owned[2] = {{lower, 4}, {upper, 4}};
    Box tight[2] = {{{-1, -1, 0, 1}, {1, 0, 0, 1}}, {{-1, 0, 0, 1}, {1, 1, 0, 1}}};
};

TEST(AtlasBorderFaces, FacesReachingIntoTheExpandedBoxAreCollected)
{
    TwoRows t;
    // Block 1's box reaches down to y = -0.25 into the lower row; block 0's
    // ends exactly at y = 0, where the upper row's faces only touch it.
    const Box expanded[2] = {{{-1, -1, -1, 1}, {1, 0, 1, 1}}, {{-1, -0.25f, -1, 1}, {1, 1, 1, 1}}};
    GrowableArrayArray<std::uint32_t> lists;
    ASSERT_EQ(S_OK, lists.reset(2));
    ASSERT_EQ(S_OK, collectBorderFaces(t.d, 2, t.owned, t.tight, expanded, &lists[0]));
    EXPECT_EQ(0u, lists[0].size());
    std::vector<std::uint32_t> got(lists[1].begin(), lists[1].end());
    EXPECT_EQ((std::vector<std::uint32_t>{0, 1, 2, 3}), got);
}

// A list that cannot grow must fail the set: a silently dropped border
// face leaves a seam in the atlas.
TEST(AtlasBorderFaces, FailedListGrowthIsOutOfMemoryNotAMissingFace)
{
    TwoRows t;
    // Both boxes now cross y = 0 by 0.25, so each block has border faces and both lists have to
    // grow.
    const Box expanded[2] = {{{-1, -1, -1, 1}, {1, 0.25f, 1, 1}}, {{-1, -0.25f, -1, 1}, {1, 1, 1, 1}}};
    // Fresh lists each round keep storage gained in one round from hiding a failed growth in the
    // next. They are reset before the guard exists, so the failure falls inside
    // collectBorderFaces.
    for (int after = 0; after < 2; ++after) {
        GrowableArrayArray<std::uint32_t> lists;
        ASSERT_EQ(S_OK, lists.reset(2));
        HRESULT hr;
        {
            testing::FailAllocations fail(after);
            hr = collectBorderFaces(t.d, 2, t.owned, t.tight, expanded, &lists[0]);
        }
        EXPECT_EQ(E_OUTOFMEMORY, hr) << after;
    }
}

// Members initialise in the order written, and the mesh is built from spec, so spec must stay
// ahead of it. A test that edits spec afterwards has to rebuild mesh itself, while make reads spec
// again for the root box.
struct SetUnderTest {
    testing_blocks::MeshSpec spec = gridSpec(8);
    Holder<ITaggedPartMesh> mesh = makeMesh(spec);
    Holder<testing_atlas::DownCameraSet> cameras = makeCameras({{0, 0, 2.5}, {0.7, 0.2, 2.5}});
    Holder<IAtlasBlockSet> set;

    HRESULT make(std::uint32_t triangles, std::uint32_t gutter)
    {
        TextureBlockParams p = importTextureBlockParams();
        p.maxBlockTriangles = triangles;
        p.pixelMargin = gutter;
        Box root = boundsOf(spec);
        // The grid is flat at z = 0, so its own bounds have no thickness; the root gets a depth of
        // 1 around it.
        root.min.z = -0.5f;
        root.max.z = 0.5f;
        return createAtlasBlockSet(set.put(), 0, gutter, p, root, mesh.get(), cameras.get(), nullptr);
    }
};

// The tags name faces of the source mesh, which lets a sub-mesh be compared with lists of source
// face indices whatever the order of its triangles.
std::set<std::uint32_t> tagsOf(ITaggedPartMesh* mesh)
{
    MeshDescription d = describe(mesh);
    std::set<std::uint32_t> tags;
    for (std::uint32_t t = 0; t < d.triangleTotal; ++t)
        tags.insert(d.triangleTags[t]);
    return tags;
}

TEST(AtlasBlockSet, HandsOutEveryBlockWithItsOwnAndBorderFaces)
{
    SetUnderTest s;
    ASSERT_EQ(S_OK, s.make(24, 8));
    auto* set = static_cast<AtlasBlockSet*>(s.set.get());
    // The 8 x 8 grid has 128 triangles, so blocks of at most 24 need at least six.
    ASSERT_GT(set->blockCount(), 4u);
    std::set<std::uint32_t> ownedOnce;
    for (std::uint32_t expected = 0;; ++expected) {
        std::uint32_t index = 0, recordCount = 0;
        Box cell, expanded;
        Holder<ITaggedPartMesh> sub;
        const ImageWindowRecord* records = nullptr;
        const HRESULT hr = s.set->Next(&index, &cell, &expanded, sub.put(), &recordCount, &records);
        if (hr == S_FALSE) {
            EXPECT_EQ(0xFFFFFFFFu, index);
            EXPECT_EQ(set->blockCount(), expected);
            break;
        }
        ASSERT_EQ(S_OK, hr);
        ASSERT_EQ(expected, index);
        Holder<IBlockDescription> block;
        ASSERT_EQ(S_OK, static_cast<IAtlasBlockList*>(set)->GetBlock(index, block.put()));
        std::uint32_t owned = 0, count = 0;
        const std::uint32_t* faces = nullptr;
        ASSERT_EQ(S_OK, block->GetFaces(&owned, &count, &faces));
        // The first `owned` entries are the block's own faces. Border faces must be disjoint from
        // them, and the union of both is what the sub-mesh has to hold.
        std::set<std::uint32_t> want(faces, faces + owned);
        // insert reports false for a face that an earlier block already owns. Together with the
        // size check after the loop, this shows that the owned lists split the mesh with no face
        // shared or left out.
        for (std::uint32_t f : want)
            EXPECT_TRUE(ownedOnce.insert(f).second) << f;
        for (std::uint32_t f : set->borderFaces(index)) {
            EXPECT_EQ(0u, want.count(f)) << "own face listed as border " << f;
            want.insert(f);
        }
        EXPECT_EQ(want, tagsOf(sub.get()));
        // The gutter widens the box and both rectangles of every record.
        EXPECT_LT(expanded.min.x, cell.min.x);
        EXPECT_GT(expanded.max.y, cell.max.y);
        EXPECT_EQ(expanded.min.w, 1.0f);
        ASSERT_GT(recordCount, 0u);
        for (std::uint32_t r = 0; r < recordCount; ++r) {
            const float w = records[r].rectangleMax[0] - records[r].rectangleMin[0];
            // A gutter of 8 pixels on both sides makes 16 the least width, even for a block that
            // projects to almost nothing.
            EXPECT_GE(w, 16.0f);
        }
        // Expanded by the mean gutter footprint along the unit diagonal.
        const Box again = expandBoxByPixelMargin(8, cell, recordCount, records);
        EXPECT_EQ(again.min.x, expanded.min.x);
        EXPECT_EQ(again.max.z, expanded.max.z);
    }
    EXPECT_EQ(s.spec.triangles.size(), ownedOnce.size());
    const KdNode* nodes = nullptr;
    std::uint32_t nodeCount = 0;
    std::int32_t root = 0;
    ASSERT_EQ(S_OK, static_cast<IAtlasBlockList*>(set)->GetTree(&nodes, &nodeCount, &root));
    EXPECT_GT(nodeCount, 0u);
    EXPECT_EQ(0, root);
    Holder<IBlockDescription> none;
    // Valid indices end at blockCount() - 1, so the count itself is the first one refused.
    EXPECT_EQ(E_INVALIDARG, static_cast<IAtlasBlockList*>(set)->GetBlock(set->blockCount(), none.put()));
}

TEST(AtlasBlockSet, FailedSubMeshHandsOutTheSameBlockAgain)
{
    SetUnderTest s;
    ASSERT_EQ(S_OK, s.make(24, 8));
    std::uint32_t index = 0, recordCount = 0;
    Box cell, expanded;
    Holder<ITaggedPartMesh> sub;
    const ImageWindowRecord* records = nullptr;
    // Takes block 0, so that the failure below hits block 1.
    ASSERT_EQ(S_OK, s.set->Next(&index, &cell, &expanded, sub.put(), &recordCount, &records));
    HRESULT hr;
    {
        testing::FailAllocations fail(0, true);
        hr = s.set->Next(&index, &cell, &expanded, sub.put(), &recordCount, &records);
    }
    EXPECT_TRUE(FAILED(hr));
    // The failed call must not have moved the position on: this one yields block 1, not block 2.
    ASSERT_EQ(S_OK, s.set->Next(&index, &cell, &expanded, sub.put(), &recordCount, &records));
    EXPECT_EQ(1u, index);
}

TEST(AtlasBlockSet, ModelWithoutFacesHasNoBlockAndBothInterfacesAnswer)
{
    SetUnderTest s;
    s.spec.triangles.clear();
    // Clearing the triangles leaves the positions, so make still finds a proper root box. The mesh
    // was built before that change and has to be made again.
    s.mesh = makeMesh(s.spec);
    ASSERT_EQ(S_OK, s.make(24, 8));
    std::uint32_t index = 0, recordCount = 0;
    Box cell, expanded;
    Holder<ITaggedPartMesh> sub;
    const ImageWindowRecord* records = nullptr;
    EXPECT_EQ(S_FALSE, s.set->Next(&index, &cell, &expanded, sub.put(), &recordCount, &records));
    EXPECT_EQ(0xFFFFFFFFu, index);
    Holder<IAtlasBlockList> list;
    EXPECT_EQ(S_OK, s.set->QueryInterface(IAtlasBlockList::IID_, reinterpret_cast<void**>(list.put())));
    Holder<IAtlasBlockSet> back;
    EXPECT_EQ(S_OK, list->QueryInterface(IAtlasBlockSet::IID_, reinterpret_cast<void**>(back.put())));
    EXPECT_EQ(s.set.get(), back.get());
}

TEST(AtlasBlockSet, CameraModelWithoutProjectorEndsPlanning)
{
    SetUnderTest s;
    // The projector table has no entry for this code. The set must refuse it on creation, before
    // Next is ever called.
    s.cameras->code = 0x106;
    EXPECT_EQ(E_INVALIDARG, s.make(24, 8));
}

} // namespace
} // namespace vm
