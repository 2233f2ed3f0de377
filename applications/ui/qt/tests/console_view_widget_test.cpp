/*
 * Drives a console widget over an in-memory log, a progress tracker and hand-driven timers, and
 * checks it twice over: by the pixels of a grabbed image and by the values of its JSON dump. Text
 * goes into the log and job stages go through the tracker's callback; an application event then
 * tells the widget to look. The tests paint between such a change and the reading of the dump, so
 * that the layout they compare is the one just drawn. Expected positions are worked out from 13
 * pixels a line and the window height.
 */
#include "applications/ui/qt/console_view_widget.h"

#include "applications/app/members/log_file.h"
#include "applications/app/members/progress_tracker.h"
#include "applications/core/tasks/app_event_listener.h"
#include "applications/ui/qt/testing/qt_test_application.h"
#include "applications/ui/testing/memory_log.h"

#include <QApplication>
#include <QImage>
#include <QJsonArray>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace vm {
namespace {

// The size enters the expected numbers below: the scroll range subtracts the height, and the bar's
// strip is looked for at the right edge.
constexpr int kWidth = 400;
constexpr int kHeight = 300;

class ConsoleViewWidgetTest : public ::testing::Test {
protected:
    // The application must exist before any widget is made. The window has to be exposed before a
    // test starts, so a window that fails to appear stops the test here.
    void SetUp() override
    {
        (void)qtTestApplication();
        ASSERT_EQ(createProgressTracker(sink_.put()), S_OK);
        // A borrowed pointer to the object that sink_ holds; it is valid only while sink_ keeps
        // its reference.
        tracker_ = static_cast<ProgressTracker*>(sink_.get());
        view_ = std::make_unique<ConsoleViewWidget>(log_.get(), tracker_, timers_);
        view_->resize(kWidth, kHeight);
        view_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view_.get()));
    }

    void addLines(int count)
    {
        for (int i = 0; i < count; ++i) {
            const std::string text = "line " + std::to_string(log_->lines.size()) + " of the run";
            log_->lines.emplace_back(text.begin(), text.end());
            view_->onAppEvent(kAppEventLogLineAdded, nullptr);
        }
    }
    // What a paint shows now.
    QImage paint() const { return view_->grab().toImage().convertToFormat(QImage::Format_RGB32); }
    QJsonObject dump() const { return view_->dumpExtra(); }
    // A key that is absent from the dump also reads as 0 here.
    int value(const char* key) const { return dump().value(QLatin1String(key)).toInt(); }
    // Sends one wheel event straight to the viewport; a positive angle scrolls up. Delivery is
    // synchronous, so the new position can be read as soon as this returns.
    void turn(int angle)
    {
        const QPointF at(100, 100);
        QWheelEvent event(at, view_->viewport()->mapToGlobal(at), QPoint(), QPoint(0, angle), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(view_->viewport(), &event);
    }

    // Members are destroyed in reverse order, so the view, declared last, goes first, while the
    // timers, tracker and log it was given still exist.
    ManualTimerHost timers_;
    Holder<IProgressReportCallback> sink_;
    ProgressTracker* tracker_ = nullptr;
    Holder<MemoryLog> log_{new MemoryLog};
    std::unique_ptr<ConsoleViewWidget> view_;
};

TEST_F(ConsoleViewWidgetTest, PaintsGreyTextOnBlackPinnedToTheLastLine)
{
    addLines(60);
    const QImage image = paint();
    ASSERT_EQ(image.size(), QSize(kWidth, kHeight));
    int lit = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            const int low = std::min({c.red(), c.green(), c.blue()});
            const int high = std::max({c.red(), c.green(), c.blue()});
            // Channels at most 2 apart make the pixel grey, which leaves a little room for
            // rounding in the glyph edges. A coloured fringe or a brighter text colour fails at
            // the first such pixel.
            ASSERT_LE(high - low, 2) << x << "," << y;
            ASSERT_LE(high, 130) << x << "," << y;
            // The text area (left of the bar) shows glyphs.
            if (x < kWidth - kConsoleBarThickness && high > 90)
                ++lit;
        }
    }
    EXPECT_GT(lit, 100);
    EXPECT_EQ(image.pixelColor(1, 1), QColor(0, 0, 0));
    EXPECT_EQ(image.pixelColor(kWidth - 1, 1), QColor(0x40, 0x40, 0x40)); // the bar's strip

    const QJsonObject d = dump();
    const QJsonArray lines = d.value(QStringLiteral("lines")).toArray();
    ASSERT_EQ(lines.size(), 60);
    EXPECT_EQ(lines.first().toString(), QStringLiteral("line 0 of the run"));
    EXPECT_EQ(lines.last().toString(), QStringLiteral("line 59 of the run"));
    // 60 lines give 780 - 300 + 23 = 503.
    const int range = 13 * 60 - kHeight + 23;
    EXPECT_EQ(d.value(QStringLiteral("vRange")).toInt(), range);
    EXPECT_EQ(d.value(QStringLiteral("hRange")).toInt(), 0);
    EXPECT_TRUE(d.value(QStringLiteral("atBottom")).toBool());
    const int vPos = d.value(QStringLiteral("vPos")).toInt();
    EXPECT_GE(vPos, range);
    EXPECT_EQ(d.value(QStringLiteral("first")).toInt(), (std::min(range, vPos) - 5) / 13);
    EXPECT_TRUE(d.value(QStringLiteral("job")).isNull());
}

TEST_F(ConsoleViewWidgetTest, TheWheelMovesThePositionAndNewLinesFollowOnlyAtTheBottom)
{
    addLines(60);
    (void)paint();
    const int range = value("vRange");
    turn(120); // up: away from the last line
    // One notch of 120 moves 120 pixels: 503 - 120 = 383, which puts line (383 - 5) / 13 = 29
    // first.
    EXPECT_EQ(value("vPos"), range - 120);
    (void)paint();
    EXPECT_FALSE(dump().value(QStringLiteral("atBottom")).toBool());
    const int first = value("first");
    EXPECT_EQ(first, (range - 120 - 5) / 13);

    // A new line while scrolled up leaves the view where it is.
    addLines(1);
    (void)paint();
    // The range has grown by a line to 516, yet the position must still be 383.
    EXPECT_EQ(value("vPos"), range - 120);
    EXPECT_EQ(value("first"), first);

    // Back down to the end: the view follows the next lines again.
    turn(-240);
    (void)paint();
    EXPECT_TRUE(dump().value(QStringLiteral("atBottom")).toBool());
    addLines(3);
    (void)paint();
    // 60 + 1 + 3 lines: 832 - 300 + 23 = 555, so the first line shown becomes 550 / 13 = 42.
    const int longer = 13 * 64 - kHeight + 23;
    EXPECT_EQ(value("vRange"), longer);
    EXPECT_GE(value("vPos"), longer);
    EXPECT_EQ(value("first"), (longer - 5) / 13);

    // Clearing the log scrolls to the top of an empty view.
    log_->lines.clear();
    view_->onAppEvent(kAppEventLogCleared, nullptr);
    (void)paint();
    EXPECT_EQ(value("vPos"), 0);
    EXPECT_EQ(value("vRange"), 0);
    EXPECT_TRUE(dump().value(QStringLiteral("lines")).toArray().isEmpty());
}

TEST_F(ConsoleViewWidgetTest, ARunningJobGetsItsLineWithTheProgressBar)
{
    addLines(2);
    // The stage and its progress are in the tracker before the event, so the paint that follows
    // finds a job to show.
    sink_->BeginStage(kStageAligning, 1.0f);
    (void)sink_->ReportProgress(1, 2);
    view_->onAppEvent(kAppEventProcessingBegins, nullptr);
    const QImage image = paint();
    const QJsonObject job = dump().value(QStringLiteral("job")).toObject();
    EXPECT_EQ(job.value(QStringLiteral("kind")).toInt(), static_cast<int>(kStageAligning));
    EXPECT_EQ(job.value(QStringLiteral("name")).toString(), QStringLiteral("Aligning Images"));
    EXPECT_GT(job.value(QStringLiteral("progress")).toDouble(), 0.0);

    // The job line lies under the two lines: its ground, and the bar in
    // the progress colour.
    const int top = 13 * 2 + 5;
    EXPECT_EQ(image.pixelColor(2, top + 6), QColor(0, 0, 16));
    int bar = 0;
    for (int x = 0; x < kWidth; ++x)
        bar += image.pixelColor(x, top + 5) == QColor(85, 160, 255) ? 1 : 0;
    // Counting exact matches along one pixel row gives the bar's width, compared with the width
    // computed from the same progress that the dump reports.
    EXPECT_EQ(bar, consoleJobBarWidth(job.value(QStringLiteral("progress")).toDouble()));
    // With top at 31 this is row 50, one line height under the job's ground at row 37: the job
    // takes a single line.
    EXPECT_EQ(image.pixelColor(2, top + 13 + 6), QColor(0, 0, 0));

    sink_->EndStage(S_OK, nullptr);
    view_->onAppEvent(kAppEventProcessingEnds, nullptr);
    const QImage after = paint();
    EXPECT_EQ(after.pixelColor(2, top + 6), QColor(0, 0, 0));
    EXPECT_TRUE(dump().value(QStringLiteral("job")).isNull());
}

} // namespace
} // namespace vm
