/*
 * Drives a NotificationUi with application events and commands and checks the ribbon button, the
 * toasts and the panel it opens. Entries go into the fake centre first; an event then makes the
 * object read them and call the fake frame, which records the calls. Opening from a toast or from
 * the command is posted, so it happens only when a test runs the main queue. The panel's loop is a
 * callback that runs once, and for that reason the checks on an open panel sit inside it.
 */
#include "applications/ui/notices/notification_ui.h"

#include "applications/app/context/application_context.h"
#include "applications/ui/main_frame_events.h"
#include "applications/ui/notices/tests/notices_test_support.h"

#include <gtest/gtest.h>

namespace vm {
namespace {

using testing::FakeCentre;
using testing::FakePanelWindow;
using testing::PostedQueues;
using testing::RecordingEvents;

// A main window at (100, 50), 1000 wide in its client area, whose button
// sits at (900, 4) - (930, 28) once made.
class FakeFrame final : public INotificationFrame {
public:
    bool ribbon = true;
    bool button = false;
    std::u16string tooltip;
    std::int32_t image = -1;
    int removals = 0;
    int relayouts = 0;
    int commandRefreshes = 0;
    struct Toast {
        std::int32_t top;
        std::u16string title;
        std::u16string message;
        Holder<ITask> click;
    };
    std::vector<Toast> toasts;
    // Borrowed: whoever asked for the window owns it, and this pointer is not reset when the
    // window goes. Outside the loop it shows only that a window was made.
    FakePanelWindow* window = nullptr;
    PaintRect windowRect;
    std::function<void(FakePanelWindow&)> duringLoop;

    bool notificationButtonExists() override { return button; }
    // Makes the button when there is a ribbon and reports whether it now exists. A button once
    // made stays, even if the ribbon flag is cleared later.
    bool ensureNotificationButton() override { return button = button || ribbon; }
    void setNotificationButton(const std::u16string& text, std::int32_t index) override
    {
        tooltip = text;
        image = index;
    }
    // Only counts the request; the button flag stays set, so a test sees the removal in the count.
    void postRemoveNotificationButton() override { ++removals; }
    void relayoutRibbon() override { ++relayouts; }
    void refreshCommandStates() override { ++commandRefreshes; }
    bool notificationButtonRect(PaintRect* out) override
    {
        if (!button)
            return false;
        *out = {900, 4, 930, 28};
        return true;
    }
    std::int32_t mainLeft = 100;
    // The window is 1008 wide but its client area 1000, so a panel placed by the wrong width would
    // be 8 pixels off. Tests change the left edge to move the window.
    PaintRect mainWindowRect() override { return {mainLeft, 50, mainLeft + 1008, 850}; }
    std::int32_t mainWindowClientWidth() override { return 1000; }
    HRESULT postNotificationToast(std::int32_t top, IString* title, IString* message, ITask* click) override
    {
        // Title and message are copied as text and the click task is held, so a test can invoke
        // the click long after the call.
        toasts.push_back({top, stringText(title), stringText(message), Holder<ITask>(click)});
        return S_OK;
    }
    std::unique_ptr<INotificationsPanelWindow> createNotificationsPanelWindow(NotificationsPanel&,
                                                                              const PaintRect& rect) override
    {
        auto made = std::make_unique<FakePanelWindow>();
        window = made.get();
        windowRect = rect;
        // Without a callback the fake loop returns at once. The lambda goes through the frame to
        // reach the window, so the frame has to outlive the loop.
        if (duringLoop)
            made->duringLoop = [this] { duringLoop(*window); };
        return made;
    }
};

// The ui is declared last and so destroyed first, while the timers, queues, centre and frame it
// was given by pointer still exist.
struct NotificationUiTest : ::testing::Test {
    ManualTimerHost host;
    Holder<PostedQueues> queues = Holder<PostedQueues>::adopt(new PostedQueues);
    Holder<RecordingEvents> events = Holder<RecordingEvents>::adopt(new RecordingEvents);
    Holder<FakeCentre> centre = Holder<FakeCentre>::adopt(new FakeCentre);
    FakeFrame frame;
    std::unique_ptr<NotificationUi> ui;

    void SetUp() override
    {
        queues->AddRef();
        events->AddRef();
        centre->AddRef();
        NotificationUiServices services;
        services.timers = &host;
        services.queues = queues.get();
        services.events = events.get();
        services.centre = centre.get();
        // The same fake serves as the centre that takes requests and as the list that is read, so
        // both views agree.
        services.list = centre.get();
        ui = std::make_unique<NotificationUi>(services, &frame);
    }
    // Adding an entry means two events here: the change, at which the button appears, and then the
    // addition, at which the toast is shown under it.
    void announceAddition()
    {
        ui->onNotificationEvent(kAppEventNotificationsChanged);
        ui->onNotificationEvent(kAppEventNotificationAdded);
    }
};

// Of the kinds 0, 2 and 1 the second entry wins: its message, not its title, becomes the tooltip,
// and its image is 76 + 2 = 78. The ribbon is laid out once for the appearing button and once more
// for the vanishing one.
TEST_F(NotificationUiTest, TheButtonFollowsTheMostSevereEntryAndGoesWithTheLast)
{
    centre->add(0, u"A", u"info");
    centre->add(2, u"B", u"bad");
    centre->add(1, u"C", u"warn");
    ui->onNotificationEvent(kAppEventNotificationsChanged);
    EXPECT_TRUE(frame.button);
    EXPECT_EQ(frame.tooltip, u"bad");
    EXPECT_EQ(frame.image, 78);
    EXPECT_EQ(frame.relayouts, 1);

    // Clearing the vector tells nobody; the event on the next line is what makes the ui look
    // again.
    centre->entries.clear();
    ui->onNotificationEvent(kAppEventNotificationsChanged);
    EXPECT_EQ(frame.removals, 1);
    EXPECT_EQ(frame.relayouts, 2);
}

TEST_F(NotificationUiTest, ANewEntryShowsAToastUnderTheButton)
{
    centre->add(1, u"Disk almost full", u"Free some space");
    announceAddition();
    ASSERT_EQ(frame.toasts.size(), 1u);
    EXPECT_EQ(frame.toasts[0].top, 29);
    EXPECT_EQ(frame.toasts[0].title, u"Disk almost full");
    EXPECT_EQ(frame.toasts[0].message, u"Free some space");

    // The flag empties the title of the toast only; the message is still passed on.
    centre->add(0, u"Hidden title", u"Only text", kNotifyToastNoTitle);
    announceAddition();
    ASSERT_EQ(frame.toasts.size(), 2u);
    EXPECT_EQ(frame.toasts[1].title, u"");

    // A click on the toast opens the panel from the main queue.
    ASSERT_EQ(frame.toasts[0].click->Invoke(0, nullptr), S_OK);
    // The click has merely posted the opening, so no window exists before the main queue runs.
    EXPECT_EQ(frame.window, nullptr);
    queues->runMain();
    EXPECT_NE(frame.window, nullptr);
}

// With no ribbon the button cannot be made, so there is nothing to place a toast or a panel under.
// The answer is then S_FALSE, unlike the E_FAIL for an empty list or a panel that is already open.
TEST_F(NotificationUiTest, WithoutARibbonThereIsNoToastAndNoPanel)
{
    frame.ribbon = false;
    centre->add(1, u"T", u"M");
    announceAddition();
    EXPECT_TRUE(frame.toasts.empty());
    EXPECT_EQ(ui->openNotificationsPanel(), S_FALSE);
    EXPECT_FALSE(ui->panelOpen());
}

TEST_F(NotificationUiTest, ThePanelOpensAtTheRightEdgeHidesTheToastAndRebuildsWhileOpen)
{
    centre->add(0, u"A", u"first");
    centre->add(0, u"B", u"second");
    announceAddition();
    // Taken after the first announcement, so the later comparison shows that the entry added while
    // the panel was open brought no further toast.
    const std::size_t toastsBefore = frame.toasts.size();
    bool checkedWhileOpen = false;
    frame.duringLoop = [&](FakePanelWindow& window) {
        checkedWhileOpen = ui->updateNotificationCommand().checked;
        // A second opening from inside the loop is refused and leaves the open panel as it is.
        EXPECT_EQ(ui->openNotificationsPanel(), E_FAIL);
        // Left edge plus client width less panel width: 100 + 1000 - 320 = 780.
        EXPECT_EQ(window.x, 100 + 1000 - 320);
        EXPECT_EQ(window.y, 50 + 28);
        // Two rows of 82 between two frames of 3 make 170; a third row makes 252.
        EXPECT_EQ(window.height, 170);
        // A new entry: a row, no toast.
        centre->add(0, u"C", u"third");
        announceAddition();
        EXPECT_EQ(ui->openPanel()->rows().size(), 3u);
        EXPECT_EQ(window.height, 252);
        // The entry is taken out directly; the project event that follows has to rebuild the rows
        // as well, which brings the height back to 170.
        centre->entries.pop_back();
        ui->onNotificationEvent(kAppEventNewProjectReady);
        EXPECT_EQ(window.height, 170);
        // Moving the main window does not move the panel by itself; the place call reads the
        // rectangle anew.
        frame.mainLeft = 300;
        ui->placeNotificationsPanel();
        EXPECT_EQ(window.x, 300 + 1000 - 320);
        window.endPanelLoop(0);
    };
    ui->onNotificationCommand();
    EXPECT_EQ(frame.window, nullptr);
    queues->runMain();
    EXPECT_TRUE(checkedWhileOpen);
    EXPECT_EQ(frame.toasts.size(), toastsBefore);
    EXPECT_FALSE(ui->panelOpen());
    EXPECT_FALSE(ui->updateNotificationCommand().checked);
    EXPECT_TRUE(ui->updateNotificationCommand().enabled);
    // The panel's timers must be gone with the panel, or they would fire into a destroyed object.
    EXPECT_EQ(host.activeTimers(), 0u);

    // Opening posted the hiding of the toast (hint kind 47).
    queues->runMain();
    ASSERT_FALSE(events->events.empty());
    EXPECT_EQ(events->events.back().code, kFrameEventRemoveHints);
    EXPECT_TRUE(events->events.back().dispatched);
    EXPECT_EQ(events->events.back().value, 47);
}

TEST_F(NotificationUiTest, AnEmptyListOpensNoPanel)
{
    // The button is set so that a missing button cannot be the reason; what stops the opening is
    // the empty list.
    frame.button = true;
    EXPECT_EQ(ui->openNotificationsPanel(), E_FAIL);
    EXPECT_FALSE(ui->panelOpen());
}

} // namespace
} // namespace vm
