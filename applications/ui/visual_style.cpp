/*
 * Keeps the program's colours and sizes in one constant table keyed by path, and derives from it
 * the palette mapping and the Qt style sheet. Every colour in the sheet is looked up by path
 * through `styleColour` and turned into text by `styleRgbText`, so changing a table row changes
 * each rule that names it. Lookups do not fail: an unknown path, or one that holds no colour,
 * gives `kMissingStyleColour`. Nothing here is modified after start-up, so calls may come in any
 * order and give the same result each time.
 */
#include "applications/ui/visual_style.h"

#include <charconv>

namespace vm {

namespace {

constexpr StyleValueKind C = StyleValueKind::Colour;
constexpr StyleValueKind S = StyleValueKind::Size;
constexpr StyleValueKind D = StyleValueKind::Sides;

// The program's dark look over the black office style: the menu bar and
// bars near black, light menus with dark grey text, a white tool tip, blue
// focus borders and selections. Values the program keeps from the black
// style are here too where the window uses them.
constexpr StyleElement kElements[] = {
    {"GLOBALS/BarText", C, {255, 255, 255, 0}},
    {"GLOBALS/BarFace", C, {83, 83, 83, 0}},
    {"GLOBALS/BarShadow", C, {52, 52, 52, 0}},
    {"GLOBALS/BarDkShadow", C, {21, 21, 21, 0}},
    {"GLOBALS/BarLight", C, {118, 118, 118, 0}},
    {"GLOBALS/Highlight", C, {85, 161, 255, 0}},
    {"GLOBALS/HighlightText", C, {0, 0, 0, 0}},
    {"GLOBALS/TOOLTIP/COLOR_FILL", C, {255, 255, 255, 0}},
    {"GLOBALS/TOOLTIP/COLOR_FILLGRADIENT", C, {255, 255, 255, 0}},
    {"GLOBALS/TOOLTIP/COLOR_TEXT", C, {32, 32, 32, 0}},
    {"GLOBALS/TOOLTIP/COLOR_BORDER", C, {118, 118, 118, 0}},
    {"MAINWND/CAPTION/ActiveStart", C, {62, 62, 62, 0}},
    {"MAINWND/CAPTION/ActiveFinish", C, {47, 48, 48, 0}},
    {"MAINWND/CAPTION/BORDER/SIZE", S, {35, 30, 0, 0}},
    {"MAINWND/MainClientArea", C, {70, 70, 70, 0}},
    {"EDIT/BorderHighlighted", C, {1, 96, 191, 0}},
    {"COMBO/BorderHighlighted", C, {1, 96, 191, 0}},
    {"COMBO/BorderPressed", C, {1, 96, 191, 0}},
    {"COMBO/BUTTON/BtnBorderHighlighted", C, {1, 96, 191, 0}},
    {"COMBO/BUTTON/BtnBorderPressed", C, {1, 96, 196, 0}},
    {"MENU/Light", C, {250, 250, 250, 0}},
    {"MENU/Border", C, {134, 134, 134, 0}},
    {"MENU/Separator1", C, {197, 197, 197, 0}},
    {"MENU/TextNormal", C, {70, 70, 70, 0}},
    {"MENU/TextHighlighted", C, {0, 0, 0, 0}},
    {"MENU/TextDisabled", C, {141, 141, 141, 0}},
    {"BARS/DEFAULT/GradientLight", C, {32, 32, 32, 0}},
    {"BARS/DEFAULT/GradientDark", C, {32, 32, 32, 0}},
    {"BARS/TOOLBAR/TextNormal", C, {180, 180, 180, 0}},
    {"BARS/TOOLBAR/TextHighlighted", C, {250, 250, 250, 0}},
    {"BARS/MENUBAR/GradientLight", C, {32, 32, 32, 0}},
    {"BARS/MENUBAR/GradientDark", C, {32, 32, 32, 0}},
    {"BARS/MENUBAR/GradientVertLight", C, {32, 32, 32, 0}},
    {"BARS/MENUBAR/GradientVertDark", C, {32, 32, 32, 0}},
    {"BARS/MENUBAR/TextNormal", C, {255, 255, 255, 0}},
    {"BARS/MENUBAR/TextHighlighted", C, {0, 250, 244, 0}},
    {"BARS/MENUBAR/TextDisabled", C, {141, 141, 141, 0}},
    {"BARS/STATUSBAR/TextNormal", C, {255, 255, 255, 0}},
    {"TABS/TextColorActive", C, {255, 255, 255, 0}},
    {"TABS/TextColorInactive", C, {180, 180, 180, 0}},
    {"HEADER/NormalStart", C, {255, 255, 255, 0}},
    {"HEADER/NormalFinish", C, {228, 229, 230, 0}},
    {"HEADER/NormalBorder", C, {197, 197, 197, 0}},
    {"RIBBON/PANEL/EDIT/Normal", C, {255, 255, 255, 0}},
    {"RIBBON/PANEL/EDIT/BorderNormal", C, {171, 171, 171, 0}},
    {"RIBBON/PANEL/EDIT/BorderHighlighted", C, {1, 96, 191, 0}},
    {"RIBBON/PANEL/EDIT/BorderPressed", C, {1, 96, 191, 0}},
    {"RIBBON/PANEL/TextNormal", C, {180, 180, 180, 0}},
    {"RIBBON/PANEL/TextHighlighted", C, {180, 180, 180, 0}},
    {"RIBBON/CATEGORY/TAB/TextNormal", C, {180, 180, 180, 0}},
    {"RIBBON/CATEGORY/TAB/TextHighlighted", C, {255, 255, 255, 0}},
    {"RIBBON/CONTEXT/CATEGORY/TAB/TextHighlighted", C, {180, 180, 180, 0}},
    {"RIBBON/CONTEXT/PANEL/TextNormal", C, {180, 180, 180, 0}},
    {"RIBBON/CONTEXT/PANEL/TextHighlighted", C, {180, 180, 180, 0}},
    {"RIBBON/CAPTION/QA/CORNERS", D, {5, 0, 8, 0}},
    {"RIBBON/CAPTION/QA_GLASS/CORNERS", D, {5, 0, 8, 0}},
    {"RIBBON/CAPTION/QA_GLASS/SIDES", D, {0, 0, 0, -1}},
    {"RIBBON/MAIN_BUTTON/SIZE", S, {45, 48, 0, 0}},
    {"RIBBON/HYPERLINK/Inactive", C, {128, 192, 255, 0}},
};

using R = StylePaletteRole;
// Rows name paths in the table above, not colours, so a renamed path must be changed here too.
// WindowText, Text and ButtonText appear twice: the rows with `true` give them the disabled menu
// text colour, so a row is identified by its role and flag together.
constexpr StylePaletteEntry kPalette[] = {
    {R::Window, false, "GLOBALS/BarFace"},
    {R::WindowText, false, "GLOBALS/BarText"},
    {R::Base, false, "RIBBON/PANEL/EDIT/Normal"},
    {R::AlternateBase, false, "HEADER/NormalFinish"},
    {R::ToolTipBase, false, "GLOBALS/TOOLTIP/COLOR_FILLGRADIENT"},
    {R::ToolTipText, false, "GLOBALS/TOOLTIP/COLOR_TEXT"},
    {R::Text, false, "GLOBALS/TOOLTIP/COLOR_TEXT"},
    {R::Button, false, "GLOBALS/BarFace"},
    {R::ButtonText, false, "GLOBALS/BarText"},
    {R::BrightText, false, "BARS/MENUBAR/TextHighlighted"},
    {R::Light, false, "GLOBALS/BarLight"},
    {R::Midlight, false, "GLOBALS/BarLight"},
    {R::Mid, false, "GLOBALS/BarShadow"},
    {R::Dark, false, "GLOBALS/BarDkShadow"},
    {R::Shadow, false, "GLOBALS/BarDkShadow"},
    {R::Highlight, false, "GLOBALS/Highlight"},
    {R::HighlightedText, false, "GLOBALS/HighlightText"},
    {R::Link, false, "RIBBON/HYPERLINK/Inactive"},
    {R::WindowText, true, "MENU/TextDisabled"},
    {R::Text, true, "MENU/TextDisabled"},
    {R::ButtonText, true, "MENU/TextDisabled"},
};

// A misspelt path still yields a well-formed colour, the missing one, so the rule around it stays
// valid and the mistake shows only on screen.
std::string rgb(std::string_view path) { return styleRgbText(styleColour(path)); }

// Runs straight down, since x stays 0 while y goes from 0 to 1: `top` is the colour at the upper
// edge and `bottom` at the lower. Equal colours give a flat fill, as with the menu bar's two 32,
// 32, 32 entries.
std::string gradient(std::string_view top, std::string_view bottom)
{
    return "qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1, stop: 0 " + rgb(top) + ", stop: 1 " + rgb(bottom) + ")";
}

} // namespace

// The span views the constant table itself, so it stays valid for the whole run.
std::span<const StyleElement> visualStyleElements() { return kElements; }

// Scans the table in order for an exact, case-sensitive match; were a path listed twice, the first
// row would win. The result points into the constant table and is null for an unknown path, which
// callers must check.
const StyleElement* findStyleElement(std::string_view path)
{
    for (const StyleElement& element : kElements)
        if (element.path == path)
            return &element;
    return nullptr;
}

StyleRgb styleColour(std::string_view path)
{
    const StyleElement* element = findStyleElement(path);
    // The kind is checked because sizes and sides share the same four values: without it
    // MAINWND/CAPTION/BORDER/SIZE would read as the colour 35, 30, 0.
    if (!element || element->kind != StyleValueKind::Colour)
        return kMissingStyleColour;
    // Colour rows must keep their first three values within 0 to 255, because the casts would wrap
    // others silently. The only negative value, -1, is in a sides row and never gets here. The
    // fourth value is dropped.
    return {static_cast<std::uint8_t>(element->values[0]), static_cast<std::uint8_t>(element->values[1]),
            static_cast<std::uint8_t>(element->values[2])};
}

std::span<const StylePaletteEntry> stylePaletteEntries() { return kPalette; }

// Writes the form Qt style sheets read, so {1, 96, 191} becomes "rgb(1, 96, 191)".
std::string styleRgbText(StyleRgb colour)
{
    // Digits by to_chars: the style sheet never depends on a locale.
    std::string text = "rgb(";
    const std::uint8_t parts[] = {colour.r, colour.g, colour.b};
    for (std::size_t i = 0; i < 3; ++i) {
        // A part has at most three digits (255), so the conversion cannot run out of room.
        // `to_chars` writes no terminator, hence the append up to the returned end.
        char digits[4];
        const auto end = std::to_chars(digits, digits + sizeof digits, static_cast<unsigned>(parts[i])).ptr;
        text.append(digits, end);
        text += i < 2 ? ", " : ")";
    }
    return text;
}

// The selector goes in unchanged, so any selector Qt accepts can get the tool tip look. Both fill
// entries are white at present, which makes the gradient flat. The closing newline lets rules be
// joined directly.
std::string toolTipRule(std::string_view selector)
{
    return std::string(selector) +
           " { background-color: " + gradient("GLOBALS/TOOLTIP/COLOR_FILL", "GLOBALS/TOOLTIP/COLOR_FILLGRADIENT") +
           "; color: " + rgb("GLOBALS/TOOLTIP/COLOR_TEXT") + "; border: 1px solid " +
           rgb("GLOBALS/TOOLTIP/COLOR_BORDER") + "; padding: 2px 4px; }\n";
}

// Sets only the border, leaving the fill, text colour and padding to the control's base rule. Its
// 1px width must match the border in that rule, or the text would shift on focus.
std::string focusedEditRule(std::string_view selector)
{
    return std::string(selector) + " { border: 1px solid " + rgb("EDIT/BorderHighlighted") + "; }\n";
}

// Appends the rules control by control, the general rule before its state rules. Order matters
// where two state rules can match at once: Qt weighs them equally and the later one wins.
std::string visualStyleSheet()
{
    std::string sheet;
    // The menu bar sits on the dark bars; its items light up in the
    // highlight text colour.
    sheet += "QMenuBar { background-color: " + gradient("BARS/MENUBAR/GradientLight", "BARS/MENUBAR/GradientDark") +
             "; color: " + rgb("BARS/MENUBAR/TextNormal") + "; }\n";
    // The transparent item background lets the bar's gradient show through.
    sheet += "QMenuBar::item { background: transparent; color: " + rgb("BARS/MENUBAR/TextNormal") +
             "; padding: 3px 8px; }\n";
    sheet += "QMenuBar::item:selected { color: " + rgb("BARS/MENUBAR/TextHighlighted") + "; }\n";
    // Placed after the selected rule so that an item both selected and disabled keeps the disabled
    // grey.
    sheet += "QMenuBar::item:disabled { color: " + rgb("BARS/MENUBAR/TextDisabled") + "; }\n";
    // Menus are light with dark grey text.
    sheet += "QMenu { background-color: " + rgb("MENU/Light") + "; color: " + rgb("MENU/TextNormal") +
             "; border: 1px solid " + rgb("MENU/Border") + "; }\n";
    sheet += "QMenu::item { padding: 3px 20px 3px 20px; }\n";
    sheet += "QMenu::item:selected { background-color: " + rgb("GLOBALS/Highlight") +
             "; color: " + rgb("MENU/TextHighlighted") + "; }\n";
    // Overrides only the text colour, so a disabled item under the cursor still gets the highlight
    // background from the rule above.
    sheet += "QMenu::item:disabled { color: " + rgb("MENU/TextDisabled") + "; }\n";
    sheet += "QMenu::separator { height: 1px; background: " + rgb("MENU/Separator1") + "; margin: 2px 4px; }\n";
    sheet += toolTipRule("QToolTip");
    // Edit boxes keep one border width whether focused or not, so focus
    // does not move their text.
    sheet += "QLineEdit { background-color: " + rgb("RIBBON/PANEL/EDIT/Normal") +
             "; color: " + rgb("GLOBALS/TOOLTIP/COLOR_TEXT") + "; border: 1px solid " +
             rgb("RIBBON/PANEL/EDIT/BorderNormal") + "; padding: 1px 2px; }\n";
    sheet += focusedEditRule("QLineEdit:focus");
    sheet += "QComboBox:focus { border: 1px solid " + rgb("COMBO/BorderHighlighted") + "; }\n";
    // `:on` matches while the list is open. It comes after the focus rule and therefore decides
    // the border when both match; both entries are 1, 96, 191 now, so no change is visible.
    sheet += "QComboBox:on { border: 1px solid " + rgb("COMBO/BorderPressed") + "; }\n";
    sheet += "QToolBar { background-color: " + gradient("BARS/DEFAULT/GradientLight", "BARS/DEFAULT/GradientDark") +
             "; border: none; }\n";
    // The descendant selector limits this to buttons inside a tool bar; tool buttons elsewhere
    // keep their own colour.
    sheet += "QToolBar QToolButton { color: " + rgb("BARS/TOOLBAR/TextNormal") + "; }\n";
    sheet += "QToolBar QToolButton:hover { color: " + rgb("BARS/TOOLBAR/TextHighlighted") + "; }\n";
    // Uses the same gradient entries as the tool bar, so changing them recolours both bars.
    sheet += "QStatusBar { background-color: " + gradient("BARS/DEFAULT/GradientLight", "BARS/DEFAULT/GradientDark") +
             "; color: " + rgb("BARS/STATUSBAR/TextNormal") + "; }\n";
    sheet += "QStatusBar QLabel { color: " + rgb("BARS/STATUSBAR/TextNormal") + "; }\n";
    // Selected rows in the highlight colour, with or without the focus: no
    // focus frame is laid over the current row (the selection shows it).
    sheet += "QAbstractItemView { selection-background-color: " + rgb("GLOBALS/Highlight") +
             "; selection-color: " + rgb("GLOBALS/HighlightText") + "; outline: 0; }\n";
    // Reads the same two entries as the view rule above; the pair should change together, or
    // selected rows would differ between the two.
    sheet += "QAbstractItemView::item:selected { background-color: " + rgb("GLOBALS/Highlight") +
             "; color: " + rgb("GLOBALS/HighlightText") + "; }\n";
    sheet += "QTabBar::tab { color: " + rgb("TABS/TextColorInactive") + "; }\n";
    sheet += "QTabBar::tab:selected { color: " + rgb("TABS/TextColorActive") + "; }\n";
    // Shades from white to 228, 229, 230 and borrows the menu's dark grey for its text, so a
    // change to MENU/TextNormal also reaches the headers.
    sheet += "QHeaderView::section { background-color: " + gradient("HEADER/NormalStart", "HEADER/NormalFinish") +
             "; color: " + rgb("MENU/TextNormal") + "; border: 1px solid " + rgb("HEADER/NormalBorder") +
             "; padding: 1px 4px; }\n";
    return sheet;
}

// High contrast rules the style out at any depth. Otherwise the depth must exceed 8 bits, which
// allow at most 256 colours: 8 gives false, 16 gives true.
bool visualStyleApplies(int depthBits, bool highContrast) { return !highContrast && depthBits > 8; }

StyleRgb ribbonPanelTextColour(bool applicationMenuMainPanel, StyleRgb drawnColour)
{
    // The main panel takes the menu text colour, 70, 70, 70, whatever was passed in; other panels
    // get `drawnColour` back unchanged.
    return applicationMenuMainPanel ? styleColour("MENU/TextNormal") : drawnColour;
}

} // namespace vm
