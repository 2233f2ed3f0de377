// The window's dark visual style, free of Qt: one table of the style's
// elements (colours as red, green, blue; sizes and corners as plain
// numbers), named by the part of the interface each styles
// ("GLOBALS/Highlight", "BARS/MENUBAR/GradientLight", ...). Both the style
// sheet below and the palette of applications/ui/qt/qt_visual_style.h are
// made from this one table, so a colour changed here changes everywhere.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace vm {

// The style's name, as the frame reports it.
inline constexpr std::u16string_view kVisualStyleName = u"OV_BLACK_IDX_OFFICE2007_STYLE";

struct StyleRgb {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    friend bool operator==(const StyleRgb&, const StyleRgb&) = default;
};

enum class StyleValueKind : std::uint8_t { Colour, Size, Sides };

struct StyleElement {
    std::string_view path;
    StyleValueKind kind;
    // Colour: r, g, b. Size: w, h. Sides and corners: left, top, right,
    // bottom.
    std::array<int, 4> values;
};

std::span<const StyleElement> visualStyleElements();
const StyleElement* findStyleElement(std::string_view path);
// The colour of a colour element; for a path the table lacks or one that
// is no colour, kMissingStyleColour, which nothing in the style uses.
inline constexpr StyleRgb kMissingStyleColour{255, 0, 255};
StyleRgb styleColour(std::string_view path);

// The palette's colours by role (the toolkit's palette roles, one colour
// for every state group but Disabled, which takes the disabled entries).
enum class StylePaletteRole : std::uint8_t {
    Window,
    WindowText,
    Base,
    AlternateBase,
    ToolTipBase,
    ToolTipText,
    Text,
    Button,
    ButtonText,
    BrightText,
    Light,
    Midlight,
    Mid,
    Dark,
    Shadow,
    Highlight,
    HighlightedText,
    Link,
};
struct StylePaletteEntry {
    StylePaletteRole role;
    bool disabled;
    std::string_view path;
};
std::span<const StylePaletteEntry> stylePaletteEntries();

// "rgb(r, g, b)".
std::string styleRgbText(StyleRgb colour);

// The application's style sheet. The same text each time.
std::string visualStyleSheet();
// The rules that give `selector` the look of a tool tip and of a focused
// edit box; the application sheet uses them for the real ones, the style
// gallery for its stand-ins.
std::string toolTipRule(std::string_view selector);
std::string focusedEditRule(std::string_view selector);

// Whether the style is loaded on a screen of `depthBits` bits per pixel:
// high-contrast displays and 8-bit screens keep the toolkit's own colours.
bool visualStyleApplies(int depthBits, bool highContrast);

// The text colour of a ribbon panel: the application menu's main panel
// shows the menu's text colour, other panels the colour the panel drawing
// gave.
StyleRgb ribbonPanelTextColour(bool applicationMenuMainPanel, StyleRgb drawnColour);

} // namespace vm
