/*
 * Runs the notifications panel together with its window on fake queues and a fake centre, from
 * filling the rows to leaving the panel's own event loop. Entries in the centre become rows in the
 * panel, and the window takes its height from them and reports them through its dump. Removing a
 * row by dragging goes through the main queue, so tests run that queue and rebuild the rows before
 * they look again. The loop tests schedule their action with a zero timer, because the call that
 * runs the loop blocks until something ends it.
 */
#include "applications/ui/qt/notifications_panel_window.h"

#include "applications/ui/notices/tests/notices_test_support.h"
#include "applications/ui/qt/testing/qt_test_application.h"

#include <QJsonArray>
#include <QLineEdit>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace vm {
namespace {

using testing::FakeCentre;
using testing::PostedQueues;

class PanelWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        (void)qtTestApplication();
        queues_->AddRef();
        centre_->AddRef();
        centre_->add(0, u"A", u"first");
        centre_->add(1, u"B", u"second");
        NotificationsPanelServices services;
        services.timers = &timers_;
        services.queues = queues_.get();
        // One fake plays both roles, so a change to its entries is seen through either interface.
        services.centre = centre_.get();
        services.list = centre_.get();
        // Panel and window refer to each other: the window is built on the panel, and the panel is
        // then created with the window. The panel must therefore exist first.
        panel_ = std::make_unique<NotificationsPanel>(services);
        window_ = std::make_unique<NotificationsPanelWindow>(*panel_, nullptr, &timers_);
        ASSERT_EQ(panel_->create(60, 40, kNotificationsPanelWidth, window_.get()), S_OK);
    }
    void TearDown() override
    {
        // The panel is closed while its window still exists; the other order would leave it
        // closing with a pointer to a destroyed window.
        panel_->close();
        window_.reset();
    }
    // Reads a fresh dump every time, so an array fetched earlier does not follow later changes.
    QJsonArray rows() const { return window_->dumpExtra().value(QStringLiteral("rows")).toArray(); }

    ManualTimerHost timers_;
    Holder<PostedQueues> queues_ = Holder<PostedQueues>::adopt(new PostedQueues);
    Holder<FakeCentre> centre_ = Holder<FakeCentre>::adopt(new FakeCentre);
    std::unique_ptr<NotificationsPanel> panel_;
    std::unique_ptr<NotificationsPanelWindow> window_;
};

TEST_F(PanelWindowTest, IsANonModalToolWindowSizedByItsRows)
{
    EXPECT_EQ(window_->objectName(), QStringLiteral("Notifications"));
    EXPECT_TRUE(window_->windowFlags().testFlag(Qt::Tool));
    EXPECT_TRUE(window_->windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_EQ(window_->windowModality(), Qt::NonModal);
    EXPECT_TRUE(window_->property("vmModalLoop").toBool());
    // A row takes 82 pixels and the margins 6 in all, so two rows need 2 * 82 + 6 = 170. The
    // second row's home at y 85 is the top margin 3 plus one row.
    EXPECT_EQ(window_->size(), QSize(320, 170));
    EXPECT_EQ(window_->pos(), QPoint(60, 40));

    const QJsonArray dumped = rows();
    ASSERT_EQ(dumped.size(), 2);
    const QJsonObject second = dumped[1].toObject();
    EXPECT_EQ(second.value(QStringLiteral("title")).toString(), QStringLiteral("B"));
    EXPECT_EQ(second.value(QStringLiteral("message")).toString(), QStringLiteral("second"));
    EXPECT_EQ(second.value(QStringLiteral("kind")).toInt(), 1);
    EXPECT_EQ(second.value(QStringLiteral("homeX")).toInt(), 3);
    EXPECT_EQ(second.value(QStringLiteral("homeY")).toInt(), 85);
    EXPECT_EQ(second.value(QStringLiteral("deleteState")).toInt(), 0);
    EXPECT_FALSE(second.value(QStringLiteral("running")).toBool());
}

TEST_F(PanelWindowTest, ADragPastHalfTheWidthRemovesTheRowAndPaintsWithoutHarm)
{
    window_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    // y 41 is inside the first row, which starts at y 3 and is 82 high.
    QTest::mousePress(window_.get(), Qt::LeftButton, {}, QPoint(200, 41));
    QTest::mouseMove(window_.get(), QPoint(120, 41));
    // The row follows the mouse by the distance dragged, 200 - 120 = 80 to the left of its home at
    // x 3. The image taken next covers painting with a row partly outside the window.
    EXPECT_EQ(rows()[0].toObject().value(QStringLiteral("x")).toInt(), 3 - 80);
    const QImage shot = window_->grab().toImage();
    EXPECT_EQ(shot.size(), QSize(320, 170));
    // The full drag is 200 - 39 = 161 pixels, one more than half of the 320 wide window.
    QTest::mouseRelease(window_.get(), Qt::LeftButton, {}, QPoint(39, 41));
    // Letting go only posts the removal. Exactly one task waits on the main queue, and it has to
    // run before the rebuild can find the entry gone.
    EXPECT_EQ(queues_->runMain(), 1u);
    panel_->rebuildRows();
    ASSERT_EQ(rows().size(), 1);
    EXPECT_EQ(rows()[0].toObject().value(QStringLiteral("title")).toString(), QStringLiteral("B"));
    EXPECT_EQ(window_->height(), 88);
}

TEST_F(PanelWindowTest, TheLoopEndsWhenTheFocusMovesToAnotherWindow)
{
    QWidget other;
    auto* edit = new QLineEdit(&other);
    other.move(600, 400);
    other.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&other));
    // The timer fires only once the loop runs, so the checks inside prove that the loop has
    // started and shows the window before the focus is taken away.
    QTimer::singleShot(0, window_.get(), [&] {
        EXPECT_TRUE(window_->loopRunning());
        EXPECT_TRUE(window_->isVisible());
        other.activateWindow();
        edit->setFocus(Qt::OtherFocusReason);
    });
    // A guard against a loop that never ends: it fails the test rather
    // than hanging it.
    QTimer guard;
    guard.setSingleShot(true);
    // Ending with -1 is told apart from the normal end, 0, so a late guard makes the comparison
    // below fail.
    QObject::connect(&guard, &QTimer::timeout, window_.get(), [&] { window_->endPanelLoop(-1); });
    guard.start(30000);
    EXPECT_EQ(window_->runPanelLoop(), 0);
    EXPECT_FALSE(window_->isVisible());
}

TEST_F(PanelWindowTest, TheLoopEndsWhenTheLastRowGoes)
{
    QTimer::singleShot(0, window_.get(), [&] {
        // Clearing the fake's entries does not tell the panel anything; the rebuild finds no rows
        // left, and that ends the loop.
        centre_->entries.clear();
        panel_->rebuildRows();
    });
    EXPECT_EQ(window_->runPanelLoop(), 0);
    EXPECT_FALSE(window_->loopRunning());
}

} // namespace
} // namespace vm
