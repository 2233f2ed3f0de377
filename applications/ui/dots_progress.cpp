/*
 * Animates a row of dots by advancing one phase on a repeating timer and mapping it to positions
 * through a tangent curve. start creates the window and then the timer; a tick moves the phase and
 * asks for a repaint, and dotRects turns a phase into rectangles. Once the running flag is
 * cleared, tick carries on until the first dot's position turns negative, then removes timer and
 * window.
 */
#include "applications/ui/dots_progress.h"

#include <cmath>

namespace vm {

// Each dot trails the one before by 0.075, five ticks of 0.015. For dot 0, phases 0, 0.5 and 1
// give 0, 0.5 and 1; past about 1.214 the tangent crosses its pole and the result jumps from far
// above 1 to negative.
float dotPosition(float phase, std::uint32_t index)
{
    const float shifted = phase - 0.075F * static_cast<float>(index);
    return (std::tan((shifted * 2.0F - 1.0F) * 1.1F) / std::tan(1.1F) + 1.0F) * 0.5F;
}

std::vector<DotRect> dotRects(const DotsStyle& style, float phase, std::int32_t width, std::int32_t height)
{
    std::vector<DotRect> rects;
    if (style.dotCount == 0)
        return rects;
    const auto size = static_cast<std::int32_t>(style.dotSize);
    const std::int32_t top = (height - size) / 2;
    for (std::uint32_t i = 0; i < style.dotCount; ++i) {
        const float position = dotPosition(phase, i);
        if (!(position >= 0.0F && position <= 1.0F))
            continue;
        const auto x = static_cast<std::int32_t>(static_cast<float>(width) * position);
        rects.push_back({x, top, size, size});
    }
    return rects;
}

DotsProgress::DotsProgress(ITimerHost& timers, DotsSurface& surface, DotsStyle style)
    : timers_(timers), surface_(surface), style_(style)
{
}

DotsProgress::~DotsProgress() { stopTimer(); }

HRESULT DotsProgress::start()
{
    if (window_) {
        running_ = true;
        return S_FALSE;
    }
    if (!surface_.hasParent())
        return E_INVALIDARG;
    if (!surface_.createBarWindow())
        return E_FAIL;
    window_ = true;
    phase_ = 0.0F;
    stopTimer();
    timer_ = timers_.startTimer(kDotsTimerPeriodMs, true, [this] { tick(); });
    running_ = true;
    return S_OK;
}

void DotsProgress::stop()
{
    stopTimer();
    if (window_) {
        window_ = false;
        surface_.destroyBarWindow();
    }
    running_ = false;
}

void DotsProgress::stopTimer()
{
    if (timer_ != 0) {
        timers_.stopTimer(timer_);
        timer_ = 0;
    }
}

void DotsProgress::tick()
{
    if (!running_ && dotPosition(phase_, 0) < 0.0F) {
        stopTimer();
        if (window_) {
            window_ = false;
            surface_.destroyBarWindow();
        }
        return;
    }
    // The phase needs no wrapping: the tangent repeats every pi / 2.2, about 1.428, which brings
    // in the next sweep.
    phase_ += kDotsPhaseStep;
    surface_.repaintBarWindow();
}

} // namespace vm
