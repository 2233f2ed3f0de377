/*
 * Checks the NotificationsPanel alone: layout, hit testing, swipes, buttons, the timed refresh and
 * painting. Creating the panel turns the entries of the fake centre into rows and sizes the fake
 * window; mouse calls then change the positions and button states of those rows. Removals wait on
 * the main queue and actions on the background queue until a test runs them, and timers move only
 * when the manual host advances. The fake centre sends no change event, so tests rebuild the rows
 * themselves after a removal.
 */
#include "applications/ui/notices/notifications_panel.h"

#include "applications/ui/notices/tests/notices_test_support.h"

#include <gtest/gtest.h>

namespace vm {
namespace {

using testing::FakeAction;
using testing::FakeCentre;
using testing::FakePanelWindow;
using testing::PostedQueues;

// The panel comes last and is destroyed first, because it holds pointers to the members above it,
// the window included.
struct PanelTest : ::testing::Test {
    ManualTimerHost host;
    Holder<PostedQueues> queues = Holder<PostedQueues>::adopt(new PostedQueues);
    Holder<FakeCentre> centre = Holder<FakeCentre>::adopt(new FakeCentre);
    Holder<FakeAction> action = Holder<FakeAction>::adopt(new FakeAction);
    FakePanelWindow window;
    std::unique_ptr<NotificationsPanel> panel;

    void SetUp() override
    {
        queues->AddRef();
        centre->AddRef();
        action->AddRef();
    }
    // Entries have to be added before this call, since creating a panel over an empty list fails.
    // A failed assertion here leaves only this helper, not the test that called it.
    void open()
    {
        NotificationsPanelServices services;
        services.timers = &host;
        services.queues = queues.get();
        services.centre = centre.get();
        services.list = centre.get();
        panel = std::make_unique<NotificationsPanel>(services);
        ASSERT_EQ(panel->create(700, 40, kNotificationsPanelWidth, &window), S_OK);
    }
    // The fake action has two interface bases, so the cast picks the one through which it is
    // passed as IUnknown.
    void addActionRow() { centre->add(1, u"Update", u"A new version", 0, static_cast<ITask*>(action.get()), u"Get"); }
    // Runs the posted removals and the rebuild their change event causes.
    void runRemovals()
    {
        queues->runMain();
        panel->rebuildRows();
    }
    // The release comes at the same point as the last move, so the distance that decides is the
    // difference of the two x values.
    void drag(std::int32_t fromX, std::int32_t toX, std::int32_t y)
    {
        panel->onMouseDown(fromX, y);
        panel->onMouseMove(toX, y);
        panel->onMouseUp(toX, y);
    }
};

// The rows are 320 - 2 * 3 = 314 wide and 82 high, so the second starts at 3 + 82 = 85. Its
// buttons are placed from the row's own corner: the delete button at 3 + 314 - 19 = 298 and 85 +
// 10 = 95, the action button at 85 + 33 = 118.
TEST_F(PanelTest, RowsStackUnderTheFrameAndSizeTheWindow)
{
    centre->add(0, u"A", u"first");
    centre->add(2, u"B", u"second");
    open();
    ASSERT_EQ(panel->rows().size(), 2u);
    EXPECT_EQ(window.width, 320);
    EXPECT_EQ(window.height, 3 + 2 * 82 + 3);
    EXPECT_EQ(window.x, 700);
    const NotificationRow& second = panel->rows()[1];
    EXPECT_EQ(second.width, 314);
    EXPECT_EQ(second.homeX, 3);
    EXPECT_EQ(second.homeY, 85);
    EXPECT_EQ(second.deleteButton, (PaintRect{298, 95, 309, 106}));
    EXPECT_EQ(second.actionButton, (PaintRect{245, 118, 305, 141}));

    NotificationsPanel again(NotificationsPanelServices{&host, queues.get(), centre.get(), centre.get()});
    FakePanelWindow other;
    // A panel that is already created refuses a second creation, whatever window it is given.
    EXPECT_EQ(panel->create(0, 0, 320, &other), E_UNEXPECTED);
    // Emptied only now, because the first panel needed its entries; the second one then finds
    // nothing to show and fails.
    centre->entries.clear();
    EXPECT_EQ(again.create(0, 0, 320, &other), E_FAIL);
}

// In row 0 the delete button covers x 298 to 308 and y 13 to 23, and hits count from 297, 12 up to
// 309, 24. The action button, from 245, 36 to 304, 58, grows in the same way.
TEST_F(PanelTest, HitTestFindsTheButtonsOnePixelWider)
{
    addActionRow();
    centre->add(0, u"Fixed", u"no dismiss", kNotifyNoDismiss);
    open();
    struct Case {
        std::int32_t row, x, y, part;
    };
    // The point 100, 85 lies just below row 0 and is the first line of row 1. Row 1 may not be
    // dismissed, so the place of its delete button counts as plain row. Row 5 does not exist and
    // gives no hit instead of failing.
    const Case cases[] = {
        {0, 2, 40, kNotificationHitNone},     {0, 317, 40, kNotificationHitRow},    {0, 100, 85, kNotificationHitNone},
        {0, 297, 12, kNotificationHitDelete}, {0, 309, 24, kNotificationHitDelete}, {0, 310, 24, kNotificationHitRow},
        {0, 244, 35, kNotificationHitAction}, {0, 305, 59, kNotificationHitAction}, {0, 306, 59, kNotificationHitRow},
        {1, 300, 100, kNotificationHitRow},   {1, 100, 85, kNotificationHitRow},    {5, 100, 100, kNotificationHitNone},
    };
    for (const Case& c : cases)
        EXPECT_EQ(panel->hitTestRow(c.row, c.x, c.y), c.part) << c.row << " " << c.x << "," << c.y;
}

TEST_F(PanelTest, ASwipeRemovesOnlyPastHalfTheWidthAndNeverMovesRight)
{
    centre->add(0, u"A", u"first");
    centre->add(0, u"B", u"second");
    open();
    // The press fixes the start at x 200. A move to 260 would put the row at 63, but it is held at
    // its home of 3; a move to 100 gives 3 - 100 = -97.
    panel->onMouseDown(200, 41);
    panel->onMouseMove(260, 41);
    EXPECT_EQ(panel->rows()[0].x, 3);
    panel->onMouseMove(100, 41);
    EXPECT_EQ(panel->rows()[0].x, -97);
    // The button rectangles travel with the row; if they stayed, a click would hit a button that
    // is no longer drawn there.
    EXPECT_EQ(panel->rows()[0].deleteButton.left, -97 + 314 - 19);
    // The point of release decides, not the farthest point reached: back at 260 nothing is
    // removed.
    panel->onMouseUp(260, 41);
    EXPECT_EQ(panel->rows()[0].x, 3);
    EXPECT_FALSE(window.captured);

    drag(200, 40, 41); // exactly half: springs back
    EXPECT_TRUE(queues->main.empty());
    EXPECT_EQ(panel->rows()[0].x, 3);
    // 161 pixels are more than half of the 320 wide panel, where the 160 of the drag before were
    // not. The limit is thus half the panel, not half the 314 wide row.
    drag(200, 39, 41);
    EXPECT_EQ(panel->hotRow(), -1);
    runRemovals();
    ASSERT_EQ(panel->rows().size(), 1u);
    EXPECT_EQ(std::u16string(stringText(panel->rows()[0].title)), u"B");
    EXPECT_EQ(window.height, 88);
}

// The button follows the pointer through normal, hot and pressed. A press on it starts no drag, so
// the release cannot be taken for a swipe.
TEST_F(PanelTest, TheDeleteButtonRemovesWithoutDraggingAndTheLastRowClosesThePanel)
{
    centre->add(0, u"A", u"first");
    open();
    panel->onMouseMove(303, 18);
    EXPECT_EQ(panel->rows()[0].deleteState, kNotificationButtonHot);
    panel->onMouseMove(100, 40);
    EXPECT_EQ(panel->rows()[0].deleteState, kNotificationButtonNormal);
    panel->onMouseMove(303, 18);
    panel->onMouseDown(303, 18);
    EXPECT_EQ(panel->rows()[0].deleteState, kNotificationButtonPressed);
    EXPECT_EQ(panel->dragRow(), -1);
    panel->onMouseUp(303, 18);
    EXPECT_EQ(panel->rows()[0].x, 3);
    // The release has only posted the removal. The loop ends with 0 once the removal has run and
    // the rebuild finds no entry left.
    EXPECT_TRUE(window.ended.empty());
    runRemovals();
    EXPECT_EQ(window.ended, std::vector<std::int32_t>{0});
}

// The click greys the button at once, before the action has run, so a second click cannot start it
// again. The run itself waits on the background queue, where the fake centre just notes the id.
TEST_F(PanelTest, AnActionRunsInTheBackgroundGreysAndAnimatesWhileRunning)
{
    addActionRow();
    open();
    panel->onMouseMove(270, 45);
    EXPECT_EQ(panel->rows()[0].actionState, kNotificationButtonHot);
    panel->onMouseDown(270, 45);
    panel->onMouseUp(270, 45);
    EXPECT_EQ(panel->rows()[0].actionState, kNotificationButtonDisabled);
    EXPECT_TRUE(centre->ran.empty());
    EXPECT_EQ(queues->runBackground(), 1u);
    ASSERT_EQ(centre->ran.size(), 1u);
    EXPECT_EQ(centre->ran[0], centre->entries[0].id);

    action->running = true;
    // The action's state is read by a refresh every 100 ms, so a changed flag shows only after
    // this step.
    host.advance(100);
    EXPECT_TRUE(panel->rows()[0].running);
    // The action says it is enabled: the grey goes at the refresh.
    EXPECT_EQ(panel->rows()[0].actionState, kNotificationButtonNormal);
    EXPECT_EQ(panel->dotsFrame(), 0);
    // The dots move on every 80 ms: frame 1 after the first step and frame 2 after the second,
    // each shifting the text by one place.
    host.advance(80);
    EXPECT_EQ(panel->rows()[0].dotsText, u"...   ");
    host.advance(80);
    EXPECT_EQ(panel->rows()[0].dotsText, u" ...  ");
    EXPECT_EQ(panel->dotsFrame(), 2);

    action->running = false;
    action->enabled = false;
    // 100 + 80 + 80 + 40 = 300 ms, the third refresh, which sees that the action has stopped.
    // Frame -1 means no animation.
    host.advance(40);
    EXPECT_EQ(panel->dotsFrame(), -1);
    EXPECT_EQ(panel->rows()[0].actionState, kNotificationButtonDisabled);
    // A disabled button is no target: the same point that was clicked above now counts as the row.
    EXPECT_EQ(panel->hitTestRow(0, 270, 45), kNotificationHitRow);
}

TEST_F(PanelTest, AnInvalidActionRemovesItsRowAtTheNextRefresh)
{
    addActionRow();
    centre->add(0, u"B", u"second");
    open();
    action->valid = false;
    // One millisecond short of the refresh nothing has been asked yet, so no removal is posted.
    host.advance(99);
    EXPECT_TRUE(queues->main.empty());
    host.advance(1);
    runRemovals();
    ASSERT_EQ(panel->rows().size(), 1u);
    EXPECT_EQ(std::u16string(stringText(panel->rows()[0].title)), u"B");
}

// Losing the focus ends the loop but leaves the timers; closing is what stops them.
TEST_F(PanelTest, LosingTheFocusEndsTheLoopAndClosingStopsTheTimers)
{
    centre->add(0, u"A", u"first");
    open();
    panel->onFocusLost();
    EXPECT_EQ(window.ended, std::vector<std::int32_t>{0});
    panel->close();
    EXPECT_EQ(host.activeTimers(), 0u);
}

TEST_F(PanelTest, PaintDrawsTheRowsColoursAndWholeLinesOfTheMessage)
{
    centre->add(3, u"Error", u"Long message");
    centre->add(0, u"Whole", u"Kept", kNotifyWholeText);
    addActionRow();
    open();
    // The point lies in the second row, which starts at 85, so that row is painted in its hot
    // colour.
    panel->onMouseMove(100, 100);
    RecordingPaintContext paint;
    testing::RecordingTextPainter text(paint);
    panel->paint(paint, text);
    // Painting clears the marks of the rows; otherwise each pass would count them as still to be
    // drawn.
    EXPECT_FALSE(panel->anyRowDirty());

    const auto fills = paint.callsOf(RecordingPaintContext::CallKind::Fill);
    ASSERT_FALSE(fills.empty());
    // The background comes first and covers the whole window, 3 + 3 * 82 + 3 = 252 high, so the
    // rows are drawn over it.
    EXPECT_EQ(fills[0].rect, (PaintRect{0, 0, 320, 252}));
    EXPECT_EQ(fills[0].rgb, 0x000000u);
    // Looks for rectangle and colour together, at any place in the order, so the test does not
    // depend on which row part is filled first.
    const auto hasFill = [&](const PaintRect& rect, std::uint32_t rgb) {
        for (const auto& call : fills)
            if (call.rect == rect && call.rgb == rgb)
                return true;
        return false;
    };
    EXPECT_TRUE(hasFill({3, 3, 317, 85}, 0x4A201C));
    EXPECT_TRUE(hasFill({3, 85, 317, 167}, 0x2B2B2B)); // hot
    EXPECT_TRUE(hasFill({11, 13, 16, 75}, 0xFFA155));
    EXPECT_EQ(paint.callsOf(RecordingPaintContext::CallKind::Icon).size(), 3u);

    // The result points into the painter's list and stays good because nothing is drawn after
    // this.
    const auto findText = [&](std::u16string_view wanted) -> const testing::RecordingTextPainter::Text* {
        for (const auto& t : text.texts)
            if (t.text == wanted)
                return &t;
        return nullptr;
    };
    const auto* title = findText(u"Error");
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->font, InterfaceFont::NoticeTitle);
    EXPECT_EQ(title->area, (PaintRect{23, 13, 235, 33}));
    const auto* message = findText(u"Long message");
    ASSERT_NE(message, nullptr);
    // 42 pixels of 13-pixel lines: three lines, the bottom one pixel above.
    EXPECT_EQ(message->area, (PaintRect{23, 33, 235, 71}));
    EXPECT_EQ(message->flags, INoticeTextPainter::kWordWrap | INoticeTextPainter::kEllipsis);
    const auto* whole = findText(u"Kept");
    ASSERT_NE(whole, nullptr);
    // A whole text gets all the room down to ten pixels above the end of its row, 167 - 10 = 157,
    // with no cut to full lines and no ellipsis.
    EXPECT_EQ(whole->area.bottom, 85 + 72);
    EXPECT_EQ(whole->flags, INoticeTextPainter::kWordWrap);
    const auto* button = findText(u"Get");
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->font, InterfaceFont::NoticeButton);
    EXPECT_EQ(button->colour, 0xA4A4A4u);
}

TEST_F(PanelTest, ASwipeUncoversTheDeleteBackground)
{
    centre->add(0, u"A", u"first");
    open();
    panel->onMouseDown(200, 41);
    panel->onMouseMove(100, 41);
    RecordingPaintContext paint;
    testing::RecordingTextPainter text(paint);
    panel->paint(paint, text);
    const auto fills = paint.callsOf(RecordingPaintContext::CallKind::Fill);
    ASSERT_GE(fills.size(), 2u);
    // Swiped by 100, the row ends at -97 + 314 = 217, so the uncovered part starts there. It is
    // filled right after the background and its text is the first one drawn.
    EXPECT_EQ(fills[1].rect, (PaintRect{217, 3, 314, 85}));
    EXPECT_EQ(fills[1].rgb, 0xAF0101u);
    ASSERT_FALSE(text.texts.empty());
    EXPECT_EQ(text.texts[0].text, u"delete");
    EXPECT_EQ(text.texts[0].area, (PaintRect{257, 3, 317, 85}));
}

} // namespace
} // namespace vm
