// The header of a settings panel: a 15-pixel strip with the title and up
// to eight small buttons (expand/collapse, close, pin, minimise/maximise
// along the top; show more, save, load and reset settings down the left
// edge), framed around the panel's grid. Everything here is a pure function
// of the panel's rectangle, its style and state words and the title's
// measured width, so the panel, its Qt widget and the tests agree on where
// each button is and how it looks.
//
// Rectangles include left and top and exclude right and bottom. Colours are
// kept as device colour words 0x00BBGGRR and converted where they are drawn.
// Used on the user-interface thread only.
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/ui/tree/paint_context.h"

#include <cstdint>
#include <string_view>

namespace vm {

struct IAppEvents;

// --- Style bits: which buttons a panel has (the low 24 bits of its flags,
// fixed at creation). ---
inline constexpr std::uint32_t kPanelStyleExpand = 0x01;
inline constexpr std::uint32_t kPanelStyleClose = 0x02;
inline constexpr std::uint32_t kPanelStylePin = 0x08;
inline constexpr std::uint32_t kPanelStyleSize = 0x10;
// Also set when any row of the panel's table is advanced.
inline constexpr std::uint32_t kPanelStyleMore = 0x20;
inline constexpr std::uint32_t kPanelStyleSaveLoad = 0x40;
inline constexpr std::uint32_t kPanelStyleReset = 0x80;
inline constexpr std::uint32_t kPanelStyleMask = 0x00FFFFFF;

// --- State bits. The top 8 bits are remembered from one run to the next;
// the lower 16 hold the buttons' hot and pressed marks. ---
// Maximised by default (honoured when the host allows it).
inline constexpr std::uint32_t kPanelStateMaximisedByDefault = 0x1000000;
inline constexpr std::uint32_t kPanelStateCollapsed = 0x2000000;
inline constexpr std::uint32_t kPanelStateMaximised = 0x4000000;
inline constexpr std::uint32_t kPanelStateAdvancedShown = 0x8000000;
inline constexpr std::uint32_t kPanelStatePersistentMask = 0xFF000000;
inline constexpr std::uint32_t kPanelStateButtonMarkMask = 0x0000FFFF;

// The buttons, in hit-test order.
enum PanelHeaderButton : std::int32_t {
    kPanelButtonExpand = 0,
    kPanelButtonClose = 1,
    kPanelButtonPin = 2,
    kPanelButtonSize = 3,
    kPanelButtonMore = 4,
    kPanelButtonSave = 5,
    kPanelButtonLoad = 6,
    kPanelButtonReset = 7,
};
inline constexpr std::int32_t kPanelButtonCount = 8;

// The header strip's height; a collapsed panel is this high.
inline constexpr std::int32_t kPanelHeaderHeight = 15;
// The grid covers the panel from (left + 14, top + 15) to (right − 1,
// bottom − 1).
inline constexpr std::int32_t kPanelGridLeftInset = 14;
inline constexpr std::int32_t kPanelGridRightInset = 1;
inline constexpr std::int32_t kPanelGridBottomInset = 1;
// The title's inset from the panel's left and right edges.
inline constexpr std::int32_t kPanelTitleInset = 20;
// The title width a panel has until its header is first drawn.
inline constexpr std::int32_t kPanelUnmeasuredTitleWidth = 1000;

inline constexpr std::uint32_t kPanelFrameColour = 0x434343;
inline constexpr std::uint32_t kPanelTitleColour = 0xFFFFFF;
inline constexpr std::uint32_t kPanelGlyphColour = 0x000000;

// A button tooltip goes this far right of and below the cursor.
inline constexpr std::int32_t kPanelTooltipOffsetX = 4;
inline constexpr std::int32_t kPanelTooltipOffsetY = 20;

// What the header is drawn and hit-tested from.
struct PanelHeaderGeometry {
    PaintRect panel; // the panel's rectangle in the host window
    std::uint32_t style = 0; // kPanelStyle... (low 24 bits)
    std::uint32_t state = 0; // kPanelState... and the buttons' marks
    std::int32_t titleWidth = kPanelUnmeasuredTitleWidth;
};

// A button's hot and pressed marks in the state word (0 for a button
// outside 0..7). They are not in button order past button 4.
constexpr std::uint32_t headerButtonMarkBits(std::int32_t button)
{
    // Buttons 0..4 two bits each from bit 0; then 6 at bit 10, 5 at bit 12
    // and 7 at bit 14.
    constexpr std::uint32_t kMarks[kPanelButtonCount] = {0x3, 0xC, 0x30, 0xC0, 0x300, 0x3000, 0xC00, 0xC000};
    return button >= 0 && button < kPanelButtonCount ? kMarks[button] : 0;
}
constexpr std::uint32_t headerButtonHotBit(std::int32_t button) { return headerButtonMarkBits(button) & 0x5555u; }
constexpr std::uint32_t headerButtonPressedBit(std::int32_t button) { return headerButtonMarkBits(button) & 0xAAAAu; }

// Whether the panel shows the button now (style, collapsed and the show
// more rule); false outside 0..7.
bool headerButtonPresent(const PanelHeaderGeometry& header, std::int32_t button);
// The button's rectangle; false (and `out` untouched) when it is absent.
bool headerButtonRect(const PanelHeaderGeometry& header, std::int32_t button, PaintRect* out);
// The first present button 0..7 whose rectangle holds the point, else -1.
std::int32_t hitTestHeaderButton(const PanelHeaderGeometry& header, std::int32_t x, std::int32_t y);

// Whether the panel counts as maximised: its maximised bit, or the
// maximised-by-default bit where the host allows it.
bool panelShowsMaximised(std::uint32_t state, bool maximisedByDefaultAllowed);
// The string id of the button's tooltip in this state (0 outside 0..7).
std::uint32_t headerButtonTooltipId(std::int32_t button, std::uint32_t state);

// A button's fill colours (device words).
struct HeaderButtonColours {
    std::uint32_t pressed;
    std::uint32_t hot;
    std::uint32_t normal;
};
// Those of button 0..7 (button 0's for any other).
const HeaderButtonColours& headerButtonColours(std::int32_t button);
// The device colour the button is filled with in this state: pressed
// before hot before normal.
std::uint32_t headerButtonFill(std::int32_t button, std::uint32_t state);

// The grid's rectangle inside the panel (empty for a collapsed, 15-pixel
// high panel).
PaintRect panelGridRect(const PaintRect& panel);

// Draws the frame around the grid, the title in white and every present
// button with its glyph; answers the title's measured width, which the
// panel keeps as its title width (the pin button sits after it).
std::int32_t drawPanelHeader(IPaintContext& paint, const PanelHeaderGeometry& header, std::u16string_view title,
                             bool maximisedByDefaultAllowed);

// The panel's size: its width, and 15 when collapsed, else 15 + the grid's
// content height + 1 with a grid window, or 16 without one.
PaintSize panelSize(const PanelHeaderGeometry& header, bool hasGrid, std::int32_t gridContentHeight);

// Broadcasts a show-hint event (0x6100) with the text, the point and the
// element, in main-window client coordinates, to the application's
// listeners, the notification centre and the main frame. E_POINTER without
// events.
HRESULT broadcastHint(IAppEvents* events, std::u16string_view text, PaintPoint at, const PaintRect& element);

} // namespace vm
