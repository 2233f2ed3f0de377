// What an image view hands the tools that draw over its photograph: the
// view's state for the frame and the drawing surface. The surface is a
// small painter interface, so the tools draw the same way into a window
// and into a test's recorder.
//
// User-interface thread only.
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/ui/views2d/dialog_tool_button.h"
#include "applications/ui/views2d/pixel_drawing.h"

#include <cstdint>

namespace vm {

// The item kind of a view that shows an input photograph.
inline constexpr std::uint32_t kInputImageItemKind = 0;
// The view mode in which an image view shows an input photograph.
inline constexpr std::int32_t kInputImageViewMode = 2;

// One frame of an image view as its tools see it.
struct ImageViewDrawState {
    // The view's window: identity only, no reference.
    IUnknown* window = nullptr;
    // The view's 2-D transform face (IViewScale), identity only; null when
    // the view hands none (tools that need the view's kind look there).
    IUnknown* view = nullptr;
    // 0 for the frame's main drawing; tools draw nothing in the others.
    std::uint32_t requestKind = 0;
    std::uint32_t itemKind = kInputImageItemKind;
    // The shown input's key (the first word of the item's identity).
    std::uint32_t inputKey = 0;
    std::int32_t viewMode = kInputImageViewMode;
    // The view matrix from normalised image coordinates (origin at the
    // image centre, the larger side 1) to window pixels:
    // x' = a·x + c·y + tx, y' = b·x + d·y + ty.
    double a = 1.0;
    double b = 0.0;
    double c = 0.0;
    double d = 1.0;
    double tx = 0.0;
    double ty = 0.0;
    // Pixels per normalised unit and the image centre in window pixels.
    double zoom = 1.0;
    double panX = 0.0;
    double panY = 0.0;
    // The photograph's size from the view's image sources; 0 when unknown.
    std::int32_t imageWidth = 0;
    std::int32_t imageHeight = 0;
    // The client rectangle in window pixels.
    ViewRect client;
};

struct OverlayPoint {
    std::int32_t x = 0;
    std::int32_t y = 0;
    friend bool operator==(const OverlayPoint&, const OverlayPoint&) = default;
};

// Pen drawing on the view's surface, colours as device values 0x00BBGGRR.
class OverlayPainter {
public:
    virtual ~OverlayPainter() = default;
    virtual void drawPolyline(const OverlayPoint* points, int count, std::uint32_t colour, int penWidth) = 0;
};

// The surfaces of one frame: the painter, the text painter and the 32-bit
// overlay buffer; each may be missing (null), which draws nothing there.
struct ImageOverlayDrawing {
    OverlayPainter* painter = nullptr;
    ViewTextPainter* text = nullptr;
    PixelBuffer overlay;
};

// A tool the image-view tool host draws over every image view. draw
// answers S_FALSE when the view shows nothing the tool draws over.
struct IImageViewTool : IUnknown {
    static constexpr IID IID_ = makeGuid("7446463F-846C-4859-882F-12F3BC3A671C");
    virtual HRESULT draw(const ImageViewDrawState& state, const ImageOverlayDrawing& drawing) = 0;
    virtual HRESULT onViewCreated() { return S_OK; }
    virtual HRESULT onAppEvent(std::uint32_t /*code*/) { return S_OK; }
};

} // namespace vm
