// A painter and a text painter that record what the overlays draw.
#pragma once

#include "applications/ui/views2d/image_overlay_drawing.h"

#include <string>
#include <vector>

namespace vm::testing {

struct RecordedPolyline {
    std::vector<OverlayPoint> points;
    std::uint32_t colour = 0;
    int penWidth = 0;
};

struct RecordedText {
    std::u16string text;
    ViewRect rect;
    std::uint32_t colour = 0;
};

// Keeps what the overlays draw in two lists, each in call order. The order between a polyline and
// a text is not kept.
class OverlayRecorder final : public OverlayPainter, public ViewTextPainter {
public:
    void drawPolyline(const OverlayPoint* points, int count, std::uint32_t colour, int penWidth) override
    {
        // The points are copied, so the record outlives the caller's array. A count of 0 gives an
        // empty polyline.
        polylines.push_back({std::vector<OverlayPoint>(points, points + count), colour, penWidth});
    }
    // Reports 10 by 10 for any text, layout or rectangle, so positions derived from a text's size
    // don't depend on a font.
    bool measureText(const char16_t*, ViewTextLayout, const ViewRect&, std::int32_t* width,
                     std::int32_t* height) override
    {
        *width = 10;
        *height = 10;
        return true;
    }
    bool drawText(const char16_t* text, ViewTextLayout, const ViewRect& rect, std::uint32_t colour) override
    {
        texts.push_back({text, rect, colour});
        return true;
    }

    std::vector<RecordedPolyline> polylines;
    std::vector<RecordedText> texts;
};

} // namespace vm::testing
