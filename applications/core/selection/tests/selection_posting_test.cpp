/*
 * Checks the functions that change the selection and the highlight by posting work to the task
 * executor. A post takes effect when the queue runs, so the fixture's members() and highlighted()
 * run the pending tasks before they read a holder. The functions are free functions that find the
 * holders and the executor through the registered context, which is why SetUp registers it last,
 * once it is complete. Selection changes can be undone one post at a time; highlight changes leave
 * no undo step.
 */
#include "applications/core/selection/selection_posting.h"

#include "applications/core/selection/id_set.h"
#include "applications/core/selection/selection_combine.h"
#include "applications/core/selection/selection_holder.h"
#include "applications/core/tasks/application_context_registry.h"
#include "applications/core/tasks/task_executor.h"
#include "applications/core/tasks/testing/fake_application_context.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace vm {
namespace {

// 0x08 is Control and 0x04 is Shift. Alone they give 1 and 3 in both functions; together (0x0C)
// the keys give 2 and the flags give 4. 0x1D is 0x0C plus the two mouse buttons, so it must give
// the same pair as 0x0C.
TEST(SelectionModes, KeysAndClickFlagsDifferOnlyForControlWithShift)
{
    struct Case {
        std::uint32_t bits;
        std::uint32_t fromKeys;
        std::uint32_t fromFlags;
    };
    // 0x01 and 0x10 are mouse buttons: they do not count as keys.
    const Case cases[] = {
        {0x00, 0, 0}, {0x08, 1, 1}, {0x0C, 2, 4}, {0x04, 3, 3}, {0x11, 0, 0}, {0x1D, 2, 4}, {0x05, 3, 3},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(selectionModeFromKeys(c.bits), c.fromKeys) << c.bits;
        EXPECT_EQ(selectionModeFromFlags(c.bits), c.fromFlags) << c.bits;
    }
}

class SelectionPostingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ((createObject<IApplicationContext, testing::FakeApplicationContext>(context.put())), S_OK);
        fake = static_cast<testing::FakeApplicationContext*>(context.get());
        ASSERT_EQ(createSelectionHolder(holder.put()), S_OK);
        ASSERT_EQ(createHighlightHolder(highlight.put()), S_OK);
        ASSERT_EQ(createTaskExecutor(executor.put()), S_OK);
        fake->selectionHolder = holder.get();
        fake->highlightHolder = highlight.get();
        fake->taskExecutor = executor.get();
        ASSERT_EQ(registerApplicationContext(context.get()), S_OK);
    }
    void TearDown() override { registerApplicationContext(nullptr); }

    static Holder<ICameraSet> cameras(std::vector<std::uint32_t> ids)
    {
        Holder<ICameraSet> set;
        // EXPECT and not ASSERT: a fatal gtest assertion returns without a value, so it does not
        // compile in a function that returns one.
        EXPECT_EQ(createIdSetFrom(set.put(), static_cast<std::uint32_t>(ids.size()), ids.data()), S_OK);
        return set;
    }
    // The ids of a set, sorted.
    static std::vector<std::uint32_t> idsOf(IUnknown* object)
    {
        std::vector<std::uint32_t> ids;
        auto* set = borrowInterface<ICameraSet>(object);
        // An object that is no camera set gives an empty list, so a wrong kind shows up as a
        // failed comparison instead of a crash.
        if (!set)
            return ids;
        IdSetIterator it;
        for (set->begin(it); it.node; it.table->next(it))
            ids.push_back(it.node->key);
        // Sorting keeps the comparisons independent of the order in which the table yields its
        // nodes.
        std::sort(ids.begin(), ids.end());
        return ids;
    }
    // The held selection's members after the queue has run.
    std::vector<Holder<IUnknown>> members()
    {
        EXPECT_EQ(executor->RunPending(), S_OK);
        Holder<IUnknown> value;
        EXPECT_EQ(holder->Get(value.put()), S_OK);
        std::vector<Holder<IUnknown>> out;
        auto* selection = borrowInterface<IObjectSelection>(value.get());
        // With no held value, or one that is not an object selection, the loop does not run. An
        // empty result therefore cannot tell a cleared selection from a missing one; a test that
        // cares must ask the holder itself.
        for (std::uint64_t i = 0; selection && i < selection->Count(); ++i) {
            Holder<IUnknown> member;
            EXPECT_EQ(selection->Item(i, member.put()), S_OK);
            out.push_back(member);
        }
        return out;
    }
    Holder<IUnknown> highlighted()
    {
        EXPECT_EQ(executor->RunPending(), S_OK);
        Holder<IUnknown> value;
        EXPECT_EQ(highlight->Get(value.put()), S_OK);
        return value;
    }

    Holder<IApplicationContext> context;
    testing::FakeApplicationContext* fake = nullptr;
    Holder<ISelectionHolder> holder;
    Holder<IHighlightHolder> highlight;
    Holder<ITaskExecutor> executor;
};

// Mode 0 replaces, 1 unites, 2 intersects, 3 takes the posted ids away and 4 keeps the ids found
// in exactly one of the two sets. Mode 5 gives the same result as 0 for these sets.
TEST_F(SelectionPostingTest, ModesCombineWithTheCurrentSelectionAndEachPostIsOneUndoStep)
{
    struct Case {
        std::uint32_t mode;
        std::vector<std::uint32_t> expected;
    };
    // Current {1, 2, 3}, posted {3, 4}.
    const Case cases[] = {
        {0, {3, 4}}, {1, {1, 2, 3, 4}}, {2, {3}}, {3, {1, 2}}, {4, {1, 2, 4}}, {5, {3, 4}},
    };
    for (const Case& c : cases) {
        // Posting the base replaces whatever the previous round left, so each case starts from {1,
        // 2, 3} alone.
        auto base = cameras({1, 2, 3});
        ASSERT_EQ(postSelectionFromObject(base.get()), S_OK);
        ASSERT_EQ(members().size(), 1u);
        auto incoming = cameras({3, 4});
        ASSERT_EQ(postSelectionByKind(incoming.get(), c.mode), S_OK) << c.mode;
        auto after = members();
        ASSERT_EQ(after.size(), 1u) << c.mode;
        EXPECT_EQ(idsOf(after[0].get()), c.expected) << c.mode;

        // A single Undo must bring back the base. It is compared by pointer, so an equal but
        // rebuilt set would not pass.
        ASSERT_EQ(executor->Undo(), S_OK);
        auto undone = members();
        ASSERT_EQ(undone.size(), 1u);
        EXPECT_EQ(undone[0].get(), static_cast<IUnknown*>(base.get())) << c.mode;
    }
}

TEST_F(SelectionPostingTest, RefusedRequestsPostNothing)
{
    auto set = cameras({7});
    EXPECT_EQ(postSelectionByKind(set.get(), 6), E_NOTIMPL);
    EXPECT_EQ(postSelectionByKind(nullptr, 0), E_INVALIDARG);
    EXPECT_EQ(postSelectionFromObject(nullptr), E_INVALIDARG);
    // A null behind a valid entry must refuse the whole list, not just be skipped.
    IUnknown* withNull[] = {set.get(), nullptr};
    EXPECT_EQ(postSelectionOfObjects(withNull, 2), E_INVALIDARG);
    EXPECT_EQ(postSelectionOfObjects(nullptr, 1), E_INVALIDARG);
    // Intersection and difference with nothing selected cannot be built.
    EXPECT_EQ(postSelectionByKind(set.get(), 2), E_FAIL);
    EXPECT_EQ(postSelectionByKind(set.get(), 3), E_FAIL);
    EXPECT_EQ(postDeselectKind(ICameraSet::IID_), E_INVALIDARG);
    EXPECT_EQ(combineWithSelection(nullptr, 9), E_NOTIMPL);
    EXPECT_EQ(selectIds(3, nullptr), E_INVALIDARG);
    // The refusals come before anything is queued: neither a waiting task nor a history entry may
    // remain from the calls above.
    EXPECT_FALSE(executor->HasPending());
    EXPECT_FALSE(executor->CanUndo());
}

TEST_F(SelectionPostingTest, ClearingAndDeselectingAKindKeepTheRest)
{
    auto camerasSet = cameras({1});
    Holder<IControlPointSet> points;
    ASSERT_EQ(createSingleControlPointSet(points.put(), 4), S_OK);
    IUnknown* both[] = {camerasSet.get(), points.get()};
    ASSERT_EQ(postSelectionOfObjects(both, 2), S_OK);
    ASSERT_EQ(members().size(), 2u);

    ASSERT_EQ(postDeselectKind(ICameraSet::IID_), S_OK);
    auto left = members();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].get(), static_cast<IUnknown*>(points.get()));

    // Cleared is an empty selection, not no selection.
    ASSERT_EQ(postClearSelection(), S_OK);
    EXPECT_TRUE(members().empty());
    Holder<IUnknown> value;
    ASSERT_EQ(holder->Get(value.put()), S_OK);
    EXPECT_TRUE(value);

    Holder<IObjectSelection> incoming;
    IUnknown* one = camerasSet.get();
    ASSERT_EQ(createObjectSelection(incoming.put(), 1, &one), S_OK);
    // A union with the cleared selection yields just the incoming member, whereas the intersection
    // and difference above fail when nothing has been selected.
    ASSERT_EQ(combineWithSelection(incoming.get(), kSelectUnion), S_OK);
    auto united = members();
    ASSERT_EQ(united.size(), 1u);
    EXPECT_EQ(idsOf(united[0].get()), std::vector<std::uint32_t>{1});
}

TEST_F(SelectionPostingTest, HighlightIdsAndClearingLeaveTheSelectionAlone)
{
    auto selected = cameras({9});
    ASSERT_EQ(postSelectionFromObject(selected.get()), S_OK);
    ASSERT_EQ(members().size(), 1u);

    // The repeated 5 collapses, so three ids become the set {2, 5}.
    const std::uint32_t ids[] = {5, 2, 5};
    ASSERT_EQ(selectIds(3, ids), S_OK);
    Holder<IUnknown> hot = highlighted();
    EXPECT_EQ(idsOf(hot.get()), (std::vector<std::uint32_t>{2, 5}));
    auto* set = borrowInterface<ISelectionSet>(hot.get());
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(set->scope(), GUID_NULL);

    ASSERT_EQ(clearSelection(), S_OK);
    EXPECT_FALSE(highlighted());
    auto still = members();
    ASSERT_EQ(still.size(), 1u);
    EXPECT_EQ(still[0].get(), static_cast<IUnknown*>(selected.get()));
    // Highlight changes are not undo steps.
    ASSERT_EQ(executor->Undo(), S_OK);
    EXPECT_TRUE(members().empty());
}

} // namespace
} // namespace vm
