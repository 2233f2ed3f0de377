/*
 * Runs the overlay's fade as a linear blend between two alphas, advanced by a repeating timer.
 * fadeOverlayTo sets the ends and onTimer moves t_ to 1, then stops the timer and removes a fully
 * transparent window.
 */
#include "applications/ui/hints/dark_overlay.h"

namespace vm {

DarkOverlay::DarkOverlay(ITimerHost* timers, IDarkOverlayWindow* window) : timers_(timers), window_(window) {}

DarkOverlay::~DarkOverlay()
{
    if (timer_ != 0)
        timers_->stopTimer(timer_);
}

std::uint8_t DarkOverlay::blendedAlpha() const
{
    const float value = (1.0f - t_) * static_cast<float>(currentAlpha_) + t_ * static_cast<float>(targetAlpha_);
    return static_cast<std::uint8_t>(static_cast<std::int32_t>(value));
}

void DarkOverlay::fadeOverlayTo(std::uint8_t alpha)
{
    // The colour is always black, so only the alphas blend.
    currentAlpha_ = blendedAlpha();
    const bool rests = currentAlpha_ == alpha;
    // A fade from 0 to 120 that has just begun still blends to 0; a request for 0 must then
    // redirect it, not return.
    const bool fadeAgrees = timer_ == 0 || targetAlpha_ == alpha;
    if (rests && fadeAgrees)
        return;
    targetAlpha_ = alpha;
    t_ = 0.0f;
    if (alpha != 0 && !window_->windowExists())
        window_->createWindow(currentAlpha_);
    if (timer_ == 0 && timers_)
        timer_ = timers_->startTimer(kTimerIntervalMs, true, [this] { onTimer(); });
}

void DarkOverlay::onTimer()
{
    t_ += kStep;
    // With steps of 0.07 the fifteenth tick passes 1, about 450 ms after the start.
    if (t_ > 1.0f) {
        t_ = 1.0f;
        timers_->stopTimer(timer_);
        timer_ = 0;
    }
    const std::uint8_t alpha = blendedAlpha();
    if (window_->windowExists())
        window_->setWindowAlpha(alpha);
    if (timer_ == 0 && alpha == 0 && window_->windowExists())
        window_->destroyWindow();
}

} // namespace vm
