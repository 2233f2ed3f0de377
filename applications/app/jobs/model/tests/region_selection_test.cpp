// The region of a model's vertex selection: the box of the selected
// vertices, and no region at all from a selection without any.
#include "applications/app/jobs/model/region_tasks.h"
#include "applications/mesh/selection/model_selection.h"
#include "applications/mesh/selection/tests/selection_model_fixture.h"

#include <gtest/gtest.h>

#include <vector>

namespace vm {
namespace {

class RegionSelectionTest : public testing::SelectionModelTest {
protected:
    void SetUp() override
    {
        SelectionModelTest::SetUp();
        testing::SelectionTestPart p0, p1;
        p0.positions = {{0, 0, 0, 1}, {10, 0, 0, 1}, {0, 10, 0, 1}};
        p0.ids = {0, 1, 2};
        p0.owned = 3;
        p0.triangles = {0, 1, 2};
        p1.positions = {{3, 3, 1, 1}, {4, 3, 2, 1}, {3, 5, 4, 1}};
        p1.ids = {10, 11, 12};
        p1.owned = 3;
        p1.triangles = {0, 1, 2};
        makeModel({p0, p1});
        ASSERT_EQ(S_OK, createVertexSelectionForModel(selection_.put(), model_.get()));
        ASSERT_EQ(S_OK, selection_.queryTo(rows_));
    }
    Holder<ISelectionSet> selection_;
    Holder<ISelectionRows> rows_;
};

TEST_F(RegionSelectionTest, TheBoxHoldsExactlyTheSelectedVertices)
{
    const std::uint8_t none[3] = {0, 0, 0};
    const std::uint8_t one[3] = {0, 1, 0};
    const std::uint8_t all[3] = {1, 1, 1};
    ASSERT_EQ(S_OK, rows_->setRow(0, 3, one));
    ASSERT_EQ(S_OK, rows_->setRow(1, 3, all));
    float box[16];
    ASSERT_EQ(S_OK, fitRegionToSelection(model_.get(), selection_.get(), box));
    // x from 3 to 10, y from 0 to 5, z from 0 to 4.
    const float expected[16] = {3.5f, 0, 0, 0, 0, 2.5f, 0, 0, 0, 0, 2, 0, 6.5f, 2.5f, 2, 1};
    for (int i = 0; i < 16; ++i)
        EXPECT_FLOAT_EQ(expected[i], box[i]) << i;

    // Nothing selected: no region, so the step fits the component instead,
    // and the box stays as it was.
    ASSERT_EQ(S_OK, rows_->setRow(0, 3, none));
    ASSERT_EQ(S_OK, rows_->setRow(1, 3, none));
    box[0] = 7.0f;
    EXPECT_EQ(E_FAIL, fitRegionToSelection(model_.get(), selection_.get(), box));
    EXPECT_EQ(7.0f, box[0]);

    Holder<ISelectionSet> triangles;
    Holder<IPartLayout> layout;
    ASSERT_EQ(S_OK, createPartLayoutFromModel(layout.put(), model_.get()));
    ASSERT_EQ(S_OK, createTriangleSelection(triangles.put(), layout.get()));
    EXPECT_EQ(E_NOTIMPL, fitRegionToSelection(model_.get(), triangles.get(), box));
    EXPECT_EQ(E_INVALIDARG, fitRegionToSelection(nullptr, selection_.get(), box));
}

} // namespace
} // namespace vm
