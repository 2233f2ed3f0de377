// The frame's side of the settings stack over a real stack, real settings
// panels and a recorded settings column.
#include "applications/ui/panels/settings_stack_panels.h"

#include "applications/app/settings/tests/panel_test_support.h"
#include "applications/ui/panels/testing/fixed_stack_hosts.h"
#include "applications/ui/scrollable_view.h"
#include "platform/ui/timer_host.h"

#include <gtest/gtest.h>

#include <vector>

namespace vm {
namespace {

// Rows of a tall panel, and of a short one of another kind.
const SettingsRow kTallRows[] = {
    {u"Alpha", u"StackAlpha", 1, kRowSignedInteger, 0, {}, {}, u"1"},
    {u"Beta", u"StackBeta", 2, kRowSignedInteger, 0, {}, {}, u"2"},
    {u"Gamma", u"StackGamma", 3, kRowSignedInteger, 0, {}, {}, u"3"},
    {u"Delta", u"StackDelta", 4, kRowSignedInteger, 0, {}, {}, u"4"},
    {u"Epsilon", u"StackEpsilon", 5, kRowSignedInteger, 0, {}, {}, u"5"},
    {u"Zeta", u"StackZeta", 6, kRowSignedInteger, 0, {}, {}, u"6"},
};
// The count of 6 is stored apart from the array, so it must follow any row added to or taken from
// kTallRows. The identity is what closePanelByIdentity later finds the tall panel by.
const SettingsRowTable kTallTable{makeGuid("5F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F1"), 6, kTallRows};
const SettingsRow kShortRows[] = {{u"Only", u"StackOnly", 1, kRowText, 0, {}, {}, u"x"}};
// This table carries no identity, so the tests reach its panels by type id instead.
const SettingsRowTable kShortTable{{}, 1, kShortRows};

// Requests built by the fixture share this type id. Two requests with different row tables
// therefore collide on one key unless a test overrides typeId.
constexpr std::int32_t kTypeId = 4713;

// Stands in for the frame's column: each setter records its argument and also stores it, so the
// next read by the code under test sees the new value, as it would after a real layout change.
class RecordingColumn final : public SettingsColumn {
public:
    std::int32_t layoutNumber() const override { return layout; }
    HRESULT applyLayout(std::int32_t number) override
    {
        layouts.push_back(number);
        layout = number;
        return S_OK;
    }
    std::int32_t paneRowHeight() const override { return pane; }
    std::int32_t stackRowHeight() const override { return row; }
    // The recorded height becomes the current row height. A later fit therefore starts from it,
    // which is why tests that need a collapsed or smaller row set `row` again first.
    void setStackRowMinimum(std::int32_t height) override
    {
        minimums.push_back(height);
        row = height;
    }

    // Starts outside layout 0, the one case in which a test expects opening a panel to switch the
    // layout.
    std::int32_t layout = 1;
    std::int32_t pane = 600;
    std::int32_t row = 0;
    std::vector<std::int32_t> layouts;
    std::vector<std::int32_t> minimums;
};

// Builds the stack and the frame's side of it afresh for each test, on fixed hosts and a manual
// timer.
class SettingsStackPanelsTest : public testing::PanelContextTest {
protected:
    void SetUp() override
    {
        PanelContextTest::SetUp();
        // The order follows the references: the stack takes the scrolling view, and the frame
        // takes the stack, so each must exist before the next is built.
        scrolling_ = std::make_unique<ScrollableView>(scrollHost_, timers_);
        stack_ = std::make_unique<PanelStack>(host_, *scrolling_, timers_);
        stack_->onWindowCreated();
        frame_ = std::make_unique<SettingsStackPanels>(*stack_, column_, appServices);
    }
    void TearDown() override
    {
        // Torn down in the reverse of SetUp, so that nothing outlives what it refers to. The stack
        // hears that its window is gone while it still exists; the check covers a SetUp that ended
        // before the stack was made.
        frame_.reset();
        if (stack_)
            stack_->onWindowDestroyed();
        stack_.reset();
        scrolling_.reset();
        PanelContextTest::TearDown();
    }

    // Fills in only type, table and store. Identity and bringIntoView keep their defaults, and the
    // tests that depend on them set them on the returned copy.
    PanelRequest request(const SettingsRowTable* table, IPropertySet* store) const
    {
        PanelRequest out;
        out.typeId = kTypeId;
        out.table = table;
        out.store = store;
        return out;
    }

    // The hosts, timers and column are held by value and declared before the pointers, because the
    // objects behind those pointers keep using them until they are destroyed.
    testing::FixedStackHost host_;
    testing::FixedScrollHost scrollHost_;
    ManualTimerHost timers_;
    RecordingColumn column_;
    std::unique_ptr<ScrollableView> scrolling_;
    std::unique_ptr<PanelStack> stack_;
    std::unique_ptr<SettingsStackPanels> frame_;
};

TEST_F(SettingsStackPanelsTest, OpeningTwiceKeepsOnePanelOnTheNewerStore)
{
    ASSERT_EQ(S_OK, frame_->openPanel(request(&kTallTable, panelStore.get())));
    ASSERT_EQ(1, stack_->panelCount());
    IStackPanel* first = stack_->getPanelAt(0);
    // Masking first means that further flags may be set, but none of the created-panel flags may
    // be missing.
    EXPECT_EQ(kCreatedPanelFlags, first->getFlags() & kCreatedPanelFlags);

    Holder<IPropertySet> newer;
    ASSERT_EQ(S_OK, createPropertySet(newer.put()));
    // Alpha's default is 1, so a 41 in the grid can only have been read from this newer store.
    ASSERT_EQ(S_OK, newer->SetInt32(u"StackAlpha", 41));
    EXPECT_TRUE(SUCCEEDED(frame_->openPanel(request(&kTallTable, newer.get()))));
    ASSERT_EQ(1, stack_->panelCount());
    EXPECT_EQ(first, stack_->getPanelAt(0)) << "refreshed in place";
    EXPECT_EQ(newer.get(), first->getStore());
    PropertyGridPanel* panel = propertyGridPanelOf(first);
    ASSERT_NE(nullptr, panel);
    EXPECT_EQ(u"41", panel->grid().allRows().at(0)->formatValue()) << "its values reloaded";

    // A create-mode request for a shown panel changes nothing.
    EXPECT_EQ(S_FALSE, frame_->createPanel(request(&kTallTable, panelStore.get())));
    EXPECT_EQ(1, stack_->panelCount());
}

TEST_F(SettingsStackPanelsTest, AnotherRowTableUnderTheSameKeyReplacesThePanelAtTheTop)
{
    PanelRequest other = request(&kShortTable, panelStore.get());
    // A type id of its own keeps this panel out of the replacement below, so it shows that only
    // the panel with the matching key goes.
    other.typeId = 4714;
    ASSERT_EQ(S_OK, frame_->openPanel(other));
    ASSERT_EQ(S_OK, frame_->openPanel(request(&kTallTable, panelStore.get())));
    ASSERT_EQ(2, stack_->panelCount());
    // The latest panel opened sits at index 0, which pushes the 4714 panel to index 1.
    ASSERT_EQ(&kTallTable, stack_->getPanelAt(0)->getRowTable());

    // Same type id as the tall panel but another row table, so the panel cannot be refreshed in
    // place. The count stays at 2 because one panel leaves as one arrives.
    PanelRequest replacing = request(&kShortTable, panelStore.get());
    ASSERT_EQ(S_OK, frame_->openPanel(replacing));
    ASSERT_EQ(2, stack_->panelCount());
    EXPECT_EQ(&kShortTable, stack_->getPanelAt(0)->getRowTable()) << "a new panel at the top";
    EXPECT_EQ(0, frame_->findPanelIndex(nullptr, kTypeId));
    EXPECT_EQ(1, frame_->findPanelIndex(nullptr, 4714));
    // With neither a name nor a type there is nothing to search for, and the answer is -1 although
    // panels are open.
    EXPECT_EQ(-1, frame_->findPanelIndex(nullptr, -1));
}

TEST_F(SettingsStackPanelsTest, OpeningInLayoutZeroShowsTheSettingsColumn)
{
    column_.layout = 0;
    ASSERT_EQ(S_OK, frame_->openPanel(request(&kTallTable, panelStore.get())));
    // Comparing the whole list also proves that the layout was switched once, not repeatedly.
    EXPECT_EQ(std::vector<std::int32_t>{1}, column_.layouts);
}

TEST_F(SettingsStackPanelsTest, TheStackRowGrowsWithinItsShareOfTheColumn)
{
    PaintSize size;
    {
        // The row while collapsed: at most half of pane 0's row.
        column_.pane = 60;
        column_.row = 0;
        ASSERT_EQ(S_OK, frame_->openPanel(request(&kTallTable, panelStore.get())));
        ASSERT_EQ(S_OK, stack_->getPanelAt(0)->getSize(&size));
        // If the panel wanted less than the share, the row would take the panel's height and the
        // 30 below would prove nothing about the limit.
        ASSERT_GT(size.height + 4, 30) << "the panel is taller than the share";
        // Half of the 60 in pane 0 is 30. The column stores that as its new row height.
        EXPECT_EQ(std::vector<std::int32_t>{30}, column_.minimums);
    }
    // Already open: at most 0.3 of both rows; it never shrinks.
    column_.minimums.clear();
    column_.pane = 100;
    column_.row = 42;
    frame_->fitSettingsStack();
    EXPECT_TRUE(column_.minimums.empty()) << "0.3 x 142 rounds down to the row's 42";
    // 0.3 x (100 + 20) is 36, which is more than the current 20, so this time the row grows.
    column_.row = 20;
    frame_->fitSettingsStack();
    EXPECT_EQ(std::vector<std::int32_t>{36}, column_.minimums);
    column_.minimums.clear();
    column_.pane = 0; // counts as 100
    // The previous step left the row at 36. Setting it to 0 selects the collapsed rule again: half
    // of 100 is 50.
    column_.row = 0;
    frame_->fitSettingsStack();
    EXPECT_EQ(std::vector<std::int32_t>{50}, column_.minimums);
}

TEST_F(SettingsStackPanelsTest, ClosingCollapsesTheRowOnlyWhenTheStackEmptiesAtTheRemovedHeight)
{
    ASSERT_EQ(S_OK, frame_->openPanel(request(&kTallTable, panelStore.get())));
    PanelRequest other = request(&kShortTable, panelStore.get());
    other.typeId = 4714;
    ASSERT_EQ(S_OK, frame_->openPanel(other));
    // Opening has already asked for heights; dropping them makes the checks below speak of closing
    // alone.
    column_.minimums.clear();

    EXPECT_EQ(E_INVALIDARG, frame_->closePanel(nullptr));
    // -1 names no type and 4799 is not open. Both fail in the same way, while a null panel is
    // reported as an invalid argument.
    EXPECT_EQ(E_FAIL, frame_->closePanelByType(-1));
    EXPECT_EQ(E_FAIL, frame_->closePanelByType(4799));
    ASSERT_EQ(S_OK, frame_->closePanelByType(4714));
    EXPECT_TRUE(column_.minimums.empty()) << "a panel is left";

    IStackPanel* last = stack_->getPanelAt(0);
    PaintSize size;
    ASSERT_EQ(S_OK, last->getSize(&size));
    // One unit off the panel's height is enough to count as a row sized by something else, so
    // emptying the stack must leave it alone.
    column_.row = size.height + 1;
    ASSERT_EQ(S_OK, frame_->closePanel(last));
    EXPECT_TRUE(column_.minimums.empty()) << "the row is not the removed panel's height";
    EXPECT_EQ(E_FAIL, frame_->closePanelByIdentity(kTallTable.identity)) << "the stack is empty";

    PanelRequest identified = request(&kTallTable, panelStore.get());
    identified.identity = kTallTable.identity;
    ASSERT_EQ(S_OK, frame_->openPanel(identified));
    ASSERT_EQ(S_OK, stack_->getPanelAt(0)->getSize(&size));
    // Set after opening, since opening may itself change the row. Now the height equals that of
    // the panel about to go, the condition for collapsing to 0.
    column_.row = size.height;
    column_.minimums.clear();
    ASSERT_EQ(S_OK, frame_->closePanelByIdentity(kTallTable.identity));
    EXPECT_EQ(std::vector<std::int32_t>{0}, column_.minimums);
}

TEST_F(SettingsStackPanelsTest, ScrollingNeedsAKeyAndAMatch)
{
    // No name, no type and an empty identity is refused as a call without a key, distinct from the
    // E_FAIL for a key that matches no panel.
    EXPECT_EQ(E_UNEXPECTED, frame_->scrollToPanel(nullptr, -1, GUID{}));
    EXPECT_EQ(E_FAIL, frame_->scrollToPanel(u"Nothing", -1, GUID{}));
    ASSERT_EQ(S_OK, frame_->openPanel(request(&kTallTable, panelStore.get())));
    EXPECT_TRUE(SUCCEEDED(frame_->scrollToPanel(nullptr, kTypeId, GUID{})));
    EXPECT_FALSE(frame_->isBoxSelectionPanelOpen());

    // The selection panel comes forward instead of a second one.
    ASSERT_TRUE(SUCCEEDED(frame_->openSelectionPanel(GUID{}, &kShortTable, panelStore.get(), nullptr)));
    // The tall panel and the selection panel. The second open below must keep this count.
    ASSERT_EQ(2, stack_->panelCount());
    EXPECT_TRUE(SUCCEEDED(frame_->openSelectionPanel(GUID{}, &kShortTable, panelStore.get(), nullptr)));
    EXPECT_EQ(2, stack_->panelCount());
    EXPECT_TRUE(frame_->hasPanel(nullptr, kSelectionPanelTypeId));

    // A create request for a shown panel brings it to the top when asked.
    ASSERT_EQ(1, frame_->findPanelIndex(nullptr, kTypeId));
    PanelRequest again = request(&kTallTable, panelStore.get());
    // bringIntoView is still at its default here, so the request reports S_FALSE and index 1 stays
    // as it was.
    EXPECT_EQ(S_FALSE, frame_->createPanel(again));
    EXPECT_EQ(1, frame_->findPanelIndex(nullptr, kTypeId)) << "left in place";
    again.bringIntoView = true;
    EXPECT_EQ(S_FALSE, frame_->createPanel(again));
    EXPECT_EQ(0, frame_->findPanelIndex(nullptr, kTypeId)) << "brought to the top";
    EXPECT_EQ(2, stack_->panelCount());
}

} // namespace
} // namespace vm
