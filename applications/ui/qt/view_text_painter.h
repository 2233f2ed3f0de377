// Text on a view's overlay buffer through Qt: the buffer's 32-bit pixels
// are painted in place as an ARGB image, in the font the view gives (the
// application's by default).
#pragma once

#include "applications/ui/views2d/dialog_tool_button.h"

#include <QFont>

namespace vm {

class QtViewTextPainter final : public ViewTextPainter {
public:
    // The buffer is borrowed and must outlive the painter.
    explicit QtViewTextPainter(PixelBuffer target, QFont font = QFont());

    bool measureText(const char16_t* text, ViewTextLayout layout, const ViewRect& bounds, std::int32_t* width,
                     std::int32_t* height) override;
    // `colour` is a device colour (0x00BBGGRR), drawn opaque.
    bool drawText(const char16_t* text, ViewTextLayout layout, const ViewRect& rect, std::uint32_t colour) override;

private:
    PixelBuffer target_;
    QFont font_;
};

} // namespace vm
