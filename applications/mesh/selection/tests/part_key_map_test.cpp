/*
 * Checks how the vertices of each part are split into keys, one per connected component, and how
 * keys that meet at shared vertices are joined into global keys. The main fixture builds a model
 * of three parts and computes its key map before each test; model and map then go together into
 * the calls that pick the largest component, grow a selection or paint components. Growth is also
 * run step by step: flags are gathered per key, spread through the global keys, then scattered
 * back to vertices, in that order.
 */
#include "applications/mesh/selection/part_key_map.h"

#include "applications/mesh/processor/model_processor.h"
#include "applications/mesh/selection/component_labelling.h"
#include "applications/mesh/selection/key_flag_jobs.h"
#include "applications/mesh/selection/tests/selection_model_fixture.h"

#include <gtest/gtest.h>

#include <set>

namespace vm {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Part 0: a strip a0 a1 s0 s1 (s shared with part 1), a separate triangle
// b0 b1 b2 and a lone vertex; part 1: c0 c1 joined to s0 s1; part 2: one
// triangle of its own and no colour record.
class PartKeyMapTest : public testing::SelectionModelTest {
protected:
    void SetUp() override
    {
        SelectionModelTest::SetUp();
        testing::SelectionTestPart p0, p1, p2;
        // By index: 0 and 1 are a0 and a1, 2 is the lone vertex, 3 to 5 are the separate triangle,
        // and 6 and 7 are this part's copies of s0 and s1.
        p0.positions = {{0, 0, 0, 1}, {1, 0, 0, 1}, {9, 9, 9, 1}, {5, 0, 0, 1},
                        {6, 0, 0, 1}, {5, 1, 0, 1}, {0, 1, 0, 1}, {1, 1, 0, 1}};
        p0.ids = {0, 1, 2, 3, 4, 5, 100, 101};
        p0.owned = 6;
        // Triangles index the part's own vertices, not the ids: 6 and 7 stand for the vertices
        // with ids 100 and 101, which part 1 holds at indices 2 and 3. Vertex 2 appears in no
        // triangle.
        p0.triangles = {0, 1, 6, 1, 7, 6, 3, 4, 5};
        p1.positions = {{0, 2, 0, 1}, {1, 2, 0, 1}, {0, 1, 0, 1}, {1, 1, 0, 1}};
        p1.ids = {10, 11, 100, 101};
        p1.owned = 2;
        p1.triangles = {2, 3, 0, 3, 1, 0};
        p2.positions = {{20, 0, 0, 1}, {21, 0, 0, 1}, {20, 1, 0, 1}};
        p2.ids = {20, 21, 22};
        p2.owned = 3;
        p2.triangles = {0, 1, 2};
        p2.coloured = false;
        makeModel({p0, p1, p2});
        // The map is computed from the finished model, so a test that builds another model has to
        // compute another map.
        ASSERT_EQ(S_OK, computePartKeyMap(map_.put(), model_.get(), nullptr));
    }

    // Selects one vertex in one part and leaves the other rows empty; a shared vertex is not
    // selected along with its copy in another part. The vertex must be below the part's vertex
    // count, since it indexes the flags directly.
    Holder<ISelectionSet> selectVertices(std::uint32_t part, std::uint32_t vertex)
    {
        Holder<IPartLayout> layout;
        EXPECT_EQ(S_OK, createPartLayoutFromModel(layout.put(), model_.get()));
        Holder<ISelectionSet> set;
        EXPECT_EQ(S_OK, createVertexSelection(set.put(), layout.get()));
        Holder<ISelectionRows> rows;
        EXPECT_EQ(S_OK, set.queryTo(rows));
        Bytes flags(layout->partRecord(part)->vertexCount, 0);
        flags[vertex] = 1;
        EXPECT_EQ(S_OK, rows->setRow(part, static_cast<std::uint32_t>(flags.size()), flags.data()));
        return set;
    }

    Holder<IPartKeyMap> map_;
};

TEST_F(PartKeyMapTest, KeysAreThePartsComponentsAndSeamsJoinThemIntoGlobalKeys)
{
    ASSERT_EQ(3u, map_->partCount());
    std::uint32_t count = 0, sizeCount = 0;
    const std::uint32_t* keys = nullptr;
    const std::uint32_t* sizes = nullptr;
    ASSERT_EQ(S_OK, map_->partKeys(0, &count, &keys));
    ASSERT_EQ(S_OK, map_->keySizes(0, &sizeCount, &sizes));
    ASSERT_EQ(3u, count);
    ASSERT_EQ(3u, sizeCount);
    // Collected in a multiset so that the check does not depend on the order in which the part
    // numbers its keys.
    std::multiset<std::pair<std::uint32_t, std::uint32_t>> part0;
    for (std::uint32_t k = 0; k < count; ++k)
        part0.insert({sizes[k], keys[k]});
    // The lone vertex and the separate triangle touch no seam and so have no global key. The strip
    // counts 4 here, its two seam copies included, and takes global key 0.
    EXPECT_EQ((std::multiset<std::pair<std::uint32_t, std::uint32_t>>{{1, kNoGlobalKey}, {3, kNoGlobalKey}, {4, 0}}),
              part0);
    ASSERT_EQ(S_OK, map_->partKeys(1, &count, &keys));
    ASSERT_EQ(1u, count);
    EXPECT_EQ(0u, keys[0]);
    ASSERT_EQ(S_OK, map_->partKeys(2, &count, &keys));
    ASSERT_EQ(1u, count);
    EXPECT_EQ(kNoGlobalKey, keys[0]);
    // The global key counts the two seam vertices once: a0 a1 c0 c1 s0 s1.
    ASSERT_EQ(S_OK, map_->globalKeySizes(&count, &sizes));
    ASSERT_EQ(1u, count);
    EXPECT_EQ(6u, sizes[0]);
    EXPECT_EQ(E_INVALIDARG, map_->partKeys(3, &count, &keys));
}

TEST_F(PartKeyMapTest, LargestComponentCountsItsGlobalSizeInEveryPart)
{
    Holder<ISelectionSet> largest;
    // The joined component wins with its 6 vertices, though it counts only 4 within either part.
    // Its share of both parts is selected, seam copies included.
    ASSERT_EQ(S_OK, selectMaximalComponent(model_.get(), map_.get(), nullptr, largest.put()));
    EXPECT_EQ((Bytes{1, 1, 0, 0, 0, 0, 1, 1}), row(largest.get(), 0));
    EXPECT_EQ((Bytes{1, 1, 1, 1}), row(largest.get(), 1));
    EXPECT_EQ((Bytes{0, 0, 0}), row(largest.get(), 2));
}

TEST_F(PartKeyMapTest, GrowingReachesWholeComponentsAcrossSeams)
{
    struct Case {
        std::uint32_t part, vertex;
        Bytes p0, p1, p2;
    };
    // Each case starts from one vertex: 4 fills only its triangle, c1 in part 1 crosses the seam
    // to a0 and a1, the lone vertex 2 stays alone, and part 2 fills without touching the others.
    const Case cases[] = {
        {0, 4, {0, 0, 0, 1, 1, 1, 0, 0}, {0, 0, 0, 0}, {0, 0, 0}},
        {1, 1, {1, 1, 0, 0, 0, 0, 1, 1}, {1, 1, 1, 1}, {0, 0, 0}},
        {0, 2, {0, 0, 1, 0, 0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0}},
        {2, 0, {0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0}, {1, 1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.part << " " << c.vertex);
        Holder<ISelectionSet> input = selectVertices(c.part, c.vertex);
        Holder<ISelectionSet> grown;
        ASSERT_EQ(S_OK, selectConnectedComponents(model_.get(), map_.get(), input.get(), nullptr, grown.put()));
        EXPECT_EQ(c.p0, row(grown.get(), 0));
        EXPECT_EQ(c.p1, row(grown.get(), 1));
        EXPECT_EQ(c.p2, row(grown.get(), 2));
    }
}

// A part without a colour record is given a colour buffer of its own.
TEST_F(PartKeyMapTest, ColouringPaintsAGlobalKeyOneColourAndColoursAPartWithoutColours)
{
    ASSERT_EQ(S_OK, colourConnectedComponents(model_.get(), map_.get(), nullptr, 77));
    std::vector<std::vector<Float4>> colours;
    for (std::uint32_t p = 0; p < 3; ++p) {
        Holder<IModelObject> part;
        ASSERT_EQ(S_OK, model_->getModel(p, part.put()));
        ASSERT_TRUE(part->hasColours()) << p;
        Holder<IPartVertexColours> buffer;
        ASSERT_EQ(S_OK, part->loadColours(buffer.put()));
        Float4* data = nullptr;
        std::uint32_t n = 0;
        ASSERT_EQ(S_OK, buffer->getColours(&data, &n));
        // The values are copied out while the holder still keeps the buffer alive; it lets go at
        // the end of each pass.
        colours.emplace_back(data, data + n);
        for (const Float4& c : colours.back()) {
            // Lanes keep to the upper half of a 0 to 255 scale, from 255 / 2 = 127.5 up, so no
            // component is painted dark.
            for (float lane : {c.x, c.y, c.z}) {
                EXPECT_GE(lane, 127.5f);
                EXPECT_LE(lane, 255.0f);
            }
            EXPECT_EQ(1.0f, c.w);
        }
    }
    ASSERT_EQ(3u, colours[2].size());
    auto same = [](const Float4& a, const Float4& b) { return a.x == b.x && a.y == b.y && a.z == b.z; };
    // Index 0 is a0 in part 0 and c0 in part 1, tied only through the seam; 6 in part 0 and 2 in
    // part 1 are the two copies of s0. Vertices 3 and 5 belong to the separate triangle, whose
    // colour must differ from the strip's; with the seed fixed, that outcome does not vary between
    // runs.
    EXPECT_TRUE(same(colours[0][0], colours[1][0]));
    EXPECT_TRUE(same(colours[0][6], colours[1][2]));
    EXPECT_TRUE(same(colours[0][3], colours[0][5]));
    EXPECT_FALSE(same(colours[0][0], colours[0][3]));
}

std::vector<Float4> partColours(IReconstruction* model, std::uint32_t part)
{
    Holder<IModelObject> object;
    EXPECT_EQ(S_OK, model->getModel(part, object.put()));
    Holder<IPartVertexColours> buffer;
    EXPECT_EQ(S_OK, object->loadColours(buffer.put()));
    Float4* data = nullptr;
    std::uint32_t n = 0;
    EXPECT_EQ(S_OK, buffer->getColours(&data, &n));
    return std::vector<Float4>(data, data + n);
}

// Every part draws the colours of its own keys from a generator seeded
// anew: part 2's one key takes the first colour of the seed, and another
// seed paints it otherwise.
TEST_F(PartKeyMapTest, KeysWithoutAGlobalKeyTakeColoursDrawnPerPart)
{
    for (std::uint32_t seed : {77u, 78u}) {
        ASSERT_EQ(S_OK, colourConnectedComponents(model_.get(), map_.get(), nullptr, seed));
        // A second generator with the same seed repeats the draw. Part 2 suits the check because
        // its single key has no global key, so its colour is the first one drawn.
        ColourRandom random(seed);
        const Float4 first = randomComponentColour(random);
        for (const Float4& c : partColours(model_.get(), 2)) {
            EXPECT_EQ(first.x, c.x) << seed;
            EXPECT_EQ(first.y, c.y) << seed;
            EXPECT_EQ(first.z, c.z) << seed;
        }
    }
    // Confirms that the two seeds differ in their first colour; were they equal, the loop above
    // could not show that the seed matters.
    ColourRandom a(77), b(78);
    const Float4 ca = randomComponentColour(a), cb = randomComponentColour(b);
    EXPECT_FALSE(ca.x == cb.x && ca.y == cb.y && ca.z == cb.z);
}

// The gather pass reads only the parts with some but not all vertices
// selected, the scatter pass only the parts with some but not all keys
// flagged; the others answer from their two bytes.
TEST_F(PartKeyMapTest, KeyFlagPassesLoadOnlyThePartlySelectedParts)
{
    Holder<ISelectionSet> input = selectVertices(0, 4);
    Holder<IVertexSelectionParts> parts;
    ASSERT_EQ(S_OK, input.queryTo(parts));
    ModelProcessor processor;
    ModelProcessorScope scope;
    ASSERT_EQ(S_OK, scope.open(processor, 0, memoryBudget(0.5), model_.get(), nullptr));
    SelectionKeyFlags flags;
    ASSERT_EQ(S_OK, initSelectionKeyFlags(flags, map_.get()));
    // These bytes are set by hand, for part 2 even against the input, which selects no vertex
    // there. Its full row at the end therefore comes from the flags and not from the input
    // selection. The key flags of part 2 are filled to match its byte.
    flags.parts[1].nothingSelected = 1;
    flags.parts[2].everythingSelected = 1;
    flags.parts[2].flags.assign(flags.parts[2].flags.size(), 1);
    ASSERT_EQ(S_OK, gatherSelectionKeys(processor, parts.get(), nullptr, flags));
    EXPECT_TRUE(isPartLoaded(processor, 0));
    EXPECT_FALSE(isPartLoaded(processor, 1));
    EXPECT_FALSE(isPartLoaded(processor, 2));
    EXPECT_EQ((Bytes{0}), flags.global) << "vertex 4's key stays inside part 0";
    ASSERT_EQ(S_OK, spreadGlobalKeyFlags(flags));
    // One of part 0's three keys is flagged, so neither byte may be set after spreading, and the
    // scatter pass has to read the part.
    EXPECT_EQ(0, flags.parts[0].nothingSelected);
    EXPECT_EQ(0, flags.parts[0].everythingSelected);
    EXPECT_EQ(1, flags.parts[1].nothingSelected);
    EXPECT_EQ(1, flags.parts[2].everythingSelected);
    Holder<ISelectionSet> output;
    ASSERT_EQ(S_OK, createVertexSelectionForModel(output.put(), model_.get()));
    ASSERT_EQ(S_OK, scatterSelectionKeys(processor, flags, nullptr, output.get()));
    EXPECT_FALSE(isPartLoaded(processor, 1));
    EXPECT_FALSE(isPartLoaded(processor, 2));
    EXPECT_EQ((Bytes{0, 0, 0, 1, 1, 1, 0, 0}), row(output.get(), 0));
    EXPECT_EQ((Bytes{0, 0, 0, 0}), row(output.get(), 1));
    EXPECT_EQ((Bytes{1, 1, 1}), row(output.get(), 2));

    IPoolTask* job = nullptr;
    // Each call passes one null and must refuse it without making a job, so job is still null
    // after all six.
    EXPECT_EQ(E_INVALIDARG, createKeyFlagGatherJob(&job, 0, nullptr, parts.get(), &flags));
    EXPECT_EQ(E_INVALIDARG, createKeyFlagGatherJob(&job, 0, &processor, nullptr, &flags));
    EXPECT_EQ(E_INVALIDARG, createKeyFlagGatherJob(&job, 0, &processor, parts.get(), nullptr));
    EXPECT_EQ(E_INVALIDARG, createKeyFlagScatterJob(&job, 0, nullptr, &flags, output.get()));
    EXPECT_EQ(E_INVALIDARG, createKeyFlagScatterJob(&job, 0, &processor, nullptr, output.get()));
    EXPECT_EQ(E_INVALIDARG, createKeyFlagScatterJob(&job, 0, &processor, &flags, nullptr));
    EXPECT_EQ(nullptr, job);
    scope.close();
}

// A wholly selected part is not read, and its global keys still reach
// the other parts.
TEST_F(PartKeyMapTest, AWhollySelectedPartGrowsAcrossItsSeamsUnread)
{
    Holder<IPartLayout> layout;
    ASSERT_EQ(S_OK, createPartLayoutFromModel(layout.put(), model_.get()));
    Holder<ISelectionSet> input;
    ASSERT_EQ(S_OK, createVertexSelection(input.put(), layout.get()));
    Holder<ISelectionRows> rows;
    ASSERT_EQ(S_OK, input.queryTo(rows));
    // Part 1 has four vertices, its two seam copies included, so four ones select it wholly.
    const Bytes all(4, 1);
    ASSERT_EQ(S_OK, rows->setRow(1, 4, all.data()));
    Holder<ISelectionSet> grown;
    ASSERT_EQ(S_OK, selectConnectedComponents(model_.get(), map_.get(), input.get(), nullptr, grown.put()));
    // Nothing was selected in part 0: a0, a1 and its copies of s0 and s1 come in through global
    // key 0, while the separate triangle and the lone vertex stay out.
    EXPECT_EQ((Bytes{1, 1, 0, 0, 0, 0, 1, 1}), row(grown.get(), 0));
    EXPECT_EQ(all, row(grown.get(), 1));
    EXPECT_EQ((Bytes{0, 0, 0}), row(grown.get(), 2));
}

// Two equally large components keep the first part's; a model without
// parts has no key and gives an empty selection.
class MaximalComponentTest : public testing::SelectionModelTest {};

TEST_F(MaximalComponentTest, TiesKeepTheFirstPartAndNoKeysSelectNothing)
{
    testing::SelectionTestPart a, b;
    a.positions = {{0, 0, 0, 1}, {1, 0, 0, 1}, {0, 1, 0, 1}};
    a.ids = {0, 1, 2};
    a.owned = 3;
    a.triangles = {0, 1, 2};
    b = a;
    // Both triangles lie at the same positions and differ only in their ids, so they stay two
    // components of size 3. Were equal positions enough to join them, row 1 would be selected as
    // well.
    b.ids = {3, 4, 5};
    makeModel({a, b});
    Holder<IPartKeyMap> map;
    ASSERT_EQ(S_OK, computePartKeyMap(map.put(), model_.get(), nullptr));
    Holder<ISelectionSet> largest;
    ASSERT_EQ(S_OK, selectMaximalComponent(model_.get(), map.get(), nullptr, largest.put()));
    EXPECT_EQ((Bytes{1, 1, 1}), row(largest.get(), 0));
    EXPECT_EQ((Bytes{0, 0, 0}), row(largest.get(), 1));

    makeModel({});
    // The map is computed anew because the old one describes the model with two parts.
    ASSERT_EQ(S_OK, computePartKeyMap(map.put(), model_.get(), nullptr));
    ASSERT_EQ(S_OK, selectMaximalComponent(model_.get(), map.get(), nullptr, largest.put()));
    EXPECT_EQ(0u, selectedTotalOf(largest.get()));
    ISelectionSet* out = nullptr;
    EXPECT_EQ(E_INVALIDARG, selectMaximalComponent(model_.get(), nullptr, nullptr, &out));
    EXPECT_EQ(nullptr, out);
}

TEST(PartKeyMapLabelTest, VerticesAreNumberedByTheirRootsAndLoneVerticesAreKeys)
{
    // The second triangle names vertex 9 where there are only six, so it is passed over whole and
    // does not join 4 and 5. Vertices 1, 2 and 3 form one component and 0, 4 and 5 stand alone,
    // hence four keys.
    const std::uint32_t triangles[] = {1, 2, 3, 4, 5, 9};
    // There is room for one entry per vertex, as many keys as there are when no triangle joins
    // anything.
    std::uint32_t keys[6] = {}, sizes[6] = {}, count = 0;
    ASSERT_EQ(S_OK, labelVertices(6, 2, triangles, keys, &count, sizes));
    EXPECT_EQ(4u, count);
    EXPECT_EQ(keys[1], keys[2]);
    EXPECT_EQ(keys[1], keys[3]);
    EXPECT_NE(keys[4], keys[5]);
    EXPECT_EQ(0u, keys[0]);
    EXPECT_EQ(3u, sizes[keys[1]]);
}

} // namespace
} // namespace vm
