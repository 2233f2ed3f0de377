/*
 * Lays out, hit-tests and paints the small buttons and frame of a settings panel. Presence is
 * decided first from the style and state words, then the rectangle is computed from the panel's
 * edges, and both painting and hit-testing go through headerButtonRect so that they agree. Nothing
 * is stored between calls; the one value that must travel is the title width, which
 * drawPanelHeader measures and returns and which the caller puts in the geometry for later hit
 * tests. Hot and pressed marks in the state word affect only the fill colour, not the layout.
 */
#include "applications/ui/settings/panel_header.h"

#include "applications/app/context/app_services.h"
#include "applications/ui/main_frame_events.h"
#include "applications/ui/tree/cell_row.h"

#include <algorithm>
#include <string>

namespace vm {

namespace {

// The sizes fit together: margin 3 + side 9 + margin 3 fills the 15-pixel header, and the step of
// 12 is a side plus a 3-pixel gap. A wide button with its margin takes one 13-pixel slot, and the
// 16 beside the close button is that slot plus another 3-pixel gap. Change one and the others need
// checking.
constexpr std::int32_t kButtonSide = 9;
// Close and minimise/maximise are one pixel wider.
constexpr std::int32_t kWideButtonWidth = 10;
constexpr std::int32_t kButtonMargin = 3;
// The distance between the tops of two buttons stacked down the left edge.
constexpr std::int32_t kButtonStep = 12;
// The slots of the buttons at the top right: each 13 pixels wide.
constexpr std::int32_t kTopRightSlot = 13;
// The pin starts this far after the title's left edge plus its width.
constexpr std::int32_t kPinAfterTitle = 23;
// Minimise/maximise ends this far left of the panel's right edge when
// there is a close button.
constexpr std::int32_t kSizeBesideClose = 16;

// The values follow the field order pressed, hot, normal. They are device words with blue in the
// high byte, so the close button's 0x3030A7 is a red of A7 with green and blue at 30.
constexpr HeaderButtonColours kExpandColours{0xF5E5D8, 0x8B8176, 0x606060};
constexpr HeaderButtonColours kCloseColours{0x3030A7, 0x7070E7, 0x5050C7};
constexpr HeaderButtonColours kPinColours{0x3581DF, 0x75C1FF, 0x2780FF};
constexpr HeaderButtonColours kGreyColours{0xA0A0A0, 0xE7E7E7, 0xC7C7C7};
constexpr HeaderButtonColours kMoreColours{0x4480CC, 0x85D1FF, 0x55A1FF};

constexpr std::uint32_t kTooltipExpand = 4563;
constexpr std::uint32_t kTooltipCollapse = 4564;
constexpr std::uint32_t kTooltipClose = 4565;
constexpr std::uint32_t kTooltipPin = 4566;
constexpr std::uint32_t kTooltipMinimise = 4567;
constexpr std::uint32_t kTooltipMaximise = 4568;
constexpr std::uint32_t kTooltipShowLess = 4569;
constexpr std::uint32_t kTooltipShowMore = 4570;
constexpr std::uint32_t kTooltipSave = 4571;
constexpr std::uint32_t kTooltipLoad = 4572;
constexpr std::uint32_t kTooltipReset = 4573;

bool hasStyle(const PanelHeaderGeometry& header, std::uint32_t bit) { return (header.style & bit) != 0; }
bool isCollapsed(const PanelHeaderGeometry& header) { return (header.state & kPanelStateCollapsed) != 0; }

// Save, load and reset wait for "Show more" on a panel that has it.
bool bottomButtonsShown(const PanelHeaderGeometry& header)
{
    // Without the show-more style the advanced bit is not consulted, so only collapsing hides
    // these buttons.
    return !isCollapsed(header) && (!hasStyle(header, kPanelStyleMore) || (header.state & kPanelStateAdvancedShown));
}

PaintRect topButton(const PaintRect& panel, std::int32_t left, std::int32_t width)
{
    return {left, panel.top + kButtonMargin, left + width, panel.top + kButtonMargin + kButtonSide};
}

// A left-edge button whose bottom edge is `bottom`.
PaintRect leftButton(const PaintRect& panel, std::int32_t bottom)
{
    return {panel.left + kButtonMargin, bottom - kButtonSide, panel.left + kButtonMargin + kButtonSide, bottom};
}

PaintRect pinRect(const PanelHeaderGeometry& header)
{
    const PaintRect& panel = header.panel;
    // Counts the buttons that sit to the right of the pin, each of which pushes its limit one slot
    // further left.
    const std::int32_t buttonsRight = (hasStyle(header, kPanelStyleClose) ? 1 : 0) +
                                      (hasStyle(header, kPanelStyleSize) ? 1 : 0);
    const std::int32_t rightmost = panel.right - kTopRightSlot * (1 + buttonsRight);
    // The pin follows the title until it would run into the buttons at the right. In a panel from
    // 0 to 300 with close and size buttons the limit is 300 - 13 * 3 = 261: a title 100 wide puts
    // the pin at 123, while the unmeasured width of 1000 gives 1023 and is held at 261.
    const std::int32_t left = std::min(panel.left + header.titleWidth + kPinAfterTitle, rightmost);
    return topButton(panel, left, kButtonSide);
}

PaintRect sizeRect(const PanelHeaderGeometry& header)
{
    const PaintRect& panel = header.panel;
    // With a close button and a right edge of 300, this button spans 274 to 284 and the close
    // button 287 to 297.
    const std::int32_t right = hasStyle(header, kPanelStyleClose) ? panel.right - kSizeBesideClose : panel.right;
    return topButton(panel, right - kWideButtonWidth, kWideButtonWidth);
}

// The bottom edge of the lowest left-edge button above show more.
std::int32_t bottomAboveMore(const PanelHeaderGeometry& header)
{
    // Leaves the lowest place to show more when the panel has it, and otherwise lets the stack
    // move down into it. With a panel bottom of 100 this gives 85 with show more and 97 without.
    return header.panel.bottom - kButtonMargin - (hasStyle(header, kPanelStyleMore) ? kButtonStep : 0);
}

PaintRect buttonRectOf(const PanelHeaderGeometry& header, std::int32_t button)
{
    // Does not check whether the button is present; headerButtonRect does that first, so only
    // reset reaches the default case.
    const PaintRect& panel = header.panel;
    switch (button) {
    case kPanelButtonExpand:
        return topButton(panel, panel.left + kButtonMargin, kButtonSide);
    case kPanelButtonClose:
        return topButton(panel, panel.right - kButtonMargin - kWideButtonWidth, kWideButtonWidth);
    case kPanelButtonPin:
        return pinRect(header);
    case kPanelButtonSize:
        return sizeRect(header);
    case kPanelButtonMore:
        return leftButton(panel, panel.bottom - kButtonMargin);
    case kPanelButtonSave:
        return leftButton(panel, bottomAboveMore(header));
    case kPanelButtonLoad:
        return leftButton(panel, bottomAboveMore(header) - kButtonStep);
    default: {
        // Reset sits above save and load if the panel has them. With a bottom of 100 and all four
        // buttons, the bottom edges are 97 for show more, 85 for save, 73 for load and 61 for
        // reset; without save and load, reset drops to 85.
        const std::int32_t saveLoad = hasStyle(header, kPanelStyleSaveLoad) ? 2 * kButtonStep : 0;
        return leftButton(panel, bottomAboveMore(header) - saveLoad);
    }
    }
}

// --- Glyphs: black one-pixel drawings inside a button's square, given
// relative to its top-left corner. ---

struct GlyphPen {
    // Held by reference, so a pen must not outlive the paint context; drawGlyph makes one for each
    // glyph.
    IPaintContext& paint;
    PaintPoint origin;

    // A line from (x0, y0) up to and including (x1, y1).
    void line(std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1) const
    {
        // The end is moved one pixel further along the line's direction to make the last point
        // part of the line: line(2, 4, 6, 4) passes an end of x 7. An axis that does not change
        // gets step 0, which keeps horizontal and vertical lines straight, and a 45-degree
        // diagonal moves on both axes.
        const std::int32_t stepX = x1 > x0 ? 1 : (x1 < x0 ? -1 : 0);
        const std::int32_t stepY = y1 > y0 ? 1 : (y1 < y0 ? -1 : 0);
        paint.drawLine({origin.x + x0, origin.y + y0}, {origin.x + x1 + stepX, origin.y + y1 + stepY},
                       kPanelGlyphColour);
    }
    void dot(std::int32_t x, std::int32_t y) const
    {
        paint.fillRect({origin.x + x, origin.y + y, origin.x + x + 1, origin.y + y + 1}, kPanelGlyphColour);
    }
};

void drawExpandGlyph(const GlyphPen& pen, bool collapsed)
{
    // A minus sign centred on pixel 4 of the 9-pixel square; the vertical stroke turns it into a
    // plus while the panel is collapsed.
    pen.line(2, 4, 6, 4);
    if (collapsed)
        pen.line(4, 2, 4, 6);
}

void drawCloseGlyph(const GlyphPen& pen)
{
    // Each diagonal is drawn twice, one pixel apart, for a thicker cross. It covers columns 2 to
    // 7, which is centred in the 10-pixel width of this button.
    pen.line(2, 2, 6, 6);
    pen.line(3, 2, 7, 6);
    pen.line(6, 2, 2, 6);
    pen.line(7, 2, 3, 6);
}

void drawPinGlyph(const GlyphPen& pen)
{
    pen.line(3, 1, 5, 1);
    pen.line(3, 1, 3, 4);
    pen.line(5, 1, 5, 4);
    pen.line(1, 5, 7, 5);
    pen.line(4, 6, 4, 8);
}

// An arrow head at the top pointing up or down, and its mirror at the
// bottom; each head is a pair of short diagonals.
void drawSizeGlyph(const GlyphPen& pen, bool maximised)
{
    // The two halves of each head meet at columns 4 and 5, the middle of a 10-pixel button, so
    // these coordinates depend on kWideButtonWidth.
    if (maximised) {
        // Pointing inwards: down at the top, up at the bottom.
        pen.line(2, 1, 4, 3);
        pen.line(7, 1, 5, 3);
        pen.line(2, 7, 4, 5);
        pen.line(7, 7, 5, 5);
    } else {
        pen.line(2, 3, 4, 1);
        pen.line(7, 3, 5, 1);
        pen.line(2, 5, 4, 7);
        pen.line(7, 5, 5, 7);
    }
}

void drawMoreGlyph(const GlyphPen& pen, bool advancedShown)
{
    if (!advancedShown) {
        // Three dots at x 2, 4 and 6 on the middle row stand for more to show.
        for (std::int32_t x = 2; x <= 6; x += 2)
            pen.dot(x, 4);
        return;
    }
    // Three stacked chevrons pointing up: show less.
    for (std::int32_t y = 1; y <= 5; y += 2) {
        // Each chevron has its tip at (4, y) and its feet two rows lower; the last one, at y 5,
        // reaches row 7 and stays inside the square.
        pen.line(2, y + 2, 4, y);
        pen.line(4, y, 6, y + 2);
    }
}

void drawTray(const GlyphPen& pen)
{
    pen.line(1, 5, 1, 7);
    pen.line(1, 7, 7, 7);
    pen.line(7, 5, 7, 7);
}

// A filled triangle of rows 5, 3 and 1 pixels wide, its point down into
// the tray (save) or up out of it (load).
void drawTrayArrow(const GlyphPen& pen, bool down)
{
    for (std::int32_t row = 0; row < 3; ++row) {
        // The widest row comes first, at y 2 for save and y 4 for load, and later rows move
        // towards the point while losing a pixel at each side. Row 1 is at y 3 either way, from x
        // 3 to 5.
        const std::int32_t y = down ? 2 + row : 4 - row;
        pen.line(2 + row, y, 6 - row, y);
    }
}

void drawResetGlyph(const GlyphPen& pen)
{
    // The shaft bends down and back from the head.
    pen.line(1, 3, 4, 3);
    pen.line(1, 3, 1, 7);
    pen.line(1, 7, 6, 7);
    // The head, filled, pointing right.
    pen.line(5, 1, 5, 5);
    pen.line(6, 2, 6, 4);
    pen.dot(7, 3);
}

// The glyph is placed from the rectangle's top-left corner only, so the rectangle must have the
// size the glyph was designed for. Save and load share the tray and differ just in the arrow's
// direction.
void drawGlyph(IPaintContext& paint, std::int32_t button, const PaintRect& rect, std::uint32_t state, bool maximised)
{
    const GlyphPen pen{paint, {rect.left, rect.top}};
    switch (button) {
    case kPanelButtonExpand:
        drawExpandGlyph(pen, (state & kPanelStateCollapsed) != 0);
        break;
    case kPanelButtonClose:
        drawCloseGlyph(pen);
        break;
    case kPanelButtonPin:
        drawPinGlyph(pen);
        break;
    case kPanelButtonSize:
        drawSizeGlyph(pen, maximised);
        break;
    case kPanelButtonMore:
        drawMoreGlyph(pen, (state & kPanelStateAdvancedShown) != 0);
        break;
    case kPanelButtonSave:
    case kPanelButtonLoad:
        drawTray(pen);
        drawTrayArrow(pen, button == kPanelButtonSave);
        break;
    default:
        drawResetGlyph(pen);
        break;
    }
}

// The frame: everything of the panel that the grid does not cover.
void drawFrame(IPaintContext& paint, const PaintRect& panel)
{
    const std::uint32_t frame = deviceColourToRgb(kPanelFrameColour);
    // Keeps the strip inside a panel that is shorter than the header.
    const std::int32_t headerBottom = std::min(panel.bottom, panel.top + kPanelHeaderHeight);
    paint.fillRect({panel.left, panel.top, panel.right, headerBottom}, frame);
    const PaintRect grid = panelGridRect(panel);
    // With no room for a grid, as in a collapsed panel, the strips below would have nothing to
    // surround.
    if (grid.empty())
        return;
    // The side strips run down to the panel's bottom, and the bottom strip spans just the width
    // between them, so no pixel is filled twice. For a panel of 200 by 100 they are x 0 to 14, x
    // 199 to 200, and y 99 to 100 between x 14 and 199. The grid's own area is left unpainted.
    paint.fillRect({panel.left, grid.top, grid.left, panel.bottom}, frame);
    paint.fillRect({grid.right, grid.top, panel.right, panel.bottom}, frame);
    paint.fillRect({grid.left, grid.bottom, grid.right, panel.bottom}, frame);
}

} // namespace

bool headerButtonPresent(const PanelHeaderGeometry& header, std::int32_t button)
{
    // The four buttons along the top depend on style alone and stay on a collapsed panel, so it
    // can still be expanded, closed, pinned or resized. The four down the left edge go away with
    // the body they stand beside.
    switch (button) {
    case kPanelButtonExpand:
        return hasStyle(header, kPanelStyleExpand);
    case kPanelButtonClose:
        return hasStyle(header, kPanelStyleClose);
    case kPanelButtonPin:
        return hasStyle(header, kPanelStylePin);
    case kPanelButtonSize:
        return hasStyle(header, kPanelStyleSize);
    case kPanelButtonMore:
        return hasStyle(header, kPanelStyleMore) && !isCollapsed(header);
    case kPanelButtonSave:
    case kPanelButtonLoad:
        return hasStyle(header, kPanelStyleSaveLoad) && bottomButtonsShown(header);
    case kPanelButtonReset:
        return hasStyle(header, kPanelStyleReset) && bottomButtonsShown(header);
    default:
        return false;
    }
}

bool headerButtonRect(const PanelHeaderGeometry& header, std::int32_t button, PaintRect* out)
{
    if (!headerButtonPresent(header, button))
        return false;
    // A null out is accepted, which turns the call into a plain presence test.
    if (out)
        *out = buttonRectOf(header, button);
    return true;
}

std::int32_t hitTestHeaderButton(const PanelHeaderGeometry& header, std::int32_t x, std::int32_t y)
{
    // If rectangles overlap on a very small panel, the lower button number wins. Absent buttons
    // are skipped, so they cannot catch a click.
    for (std::int32_t button = 0; button < kPanelButtonCount; ++button) {
        PaintRect rect;
        if (headerButtonRect(header, button, &rect) && rect.contains(x, y))
            return button;
    }
    return -1;
}

bool panelShowsMaximised(std::uint32_t state, bool maximisedByDefaultAllowed)
{
    // The explicit maximised bit counts regardless of the host; the default bit needs the caller's
    // permission as well.
    return (state & kPanelStateMaximised) || (maximisedByDefaultAllowed && (state & kPanelStateMaximisedByDefault));
}

std::uint32_t headerButtonTooltipId(std::int32_t button, std::uint32_t state)
{
    switch (button) {
    case kPanelButtonExpand:
        // Names what a click would do rather than the current state: a collapsed panel offers to
        // expand. The size and show-more cases follow the same rule.
        return (state & kPanelStateCollapsed) ? kTooltipExpand : kTooltipCollapse;
    case kPanelButtonClose:
        return kTooltipClose;
    case kPanelButtonPin:
        return kTooltipPin;
    case kPanelButtonSize:
        return panelShowsMaximised(state, true) ? kTooltipMinimise : kTooltipMaximise;
    case kPanelButtonMore:
        return (state & kPanelStateAdvancedShown) ? kTooltipShowLess : kTooltipShowMore;
    case kPanelButtonSave:
        return kTooltipSave;
    case kPanelButtonLoad:
        return kTooltipLoad;
    case kPanelButtonReset:
        return kTooltipReset;
    default:
        return 0;
    }
}

const HeaderButtonColours& headerButtonColours(std::int32_t button)
{
    switch (button) {
    case kPanelButtonClose:
        return kCloseColours;
    case kPanelButtonPin:
        return kPinColours;
    case kPanelButtonMore:
        return kMoreColours;
    case kPanelButtonSize:
    case kPanelButtonSave:
    case kPanelButtonLoad:
    case kPanelButtonReset:
        return kGreyColours;
    default:
        return kExpandColours;
    }
}

std::uint32_t headerButtonFill(std::int32_t button, std::uint32_t state)
{
    const HeaderButtonColours& colours = headerButtonColours(button);
    // Pressed is tested first because both marks can be set at once. For the close button, whose
    // marks are 0xC, hot is 0x4 and pressed is 0x8. A button number out of range has no marks and
    // gets the expand button's normal colour.
    if (state & headerButtonPressedBit(button))
        return colours.pressed;
    if (state & headerButtonHotBit(button))
        return colours.hot;
    return colours.normal;
}

PaintRect panelGridRect(const PaintRect& panel)
{
    const PaintRect grid{panel.left + kPanelGridLeftInset, panel.top + kPanelHeaderHeight,
                         panel.right - kPanelGridRightInset, panel.bottom - kPanelGridBottomInset};
    // A panel too small for a grid yields a zero-sized rectangle at the grid's corner, never one
    // with negative width or height. At 15 pixels high the grid would run from top + 15 to top +
    // 14 and is replaced this way.
    return grid.empty() ? PaintRect{grid.left, grid.top, grid.left, grid.top} : grid;
}

std::int32_t drawPanelHeader(IPaintContext& paint, const PanelHeaderGeometry& header, std::u16string_view title,
                             bool maximisedByDefaultAllowed)
{
    const PaintRect& panel = header.panel;
    // The frame goes first because it fills the whole header strip and would cover a title or
    // button drawn earlier.
    drawFrame(paint, panel);

    const PaintSize titleSize = paint.measureText(title);
    const std::int32_t titleWidth = titleSize.width;
    // Centres the title in the strip: a height of 11 starts 2 pixels down. Text taller than the
    // strip starts at its top instead of above the panel.
    const std::int32_t titleTop = panel.top + std::max(0, (kPanelHeaderHeight - titleSize.height) / 2);
    // The paint context belongs to the caller, so its text colour is put back once the title is
    // drawn.
    const std::uint32_t previousText = paint.textColour();
    paint.setTextColour(deviceColourToRgb(kPanelTitleColour));
    paint.drawText(
        {panel.left + kPanelTitleInset, titleTop, panel.right - kPanelTitleInset, panel.top + kPanelHeaderHeight},
        title, PaintTextAlign::Left);
    paint.setTextColour(previousText);

    // The pin follows the title as it is drawn now.
    PanelHeaderGeometry measured = header;
    // Works on a copy, so the caller's geometry keeps its old width until the caller stores the
    // returned one. Until then hit tests place the pin by the old width and may miss the one on
    // screen.
    measured.titleWidth = titleWidth;
    const bool maximised = panelShowsMaximised(header.state, maximisedByDefaultAllowed);
    for (std::int32_t button = 0; button < kPanelButtonCount; ++button) {
        PaintRect rect;
        if (!headerButtonRect(measured, button, &rect))
            continue;
        paint.fillRect(rect, deviceColourToRgb(headerButtonFill(button, header.state)));
        drawGlyph(paint, button, rect, header.state, maximised);
    }
    return titleWidth;
}

PaintSize panelSize(const PanelHeaderGeometry& header, bool hasGrid, std::int32_t gridContentHeight)
{
    PaintSize size{header.panel.width(), kPanelHeaderHeight};
    if (isCollapsed(header))
        return size;
    // The extra pixel is the frame line under the grid. A content height of 200 gives 15 + 200 + 1
    // = 216, and a negative height is taken as 0.
    size.height += hasGrid ? std::max(0, gridContentHeight) + 1 : 1;
    return size;
}

HRESULT broadcastHint(IAppEvents* events, std::u16string_view text, PaintPoint at, const PaintRect& element)
{
    if (!events)
        return E_POINTER;
    // The request borrows the text for the event: a terminated copy.
    const std::u16string terminated(text);
    // The request and its text live on this stack frame, so a listener that needs either after the
    // broadcast returns must copy it. The broadcast's outcome is not reported: S_OK says just that
    // the event was sent.
    HintRequest request;
    request.text = terminated.c_str();
    request.x = at.x;
    request.y = at.y;
    request.element = element;
    events->broadcastAppEvent(kFrameEventShowHint, &request);
    return S_OK;
}

} // namespace vm
