// Dragging in a preview: with the button held, mode 0 pans the preview by
// the pointer's movement, mode 1 turns it, the turn's sense following the
// quarter of the window the pointer is in (so that the drag feels like
// pulling the picture round its centre). The window gives its view scale
// and client centre and is repainted after each step.
//
// Threads: the user-interface thread only.
#pragma once

#include "platform/hresult.h"

#include <cstdint>

namespace vm {

inline constexpr std::int32_t kPreviewDragPan = 0;
inline constexpr std::int32_t kPreviewDragTurn = 1;

// What the drag needs of the preview's window.
class PreviewDragWindow {
public:
    virtual float viewScale() = 0;
    virtual void clientCentre(float* x, float* y) = 0;
    virtual void invalidate() = 0;

protected:
    ~PreviewDragWindow() = default;
};

struct PreviewPointerEvent {
    bool buttonDown = false;
    float x = 0;
    float y = 0;
};

struct PreviewDragState {
    std::int32_t mode = kPreviewDragPan;
    float lastX = 0;
    float lastY = 0;
    float offsetX = 0;
    float offsetY = 0;
    float angle = 0;
};

// S_FALSE for an event without the button; E_INVALIDARG without a window;
// E_UNEXPECTED for another mode; otherwise the view moves by the movement
// since the last event over the scale (pan: the offset by dx, dy; turn:
// the angle by twice the larger component, dy when they are equal, dy
// negated right of the centre and dx above it), the position is kept and
// the window repainted.
HRESULT onPreviewPointerDrag(PreviewDragState& state, const PreviewPointerEvent& event, PreviewDragWindow* window);

} // namespace vm
