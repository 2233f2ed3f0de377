// Growing a tie-point selection to the points of the same cameras.
#include "applications/app/jobs/alignment/point_selection_expand.h"
#include "applications/app/jobs/testing/seen_by_component.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace vm {
namespace {

constexpr GUID kComponentId = makeGuid("5D1C0A3E-7B42-4F19-8E6A-0C2B9D4F1E77");

// Points with the cameras that observe them; the component has `cameras`
// cameras, so observations may name cameras beyond it.
Holder<IComponent> componentWith(std::uint32_t cameras, const std::vector<std::vector<std::uint32_t>>& seenBy)
{
    return testing::componentSeenBy(cameras, seenBy, kComponentId);
}

std::vector<std::uint32_t> idsOf(IPointSet* set)
{
    std::vector<std::uint32_t> ids;
    IdSetIterator it;
    for (set->begin(it); it.node; it.table->next(it))
        ids.push_back(it.node->key);
    std::sort(ids.begin(), ids.end());
    return ids;
}

TEST(ExpandPointSelection, SelectsEveryPointOfTheSelectedPointsCameras)
{
    // Point 1 is seen by cameras 2 and 5.
    Holder<IComponent> component = componentWith(6, {{0}, {2, 5}, {1, 5}, {}, {3}, {2}, {4, 0}});
    struct Case {
        std::vector<std::uint32_t> selected;
        std::vector<std::uint32_t> expected;
    };
    const Case cases[] = {
        {{1}, {1, 2, 5}}, {{0}, {0, 6}},
        {{3}, {}}, // a point without observations adds nothing
        {{3, 4}, {4}},    {{1, 0}, {0, 1, 2, 5, 6}},
    };
    for (const Case& c : cases) {
        Holder<IPointSet> selection;
        ASSERT_EQ(createPointSelection(selection.put(), static_cast<std::uint32_t>(c.selected.size()),
                                       c.selected.data(), kComponentId),
                  S_OK);
        Holder<IPointSet> grown;
        ASSERT_EQ(expandPointSelection(component.get(), selection.get(), grown.put()), S_OK);
        EXPECT_EQ(idsOf(grown.get()), c.expected);
        EXPECT_EQ(grown->scope(), kComponentId);
    }
}

TEST(ExpandPointSelection, SkipsStaleIndicesAndCamerasBeyondTheCount)
{
    // Two cameras; point 1 names camera 9, which the component does not have.
    Holder<IComponent> component = componentWith(2, {{0}, {9, 1}, {9}, {1}});
    const std::uint32_t selected[] = {1, 4, 1000000};
    Holder<IPointSet> selection;
    ASSERT_EQ(createPointSelection(selection.put(), 3, selected, kComponentId), S_OK);
    Holder<IPointSet> grown;
    ASSERT_EQ(expandPointSelection(component.get(), selection.get(), grown.put()), S_OK);
    EXPECT_EQ(idsOf(grown.get()), (std::vector<std::uint32_t>{1, 3}));
}

TEST(ExpandPointSelection, RefusesMissingArguments)
{
    Holder<IPointSet> out;
    EXPECT_EQ(createPointSelection(nullptr, 0, nullptr, kComponentId), E_POINTER);
    EXPECT_EQ(createPointSelection(out.put(), 2, nullptr, kComponentId), E_INVALIDARG);
    EXPECT_EQ(expandPointSelection(nullptr, nullptr, out.put()), E_INVALIDARG);
}

} // namespace
} // namespace vm
