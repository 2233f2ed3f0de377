// The dark overlay: a black, click-through window over the main window
// that fades to an alpha of 120 while a modal dialog disables the main
// window and back to 0 afterwards, on a 30 ms timer. A new request folds
// the running fade into the current alpha first, so a fade that turns
// around continues from where it is. The window is a seam; the fade
// (current and target alpha, t) is a model that tests and the harness read.
//
// Threads: the user-interface thread only.
#pragma once

#include "platform/ui/timer_host.h"

#include <cstdint>

namespace vm {

// The overlay's window.
class IDarkOverlayWindow {
public:
    virtual ~IDarkOverlayWindow() = default;
    virtual bool windowExists() const = 0;
    // Creates the window over the owner (the monitor's work area when the
    // owner is maximised), below the owner's modal window, at `alpha`.
    virtual void createWindow(std::uint8_t alpha) = 0;
    virtual void destroyWindow() = 0;
    virtual void setWindowAlpha(std::uint8_t alpha) = 0;
};

// The alpha the main frame asks for while a modal dialog runs.
inline constexpr std::uint8_t kDarkOverlayModalAlpha = 120;

class DarkOverlay {
public:
    static constexpr std::uint32_t kTimerIntervalMs = 30;
    static constexpr float kStep = 0.07f;

    // Both borrowed; they outlive the overlay.
    DarkOverlay(ITimerHost* timers, IDarkOverlayWindow* window);
    ~DarkOverlay();
    DarkOverlay(const DarkOverlay&) = delete;
    DarkOverlay& operator=(const DarkOverlay&) = delete;

    // Fades to `alpha`: folds the running fade, does nothing when the
    // overlay already rests there, creates the window for a non-zero alpha
    // and starts the timer.
    void fadeOverlayTo(std::uint8_t alpha);

    std::uint8_t currentAlpha() const { return currentAlpha_; }
    std::uint8_t targetAlpha() const { return targetAlpha_; }
    float t() const { return t_; }
    // (1 - t) x current + t x target, truncated: what the window shows.
    std::uint8_t blendedAlpha() const;
    bool timerRunning() const { return timer_ != 0; }
    bool windowExists() const { return window_->windowExists(); }

private:
    void onTimer();

    ITimerHost* timers_;
    IDarkOverlayWindow* window_;
    std::uint8_t targetAlpha_ = 0;
    std::uint8_t currentAlpha_ = 0;
    float t_ = 1.0f;
    ITimerHost::TimerId timer_ = 0;
};

} // namespace vm
