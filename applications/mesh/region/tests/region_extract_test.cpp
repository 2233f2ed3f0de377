#include "applications/mesh/region/region_extract.h"

#include "applications/mesh/checks/tests/parts_model_fixture.h"
#include "applications/mesh/region/merge_back.h"
#include "applications/mesh/region/post_step.h"
#include "applications/mesh/region/testing/region_extract_fixture.h"
#include "applications/mesh/selection/selection_jobs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <vector>

namespace vm {
namespace {

using testing::CheckPart;
using testing::RegionExtractTest;
using Pick = testing::RegionPick;

TEST_F(RegionExtractTest, TheRegionKeepsTheSelectedTrianglesAndPinsItsCutLine)
{
    struct Case {
        const char* name;
        Pick pick;
        // Hole vertices of the region (shared vertices on its open edges)
        // and how many of them stay free.
        std::uint32_t holeVertices;
        std::uint32_t free;
    };
    const Case cases[] = {
        // Columns 0 and 1 of part 0: the cut runs through part 0's own
        // vertices (x = 1 and x = 2 where a square is cut), all pinned.
        {"left columns", [](const Float4& v) { return v.x <= 1; }, 0, 0},
        // Rows 2 to 4 across both parts: the cut crosses the seam column;
        // the seam's end on the model's border at (2, 4) stays free.
        {"upper rows", [](const Float4& v) { return v.y >= 2; }, 0, 1},
        // No cut: only the seam's two ends on the model's border are hole
        // vertices, and both stay free.
        {"everything", [](const Float4&) { return true; }, 2, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Holder<ISelectionSet> selection = selectVertices(c.pick);
        ModelProcessor processor;
        ModelProcessorScope scope;
        ASSERT_EQ(S_OK, scope.open(processor, kProcessColours, memoryBudget(0.5), model_.get(), nullptr));
        BoundaryEdgeCollector collector;
        Holder<ITriangleSelectionParts> triangles;
        ASSERT_EQ(S_OK, extractSelectionRegion(processor, selection.get(), nullptr, collector, triangles.put()));
        ASSERT_TRUE(triangles);
        for (std::uint32_t p = 0; p < 2; ++p) {
            const std::uint32_t want = selectedTriangles(p, c.pick);
            EXPECT_EQ(triangles->rowSelectedCount(p), want) << "part " << p;
            const ModelPartInfo* record = partRecord(processor, p);
            ASSERT_NE(record, nullptr);
            EXPECT_EQ(want ? record->triangleCount : 0u, want) << "part " << p;
        }
        SeamVertexRegistry holes;
        ASSERT_EQ(S_OK, collector.finishCollection(holes));
        std::uint32_t count = 0, free = 0;
        holes.forEachKey([&](const VertexKey& key, std::uint32_t id) {
            ++count;
            if (!holes.record(id).pinned) {
                ++free;
                // Only vertices of the source's seam on its outer border.
                EXPECT_EQ(key.index % 100, 2u) << "free hole vertex " << key.index;
                EXPECT_TRUE(key.index / 100 == 0 || key.index / 100 == 4) << "free hole vertex " << key.index;
            }
        });
        if (c.holeVertices)
            EXPECT_EQ(count, c.holeVertices);
        else
            EXPECT_GT(count, c.free) << "the cut line has pinned hole vertices";
        EXPECT_EQ(free, c.free);
        discardResultParts(processor);
        scope.close();
    }
}

TEST_F(RegionExtractTest, TheNeighbourhoodPinsTheSelectionBorderAndSkipsAnEmptySelection)
{
    ModelProcessor processor;
    ModelProcessorScope scope;
    ASSERT_EQ(S_OK, scope.open(processor, kProcessColours, memoryBudget(0.5), model_.get(), nullptr));
    for (const bool empty : {true, false}) {
        SCOPED_TRACE(empty ? "nothing selected" : "upper rows");
        const Holder<ISelectionSet> vertices = selectVertices([&](const Float4& v) { return !empty && v.y >= 2; });
        Holder<ISelectionSet> set;
        ASSERT_EQ(S_OK, toTriangleSelection(processor, vertices.get(), nullptr, set.put()));
        Holder<ITriangleSelectionParts> triangles;
        ASSERT_EQ(S_OK, set->QueryInterface(ITriangleSelectionParts::IID_, reinterpret_cast<void**>(triangles.put())));
        SelectionEdgeCollector collector;
        ASSERT_EQ(S_OK, collectSelectionNeighbourhood(processor, triangles.get(), nullptr, collector));
        EXPECT_EQ(collector.prepare(2, triangles.get()), E_UNEXPECTED);
        const SeamVertexRegistry& registry = collector.registry();
        if (empty) {
            EXPECT_EQ(registry.recordCount(), 0u) << "a part was collected";
            continue;
        }
        // The seam column: (2, 0) lies below the selection, (2, 1) and
        // (2, 2) on its border (the square between them has one triangle
        // with two selected corners), (2, 3) and (2, 4) inside it.
        for (std::uint32_t y = 0; y <= 4; ++y) {
            const std::uint32_t id = registry.find(VertexKey{1, y * 100 + 2});
            ASSERT_NE(id, kNoSeamEntry) << y;
            const bool border = y == 1 || y == 2;
            EXPECT_EQ(collector.stateOf(id), y == 0 ? 2 : border ? 3 : 1) << y;
            EXPECT_EQ(registry.record(id).pinned, border ? 1 : 0) << y;
        }
    }
    SelectionEdgeCollector unused;
    EXPECT_EQ(collectSelectionNeighbourhood(processor, nullptr, nullptr, unused), E_INVALIDARG);
    scope.close();
}

TEST_F(RegionExtractTest, AnUnchangedRegionMergesBackIntoTheSourceTriangles)
{
    std::vector<Triangles> before;
    std::map<std::uint32_t, std::array<float, 3>> where;
    std::vector<std::uint32_t> counts;
    readModel(model_.get(), before, where, counts);
    const Pick picks[] = {[](const Float4& v) { return v.x <= 1; }, [](const Float4& v) { return v.y >= 2; },
                          [](const Float4&) { return true; }, [](const Float4& v) { return v.x >= 2; }};
    ModelPostStepParams still{};
    still.weight = 0.5f;
    for (const Pick& pick : picks) {
        const Holder<ISelectionSet> selection = selectVertices(pick);
        Holder<IReconstruction> result;
        ASSERT_EQ(S_OK, runPostStepOnSelection(model_.get(), &still, selection.get(), nullptr, result.put()));
        ASSERT_TRUE(result);
        std::vector<Triangles> after;
        std::map<std::uint32_t, std::array<float, 3>> moved;
        std::vector<std::uint32_t> afterCounts;
        readModel(result.get(), after, moved, afterCounts);
        EXPECT_EQ(after, before);
        EXPECT_EQ(moved, where);
        EXPECT_EQ(afterCounts, counts);
    }
}

TEST_F(RegionExtractTest, MergeBackTakesTheLastRegionPartOfAPartIndexAndReplacesAFullySelectedPart)
{
    // A region model whose parts 0 and 1 both carry part index 0: one
    // triangle each, on keys of their own; its part 2 carries index 1.
    auto lone = [](std::uint32_t key, float x) {
        CheckPart part;
        part.positions = {{x, 0, 0, 1}, {x + 1, 0, 0, 1}, {x, 1, 0, 1}};
        part.keys = {key, key + 1, key + 2};
        part.owned = 3;
        part.triangles = {0, 1, 2};
        part.boxLow = x - 1.5f;
        part.boxHigh = x + 1.5f;
        return part;
    };
    const std::vector<CheckPart> regionParts = {lone(1000, 0), lone(2000, 3), lone(3000, 6)};
    makeModel(regionParts);
    Holder<IReconstruction> regionModel = model_;
    // makeModel numbers the parts' indices in order; make part 1 index 0.
    makeModel(parts_);
    Holder<IModelData> regionData;
    ASSERT_EQ(S_OK, regionModel->QueryInterface(IModelData::IID_, reinterpret_cast<void**>(regionData.put())));
    {
        Holder<IModelObject> second;
        ASSERT_EQ(S_OK, regionModel->getModel(1, second.put()));
        IModelPart* edit = queryModelPart(second.get());
        ASSERT_NE(edit, nullptr);
        ASSERT_EQ(S_OK, edit->setPartIndex(0));
        Holder<IModelObject> third;
        ASSERT_EQ(S_OK, regionModel->getModel(2, third.put()));
        ASSERT_EQ(S_OK, queryModelPart(third.get())->setPartIndex(1));
    }
    ASSERT_EQ(regionModel->getModelInfo(1)->partIndex, 0);

    ModelProcessor source, region;
    ModelProcessorScope sourceScope;
    ASSERT_EQ(S_OK, sourceScope.open(source, kProcessColours, memoryBudget(0.5), model_.get(), nullptr));
    ModelProcessorScope regionScope;
    ASSERT_EQ(S_OK, regionScope.open(region, kProcessColours, memoryBudget(0.5), regionModel.get(), nullptr));
    // Every triangle of part 0 is selected (x <= 2), and some of part 1.
    const Holder<ISelectionSet> vertices = selectVertices([](const Float4& v) { return v.x <= 2; });
    Holder<ISelectionSet> set;
    ASSERT_EQ(S_OK, toTriangleSelection(source, vertices.get(), nullptr, set.put()));
    Holder<ITriangleSelectionParts> triangles;
    ASSERT_EQ(S_OK, set->QueryInterface(ITriangleSelectionParts::IID_, reinterpret_cast<void**>(triangles.put())));
    ASSERT_EQ(triangles->rowSelectedCount(0), parts_[0].triangles.size() / 3);
    ASSERT_EQ(S_OK, runMergeBack(source, region, triangles.get(), nullptr));
    Holder<IReconstruction> merged;
    ASSERT_EQ(S_OK, commitAsNewModel(source, merged.put(), nullptr, nullptr));
    regionScope.close();
    sourceScope.close();

    std::vector<Triangles> after;
    std::map<std::uint32_t, std::array<float, 3>> where;
    std::vector<std::uint32_t> counts;
    readModel(merged.get(), after, where, counts);
    ASSERT_EQ(after.size(), 2u);
    // Part 0 is the later region part alone; part 1 kept its unselected
    // triangles and gained the one of index 1.
    EXPECT_EQ(after[0], (Triangles{{2000, 2001, 2002}}));
    EXPECT_TRUE(std::find(after[1].begin(), after[1].end(), std::array<std::uint32_t, 3>{3000, 3001, 3002}) !=
                after[1].end());
    EXPECT_EQ(after[1].size(), parts_[1].triangles.size() / 3 - triangles->rowSelectedCount(1) + 1);
}

} // namespace
} // namespace vm
