// The ruler's lines drawn straight into a view's 32-bit overlay buffer
// (premultiplied ARGB, pixel (x, y) at x + width·y): opaque one-pixel lines,
// the dotted one lit on every other pixel from its start, both clipped to
// the buffer before they are stepped, so ends far outside cost nothing.
// Colours come in as device values 0x00BBGGRR.
//
// User-interface thread only, like the buffer.
#pragma once

#include "applications/ui/views2d/ortho_measure_tool.h"
#include "applications/ui/views2d/pixel_drawing.h"

namespace vm {

// The opaque overlay pixel of a device colour.
std::uint32_t overlayPixelOf(std::uint32_t deviceColour);

class OrthoMeasurePixelPainter final : public OrthoMeasurePainter {
public:
    // The buffer is borrowed and must outlive the painter.
    explicit OrthoMeasurePixelPainter(PixelBuffer target) : target_(target) {}

    // One pixel wide whatever the pen width.
    void drawPolyline(const OverlayPoint* points, int count, std::uint32_t colour, int penWidth) override;
    void drawDottedLine(OverlayPoint from, OverlayPoint to, std::uint32_t colour) override;

private:
    void drawLine(OverlayPoint from, OverlayPoint to, std::uint32_t pixel, bool dotted);

    PixelBuffer target_;
};

} // namespace vm
