// The image-view tools' pen through Qt: polylines painted in place on a
// view's 32-bit overlay buffer as a premultiplied ARGB image, opaque,
// without antialiasing. Colours are device colours (0x00BBGGRR).
#pragma once

#include "applications/ui/views2d/image_overlay_drawing.h"

namespace vm {

class QtOverlayPainter final : public OverlayPainter {
public:
    // The buffer is borrowed and must outlive the painter.
    explicit QtOverlayPainter(PixelBuffer target) : target_(target) {}

    void drawPolyline(const OverlayPoint* points, int count, std::uint32_t colour, int penWidth) override;

private:
    PixelBuffer target_;
};

} // namespace vm
