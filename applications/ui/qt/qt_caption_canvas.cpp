/*
 * Paints caption text straight into the caller's pixels by wrapping them in a QImage for the
 * length of one drawText() call. The setters only store state that the next draw reads. Measuring
 * and drawing share the current font, which is a default QFont until useCaptionFont() is called,
 * so that call belongs before both.
 */
#include "applications/ui/qt/qt_caption_canvas.h"

#include "applications/ui/qt/qt_interface_resources.h"

#include <QFontMetrics>
#include <QImage>
#include <QPainter>

namespace vm {

namespace {

QColor deviceColour(std::uint32_t colour)
{
    // Red sits in the lowest byte: 0x00FF8000 gives red 0, green 128 and blue 255.
    return QColor(static_cast<int>(colour & 0xFF), static_cast<int>((colour >> 8) & 0xFF),
                  static_cast<int>((colour >> 16) & 0xFF));
}

QString qtText(std::u16string_view text)
{
    return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

bool usable(const PixelBuffer& buffer)
{
    // The upper bound also keeps the row length of width * 4 bytes, at most 131068, well within an
    // int.
    return buffer.pixels && buffer.width > 0 && buffer.height > 0 && buffer.width <= 32767 && buffer.height <= 32767;
}

} // namespace

QtCaptionCanvas::QtCaptionCanvas(PixelBuffer target, QFont captionFont)
    : target_(target), captionFont_(std::move(captionFont))
{
}

void QtCaptionCanvas::setBackground(std::uint32_t rgb, bool transparent)
{
    background_ = rgb;
    transparent_ = transparent;
}

std::int32_t QtCaptionCanvas::textWidth(std::u16string_view text)
{
    return QFontMetrics(font_).horizontalAdvance(qtText(text));
}

void QtCaptionCanvas::drawText(std::u16string_view text, const CaptionRect& rect, std::uint32_t flags)
{
    if (!usable(target_) || rect.right <= rect.left || rect.bottom <= rect.top)
        return;
    // This constructor copies no pixels, so the strokes land in the target buffer itself; rows are
    // taken as tightly packed, four bytes a pixel.
    QImage image(reinterpret_cast<uchar*>(target_.pixels), target_.width, target_.height, target_.width * 4,
                 QImage::Format_ARGB32);
    QPainter painter(&image);
    if (!painter.isActive())
        return;
    painter.setFont(font_);
    painter.setPen(deviceColour(colour_));
    painter.setBackgroundMode(transparent_ ? Qt::TransparentMode : Qt::OpaqueMode);
    painter.setBackground(deviceColour(background_));
    const QRect box(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top);
    QString shown = qtText(text);
    if (flags & kCaptionWordEllipsis)
        shown = QFontMetrics(font_).elidedText(shown, Qt::ElideRight, box.width());
    const int align = Qt::TextSingleLine | Qt::AlignBottom |
                      ((flags & kCaptionAlignRight) ? Qt::AlignRight : Qt::AlignLeft);
    // Text without the ellipsis flag may be wider than its box, and the clip keeps it off the
    // neighbouring pixels.
    painter.setClipRect(box);
    painter.drawText(box, align, shown);
}

CaptionPainter qtCaptionPainter()
{
    return [](PixelBuffer overlay, const std::function<HRESULT(CaptionCanvas&)>& draw) {
        QtCaptionCanvas canvas(overlay, makeInterfaceFont(interfaceFontSpec(InterfaceFont::ViewText)));
        return draw(canvas);
    };
}

} // namespace vm
