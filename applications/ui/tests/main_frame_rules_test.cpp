/*
 * Pins down the frame's rules that need no window, then the bookkeeping of context categories in
 * the ribbon. The first half feeds tables of input to plain functions for pane choice, frame size
 * and label text. The second half drives ContextCategorySlots against a fake ribbon. The ribbon,
 * the owners and the init callback all write to one list, so a test can check the order between
 * them and not just that each was called.
 */
#include "applications/ui/main_frame_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vm {
namespace {

TEST(MainFrameRulesTest, PaneOfViewTypeFollowsTheLayout)
{
    struct Case {
        std::uint32_t viewType;
        std::int32_t layout;
        std::int32_t pane;
    };
    // Layouts run from 0 to 7, and the values just outside, -1 and 8, give -1 for no pane. The
    // same layout may place view types differently: in layout 4 the 3-D view goes to pane 1 and
    // type 3 to pane 6.
    const Case cases[] = {
        {kViewType3d, 0, 11},
        {kViewType3d, 1, 1},
        {kViewType3d, 4, 1},
        {kViewType3d, 7, 1},
        {kViewType3d, -1, -1},
        {kViewType3d, 8, -1},
        {16, 0, 11},
        {16, 1, 1},
        {3, 2, 2},
        {3, 3, 2},
        {3, 4, 6},
        {3, 5, 6},
        {3, 6, 12},
        {3, 7, 5},
        {3, -1, -1},
        {3, 8, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.pane, pickPaneForViewType(c.viewType, c.layout)) << c.viewType << " in layout " << c.layout;
}

TEST(MainFrameRulesTest, FrameSizeKeepsTheEdgeOppositeTheDraggedOne)
{
    // 300 x 200 proposed where the minimum is 400 x 250.
    const FrameRect proposed{100, 50, 400, 250};
    struct Case {
        std::int32_t side;
        FrameRect expected;
    };
    // Dragging the left edge keeps right at 400, so left becomes 400 - 400 = 0. The height is
    // short as well, and as the top is not being dragged the bottom moves to 50 + 250 = 300.
    // Dragging the top left corner moves both near edges: left 0, top 250 - 250 = 0. With no side
    // given, the top left corner stays put, as it does for the bottom right drag.
    const Case cases[] = {
        {kFrameSideNone, {100, 50, 500, 300}},        {kFrameSideLeft, {0, 50, 400, 300}},
        {kFrameSideRight, {100, 50, 500, 300}},       {kFrameSideTop, {100, 0, 500, 250}},
        {kFrameSideTopLeft, {0, 0, 400, 250}},        {kFrameSideTopRight, {100, 0, 500, 250}},
        {kFrameSideBottom, {100, 50, 500, 300}},      {kFrameSideBottomLeft, {0, 50, 400, 300}},
        {kFrameSideBottomRight, {100, 50, 500, 300}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, clampFrameSize(c.side, proposed, 400, 250)) << "side " << c.side;
}

TEST(MainFrameRulesTest, FrameSizeAboveTheMinimumIsKept)
{
    // 720 by 510, above the minimum on both axes. The rectangle at the end of the test is 720 by
    // 240, so only its top moves, from 0 to 240 - 250 = -10.
    const FrameRect proposed{-20, -10, 700, 500};
    // Relies on the side constants being consecutive from kFrameSideNone to kFrameSideBottomRight.
    for (std::int32_t side = kFrameSideNone; side <= kFrameSideBottomRight; ++side)
        EXPECT_EQ(proposed, clampFrameSize(side, proposed, 400, 250)) << "side " << side;
    // Only the axis below its minimum changes.
    EXPECT_EQ((FrameRect{-20, -10, 700, 240}), clampFrameSize(kFrameSideTopLeft, {-20, 0, 700, 240}, 400, 250));
}

TEST(MainFrameRulesTest, FrameSizeSurvivesExtremeRectangles)
{
    const std::int32_t big = 2'000'000'000;
    // Right minus left is -4,000,000,000, which does not fit in 32 bits. The clamp has to work in
    // a wider type to see that this width is below the minimum.
    const FrameRect inverted{big, big, -big, -big};
    EXPECT_EQ((FrameRect{-big - 100, -big - 50, -big, -big}), clampFrameSize(kFrameSideTopLeft, inverted, 100, 50));
    // An empty rectangle with a minimum of 2,000,000,000 wants its right edge at 4,000,000,000,
    // which no 32-bit field can hold. The left edge is the fixed one and must not give way.
    const FrameRect grown = clampFrameSize(kFrameSideBottomRight, {big, big, big, big}, big, big);
    EXPECT_EQ(big, grown.left);
    EXPECT_EQ(2147483647, grown.right) << "a result past the 32-bit range is held at its edge";
}

TEST(MainFrameRulesTest, MinimumExtentAddsWhatTheFrameHasAroundTheSplitter)
{
    // The frame is 1024 - 1008 = 16 larger than the splitter, and that difference is added to 600.
    EXPECT_EQ(616, frameMinimumExtent(600, 1024, 1008));
    EXPECT_EQ(600, frameMinimumExtent(600, 800, 800));
    // Adding 100 to the largest 32-bit value is held at that value and does not wrap to a negative
    // extent.
    EXPECT_EQ(2147483647, frameMinimumExtent(2147483647, 100, 0));
}

TEST(MainFrameRulesTest, ProductLabelText)
{
    // Longer than the 255 characters kept of a current label, so that the cut shows.
    const std::string longLabel(300, 'x');
    struct Case {
        const char* name;
        std::string current;
        const char* text;
        const char* suffix;
        std::string expected;
    };
    // A given text replaces the label, unless it already contains the suffix: then the current
    // label, "Old", stays. With no text, the suffix is added to the current label once only. The
    // cut to 255 applies to the current label and comes before the suffix, so the result with "
    // Pro" has 259 characters. A text passed in is not cut.
    const Case cases[] = {
        {"text alone", "Old", kProductLabel, nullptr, "VM"},
        {"text with suffix", "Old", "VM", "Trial", "VM Trial"},
        {"suffix in the text", "Old", "VM Trial", "Trial", "Old"},
        {"current with suffix", "VM", nullptr, "Trial", "VM Trial"},
        {"suffix in the current", "VM Trial", nullptr, "Trial", "VM Trial"},
        {"current alone", "VM", nullptr, nullptr, "VM"},
        {"long current cut", longLabel, nullptr, nullptr, std::string(255, 'x')},
        {"long current cut, then suffix", longLabel, nullptr, "Pro", std::string(255, 'x') + " Pro"},
        {"long text kept", "VM", longLabel.c_str(), nullptr, longLabel},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, productLabelText(c.current, c.text, c.suffix)) << c.name;
}

// ---------------------------------------------------------------------------

class Owner final : public ContextCategoryOwner {
public:
    // The list is optional. An owner built without one still has a name but records nothing.
    explicit Owner(std::string name, std::vector<std::string>* calls = nullptr) : name_(std::move(name)), calls_(calls)
    {
    }
    std::string ownerName() const override { return name_; }
    // Writes the owner's name and the id, so the shared list shows both who was told and when,
    // relative to the ribbon calls.
    void categoryDeactivating(std::uint32_t id) override
    {
        if (calls_)
            calls_->push_back(name_ + " leaves " + std::to_string(id));
    }

private:
    std::string name_;
    std::vector<std::string>* calls_;
};

// A ribbon of tabs in order, one of them active, recording each change.
class FakeRibbon final : public RibbonCategoryHost {
public:
    explicit FakeRibbon(std::vector<std::string>& calls) : calls_(calls) {}

    bool minimised() const override { return isMinimised; }
    std::uint32_t activeCategory() const override { return active; }
    // New tabs go to the end. A replacement therefore reaches the old tab's position only once the
    // old one has been hidden.
    void showCategory(std::uint32_t id) override
    {
        calls_.push_back("show " + std::to_string(id));
        tabs.push_back(id);
    }
    void hideCategory(std::uint32_t id) override
    {
        calls_.push_back("hide " + std::to_string(id));
        // Losing the active tab leaves 0, no active category. The fake does not pick a neighbour,
        // so any new selection in the record was made by the slots.
        std::erase(tabs, id);
        if (active == id)
            active = 0;
    }
    // Returns -1 for an id without a tab, and categoryAt answers 0 for a position outside the
    // list, so the two fit together without a separate check.
    std::int32_t categoryPosition(std::uint32_t id) const override
    {
        for (std::size_t i = 0; i < tabs.size(); ++i)
            if (tabs[i] == id)
                return static_cast<std::int32_t>(i);
        return -1;
    }
    std::uint32_t categoryAt(std::int32_t position) const override
    {
        return position >= 0 && static_cast<std::size_t>(position) < tabs.size()
                   ? tabs[static_cast<std::size_t>(position)]
                   : 0;
    }
    // Recorded even if the id is already active, which lets a test see repeated activation.
    void activate(std::uint32_t id) override
    {
        calls_.push_back("activate " + std::to_string(id));
        active = id;
    }
    void recalculate() override { calls_.push_back("recalculate"); }

    bool isMinimised = false;
    std::uint32_t active = 0;
    // Two ordinary tabs that belong to no slot, so a context tab starts at position 2 and not at
    // 0.
    std::vector<std::uint32_t> tabs{1, 2};

private:
    std::vector<std::string>& calls_;
};

struct ContextCategorySlotsTest : ::testing::Test {
    // Declared first because the ribbon and the owners keep a reference or pointer to it. The
    // ribbon in turn has to precede the slots that are built on it.
    std::vector<std::string> calls;
    FakeRibbon ribbon{calls};
    // The callback logs into the same list as the ribbon, which makes "init" comparable in order
    // with "activate" and "recalculate".
    ContextCategorySlots slots{ribbon, [this] { calls.push_back("init"); }};
    Owner first{"VMView[0]", &calls};
    Owner second{"VMView[1]", &calls};

    // Puts `id` of `owner` into `slot` and forgets the calls it made.
    void place(int slot, std::uint32_t id, Owner& owner, bool activate)
    {
        // A failed ASSERT in a helper returns from the helper only. The calling test goes on, with
        // its failure recorded.
        ASSERT_EQ(S_OK, slots.showContextCategory(slot, id, &owner, activate));
        calls.clear();
    }
};

TEST_F(ContextCategorySlotsTest, ShownRibbonReplacesTheSlotsCategory)
{
    struct Case {
        const char* name;
        bool activate;
        bool oldActive;
        std::vector<std::string> expected;
    };
    // In the last row the tabs are 1, 2, 10 and become 1, 2, 10, 20 after the show. Hiding 10,
    // which was at position 2, leaves 1, 2, 20, so position 2 now holds 20 and that is activated
    // first. The second activation is for the new category itself. "recalculate" appears only
    // where nothing is activated.
    const std::vector<Case> cases = {
        {"old inactive", false, false, {"show 20", "hide 10", "recalculate"}},
        {"old inactive, activate", true, false, {"show 20", "hide 10", "activate 20", "init"}},
        // The tab now where the old one was gets the selection, then the
        // new category takes it as the old one had it.
        {"old active", false, true, {"show 20", "hide 10", "activate 20", "activate 20", "init"}},
    };
    for (const Case& c : cases) {
        // Tabs and selection are put back by hand, since each row leaves them changed.
        ribbon.tabs = {1, 2};
        ribbon.active = 1;
        place(0, 10, first, false);
        // Set directly on the fake, so this selection does not show up among the expected calls.
        if (c.oldActive)
            ribbon.active = 10;
        ASSERT_EQ(S_OK, slots.showContextCategory(0, 20, &second, c.activate)) << c.name;
        EXPECT_EQ(c.expected, calls) << c.name;
        EXPECT_EQ(&second, slots.slot(0).owner) << c.name;
        EXPECT_EQ(20u, slots.slot(0).id) << c.name;
        (void)slots.hideContextCategories(&second, -1);
    }
}

TEST_F(ContextCategorySlotsTest, MinimisedRibbonHidesFirstAndTellsTheOwner)
{
    place(1, 10, first, false);
    ribbon.isMinimised = true;
    ribbon.active = 10;
    // Activation is requested and the old category was active, yet the minimised ribbon gets no
    // "activate" and "init" is not run. The old owner hears of it before its tab is hidden.
    ASSERT_EQ(S_OK, slots.showContextCategory(1, 20, &second, true));
    EXPECT_EQ((std::vector<std::string>{"VMView[0] leaves 10", "hide 10", "show 20", "recalculate"}), calls);

    calls.clear();
    ribbon.active = 1;
    // Id 0 empties the slot: the old tab is hidden and nothing is shown in its place.
    ASSERT_EQ(S_OK, slots.showContextCategory(1, 0, &second, false));
    EXPECT_EQ((std::vector<std::string>{"hide 20", "recalculate"}), calls) << "an inactive category leaves silently";
    EXPECT_EQ(0u, slots.slot(1).id);
}

TEST_F(ContextCategorySlotsTest, SameCategoryOnlyChangesTheOwner)
{
    place(2, 10, first, false);
    // Even with activation requested, a category that is already in the slot is neither shown
    // again nor activated. Just the owner changes hands.
    ASSERT_EQ(S_OK, slots.showContextCategory(2, 10, &second, true));
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(&second, slots.slot(2).owner);

    ribbon.active = 10;
    ASSERT_EQ(S_OK, slots.showContextCategory(2, 10, &first, false));
    EXPECT_EQ(std::vector<std::string>{"init"}, calls) << "the active category's controls are refreshed";
}

TEST_F(ContextCategorySlotsTest, HideTakesOnlyTheOwnersCategories)
{
    // Slot 2 stays empty, so the sweep over all slots also has to pass over one without an owner.
    place(0, 10, first, false);
    place(1, 11, second, false);
    place(3, 13, first, false);

    // Asking for a slot that someone else owns succeeds and does nothing; it is not an error.
    ASSERT_EQ(S_OK, slots.hideContextCategories(&first, 1));
    EXPECT_TRUE(calls.empty()) << "slot 1 is not the owner's";

    ASSERT_EQ(S_OK, slots.hideContextCategories(&first, -1));
    // Slots are emptied in ascending order, and the ribbon is recalculated once at the end, not
    // after each hide.
    EXPECT_EQ((std::vector<std::string>{"hide 10", "hide 13", "recalculate"}), calls);
    EXPECT_EQ(nullptr, slots.slot(0).owner) << "a hidden owner is forgotten";
    EXPECT_EQ(0u, slots.slot(3).id);
    EXPECT_EQ(11u, slots.slot(1).id);
    EXPECT_EQ(&second, slots.slot(1).owner);
}

TEST_F(ContextCategorySlotsTest, OwnershipAndTheActiveFlag)
{
    place(2, 12, second, false);
    ribbon.active = 12;
    bool active = false;
    // Slot -1 searches all slots, and the flag reports whether the category found is the ribbon's
    // active one.
    EXPECT_TRUE(slots.ownsContextCategory(-1, &second, &active));
    EXPECT_TRUE(active);
    EXPECT_TRUE(slots.ownsContextCategory(2, &second, nullptr));
    EXPECT_FALSE(slots.ownsContextCategory(1, &second, &active));
    // The flag was left true by the first query, so false here proves it is written even when the
    // answer is no.
    EXPECT_FALSE(active);
    EXPECT_FALSE(slots.ownsContextCategory(-1, &first, &active));
    EXPECT_FALSE(slots.ownsContextCategory(4, &second, &active));
    // Slots 0, 1 and 3 have a null owner at this point. A bare pointer comparison would match
    // them, so null has to be refused on its own.
    EXPECT_FALSE(slots.ownsContextCategory(-1, nullptr, &active)) << "empty slots belong to no one";

    ribbon.active = 1;
    EXPECT_TRUE(slots.ownsContextCategory(-1, &second, &active));
    EXPECT_FALSE(active);
}

TEST_F(ContextCategorySlotsTest, BadSlotChangesNothing)
{
    place(0, 10, first, false);
    for (int slot : {-1, 4, 100}) {
        EXPECT_EQ(E_INVALIDARG, slots.showContextCategory(slot, 20, &second, true)) << slot;
        // Reading an invalid slot is allowed and yields an entry without an owner, so callers need
        // no range check of their own.
        EXPECT_EQ(nullptr, slots.slot(slot).owner) << slot;
    }
    // -1 is left out because hiding accepts it as a request for all slots, whereas showing needs
    // one real slot from 0 to 3.
    for (int slot : {-2, 4})
        EXPECT_EQ(E_INVALIDARG, slots.hideContextCategories(&first, slot)) << slot;
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(10u, slots.slot(0).id);
    EXPECT_EQ(&first, slots.slot(0).owner);
}

TEST(ContextCategorySlotsNullRibbonTest, SlotsWorkWithoutARibbon)
{
    NullRibbonCategoryHost ribbon;
    int inits = 0;
    ContextCategorySlots slots(ribbon, [&inits] { ++inits; });
    Owner owner("MapView");
    ASSERT_EQ(S_OK, slots.showContextCategory(3, 40, &owner, true));
    // The refresh of the controls does not depend on a tab really existing, so it runs once even
    // here.
    EXPECT_EQ(1, inits);
    EXPECT_EQ("MapView", slots.slot(3).owner->ownerName());
    EXPECT_TRUE(slots.ownsContextCategory(-1, &owner, nullptr));
    ASSERT_EQ(S_OK, slots.hideContextCategories(&owner, 3));
    EXPECT_FALSE(slots.ownsContextCategory(-1, &owner, nullptr));
}

} // namespace
} // namespace vm
