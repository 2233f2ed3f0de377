/*
 * Measures and paints UTF-16 text with one stored font. Both operations derive their Qt flags and
 * rectangle from the same two helpers, so measuring and drawing agree on wrapping and alignment.
 * Drawing wraps the borrowed pixels in a temporary QImage, so nothing has to be copied back
 * afterwards.
 */
#include "applications/ui/qt/view_text_painter.h"

#include <QFontMetrics>
#include <QImage>
#include <QPainter>

namespace vm {

namespace {

int textFlags(ViewTextLayout layout)
{
    return layout == ViewTextLayout::WrappedCentred ? Qt::TextWordWrap | Qt::AlignHCenter | Qt::AlignTop
                                                    : Qt::TextSingleLine | Qt::AlignCenter;
}

// Right and bottom are exclusive: left 10 and right 30 give width 20, columns 10 to 29.
QRect qtRect(const ViewRect& rect)
{
    return QRect(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top);
}

// The 32767 limit also keeps the row stride well within int: 32767 * 4 is 131068 bytes.
bool usable(const PixelBuffer& buffer)
{
    return buffer.pixels && buffer.width > 0 && buffer.height > 0 && buffer.width <= 32767 && buffer.height <= 32767;
}

} // namespace

QtViewTextPainter::QtViewTextPainter(PixelBuffer target, QFont font) : target_(target), font_(std::move(font)) {}

bool QtViewTextPainter::measureText(const char16_t* text, ViewTextLayout layout, const ViewRect& bounds,
                                    std::int32_t* width, std::int32_t* height)
{
    // An empty rectangle passes; only inverted edges are refused, and the outputs stay untouched
    // then.
    if (!text || !width || !height || bounds.right < bounds.left || bounds.bottom < bounds.top)
        return false;
    const QFontMetrics metrics(font_);
    const QRect used = metrics.boundingRect(qtRect(bounds), textFlags(layout), QString::fromUtf16(text));
    *width = used.width();
    *height = used.height();
    return true;
}

bool QtViewTextPainter::drawText(const char16_t* text, ViewTextLayout layout, const ViewRect& rect,
                                 std::uint32_t colour)
{
    if (!text || !usable(target_))
        return false;
    QImage image(reinterpret_cast<uchar*>(target_.pixels), target_.width, target_.height, target_.width * 4,
                 QImage::Format_ARGB32);
    QPainter painter(&image);
    if (!painter.isActive())
        return false;
    painter.setFont(font_);
    // Red is the lowest byte: 0x000080FF gives red 255, green 128, blue 0.
    painter.setPen(QColor(static_cast<int>(colour & 0xFF), static_cast<int>((colour >> 8) & 0xFF),
                          static_cast<int>((colour >> 16) & 0xFF)));
    painter.drawText(qtRect(rect), textFlags(layout), QString::fromUtf16(text));
    return true;
}

} // namespace vm
