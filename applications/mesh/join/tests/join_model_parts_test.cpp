/*
 * Builds a two-part model from small hand-written tables, joins it, and compares the outcome with
 * values worked out by hand. The tables pass through meshOf and makeModel into a stored model,
 * which each test then hands to joinModelParts. One test reads back the joined mesh, colours and
 * camera list; the other spoils a count and expects a refusal with both outputs empty. Joined
 * vertices are looked up by their record tags, so the expectations do not rest on the order in
 * which the join places them.
 */
#include "applications/mesh/join/join_model_parts.h"

#include "applications/document/modelstore/testing/model_store_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace vm {
namespace {

// One part as plain tables. keys and positions run in parallel, and triangles and camera3 index
// into them. colourCount stands apart from keys.size() so that a test can store fewer colours than
// vertices.
struct PartSpec {
    double origin[3];
    std::vector<VertexRecord> keys; // owned first
    std::uint32_t owned;
    std::vector<Float4> positions;
    std::vector<MeshTriangle> triangles;
    std::vector<std::uint32_t> camera3; // vertices camera 3 saw
    std::uint32_t colourCount;
};

// Allocates a mesh sized from the tables, then fills its arrays through the pointers it hands out.
// The sizes are fixed at allocation, so each copy below must match the count given here. Vertices
// beyond the owned ones count as shared: part 0 has 4 keys with 2 owned, which leaves 2. A failed
// allocation gives an empty holder.
Holder<IPartMesh> meshOf(const PartSpec& s)
{
    const auto v = static_cast<std::uint32_t>(s.keys.size());
    const auto t = static_cast<std::uint32_t>(s.triangles.size());
    Holder<IPartMesh> mesh;
    if (FAILED(allocatePartMesh(mesh.put(), s.origin, makeVertexLayout(v, s.owned, v - s.owned),
                                makeTriangleLayout(t, t), 1, static_cast<std::uint32_t>(s.camera3.size()))))
        return {};
    Float4* positions = nullptr;
    VertexRecord* records = nullptr;
    VertexLayout layout{};
    mesh->getVertexArrays(&positions, &records, &layout);
    std::copy(s.keys.begin(), s.keys.end(), records);
    std::copy(s.positions.begin(), s.positions.end(), positions);
    MeshTriangle* tris = nullptr;
    TriangleLayout tl{};
    mesh->getTriangleArray(&tris, &tl);
    std::copy(s.triangles.begin(), s.triangles.end(), tris);
    CameraVertexList* lists = nullptr;
    std::uint32_t listCount = 0;
    mesh->getCameraVertexLists(&lists, &listCount);
    // The mesh was allocated with a single camera list, so this one covers the whole index list,
    // starting at offset 0.
    lists[0] = CameraVertexList{3, 0, 0, static_cast<std::uint32_t>(s.camera3.size())};
    std::uint32_t* indices = nullptr;
    std::uint32_t indexCount = 0;
    mesh->getIndexList(&indices, &indexCount);
    std::copy(s.camera3.begin(), s.camera3.end(), indices);
    return mesh;
}

// Supplies the tables and turns them into a model held by the fixture, so that a test can alter
// the tables before the build or the stored header after it.
class JoinModelPartsTest : public testing::ModelStoreTest {
protected:
    // Part 0 owns A, B and holds the seam vertices S1, S2; part 1 owns C
    // and holds S1, S2. Origins 10 and 20 along x.
    std::vector<PartSpec> specs()
    {
        // The seam vertices have identical records in both parts, which is what lets them be
        // recognised as one vertex. Their local x differs, 5 in part 0 and -5 in part 1, because
        // each part measures from its own origin: 5 + 10 and -5 + 20 are both 15.
        const VertexRecord a{1, 0, 0}, b{1, 1, 0}, s1{9, 0, 5}, s2{9, 1, 0}, c{2, 0, 0};
        return {
            PartSpec{{10, 0, 0}, {a, b, s1, s2}, 2, {{0, 0, 0, 1}, {1, 0, 0, 1}, {5, 1, 0, 1}, {5, 2, 0, 1}},
                     {{{0, 1, 2}}, {{1, 3, 2}}}, {0, 2}, 4},
            PartSpec{{20, 0, 0}, {c, s1, s2}, 1, {{1, 1, 0, 1}, {-5, 1, 0, 1}, {-5, 2, 0, 1}}, {{{1, 2, 0}}}, {1, 0}, 3},
        };
    }

    // Stores mesh and colours in each part before adding it to the model, and recounts once all
    // parts are in. It returns void because the ASSERT macros need that, and so leaves its result
    // in model_.
    void makeModel(const std::vector<PartSpec>& parts)
    {
        ASSERT_EQ(S_OK, createReconstructionForImport(cache_.get(), model_.put()));
        for (std::uint32_t p = 0; p < parts.size(); ++p) {
            const PartBox box{{float(p), 0, 0, 0}, {float(p + 1), 1, 1, 0}};
            Holder<IModelObject> part;
            ASSERT_EQ(S_OK, createModelObject(std::int32_t(p), box, parts[p].origin, cache_.get(), part.put()));
            ASSERT_EQ(S_OK, queryModelPart(part.get())->storeMesh(box, meshOf(parts[p]).get()));
            std::vector<Float4> colours(parts[p].colourCount);
            // The colour names its source: x is the part and y the vertex slot, so a joined vertex
            // shows which part its colour came from.
            for (std::uint32_t k = 0; k < colours.size(); ++k)
                colours[k] = Float4{float(p), float(k), 0, 1};
            Holder<IPartVertexColours> buffer;
            ASSERT_EQ(S_OK, createVertexColoursFrom(buffer.put(), parts[p].colourCount, colours.data()));
            ASSERT_EQ(S_OK, queryModelPart(part.get())->storeColours(buffer.get()));
            ASSERT_EQ(S_OK, queryModelData(model_.get())->addModel(part.get()));
        }
        ASSERT_EQ(S_OK, queryModelData(model_.get())->recountModels());
    }

    Holder<IReconstruction> model_;
};

TEST_F(JoinModelPartsTest, SeamVerticesJoinOnceWithTheirColoursAndLists)
{
    makeModel(specs());
    Holder<IReconstruction> joined;
    Holder<GroupVertexIndex> index;
    // Seven stored vertices, 4 and 3, become five, since S1 and S2 occur in both parts. The mean
    // origin is (10 + 20) / 2 = 15.
    ASSERT_EQ(S_OK, joinModelParts(model_.get(), joined.put(), index.put()));
    EXPECT_EQ(5u, index->joinedCount());
    EXPECT_EQ(15.0, index->meanOrigin()[0]);
    ASSERT_EQ(1u, joined->getModelCount());
    Holder<IModelObject> part;
    ASSERT_EQ(S_OK, joined->getModel(0, part.put()));
    Holder<IPartMesh> mesh;
    ASSERT_EQ(S_OK, part->loadMesh(mesh.put()));
    Float4* positions = nullptr;
    VertexRecord* records = nullptr;
    VertexLayout layout{};
    ASSERT_EQ(S_OK, mesh->getVertexArrays(&positions, &records, &layout));
    EXPECT_EQ(5u, layout.words[2]);
    EXPECT_EQ(0u, layout.words[4]);
    MeshTriangle* tris = nullptr;
    TriangleLayout tl{};
    ASSERT_EQ(S_OK, mesh->getTriangleArray(&tris, &tl));
    // An ASSERT rather than an EXPECT, because the loop below reads exactly three triangles.
    ASSERT_EQ(3u, tl.words[2]);

    // Every triangle corner by key and joined position.
    std::multiset<std::vector<std::uint32_t>> keyTriples;
    // A corner becomes tag0 * 100 + tag1, so S2 with tags 9 and 1 reads 901. The corners of a
    // triple stay in stored order, so a flipped winding would fail, while the multiset leaves the
    // order of the triangles free.
    for (std::uint32_t t = 0; t < 3; ++t) {
        std::vector<std::uint32_t> triple;
        for (std::uint32_t c : tris[t].v)
            triple.push_back(records[c].tag0 * 100 + records[c].tag1);
        keyTriples.insert(triple);
    }
    EXPECT_EQ((std::multiset<std::vector<std::uint32_t>>{{100, 101, 900}, {101, 901, 900}, {900, 901, 200}}),
              keyTriples);
    for (std::uint32_t v = 0; v < 5; ++v)
        if (records[v].tag0 == 9) {
            // S1 at part 0's (5, 1) + 10 and part 1's (-5, 1) + 20: x = 15,
            // which is 0 about the mean origin.
            EXPECT_FLOAT_EQ(0.0f, positions[v].x);
        } else if (records[v].tag0 == 1 && records[v].tag1 == 0) {
            // A lies at local 0 in part 0: 0 + 10 - 15 = -5.
            EXPECT_FLOAT_EQ(-5.0f, positions[v].x);
        }

    Holder<IPartVertexColours> colours;
    ASSERT_EQ(S_OK, part->loadColours(colours.put()));
    Float4* colourData = nullptr;
    std::uint32_t colourCount = 0;
    ASSERT_EQ(S_OK, colours->getColours(&colourData, &colourCount));
    ASSERT_EQ(5u, colourCount);
    for (std::uint32_t v = 0; v < 5; ++v) {
        if (records[v].tag0 == 2) {
            EXPECT_EQ(1.0f, colourData[v].x); // C from part 1
        }
    }

    CameraVertexList* lists = nullptr;
    std::uint32_t listCount = 0;
    ASSERT_EQ(S_OK, mesh->getCameraVertexLists(&lists, &listCount));
    ASSERT_EQ(1u, listCount);
    EXPECT_EQ(3u, lists[0].camera);
    std::uint32_t* indices = nullptr;
    std::uint32_t indexCount = 0;
    ASSERT_EQ(S_OK, mesh->getIndexList(&indices, &indexCount));
    ASSERT_EQ(3u, lists[0].count); // A, S1 once, C
    std::set<std::uint32_t> seen;
    // Part 0 lists A and S1, part 1 lists S1 and C. A count of 3 together with three distinct keys
    // shows that S1 was not entered twice.
    for (std::uint32_t k = 0; k < 3; ++k)
        seen.insert(records[indices[lists[0].offset + k]].tag0 * 100 + records[indices[lists[0].offset + k]].tag1);
    EXPECT_EQ((std::set<std::uint32_t>{100, 900, 200}), seen);
}

// The joined mesh is sized from the model's totals and every part's colours
// are read up to its vertex count: a model that disagrees with its meshes is
// refused instead of written past.
TEST_F(JoinModelPartsTest, RefusesTotalsAndColoursThatDisagreeWithTheMeshes)
{
    for (int c = 0; c < 3; ++c) {
        SCOPED_TRACE(c);
        auto parts = specs();
        // The colours have to be cut before the model is built, whereas the totals are changed
        // after makeModel, whose closing recount comes first. Part 1 has three vertices, so two
        // colours are one short.
        if (c == 2)
            parts[1].colourCount = 2;
        model_.reset();
        makeModel(parts);
        if (c == 0)
            queryModelData(model_.get())->getHeaderForWrite()->totalTriangles -= 1;
        if (c == 1)
            queryModelData(model_.get())->getHeaderForWrite()->totalTriangles += 1;
        Holder<IReconstruction> joined;
        Holder<GroupVertexIndex> index;
        EXPECT_EQ(E_UNEXPECTED, joinModelParts(model_.get(), joined.put(), index.put()));
        EXPECT_FALSE(joined);
        EXPECT_FALSE(index);
    }
    Holder<IReconstruction> joined;
    // The model left over from the last pass is itself one that gets refused, so E_POINTER here
    // shows that the missing output is reported ahead of the mismatch.
    EXPECT_EQ(E_POINTER, joinModelParts(model_.get(), joined.put(), nullptr));
}

} // namespace
} // namespace vm
