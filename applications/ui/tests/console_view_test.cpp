/*
 * Checks the console pane's arithmetic and painting: free layout functions run against tables of
 * numbers, and a ConsoleView is driven by scroll calls, app events and paints. A paint counts the
 * log's lines, derives the scroll range and first line, and copies the visible lines into the
 * returned ConsoleFrame. Later events build on what the last paint stored, so several tests paint
 * once before they send one. Changes go into the log or tracker first, and the event that
 * announces them follows. One test uses the log from createLogFile with a writer thread, and the
 * job tests use the tracker from createProgressTracker.
 */
#include "applications/ui/console_view.h"

#include "applications/app/members/log_file.h"
#include "applications/app/members/progress_tracker.h"
#include "applications/core/tasks/app_event_listener.h"
#include "applications/ui/testing/memory_log.h"
#include "platform/testing/temp_folder_test.h"
#include "platform/wide_text.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace vm {
namespace {

std::u16string numbered(const char* stem, int n) { return utf8ToUtf16(std::string(stem) + std::to_string(n)); }

// Six pixels a character.
std::int32_t measure(std::u16string_view text) { return static_cast<std::int32_t>(text.size()) * 6; }

class ConsoleViewTest : public ::testing::Test {
protected:
    ConsoleViewTest() : log(new MemoryLog) {}
    void addLines(int count)
    {
        for (int i = 0; i < count; ++i)
            log->lines.push_back(numbered("line ", static_cast<int>(log->lines.size())));
    }

    Holder<MemoryLog> log;
};

TEST(ConsoleLayout, RangesFirstLineAndBottomFollowTheFormulas)
{
    // The range is 13 pixels a line plus 23, or plus 33 with a horizontal bar, less the height,
    // and not below zero. Seven lines need 91 + 23 = 114 pixels, so height 114 gives 0 and height
    // 113 gives 1. The last two rows have line counts whose pixel height does not fit 32 bits, the
    // very last not even 64, and expect the range to stop at its maximum.
    const struct {
        std::uint64_t lines;
        std::int32_t height;
        bool horizontalBar;
        std::int32_t range;
    } ranges[] = {
        {0, 100, false, 0},
        {0, 0, false, 23},
        {0, 0, true, 33},
        {7, 114, false, 0},
        {7, 113, false, 1},
        {100, 130, false, 1193},
        {100, 130, true, 1203},
        {6, 111, true, 0},
        {6, 110, true, 1},
        {1u << 31, 500, false, kConsoleMaxRange},
        {~std::uint64_t{0}, 0, true, kConsoleMaxRange},
    };
    for (const auto& c : ranges)
        EXPECT_EQ(consoleVerticalRange(c.lines, c.height, c.horizontalBar), c.range)
            << c.lines << " lines, height " << c.height << (c.horizontalBar ? " with a bar" : "");

    // The numerator is negative for the first few positions: toward zero.
    const std::int32_t firsts[][2] = {{0, 0}, {4, 0}, {5, 0}, {17, 0}, {18, 1}, {30, 1}, {31, 2}, {1193, 91}};
    // The first line is (position - 5) / 13 in integer division: 17 gives 12 / 13 = 0, 18 gives
    // exactly 1, and 1193 gives 1188 / 13 = 91.
    for (const auto& c : firsts)
        EXPECT_EQ(consoleFirstLine(c[0]), c[1]) << "position " << c[0];

    // Text width plus 10 less the view width, not below zero: 491 + 10 - 500 = 1. A negative view
    // width adds to the range, 0 + 10 + 20 = 30.
    const std::int32_t widths[][3] = {{0, 500, 0}, {490, 500, 0}, {491, 500, 1}, {600, 100, 510}, {0, -20, 30}};
    for (const auto& c : widths)
        EXPECT_EQ(consoleHorizontalRange(c[0], c[1]), c[2]) << c[0] << " in " << c[1];

    // A position within 38 pixels of the range counts as the bottom: for 1000 that starts at 962.
    // With a range of 38 or less even position 0 qualifies. The last row is the smallest 32-bit
    // value, from which a range cannot be subtracted without overflow; it is written as a
    // difference because 2147483648 does not fit an int.
    const struct {
        std::int32_t position;
        std::int32_t previousRange;
        bool atBottom;
    } bottoms[] = {
        {0, 0, true},
        {0, 38, true},
        {0, 39, false},
        {961, 1000, false},
        {962, 1000, true},
        {kConsolePinnedPosition, 1000, true},
        {-2147483647 - 1, kConsoleMaxRange, false},
    };
    for (const auto& c : bottoms)
        EXPECT_EQ(consoleAtBottom(c.position, c.previousRange), c.atBottom)
            << c.position << " against " << c.previousRange;
}

TEST_F(ConsoleViewTest, APinnedViewDrawsTheLastLinesWithTheJobLineBelow)
{
    addLines(100);
    // A new view holds the pinned position, a marker and not an offset. The paint resolves it to
    // the end of the range, 13 * 100 - 130 + 23 = 1193.
    ConsoleView view(log.get(), nullptr);
    EXPECT_EQ(view.vPos(), kConsolePinnedPosition);
    EXPECT_TRUE(view.atBottom());
    EXPECT_FALSE(view.job());

    const ConsoleFrame frame = view.paint(500, 130, measure);
    EXPECT_EQ(frame.vRange, 1193);
    EXPECT_EQ(frame.visiblePosition, 1193);
    EXPECT_EQ(frame.first, 91);
    EXPECT_EQ(frame.hRange, 0);
    ASSERT_EQ(frame.lines.size(), 9u);
    EXPECT_EQ(frame.lines.front(), u"line 91");
    EXPECT_EQ(frame.lines.back(), u"line 99");
    // The first copied line starts at 1183 - 1193 + 5 = -5, so it is partly cut off by the upper
    // edge.
    EXPECT_EQ(frame.lineTop(0), 13 * 91 - 1193 + 5);
    // Just above the bottom: the room kept for the job line.
    EXPECT_EQ(frame.jobTop(), 13 * 100 - 1193 + 5);
    // The job line runs from 112 to 125, which leaves the margin of 5 below it in a height of 130.
    EXPECT_EQ(frame.jobTop() + kConsoleLineHeight, 130 - 10 + 5);
    EXPECT_TRUE(frame.verticalBar());
    EXPECT_EQ(frame.textWidth, 500 - kConsoleBarThickness);
    EXPECT_EQ(frame.textHeight, 130);
    EXPECT_EQ(frame.textLeft(), kConsoleMargin);
    EXPECT_EQ(view.vRange(), 1193);
    EXPECT_EQ(view.first(), 91);
    // The paint has to get its text by copying. A pointer into the log could dangle as soon as
    // another thread clears it.
    EXPECT_EQ(log->pointerReads, 0);
}

TEST_F(ConsoleViewTest, AWideLineAddsAHorizontalRangeAndRelaysTheLines)
{
    addLines(100);
    // This line is 720 pixels wide and lies among the last nine, so the first layout already shows
    // it and its width counts.
    log->lines[95] = std::u16string(120, u'x');
    ConsoleView view(log.get(), nullptr);
    const ConsoleFrame frame = view.paint(500, 130, measure);
    EXPECT_EQ(frame.hRange, 120 * 6 - 500 + 10);
    // The horizontal bar takes 10 pixels of height, so the range grows from 1193 to 1203 and the
    // first line moves from 91 to 1198 / 13 = 92. Lines chosen before the bar was known would
    // start one too early.
    EXPECT_EQ(frame.vRange, 1203);
    EXPECT_EQ(frame.first, 92);
    EXPECT_EQ(frame.lines.front(), u"line 92");
    EXPECT_EQ(frame.lines.back(), u"line 99");
    EXPECT_EQ(frame.textHeight, 130 - kConsoleBarThickness);

    // A position far beyond the range is held to it, here 230, which puts the text's left edge at
    // 5 - 230 = -225.
    view.userScrolledHorizontally(100000);
    EXPECT_EQ(view.hPos(), frame.hRange);
    EXPECT_EQ(view.paint(500, 130, measure).textLeft(), kConsoleMargin - frame.hRange);
    // Once the wide line scrolls away the position follows the shrunk range.
    view.userScrolledVertically(0);
    EXPECT_EQ(view.paint(500, 130, measure).hPosition, 0);
}

TEST_F(ConsoleViewTest, AnEmptyLogDrawsNothingButTheJobLineAndLongLinesAreCut)
{
    ConsoleView view(log.get(), nullptr);
    ConsoleFrame frame = view.paint(300, 200, measure);
    EXPECT_TRUE(frame.lines.empty());
    EXPECT_EQ(frame.vRange, 0);
    EXPECT_EQ(frame.jobTop(), kConsoleMargin);

    // The limit is 511 characters: 601 lose their tail, including the b, while exactly 511 stay
    // whole.
    log->lines.push_back(std::u16string(600, u'a') + u"b");
    log->lines.push_back(std::u16string(511, u'c'));
    frame = view.paint(300, 200, measure);
    ASSERT_EQ(frame.lines.size(), 2u);
    EXPECT_EQ(frame.lines[0], std::u16string(511, u'a'));
    EXPECT_EQ(frame.lines[1], std::u16string(511, u'c'));
    EXPECT_EQ(view.logLines(), frame.lines);
}

TEST_F(ConsoleViewTest, NewLinesFollowOnlyWhileTheUserHasNotScrolledUp)
{
    addLines(100);
    ConsoleView view(log.get(), nullptr);
    int plain = 0;
    // Counts only the repaints that do not erase the background, the kind a new line asks for.
    view.setInvalidate([&](bool erase) { plain += erase ? 0 : 1; });
    (void)view.paint(500, 130, measure);

    addLines(1);
    view.onAppEvent(kAppEventLogLineAdded, nullptr);
    // The step is added to 1193, the range of the last paint with 100 lines; the new line is not
    // measured until the next paint.
    EXPECT_EQ(view.vPos(), 1193 + kConsoleFollowStep);
    EXPECT_EQ(plain, 1);
    ConsoleFrame frame = view.paint(500, 130, measure);
    EXPECT_TRUE(view.atBottom());
    EXPECT_EQ(frame.lines.back(), u"line 100");

    // 400 is far more than 38 short of the range, so the view has left the bottom and the next
    // line must not move it.
    view.userScrolledVertically(400);
    EXPECT_FALSE(view.atBottom());
    addLines(1);
    view.onAppEvent(kAppEventLogLineAdded, nullptr);
    EXPECT_EQ(view.vPos(), 400);
    frame = view.paint(500, 130, measure);
    EXPECT_FALSE(view.atBottom());
    EXPECT_EQ(frame.first, (400 - 5) / 13);

    // Close enough to the end counts as the bottom again at the next paint.
    view.userScrolledVertically(frame.vRange - 38);
    (void)view.paint(500, 130, measure);
    EXPECT_TRUE(view.atBottom());
    view.onAppEvent(kAppEventLogLineAdded, nullptr);
    // The user stopped 38 pixels short, yet the step starts from the full range, not from where
    // the user stopped.
    EXPECT_EQ(view.vPos(), frame.vRange + kConsoleFollowStep);
}

TEST_F(ConsoleViewTest, ClearingTheLogScrollsToTheTopAndEmptiesTheView)
{
    addLines(100);
    ConsoleView view(log.get(), nullptr);
    view.userScrolledVertically(600);
    (void)view.paint(500, 130, measure);

    // A new project clears the log.
    log->clearLog();
    view.onAppEvent(kAppEventLogCleared, nullptr);
    // Checked before the next paint, so the event itself has to reset position, range and copied
    // lines.
    EXPECT_EQ(view.vPos(), 0);
    EXPECT_EQ(view.vRange(), 0);
    EXPECT_TRUE(view.logLines().empty());
    ConsoleFrame frame = view.paint(500, 130, measure);
    EXPECT_TRUE(frame.lines.empty());
    // Position 0 against range 0 counts as the bottom. This is what makes the view follow again
    // although the user had scrolled to 600.
    EXPECT_TRUE(view.atBottom());

    // The emptied view follows the new project's lines.
    addLines(20);
    view.onAppEvent(kAppEventLogLineAdded, nullptr);
    frame = view.paint(500, 130, measure);
    EXPECT_EQ(frame.vRange, 13 * 20 - 130 + 23);
    EXPECT_EQ(frame.visiblePosition, frame.vRange);
    EXPECT_EQ(frame.lines.back(), u"line 19");
}

TEST_F(ConsoleViewTest, ALogClearedWhileALineIsCopiedEndsThePaintsLines)
{
    addLines(50);
    ConsoleView view(log.get(), nullptr);
    view.userScrolledVertically(0);
    // The hook runs in the middle of the paint and replaces the log's content, which gives the
    // effect of a second thread at a fixed moment.
    log->onCopy = [this] {
        log->clearLog();
        addLines(2);
    };
    const ConsoleFrame frame = view.paint(500, 130, measure);
    // Counted 50, but only two lines were left to copy.
    EXPECT_EQ(frame.vRange, 13 * 50 - 130 + 23);
    ASSERT_EQ(frame.lines.size(), 2u);
    EXPECT_EQ(frame.lines[1], u"line 1");
    EXPECT_EQ(log->pointerReads, 0);
}

class ConsoleLogTest : public testing::TempFolderTest {
protected:
    ConsoleLogTest() : TempFolderTest("vm-console") {}
};

// The painter draws from its own copies while another thread clears and
// refills the log; each drawn line is one whole line of some generation.
TEST_F(ConsoleLogTest, LinesSurviveALogClearedByAnotherThread)
{
    Holder<ILogFile> log;
    ASSERT_EQ(createLogFile(log.put(), utf8ToUtf16(dir_.string()).c_str()), S_OK);
    for (int i = 0; i < 40; ++i)
        ASSERT_EQ(log->addLogLine(numbered("generation 0 line ", i).c_str()), S_OK);
    ConsoleView view(log.get(), nullptr);
    view.userScrolledVertically(0);
    const ConsoleFrame kept = view.paint(400, 200, measure);
    ASSERT_FALSE(kept.lines.empty());
    // A separate copy to compare with at the end: the kept frame must own its text and stay the
    // same through 200 clears.
    const std::vector<std::u16string> before = kept.lines;

    std::atomic<bool> done{false};
    // The writer touches only the log, and the view stays with the test thread. It captures locals
    // by reference, so it must be joined before they go out of scope.
    std::thread writer([&] {
        for (int generation = 1; generation <= 200; ++generation) {
            (void)log->clearLog();
            for (int i = 0; i < 40; ++i) {
                const std::u16string line = utf8ToUtf16("generation " + std::to_string(generation) + " line " +
                                                        std::to_string(i));
                (void)log->addLogLine(line.c_str());
            }
        }
        done.store(true);
    });
    int paints = 0;
    bool intact = true;
    // Paints at least ten times even if the writer finishes first. A paint that meets an empty log
    // has no lines to check and leaves intact as it is.
    while (!done.load() || paints < 10) {
        const ConsoleFrame frame = view.paint(400, 200, measure);
        for (const std::u16string& line : frame.lines)
            intact = intact && line.rfind(u"generation ", 0) == 0 && line.find(u" line ") != std::u16string::npos;
        ++paints;
    }
    writer.join();
    EXPECT_TRUE(intact);
    EXPECT_EQ(kept.lines, before);
}

class ConsoleJobTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(createProgressTracker(sink.put()), S_OK);
        // The cast holds because this factory makes a ProgressTracker. The raw pointer only
        // borrows the object; sink keeps it alive.
        tracker = static_cast<ProgressTracker*>(sink.get());
    }

    Holder<IProgressReportCallback> sink;
    ProgressTracker* tracker = nullptr;
};

TEST_F(ConsoleJobTest, TheInnermostNamedSectionIsTheJob)
{
    ConsoleView view(nullptr, tracker);
    int erasing = 0;
    view.setInvalidate([&](bool erase) { erasing += erase ? 1 : 0; });

    sink->BeginStage(kStageAligning, 1.0f);
    // No short name: the walk goes on outwards.
    sink->BeginStage(0x7FFF0001u, 1.0f);
    view.onAppEvent(kAppEventProcessingBegins, nullptr);
    ASSERT_TRUE(view.job());
    EXPECT_EQ(view.job()->kind, kStageAligning);
    EXPECT_EQ(view.job()->name, u"Aligning Images");
    EXPECT_EQ(erasing, 1);

    // The same job again: no repaint, and none until the next paint.
    view.onAppEvent(kAppEventProgress, nullptr);
    view.onAppEvent(kAppEventProcessingBegins, nullptr);
    EXPECT_EQ(erasing, 1);
    const ConsoleFrame frame = view.paint(300, 100, measure);
    ASSERT_TRUE(frame.job);
    EXPECT_FALSE(frame.jobText.empty());

    // Codes the console does not handle change nothing.
    sink->EndStage(S_OK, nullptr);
    sink->EndStage(S_OK, nullptr);
    view.onAppEvent(0x5031, nullptr);
    // Both stages have ended, but the job stays because 0x5031 does not make the view look at the
    // tracker. The progress event below does, finds no stage, and causes the second erasing
    // repaint.
    EXPECT_TRUE(view.job());
    view.onAppEvent(kAppEventProgress, nullptr);
    EXPECT_FALSE(view.job());
    EXPECT_EQ(erasing, 2);
}

TEST(ConsoleJobText, PercentAndRemainingTime)
{
    // Percentages are cut, not rounded: 0.505 gives 50 and 0.999 gives 99. The remaining time
    // appears from one second on, so 0.99 is left out and 1.0 is shown. The bar is one pixel wide
    // per percent.
    const struct {
        double progress;
        float remaining;
        const char16_t* text;
        std::int32_t bar;
    } cases[] = {
        {0.0, 0.0f, u"0% completed.", 0},
        {0.505, 0.99f, u"50% completed.", 50},
        {0.999, 1.0f, u"99% completed. Time remaining 1 seconds", 99},
        {0.25, 12.4f, u"25% completed. Time remaining 12 seconds", 25},
        {1.0, 0.0f, u"100% completed.", 100},
    };
    for (const auto& c : cases) {
        ConsoleJob job;
        job.progress = c.progress;
        job.remaining = c.remaining;
        EXPECT_EQ(consoleJobProgressText(job), c.text) << c.progress << " " << c.remaining;
        EXPECT_EQ(consoleJobBarWidth(c.progress), c.bar) << c.progress;
    }
}

TEST(ConsoleJobText, TheJobLinePartsFollowTheName)
{
    // The name starts at 5 + 17 = 22 and the box at 22 + 60 + 5 = 87. The bar begins one pixel
    // inside the box and is 42 pixels wide for 0.42, from 88 to 130.
    const ConsoleJobLayout layout = consoleJobLayout(5, 100, 60, 0.42);
    EXPECT_EQ(layout.nameLeft, 22);
    EXPECT_EQ(layout.outline, (ConsoleRect{87, 102, 189, 109}));
    EXPECT_EQ(layout.bar, (ConsoleRect{88, 103, 130, 109}));
    EXPECT_EQ(layout.textLeft, 87 + 108);
    // A full bar fills the box's inside.
    EXPECT_EQ(consoleJobLayout(5, 100, 60, 1.0).bar.right, layout.outline.right - 1);
}

// Counts whatever reaches it. The comma operator raises the count first and then yields the result
// code.
class NoInput final : public ClientInputDispatcher {
public:
    HRESULT onMouse(IUnknown*, std::uint32_t, std::int32_t, std::int32_t) override { return ++calls, S_OK; }
    HRESULT onWheel(IUnknown*, std::uint32_t, std::int32_t, std::int32_t, std::int32_t) override
    {
        return ++calls, S_OK;
    }
    HRESULT onKey(IUnknown*, std::uint32_t, std::uint32_t) override { return ++calls, E_ABORT; }
    int calls = 0;
};

TEST(ConsoleCompanions, SuggestsPanesByDimensionClassAndTakesNoInput)
{
    ConsoleView view(nullptr, nullptr);
    NoInput dispatcher;
    view.setInput(nullptr, &dispatcher);
    view.windowCreated();
    view.routeMouse(2, 1, 1);
    EXPECT_FALSE(view.routeKeyDown('A'));
    // A dispatcher is set and the window exists, yet neither the mouse nor the key call may reach
    // it.
    EXPECT_EQ(dispatcher.calls, 0);

    EXPECT_EQ(view.companionViewType(0), 0u);
    EXPECT_EQ(view.companionViewType(1), 5u);
    EXPECT_EQ(view.companionViewType(2), 10u);
    EXPECT_EQ(view.companionViewType(3), 0u);
    EXPECT_EQ(view.defaultCompanionViewType(), 16u);
}

} // namespace
} // namespace vm
