// Cell rows: the small icons, icon buttons, colour swatches and text
// buttons that panel items show beside their names (eye and lock toggles,
// colour marks, "select" buttons). A cell row is a count with two parallel
// arrays, the cells' values and their flag bytes; `CellRowRenderer`
// measures, hit-tests and paints such a row, and `CellRowItemBase` is the
// item base whose name and value columns are cell rows and whose cell
// clicks become calls of the item.
//
// The low 3 bits of a flag byte are the cell's kind (kCellKind...); above
// them the button style (0x10 red, 0x20 green) and the pressed (0x40) and
// hot (0x80) bits. Colours are device colour words 0x00BBGGRR. Used on the
// user-interface thread only.
#pragma once

#include "applications/ui/tree/tree_item.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace vm {

inline constexpr std::uint8_t kCellKindIcon = 0; // icon index
inline constexpr std::uint8_t kCellKindIconButton = 1; // icon index on a button
inline constexpr std::uint8_t kCellKindSwatch = 2; // device colour
inline constexpr std::uint8_t kCellKindStateIcon = 3; // base index + flag byte / 64
inline constexpr std::uint8_t kCellKindGap = 4; // nothing, icon wide
inline constexpr std::uint8_t kCellKindNarrowGap = 5; // nothing, 4 pixels
inline constexpr std::uint8_t kCellKindTextButton = 6; // string id on a button
inline constexpr std::uint8_t kCellKindIconAlike = 7; // as kCellKindIcon
inline constexpr std::uint8_t kCellKindMask = 0x7;

inline constexpr std::uint8_t kCellStyleRed = 0x10;
inline constexpr std::uint8_t kCellStyleGreen = 0x20;
inline constexpr std::uint8_t kCellPressed = 0x40;
inline constexpr std::uint8_t kCellHot = 0x80;

inline constexpr std::int32_t kCellWidth = 13;
inline constexpr std::int32_t kCellRowHeight = 13;
inline constexpr std::int32_t kCellIconWidth = 11;
inline constexpr std::int32_t kCellIconHeight = 11;
inline constexpr std::int32_t kCellNarrowGapWidth = 4;
// A text button is this much wider than its text.
inline constexpr std::int32_t kCellTextButtonPadding = 8;

inline constexpr std::uint32_t kCellFrameColour = 0xBF6001;

// A style's nine device colours.
struct CellButtonStyle {
    std::uint32_t background;
    std::uint32_t backgroundPressed; // pressed, the pointer moved off
    std::uint32_t backgroundHot;
    std::uint32_t backgroundHotPressed;
    std::uint32_t frame;
    std::uint32_t text;
    std::uint32_t textHot;
    std::uint32_t textPressed;
    std::uint32_t textHotPressed;
};
// The style a flag byte asks for: red (0x10), green (0x20), else default.
const CellButtonStyle& cellButtonStyle(std::uint8_t flag);

inline constexpr bool cellKindTakesClicks(std::uint8_t flag)
{
    const std::uint8_t kind = flag & kCellKindMask;
    return kind != kCellKindIcon && kind != kCellKindSwatch && kind != kCellKindNarrowGap;
}

// A row of cells. The arrays are borrowed; both hold `count` entries.
// `markedCell`, when not -1, is drawn with `markedFlag` in place of its
// own flag byte (the arrays themselves never change).
struct CellRow {
    std::int32_t count = 0;
    const std::uint32_t* values = nullptr;
    const std::uint8_t* flags = nullptr;
    std::int32_t markedCell = -1;
    std::uint8_t markedFlag = 0;

    std::uint8_t flagAt(std::int32_t cell) const { return cell == markedCell ? markedFlag : flags[cell]; }
};

class CellRowRenderer {
public:
    // The text of a text button's string id (translation first, then the
    // string resources, at most 1024 characters).
    static std::u16string cellText(std::uint32_t stringId);
    // One cell's width; text buttons measure their text with `paint`.
    std::int32_t cellWidth(IPaintContext* paint, std::uint32_t value, std::uint8_t flag) const;
    // The row's size: the sum of the widths, the row height.
    PaintSize measureCellRow(IPaintContext* paint, const CellRow& row) const;
    // The cell whose span [start, start + width) holds point.x, relative to
    // the row's left end, with its rectangle (start, 0, start + width, row
    // height) in `cellRect` (may be null); -1 when y lies outside the row
    // or no cell holds x.
    std::int32_t hitTestCellRow(PaintPoint point, IPaintContext* paint, const CellRow& row, PaintRect* cellRect) const;
    // The cells left to right from (x, y), the row's top-left corner.
    // Icon indices outside the strip draw nothing but keep their cells.
    void drawCellRow(IPaintContext* paint, std::int32_t x, std::int32_t y, const CellRow& row) const;
    // A button's background by the hot and pressed bits of `flag`, framed
    // when hot; answers the device colour its text takes.
    std::uint32_t drawButtonBackground(IPaintContext* paint, const PaintRect& area, std::uint8_t flag) const;
};

// The program's one renderer.
CellRowRenderer* sharedCellRowRenderer();

// The data of the show-hint event (0x6100): the text, where the hint goes
// and the hovered element, in main-window client coordinates. The text is
// borrowed for the event.
struct HintRequest {
    const char16_t* text = nullptr;
    std::int32_t x = 0;
    std::int32_t y = 0;
    PaintRect element;
};
// Where a cell's hint goes relative to the pointer.
inline constexpr std::int32_t kCellHintOffsetX = 4;
inline constexpr std::int32_t kCellHintOffsetY = 20;

// Broadcasts the text of `stringId` as a hint at point + (4, 20) through
// the registered application context. E_FAIL without a context that
// listens to events.
HRESULT showCellHint(PaintPoint point, const PaintRect& element, std::uint32_t stringId);

// The second interface of a cell-row item.
struct ICellRowSource : IUnknown {
    static constexpr IID IID_ = makeGuid("EE59AD16-7B73-4AA2-86FA-4C771257FC80");

    virtual CellRowRenderer* getCellRenderer() = 0;
    // The cells of the value (name) column of a row; the arrays stay the
    // item's. Answers the count.
    virtual std::int32_t getValueCells(std::int32_t line, const std::uint32_t** values, const std::uint8_t** flags) = 0;
    virtual std::int32_t getNameCells(std::int32_t line, const std::uint32_t** values, const std::uint8_t** flags) = 0;
    // `button` 1 left, 2 right.
    virtual void onNameCellClicked(std::int32_t button, std::int32_t cell, std::uint8_t flag, TreeHitInfo* hit) = 0;
    virtual void onValueCellClicked(std::int32_t button, std::int32_t cell, std::uint8_t flag, TreeHitInfo* hit) = 0;
    virtual void drawCellText(std::u16string_view text, const PaintRect& area, TreePaintContext* context,
                              bool struck) = 0;
    // The string id of a cell's hint (0: none).
    virtual std::uint32_t getCellHint(std::int32_t cell) = 0;
};

// A struck text's colour: each byte of the device colour times 0.4
// (truncated), 0x8A set in the red byte.
constexpr std::uint32_t struckTextColour(std::uint32_t colour)
{
    std::uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8)
        out |= (((colour >> shift) & 0xFFu) * 2 / 5) << shift;
    return out | 0x8Au;
}

// The item base whose columns are cell rows. Concrete items derive through
// TreeItemObject<Derived, CellRowItemBase, ...>, which answers ITreeItem
// and ICellRowSource.
class CellRowItemBase : public TreeItemBase, public ICellRowSource {
public:
    using AnsweredInterfaces = TreeItemInterfaces<ITreeItem, ICellRowSource>;

    // ITreeItem: cells in both columns.
    // Shows the hint of a hovered cell that exists, then the base's
    // highlight.
    HRESULT setHotLine(std::int32_t line, bool on, const PaintPoint* point, const PaintRect* rect,
                       TreeHitInfo* hit) override;
    // The name cells end at the name column's right edge (the divider),
    // where hitTestName looks for them.
    void drawName(std::int32_t x, std::int32_t y, TreePaintContext* context, std::int32_t reserved,
                  std::int32_t line) override;
    // The value cells from x.
    void drawValue(std::int32_t x, std::int32_t y, TreePaintContext* context, std::int32_t reserved,
                   std::int32_t line) override;
    // The name cells right-aligned to `width`.
    bool hitTestName(PaintPoint local, std::int32_t width, std::int32_t line, IPaintContext* paint, std::int32_t* part,
                     PaintRect* partRect) override;
    bool hitTestValue(PaintPoint local, std::int32_t width, std::int32_t line, IPaintContext* paint, std::int32_t* part,
                      PaintRect* partRect) override;
    // Presses on clickable cells are taken; clicks call the item.
    bool onMouseAction(std::int32_t action, std::uint32_t keyFlags, PaintPoint point, TreeHitInfo* hit) override;

    // ICellRowSource defaults: the shared renderer, no cells, clicks
    // ignored.
    CellRowRenderer* getCellRenderer() override { return sharedCellRowRenderer(); }
    std::int32_t getValueCells(std::int32_t line, const std::uint32_t** values, const std::uint8_t** flags) override;
    std::int32_t getNameCells(std::int32_t line, const std::uint32_t** values, const std::uint8_t** flags) override;
    void onNameCellClicked(std::int32_t button, std::int32_t cell, std::uint8_t flag, TreeHitInfo* hit) override;
    void onValueCellClicked(std::int32_t button, std::int32_t cell, std::uint8_t flag, TreeHitInfo* hit) override;
    // One line in the area; struck: in the struck colour with a line
    // through its middle up to the divider at most.
    void drawCellText(std::u16string_view text, const PaintRect& area, TreePaintContext* context, bool struck) override;

protected:
    CellRowItemBase() = default;
    ~CellRowItemBase() override = default;

    // The row of a column's cells with the hot cell marked for painting.
    CellRow nameCellRow(std::int32_t line, const TreePaintContext* context);
    CellRow valueCellRow(std::int32_t line, const TreePaintContext* context);
};

} // namespace vm
