/*
 * Checks three ways of listing part groups: by shared seam keys, by the seam keys that lie on
 * holes, and by boxes that come near each other. The first two lists are built from one collector
 * whose registry and edge table are filled by hand. The third reads the region and geometry boxes
 * of stored parts, so its fixture builds a model of empty meshes. All are read through the
 * IPartGroupList interface, and the first two are also marked through it.
 */
#include "applications/mesh/groups/part_group_lists.h"

#include "applications/document/modelstore/testing/model_store_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vm {
namespace {

// Copies a group's parts out of the list so that they can be compared as a vector. If the call
// fails, count and pointer stay zero and null and the result is empty.
std::vector<std::uint32_t> groupOf(IPartGroupList* list, std::uint32_t g)
{
    std::uint32_t count = 0;
    const std::uint32_t* parts = nullptr;
    EXPECT_EQ(S_OK, list->groupParts(g, &count, &parts));
    return std::vector<std::uint32_t>(parts, parts + count);
}

TEST(PartAdjacencyListTest, GroupsOfNeighboursAndTheSubsetOnHoles)
{
    // Parts 0 and 1 share key s (on an open triangle: a hole); parts 1 and
    // 2 share key t; part 3 is alone.
    PartEdgeCollector collector;
    ASSERT_EQ(S_OK, collector.beginCollection(4));
    auto& registry = collector.registry();
    std::uint32_t id = 0;
    const VertexKey s{9, 1, 0}, t{9, 2, 0};
    ASSERT_EQ(S_OK, registry.registerVertex(0, s, 1, &id, 0));
    ASSERT_EQ(S_OK, registry.registerVertex(1, s, 1, &id, 0));
    ASSERT_EQ(S_OK, registry.registerVertex(1, t, 1, &id, 0));
    ASSERT_EQ(S_OK, registry.registerVertex(2, t, 1, &id, 0));
    ASSERT_EQ(S_OK, registry.registerVertex(0, VertexKey{0, 1, 0}, 0, &id, 0));
    ASSERT_EQ(S_OK, registry.registerVertex(0, VertexKey{0, 2, 0}, 0, &id, 0));
    // The hole triangle s, a, b: its edges have one triangle each.
    const std::uint32_t sId = registry.find(s), aId = registry.find({0, 1, 0}), bId = registry.find({0, 2, 0});
    // The edges are entered by registry id, so the keys must be registered first. The three edges
    // s-a, a-b and b-s close a loop with one triangle on each. No edge touches t, so t lies on no
    // hole.
    ASSERT_EQ(S_OK, collector.edges().insertIfAbsent(sId, aId, 1));
    ASSERT_EQ(S_OK, collector.edges().insertIfAbsent(aId, bId, 1));
    ASSERT_EQ(S_OK, collector.edges().insertIfAbsent(bId, sId, 1));

    Holder<IPartGroupList> table;
    ASSERT_EQ(S_OK, createPartAdjacencyList(table.put(), &collector));
    ASSERT_EQ(4u, table->groupCount());
    // There is one group per part, and it starts with the part itself, followed by its neighbours.
    EXPECT_EQ((std::vector<std::uint32_t>{0, 1}), groupOf(table.get(), 0));
    auto g1 = groupOf(table.get(), 1);
    // Part 1 shares s with part 0 and t with part 2. Only its first entry is fixed; the order of
    // the two neighbours is left open.
    ASSERT_EQ(3u, g1.size());
    EXPECT_EQ(1u, g1[0]);
    // A part without neighbours still has a group, made of itself alone.
    EXPECT_EQ((std::vector<std::uint32_t>{3}), groupOf(table.get(), 3));
    std::uint8_t taken = 9;
    ASSERT_EQ(S_OK, table->markGroupTaken(2));
    ASSERT_EQ(S_OK, table->isGroupTaken(2, &taken));
    EXPECT_EQ(1, taken);
    EXPECT_EQ(E_INVALIDARG, table->markGroupTaken(4));

    // Only s lies on a hole: the view holds parts 0 and 1, whose groups come
    // from the finished registry (which knows s alone).
    Holder<IPartGroupList> subset;
    ASSERT_EQ(S_OK, createSeamPartSubsetList(subset.put(), &collector));
    ASSERT_EQ(2u, subset->groupCount());
    // The same part had three entries in the full table. Part 2 is missing here because it was
    // tied to part 1 by t only.
    EXPECT_EQ((std::vector<std::uint32_t>{1, 0}), groupOf(subset.get(), 1));
    ASSERT_EQ(S_OK, subset->markGroupTaken(1));
    ASSERT_EQ(S_OK, subset->isGroupTaken(1, &taken));
    EXPECT_EQ(1, taken);
    // Marking group 1 must leave group 0 unmarked.
    ASSERT_EQ(S_OK, subset->isGroupTaken(0, &taken));
    EXPECT_EQ(0, taken);
    EXPECT_EQ(E_INVALIDARG, subset->isGroupTaken(2, &taken));
}

class PartBoxNeighboursTest : public testing::ModelStoreTest {
protected:
    // Adds a part with the given region and geometry boxes; the first call also creates the model.
    // The part's number is the model count before it is added, so parts are numbered in the order
    // of the calls.
    void addPart(const PartBox& region, const PartBox& geometry)
    {
        if (!model_) {
            ASSERT_EQ(S_OK, createReconstructionForImport(cache_.get(), model_.put()));
        }
        const double origin[3] = {0, 0, 0};
        Holder<IModelObject> part;
        ASSERT_EQ(S_OK, createModelObject(std::int32_t(model_->getModelCount()), region, origin, cache_.get(),
                                          part.put()));
        Holder<IPartMesh> mesh;
        // The mesh has no vertices or triangles, so the neighbours can only come from the boxes.
        ASSERT_EQ(S_OK, allocatePartMesh(mesh.put(), origin, makeVertexLayout(0, 0, 0), makeTriangleLayout(0, 0), 0, 0));
        ASSERT_EQ(S_OK, queryModelPart(part.get())->storeMesh(geometry, mesh.get()));
        ASSERT_EQ(S_OK, queryModelData(model_.get())->addModel(part.get()));
    }
    Holder<IReconstruction> model_;
};

PartBox box(float x0, float y0, float z0, float x1, float y1, float z1)
{
    return PartBox{{x0, y0, z0, 0}, {x1, y1, z1, 0}};
}

TEST_F(PartBoxNeighboursTest, MarginOfOneHundredthAlongTheDiagonal)
{
    // A step of length 0.01 along the cube's diagonal moves 0.01 / sqrt(3) = 0.00577 on each axis.
    // The region of part 0 thus reaches to 1.00577, which takes in geometry starting at 1.005 but
    // not at 1.006.
    const PartBox unit = box(0, 0, 0, 1, 1, 1);
    addPart(unit, unit);                                               // 0
    addPart(box(1, 0, 0, 2, 1, 1), box(1.005f, 0, 0, 2, 1, 1));        // 1: within 0.00577
    addPart(box(1, 0, 0, 2, 1, 1), box(1.006f, 0, 0, 2, 1, 1));        // 2: beyond it
    // A box of no size has no diagonal to step along, so its region stays the point (5, 5, 5) and
    // misses part 4, which starts 0.0001 further on in z.
    addPart(box(5, 5, 5, 5, 5, 5), box(5, 5, 5, 5, 5, 5));             // 3: degenerate, no margin
    addPart(box(5, 5, 5.0001f, 6, 6, 6), box(5, 5, 5.0001f, 6, 6, 6)); // 4
    const float inf = std::numeric_limits<float>::infinity();
    // Only x is unbounded, yet group 5 below also holds parts whose y and z lie outside 0 to 1, so
    // an infinite region takes in every part.
    addPart(box(0, 0, 0, inf, 1, 1), box(40, 40, 40, 41, 41, 41));    // 5: everything

    Holder<IPartGroupList> list;
    ASSERT_EQ(S_OK, createPartBoxNeighbours(list.put(), model_.get()));
    ASSERT_EQ(6u, list->groupCount());
    // The region of one part is tested against the geometry of the others, so the relation can be
    // one-sided: part 5 lists part 0, but part 0 doesn't list part 5, whose geometry starts at 40.
    EXPECT_EQ((std::vector<std::uint32_t>{0, 1}), groupOf(list.get(), 0));
    EXPECT_EQ((std::vector<std::uint32_t>{3}), groupOf(list.get(), 3));
    EXPECT_EQ((std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5}), groupOf(list.get(), 5));
    Holder<IPartGroupList> none;
    EXPECT_EQ(E_INVALIDARG, createPartBoxNeighbours(none.put(), nullptr));
}

} // namespace
} // namespace vm
