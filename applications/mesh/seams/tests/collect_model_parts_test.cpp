/*
 * Builds a small model of three parts in the fixture's cache, runs collectModelParts over it
 * through a ModelProcessor, and checks the outcome against values worked out from the grid.
 * gridPartMesh makes one part, makeModel stores all three, and holes() turns a collector's output
 * into a sorted list that can be compared. The tests open the processor on the finished model
 * before collecting, and close it before opening it again. They cover holes that touch a cut, a
 * part whose mesh cannot be read, and repair collection with a key-space allocator.
 */
#include "applications/mesh/seams/collect_model_parts.h"

#include "applications/mesh/seams/repair_edge_collector.h"

#include "applications/document/modelstore/testing/model_store_fixture.h"
#include "platform/wide_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>

namespace vm {
namespace {

// A 6 x 6 grid in three parts of two columns of squares each; the columns
// x = 2 and x = 4 are the cuts, whose vertices every neighbouring part holds
// as shared copies with one key.
Holder<IPartMesh> gridPartMesh(std::uint32_t p, const std::set<std::uint32_t>& missingSquares)
{
    const std::uint32_t n = 6;
    auto isCut = [](std::uint32_t x) { return x == 2 || x == 4; };
    // Owned vertices are numbered before shared ones, the order in which makeVertexLayout gets the
    // two counts. Part 1 owns column 3 alone, so it has 7 owned and 14 shared vertices; parts 0
    // and 2 have 14 and 7.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> owned, shared;
    for (std::uint32_t y = 0; y <= n; ++y)
        for (std::uint32_t x = 2 * p; x <= 2 * p + 2; ++x)
            (isCut(x) ? shared : owned).emplace_back(x, y);
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint32_t> index;
    std::vector<VertexRecord> keys;
    for (auto* list : {&owned, &shared})
        for (auto& v : *list) {
            index[v] = static_cast<std::uint32_t>(keys.size());
            // Equal keys are what join the parts: (2, 3) is {9, 302} in both part 0 and part 1,
            // while (3, 3), owned by part 1, is {11, 303}.
            keys.push_back(VertexRecord{isCut(v.first) ? 9u : 10u + p, v.second * 100 + v.first, 0});
        }
    std::vector<MeshTriangle> triangles;
    // Parts share vertices but no triangles. An edge along a cut gets one triangle from each side,
    // 2 in total, and falls to 1 when the square on one side is missing.
    for (std::uint32_t y = 0; y < n; ++y)
        for (std::uint32_t x = 2 * p; x < 2 * p + 2; ++x) {
            if (missingSquares.count(y * n + x))
                continue;
            const std::uint32_t a = index[{x, y}], b = index[{x + 1, y}], c = index[{x + 1, y + 1}],
                                d = index[{x, y + 1}];
            // Both triangles turn the same way, so the diagonal runs from c to a here and from a
            // to c in the next one. Neighbouring squares likewise run their common edge in
            // opposite directions.
            triangles.push_back(MeshTriangle{{a, b, c}});
            triangles.push_back(MeshTriangle{{a, c, d}});
        }
    const auto v = static_cast<std::uint32_t>(keys.size());
    const auto t = static_cast<std::uint32_t>(triangles.size());
    const double origin[3] = {0, 0, 0};
    Holder<IPartMesh> mesh;
    if (FAILED(allocatePartMesh(mesh.put(), origin,
                                makeVertexLayout(v, static_cast<std::uint32_t>(owned.size()),
                                                 static_cast<std::uint32_t>(shared.size())),
                                makeTriangleLayout(t, t), 0, 0)))
        return {};
    Float4* positions = nullptr;
    VertexRecord* records = nullptr;
    VertexLayout layout{};
    // The pointers lead into the mesh itself, so the loop below fills it in place.
    mesh->getVertexArrays(&positions, &records, &layout);
    for (std::uint32_t i = 0; i < v; ++i) {
        records[i] = keys[i];
        // Splits the key index back into the grid position: 403 gives x = 3, y = 4. This holds
        // while x stays below 100.
        positions[i] = Float4{float(keys[i].tag1 % 100), float(keys[i].tag1 / 100), 0, 1};
    }
    MeshTriangle* out = nullptr;
    TriangleLayout tl{};
    mesh->getTriangleArray(&out, &tl);
    std::copy(triangles.begin(), triangles.end(), out);
    return mesh;
}

class CollectModelPartsTest : public testing::ModelStoreTest {
protected:
    void makeModel(const std::set<std::uint32_t>& missingSquares)
    {
        ASSERT_EQ(S_OK, createReconstructionForImport(cache_.get(), model_.put()));
        for (std::uint32_t p = 0; p < 3; ++p) {
            const double origin[3] = {0, 0, 0};
            const PartBox box{{float(2 * p), 0, 0, 0}, {float(2 * p + 2), 6, 0, 0}};
            Holder<IModelObject> part;
            ASSERT_EQ(S_OK, createModelObject(std::int32_t(p), box, origin, cache_.get(), part.put()));
            ASSERT_EQ(S_OK, queryModelPart(part.get())->storeMesh(box, gridPartMesh(p, missingSquares).get()));
            ASSERT_EQ(S_OK, queryModelData(model_.get())->addModel(part.get()));
        }
        ASSERT_EQ(S_OK, queryModelData(model_.get())->recountModels());
    }
    void TearDown() override
    {
        // Closed before the model it was opened on is released. The budget loop has already closed
        // it by now, so a second close must do no harm.
        closeModelProcessor(processor_);
        model_.reset();
        testing::ModelStoreTest::TearDown();
    }

    // (size, parts) of every hole, sorted.
    std::vector<std::pair<std::uint32_t, std::vector<std::uint32_t>>> holes(const PartEdgeCollector& collector)
    {
        HoleList sizes, parts;
        // EXPECT, because ASSERT needs a function that returns void.
        EXPECT_EQ(S_OK, collector.extractHoles(sizes));
        EXPECT_EQ(S_OK, collector.listHoleParts(parts));
        std::vector<std::pair<std::uint32_t, std::vector<std::uint32_t>>> out;
        for (std::size_t h = 0; h < sizes.holes.size(); ++h) {
            // Relies on both lists naming the holes in the same order, so that entry h is one hole
            // in each.
            const auto& r = parts.holes[h];
            out.emplace_back(sizes.holes[h].count,
                             std::vector<std::uint32_t>(parts.indices.begin() + r.first,
                                                        parts.indices.begin() + r.first + r.count));
        }
        std::sort(out.begin(), out.end());
        return out;
    }

    Holder<IReconstruction> model_;
    ModelProcessor processor_;
};

using Holes = std::vector<std::pair<std::uint32_t, std::vector<std::uint32_t>>>;

TEST_F(CollectModelPartsTest, FindsHolesAcrossPartsWithinAnyBudget)
{
    // Square (2, 3) lies in part 1 against the cut x = 2.
    makeModel({3 * 6 + 2});
    for (std::uint64_t budget : {std::uint64_t(1), memoryBudget(0.25)}) {
        SCOPED_TRACE(budget);
        ASSERT_EQ(S_OK, openModelProcessor(processor_, 1, budget, model_.get(), nullptr));
        // A fresh collector for each budget, since beginCollection refuses one that has already
        // begun.
        BoundaryEdgeCollector collector;
        ASSERT_EQ(S_OK, collectModelParts(processor_, nullptr, collector));
        EXPECT_EQ(300u, processor_.progressDone.load());
        EXPECT_EQ(300u, processor_.progressTotal);
        // The missing square leaves 4 edges and the outer border has 4 * 6 = 24. Part 0 is listed
        // for the small hole although it lacks no triangle, because it holds (2, 3) and (2, 4) on
        // the cut.
        EXPECT_EQ((Holes{{4, {0, 1}}, {24, {0, 1, 2}}}), holes(collector));
        SeamVertexRegistry seams;
        ASSERT_EQ(S_OK, collector.finishCollection(seams));
        // The four seam vertices on the border and two on the square.
        EXPECT_EQ(6u, seams.recordCount());
        EXPECT_EQ(0u, countCorruptedParts(processor_));
        closeModelProcessor(processor_);
    }
}

TEST_F(CollectModelPartsTest, UnreadablePartCountsAsMissing)
{
    makeModel({3 * 6 + 2});
    const auto bad = dir_ / "bad.bin";
    // The temporary stream is destroyed at the end of this statement, so the text is on disk
    // before the import reads it.
    std::ofstream(bad, std::ios::binary) << "not a mesh";
    Holder<IModelObject> part;
    ASSERT_EQ(S_OK, model_->getModel(2, part.put()));
    ASSERT_EQ(S_OK, importEntryReplacing(cache_.get(), kPartMeshEntryCode, part.get(), 0,
                                         utf8ToUtf16(bad.string()).c_str()));
    ASSERT_EQ(S_OK, openModelProcessor(processor_, 1, 1, model_.get(), nullptr));
    BoundaryEdgeCollector collector;
    ASSERT_EQ(S_OK, collectModelParts(processor_, nullptr, collector));
    // The bad part is counted here while the collection itself still succeeds. The 4 x 6 squares
    // left have a border of 2 * (4 + 6) = 20 edges.
    EXPECT_EQ(1u, countCorruptedParts(processor_));
    // Without part 2 the border runs along the cut x = 4.
    EXPECT_EQ((Holes{{4, {0, 1}}, {20, {0, 1}}}), holes(collector));
}

// The repair collector over the processor's jobs, with a key-space
// allocator filled on the way: squares (2, 1) and (3, 2) of part 1 touch at
// its owned vertex (3, 2).
TEST_F(CollectModelPartsTest, RepairCollectionFlagsPartsAndRecordsKeySpaces)
{
    makeModel({1 * 6 + 2, 2 * 6 + 3});
    ASSERT_EQ(S_OK, openModelProcessor(processor_, 1, 1, model_.get(), nullptr));
    RepairEdgeCollector collector;
    // Handed over without a call to initKeySpaceAllocator, which answers E_UNEXPECTED for an
    // allocator that is already initialised.
    KeySpaceAllocator allocator;
    ASSERT_EQ(S_OK, collectModelParts(processor_, nullptr, collector, &allocator));
    EXPECT_EQ(300u, processor_.progressTotal);
    std::vector<std::uint32_t> flagged;
    ASSERT_EQ(S_OK, collector.flaggedParts(flagged));
    EXPECT_EQ(std::vector<std::uint32_t>{1}, flagged);
    SeamVertexRegistry repairs;
    ASSERT_EQ(S_OK, collector.finishRepair(repairs));
    ASSERT_EQ(1u, repairs.recordCount());
    // Vertex (3, 2) belongs to part 1, hence space 10 + 1 and index 2 * 100 + 3.
    const std::uint32_t id = repairs.find(VertexKey{11, 203, 0});
    ASSERT_NE(kNoSeamEntry, id);
    EXPECT_EQ(std::vector<std::uint32_t>{1}, repairs.partsOf(id));

    // The largest index of every key space the parts use.
    const std::map<std::uint32_t, std::int32_t> spaces(allocator.largest.begin(), allocator.largest.end());
    // Each maximum lies in the top row, y = 6, at the largest x the space covers: 4 for the cuts,
    // then 1, 3 and 6 for parts 0 to 2.
    EXPECT_EQ((std::map<std::uint32_t, std::int32_t>{{9, 604}, {10, 601}, {11, 603}, {12, 606}}), spaces);
    std::uint32_t space = 0;
    ASSERT_EQ(S_OK, allocateUniqueId(allocator, &space));
    EXPECT_EQ(101u, space);
    // A second run on the same allocator is refused before any job.
    closeModelProcessor(processor_);
    ASSERT_EQ(S_OK, openModelProcessor(processor_, 1, 1, model_.get(), nullptr));
    // With a new collector, the E_UNEXPECTED below can't come from a collection already begun; it
    // comes from the reused allocator.
    RepairEdgeCollector again;
    EXPECT_EQ(E_UNEXPECTED, collectModelParts(processor_, nullptr, again, &allocator));
    EXPECT_EQ(300u, processor_.progressTotal);
}

} // namespace
} // namespace vm
