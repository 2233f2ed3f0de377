// The image view's caption through Qt: single-line texts painted in place
// on a view's 32-bit buffer as an ARGB image, bottom-aligned in their
// rectangles, in the caption font (the application's by default). Colours
// are device colours (0x00BBGGRR), drawn opaque.
#pragma once

#include "applications/ui/input_image_page.h"
#include "applications/ui/input_page_view_binding.h"
#include "applications/ui/views2d/pixel_drawing.h"

#include <QFont>

namespace vm {

class QtCaptionCanvas final : public CaptionCanvas {
public:
    // The buffer is borrowed and must outlive the canvas.
    explicit QtCaptionCanvas(PixelBuffer target, QFont captionFont = QFont());

    void setBackground(std::uint32_t rgb, bool transparent) override;
    void setTextColour(std::uint32_t rgb) override { colour_ = rgb; }
    void useCaptionFont() override { font_ = captionFont_; }
    std::int32_t textWidth(std::u16string_view text) override;
    void drawText(std::u16string_view text, const CaptionRect& rect, std::uint32_t flags) override;

private:
    PixelBuffer target_;
    QFont captionFont_;
    QFont font_;
    std::uint32_t colour_ = 0;
    std::uint32_t background_ = 0;
    bool transparent_ = true;
};

// The image views' caption painter: a canvas over the overlay in the
// interface font (Tahoma, 15 pixels).
CaptionPainter qtCaptionPainter();

} // namespace vm
