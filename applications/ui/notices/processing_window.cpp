/*
 * Runs a numbered state machine that fades a progress band in, follows a job and fades out again.
 * Job events and `setProcessingWindowState` feed it from outside, mouse and Escape from the user,
 * and a 30 ms timer carries each fade to its end. `enterState` restarts `fraction_`, and `look`
 * and `page` turn state and fraction into opacity, colour and content when `paint` runs. `paint`
 * also writes back what later input and repaints rely on: the mask of usable buttons and the width
 * of the text line. `result_` and `aborted_` tie it together, since a negative result steers the
 * window to the failure page and an abort keeps that page up until the tracker drops its cancel
 * flag.
 */
#include "applications/ui/notices/processing_window.h"

#include "applications/app/members/job_texts.h"
#include "applications/core/localisation/localized_string.h"
#include "applications/core/tasks/app_event_listener.h"
#include "applications/core/tasks/processing_notifications.h"
#include "applications/core/templates/message_template.h"
#include "applications/ui/time_texts.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace vm {

namespace {

// The window's colours, device words as the drawing tables give them,
// converted once.
constexpr std::uint32_t kBlue = deviceColourToRgb(0xFFA155);
constexpr std::uint32_t kDarkRed = deviceColourToRgb(0x40);
constexpr std::uint32_t kOrange = deviceColourToRgb(0x55A1FF);
constexpr std::uint32_t kGrey = deviceColourToRgb(0x808080);
// White and black read the same in either byte order, so they need no conversion.
constexpr std::uint32_t kWhite = 0xFFFFFF;
constexpr std::uint32_t kBlack = 0;
constexpr std::uint32_t kPlainButtonText = deviceColourToRgb(0x303030);
constexpr std::uint32_t kActiveButtonText = deviceColourToRgb(0x202020);

// Ids of localised texts. 4954 to 4956 are templates whose named values `lineText` fills in; the
// others are plain texts read through `loadText` with an English fallback.
constexpr std::uint32_t kPausedText = 4953;
constexpr std::uint32_t kTotalText = 4954;
constexpr std::uint32_t kTotalAndEstimateText = 4955;
constexpr std::uint32_t kFinishedText = 4956;
constexpr std::uint32_t kAbortingText = 4957;
constexpr std::uint32_t kPauseText = 4960;
constexpr std::uint32_t kAbortText = 4961;
constexpr std::uint32_t kMinimiseText = 4962;
constexpr std::uint32_t kCloseText = 4963;
constexpr std::uint32_t kProcessingTitle = 6002;
constexpr std::uint32_t kAbortQuestion = 6007;

// Layout in client coordinates, measured from the top of the band unless a comment says otherwise.
constexpr std::int32_t kTitleTop = 65;
constexpr std::int32_t kLineTop = 150;
constexpr std::int32_t kDetailGap = 27;
constexpr std::int32_t kButtonWidth = 95;
constexpr std::int32_t kButtonHeight = 40;
// Measured from the right edge to the button's left side: 121 less the 95 of width leaves 26 free.
constexpr std::int32_t kButtonRightInset = 121;
constexpr std::int32_t kTimeTextWidth = 280;
// The strip from 120 to 172 covers both the bar (122 to 130) and the text line at 150, so one
// partial repaint refreshes the two together.
constexpr std::int32_t kTimeTextTop = 120;
constexpr std::int32_t kTimeTextBottom = 172;
constexpr std::int32_t kTimeTextMargin = 20;
// An offset to the left of the centre, not a coordinate. The frame is 282 wide, which leaves 280
// for the fill inside a border of one unit on each side.
constexpr std::int32_t kBarLeft = 140;
constexpr std::int32_t kBarTop = 122;
constexpr std::int32_t kBarWidth = 282;
constexpr std::int32_t kBarInner = 280;
constexpr std::int32_t kBarHeight = 6;

// Both codes count as an abort, which picks the blue page and the Minimise button instead of the
// dark red page and Close.
constexpr bool isCancel(HRESULT code) { return code == E_ABORT || code == kJobCancelled; }

std::u16string loadText(std::uint32_t id, const char16_t* fallback)
{
    // The returned text may lie in this local buffer, so it is copied into a string before the
    // function returns; null becomes an empty string.
    char16_t buffer[1024];
    const char16_t* text = loadLocalizedStringBuffer(id, buffer, std::size(buffer), fallback);
    return text ? std::u16string(text) : std::u16string();
}

// Shift 16 takes red, 8 green and 0 blue out of 0xRRGGBB.
std::uint32_t channel(std::uint32_t rgb, int shift) { return (rgb >> shift) & 0xFFu; }

// Does not mask: a channel above 255 would spill into its neighbour, so callers must keep each
// within 0 to 255.
std::uint32_t makeRgb(std::uint32_t r, std::uint32_t g, std::uint32_t b) { return (r << 16) | (g << 8) | b; }

// Each channel lowered by `lower` (not below 0), then scaled by opacity/255.
std::uint32_t buttonColour(std::uint32_t rgb, std::uint32_t lower, std::uint32_t opacity)
{
    // The comparison comes before the subtraction because the values are unsigned and would wrap
    // below zero. A channel of 255 lowered by 48 at opacity 100 gives 207 * 100 / 255 = 81.
    auto one = [&](int shift) {
        const std::uint32_t c = channel(rgb, shift);
        return (c > lower ? c - lower : 0u) * opacity / 255u;
    };
    return makeRgb(one(16), one(8), one(0));
}

// A per-channel blend: `from` with weight 1 - a, `to` with weight a.
std::uint32_t blendColour(std::uint32_t from, std::uint32_t to, float a)
{
    auto one = [&](int shift) {
        const float c = static_cast<float>(channel(from, shift)) * (1.0f - a) +
                        static_cast<float>(channel(to, shift)) * a;
        // Clamped before the cast, as converting a float outside the target's range is undefined;
        // the fraction is cut off, not rounded.
        return static_cast<std::uint32_t>(std::clamp(c, 0.0f, 255.0f));
    };
    return makeRgb(one(16), one(8), one(0));
}

float blend(float from, float to, float t) { return from + (to - from) * std::clamp(t, 0.0f, 1.0f); }

// Spans the full width, so horizontal centring is left to the Centre alignment of the draw call.
PaintRect centredLine(std::int32_t width, std::int32_t top, std::int32_t height)
{
    return {0, top, width, top + height};
}

} // namespace

// ---- the tracker's source ----

double TrackerProcessingSource::progress() { return tracker_ ? tracker_->combinedProgress() : 0.0; }

float TrackerProcessingSource::remainingSeconds()
{
    // Zero stands for no estimate; `lineText` drops the expected end for anything under one
    // second.
    if (!tracker_ || tracker_->runningStages() == 0)
        return 0.0f;
    double ignored = 0;
    return tracker_->estimateRemainingTime(0, &ignored);
}

double TrackerProcessingSource::elapsedSeconds() { return tracker_ ? tracker_->GetElapsedSeconds() : 0.0; }

std::int32_t TrackerProcessingSource::runningJobKind()
{
    // Stage 0 is the outermost one. -1 is the answer for an idle tracker, and the window compares
    // against it to learn whether work is still running.
    if (!tracker_ || tracker_->runningStages() == 0)
        return -1;
    return static_cast<std::int32_t>(tracker_->stageCodeAt(0));
}

bool TrackerProcessingSource::paused() { return tracker_ && tracker_->pauseRequested(); }

void TrackerProcessingSource::setPaused(bool paused)
{
    if (tracker_)
        tracker_->setPauseRequested(paused);
}

bool TrackerProcessingSource::cancelPending() { return tracker_ && tracker_->abortRequested(); }

void TrackerProcessingSource::requestCancel()
{
    if (tracker_)
        (void)tracker_->requestCancel();
}

// Ignores the record and takes the text from the tracker itself. Both outputs are cleared first,
// and the id is set only together with a non-empty text, so a caller never gets an id without
// words.
void TrackerProcessingSource::failureText(const SectionResult&, std::u16string& detail, std::int32_t& detailId)
{
    detail.clear();
    detailId = 0;
    if (!tracker_)
        return;
    Holder<IString> text;
    if (SUCCEEDED(tracker_->GetErrorText(text.put())) && text) {
        if (const char16_t* chars = stringText(text.get()); chars && *chars) {
            detail = chars;
            detailId = tracker_->GetErrorCode();
        }
    }
}

// ---- the window ----

ProcessingWindow::ProcessingWindow(ITimerHost* timers, IProcessingStatusSource* status, IProcessingWindowHost* host)
    : timers_(timers), status_(status), host_(host)
{
}

// Both timer callbacks capture `this`, so neither timer may outlive the object.
ProcessingWindow::~ProcessingWindow()
{
    stopAnimation();
    if (clockTimer_)
        timers_->stopTimer(clockTimer_);
    clockTimer_ = 0;
}

PaintSize ProcessingWindow::clientSize() const { return {rect_.width(), rect_.height()}; }

PaintRect ProcessingWindow::windowRect() const { return rect_; }

// Centres the band on the owner's frame, or on the work area when maximised, at the full width of
// either. With top 100, bottom 900 and 31 for caption and sizing frame, the top is (1000 - 240) /
// 2 + 31 + 1 = 412 and the bottom 412 + 241 + 31 = 684. `rect_` is updated even without a window,
// because `createWindow` needs it beforehand.
void ProcessingWindow::placeProcessingWindow()
{
    const OverlayOwnerGeometry owner = host_->ownerGeometry();
    const PaintRect frame = owner.maximised ? owner.workArea : owner.frame;
    const std::int32_t extra = owner.sizingFrameHeight + owner.captionHeight;
    const std::int32_t top = (frame.top + frame.bottom - 240) / 2 + extra + 1;
    rect_ = {frame.left, top, frame.right, top + kBaseHeight + extra};
    if (exists_)
        host_->moveWindow(rect_);
}

HRESULT ProcessingWindow::setProcessingWindowState(bool show, const char16_t* title, HRESULT resultCode,
                                                   std::int32_t jobKind, std::int32_t detailId, const char16_t* detail)
{
    // Only a negative code is stored in `result_`; a success code leaves an earlier failure
    // standing until `onProcessingBegins` clears it. A failure also overrides `show`, so that it
    // gets displayed even when the caller asks to hide.
    aborted_ = isCancel(resultCode);
    if (resultCode < 0) {
        result_ = resultCode;
        detail_ = detail ? detail : u"";
        // Keeps the rule that an id goes only with a text.
        detailId_ = detail_.empty() ? 0 : detailId;
        show = true;
    }
    followedKind_ = jobKind;
    blocks_ = show;
    buttonMask_ = jobKind == kPauseOnlyJobKind ? 4u : 7u;
    if (!show) {
        if (!exists_)
            return S_OK;
        // Hiding an appearing or running window leads to the finished page first. States 2, 9 and
        // 11 are left to run their course, and the remaining ones (3, 10, 12) close at once.
        if (state_ == 0 || state_ == 1)
            enterState(2);
        else if (state_ != 2 && state_ != 9 && state_ != 11)
            closeWindow();
        return S_OK;
    }
    // 9 brings in a failure page, 0 a fresh running page. For a window already up the choice is
    // refined below: a success in state 1 stays in 1, and a failure in state 10 or 11 stays there
    // instead of fading in again.
    std::int32_t target = result_ < 0 ? 9 : 0;
    const std::u16string text = title && *title ? std::u16string(title) : loadText(kProcessingTitle, u"Processing...");
    if (exists_) {
        title_ = text;
        host_->setWindowText(title_);
        // A window already up keeps its page. A job that begins while the
        // last one's duration still shows takes the window over as it is:
        // kept in that state, it would fade out and leave the frame
        // usable while the new job runs.
        if (result_ < 0 ? (state_ == 10 || state_ == 11) : state_ == 1)
            target = state_;
        else if (result_ >= 0 && state_ == 2)
            target = 1;
    } else {
        title_ = text;
        // Creation passes through state 0 with alpha 0; the `enterState` below then sets the real
        // target, for instance 9 for a failure.
        if (!createWindow(target))
            return E_FAIL;
    }
    enterState(target);
    return S_OK;
}

bool ProcessingWindow::createWindow(std::int32_t target)
{
    // Kept so that a failed creation can put the state back.
    const std::int32_t previous = state_;
    state_ = target;
    // `exists_` is still false here, so this only computes the rectangle and moves nothing.
    placeProcessingWindow();
    host_->setOwnerEnabled(false);
    if (!host_->createWindow(rect_, title_)) {
        // The window never came: the owner is usable again and nothing
        // waits for a window that does not exist.
        state_ = previous;
        blocks_ = false;
        host_->setOwnerEnabled(true);
        return false;
    }
    exists_ = true;
    // Must match the alpha given to the host, because `paint` calls `setWindowAlpha` only when the
    // wanted opacity differs from this value.
    currentAlpha_ = 0;
    host_->setWindowAlpha(0);
    hoverBits_ = 0;
    captured_ = false;
    // A repaint still owed to an earlier window will not arrive, and a flag left set would hold
    // back partial repaints of the new one.
    textRectPending_ = false;
    enterState(0);
    startAnimation();
    if (!clockTimer_)
        clockTimer_ = timers_->startTimer(kClockIntervalMs, true, [this] { onClockTimer(); });
    return true;
}

// Starts a state from its beginning: the fade fraction and the start time are reset, the owner is
// blocked or freed, and the band is placed anew in case the owner has moved. Entering the current
// state again therefore restarts its animation.
void ProcessingWindow::enterState(std::int32_t state)
{
    state_ = state;
    fraction_ = 0.0f;
    stateStart_ = timers_->nowMs();
    blocks_ = state != 2 && state != 3 && state != 12;
    // The main window is usable while the window no longer blocks it (the
    // finished state and the fades), and blocked again by a new job.
    if (exists_)
        host_->setOwnerEnabled(!blocks_);
    placeProcessingWindow();
    // A shown failure has nothing left to animate. After an abort the timer is kept, because
    // `onAnimationTimer` uses it to watch for the cancel flag to drop. State 1 neither starts nor
    // stops it: a timer still running stops itself once the fraction runs out.
    if (state == 11 && !aborted_)
        stopAnimation();
    else if (state != 1 && state != 11)
        startAnimation();
}

void ProcessingWindow::startAnimation()
{
    // A second call is harmless: a running timer is kept, so the fade speed never doubles.
    if (!animationTimer_)
        animationTimer_ = timers_->startTimer(kAnimationIntervalMs, true, [this] { onAnimationTimer(); });
}

void ProcessingWindow::stopAnimation()
{
    if (animationTimer_)
        timers_->stopTimer(animationTimer_);
    animationTimer_ = 0;
}

// Leaves `state_` as it was, so `exists_` and not the state tells whether there is a window.
void ProcessingWindow::closeWindow()
{
    stopAnimation();
    if (clockTimer_)
        timers_->stopTimer(clockTimer_);
    clockTimer_ = 0;
    blocks_ = false;
    if (captured_)
        host_->releaseCapture();
    captured_ = false;
    hoverBits_ = 0;
    // The owner is enabled before the window is destroyed, because on Windows a disabled owner
    // cannot take the activation back.
    host_->setOwnerEnabled(true);
    if (exists_) {
        // Cleared before the host call, so anything that call triggers in this object already sees
        // no window.
        exists_ = false;
        host_->destroyWindow();
    }
}

void ProcessingWindow::invalidateAll()
{
    if (exists_)
        host_->invalidate(nullptr);
}

// Uses the width of the last painted line, at least 280, plus 20 on each side for a text that
// grows between repaints. For a client width of 1000 and a line of 400 this gives 280 to 720.
PaintRect ProcessingWindow::timeTextRect() const
{
    const std::int32_t width = std::max<std::int32_t>(kTimeTextWidth, static_cast<std::int32_t>(textWidth_));
    const std::int32_t centre = rect_.width() / 2;
    const std::int32_t left = centre - width / 2 - kTimeTextMargin;
    return {left, kTimeTextTop, left + width + 2 * kTimeTextMargin, kTimeTextBottom};
}

void ProcessingWindow::invalidateTimeText()
{
    // One request is enough until `paint` clears the flag, so progress events arriving in quick
    // succession do not pile up repaints.
    if (!exists_ || textRectPending_)
        return;
    textRectPending_ = true;
    const PaintRect area = timeTextRect();
    host_->invalidate(&area);
}

void ProcessingWindow::onClockTimer()
{
    // Only the running page shows a time that moves on by itself; the fades already repaint on
    // each animation tick.
    if (state_ == 1)
        invalidateTimeText();
}

// Adds 0.07 per 30 ms tick, so a fade reaches 0.98 after 14 ticks and the 15th, at about 450 ms,
// makes the transition.
void ProcessingWindow::onAnimationTimer()
{
    if (!exists_)
        return;
    const std::int32_t before = state_;
    // Timed by the clock and not by the fraction, which may grow past 1 here; `look` caps it.
    if (state_ == 2) {
        fraction_ += kStep;
        if (timers_->nowMs() - stateStart_ >= kFinishedShownMs)
            enterState(3);
    } else if (state_ == 11) {
        // Holds the aborting page for as long as the cancel is pending, then fades out.
        if (aborted_ && !status_->cancelPending())
            enterState(12);
    } else if (fraction_ + kStep > 1.0f) {
        fraction_ = 0.0f;
        switch (state_) {
        case 0:
            enterState(1);
            break;
        case 1:
            // The running page needs no fade; from here on the clock timer and progress events
            // repaint it.
            stopAnimation();
            break;
        case 9:
        case 10:
            enterState(11);
            break;
        case 3:
        case 12:
            closeWindow();
            break;
        default:
            break;
        }
        // Only a real change of state or a closed window can have freed or blocked the owner, so
        // other ticks leave its hover state alone.
        if (state_ != before || !exists_)
            host_->nudgeOwnerInput();
    } else {
        fraction_ += kStep;
    }
    invalidateAll();
}

// Works in two steps: begin and end events update the result for any job, then only events of the
// followed kind go on to the cancel check and the progress.
void ProcessingWindow::onProcessingEvent(std::uint32_t eventCode, const void* record)
{
    const SectionResult* ended = nullptr;
    if (eventCode == kAppEventProcessingBegins)
        onProcessingBegins(static_cast<const ProcessingBeginRecord*>(record));
    else if (eventCode == kAppEventProcessingEnds) {
        ended = static_cast<const SectionResult*>(record);
        onProcessingEnds(ended);
    } else if (eventCode != kAppEventProgress)
        return;
    // When the outermost phase ends, the kind comes from its record and not from the tracker,
    // which may already report another job or none.
    const bool outerEnd = ended && ended->depthIndex == 0;
    const std::int32_t kind = outerEnd ? static_cast<std::int32_t>(ended->stageCode) : status_->runningJobKind();
    if (kind != followedKind_)
        return;
    // Catches a cancel raised outside this window as well. Once `result_` is E_ABORT the condition
    // fails, so later events do not restart the transition.
    if (result_ >= 0 && status_->cancelPending() && exists_) {
        result_ = E_ABORT;
        aborted_ = true;
        if (state_ >= 0 && state_ <= 3)
            enterState(10);
    }
    const auto now = static_cast<float>(status_->progress());
    // Moves of half a percent or less are skipped: from 0.500, 0.503 is ignored and 0.506 taken.
    // The absolute value lets a new job pull the bar back. Estimate and wall time are stored
    // together because `lineText` needs them as a pair.
    if (std::fabs(now - progress_) > 0.005f) {
        progress_ = now;
        remainingSeconds_ = status_->remainingSeconds();
        estimateTakenAt_ = host_->wallClock();
        invalidateTimeText();
    }
}

void ProcessingWindow::onProcessingBegins(const ProcessingBeginRecord* record)
{
    // Called without a buffer, just to learn whether the kind has a title. An untitled phase
    // beginning under an open window must not wipe the result of the job around it.
    const bool titled = record && jobTitleText(record->values[0], nullptr, 0);
    if (titled || !exists_) {
        result_ = 0;
        detail_.clear();
        detailId_ = 0;
        aborted_ = false;
        finishedSeconds_ = 0;
    }
}

void ProcessingWindow::onProcessingEnds(const SectionResult* record)
{
    if (!record)
        return;
    // Recorded before the early return below, so the total time is kept even for an aborted or
    // untitled job.
    if (record->depthIndex == 0)
        finishedSeconds_ = record->elapsedSeconds;
    char16_t buffer[1024];
    const char16_t* jobTitle = jobTitleText(record->stageCode, buffer, std::size(buffer));
    // An abort already noted stays: the job's own closing result must not replace E_ABORT.
    // Untitled phases do not touch the result either.
    if (result_ == E_ABORT || !jobTitle)
        return;
    result_ = record->result;
    aborted_ = record->result == kJobCancelled;
    // A failure of another titled job takes over the title and detail here. One of the followed
    // kind only sets `result_`, and the page does not change from this method.
    if (exists_ && record->result < 0 && static_cast<std::int32_t>(record->stageCode) != followedKind_) {
        status_->failureText(*record, detail_, detailId_);
        title_ = jobTitle;
        host_->setWindowText(title_);
        if (state_ >= 0 && state_ <= 3)
            enterState(10);
    }
}

// ---- pages and buttons ----

ProcessingWindow::Page ProcessingWindow::page() const
{
    // Unlisted states, 0 and 1 among them, count as running.
    switch (state_) {
    case 2:
    case 3:
        return Page::Finished;
    case 9:
    case 11:
    case 12:
        return Page::Result;
    case 10:
        // The old page stays for roughly the first 300 ms while the background already changes
        // colour, then the result replaces it.
        return fraction_ < 0.7f ? Page::Running : Page::Result;
    default:
        return Page::Running;
    }
}

std::uint32_t ProcessingWindow::buttonMaskBit(ProcessingButton button)
{
    switch (button) {
    case ProcessingButton::Pause:
        return 4;
    case ProcessingButton::Abort:
        return 2;
    case ProcessingButton::Minimise:
        return 1;
    default:
        // Close matches any bit, so it works unless the mask is 0.
        return 7;
    }
}

// The result page has a single button: Minimise after an abort, Close after a failure. The other
// pages show the three job buttons.
bool ProcessingWindow::buttonShown(ProcessingButton button, Page shown) const
{
    if (shown != Page::Result)
        return button != ProcessingButton::Close;
    if (button == ProcessingButton::Minimise)
        return aborted_;
    if (button == ProcessingButton::Close)
        return !aborted_;
    return false;
}

PaintRect ProcessingWindow::buttonRect(ProcessingButton button) const
{
    if (!buttonShown(button, page()))
        return {};
    // Distance of the button's top from the bottom edge. The steps of 46 are 40 of height and a
    // gap of 6; in a band 272 high the tops lie at 114, 160 and 206. The lone button of the result
    // page takes the lowest place.
    std::int32_t above = 66;
    if (page() != Page::Result && button == ProcessingButton::Pause)
        above = 158;
    else if (page() != Page::Result && button == ProcessingButton::Abort)
        above = 112;
    const std::int32_t left = rect_.width() - kButtonRightInset;
    const std::int32_t top = rect_.height() - above;
    return {left, top, left + kButtonWidth, top + kButtonHeight};
}

// Answers 0, which is no enumerator, when nothing usable is hit; callers must test for it. The
// mask is the one the last paint left, so a greyed button does not react.
ProcessingButton ProcessingWindow::hitButton(std::int32_t x, std::int32_t y) const
{
    for (ProcessingButton button :
         {ProcessingButton::Pause, ProcessingButton::Abort, ProcessingButton::Minimise, ProcessingButton::Close})
        if (buttonRect(button).contains(x, y) && (buttonMaskBit(button) & buttonMask_))
            return button;
    return static_cast<ProcessingButton>(0);
}

void ProcessingWindow::onMouseMove(std::int32_t x, std::int32_t y, bool leftDown)
{
    std::uint32_t bits = 0;
    if (const ProcessingButton hit = hitButton(x, y); static_cast<int>(hit) != 0) {
        // Each button owns two bits, the upper for hover and the lower for pressed. Abort (2) has
        // shift 2, so hovering gives 8 and holding it down 12. At most one button's pair is set.
        const int shift = 2 * static_cast<int>(hit) - 2;
        bits = (2u | (leftDown ? 1u : 0u)) << shift;
    }
    if (bits != hoverBits_) {
        hoverBits_ = bits;
        invalidateAll();
    }
}

void ProcessingWindow::onLeftButtonDown(std::int32_t x, std::int32_t y)
{
    // Marks that the press began on this window; a release without it does nothing but update the
    // hover.
    captured_ = true;
    onMouseMove(x, y, true);
}

void ProcessingWindow::onLeftButtonUp(std::int32_t x, std::int32_t y)
{
    onMouseMove(x, y, false);
    if (!captured_)
        return;
    captured_ = false;
    host_->releaseCapture();
    // While the finished page shows or the window fades out, a click anywhere closes it at once,
    // even on a drawn button.
    if (animationTimer_ && (state_ == 2 || state_ == 3 || state_ == 12)) {
        closeWindow();
        return;
    }
    if (state_ == 2 || state_ == 3)
        return;
    const ProcessingButton hit = hitButton(x, y);
    if (static_cast<int>(hit) != 0)
        pressButton(hit);
}

void ProcessingWindow::pressButton(ProcessingButton button)
{
    switch (button) {
    case ProcessingButton::Pause:
        status_->setPaused(!status_->paused());
        invalidateAll();
        break;
    case ProcessingButton::Abort:
        askAbort();
        break;
    case ProcessingButton::Minimise:
        // From the running page this only fades the window and frees the owner; no cancel is
        // raised and the job goes on.
        enterState(state_ == 1 ? 3 : 12);
        break;
    case ProcessingButton::Close:
        enterState(12);
        startAnimation();
        break;
    }
}

void ProcessingWindow::askAbort()
{
    const std::u16string text = loadText(kAbortQuestion, u"Do you really want to abort calculations?");
    const std::u16string caption = loadText(kProcessingTitle, u"Processing...");
    // The window may have closed while the question was open, in which case the answer is dropped.
    if (host_->askQuestion(text, caption) != 6 || !exists_)
        return;
    // Set before the cancel is requested, so that the events it causes find E_ABORT already in
    // place and neither restart state 10 nor overwrite the result.
    result_ = E_ABORT;
    aborted_ = true;
    enterState(10);
    if (status_->runningJobKind() != -1)
        status_->requestCancel();
}

void ProcessingWindow::onEscape()
{
    // Escape on a running job acts like Minimise and does not abort. States 0, 9 and 10 ignore it.
    if (state_ == 1)
        enterState(3);
    else if ((state_ == 2 || state_ == 3 || state_ == 12) && animationTimer_)
        closeWindow();
    else if (state_ == 11)
        enterState(12);
}

// ---- painting ----

std::uint32_t ProcessingWindow::failureColour() const { return aborted_ ? kBlue : kDarkRed; }

ProcessingWindow::Look ProcessingWindow::look() const
{
    // Squaring makes the fades start slowly: a fraction of 0.5 counts as 0.25. The cap also covers
    // state 2, whose fraction runs past 1.
    const float a = std::min(fraction_ * fraction_, 0.9999f);
    Look out;
    auto fadeOut = [&](std::uint32_t background) {
        out.background = background;
        out.buttonOpacity = 100;
        // The text stays for the first 0.3 while the opacity falls steeply from 200, then only the
        // background fades. At 0.15 the opacity is halfway between 200 and 102, about 151; at 0.3
        // both formulas give 84, so there is no jump.
        const float end = (1.0f - a) * 120.0f;
        out.content = a < 0.3f;
        out.opacity = static_cast<std::uint32_t>(out.content ? blend(200.0f, end, a / 0.3f) : end);
    };
    switch (state_) {
    case 0:
        // The fade-out in reverse: background alone up to 0.7, where the opacity is 84, then the
        // content joins and it climbs towards 200.
        out.content = a > 0.7f;
        out.opacity = static_cast<std::uint32_t>(out.content ? blend(a * 120.0f, 200.0f, (a - 0.7f) / 0.3f)
                                                             : a * 120.0f);
        break;
    case 2:
        out.opacity = 200;
        out.content = true;
        out.buttonOpacity = static_cast<std::uint32_t>(blend(255.0f, 100.0f, a));
        break;
    case 3:
        fadeOut(kBlack);
        break;
    case 9:
        out.background = failureColour();
        out.content = a > 0.7f;
        out.opacity = static_cast<std::uint32_t>(out.content ? blend(a * 200.0f, 200.0f, (a - 0.7f) / 0.3f)
                                                             : a * 200.0f);
        break;
    case 10:
        out.opacity = 200;
        out.content = true;
        // Turns from black to blue for an abort or to dark red for a failure, at constant opacity.
        out.background = blendColour(kBlack, failureColour(), a);
        break;
    case 11:
        out.opacity = 200;
        out.content = true;
        out.background = failureColour();
        break;
    case 12:
        fadeOut(failureColour());
        break;
    default:
        out.opacity = 200;
        out.content = true;
        break;
    }
    out.opacity = std::min<std::uint32_t>(out.opacity, 255);
    return out;
}

std::u16string ProcessingWindow::lineText()
{
    const Page shown = page();
    if (shown == Page::Finished) {
        // A minimised job fades out on this page while still running, and then there is no
        // duration to report.
        if (status_->runningJobKind() != -1)
            return {};
        char16_t time[128];
        const char16_t* text = formatDurationText(time, std::size(time), static_cast<float>(finishedSeconds_));
        char16_t line[512];
        const auto wide = static_cast<std::uint32_t>(TemplateValueType::WideText);
        const char16_t* done = formatResourceString(line, std::size(line), kFinishedText, 1, "time", wide, text);
        return done ? std::u16string(done) : std::u16string();
    }
    if (shown == Page::Result) {
        if (result_ == E_ABORT)
            return loadText(kAbortingText, u"aborting process...");
        char16_t buffer[1024];
        const char16_t* text = errorMessageText(result_, buffer);
        return text ? std::u16string(text) : std::u16string();
    }
    if (status_->paused())
        return loadText(kPausedText, u"processing is paused");
    char16_t total[128];
    const char16_t* totalText = formatDurationText(total, std::size(total),
                                                   static_cast<float>(status_->elapsedSeconds()));
    const auto wide = static_cast<std::uint32_t>(TemplateValueType::WideText);
    char16_t line[512];
    const char16_t* text = nullptr;
    // Under one second left or one percent done, only the elapsed time is shown.
    if (remainingSeconds_ < 1.0f || progress_ < 0.01f) {
        text = formatResourceString(line, std::size(line), kTotalText, 1, "totalTime", wide, totalText);
    } else {
        char16_t estimate[128];
        const float whole = std::floor(remainingSeconds_);
        // Passes the wall time at which the estimate was taken, not the present one, since the
        // clock timer repaints this line long after that moment.
        const char16_t* when = formatRelativeTime(estimate, whole, &estimateTakenAt_);
        text = formatResourceString(line, std::size(line), kTotalAndEstimateText, 2, "totalTime", wide, totalText,
                                    "estimation", wide, when);
    }
    return text ? std::u16string(text) : std::u16string();
}

void ProcessingWindow::paint(IPaintContext& dc)
{
    // The repaint asked for is now happening, so later changes may ask for another.
    textRectPending_ = false;
    const Look now = look();
    if (now.opacity != currentAlpha_) {
        currentAlpha_ = static_cast<std::uint8_t>(now.opacity);
        host_->setWindowAlpha(currentAlpha_);
    }
    const std::int32_t width = rect_.width();
    dc.fillRect({0, 0, width, rect_.height()}, now.background);
    if (!now.content)
        return;
    switch (page()) {
    case Page::Running:
        paintRunning(dc, width);
        paintButtons(dc, kBlue, now.buttonOpacity);
        break;
    case Page::Finished:
        // Set before the buttons are drawn, because `paintButtons` takes the greyed look from it
        // and `hitButton` reads it for the next click.
        buttonMask_ = 7;
        paintFinished(dc, width);
        paintButtons(dc, kBlue, now.buttonOpacity);
        break;
    case Page::Result:
        buttonMask_ = 7;
        paintResult(dc, width);
        paintButtons(dc, kOrange, now.buttonOpacity);
        break;
    }
}

void ProcessingWindow::paintTitle(IPaintContext& dc, std::int32_t width, std::uint32_t colour)
{
    // The font goes in before `measureText`, which has to measure in the font that draws.
    host_->useFont(dc, ProcessingFont::Title);
    dc.setTextColour(colour);
    dc.drawText(centredLine(width, kTitleTop, dc.measureText(title_).height), title_, PaintTextAlign::Centre);
    host_->useFont(dc, ProcessingFont::Text);
    dc.setTextColour(kWhite);
}

void ProcessingWindow::paintRunning(IPaintContext& dc, std::int32_t width)
{
    paintTitle(dc, width, kBlue);
    const std::u16string line = lineText();
    if (!line.empty()) {
        const PaintSize size = dc.measureText(line);
        // Remembered for `timeTextRect`, so the next partial repaint covers the line just drawn.
        textWidth_ = static_cast<std::uint32_t>(std::max(size.width, 0));
        dc.drawText(centredLine(width, kLineTop, size.height), line, PaintTextAlign::Centre);
    }
    const std::int32_t kind = status_->runningJobKind();
    // With nothing running all three buttons turn grey and stop reacting; the pause-only kind
    // keeps just the bit of Pause.
    buttonMask_ = kind == -1 ? 0u : kind == kPauseOnlyJobKind ? 4u : 7u;
    const std::int32_t left = width / 2 - kBarLeft;
    dc.frameRect({left, kBarTop, left + kBarWidth, kBarTop + kBarHeight + 2}, kGrey);
    // At a width of 1000 the frame runs from 360 to 642, and a progress of 0.5 fills 140 units
    // from 361 on.
    const auto filled = static_cast<std::int32_t>(std::clamp(progress_, 0.0f, 1.0f) * kBarInner);
    if (filled > 0)
        dc.fillRect({left + 1, kBarTop + 1, left + 1 + filled, kBarTop + 1 + kBarHeight}, kBlue);
}

void ProcessingWindow::paintFinished(IPaintContext& dc, std::int32_t width)
{
    paintTitle(dc, width, kBlue);
    const std::u16string line = lineText();
    if (!line.empty())
        dc.drawText(centredLine(width, kLineTop, dc.measureText(line).height), line, PaintTextAlign::Centre);
}

void ProcessingWindow::paintResult(IPaintContext& dc, std::int32_t width)
{
    paintTitle(dc, width, aborted_ ? kWhite : kOrange);
    // With a detail the line moves up from 150 to 141 to make room, and the detail starts 27 below
    // it, at 168.
    std::int32_t top = kLineTop - (detail_.empty() ? 0 : 9);
    const std::u16string line = lineText();
    if (!line.empty())
        dc.drawText(centredLine(width, top, dc.measureText(line).height), line, PaintTextAlign::Centre);
    top += kDetailGap;
    std::size_t from = 0;
    while (from < detail_.size()) {
        std::size_t end = detail_.find(u'\n', from);
        if (end == std::u16string::npos)
            end = detail_.size();
        std::u16string_view part(detail_.data() + from, end - from);
        // Accepts both plain line feeds and CR LF as line ends.
        if (!part.empty() && part.back() == u'\r')
            part.remove_suffix(1);
        // An empty line still moves down by at least 1.
        const std::int32_t height = std::max(dc.measureText(part).height, 1);
        dc.drawText(centredLine(width, top, height), part, PaintTextAlign::Centre);
        top += height;
        // May step one past the end; the loop's comparison then stops it. A trailing line feed
        // adds no extra blank line.
        from = end + 1;
    }
}

void ProcessingWindow::paintButtons(IPaintContext& dc, std::uint32_t pageColour, std::uint32_t buttonOpacity)
{
    struct Face {
        ProcessingButton button;
        std::uint32_t textId;
        const char16_t* keyWord;
    };
    // The last column is the label used when the localised text cannot be loaded.
    static constexpr Face kFaces[] = {{ProcessingButton::Pause, kPauseText, u"pause"},
                                      {ProcessingButton::Abort, kAbortText, u"abort"},
                                      {ProcessingButton::Minimise, kMinimiseText, u"minimise"},
                                      {ProcessingButton::Close, kCloseText, u"close"}};
    host_->useFont(dc, ProcessingFont::Button);
    const bool paused = status_->paused();
    for (const Face& face : kFaces) {
        const PaintRect area = buttonRect(face.button);
        if (area.empty())
            continue;
        const int shift = 2 * static_cast<int>(face.button) - 2;
        std::uint32_t bits = (hoverBits_ >> shift) & 3u;
        if (face.button == ProcessingButton::Pause && paused)
            bits ^= 1u;
        std::uint32_t fill = 0;
        std::uint32_t text = kActiveButtonText;
        // A masked button is grey whatever the pointer does.
        if (!(buttonMaskBit(face.button) & buttonMask_))
            fill = buttonColour(makeRgb(192, 192, 192), 0, buttonOpacity);
        else if (bits == 0) {
            fill = buttonColour(pageColour, 0, buttonOpacity);
            text = kPlainButtonText;
        } else if (bits == 1)
            fill = buttonColour(pageColour, 48, buttonOpacity);
        else if (bits == 3)
            fill = buttonColour(pageColour, 32, buttonOpacity);
        else
            fill = buttonColour(makeRgb(133, 209, 255), 0, buttonOpacity);
        dc.fillRect(area, fill);
        dc.setTextColour(text);
        const std::u16string label = loadText(face.textId, face.keyWord);
        const std::int32_t height = dc.measureText(label).height;
        // Centres the label by its height: 16 in a button of 40 starts 12 below the top.
        const PaintRect line{area.left, area.top + (area.height() - height) / 2, area.right, area.bottom};
        dc.drawText(line, label, PaintTextAlign::Centre);
    }
}

} // namespace vm
