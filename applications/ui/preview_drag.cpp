/*
 * Applies one pointer event to the drag state. Every refusal comes before the first write, and the
 * last position moves on only after the offset or angle has taken the movement.
 */
#include "applications/ui/preview_drag.h"

#include <cmath>

namespace vm {

HRESULT onPreviewPointerDrag(PreviewDragState& state, const PreviewPointerEvent& event, PreviewDragWindow* window)
{
    if (!event.buttonDown)
        return S_FALSE;
    if (!window)
        return E_INVALIDARG;
    const float scale = window->viewScale();
    // The movement is divided by the scale, so zero, negative, infinite and NaN values stop here.
    if (!(scale > 0) || !std::isfinite(scale))
        return E_INVALIDARG;
    float dx = event.x - state.lastX;
    float dy = event.y - state.lastY;
    switch (state.mode) {
    case kPreviewDragPan:
        state.offsetX += dx / scale;
        state.offsetY += dy / scale;
        break;
    // At scale 2, right of and below the centre, dx 3 and dy -8 become 3 and 8, turning by 2 * 8 /
    // 2 = 8.
    case kPreviewDragTurn: {
        float centreX = 0;
        float centreY = 0;
        window->clientCentre(&centreX, &centreY);
        if (event.x > centreX)
            dy = -dy;
        if (event.y < centreY)
            dx = -dx;
        const float larger = std::fabs(dx) > std::fabs(dy) ? dx : dy;
        state.angle += 2 * larger / scale;
        break;
    }
    default:
        return E_UNEXPECTED;
    }
    state.lastX = event.x;
    state.lastY = event.y;
    window->invalidate();
    return S_OK;
}

} // namespace vm
