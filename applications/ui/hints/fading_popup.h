// The fade of a popup window: shown over 100 ms and hidden over 500 ms on
// a 10 ms timer with a quadratic curve, destroying its window when the
// fade-out ends. Hint boxes and the toasts of new notifications are such
// popups. The window itself is a seam that the desktop's widget
// implements; the fade is a model (state, time, alpha) that tests and the
// harness read.
//
// Threads: the user-interface thread only.
#pragma once

#include "platform/ui/timer_host.h"

#include <cstdint>
#include <functional>

namespace vm {

// The fade states of a popup or an overlay band.
inline constexpr std::int32_t kFadeHidden = 0;
inline constexpr std::int32_t kFadeIn = 1;
inline constexpr std::int32_t kFadeShown = 2;
inline constexpr std::int32_t kFadeOut = 3;

// The alpha a fade shows: 255 when hidden or shown, trunc(255 x min(t^2,
// 0.9999)) while fading in and 255 minus that while fading out, in single
// precision.
std::uint8_t fadeAlpha(std::int32_t state, float time);

// The window of a popup.
class IFadingPopupWindow {
public:
    virtual ~IFadingPopupWindow() = default;
    virtual bool windowExists() const = 0;
    // Creates the window shown and fully transparent; the popup places it
    // right afterwards.
    virtual void createWindow() = 0;
    virtual void destroyWindow() = 0;
    virtual void setWindowAlpha(std::uint8_t alpha) = 0;
};

class FadingPopup {
public:
    static constexpr std::uint32_t kTimerIntervalMs = 10;
    static constexpr std::int32_t kInitialDurationMs = 200;
    static constexpr std::int32_t kShowDurationMs = 100;
    static constexpr std::int32_t kHideDurationMs = 500;

    // What the popup's user adds: `place` positions the window after each
    // show, `hidden` runs before the window is destroyed. Either may be empty.
    struct Hooks {
        std::function<void()> place;
        std::function<void()> hidden;
    };

    // Both borrowed; they outlive the popup.
    FadingPopup(ITimerHost* timers, IFadingPopupWindow* window, Hooks hooks = {});
    ~FadingPopup();
    FadingPopup(const FadingPopup&) = delete;
    FadingPopup& operator=(const FadingPopup&) = delete;

    // Fades in over 100 ms, creating the window when it has none; a popup
    // fading out turns back from the time reached, one fading in or shown
    // stays as it is.
    void show();
    // Fades out over 500 ms and then destroys the window; a popup that
    // never started fading is closed at once. Without a window nothing.
    void hide();
    // The `hidden` hook, then the window is destroyed at once.
    void closeNow();

    std::int32_t state() const { return state_; }
    float fadeTime() const { return time_; }
    std::int32_t durationMs() const { return duration_; }
    // What state and time give.
    std::uint8_t alpha() const { return fadeAlpha(state_, time_); }
    // The alpha last handed to the window.
    std::uint8_t lastAlpha() const { return lastAlpha_; }
    bool timerRunning() const { return timer_ != 0; }
    bool windowExists() const { return window_->windowExists(); }

private:
    void onTimer();
    void startTimer();
    void stopTimer();
    void applyAlpha();
    void finish();

    ITimerHost* timers_;
    IFadingPopupWindow* window_;
    Hooks hooks_;
    std::int32_t state_ = kFadeHidden;
    ITimerHost::TimerId timer_ = 0;
    float time_ = 0.0f;
    std::int32_t duration_ = kInitialDurationMs;
    std::uint8_t lastAlpha_ = 0;
};

} // namespace vm
