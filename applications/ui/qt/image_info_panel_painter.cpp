/*
 * Measures the blocks of the information panel and paints it in two stages. `layout` lends
 * `layoutPanel` a measuring callback and yields a PanelLayout, which the caller then hands to
 * `paint`. There the panel is drawn opaque into the kept `bitmap_`, and the finished image is
 * blended onto the view. Measuring and drawing share one font and one set of flags, so the text
 * fits the rectangles computed for it.
 */
#include "applications/ui/qt/image_info_panel_painter.h"

#include "applications/ui/qt/qt_text.h"

#include <QFontMetrics>
#include <QJsonArray>
#include <QJsonObject>
#include <QPainter>

#include <algorithm>

namespace vm {

namespace {

constexpr int kInset = 4; // text from the bitmap's border
constexpr int kColumnGap = 4; // between the left and the right column
constexpr int kDividerGap = 2; // the divider stands this far left of the right column

QColor deviceColour(std::uint32_t colour)
{
    // Red is the lowest byte: 0x000000FF gives pure red, and 0x202020 gives 32, 32, 32.
    return QColor(static_cast<int>(colour & 0xFF), static_cast<int>((colour >> 8) & 0xFF),
                  static_cast<int>((colour >> 16) & 0xFF));
}

// Used for measuring as well as for drawing the column and bottom blocks; if the two differed,
// text would no longer match its measured rectangle.
constexpr int kBlockFlags = Qt::AlignLeft | Qt::AlignTop | Qt::TextExpandTabs;

// A dotted rectangle along the bitmap's border: every other pixel
// inverted, as a focus rectangle over white shows.
void drawFocusBorder(QImage& image)
{
    const int w = image.width();
    const int h = image.height();
    // The parity test picks (0,0), (2,0), (1,1) and so on. The XOR flips the colour bits and
    // leaves the top byte alone.
    auto dot = [&image](int x, int y) {
        if ((x + y) % 2 == 0)
            image.setPixel(x, y, image.pixel(x, y) ^ 0x00FFFFFFu);
    };
    // The horizontal pass includes the corners. With a single row the second dot would invert the
    // same pixel again and undo the first, hence the height check.
    for (int x = 0; x < w; ++x) {
        dot(x, 0);
        if (h > 1)
            dot(x, h - 1);
    }
    // Runs from 1 to h - 2, because a corner inverted twice would turn white again.
    for (int y = 1; y + 1 < h; ++y) {
        dot(0, y);
        if (w > 1)
            dot(w - 1, y);
    }
}

} // namespace

QFont imagePanelFont()
{
    QFont font(QStringLiteral("Tahoma"));
    // A pixel size, unlike a point size, does not vary with the screen's resolution setting.
    font.setPixelSize(12);
    return font;
}

PanelExtent measurePanelBlock(const QFont& font, const char16_t* text)
{
    if (!text || !*text)
        return {};
    const QFontMetrics metrics(font);
    // The large square is only a bound; the result is the area the text really uses.
    const QRect used = metrics.boundingRect(QRect(0, 0, 32767, 32767), kBlockFlags, toQString(text));
    return {used.width(), used.height()};
}

QJsonValue panelDumpValue(const PanelLayout& layout)
{
    if (layout.image < 0)
        return QJsonValue(QJsonValue::Null);
    // A null pointer becomes JSON null, while an empty text stays an empty string.
    auto block = [](const char16_t* text) { return text ? QJsonValue(toQString(text)) : QJsonValue(QJsonValue::Null); };
    const PanelRect& r = layout.rect;
    QJsonObject panel;
    panel.insert(QStringLiteral("image"), layout.image);
    panel.insert(QStringLiteral("title"), block(layout.text.title));
    panel.insert(QStringLiteral("left"), block(layout.text.left));
    panel.insert(QStringLiteral("right"), block(layout.text.right));
    panel.insert(QStringLiteral("bottom"), block(layout.text.bottom));
    panel.insert(QStringLiteral("rect"), QJsonArray{r.left, r.top, r.right, r.bottom});
    return panel;
}

ImageInfoPanelPainter::ImageInfoPanelPainter(QFont font) : font_(std::move(font)) {}

HRESULT ImageInfoPanelPainter::layout(std::int32_t image, std::uint32_t options, const PanelInputFacts* input,
                                      const PanelComponentFacts* component, std::int32_t clientWidth,
                                      std::int32_t clientHeight, PanelLayout& out) const
{
    const QFont font = font_;
    return layoutPanel(
        image, options, input, component, clientWidth, clientHeight,
        [font](const char16_t* text) { return measurePanelBlock(font, text); }, out);
}

void ImageInfoPanelPainter::paintBitmap(const PanelLayout& layout)
{
    bitmap_.fill(Qt::white);
    // Writes pixels directly, so it is done before a QPainter opens on the same image, and after
    // the white fill that it inverts.
    drawFocusBorder(bitmap_);
    QPainter painter(&bitmap_);
    painter.setFont(font_);
    painter.setPen(deviceColour(kPanelTextColour));
    const PanelBlockExtents& b = layout.blocks;
    const int width = layout.size.width;
    const int height = layout.size.height;

    if (layout.text.title) {
        const QRect titleRect(kInset, kInset, std::max(0, width - 2 * kInset), b.title.height);
        // A title too wide is right-aligned so that its end stays readable: at a width of 200 the
        // rectangle is 192, and a 250 pixel title loses its first 58.
        const int align = b.title.width > titleRect.width() ? Qt::AlignRight : Qt::AlignLeft;
        painter.drawText(titleRect, align | Qt::AlignTop | Qt::TextSingleLine, toQString(layout.text.title));
    }
    const int top = kInset + b.title.height;
    const int columns = std::max(b.left.height, b.right.height);
    if (layout.text.left)
        painter.drawText(QRect(kInset, top, b.left.width, b.left.height), kBlockFlags, toQString(layout.text.left));
    if (layout.text.right) {
        // With a left block 60 wide the right column starts at 4 + 60 + 4 = 68 and the divider
        // stands at 66.
        const int rightLeft = kInset + b.left.width + kColumnGap;
        painter.setPen(Qt::black);
        painter.drawLine(rightLeft - kDividerGap, top, rightLeft - kDividerGap, top + columns);
        painter.setPen(deviceColour(kPanelTextColour));
        painter.drawText(QRect(rightLeft, top, b.right.width, b.right.height), kBlockFlags,
                         toQString(layout.text.right));
    }
    if (layout.text.bottom) {
        // Starts below the taller column and takes the height that remains; the clamps keep a
        // small panel from giving a negative size.
        const QRect bottomRect(kInset, top + columns, std::max(0, width - 2 * kInset),
                               std::max(0, height - kInset - (top + columns)));
        painter.drawText(bottomRect, kBlockFlags, toQString(layout.text.bottom));
    }
}

bool ImageInfoPanelPainter::paint(QPainter& painter, const PanelLayout& layout)
{
    // Having nothing to paint counts as success; false is kept for a bitmap that cannot be made.
    if (layout.image < 0 || layout.size.width <= 0 || layout.size.height <= 0)
        return true;
    const QSize size(layout.size.width, layout.size.height);
    // The bitmap is reallocated only when the size changes, but its content is redrawn for each
    // blend.
    if (bitmap_.size() != size) {
        bitmap_ = QImage(size, QImage::Format_RGB32);
        if (bitmap_.isNull()) {
            bitmap_ = QImage();
            return false;
        }
    }
    const PanelRect& r = layout.rect;
    if (r.right <= r.left || r.bottom <= r.top)
        return true;
    paintBitmap(layout);
    painter.save();
    // 200 / 255 is about 0.78. Applied to the finished image, it fades ground, border and text as
    // one; the restore keeps it from later drawing.
    painter.setOpacity(kPanelBlendAlpha / 255.0);
    painter.drawImage(QRect(r.left, r.top, r.right - r.left, r.bottom - r.top), bitmap_);
    painter.restore();
    return true;
}

} // namespace vm
