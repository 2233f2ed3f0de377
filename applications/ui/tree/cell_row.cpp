/*
 * Measures, hit-tests and paints rows of small cells, and gives panel items two such columns, the
 * name cells right-aligned and the value cells running from the left. The item supplies borrowed
 * arrays, nameCellRow and valueCellRow check them into a CellRow, and the renderer walks that row
 * from left to right. Measuring, hit testing and drawing share cellWidth, so a cell is hit where
 * it is painted. Only painting passes a TreePaintContext, from which the hot or pressed cell is
 * marked; hit tests and mouse actions work on the item's own flag bytes. The renderer keeps no
 * state between calls, so items can share one.
 */
#include "applications/ui/tree/cell_row.h"

#include "applications/core/localisation/localized_string.h"
#include "applications/core/tasks/app_event_listener.h"
#include "applications/core/tasks/application_context_registry.h"
#include "applications/ui/main_frame_events.h"

namespace vm {

namespace {

// In the order of the last four CellButtonStyle fields: plain, hot, pressed, hot and pressed. The
// background fields go plain, pressed, hot, hot and pressed instead, so the two groups must not be
// filled in the same order. The three styles differ in their backgrounds alone.
constexpr std::uint32_t kStyleTexts[4] = {0x353535, 0x7B7166, 0x7B7166, 0xF3DABE};

constexpr CellButtonStyle kDefaultStyle{0x353535,       0xA39483,       0x7B7166,       0xF3DABE,      kCellFrameColour,
                                        kStyleTexts[0], kStyleTexts[1], kStyleTexts[2], kStyleTexts[3]};
constexpr CellButtonStyle kRedStyle{0x4E4ED3,       0x3E3EA8,       0x5D5BDE,       0x7772F1,      kCellFrameColour,
                                    kStyleTexts[0], kStyleTexts[1], kStyleTexts[2], kStyleTexts[3]};
constexpr CellButtonStyle kGreenStyle{0x4ED34E,       0x3EA83E,       0x5DDE5B,       0x77F172,      kCellFrameColour,
                                      kStyleTexts[0], kStyleTexts[1], kStyleTexts[2], kStyleTexts[3]};

// Icons sit centred in their cells.
void drawCellIcon(IPaintContext* paint, std::int32_t cellX, std::int32_t y, std::int32_t cellWidth, std::int64_t index)
{
    // A value past the strip (a state icon's variant beyond the last icon,
    // or a bad value) would read outside the bitmap: nothing is drawn and
    // the cell keeps its place.
    if (!iconStripHasIcon(index))
        return;
    // In a 13-pixel button cell the 11-pixel icon starts (13 - 11) / 2 = 1 pixel in; in an
    // 11-pixel icon cell it starts at the cell's left edge. Vertically it is 1 pixel down in both.
    paint->drawIcon(cellX + (cellWidth - kCellIconWidth) / 2, y + (kCellRowHeight - kCellIconHeight) / 2,
                    static_cast<std::int32_t>(index), kCellIconConstantAlpha);
}

// The hot cell of a column marked for one paint: hot and pressed while it
// is the pressed part too, hot while nothing is pressed, as it is while
// another part is pressed.
void markHotCell(CellRow& row, const TreePaintContext* context, std::int32_t firstPart)
{
    if (!context || context->hotPart < firstPart || context->hotPart >= firstPart + kPartFirstNameCell)
        return;
    const std::int32_t cell = context->hotPart - firstPart;
    // The hot part comes from the context, not from this row, and may lie past its cells;
    // flags[cell] is read next, so it must be ruled out here.
    if (cell >= row.count)
        return;
    const std::uint8_t flag = row.flags[cell];
    if (context->pressedPart == context->hotPart) {
        row.markedCell = cell;
        // The mark goes into the row, not into the item's borrowed array. A flag of 0x01 becomes
        // 0xC1 here, and 0x81 in the branch below, which also clears a pressed bit the item set
        // itself.
        row.markedFlag = static_cast<std::uint8_t>(flag | kCellHot | kCellPressed);
    } else if (context->pressedPart == kPartNone) {
        row.markedCell = cell;
        row.markedFlag = static_cast<std::uint8_t>((flag | kCellHot) & ~kCellPressed);
    }
}

// The column and cell of a part code; false for a part that is no cell.
bool cellOfPart(std::int32_t part, bool* valueColumn, std::int32_t* cell)
{
    // Value cells are tested first because their codes also pass the name test below; in the other
    // order they would be taken for name cells with large indices.
    if (part >= kPartFirstValueCell) {
        *valueColumn = true;
        *cell = part - kPartFirstValueCell;
        return true;
    }
    if (part >= kPartFirstNameCell) {
        *valueColumn = false;
        *cell = part - kPartFirstNameCell;
        return true;
    }
    return false;
}

} // namespace

const CellButtonStyle& cellButtonStyle(std::uint8_t flag)
{
    // Red wins when both style bits are set: 0x30 gives the red style.
    if (flag & kCellStyleRed)
        return kRedStyle;
    if (flag & kCellStyleGreen)
        return kGreenStyle;
    return kDefaultStyle;
}

std::u16string CellRowRenderer::cellText(std::uint32_t stringId)
{
    char16_t buffer[1024];
    const char16_t* text = loadLocalizedStringBuffer(stringId, buffer, 1024, nullptr);
    return text ? std::u16string(text) : std::u16string();
}

// Only the kind bits choose the width, so the hot and pressed marks cannot move the cells. Without
// a paint context a text button counts as its 8 pixels of padding alone, so the positions of the
// cells after it agree with the painted ones only when a context is given.
std::int32_t CellRowRenderer::cellWidth(IPaintContext* paint, std::uint32_t value, std::uint8_t flag) const
{
    switch (flag & kCellKindMask) {
    case kCellKindIconButton:
    case kCellKindStateIcon:
        return kCellWidth;
    case kCellKindNarrowGap:
        return kCellNarrowGapWidth;
    case kCellKindTextButton:
        return (paint ? paint->measureText(cellText(value)).width : 0) + kCellTextButtonPadding;
    default:
        return kCellIconWidth;
    }
}

PaintSize CellRowRenderer::measureCellRow(IPaintContext* paint, const CellRow& row) const
{
    std::int32_t width = 0;
    for (std::int32_t i = 0; i < row.count; ++i)
        width += cellWidth(paint, row.values[i], row.flagAt(i));
    return {width, kCellRowHeight};
}

std::int32_t CellRowRenderer::hitTestCellRow(PaintPoint point, IPaintContext* paint, const CellRow& row,
                                             PaintRect* cellRect) const
{
    if (point.y < 0 || point.y >= kCellRowHeight)
        return -1;
    std::int32_t start = 0;
    for (std::int32_t i = 0; i < row.count; ++i) {
        const std::int32_t width = cellWidth(paint, row.values[i], row.flagAt(i));
        // Half-open spans leave no pixel to two cells. An icon button followed by an icon covers 0
        // to 12 and 13 to 23, so x = 13 is cell 1. Gaps are cells as well and answer their own
        // index.
        if (point.x >= start && point.x < start + width) {
            if (cellRect)
                *cellRect = {start, 0, start + width, kCellRowHeight};
            return i;
        }
        start += width;
    }
    return -1;
}

void CellRowRenderer::drawCellRow(IPaintContext* paint, std::int32_t x, std::int32_t y, const CellRow& row) const
{
    if (!paint)
        return;
    std::int32_t cellX = x;
    for (std::int32_t i = 0; i < row.count; ++i) {
        const std::uint32_t value = row.values[i];
        const std::uint8_t flag = row.flagAt(i);
        const std::int32_t width = cellWidth(paint, value, flag);
        switch (flag & kCellKindMask) {
        case kCellKindIcon:
        case kCellKindIconAlike:
            drawCellIcon(paint, cellX, y, width, value);
            break;
        case kCellKindIconButton:
            (void)drawButtonBackground(paint, {cellX, y, cellX + kCellWidth, y + kCellRowHeight}, flag);
            drawCellIcon(paint, cellX, y, width, value);
            break;
        case kCellKindSwatch:
            // An 8 by 8 square: it runs from 3 to 3 + 11 - 3 = 11 in both directions, ending flush
            // with the right edge of its 11-pixel cell.
            paint->fillRect({cellX + 3, y + 3, cellX + 3 + kCellIconWidth - 3, y + 3 + kCellIconHeight - 3},
                            deviceColourToRgb(value));
            break;
        case kCellKindStateIcon:
            // The flag's top two bits add 0 to 3 to the base index: 0x43 draws value + 1 and 0xC3
            // value + 3. They are also the pressed and hot bits, so a marked cell changes its
            // icon. The sum is made in 64 bits, since a value near the 32-bit limit would
            // otherwise wrap round to a small index and pass the strip check.
            drawCellIcon(paint, cellX, y, width, static_cast<std::int64_t>(value) + (flag >> 6));
            break;
        case kCellKindTextButton: {
            const std::u16string text = cellText(value);
            const PaintSize size = paint->measureText(text);
            const PaintRect button{cellX, y, cellX + size.width + kCellTextButtonPadding, y + size.height};
            const std::uint32_t previous = paint->textColour();
            // This call both paints the background and answers the text colour, so it has to come
            // before the text is drawn. The colour found on entry is put back afterwards, as later
            // drawing uses the same context.
            paint->setTextColour(deviceColourToRgb(drawButtonBackground(paint, button, flag)));
            // One pixel above the icons' offset.
            const std::int32_t textTop = y + (kCellRowHeight - kCellIconHeight) / 2 - 1;
            // With 13-pixel rows and 11-pixel icons textTop comes to y, so the text rectangle
            // matches the button's.
            paint->drawText({button.left, textTop, button.right, textTop + size.height}, text, PaintTextAlign::Centre);
            paint->setTextColour(previous);
            break;
        }
        // The two gap kinds land here: nothing is drawn, and the step below still moves on by
        // their width.
        default:
            break;
        }
        cellX += width;
    }
}

std::uint32_t CellRowRenderer::drawButtonBackground(IPaintContext* paint, const PaintRect& area,
                                                    std::uint8_t flag) const
{
    const CellButtonStyle& style = cellButtonStyle(flag);
    const bool hot = (flag & kCellHot) != 0;
    const bool pressed = (flag & kCellPressed) != 0;
    // markHotCell sets the pressed bit only together with the hot one, so the pressed colours of
    // this branch appear when the item's own flag byte carries 0x40.
    if (!hot) {
        paint->fillRect(area, deviceColourToRgb(pressed ? style.backgroundPressed : style.background));
        return pressed ? style.textPressed : style.text;
    }
    paint->fillRect(area, deviceColourToRgb(pressed ? style.backgroundHotPressed : style.backgroundHot));
    paint->frameRect(area, deviceColourToRgb(kCellFrameColour));
    return pressed ? style.textHotPressed : style.textHot;
}

CellRowRenderer* sharedCellRowRenderer()
{
    // Built on the first call and owned here; callers must not delete it.
    static CellRowRenderer renderer;
    return &renderer;
}

HRESULT showCellHint(PaintPoint point, const PaintRect& element, std::uint32_t stringId)
{
    Holder<IApplicationContext> context;
    if (FAILED(getApplicationContext(context.put())) || !context)
        return E_FAIL;
    Holder<IAppEventListener> listener;
    if (FAILED(context.queryTo(listener)) || !listener)
        return E_FAIL;
    // The request borrows this string's characters, so it must live until onAppEvent returns. A
    // listener that keeps the text longer has to copy it.
    const std::u16string text = CellRowRenderer::cellText(stringId);
    HintRequest request;
    request.text = text.c_str();
    request.x = point.x + kCellHintOffsetX;
    request.y = point.y + kCellHintOffsetY;
    request.element = element;
    (void)listener->onAppEvent(kFrameEventShowHint, &request);
    // The listener's own result is dropped: success means that the event was sent, not that a hint
    // is on screen.
    return S_OK;
}

// --- The cell-row item's defaults. ---

CellRow CellRowItemBase::nameCellRow(std::int32_t line, const TreePaintContext* context)
{
    CellRow row;
    row.count = getNameCells(line, &row.values, &row.flags);
    // A zero or negative count or a missing array turns into the empty row, so callers need to
    // test the count alone before they read the arrays.
    if (row.count <= 0 || !row.values || !row.flags)
        return {};
    markHotCell(row, context, kPartFirstNameCell);
    return row;
}

CellRow CellRowItemBase::valueCellRow(std::int32_t line, const TreePaintContext* context)
{
    CellRow row;
    row.count = getValueCells(line, &row.values, &row.flags);
    if (row.count <= 0 || !row.values || !row.flags)
        return {};
    markHotCell(row, context, kPartFirstValueCell);
    return row;
}

HRESULT CellRowItemBase::setHotLine(std::int32_t line, bool on, const PaintPoint* point, const PaintRect* rect,
                                    TreeHitInfo* hit)
{
    bool valueColumn = false;
    std::int32_t cell = 0;
    if (on && point && rect && hit && cellOfPart(hit->part, &valueColumn, &cell)) {
        // The null context leaves the row unmarked; only its count is needed, to make sure that
        // the hovered part still names a cell.
        const CellRow row = valueColumn ? valueCellRow(line, nullptr) : nameCellRow(line, nullptr);
        if (cell < row.count) {
            // The item gets the cell number without its column, so name cell 2 and value cell 2
            // ask for the same hint.
            const std::uint32_t hint = getCellHint(cell);
            if (hint != 0)
                (void)showCellHint(*point, *rect, hint);
        }
    }
    // Runs whether or not a hint was shown, and its result is the one answered; a failed hint does
    // not stop the highlight.
    return TreeItemBase::setHotLine(line, on, point, rect, hit);
}

void CellRowItemBase::drawName(std::int32_t, std::int32_t y, TreePaintContext* context, std::int32_t, std::int32_t line)
{
    if (!context || !context->paint)
        return;
    const CellRow row = nameCellRow(line, context);
    if (row.count == 0)
        return;
    CellRowRenderer* renderer = getCellRenderer();
    if (!renderer)
        return;
    // Right-aligned to the divider, where hitTestName takes them to be.
    const PaintSize size = renderer->measureCellRow(context->paint, row);
    // Two icon buttons measure 26 pixels, so with the divider at 200 they start at 174. A row
    // wider than the column runs out to the left.
    renderer->drawCellRow(context->paint, context->divider - size.width, y, row);
}

void CellRowItemBase::drawValue(std::int32_t x, std::int32_t y, TreePaintContext* context, std::int32_t,
                                std::int32_t line)
{
    if (!context || !context->paint)
        return;
    const CellRow row = valueCellRow(line, context);
    CellRowRenderer* renderer = getCellRenderer();
    if (row.count == 0 || !renderer)
        return;
    renderer->drawCellRow(context->paint, x, y, row);
}

bool CellRowItemBase::hitTestName(PaintPoint local, std::int32_t width, std::int32_t line, IPaintContext* paint,
                                  std::int32_t* part, PaintRect* partRect)
{
    const CellRow row = nameCellRow(line, nullptr);
    CellRowRenderer* renderer = getCellRenderer();
    if (row.count == 0 || !renderer)
        return false;
    // Turns column coordinates into row coordinates. A 26-pixel row in a 100-pixel column gives a
    // shift of -74: x = 80 becomes 6, which is cell 0, and its rectangle 0 to 13 is moved back to
    // 74 to 87 for the caller.
    const std::int32_t shift = renderer->measureCellRow(paint, row).width - width;
    PaintRect cellRect;
    const std::int32_t cell = renderer->hitTestCellRow({local.x + shift, local.y}, paint, row, &cellRect);
    if (cell < 0)
        return false;
    if (part)
        *part = nameCellPart(cell);
    if (partRect)
        *partRect = cellRect.offset(-shift, 0);
    return true;
}

bool CellRowItemBase::hitTestValue(PaintPoint local, std::int32_t, std::int32_t line, IPaintContext* paint,
                                   std::int32_t* part, PaintRect* partRect)
{
    const CellRow row = valueCellRow(line, nullptr);
    CellRowRenderer* renderer = getCellRenderer();
    if (row.count == 0 || !renderer)
        return false;
    PaintRect cellRect;
    // The value cells start at the column's left end, as drawValue paints them, so the point and
    // the rectangle need no shift.
    const std::int32_t cell = renderer->hitTestCellRow(local, paint, row, &cellRect);
    if (cell < 0)
        return false;
    if (part)
        *part = valueCellPart(cell);
    if (partRect)
        *partRect = cellRect;
    return true;
}

bool CellRowItemBase::onMouseAction(std::int32_t action, std::uint32_t, PaintPoint, TreeHitInfo* hit)
{
    bool valueColumn = false;
    std::int32_t cell = 0;
    if (!hit || !cellOfPart(hit->part, &valueColumn, &cell))
        return false;
    const CellRow row = valueColumn ? valueCellRow(hit->line, nullptr) : nameCellRow(hit->line, nullptr);
    // The cells are fetched anew and may have changed since the hit test, so the index is checked
    // before the flag is read.
    if (cell >= row.count || !cellKindTakesClicks(row.flags[cell]))
        return false;
    // The item's own byte, without the hot and pressed marks used for painting.
    const std::uint8_t flag = row.flags[cell];
    switch (action) {
    // A press is only claimed here; the item's handler is called on the click.
    case kTreeMouseLeftDown:
    case kTreeMouseRightDown:
        return true;
    case kTreeMouseLeftClick:
    case kTreeMouseRightClick: {
        const std::int32_t button = action == kTreeMouseLeftClick ? 1 : 2;
        if (valueColumn)
            onValueCellClicked(button, cell, flag, hit);
        else
            onNameCellClicked(button, cell, flag, hit);
        return true;
    }
    default:
        return false;
    }
}

// The array pointers stay untouched, which is enough with a count of 0: the column becomes an
// empty row that draws nothing and is never hit. An item overrides just the columns it fills.
std::int32_t CellRowItemBase::getValueCells(std::int32_t, const std::uint32_t**, const std::uint8_t**) { return 0; }
std::int32_t CellRowItemBase::getNameCells(std::int32_t, const std::uint32_t**, const std::uint8_t**) { return 0; }
void CellRowItemBase::onNameCellClicked(std::int32_t, std::int32_t, std::uint8_t, TreeHitInfo*) {}
void CellRowItemBase::onValueCellClicked(std::int32_t, std::int32_t, std::uint8_t, TreeHitInfo*) {}

void CellRowItemBase::drawCellText(std::u16string_view text, const PaintRect& area, TreePaintContext* context,
                                   bool struck)
{
    if (!context || !context->paint)
        return;
    IPaintContext* paint = context->paint;
    if (!struck) {
        paint->drawText(area, text, PaintTextAlign::Left);
        return;
    }
    const PaintSize size = paint->measureText(text);
    const std::uint32_t previous = paint->textColour();
    // The way through device colours matters, as struckTextColour sets 0x8A in the lowest byte,
    // which is red only in that order. Device colour 0x353535 becomes 0x15159F: 53 * 2 / 5 = 21
    // (0x15) in each byte, then 0x15 | 0x8A = 0x9F for red.
    const std::uint32_t colour = deviceColourToRgb(struckTextColour(rgbToDeviceColour(previous)));
    paint->setTextColour(colour);
    paint->drawText(area, text, PaintTextAlign::Left);
    const std::int32_t middle = area.top + size.height / 2;
    // Text 80 pixels wide from 50 would end at 130; with the divider at 120 the line stops at 120.
    const std::int32_t end = area.left + size.width < context->divider ? area.left + size.width : context->divider;
    paint->drawLine({area.left, middle}, {end, middle}, colour);
    paint->setTextColour(previous);
}

} // namespace vm
