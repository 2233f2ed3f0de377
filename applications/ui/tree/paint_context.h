// The drawing that panel items and the tree control need, free of any
// window toolkit: filled rectangles, frames, plain and dotted lines, one-line
// texts with their measure, and icons of the shared icon strip. The window
// that shows a tree hands its painter in through an adapter; tests and the
// harness dump use `RecordingPaintContext`, which keeps every call.
//
// Coordinates are the window's client pixels; rectangles include left and
// top and exclude right and bottom. Colours handed to a context are
// 0xRRGGBB; the controls keep theirs as device colour words 0x00BBGGRR and
// convert them with `deviceColourToRgb` where they draw. A context keeps
// one current text colour, as a device context does. Used on the
// user-interface thread only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vm {

struct PaintPoint {
    std::int32_t x = 0;
    std::int32_t y = 0;
    bool operator==(const PaintPoint&) const = default;
};

struct PaintSize {
    std::int32_t width = 0;
    std::int32_t height = 0;
    bool operator==(const PaintSize&) const = default;
};

struct PaintRect {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t right = 0;
    std::int32_t bottom = 0;

    std::int32_t width() const { return right - left; }
    std::int32_t height() const { return bottom - top; }
    bool empty() const { return right <= left || bottom <= top; }
    bool contains(std::int32_t x, std::int32_t y) const { return x >= left && x < right && y >= top && y < bottom; }
    PaintRect offset(std::int32_t dx, std::int32_t dy) const { return {left + dx, top + dy, right + dx, bottom + dy}; }
    bool operator==(const PaintRect&) const = default;
};

// A device colour word 0x00BBGGRR as 0xRRGGBB, and back (the top byte is
// dropped both ways).
constexpr std::uint32_t deviceColourToRgb(std::uint32_t colour)
{
    return ((colour & 0xFFu) << 16) | (colour & 0xFF00u) | ((colour >> 16) & 0xFFu);
}
constexpr std::uint32_t rgbToDeviceColour(std::uint32_t rgb) { return deviceColourToRgb(rgb); }

// The shared icon strip (bitmap 326): 58 icons of 11 × 11 side by side,
// icon i at x = 11 i, with per-pixel alpha.
inline constexpr std::int32_t kIconStripIconCount = 58;
inline constexpr std::int32_t kIconStripIconSide = 11;
// Cell icons are blended with their own alpha times this constant over 255.
inline constexpr std::uint8_t kCellIconConstantAlpha = 200;

inline constexpr bool iconStripHasIcon(std::int64_t index) { return index >= 0 && index < kIconStripIconCount; }

enum class PaintTextAlign : std::uint8_t { Left, Centre };

// What the tree control tells a context about the row it is about to
// paint, so that a recording can report painted rows. The expander is the
// sign of the row's expand box.
enum class RowExpander : std::uint8_t { None, Collapsed, Expanded };
// "+" for a collapsed box, "-" for an expanded one, null without a box.
constexpr const char* rowExpanderSign(RowExpander expander)
{
    return expander == RowExpander::Collapsed ? "+" : expander == RowExpander::Expanded ? "-" : nullptr;
}

struct PaintRowInfo {
    std::int32_t y = 0; // the row's top
    std::int32_t x = 0; // the indentation origin of the row's level
    std::int32_t line = -1; // -1 the item's header row, else its own line
    bool selected = false;
    bool marked = false;
    RowExpander expander = RowExpander::None;
    bool operator==(const PaintRowInfo&) const = default;
};

// The column of a row being painted: the name column left of the divider,
// the value column right of it.
enum class PaintColumn : std::uint8_t { Name, Value };

class IPaintContext {
public:
    virtual ~IPaintContext() = default;

    virtual void fillRect(const PaintRect& area, std::uint32_t rgb) = 0;
    // A one-pixel frame just inside the rectangle.
    virtual void frameRect(const PaintRect& area, std::uint32_t rgb) = 0;
    // A one-pixel line from `from` up to but not including `to`.
    virtual void drawLine(PaintPoint from, PaintPoint to, std::uint32_t rgb) = 0;
    // The same with a pen of alternating dots: the pixel at `from` is set,
    // the next one not, and so on.
    virtual void drawDottedLine(PaintPoint from, PaintPoint to, std::uint32_t rgb) = 0;

    // The text colour used by drawText (initially 0).
    virtual void setTextColour(std::uint32_t rgb) = 0;
    virtual std::uint32_t textColour() const = 0;
    // One line of text in the current font and text colour, top-aligned in
    // `area`, aligned horizontally as asked, clipped to `area`; the
    // background is left as it is.
    virtual void drawText(const PaintRect& area, std::u16string_view text, PaintTextAlign align) = 0;
    // The size of one line of the text in the current font.
    virtual PaintSize measureText(std::u16string_view text) = 0;

    // Icon `index` of the icon strip with its top-left corner at (x, y),
    // blended with its per-pixel alpha times constantAlpha / 255. An index
    // outside the strip draws nothing.
    virtual void drawIcon(std::int32_t x, std::int32_t y, std::int32_t index, std::uint8_t constantAlpha) = 0;

    // Drawing is clipped to the intersection of the pushed rectangles.
    virtual void pushClip(const PaintRect& area) = 0;
    virtual void popClip() = 0;

    // Hooks of the tree control, for contexts that report what was painted;
    // painting contexts ignore them.
    virtual void beginRow(const PaintRowInfo& row) { (void)row; }
    virtual void beginColumn(PaintColumn column) { (void)column; }
    virtual void endRow() {}
};

// One row a tree control announced, with the texts drawn in each column
// joined in drawing order.
struct PaintedRow {
    PaintRowInfo info;
    std::u16string name;
    std::u16string value;
};

// The rows of one paint, for the contexts that report what was painted.
class PaintedRowLog {
public:
    void beginRow(const PaintRowInfo& row);
    void beginColumn(PaintColumn column) { column_ = column; }
    void endRow();
    // Joins the text to the current row's column; nothing outside rows.
    void addText(std::u16string_view text);
    void clear();

    // The index of the row being painted, -1 outside rows.
    std::int32_t currentRow() const { return current_; }
    PaintColumn currentColumn() const { return column_; }
    const std::vector<PaintedRow>& rows() const { return rows_; }

private:
    std::vector<PaintedRow> rows_;
    std::int32_t current_ = -1;
    PaintColumn column_ = PaintColumn::Name;
};

// A context that draws nothing and keeps every call. Texts measure 7
// pixels per UTF-16 unit and 13 pixels high (the tree font's height), so
// layouts come out the same on every machine.
class RecordingPaintContext final : public IPaintContext {
public:
    static constexpr std::int32_t kCharWidth = 7;
    static constexpr std::int32_t kTextHeight = 13;

    enum class CallKind : std::uint8_t { Fill, Frame, Line, DottedLine, Text, Icon, PushClip, PopClip };

    struct Call {
        CallKind kind = CallKind::Fill;
        PaintRect rect; // fills, frames, texts, clips; icons: the icon's square
        PaintPoint from; // lines
        PaintPoint to; // lines
        std::uint32_t rgb = 0; // fills, frames, lines; texts: the text colour
        std::u16string text;
        PaintTextAlign align = PaintTextAlign::Left;
        std::int32_t icon = -1;
        std::uint8_t alpha = 0;
        // The row and column the call came in (-1 and Name outside rows).
        std::int32_t row = -1;
        PaintColumn column = PaintColumn::Name;
    };

    using Row = PaintedRow;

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

    const std::vector<Call>& calls() const { return calls_; }
    const std::vector<Row>& rows() const { return rows_.rows(); }
    // The calls of one kind, in order.
    std::vector<Call> callsOf(CallKind kind) const;
    // Forgets every call and row; the text colour stays.
    void clear();

private:
    void record(Call call);
    void recordArea(CallKind kind, const PaintRect& area, std::uint32_t rgb);
    void recordLine(CallKind kind, PaintPoint from, PaintPoint to, std::uint32_t rgb);

    std::vector<Call> calls_;
    PaintedRowLog rows_;
    std::uint32_t textColour_ = 0;
    std::int32_t clipDepth_ = 0;
};

} // namespace vm
