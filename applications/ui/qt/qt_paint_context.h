// The tree control's paint context over a QPainter: fills, frames, lines,
// the dotted connector pen, one-line texts in the tree font and the icons
// of the shared icon strip. It also keeps the rows the control announces
// with the texts drawn in their columns, as a recording context does, so
// that the window's state can be reported after a paint.
#pragma once

#include "applications/ui/tree/paint_context.h"

#include <QFont>
#include <QFontMetrics>
#include <QPixmap>

#include <vector>

class QPainter;

namespace vm {

class QtPaintContext final : public IPaintContext {
public:
    // `painter` is borrowed for the paint. The font is the tree font; the
    // icons come from the shared icon strip (none before the interface
    // resources exist: icons then draw nothing).
    explicit QtPaintContext(QPainter& painter);

    void fillRect(const PaintRect& area, std::uint32_t rgb) override;
    void frameRect(const PaintRect& area, std::uint32_t rgb) override;
    void drawLine(PaintPoint from, PaintPoint to, std::uint32_t rgb) override;
    void drawDottedLine(PaintPoint from, PaintPoint to, std::uint32_t rgb) override;
    void setTextColour(std::uint32_t rgb) override { textColour_ = rgb; }
    std::uint32_t textColour() const override { return textColour_; }
    void drawText(const PaintRect& area, std::u16string_view text, PaintTextAlign align) override;
    PaintSize measureText(std::u16string_view text) override;
    void drawIcon(std::int32_t x, std::int32_t y, std::int32_t index, std::uint8_t constantAlpha) override;
    void pushClip(const PaintRect& area) override;
    void popClip() override;
    void beginRow(const PaintRowInfo& row) override { rows_.beginRow(row); }
    void beginColumn(PaintColumn column) override { rows_.beginColumn(column); }
    void endRow() override { rows_.endRow(); }

    // Texts are drawn and measured in `font` from now on.
    void setFont(const QFont& font);

    // The rows announced during the paint, with their columns' texts.
    const std::vector<PaintedRow>& rows() const { return rows_.rows(); }

private:
    QPainter& painter_;
    QFont font_;
    QFontMetrics metrics_;
    QPixmap icons_;
    std::uint32_t textColour_ = 0;
    std::vector<QRect> clips_;
    PaintedRowLog rows_;
};

// Measures texts in the tree font outside a paint (hit tests).
class QtTextMeasure final : public IPaintContext {
public:
    QtTextMeasure();
    void fillRect(const PaintRect&, std::uint32_t) override {}
    void frameRect(const PaintRect&, std::uint32_t) override {}
    void drawLine(PaintPoint, PaintPoint, std::uint32_t) override {}
    void drawDottedLine(PaintPoint, PaintPoint, std::uint32_t) override {}
    void setTextColour(std::uint32_t rgb) override { textColour_ = rgb; }
    std::uint32_t textColour() const override { return textColour_; }
    void drawText(const PaintRect&, std::u16string_view, PaintTextAlign) override {}
    PaintSize measureText(std::u16string_view text) override;
    void drawIcon(std::int32_t, std::int32_t, std::int32_t, std::uint8_t) override {}
    void pushClip(const PaintRect&) override {}
    void popClip() override {}

private:
    QFontMetrics metrics_;
    std::uint32_t textColour_ = 0;
};

} // namespace vm
