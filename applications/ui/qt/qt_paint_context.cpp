/*
 * Carries out the tree control's drawing calls on a borrowed QPainter and logs the texts by row.
 * Lines and frames are built from filled rectangles, so their exact pixels do not depend on pen
 * rules. Font and metrics change together, which keeps measured and drawn text in step, and nested
 * clips are kept on a stack. A second class answers text measurements alone, with the same
 * starting font.
 */
#include "applications/ui/qt/qt_paint_context.h"

#include "applications/ui/interface_resources.h"
#include "applications/ui/qt/qt_interface_resources.h"
#include "applications/ui/qt/qt_text.h"

#include <QPainter>

namespace vm {

namespace {

QColor colourOf(std::uint32_t rgb) { return QColor::fromRgb(static_cast<QRgb>(0xFF000000u | rgb)); }

QRect rectOf(const PaintRect& area) { return QRect(area.left, area.top, area.width(), area.height()); }

PaintSize sizeOf(const QFontMetrics& metrics, std::u16string_view text)
{
    // The height is the font's line height, whatever the text, so an empty text measures 0 wide
    // but still one line high.
    return PaintSize{metrics.horizontalAdvance(toQString(text)), metrics.height()};
}

} // namespace

QtPaintContext::QtPaintContext(QPainter& painter)
    : painter_(painter), font_(interfaceFont(InterfaceFont::TreeText)), metrics_(font_),
      icons_(interfaceBitmap(kBitmapIconStrip))
{
    painter_.setFont(font_);
}

void QtPaintContext::fillRect(const PaintRect& area, std::uint32_t rgb)
{
    if (!area.empty())
        painter_.fillRect(rectOf(area), colourOf(rgb));
}

void QtPaintContext::frameRect(const PaintRect& area, std::uint32_t rgb)
{
    if (area.empty())
        return;
    const QColor colour = colourOf(rgb);
    // The four strips lie inside the area, whose right and bottom are exclusive: a right of 20
    // puts the last column at 19.
    painter_.fillRect(QRect(area.left, area.top, area.width(), 1), colour);
    painter_.fillRect(QRect(area.left, area.bottom - 1, area.width(), 1), colour);
    painter_.fillRect(QRect(area.left, area.top, 1, area.height()), colour);
    painter_.fillRect(QRect(area.right - 1, area.top, 1, area.height()), colour);
}

void QtPaintContext::drawLine(PaintPoint from, PaintPoint to, std::uint32_t rgb)
{
    // Lines here are horizontal or vertical, the end pixel left out.
    const QColor colour = colourOf(rgb);
    if (from.y == to.y) {
        // Going right from 5 to 10 fills 5 to 9; going left from 10 to 5 gives left 6 and right
        // 11, so 6 to 10. Either way the start is painted and the end is not, and equal points
        // paint nothing.
        const std::int32_t left = std::min(from.x, to.x + 1);
        const std::int32_t right = from.x <= to.x ? to.x : from.x + 1;
        painter_.fillRect(QRect(left, from.y, right - left, 1), colour);
    } else if (from.x == to.x) {
        const std::int32_t top = std::min(from.y, to.y + 1);
        const std::int32_t bottom = from.y <= to.y ? to.y : from.y + 1;
        painter_.fillRect(QRect(from.x, top, 1, bottom - top), colour);
    } else {
        painter_.setPen(colour);
        painter_.drawLine(from.x, from.y, to.x, to.y);
    }
}

void QtPaintContext::drawDottedLine(PaintPoint from, PaintPoint to, std::uint32_t rgb)
{
    const QColor colour = colourOf(rgb);
    const std::int32_t dx = to.x > from.x ? 1 : (to.x < from.x ? -1 : 0);
    const std::int32_t dy = to.y > from.y ? 1 : (to.y < from.y ? -1 : 0);
    // Slanted lines are not drawn at all. Along one axis every second pixel is set from the start:
    // a length of 5 paints offsets 0, 2 and 4.
    if (dx != 0 && dy != 0)
        return;
    const std::int32_t steps = std::max(std::abs(to.x - from.x), std::abs(to.y - from.y));
    for (std::int32_t i = 0; i < steps; i += 2)
        painter_.fillRect(QRect(from.x + dx * i, from.y + dy * i, 1, 1), colour);
}

void QtPaintContext::drawText(const PaintRect& area, std::u16string_view text, PaintTextAlign align)
{
    // Logged before the test for emptiness, so rows() reports a text even when nothing of it is
    // painted.
    rows_.addText(text);
    if (area.empty() || text.empty())
        return;
    painter_.setPen(colourOf(textColour_));
    const int flags = Qt::TextSingleLine | Qt::AlignTop | (align == PaintTextAlign::Centre ? Qt::AlignHCenter : 0);
    painter_.save();
    // Intersecting keeps the clip set by pushClip in force, and the restore below brings it back
    // unchanged.
    painter_.setClipRect(rectOf(area), Qt::IntersectClip);
    painter_.drawText(rectOf(area), flags, toQString(text));
    painter_.restore();
}

PaintSize QtPaintContext::measureText(std::u16string_view text) { return sizeOf(metrics_, text); }

void QtPaintContext::setFont(const QFont& font)
{
    font_ = font;
    // Metrics belong to the font they were made from, so they are rebuilt here; otherwise
    // measureText would go on answering for the old one.
    metrics_ = QFontMetrics(font_);
    painter_.setFont(font_);
}

void QtPaintContext::drawIcon(std::int32_t x, std::int32_t y, std::int32_t index, std::uint8_t constantAlpha)
{
    if (!iconStripHasIcon(index) || icons_.isNull())
        return;
    const QRect source(kIconStripIconSide * index, 0, kIconStripIconSide, kIconStripIconSide);
    // An index whose cell is not wholly inside the strip draws nothing.
    if (!icons_.rect().contains(source))
        return;
    painter_.save();
    // 255 is opaque, 0 invisible, and 128 gives about 0.5.
    painter_.setOpacity(constantAlpha / 255.0);
    painter_.drawPixmap(QPoint(x, y), icons_, source);
    painter_.restore();
}

void QtPaintContext::pushClip(const PaintRect& area)
{
    QRect clip = rectOf(area);
    // The top entry already holds the overlap of those below it, so one intersection is enough for
    // any depth.
    if (!clips_.empty())
        clip = clip.intersected(clips_.back());
    clips_.push_back(clip);
    painter_.setClipRect(clip);
}

void QtPaintContext::popClip()
{
    if (clips_.empty())
        return;
    // setClipRect replaces the painter's clip, so the outer one is set again from the stack; when
    // the stack is empty, clipping is switched off altogether.
    clips_.pop_back();
    if (clips_.empty())
        painter_.setClipping(false);
    else
        painter_.setClipRect(clips_.back());
}

// Takes the font QtPaintContext starts with, so hit tests agree with what was painted unless
// setFont changed it.
QtTextMeasure::QtTextMeasure() : metrics_(interfaceFont(InterfaceFont::TreeText)) {}

PaintSize QtTextMeasure::measureText(std::u16string_view text) { return sizeOf(metrics_, text); }

} // namespace vm
