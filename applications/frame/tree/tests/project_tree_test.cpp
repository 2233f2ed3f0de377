// The project tree's rows over a context with stand-in entries: the fixed
// rows, the component rows kept in step with the list, the hover timers
// that let go of the rows of removed components, and the refresh of one
// component's row.
#include "applications/frame/tree/tests/tree_test_support.h"

#include <gtest/gtest.h>

namespace vm {
namespace {

using namespace tree_testing;

// Drives a ProjectTree over a context of fake entries and checks the children of its root. Rows 0
// and 1 are fixed, so the component at list index k normally sits at row 2 + k, unless the held
// row of a removed component comes before it. A test changes the context, then sends an event or
// calls syncComponentRows, and only then looks at the rows. Rows are compared by address, which
// shows whether a row was kept or made anew.
class ProjectTreeTest : public TreeFixture {
protected:
    // The pointers are borrowed: they stay good only while the tree holds the rows, which is
    // enough for comparing two snapshots.
    std::vector<ITreeItem*> rows()
    {
        std::vector<ITreeItem*> out;
        for (std::int32_t i = 0; i < tree.root()->getChildCount(); ++i)
            out.push_back(childAt(tree.root(), i).get());
        return out;
    }
    ITreeItem* row(std::int32_t index) { return childAt(tree.root(), index).get(); }
    // The index must be that of a component row, since the queried interface is used without a
    // check.
    IComponentEntry* componentOf(std::int32_t index)
    {
        Holder<IComponentEntry> entry;
        (void)query<IComponentTreeItem>(row(index))->getItemComponent(entry.put());
        // The holder lets go on return, so the pointer is meant for comparing with an entry the
        // test itself still holds.
        return entry.get();
    }

    // Declared before the tree, which takes it in its constructor, so that it is also destroyed
    // after the tree.
    FakeWindow window;
    ProjectTree tree{setup, timers, window};
};

TEST_F(ProjectTreeTest, AnEmptyProjectShowsTheRootAndTheTwoFixedRows)
{
    ASSERT_EQ(S_OK, tree.buildProjectTree());
    ASSERT_NE(nullptr, tree.root());
    EXPECT_EQ(tree.root(), window.shown);
    EXPECT_TRUE(tree.root()->getFlags() & kTreeItemExpanded);
    ASSERT_EQ(2, tree.root()->getChildCount());
    EXPECT_TRUE(query<IInputsTreeRow>(row(0)));
    EXPECT_TRUE(query<ITreeRowPanelProvider>(row(0)));
    EXPECT_TRUE(query<IAppEventListener>(row(0)));
    EXPECT_TRUE(query<IControlPointTreeRow>(row(1)));
    EXPECT_TRUE(row(1)->getFlags() & kTreeItemChildrenFirst);
    // Letting go of the root must also clear what the window shows, or the window would keep a
    // pointer to a tree that is gone.
    tree.releaseRoot();
    EXPECT_EQ(nullptr, tree.root());
    EXPECT_EQ(nullptr, window.shown);
}

TEST_F(ProjectTreeTest, RowsFollowTheComponentsAndAReorderMakesNoNewRows)
{
    Holder<FakeEntry> a = add(u"a");
    Holder<FakeEntry> b = add(u"b");
    ASSERT_EQ(S_OK, tree.buildProjectTree());
    ASSERT_EQ(4, tree.root()->getChildCount());
    ITreeItem* rowA = row(2);
    ITreeItem* rowB = row(3);
    EXPECT_EQ(a.get(), componentOf(2));

    // b moves to the front; a third comes at the end.
    ASSERT_EQ(S_OK, context->removeComponentAt(1));
    // No sync runs between the removal and this insertion, so the tree sees only the final order
    // b, a, c and can match both old rows to their components.
    ASSERT_EQ(S_OK, context->addComponent(b.get(), 0));
    Holder<FakeEntry> c = add(u"c");
    // One event is enough for the removal, the move and the addition together, because the rows
    // are brought in step with the whole list.
    ASSERT_EQ(S_OK, tree.onAppEvent(kAppEventComponentAdded, nullptr));
    ASSERT_EQ(5, tree.root()->getChildCount());
    EXPECT_EQ(rowB, row(2));
    EXPECT_EQ(rowA, row(3));
    EXPECT_EQ(c.get(), componentOf(4));

    Holder<ITreeItem> found;
    // a now sits at row 3, so a search that starts at 4 reaches it only by wrapping.
    EXPECT_EQ(S_OK, tree.findComponentRow(a.get(), found.put(), 4)) << "the search wraps around";
    EXPECT_EQ(rowA, found.get());
    EXPECT_EQ(E_FAIL, tree.findComponentRow(makeEntry(u"gone").get(), found.put(), 0));
}

TEST_F(ProjectTreeTest, TheRowOfARemovedComponentStaysWhileHotUntilThePointerRests)
{
    Holder<FakeEntry> a = add(u"a");
    Holder<FakeEntry> b = add(u"b");
    ASSERT_EQ(S_OK, tree.buildProjectTree());
    ITreeItem* rowA = row(2);
    rowA->setHot(true);
    ASSERT_EQ(S_OK, context->removeComponentAt(0));
    ASSERT_EQ(S_OK, tree.onAppEvent(kAppEventComponentRemoved, nullptr));
    // Two fixed rows, the held row of a and the row of b make 4, although the list now has one
    // component.
    ASSERT_EQ(4, tree.root()->getChildCount()) << "kept while hot";
    EXPECT_EQ(rowA, row(2));

    // The pointer inside: the hold timer waits while it moves more than
    // the rest distance, and clears once it is at rest.
    ASSERT_EQ(S_OK, tree.onAppEvent(kAppEventCountdownFinished, nullptr));
    EXPECT_TRUE(tree.hoverTimersRunning());
    window.cursor = {54, 50};
    timers.advance(kHoverHoldIntervalMs);
    EXPECT_EQ(4, tree.root()->getChildCount()) << "moved by 16: still moving";
    // The step is measured from the previous tick: from (54, 50) to (55, 52) is 1 across and 2
    // down, small enough to count as rest.
    window.cursor = {55, 52};
    timers.advance(kHoverHoldIntervalMs);
    EXPECT_FALSE(tree.hoverTimersRunning());
    ASSERT_EQ(3, tree.root()->getChildCount());
    EXPECT_EQ(b.get(), componentOf(2));
}

TEST_F(ProjectTreeTest, ThePointerLeavingOrOutsideClearsTheHeldRows)
{
    Holder<FakeEntry> a = add(u"a");
    ASSERT_EQ(S_OK, tree.buildProjectTree());
    row(2)->setHot(true);
    ASSERT_EQ(S_OK, context->removeComponentAt(0));
    ASSERT_EQ(S_OK, tree.syncComponentRows());
    ASSERT_EQ(3, tree.root()->getChildCount());

    // The pointer is still inside at this moment, so the timers start and the row is held until
    // the next tick sees the pointer outside.
    ASSERT_EQ(S_OK, tree.onAppEvent(kAppEventCountdownFinished, nullptr));
    window.cursor = {200, 50}; // on the edge: outside
    timers.advance(kHoverLeaveIntervalMs);
    EXPECT_FALSE(tree.hoverTimersRunning());
    EXPECT_EQ(2, tree.root()->getChildCount());

    // Outside from the start: cleared at once.
    ASSERT_EQ(S_OK, context->addComponent(a.get(), -1));
    ASSERT_EQ(S_OK, tree.syncComponentRows());
    row(2)->setHot(true);
    ASSERT_EQ(S_OK, context->removeComponentAt(0));
    ASSERT_EQ(S_OK, tree.syncComponentRows());
    // The cursor is still at (200, 50) from the first half, so the row goes without any timer
    // being advanced.
    ASSERT_EQ(S_OK, tree.onAppEvent(kAppEventCountdownFinished, nullptr));
    EXPECT_FALSE(tree.hoverTimersRunning());
    EXPECT_EQ(2, tree.root()->getChildCount());
}

TEST_F(ProjectTreeTest, AFailedRowArrayLeavesTheRowsAsTheyWere)
{
    Holder<FakeEntry> a = add(u"a");
    Holder<FakeEntry> b = add(u"b");
    ASSERT_EQ(S_OK, tree.buildProjectTree());
    // Taken before c is added, so the comparison after the failed sync covers both the rows and
    // their order.
    const std::vector<ITreeItem*> before = rows();
    Holder<FakeEntry> c = add(u"c");
    tree.failNextRowArrayForTesting();
    EXPECT_EQ(E_OUTOFMEMORY, tree.syncComponentRows());
    EXPECT_EQ(before, rows());
    // The failure applies to one sync only. Since nothing was half changed, a plain retry adds the
    // row of c and gives 2 + 3 = 5 rows.
    EXPECT_EQ(S_OK, tree.syncComponentRows());
    EXPECT_EQ(5, tree.root()->getChildCount());
}

TEST_F(ProjectTreeTest, AChangedComponentInvalidatesItsRowAndEventsReachTheRows)
{
    Holder<FakeEntry> a = add(u"a");
    Holder<FakeEntry> b = add(u"b");
    ASSERT_EQ(S_OK, tree.buildProjectTree());
    ITreeItem* rowB = row(3);
    // The content must be valid first, or the check that the event clears the flag would pass
    // without the event doing anything.
    ASSERT_EQ(S_OK, rowB->refresh());
    ASSERT_TRUE(rowB->getFlags() & kTreeItemContentValid);
    std::int32_t index = 1;
    const int invalidations = window.invalidations;
    // The event carries a pointer to the component's list index: 1 is b, at row 2 + 1 = 3. With
    // two components, the 7 used below is out of range and must fail.
    EXPECT_EQ(S_FALSE, tree.onAppEvent(kAppEventComponentChanged, &index));
    EXPECT_FALSE(rowB->getFlags() & kTreeItemContentValid);
    EXPECT_GT(window.invalidations, invalidations);
    index = 7;
    EXPECT_TRUE(FAILED(tree.onAppEvent(kAppEventComponentChanged, &index)));

    // An ortho event makes the component rows rebuild their children.
    b->orthos = {makeItem(1, u"o")};
    // The change event cleared the valid flag, so it is set again before the next event is tested.
    ASSERT_EQ(S_OK, rowB->refresh());
    EXPECT_EQ(S_OK, tree.forwardAppEvent(kAppEventItemsInvalidated, nullptr));
    EXPECT_FALSE(rowB->getFlags() & kTreeItemContentValid);

    ASSERT_EQ(S_OK, tree.onAppEvent(kAppEventShuttingDown, nullptr));
    EXPECT_EQ(nullptr, tree.root());
}

TEST_F(ProjectTreeTest, ASelectionChangeRepaintsTheTree)
{
    Holder<FakeEntry> a = add(u"a");
    ASSERT_EQ(S_OK, tree.buildProjectTree());
    // Building the tree may already have invalidated the window, so only the growth from here on
    // counts.
    const int invalidations = window.invalidations;
    (void)tree.onAppEvent(kAppEventSelectionChanged, nullptr);
    EXPECT_GT(window.invalidations, invalidations);
}

} // namespace
} // namespace vm
