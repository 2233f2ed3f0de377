// The wizard's rules: the button texts, which buttons each page shows, the
// buttons lined up from the right at any client size, the page area above
// them, and the page flow with pages that refuse Next and pages that hear
// events.
#include "applications/ui/panels/wizard_pages.h"

#include "applications/ui/panels/testing/scripted_wizard_page.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace vm {
namespace {

using testing::ScriptedWizardPage;

// A page known by string ids only, hearing no events.
class IdPage final : public ComObject<IdPage, IWizardPage> {
public:
    // Borrows the Finish button's text id, so the title looked up from it is a known text.
    std::uint32_t getPageTitleId() override { return kWizardFinishTextId; }
    // An id without a text, for the lookup that finds nothing.
    std::uint32_t getPageHeadingId() override { return 1; }
    HostedDialog* getPageWindow() override { return nullptr; }
    bool isFinishPage() override { return false; }
    HRESULT onNext() override { return S_OK; }
    HRESULT onBack() override { return S_OK; }
    void onFinish() override {}
};

// Covers both sources of page texts: a page that gives only ids has them looked up, and a page
// with texts of its own has those used as they are.
TEST(WizardTextsTest, ButtonsAndPageTexts)
{
    const WizardButtonTexts texts = loadWizardButtonTexts();
    EXPECT_EQ(texts.back, u"< Back");
    EXPECT_EQ(texts.next, u"Next >");
    EXPECT_EQ(texts.finish, u"Finish");
    EXPECT_EQ(texts.shownFinish, u"Finish");

    Holder<IWizardPage> byIds;
    ASSERT_EQ((createObject<IWizardPage, IdPage>(byIds.put())), S_OK);
    const WizardPageTexts fromIds = wizardPageTexts(byIds.get());
    EXPECT_EQ(fromIds.title, u"Finish");
    EXPECT_EQ(fromIds.heading, u""); // an id without a text

    Holder<IWizardPage> byTexts;
    ASSERT_EQ(testing::createScriptedWizardPage(byTexts.put(), {u"Rig", u"Pick the cameras.", false, 0}), S_OK);
    const WizardPageTexts fromTexts = wizardPageTexts(byTexts.get());
    EXPECT_EQ(fromTexts.title, u"Rig");
    EXPECT_EQ(fromTexts.heading, u"Pick the cameras.");
}

TEST(WizardButtonsTest, WhichButtonsEachPageShows)
{
    // Back shows from index 1 on, Next while a page follows, and Finish on a finish page, whatever
    // the other two do: index 1 of 3 as a finish page shows all three. In the last case, index
    // plus 1 would wrap to 0, which is below the count and would wrongly show Next.
    const struct {
        std::uint32_t index, count;
        bool finishPage;
        WizardButtons shown;
    } cases[] = {
        {0, 1, true, {false, false, true}}, // a single finish page: Finish only
        {0, 1, false, {false, false, false}}, // nothing to press but the close box
        {0, 3, false, {false, true, false}},
        {1, 3, false, {true, true, false}},
        {1, 3, true, {true, true, true}},
        {2, 3, true, {true, false, true}},
        {0xFFFFFFFFu, 0xFFFFFFFFu, false, {true, false, false}}, // no overflow past the last
    };
    for (const auto& entry : cases)
        EXPECT_EQ(wizardButtonsFor(entry.index, entry.count, entry.finishPage), entry.shown)
            << entry.index << " of " << entry.count;
}

// The template's controls at a 6 × 13 dialog font.
WizardLayout templateLayout()
{
    // A dialog unit is a quarter of the font's width and an eighth of its height, so 4 by 8 units
    // make 6 by 13 pixels.
    const DialogFontMetrics font{6, 13};
    // Filled by position: back, next, finish, heading, page. The members are all rectangles, so a
    // swapped pair would still compile.
    return {dialogUnitsToPixels(kWizardTemplate.back, font), dialogUnitsToPixels(kWizardTemplate.next, font),
            dialogUnitsToPixels(kWizardTemplate.finish, font), dialogUnitsToPixels(kWizardTemplate.heading, font),
            dialogUnitsToPixels(kWizardTemplate.page, font)};
}

TEST(WizardLayoutTest, ButtonsLineUpFromTheRightTenPixelsApart)
{
    const WizardLayout current = templateLayout();
    for (const auto& [width, height] : {std::pair{400, 400}, std::pair{700, 500}, std::pair{1234, 987}}) {
        // The margin is 10 on both sides, so a 400 by 400 client has its corner at 390, 390.
        const std::int32_t right = width - 10;
        const std::int32_t bottom = height - 10;

        const WizardLayout all = layoutWizard(current, {true, true, true}, width, height);
        EXPECT_EQ(all.finish.right, right);
        EXPECT_EQ(all.finish.bottom, bottom);
        // Each button is placed from the left edge of its right neighbour, so the chain runs from
        // Finish to Next to Back.
        EXPECT_EQ(all.next.right, all.finish.left - 10);
        EXPECT_EQ(all.back.right, all.next.left - 10);
        EXPECT_EQ(all.back.top, all.finish.top);
        EXPECT_EQ(all.next.width(), current.next.width());
        EXPECT_EQ(all.back.height(), current.back.height());

        const WizardLayout first = layoutWizard(current, {false, true, false}, width, height);
        // A hidden Finish takes no room: at a width of 400 both Next and Finish end at 390.
        EXPECT_EQ(first.next.right, right) << "Next alone stands at the edge";
        EXPECT_EQ(first.finish.right, right) << "a hidden Finish still marks the corner";

        const WizardLayout last = layoutWizard(current, {true, false, true}, width, height);
        // A hidden Next leaves no gap, and Back closes up to Finish.
        EXPECT_EQ(last.back.right, last.finish.left - 10);

        const WizardLayout backOnly = layoutWizard(current, {true, false, false}, width, height);
        EXPECT_EQ(backOnly.back.right, right);

        // The heading and page area keep their corners; the page ends 24
        // above Back.
        EXPECT_EQ(all.heading.left, current.heading.left);
        EXPECT_EQ(all.heading.top, current.heading.top);
        // The heading gives up 10 pixels of the width and the page area none: at a width of 700
        // they are 690 and 700 wide.
        EXPECT_EQ(all.heading.width(), width - 10);
        EXPECT_EQ(all.heading.height(), current.heading.height());
        EXPECT_EQ(all.page.top, current.page.top);
        EXPECT_EQ(all.page.width(), width);
        EXPECT_EQ(all.page.bottom, all.back.top - 24);
    }
    // A client too low for the page area leaves it empty, never inverted.
    const WizardLayout tiny = layoutWizard(current, {true, true, true}, 100, 20);
    EXPECT_EQ(tiny.page.bottom, tiny.page.top);
}

class WizardFlowTest : public ::testing::Test {
protected:
    // The last number of a script is how many presses of Next the page refuses before it gives
    // way. Only the third page is a finish page.
    void SetUp() override
    {
        addPage({u"One", u"First.", false, 0});
        addPage({u"Two", u"Refuses twice.", false, 2});
        addPage({u"Three", u"Last.", true, 0});
    }

    void addPage(testing::ScriptedPageScript script)
    {
        Holder<IWizardPage> page;
        ASSERT_EQ(testing::createScriptedWizardPage(page.put(), std::move(script)), S_OK);
        ASSERT_EQ(flow.addPage(page.get()), S_OK);
        // The local holder lets go on return, so these raw pointers rely on the flow keeping its
        // pages and are good only as long as `flow` lives. The cast holds because the page was
        // made by `createScriptedWizardPage`.
        pages.push_back(static_cast<ScriptedWizardPage*>(page.get()));
    }

    WizardPageFlow flow;
    std::vector<ScriptedWizardPage*> pages;
};

TEST_F(WizardFlowTest, NextBackAndARefusingPage)
{
    // The null page is rejected without being counted, so three pages remain.
    EXPECT_EQ(flow.addPage(nullptr), E_POINTER);
    EXPECT_EQ(flow.count(), 3u);
    EXPECT_EQ(flow.buttons(), (WizardButtons{false, true, false}));
    EXPECT_FALSE(flow.back()) << "no page before the first";
    // The flow turns Back down by itself on the first page, without asking the page.
    EXPECT_EQ(pages[0]->backPresses, 0);

    ASSERT_TRUE(flow.next());
    EXPECT_EQ(flow.index(), 1u);
    EXPECT_EQ(flow.buttons(), (WizardButtons{true, true, false}));
    // The second page refuses two presses, so these two fail and the third one below passes.
    // Refused presses are counted by the page as well.
    EXPECT_FALSE(flow.next());
    EXPECT_FALSE(flow.next());
    EXPECT_EQ(flow.index(), 1u) << "a refusing page stays";
    EXPECT_EQ(pages[1]->nextPresses, 2);
    ASSERT_TRUE(flow.next());
    EXPECT_EQ(flow.index(), 2u);
    EXPECT_EQ(flow.buttons(), (WizardButtons{true, false, true}));
    EXPECT_FALSE(flow.next()) << "no page after the last";
    EXPECT_EQ(pages[2]->nextPresses, 0) << "the last page is not asked";

    ASSERT_TRUE(flow.back());
    EXPECT_EQ(flow.index(), 1u);
    // Back is heard by the page being left, not by the one returned to.
    EXPECT_EQ(pages[2]->backPresses, 1);
    // Finish goes to the current page even though the second page is not a finish page; the flow
    // does not check that.
    EXPECT_TRUE(flow.finish());
    EXPECT_EQ(pages[1]->finishCalls, 1);
    EXPECT_EQ(pages[2]->finishCalls, 0);
}

TEST_F(WizardFlowTest, EventsReachOnlyTheCurrentPageThatHearsThem)
{
    EXPECT_EQ(flow.forwardEvent(0x5500, nullptr), S_OK);
    ASSERT_TRUE(flow.next());
    EXPECT_EQ(flow.forwardEvent(0x5501, nullptr), S_OK);
    // Each event was sent while another page was current, so each page holds just its own one.
    EXPECT_EQ(pages[0]->events, std::vector<std::uint32_t>{0x5500});
    EXPECT_EQ(pages[1]->events, std::vector<std::uint32_t>{0x5501});
    EXPECT_TRUE(pages[2]->events.empty());

    // An empty flow has no page to pass an event to, and Finish reports false.
    WizardPageFlow deaf;
    EXPECT_EQ(deaf.forwardEvent(1, nullptr), E_NOINTERFACE);
    EXPECT_FALSE(deaf.finish());
    Holder<IWizardPage> byIds;
    ASSERT_EQ((createObject<IWizardPage, IdPage>(byIds.put())), S_OK);
    ASSERT_EQ(deaf.addPage(byIds.get()), S_OK);
    // With a page that does not hear events the answer is the same as with no page at all.
    EXPECT_EQ(deaf.forwardEvent(1, nullptr), E_NOINTERFACE);
}

} // namespace
} // namespace vm
