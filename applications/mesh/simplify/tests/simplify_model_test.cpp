/*
 * Covers the two places where simplification meets stored models: the memory estimate for a model,
 * and the building of a new part mesh from an engine result. The first needs a model from the
 * store fixture and a set physical memory size; the second works from a hand-made description and
 * result, so each surviving key, colour and camera list entry can be predicted.
 */
#include "applications/mesh/simplify/simplify_model.h"

#include "applications/document/modelstore/part_mesh.h"
#include "applications/document/modelstore/part_vertex_colours.h"
#include "applications/document/modelstore/reconstruction_container.h"
#include "applications/document/modelstore/testing/model_store_fixture.h"
#include "applications/mesh/simplify/simplify_engine.h"
#include "applications/mesh/structures/mesh_description.h"
#include "platform/physical_memory.h"

#include <gtest/gtest.h>

namespace vm {
namespace {

class SimplifyModelTest : public testing::ModelStoreTest {
protected:
    void TearDown() override
    {
        // Puts the memory size back to 0 before the fixture goes down, so that a value set by one
        // test does not carry over into the next.
        testing::setPhysicalMemoryBytes(0);
        ModelStoreTest::TearDown();
    }
};

TEST_F(SimplifyModelTest, AModelWithoutPartsFitsWithLargestZero)
{
    Holder<IReconstruction> model;
    ASSERT_EQ(S_OK, createReconstructionForImport(cache_.get(), model.put()));
    // Starts at 7, a value neither answer should have, so the checks show that the call wrote both
    // results.
    std::uint8_t fits = 7;
    std::uint32_t largest = 7;
    for (std::uint64_t memory : {1ull << 20, 1ull << 30}) {
        testing::setPhysicalMemoryBytes(memory);
        for (std::uint64_t target : {0ull, 1000ull}) {
            ASSERT_EQ(S_OK, estimateSimplifyMemory(model.get(), target, &fits, &largest));
            EXPECT_EQ(fits, 1);
            EXPECT_EQ(largest, 0u);
        }
    }
    EXPECT_EQ(E_POINTER, estimateSimplifyMemory(nullptr, 1, &fits, &largest));
    EXPECT_EQ(E_POINTER, estimateSimplifyMemory(model.get(), 1, nullptr, &largest));
}

TEST_F(SimplifyModelTest, ASimplifiedPartKeepsKeysLayoutColoursAndTheCameraListsOfSurvivors)
{
    // Five vertices (three owned, one shared, one extra) and two camera
    // lists; the engine's output kept vertices 0, 2, 3 and 4.
    const Float4 positions[5] = {{0, 0, 0, 1}, {1, 0, 0, 1}, {0, 1, 0, 1}, {1, 1, 0, 1}, {2, 2, 0, 1}};
    const VertexKey keys[5] = {{7, 0, 0}, {7, 1, 0}, {7, 2, 0}, {9, 5, 0}, {9, 6, 0}};
    const std::uint32_t triangles[6] = {0, 1, 2, 1, 3, 2};
    const std::uint32_t indexList[5] = {0, 1, 3, 1, 4};
    // The last two numbers of a record are its offset and count in the index list: the first list
    // names vertices 0, 1 and 3, the second 1 and 4.
    const CameraListRecord lists[2] = {{4, 0, 0, 3}, {5, 1, 3, 2}};
    MeshDescription d;
    d.positions = positions;
    d.keys = keys;
    d.vertexTotal = 5;
    d.owned = {0, 3};
    d.shared = {3, 1};
    d.extra = {4, 1};
    d.triangles = triangles;
    d.triangleTotal = 2;
    d.indexList = indexList;
    d.indexCount = 5;
    d.cameraLists = lists;
    d.cameraListCount = 2;

    SimplifyOutput result;
    // Output vertex 1 comes from input vertex 2 but lies at a new place, so positions must be
    // taken from the result while keys are taken through source.
    result.positions = {positions[0], {0.5f, 0.5f, 0, 1}, positions[3], positions[4]};
    result.source = {0, 2, 3, 4};
    result.movable = 2;
    result.triangles = {{{0, 2, 1}}};
    result.triangleSource = {1};
    const Float4 colours[5] = {{1, 0, 0, 255}, {2, 0, 0, 255}, {3, 0, 0, 255}, {4, 0, 0, 255}, {5, 0, 0, 255}};
    const double origin[3] = {1, 2, 3};
    Holder<IPartMesh> mesh;
    Holder<IPartVertexColours> kept;
    // The result holds no colours of its own here, so those passed in are picked by source index:
    // output vertex 1 gets the colour of input vertex 2.
    ASSERT_EQ(S_OK, buildSimplifiedPartMesh(d, origin, result, colours, 5, mesh.put(), kept.put()));

    MeshDescription out;
    ASSERT_EQ(S_OK, getMeshDescription(mesh.get(), out));
    EXPECT_EQ(out.vertexTotal, 4u);
    EXPECT_EQ(out.owned.count, 2u);
    EXPECT_EQ(out.shared.count, 1u);
    EXPECT_EQ(out.extra.count, 1u);
    ASSERT_EQ(out.triangleTotal, 1u);
    EXPECT_EQ(out.ownTriangles.count, 1u);
    const VertexKey wantKeys[4] = {keys[0], keys[2], keys[3], keys[4]};
    for (std::uint32_t v = 0; v < 4; ++v) {
        EXPECT_TRUE(sameVertexKey(out.keys[v], wantKeys[v])) << v;
        EXPECT_EQ(out.positions[v].x, result.positions[v].x) << v;
    }
    // Vertex 1 went: the lists keep the others under their new numbers.
    ASSERT_EQ(out.cameraListCount, 2u);
    EXPECT_EQ(out.cameraLists[0].camera, 4u);
    // Input vertices 0, 2, 3 and 4 are now 0 to 3, so the list 0, 1, 3 shrinks to 0, 2 and the
    // list 1, 4 to the single entry 3.
    ASSERT_EQ(out.cameraLists[0].count, 2u);
    EXPECT_EQ(out.indexList[out.cameraLists[0].offset], 0u);
    EXPECT_EQ(out.indexList[out.cameraLists[0].offset + 1], 2u);
    ASSERT_EQ(out.cameraLists[1].count, 1u);
    EXPECT_EQ(out.indexList[out.cameraLists[1].offset], 3u);

    Float4* c = nullptr;
    std::uint32_t n = 0;
    ASSERT_EQ(S_OK, kept->getColours(&c, &n));
    ASSERT_EQ(n, 4u);
    EXPECT_EQ(c[0].x, 1.0f);
    EXPECT_EQ(c[1].x, 3.0f);
    EXPECT_EQ(c[3].x, 5.0f);

    // A source vertex the description does not have is refused.
    result.source[3] = 5;
    Holder<IPartMesh> bad;
    EXPECT_EQ(E_INVALIDARG, buildSimplifiedPartMesh(d, origin, result, nullptr, 0, bad.put(), nullptr));
}

} // namespace
} // namespace vm
