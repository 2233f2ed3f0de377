/*
 * Answers screen geometry through IScreenQueries alone and keeps no state, so a failed query comes
 * back as false or as an error code.
 */
#include "applications/ui/screen_areas.h"

namespace vm {

bool getMonitorWorkArea(IScreenQueries& screen, ScreenRect* out, IScreenQueries::Window window)
{
    return out && screen.monitorWorkArea(window, out);
}

bool getWindowOrWorkArea(IScreenQueries& screen, ScreenRect* out, IScreenQueries::Window window)
{
    if (!out)
        return false;
    // A maximised window's own rectangle reaches past the work area by its
    // frame; what it covers is the work area.
    if (screen.isMaximised(window))
        return screen.monitorWorkArea(window, out);
    return screen.windowRect(window, out);
}

HRESULT getDisplayScale(IScreenQueries& screen, float* scaleX, float* scaleY)
{
    if (!scaleX || !scaleY)
        return E_POINTER;
    ScreenRect monitor;
    std::int32_t width = 0;
    std::int32_t height = 0;
    // Both queries ask about the null window, so the two sizes describe the same monitor: 3840
    // physical pixels over 1920 program pixels give a scale of 2.
    if (!screen.monitorRect(nullptr, &monitor) || !screen.monitorPixelSize(nullptr, &width, &height))
        return E_UNEXPECTED;
    // Subtracted in 64 bits so that extreme edges cannot overflow.
    const std::int64_t across = static_cast<std::int64_t>(monitor.right) - monitor.left;
    const std::int64_t down = static_cast<std::int64_t>(monitor.bottom) - monitor.top;
    if (across <= 0 || down <= 0 || width <= 0 || height <= 0)
        return E_UNEXPECTED;
    *scaleX = static_cast<float>(width) / static_cast<float>(across);
    *scaleY = static_cast<float>(height) / static_cast<float>(down);
    return S_OK;
}

} // namespace vm
