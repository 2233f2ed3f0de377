#include "applications/mesh/processor/model_processor.h"
#include "applications/mesh/selection/selection_jobs.h"
#include "applications/mesh/selection/tests/selection_model_fixture.h"

#include <gtest/gtest.h>

namespace vm {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Part 0: a long triangle followed by a small one sharing its vertex 1;
// part 1: a unit triangle well inside the model's box.
class SelectionOverModelTest : public testing::SelectionModelTest {
protected:
    void SetUp() override
    {
        SelectionModelTest::SetUp();
        testing::TestPart p0, p1;
        p0.positions = {{0, 0, 0, 1}, {10, 0, 0, 1}, {0, 10, 0, 1}, {11, 0, 0, 1}, {10, 1, 0, 1}};
        p0.ids = {0, 1, 2, 3, 4};
        p0.owned = 5;
        p0.triangles = {0, 1, 2, 1, 3, 4};
        p1.positions = {{3, 3, 0, 1}, {4, 3, 0, 1}, {3, 4, 0, 1}};
        p1.ids = {10, 11, 12};
        p1.owned = 3;
        p1.triangles = {0, 1, 2};
        makeModel({p0, p1});
    }
};

TEST_F(SelectionOverModelTest, EdgeLengthKeepsTheVerticesOfEveryQualifyingTriangle)
{
    Holder<ISelectionSet> longEdges, shortEdges;
    ASSERT_EQ(S_OK, selectByEdgeLength(5, kLongEdges, model_.get(), nullptr, longEdges.put()));
    EXPECT_EQ((Bytes{1, 1, 1, 0, 0}), row(longEdges.get(), 0));
    EXPECT_EQ((Bytes{0, 0, 0}), row(longEdges.get(), 1));
    ASSERT_EQ(S_OK, selectByEdgeLength(5, kShortEdges, model_.get(), nullptr, shortEdges.put()));
    EXPECT_EQ((Bytes{0, 1, 0, 1, 1}), row(shortEdges.get(), 0));
    EXPECT_EQ((Bytes{1, 1, 1}), row(shortEdges.get(), 1));
    ISelectionSet* none = nullptr;
    EXPECT_EQ(E_INVALIDARG, selectByEdgeLength(5, 2, model_.get(), nullptr, &none));
    EXPECT_EQ(nullptr, none);
}

// The box's extremes lie on the shrunk box's outside; a part inside it is
// not given a job and keeps an empty row.
TEST_F(SelectionOverModelTest, MarginalVerticesLieOutsideTheShrunkBox)
{
    Holder<ISelectionSet> marginal;
    ASSERT_EQ(S_OK, selectMarginalVertices(model_.get(), nullptr, marginal.put()));
    EXPECT_EQ((Bytes{1, 1, 1, 1, 0}), row(marginal.get(), 0));
    EXPECT_EQ((Bytes{0, 0, 0}), row(marginal.get(), 1));
}

TEST_F(SelectionOverModelTest, TriangleRowsNeedTwoSelectedVertices)
{
    Holder<IPartLayout> layout;
    ASSERT_EQ(S_OK, createPartLayoutFromModel(layout.put(), model_.get()));
    Holder<ISelectionSet> vertices;
    ASSERT_EQ(S_OK, createVertexSelection(vertices.put(), layout.get()));
    Holder<ISelectionRows> rows;
    ASSERT_EQ(S_OK, vertices.queryTo(rows));
    const Bytes flags = {0, 1, 0, 1, 0};
    ASSERT_EQ(S_OK, rows->setRow(0, 5, flags.data()));
    ModelProcessor processor;
    ASSERT_EQ(S_OK, openModelProcessor(processor, 0, memoryBudget(0.5), model_.get(), nullptr));
    Holder<ISelectionSet> triangles;
    ASSERT_EQ(S_OK, toTriangleSelection(processor, vertices.get(), nullptr, triangles.put()));
    Holder<ISelectionRows> triangleRows;
    ASSERT_EQ(S_OK, triangles.queryTo(triangleRows));
    EXPECT_EQ(kTriangleRows, triangleRows->kind());
    Bytes got(2, 9);
    ASSERT_EQ(S_OK, triangleRows->getRow(0, 2, got.data()));
    EXPECT_EQ((Bytes{0, 1}), got);
    // A triangle selection is handed back as it is.
    Holder<ISelectionSet> again;
    ASSERT_EQ(S_OK, toTriangleSelection(processor, triangles.get(), nullptr, again.put()));
    EXPECT_EQ(triangles.get(), again.get());
    closeModelProcessor(processor);
}

} // namespace
} // namespace vm
