/*
 * Fades a popup window in and out through a small state machine driven by a repeating timer. show
 * and hide choose the state and duration, and onTimer advances time_ and applies the alpha. A
 * completed fade-out and closeNow both end in finish, which destroys the window.
 */
#include "applications/ui/hints/fading_popup.h"

#include <algorithm>

namespace vm {

std::uint8_t fadeAlpha(std::int32_t state, float time)
{
    if (state != kFadeIn && state != kFadeOut)
        return 255;
    // The cap keeps a fade-in at 254 or less and a fade-out at 1 or more. At time 0.5 the curve is
    // 0.25, giving 63 fading in and 192 fading out.
    const float curve = std::min(time * time, 0.9999f);
    const auto value = static_cast<std::uint8_t>(static_cast<std::int32_t>(255.0f * curve));
    return state == kFadeIn ? value : static_cast<std::uint8_t>(255 - value);
}

FadingPopup::FadingPopup(ITimerHost* timers, IFadingPopupWindow* window, Hooks hooks)
    : timers_(timers), window_(window), hooks_(std::move(hooks))
{
}

FadingPopup::~FadingPopup() { stopTimer(); }

void FadingPopup::show()
{
    duration_ = kShowDurationMs;
    if (!window_->windowExists()) {
        state_ = kFadeHidden;
        stopTimer();
        window_->createWindow();
        lastAlpha_ = 0;
        window_->setWindowAlpha(0);
    } else if (state_ != kFadeOut) {
        // Already appearing or shown: only a fade-out is turned round.
        return;
    }
    if (hooks_.place)
        hooks_.place();
    if (state_ != kFadeIn) {
        state_ = kFadeIn;
        startTimer();
    }
}

void FadingPopup::hide()
{
    duration_ = kHideDurationMs;
    if (!window_->windowExists())
        return;
    if (state_ == kFadeIn || state_ == kFadeShown) {
        state_ = kFadeOut;
        startTimer();
    } else if (state_ == kFadeHidden) {
        finish();
    }
}

void FadingPopup::closeNow() { finish(); }

void FadingPopup::finish()
{
    // The hook runs with the timer stopped and before the window is destroyed. It is called even
    // when no window exists.
    stopTimer();
    if (hooks_.hidden)
        hooks_.hidden();
    if (window_->windowExists())
        window_->destroyWindow();
}

void FadingPopup::onTimer()
{
    // A zero duration adds 1.1, which ends the fade on its first tick and avoids dividing by zero.
    const float x = time_ + (duration_ != 0 ? 10.0f / static_cast<float>(duration_) : 1.1f);
    if (x > 1.0f) {
        time_ = 0.0f;
        const std::int32_t before = state_;
        const std::int32_t next = before == kFadeIn ? kFadeShown : before == kFadeShown ? kFadeOut : before;
        if (next != before) {
            state_ = next;
            if (next == kFadeShown)
                stopTimer();
            else
                startTimer();
        }
        if (before == kFadeIn || before == kFadeOut)
            stopTimer();
        if (before == kFadeOut) {
            finish();
            return;
        }
    } else {
        time_ = x;
    }
    applyAlpha();
}

void FadingPopup::applyAlpha()
{
    const std::uint8_t value = alpha();
    // Skips the window call when the rounded alpha has not changed since the last tick.
    if (value != lastAlpha_ && window_->windowExists()) {
        lastAlpha_ = value;
        window_->setWindowAlpha(value);
    }
}

void FadingPopup::startTimer()
{
    if (timer_ == 0 && timers_)
        timer_ = timers_->startTimer(kTimerIntervalMs, true, [this] { onTimer(); });
}

void FadingPopup::stopTimer()
{
    if (timer_ != 0) {
        timers_->stopTimer(timer_);
        timer_ = 0;
    }
}

} // namespace vm
