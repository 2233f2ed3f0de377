// Where windows go on the screen: the work area of a window's monitor, a
// window's rectangle or, when it is maximised, that work area, and the
// scale between the main window's monitor as the program sees it and its
// physical pixels (for screen captures). The window system answers
// through IScreenQueries, which the frame implements over its toolkit.
#pragma once

#include "platform/hresult.h"

#include <cstdint>

namespace vm {

struct ScreenRect {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t right = 0;
    std::int32_t bottom = 0;
};

class IScreenQueries {
public:
    // A window of the toolkit; null stands for the application's main
    // window.
    using Window = const void*;
    virtual ~IScreenQueries() = default;
    // Each false when the window system cannot say.
    virtual bool monitorWorkArea(Window window, ScreenRect* out) = 0; // of the monitor nearest the window
    virtual bool monitorRect(Window window, ScreenRect* out) = 0; // in the program's coordinates
    // The current display mode's size in physical pixels.
    virtual bool monitorPixelSize(Window window, std::int32_t* width, std::int32_t* height) = 0;
    virtual bool windowRect(Window window, ScreenRect* out) = 0;
    virtual bool isMaximised(Window window) = 0;
};

// The work area of the monitor nearest the window (the main window when
// null); false when it cannot be read.
bool getMonitorWorkArea(IScreenQueries& screen, ScreenRect* out, IScreenQueries::Window window);

// The window's rectangle, or its monitor's work area while it is
// maximised; false when that cannot be read.
bool getWindowOrWorkArea(IScreenQueries& screen, ScreenRect* out, IScreenQueries::Window window);

// Physical pixels per program pixel across and down the main window's
// monitor. E_POINTER; E_UNEXPECTED when the monitor or its display mode
// cannot be read or either has no extent.
HRESULT getDisplayScale(IScreenQueries& screen, float* scaleX, float* scaleY);

} // namespace vm
