// The dots strip a busy view shows across its top: a row of dots that
// sweeps from left to right, quick at the edges and slow in the middle.
// The logic here keeps the phase, the running flag and the 20 ms timer; a
// surface (the Qt widget) creates, repaints and destroys the strip's
// window. Clearing the running flag lets the current sweep finish: the
// strip removes itself once the first dot has left the right edge.
//
// Threads: the user-interface thread only.
#pragma once

#include "applications/core/base/object_model.h"
#include "platform/ui/timer_host.h"

#include <cstdint>
#include <vector>

namespace vm {

inline constexpr std::uint32_t kDotsTimerPeriodMs = 20;
inline constexpr float kDotsPhaseStep = 0.015F;
// The control id of the strip's window.
inline constexpr std::uint32_t kDotsBarControlId = 0x2002;

// Colours are 0xRRGGBB.
struct DotsStyle {
    std::uint32_t background = 0x000000;
    std::uint32_t dot = 0x55A0FF;
    std::uint32_t dotSize = 4;
    std::uint32_t dotCount = 6;
    std::int32_t barHeight = 8;
};

// Where dot `index` stands at `phase`, 0 at the left edge and 1 at the
// right; outside [0, 1] the dot is not drawn. Single precision throughout.
float dotPosition(float phase, std::uint32_t index);

struct DotRect {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    bool operator==(const DotRect&) const = default;
};

// The dots to fill over the background of a `width` x `height` strip: a
// band of dot-size height centred vertically, each drawn dot from
// x = trunc(width x position) and dot-size wide.
std::vector<DotRect> dotRects(const DotsStyle& style, float phase, std::int32_t width, std::int32_t height);

// The window the strip paints in.
class DotsSurface {
public:
    virtual ~DotsSurface() = default;
    virtual bool hasParent() const = 0;
    // Creates the window across the top of the parent's client area, as
    // wide as it and bar-height high; false when creation failed.
    virtual bool createBarWindow() = 0;
    virtual void destroyBarWindow() = 0;
    virtual void repaintBarWindow() = 0;
};

class DotsProgress {
public:
    DotsProgress(ITimerHost& timers, DotsSurface& surface, DotsStyle style = {});
    ~DotsProgress();
    DotsProgress(const DotsProgress&) = delete;
    DotsProgress& operator=(const DotsProgress&) = delete;

    // S_FALSE with only the running flag set when the window exists;
    // E_INVALIDARG without a parent, E_FAIL when the window cannot be
    // created; else phase 0, the timer and the running flag, S_OK.
    HRESULT start();
    bool isRunning() const { return running_; }
    // Lets the current sweep finish before the strip removes itself.
    void clearRunning() { running_ = false; }
    // Stops the timer and destroys the window at once.
    void stop();

    bool hasWindow() const { return window_; }
    bool timerRunning() const { return timer_ != 0; }
    float phase() const { return phase_; }
    const DotsStyle& style() const { return style_; }

private:
    void tick();
    void stopTimer();

    ITimerHost& timers_;
    DotsSurface& surface_;
    DotsStyle style_;
    ITimerHost::TimerId timer_ = 0;
    float phase_ = 0.0F;
    bool running_ = false;
    bool window_ = false;
};

} // namespace vm
