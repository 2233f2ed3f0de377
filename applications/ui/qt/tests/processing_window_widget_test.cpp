/*
 * Drives the processing window through its model and checks the resulting Qt widgets, the owner's
 * enabled state and the way an abort travels. Time, job status and the answer to the abort
 * question come from the fixture, so no real job or dialog is involved. setProcessingWindowState()
 * creates the widget and disables the owner. A click on abort goes to the asking callback, and its
 * answer leads to requestCancel() on the status.
 */
#include "applications/ui/qt/processing_window_widget.h"
#include "applications/ui/qt/testing/qt_test_application.h"

#include <QTest>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vm {
namespace {

// Reports a job that stands still, so the displayed values do not depend on the clock. Only a
// cancel request changes its state.
class StillStatus final : public IProcessingStatusSource {
public:
    double progressValue = 0.25;
    bool cancel = false;
    int cancelRequests = 0;
    double progress() override { return progressValue; }
    float remainingSeconds() override { return 0; }
    double elapsedSeconds() override { return 83; }
    std::int32_t runningJobKind() override { return 0x10001; }
    bool paused() override { return false; }
    void setPaused(bool) override {}
    bool cancelPending() override { return cancel; }
    // The counter shows how often cancelling was asked for, and the flag makes cancelPending()
    // report it from then on.
    void requestCancel() override
    {
        ++cancelRequests;
        cancel = true;
    }
    void failureText(const SectionResult&, std::u16string& detail, std::int32_t& id) override
    {
        detail.clear();
        id = 0;
    }
};

// The application comes before the fixture's widgets.
struct WithApplication {
    WithApplication() { (void)qtTestApplication(); }
};

// Base classes are constructed before members, so the application exists when `owner` is made.
// Creating it in SetUp would be too late, as the members are built by then.
struct ProcessingWindowWidgetTest : ::testing::Test, WithApplication {
    ManualTimerHost timers;
    StillStatus status;
    QWidget owner;
    std::vector<std::u16string> asked;
    // Returned for every question. The abort test relies on this value leading to a cancel.
    std::int32_t answer = 6;
    // Declared last because it points to the members above, and so it is destroyed before its
    // owner, status and timers.
    QtProcessingWindow window{{&timers, &status, &owner,
                               [this](const std::u16string& text, const std::u16string&) {
                                   asked.push_back(text);
                                   return answer;
                               },
                               nullptr}};

    void SetUp() override
    {
        owner.setGeometry(50, 50, 1000, 700);
        owner.show();
    }

    // Looks the button up by object name on each call, and gives null while no widget exists.
    QWidget* button(const char* name) const
    {
        return window.widget() ? window.widget()->findChild<QWidget*>(QString::fromLatin1(name)) : nullptr;
    }
};

TEST_F(ProcessingWindowWidgetTest, TheWindowStaysUsableOverItsDisabledOwner)
{
    ASSERT_EQ(window.model().setProcessingWindowState(true, u"Aligning Images", 0, 0x10001, 0, nullptr), S_OK);
    ProcessingWindowWidget* widget = window.widget();
    ASSERT_NE(widget, nullptr);
    EXPECT_EQ(widget->objectName(), QStringLiteral("processingWindow"));
    EXPECT_EQ(widget->parentWidget(), &owner);
    // Disabling a widget also disables its children. Only a child that is itself a window can be
    // enabled again while its parent stays disabled.
    EXPECT_TRUE(widget->isWindow());
    EXPECT_FALSE(owner.isEnabled());
    EXPECT_TRUE(widget->isEnabled());
    // Disabling the owner again (as the frame's block rule does) keeps it so.
    owner.setEnabled(true);
    // Disabling an already disabled widget changes nothing, hence the enabling just before it.
    owner.setEnabled(false);
    EXPECT_TRUE(widget->isEnabled());
    for (const char* name : {"processingPause", "processingAbort", "processingMinimise"}) {
        ASSERT_NE(button(name), nullptr) << name;
        EXPECT_TRUE(button(name)->isVisible()) << name;
        EXPECT_TRUE(button(name)->isEnabled()) << name;
    }
    ASSERT_NE(button("processingClose"), nullptr);
    EXPECT_FALSE(button("processingClose")->isVisible());
    // Fixed to the bottom right corner: 121 - 95 = 26 remain to the right and 112 - 40 = 72 below.
    EXPECT_EQ(button("processingAbort")->geometry(), QRect(widget->width() - 121, widget->height() - 112, 95, 40));
}

TEST_F(ProcessingWindowWidgetTest, AClickOnAbortAsksAndCancels)
{
    ASSERT_EQ(window.model().setProcessingWindowState(true, u"Aligning Images", 0, 0x10001, 0, nullptr), S_OK);
    // The manual timers stand still until advanced, here by 15 steps of 30.
    for (int i = 0; i < 15; ++i)
        timers.advance(30);
    window.model().onProcessingEvent(kAppEventProgress, nullptr);
    // The model paints through the Qt context with its own fonts.
    EXPECT_FALSE(window.widget()->grab().isNull());
    QJsonObject extra = window.widget()->dumpExtra();
    EXPECT_EQ(extra.value(QStringLiteral("state")).toInt(), 1);
    EXPECT_EQ(extra.value(QStringLiteral("title")).toString(), QStringLiteral("Aligning Images"));
    EXPECT_DOUBLE_EQ(extra.value(QStringLiteral("progress")).toDouble(), 0.25);
    EXPECT_TRUE(extra.value(QStringLiteral("line")).toString().startsWith(QStringLiteral("total ")));

    QWidget* abort = button("processingAbort");
    ASSERT_NE(abort, nullptr);
    QTest::mouseClick(abort, Qt::LeftButton, Qt::NoModifier, abort->rect().center());
    // Stops the test if nothing was asked, since asked[0] would then be out of range.
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], u"Do you really want to abort calculations?");
    EXPECT_EQ(status.cancelRequests, 1);
    extra = window.widget()->dumpExtra();
    EXPECT_EQ(extra.value(QStringLiteral("state")).toInt(), 10);
}

TEST_F(ProcessingWindowWidgetTest, AFailedCreationLeavesTheOwnerEnabled)
{
    // Set before the model is asked for a window, so that creation fails on the first try.
    window.setCreationFails(true);
    EXPECT_EQ(window.model().setProcessingWindowState(true, u"Aligning Images", 0, 0x10001, 0, nullptr), E_FAIL);
    EXPECT_EQ(window.widget(), nullptr);
    // With no window there would be nothing to enable the owner again, so a failed creation must
    // not leave it disabled.
    EXPECT_TRUE(owner.isEnabled());
    EXPECT_FALSE(window.model().processingWindowBlocks());
}

} // namespace
} // namespace vm
