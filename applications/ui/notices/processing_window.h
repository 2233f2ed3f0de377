// The processing window: a borderless, fading band across the middle of
// the main window while a long operation runs. It shows the operation's
// title, the elapsed time, the expected end and a progress bar, offers
// pause, abort and minimise, and when the operation ends shows how long it
// took or why it failed before it fades away. While it is up the main
// window stays disabled.
//
// The model below is free of any toolkit: what it reads of the progress
// tracker goes through `IProcessingStatusSource`, what it does to its own
// window and the owner through `IProcessingWindowHost`, its timers through
// an ITimerHost (whose clock also times the finished state) and its
// painting through an IPaintContext.
//
// States: 0 appearing, 1 running, 2 finished (the duration shown for two
// seconds), 3 fading out, 9 a failure appearing, 10 turning into the
// result, 11 result shown, 12 fading out from the result.
//
// Threads: the user-interface thread only. The tracker's flags are read
// through its atomic getters.
#pragma once

#include "applications/app/members/progress_tracker.h"
#include "applications/core/tasks/processing_notifications.h"
#include "applications/ui/hints/message_overlay.h"
#include "applications/ui/tree/paint_context.h"
#include "platform/hresult.h"
#include "platform/ui/timer_host.h"

#include <cstdint>
#include <ctime>
#include <string>

namespace vm {

// What the window reads of the running work, and the two flags it raises.
class IProcessingStatusSource {
public:
    virtual ~IProcessingStatusSource() = default;
    // The combined progress of the open phases, 0 to 1.
    virtual double progress() = 0;
    // Seconds still to go for the outermost phase.
    virtual float remainingSeconds() = 0;
    // Seconds since the running operation began.
    virtual double elapsedSeconds() = 0;
    // The job kind of the outermost open phase, -1 when nothing runs.
    virtual std::int32_t runningJobKind() = 0;
    virtual bool paused() = 0;
    virtual void setPaused(bool paused) = 0;
    // Whether a cancel is pending, and raising one (kept only while a
    // phase is open).
    virtual bool cancelPending() = 0;
    virtual void requestCancel() = 0;
    // The failure text of an ended job and its id (0 without a text).
    virtual void failureText(const SectionResult& record, std::u16string& detail, std::int32_t& detailId) = 0;
};

// The fonts the window draws with.
enum class ProcessingFont : std::uint8_t { Title, Text, Button, Large, Small };

// The window itself and its owner, the main window.
class IProcessingWindowHost {
public:
    virtual ~IProcessingWindowHost() = default;
    // The owner's frame (or its monitor's work area when maximised) and the
    // sizes of its caption and sizing frame.
    virtual OverlayOwnerGeometry ownerGeometry() const = 0;
    virtual void setOwnerEnabled(bool enabled) = 0;
    // Creates the window at `rect` (screen), fully transparent, with its
    // fonts and bitmap; false when any of them cannot be had (the window
    // then does not exist).
    virtual bool createWindow(const PaintRect& rect, const std::u16string& title) = 0;
    virtual void destroyWindow() = 0;
    // Moves the window without activating it or changing its Z order.
    virtual void moveWindow(const PaintRect& rect) = 0;
    virtual void setWindowText(const std::u16string& title) = 0;
    virtual void setWindowAlpha(std::uint8_t alpha) = 0;
    // Repaints the client rectangle `area`, or all of it when null.
    virtual void invalidate(const PaintRect* area) = 0;
    // Makes `dc` draw in `font`.
    virtual void useFont(IPaintContext& dc, ProcessingFont font) = 0;
    // The owner's pointer-sensitive child hears a mouse move, so that it
    // finds its hover state anew.
    virtual void nudgeOwnerInput() = 0;
    virtual void releaseCapture() {}
    // Asks a warning question with Yes and No; answers 6 for Yes.
    virtual std::int32_t askQuestion(const std::u16string& text, const std::u16string& caption) = 0;
    // Seconds since 1970, for the expected end.
    virtual std::time_t wallClock() const { return std::time(nullptr); }
};

// The window's source over the application's progress tracker (borrowed,
// may be null: nothing runs).
class TrackerProcessingSource final : public IProcessingStatusSource {
public:
    explicit TrackerProcessingSource(ProgressTracker* tracker) : tracker_(tracker) {}
    double progress() override;
    float remainingSeconds() override;
    double elapsedSeconds() override;
    std::int32_t runningJobKind() override;
    bool paused() override;
    void setPaused(bool paused) override;
    bool cancelPending() override;
    void requestCancel() override;
    void failureText(const SectionResult& record, std::u16string& detail, std::int32_t& detailId) override;

private:
    ProgressTracker* tracker_;
};

// The job kind whose window offers only pause.
inline constexpr std::int32_t kPauseOnlyJobKind = 20533;
// The cancel a job reports for itself, besides E_ABORT.
inline constexpr HRESULT kJobCancelled = static_cast<HRESULT>(0x820000FFu);
// The owner's child that refreshes its hover state after a state change.
inline constexpr std::int32_t kOwnerHoverChildId = 59398;

enum class ProcessingButton : std::uint8_t { Pause = 1, Abort = 2, Minimise = 3, Close = 4 };

class ProcessingWindow {
public:
    static constexpr std::uint64_t kAnimationTimerId = 10;
    static constexpr std::uint64_t kClockTimerId = 11;
    static constexpr std::uint32_t kAnimationIntervalMs = 30;
    static constexpr std::uint32_t kClockIntervalMs = 1000;
    static constexpr float kStep = 0.07f;
    static constexpr std::uint64_t kFinishedShownMs = 2000;
    // The client height without the caption and frame sizes.
    static constexpr std::int32_t kBaseHeight = 241;

    // All borrowed, outliving the window.
    ProcessingWindow(ITimerHost* timers, IProcessingStatusSource* status, IProcessingWindowHost* host);
    ~ProcessingWindow();
    ProcessingWindow(const ProcessingWindow&) = delete;
    ProcessingWindow& operator=(const ProcessingWindow&) = delete;

    // Shows or hides the window for a job; a failure code counts as show.
    HRESULT setProcessingWindowState(bool show, const char16_t* title, HRESULT resultCode, std::int32_t jobKind,
                                     std::int32_t detailId, const char16_t* detail);
    // The application events 0x5000 (a `ProcessingBeginRecord`), 0x5001
    // and 0x5002 (a `SectionResult`); other codes are ignored.
    void onProcessingEvent(std::uint32_t eventCode, const void* record);
    // Moves the window over the owner's current place.
    void placeProcessingWindow();

    // Input on the window's client area.
    void onMouseMove(std::int32_t x, std::int32_t y, bool leftDown);
    void onLeftButtonDown(std::int32_t x, std::int32_t y);
    void onLeftButtonUp(std::int32_t x, std::int32_t y);
    void onEscape();
    // Draws the whole client area.
    void paint(IPaintContext& dc);

    bool windowExists() const { return exists_; }
    // True while the window blocks the main window.
    bool processingWindowBlocks() const { return blocks_; }
    std::int32_t state() const { return state_; }
    float fraction() const { return fraction_; }
    float progress() const { return progress_; }
    float remainingSeconds() const { return remainingSeconds_; }
    HRESULT result() const { return result_; }
    bool aborted() const { return aborted_; }
    const std::u16string& title() const { return title_; }
    const std::u16string& detail() const { return detail_; }
    std::int32_t followedKind() const { return followedKind_; }
    std::uint32_t buttonMask() const { return buttonMask_; }
    std::uint32_t hoverBits() const { return hoverBits_; }
    std::uint8_t currentAlpha() const { return currentAlpha_; }
    double finishedSeconds() const { return finishedSeconds_; }
    bool animationRunning() const { return animationTimer_ != 0; }
    bool clockRunning() const { return clockTimer_ != 0; }
    // The window's rectangle on the screen, and its client size.
    PaintRect windowRect() const;
    PaintSize clientSize() const;
    // The text under the title as the next paint draws it.
    std::u16string lineText();
    // The button's rectangle on the current page; empty when not shown.
    PaintRect buttonRect(ProcessingButton button) const;
    // The rectangle of the time text that the clock repaints.
    PaintRect timeTextRect() const;

private:
    enum class Page : std::uint8_t { Running, Finished, Result };
    struct Look {
        std::uint32_t opacity = 0;
        std::uint32_t background = 0; // 0xRRGGBB
        std::uint32_t buttonOpacity = 255;
        bool content = false;
    };

    void enterState(std::int32_t state);
    bool createWindow(std::int32_t state);
    void closeWindow();
    void onAnimationTimer();
    void onClockTimer();
    void startAnimation();
    void stopAnimation();
    void invalidateTimeText();
    void invalidateAll();
    void onProcessingBegins(const ProcessingBeginRecord* record);
    void onProcessingEnds(const SectionResult* record);
    void pressButton(ProcessingButton button);
    void askAbort();
    Page page() const;
    std::uint32_t failureColour() const;
    Look look() const;
    // The page's title in `colour`; leaves the text font selected in white.
    void paintTitle(IPaintContext& dc, std::int32_t width, std::uint32_t colour);
    void paintRunning(IPaintContext& dc, std::int32_t width);
    void paintFinished(IPaintContext& dc, std::int32_t width);
    void paintResult(IPaintContext& dc, std::int32_t width);
    void paintButtons(IPaintContext& dc, std::uint32_t pageColour, std::uint32_t buttonOpacity);
    bool buttonShown(ProcessingButton button, Page page) const;
    ProcessingButton hitButton(std::int32_t x, std::int32_t y) const;
    static std::uint32_t buttonMaskBit(ProcessingButton button);

    ITimerHost* timers_;
    IProcessingStatusSource* status_;
    IProcessingWindowHost* host_;
    bool exists_ = false;
    bool blocks_ = false;
    bool captured_ = false;
    std::int32_t state_ = 0;
    float fraction_ = 1.0f;
    std::uint64_t stateStart_ = 0;
    std::uint32_t hoverBits_ = 0;
    float progress_ = 1.0f;
    float remainingSeconds_ = 0;
    std::time_t estimateTakenAt_ = 0;
    std::int32_t followedKind_ = -1;
    std::uint32_t buttonMask_ = 7;
    std::uint8_t currentAlpha_ = 0;
    bool textRectPending_ = false;
    std::uint32_t textWidth_ = 0;
    double finishedSeconds_ = 0;
    HRESULT result_ = 0;
    bool aborted_ = false;
    std::u16string title_;
    std::u16string detail_;
    std::int32_t detailId_ = 0;
    PaintRect rect_;
    ITimerHost::TimerId animationTimer_ = 0;
    ITimerHost::TimerId clockTimer_ = 0;
};

} // namespace vm
