/*
 * Runs a ProcessingWindow on a hand-driven timer, a fake job status and a fake host, and at the
 * end reads a real progress tracker while another thread reports to it. Show and hide calls and
 * job events set the state, and animation ticks carry it on. A job that goes well passes from
 * opening (0) to running (1), its duration (2) and the fade (3). A failure or an abort enters at 9
 * or 10, rests at 11 and fades in 12; after either fade the window is destroyed. Painting belongs
 * to the sequence too, as it sets the opacity and allows the next repaint request.
 */
#include "applications/ui/notices/processing_window.h"

#include "applications/core/tasks/app_event_listener.h"
#include "applications/core/tasks/processing_notifications.h"
#include "platform/threading.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace vm {
namespace {

// The job that most tests follow. A different number in an end event is taken as another job,
// which the window treats differently on failure.
constexpr std::uint32_t kAligning = 0x10001;

class FakeStatus final : public IProcessingStatusSource {
public:
    double progressValue = 0;
    float remaining = 0;
    double elapsed = 83;
    // -1 means that no job runs; tests set it before they report the end of a job.
    std::int32_t kind = static_cast<std::int32_t>(kAligning);
    bool pausedFlag = false;
    bool cancel = false;
    int cancelRequests = 0;
    std::u16string failure;

    double progress() override { return progressValue; }
    float remainingSeconds() override { return remaining; }
    double elapsedSeconds() override { return elapsed; }
    std::int32_t runningJobKind() override { return kind; }
    bool paused() override { return pausedFlag; }
    void setPaused(bool paused) override { pausedFlag = paused; }
    bool cancelPending() override { return cancel; }
    void requestCancel() override
    {
        ++cancelRequests;
        // A cancel becomes pending only if a job runs. Nothing here clears it, so a test decides
        // when the job has given in.
        cancel = kind != -1;
    }
    void failureText(const SectionResult&, std::u16string& detail, std::int32_t& detailId) override
    {
        detail = failure;
        // The id is 0 when there is no text, so text and id agree on whether there is a detail.
        detailId = failure.empty() ? 0 : 7;
    }
};

class FakeHost final : public IProcessingWindowHost {
public:
    // The owner's rectangle, whether it is maximised, the area used if it is, and two heights that
    // are both added to the top of the window.
    OverlayOwnerGeometry geometry{{100, 50, 1300, 850}, false, {0, 0, 1920, 1040}, 23, 4};
    bool failCreate = false;
    bool ownerEnabled = true;
    bool exists = false;
    int creates = 0;
    int destroys = 0;
    int nudges = 0;
    std::vector<PaintRect> moves;
    std::vector<std::uint8_t> alphas;
    std::vector<PaintRect> invalidated; // empty rect: the whole window
    // The answer given to every question: 7 lets the job go on, 6 cancels it.
    std::int32_t answer = 7;
    std::vector<std::u16string> questions;

    OverlayOwnerGeometry ownerGeometry() const override { return geometry; }
    void setOwnerEnabled(bool enabled) override { ownerEnabled = enabled; }
    bool createWindow(const PaintRect&, const std::u16string&) override
    {
        // Attempts are counted before the outcome is known, so a failed creation shows up in the
        // count as well.
        ++creates;
        exists = !failCreate;
        return exists;
    }
    void destroyWindow() override
    {
        ++destroys;
        exists = false;
    }
    void moveWindow(const PaintRect& rect) override { moves.push_back(rect); }
    void setWindowText(const std::u16string&) override {}
    void setWindowAlpha(std::uint8_t alpha) override { alphas.push_back(alpha); }
    // The pointer may be null, which is stored as an empty rectangle, so one list holds both kinds
    // of request in order.
    void invalidate(const PaintRect* area) override { invalidated.push_back(area ? *area : PaintRect{}); }
    void useFont(IPaintContext&, ProcessingFont) override {}
    void nudgeOwnerInput() override { ++nudges; }
    std::int32_t askQuestion(const std::u16string& text, const std::u16string& caption) override
    {
        questions.push_back(caption + u"|" + text);
        return answer;
    }
    // A fixed time, so that no text depends on when the test runs.
    std::time_t wallClock() const override { return 1700000000; }
};

// The window is built from the addresses of the members above it, so it must stay the last: made
// after them and destroyed before them.
struct ProcessingWindowTest : ::testing::Test {
    ManualTimerHost timers;
    FakeStatus status;
    FakeHost host;
    ProcessingWindow window{&timers, &status, &host};

    void show(HRESULT code = 0, std::int32_t kind = static_cast<std::int32_t>(kAligning))
    {
        ASSERT_EQ(window.setProcessingWindowState(true, u"Aligning Images", code, kind, 0, nullptr), S_OK);
    }
    // Ticks the animation until the state changes (at most 3 s).
    void runUntilStateChanges()
    {
        // Goes one tick at a time and stops at the first change, so no state is skipped. It gives
        // no sign if nothing changes, so a test checks the state afterwards. It also stops when
        // the window is gone.
        const std::int32_t from = window.state();
        for (int i = 0; i < 100 && window.windowExists() && window.state() == from; ++i)
            timers.advance(ProcessingWindow::kAnimationIntervalMs);
    }
    // Fifteen ticks bring a shown window into the running state. A failed assertion leaves only
    // this helper.
    void showRunning()
    {
        show();
        runUntilStateChanges();
        ASSERT_EQ(window.state(), 1);
    }
    // Some tests call this just for its effects on the window: the opacity is passed to the host,
    // and a repaint that was already asked for may be asked for again.
    RecordingPaintContext painted()
    {
        RecordingPaintContext dc;
        window.paint(dc);
        return dc;
    }
    void progressEvent(double value)
    {
        // The event carries no data, so the window fetches the progress from the status; the value
        // has to be there before the event.
        status.progressValue = value;
        window.onProcessingEvent(kAppEventProgress, nullptr);
    }
    void clickButton(ProcessingButton button)
    {
        // A button that the present page lacks has an empty rectangle, so the check stops the
        // click from landing elsewhere. A disabled button still has its rectangle and can be
        // clicked.
        const PaintRect r = window.buttonRect(button);
        ASSERT_FALSE(r.empty());
        window.onLeftButtonDown(r.left + 5, r.top + 5);
        window.onLeftButtonUp(r.left + 5, r.top + 5);
    }
};

// The window spans the owner from edge to edge, centred in height, and the owner is disabled as
// long as the window blocks it.
TEST_F(ProcessingWindowTest, ShowPlacesTheWindowAcrossTheOwnerAndBlocksIt)
{
    show();
    EXPECT_TRUE(window.windowExists());
    EXPECT_EQ(window.state(), 0);
    EXPECT_FALSE(host.ownerEnabled);
    EXPECT_TRUE(window.processingWindowBlocks());
    EXPECT_TRUE(window.animationRunning());
    EXPECT_TRUE(window.clockRunning());
    // (50 + 850 - 240) / 2 + 4 + 23 + 1 = 358; 241 + 27 high.
    EXPECT_EQ(window.windowRect(), (PaintRect{100, 358, 1300, 358 + 268}));
    host.geometry.maximised = true;
    window.placeProcessingWindow();
    // Maximised, the work area takes the owner's place: (0 + 1040 - 240) / 2 + 4 + 23 + 1 = 428,
    // over the full 1920.
    EXPECT_EQ(host.moves.back(), (PaintRect{0, 428, 1920, 428 + 268}));
    // Fifteen ticks of 0.07 pass 1: running.
    timers.advance(14 * 30);
    EXPECT_EQ(window.state(), 0);
    // 14 ticks make 0.98, still opening; the fifteenth makes 1.05 and ends it.
    timers.advance(30);
    EXPECT_EQ(window.state(), 1);
    EXPECT_EQ(host.nudges, 1);
}

// If the window cannot be made, the owner must not stay disabled, since nothing would be left on
// screen to enable it again. Both timers have to stop too.
TEST_F(ProcessingWindowTest, FailedCreationLeavesTheOwnerUsable)
{
    host.failCreate = true;
    EXPECT_EQ(window.setProcessingWindowState(true, u"Aligning Images", 0, 0x10001, 0, nullptr), E_FAIL);
    EXPECT_FALSE(window.windowExists());
    EXPECT_TRUE(host.ownerEnabled);
    EXPECT_FALSE(window.processingWindowBlocks());
    EXPECT_FALSE(window.animationRunning());
    EXPECT_FALSE(window.clockRunning());
    EXPECT_EQ(timers.activeTimers(), 0u);
    // A later show tries again.
    host.failCreate = false;
    show();
    EXPECT_TRUE(window.windowExists());
    // The failed try counts as one; the second show makes a fresh attempt instead of taking the
    // window as present.
    EXPECT_EQ(host.creates, 2);
    EXPECT_FALSE(host.ownerEnabled);
}

TEST_F(ProcessingWindowTest, FailureShowOpensTheResultInItsColour)
{
    struct Case {
        HRESULT code;
        std::uint32_t background; // 0xRRGGBB
        bool aborted;
    };
    // Both an abort and a cancelled job count as aborted and share a colour; a real failure has
    // its own.
    const Case cases[] = {{E_FAIL, 0x400000, false}, {E_ABORT, 0x55A1FF, true}, {kJobCancelled, 0x55A1FF, true}};
    for (const Case& c : cases) {
        // Each case gets its own clock and host, so neither ticks nor calls carry over from the
        // case before.
        ManualTimerHost clock;
        FakeHost owner;
        ProcessingWindow failed(&clock, &status, &owner);
        // The show flag is false, yet the failing code opens the window in state 9: a failure is
        // shown even when a hide was asked for.
        ASSERT_EQ(failed.setProcessingWindowState(false, u"Aligning Images", c.code, 0x10001, 0, u"bad"), S_OK);
        EXPECT_EQ(failed.state(), 9) << std::hex << c.code;
        EXPECT_EQ(failed.aborted(), c.aborted);
        EXPECT_TRUE(failed.processingWindowBlocks());
        RecordingPaintContext dc;
        failed.paint(dc);
        ASSERT_FALSE(dc.calls().empty());
        EXPECT_EQ(dc.calls().front().rgb, c.background);
        for (int i = 0; i < 15; ++i)
            clock.advance(30);
        // An aborted result keeps its ticks, because a later one has to notice that the cancel is
        // over and start the fade. A plain failure needs no ticks until someone closes it.
        EXPECT_EQ(failed.state(), 11);
        // A failure's result stays until it is closed.
        EXPECT_EQ(failed.animationRunning(), c.aborted);
    }
}

TEST_F(ProcessingWindowTest, HideShowsTheDurationThenFades)
{
    // A very short job can end before the opening is complete, so the hide is tried from state 0
    // as well as from state 1. Both have to lead to the same page.
    for (bool fromRunning : {false, true}) {
        ManualTimerHost clock;
        FakeHost owner;
        FakeStatus job;
        ProcessingWindow w(&clock, &job, &owner);
        ASSERT_EQ(w.setProcessingWindowState(true, u"Aligning Images", 0, 0x10001, 0, nullptr), S_OK);
        if (fromRunning)
            clock.advance(15 * 30);
        ASSERT_EQ(w.state(), fromRunning ? 1 : 0);
        SectionResult end{0, kAligning, 0, 0, nullptr, 83.0};
        // The job is gone from the status before its end is reported, and the hide comes last. The
        // event brings the duration, 83 seconds, which is shown as 1:23.
        job.kind = -1;
        w.onProcessingEvent(kAppEventProcessingEnds, &end);
        ASSERT_EQ(w.setProcessingWindowState(false, nullptr, 0, 0x10001, 0, nullptr), S_OK);
        EXPECT_EQ(w.state(), 2);
        // The owner is usable again as soon as the duration shows, not only after the fade.
        EXPECT_FALSE(w.processingWindowBlocks());
        EXPECT_TRUE(owner.ownerEnabled);
        EXPECT_EQ(w.lineText(), u"finished in 1:23") << "from state " << fromRunning;
        // The page stays for about two seconds: 66 ticks of 30 ms make 1980, still short of it,
        // and the next tick at 2010 starts the fade.
        clock.advance(1980);
        EXPECT_EQ(w.state(), 2);
        clock.advance(30);
        EXPECT_EQ(w.state(), 3);
        for (int i = 0; i < 20 && w.windowExists(); ++i)
            clock.advance(30);
        EXPECT_FALSE(w.windowExists());
        EXPECT_TRUE(owner.ownerEnabled);
        // Exactly one destroy and no timer left: a tick after the end would otherwise act on a
        // window that is gone.
        EXPECT_EQ(owner.destroys, 1);
        EXPECT_EQ(clock.activeTimers(), 0u);
    }
}

// A new job during the two seconds of the duration page takes over the window that is there. The
// state goes straight back to 1 without a second opening, and the owner is blocked again.
TEST_F(ProcessingWindowTest, AJobBegunWhileTheLastOnesDurationShowsKeepsTheWindowUp)
{
    showRunning();
    SectionResult end{0, kAligning, 0, 0, nullptr, 3.0};
    status.kind = -1;
    window.onProcessingEvent(kAppEventProcessingEnds, &end);
    ASSERT_EQ(window.setProcessingWindowState(false, nullptr, 0, 0x10001, 0, nullptr), S_OK);
    ASSERT_EQ(window.state(), 2);
    status.kind = 0x10001;
    ASSERT_EQ(window.setProcessingWindowState(true, u"Aligning Images", 0, 0x10001, 0, nullptr), S_OK);
    EXPECT_EQ(window.state(), 1);
    EXPECT_TRUE(window.processingWindowBlocks());
    EXPECT_FALSE(host.ownerEnabled);
    // Long after the finished page would have faded, the window still
    // shows the running job.
    timers.advance(5000);
    EXPECT_TRUE(window.windowExists());
    EXPECT_EQ(window.state(), 1);
    EXPECT_TRUE(window.processingWindowBlocks());
}

// Steps of 0.004 are dropped, neither stored nor drawn; steps of 0.006 count in both directions,
// so progress may also fall.
TEST_F(ProcessingWindowTest, OnlyAProgressStepAboveTheThresholdRepaintsTheTimeText)
{
    showRunning();
    progressEvent(0.5);
    (void)painted();
    struct Case {
        double step;
        bool repainted;
    };
    for (const Case c : {Case{0.004, false}, Case{0.006, true}, Case{-0.006, true}}) {
        (void)painted();
        // Measured from the value the window kept, not from the last one sent, because a dropped
        // step leaves the old value in place.
        const double base = window.progress();
        host.invalidated.clear();
        progressEvent(base + c.step);
        const bool sawTimeText = !host.invalidated.empty() && host.invalidated.back() == window.timeTextRect();
        EXPECT_EQ(sawTimeText, c.repainted) << c.step;
        // The window keeps a float. Casting the base back gives that very float, so the comparison
        // is exact.
        EXPECT_EQ(window.progress() != static_cast<float>(base), c.repainted) << c.step;
    }
    // Until the next paint the rectangle is asked for once.
    (void)painted();
    host.invalidated.clear();
    progressEvent(0.7);
    progressEvent(0.8);
    // The second event changes the progress but finds a request still open, so it adds none; the
    // coming paint shows the newest value anyway.
    EXPECT_EQ(host.invalidated.size(), 1u);
    // The text sits around the middle of the 1200 wide window: 600 less 160 and plus 160.
    EXPECT_EQ(window.timeTextRect(), (PaintRect{600 - 140 - 20, 120, 600 + 140 + 20, 172}));
}

TEST_F(ProcessingWindowTest, TheLineShowsTheEstimateOnlyWhenItMeansSomething)
{
    showRunning();
    struct Case {
        double progress;
        float remaining;
        bool paused;
        bool estimate;
        const char16_t* start;
    };
    // No estimate is shown with half a second left or with less than one percent done. A pause
    // replaces the whole line. The total comes from the 83 seconds of the fake status.
    const Case cases[] = {{0.5, 0.5f, false, false, u"total 1:23"},
                          {0.009, 100.0f, false, false, u"total 1:23"},
                          {0.5, 100.0f, false, true, u"total 1:23 | finish estimation "},
                          {0.5, 100.0f, true, false, u"processing is paused"}};
    for (const Case& c : cases) {
        status.remaining = c.remaining;
        status.pausedFlag = c.paused;
        // When the window already holds the value, another one is sent first, so that the next
        // event is a real step and not one dropped as too small.
        progressEvent(c.progress == window.progress() ? c.progress + 0.1 : c.progress);
        progressEvent(c.progress);
        const std::u16string line = window.lineText();
        // A search backwards from position 0 can match only at the start. This prefix alone does
        // not rule out an estimate after it, hence the second check.
        EXPECT_EQ(line.rfind(c.start, 0), 0u)
            << c.progress << " " << c.remaining << " " << std::string(line.begin(), line.end());
        EXPECT_EQ(line.find(u"finish estimation") != std::u16string::npos, c.estimate);
        const auto texts = painted().callsOf(RecordingPaintContext::CallKind::Text);
        ASSERT_GE(texts.size(), 2u);
        EXPECT_EQ(texts[0].text, u"Aligning Images");
        EXPECT_EQ(texts[1].text, line);
    }
}

TEST_F(ProcessingWindowTest, ThePauseOnlyJobLetsOnlyPauseReact)
{
    // The status and the show call name the same job, as they would for a job that is really
    // running.
    status.kind = kPauseOnlyJobKind;
    show(0, kPauseOnlyJobKind);
    runUntilStateChanges();
    ASSERT_EQ(window.buttonMask(), 4u);
    // The fills are taken once before any click, so the colours are those of the untouched
    // buttons.
    const auto fills = painted().callsOf(RecordingPaintContext::CallKind::Fill);
    auto fillAt = [&](ProcessingButton b) {
        for (const auto& call : fills)
            if (call.rect == window.buttonRect(b))
                return call.rgb;
        // No 24-bit colour equals this value, so a button that was not painted fails the
        // comparison.
        return 0xFFFFFFFFu;
    };
    EXPECT_EQ(fillAt(ProcessingButton::Abort), 0xC0C0C0u);
    EXPECT_EQ(fillAt(ProcessingButton::Minimise), 0xC0C0C0u);
    EXPECT_EQ(fillAt(ProcessingButton::Pause), 0x55A1FFu);
    clickButton(ProcessingButton::Abort);
    clickButton(ProcessingButton::Minimise);
    // The click on the greyed abort button asks nothing, and the one on minimise leaves the state
    // at 1.
    EXPECT_TRUE(host.questions.empty());
    EXPECT_EQ(window.state(), 1);
    clickButton(ProcessingButton::Pause);
    EXPECT_TRUE(status.pausedFlag);
    clickButton(ProcessingButton::Pause);
    EXPECT_FALSE(status.pausedFlag);
}

TEST_F(ProcessingWindowTest, HoverBitsFollowTheButtonsAndPauseInvertsWhilePaused)
{
    showRunning();
    (void)painted();
    const PaintRect abort = window.buttonRect(ProcessingButton::Abort);
    // Placed from the lower right corner of the 1200 by 268 window, 95 wide and 40 high: the
    // button runs from 1079, 156 to 1174, 196.
    EXPECT_EQ(abort, (PaintRect{1200 - 121, 268 - 112, 1200 - 121 + 95, 268 - 112 + 40}));
    window.onMouseMove(abort.left + 1, abort.top + 1, false);
    EXPECT_EQ(window.hoverBits(), 0x8u);
    window.onMouseMove(abort.left + 1, abort.top + 1, true);
    // With the mouse button held the pressed bit 0x4 joins the 0x8 of the abort button. Pause has
    // 0x2, and a point outside clears them all.
    EXPECT_EQ(window.hoverBits(), 0xCu);
    const PaintRect pause = window.buttonRect(ProcessingButton::Pause);
    // The left and top edges belong to the button, so its very corner already counts.
    window.onMouseMove(pause.left, pause.top, false);
    EXPECT_EQ(window.hoverBits(), 0x2u);
    window.onMouseMove(0, 0, false);
    EXPECT_EQ(window.hoverBits(), 0u);
    // Paused, the untouched pause button looks pressed (page colour less 48).
    status.pausedFlag = true;
    // No event is sent: painting asks the status itself whether the job is paused.
    const auto fills = painted().callsOf(RecordingPaintContext::CallKind::Fill);
    bool found = false;
    for (const auto& call : fills)
        if (call.rect == pause) {
            found = true;
            // 48 is 0x30, taken from each part of 0x55A1FF: 0x55 becomes 0x25, 0xA1 becomes 0x71
            // and 0xFF becomes 0xCF.
            EXPECT_EQ(call.rgb, 0x2571CFu);
        }
    EXPECT_TRUE(found);
}

// After a no, neither state nor result changes. After a yes, the window turns to its result page
// at once, while the job itself has only been asked to stop.
TEST_F(ProcessingWindowTest, AbortAsksAndOnlyYesCancels)
{
    showRunning();
    host.answer = 7;
    clickButton(ProcessingButton::Abort);
    ASSERT_EQ(host.questions.size(), 1u);
    EXPECT_EQ(host.questions[0], u"Processing...|Do you really want to abort calculations?");
    EXPECT_EQ(window.state(), 1);
    EXPECT_EQ(window.result(), 0);
    EXPECT_EQ(status.cancelRequests, 0);

    host.answer = 6;
    clickButton(ProcessingButton::Abort);
    EXPECT_EQ(window.state(), 10);
    // Set by the window itself when the answer is yes, before the job has reported any end.
    EXPECT_EQ(window.result(), E_ABORT);
    EXPECT_TRUE(window.aborted());
    EXPECT_EQ(status.cancelRequests, 1);
    runUntilStateChanges();
    EXPECT_EQ(window.state(), 11);
    EXPECT_EQ(window.lineText(), u"aborting process...");
    // The result stays while the cancel is pending, then fades.
    timers.advance(300);
    // Ten ticks change nothing, because the fake job still has its cancel pending. The first tick
    // after it is cleared starts the fade.
    EXPECT_EQ(window.state(), 11);
    status.cancel = false;
    timers.advance(30);
    EXPECT_EQ(window.state(), 12);
    // The block is lifted at the start of the fade, so the owner need not wait for the window to
    // go.
    EXPECT_FALSE(window.processingWindowBlocks());
    runUntilStateChanges();
    EXPECT_FALSE(window.windowExists());
    EXPECT_TRUE(host.ownerEnabled);
}

TEST_F(ProcessingWindowTest, EscapeDependsOnTheState)
{
    struct Case {
        std::int32_t state;
        std::int32_t after; // -1: closed
    };
    // Escape is ignored during the opening, fades a running window, closes the duration page at
    // once without a fade, and fades a result.
    for (const Case c : {Case{0, 0}, Case{1, 3}, Case{2, -1}, Case{11, 12}}) {
        ManualTimerHost clock;
        FakeHost owner;
        FakeStatus job;
        ProcessingWindow w(&clock, &job, &owner);
        const HRESULT code = c.state == 11 ? E_FAIL : 0;
        ASSERT_EQ(w.setProcessingWindowState(true, u"Job", code, 0x10001, 0, nullptr), S_OK);
        // State 2 is not reached by ticks alone: the loop then runs out in state 1, and the hide
        // below leads on to 2. For state 0 no tick passes at all.
        for (int i = 0; i < 40 && w.state() != c.state && w.state() != 11; ++i)
            clock.advance(30);
        if (c.state == 2)
            (void)w.setProcessingWindowState(false, nullptr, 0, 0x10001, 0, nullptr);
        ASSERT_EQ(w.state(), c.state);
        w.onEscape();
        // The state is looked at only while the window exists; -1 stands for a window that is
        // gone.
        EXPECT_EQ(w.windowExists() ? w.state() : -1, c.after) << "from " << c.state;
    }
}

// The end event of the followed job only stores the code and leaves the page as it is. The show
// call that comes after it brings the detail text and turns the window to the result, starting at
// 9.
TEST_F(ProcessingWindowTest, TheFollowedJobsFailureWaitsForItsShow)
{
    showRunning();
    const SectionResult end{E_FAIL, kAligning, 0, 0, nullptr, 12.0};
    window.onProcessingEvent(kAppEventProcessingEnds, &end);
    EXPECT_EQ(window.state(), 1);
    EXPECT_EQ(window.result(), E_FAIL);
    ASSERT_EQ(window.setProcessingWindowState(true, u"Aligning Images", E_FAIL, 0x10001, 3, u"why"), S_OK);
    EXPECT_EQ(window.state(), 9);
    EXPECT_EQ(window.detail(), u"why");
    runUntilStateChanges();
    EXPECT_EQ(window.state(), 11);
    EXPECT_FALSE(window.animationRunning());
}

// No show call is awaited for a job the window does not follow, so the event itself leads to state
// 10 and the detail is fetched from the status.
TEST_F(ProcessingWindowTest, AnotherJobsFailureTurnsTheRunningWindowIntoItsResult)
{
    showRunning();
    status.failure = u"line one\nline two";
    const SectionResult other{E_FAIL, 0x10002, 0, 0, nullptr, 1.0};
    window.onProcessingEvent(kAppEventProcessingEnds, &other);
    EXPECT_EQ(window.state(), 10);
    runUntilStateChanges();
    ASSERT_EQ(window.state(), 11);
    const auto texts = painted().callsOf(RecordingPaintContext::CallKind::Text);
    ASSERT_GE(texts.size(), 4u);
    EXPECT_EQ(texts[0].rgb, 0xFFA155u); // orange title
    EXPECT_EQ(texts[1].rect.top, 141);
    EXPECT_EQ(texts[2].text, u"line one");
    // The detail is split at the line break and drawn as separate texts; its first line is 27
    // pixels below the text at 141.
    EXPECT_EQ(texts[2].rect.top, 168);
    EXPECT_EQ(texts[3].text, u"line two");
    // The result page has a close button in place of the running page's minimise button.
    EXPECT_FALSE(window.buttonRect(ProcessingButton::Close).empty());
    EXPECT_TRUE(window.buttonRect(ProcessingButton::Minimise).empty());
    clickButton(ProcessingButton::Close);
    EXPECT_EQ(window.state(), 12);
    // A failure's result rests without ticks, so closing has to start the animation again or the
    // fade would never move.
    EXPECT_TRUE(window.animationRunning());
}

TEST_F(ProcessingWindowTest, OpacityFollowsTheSquaredFraction)
{
    show();
    // Tick 10: fraction 0.7, a = 0.49: a × 120 without content.
    timers.advance(10 * 30);
    const auto dc = painted();
    // Computed from the window's own fraction, since ten added float steps need not give exactly
    // 0.7. About 58.8 is cut to 58, not rounded.
    EXPECT_EQ(window.currentAlpha(), static_cast<std::uint8_t>(window.fraction() * window.fraction() * 120.0f));
    // The texts stay away until the window is fully open, so only the background is seen growing
    // in.
    EXPECT_TRUE(dc.callsOf(RecordingPaintContext::CallKind::Text).empty());
    runUntilStateChanges();
    (void)painted();
    EXPECT_EQ(window.currentAlpha(), 200);
    // A second paint at the same opacity must not call the host again; only a change is passed on.
    const std::size_t changes = host.alphas.size();
    (void)painted();
    EXPECT_EQ(host.alphas.size(), changes);
}

// The window reads the tracker's flags on the user-interface thread while
// the processing thread sets them.
TEST(TrackerProcessingSourceTest, ReadsTheFlagsWhileAWorkerReports)
{
    Holder<IProgressReportCallback> sink;
    ASSERT_EQ(createProgressTracker(sink.put()), S_OK);
    auto* tracker = static_cast<ProgressTracker*>(sink.get());
    TrackerProcessingSource source(tracker);
    // Before any stage has begun the source reports no job.
    EXPECT_EQ(source.runningJobKind(), -1);
    Event started(true);
    std::atomic<bool> stop{false};
    std::thread worker([&] {
        tracker->BeginStage(kAligning, 1.0f);
        started.set();
        // The count wraps at 1000, so the reported share runs from 0 to 0.999 and falls back to 0:
        // the reader sees changing values that stay within 0 and 1.
        for (std::uint32_t i = 0; !stop.load(); i = (i + 1) % 1000) {
            (void)tracker->ReportProgress(i, 1000);
            (void)tracker->IsCancelled();
        }
        tracker->EndStage(S_OK, nullptr);
    });
    (void)started.wait(kInfiniteWait);
    // The worker has signalled that its stage is open, and it closes it only after the stop flag,
    // so the job kind has to stay the same through the whole loop. Until the join below only
    // non-fatal checks are used: leaving early would destroy a joinable thread, which ends the
    // program.
    for (int i = 0; i < 2000; ++i) {
        const double p = source.progress();
        EXPECT_GE(p, 0.0);
        EXPECT_LE(p, 1.0);
        (void)source.remainingSeconds();
        (void)source.cancelPending();
        (void)source.paused();
        EXPECT_EQ(source.runningJobKind(), static_cast<std::int32_t>(kAligning));
    }
    // Asked for while the stage is open, so the cancel stays pending until the worker ends the
    // stage.
    source.requestCancel();
    EXPECT_TRUE(source.cancelPending());
    stop.store(true);
    // The join has to come before the last two checks: only then is it certain that the stage has
    // ended, which clears both the job kind and the cancel.
    worker.join();
    EXPECT_EQ(source.runningJobKind(), -1);
    EXPECT_FALSE(source.cancelPending());
}

} // namespace
} // namespace vm
