/*
 * Draws a polyline straight into a borrowed pixel buffer by wrapping it in a temporary QImage for
 * the length of the call.
 */
#include "applications/ui/qt/qt_overlay_painter.h"

#include <QImage>
#include <QPainter>
#include <QPolygon>

namespace vm {

void QtOverlayPainter::drawPolyline(const OverlayPoint* points, int count, std::uint32_t colour, int penWidth)
{
    if (!points || count < 2 || !target_.pixels || target_.width <= 0 || target_.height <= 0 || target_.width > 32767 ||
        target_.height > 32767)
        return;
    // The image uses the buffer without copying it, so strokes land there at once. Rows are packed
    // at 4 bytes a pixel: a width of 100 gives 400.
    QImage image(reinterpret_cast<uchar*>(target_.pixels), target_.width, target_.height,
                 static_cast<qsizetype>(target_.width) * 4, QImage::Format_ARGB32_Premultiplied);
    QPolygon line(count);
    for (int i = 0; i < count; ++i)
        line.setPoint(i, points[i].x, points[i].y);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing, false);
    // Red is the lowest byte, so 0x000000FF is pure red.
    QPen pen(QColor(static_cast<int>(colour & 0xFF), static_cast<int>((colour >> 8) & 0xFF),
                    static_cast<int>((colour >> 16) & 0xFF)));
    pen.setWidth(penWidth > 0 ? penWidth : 1);
    painter.setPen(pen);
    painter.drawPolyline(line);
}

} // namespace vm
