/*
 * Checks the table of style values and what is derived from it: colour lookup, the style sheet
 * text, single rules and the choice of a ribbon text colour. Lookups go by path, and a path that
 * is absent or holds no colour yields one reserved colour. The tests use that colour as an error
 * mark, both in direct lookups and by searching the finished sheet for its text.
 */
#include "applications/ui/visual_style.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace vm {
namespace {

TEST(VisualStyle, TheProgramsOwnValuesAreInTheTable)
{
    // The path is printed on a mismatch, since the loop would otherwise not show which entry
    // differs.
    struct Case {
        const char* path;
        StyleRgb colour;
    };
    // The values that make the program's look (red, green, blue; never the
    // blue-first order of a system colour value).
    const Case cases[] = {
        {"GLOBALS/Highlight", {85, 161, 255}},
        {"GLOBALS/TOOLTIP/COLOR_FILLGRADIENT", {255, 255, 255}},
        {"GLOBALS/TOOLTIP/COLOR_TEXT", {32, 32, 32}},
        {"GLOBALS/TOOLTIP/COLOR_BORDER", {118, 118, 118}},
        {"EDIT/BorderHighlighted", {1, 96, 191}},
        {"COMBO/BorderHighlighted", {1, 96, 191}},
        {"COMBO/BorderPressed", {1, 96, 191}},
        {"COMBO/BUTTON/BtnBorderHighlighted", {1, 96, 191}},
        {"COMBO/BUTTON/BtnBorderPressed", {1, 96, 196}},
        {"BARS/DEFAULT/GradientLight", {32, 32, 32}},
        {"BARS/DEFAULT/GradientDark", {32, 32, 32}},
        {"BARS/TOOLBAR/TextNormal", {180, 180, 180}},
        {"BARS/TOOLBAR/TextHighlighted", {250, 250, 250}},
        {"BARS/MENUBAR/GradientLight", {32, 32, 32}},
        {"BARS/MENUBAR/GradientDark", {32, 32, 32}},
        {"BARS/MENUBAR/GradientVertLight", {32, 32, 32}},
        {"BARS/MENUBAR/GradientVertDark", {32, 32, 32}},
        {"BARS/MENUBAR/TextHighlighted", {0, 250, 244}},
        {"RIBBON/PANEL/EDIT/Normal", {255, 255, 255}},
        {"RIBBON/PANEL/EDIT/BorderHighlighted", {1, 96, 191}},
        {"RIBBON/PANEL/EDIT/BorderPressed", {1, 96, 191}},
        {"RIBBON/PANEL/TextNormal", {180, 180, 180}},
        {"RIBBON/PANEL/TextHighlighted", {180, 180, 180}},
        {"RIBBON/CATEGORY/TAB/TextNormal", {180, 180, 180}},
        {"RIBBON/CATEGORY/TAB/TextHighlighted", {255, 255, 255}},
        {"RIBBON/CONTEXT/CATEGORY/TAB/TextHighlighted", {180, 180, 180}},
        {"RIBBON/CONTEXT/PANEL/TextNormal", {180, 180, 180}},
        {"RIBBON/CONTEXT/PANEL/TextHighlighted", {180, 180, 180}},
        {"MENU/TextNormal", {70, 70, 70}},
        {"MAINWND/CAPTION/ActiveStart", {62, 62, 62}},
        {"MAINWND/CAPTION/ActiveFinish", {47, 48, 48}},
        {"MAINWND/MainClientArea", {70, 70, 70}},
        {"BARS/MENUBAR/TextNormal", {255, 255, 255}},
        {"BARS/STATUSBAR/TextNormal", {255, 255, 255}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(styleColour(c.path), c.colour) << c.path;

    struct Numbers {
        const char* path;
        std::array<int, 4> values;
    };
    // Elements that are not colours also use the four-value array, with unused places at 0. A
    // value may be negative here, as the -1 in the last place of the sides entry shows.
    const Numbers numbers[] = {
        {"MAINWND/CAPTION/BORDER/SIZE", {35, 30, 0, 0}},   {"RIBBON/CAPTION/QA/CORNERS", {5, 0, 8, 0}},
        {"RIBBON/CAPTION/QA_GLASS/CORNERS", {5, 0, 8, 0}}, {"RIBBON/CAPTION/QA_GLASS/SIDES", {0, 0, 0, -1}},
        {"RIBBON/MAIN_BUTTON/SIZE", {45, 48, 0, 0}},
    };
    for (const Numbers& n : numbers) {
        const StyleElement* element = findStyleElement(n.path);
        // An assertion that ends the test, because the next lines read through the pointer.
        ASSERT_NE(element, nullptr) << n.path;
        EXPECT_NE(element->kind, StyleValueKind::Colour) << n.path;
        EXPECT_EQ(element->values, n.values) << n.path;
        // A size is no colour: asking for one gives the missing colour.
        EXPECT_EQ(styleColour(n.path), kMissingStyleColour) << n.path;
    }
}

TEST(VisualStyle, TableHoldsEachPathOnceAndItsColoursInRange)
{
    // Holds views and not copies, so the table's path texts have to outlive the set. A failed
    // insert means that the path occurred before.
    std::set<std::string_view> seen;
    for (const StyleElement& element : visualStyleElements()) {
        EXPECT_TRUE(seen.insert(element.path).second) << element.path;
        if (element.kind == StyleValueKind::Colour) {
            // Only the first three of the four values are colour parts; the fourth is not checked.
            for (int i = 0; i < 3; ++i)
                EXPECT_TRUE(element.values[i] >= 0 && element.values[i] <= 255) << element.path;
            // The missing colour works as an error mark only while no entry of the table has that
            // same value.
            EXPECT_NE(styleColour(element.path), kMissingStyleColour) << element.path;
        }
    }
    // Every palette entry names a colour of the table.
    for (const StylePaletteEntry& entry : stylePaletteEntries()) {
        // A palette entry refers to its colour by path, so renaming a table path without the
        // palette would show up here.
        const StyleElement* element = findStyleElement(entry.path);
        ASSERT_NE(element, nullptr) << entry.path;
        EXPECT_EQ(element->kind, StyleValueKind::Colour) << entry.path;
    }
}

TEST(VisualStyle, SheetIsMadeFromTheTableAndTheSameEachTime)
{
    const std::string sheet = visualStyleSheet();
    EXPECT_EQ(sheet, visualStyleSheet());
    // A path the sheet asked for and the table lacks would show as the
    // missing colour.
    EXPECT_EQ(sheet.find(styleRgbText(kMissingStyleColour)), std::string::npos);
    // The same selector may stand several times, once for each colour its block must contain: the
    // tooltip's border, text and fill are three lines. The " {" at the end keeps "QMenuBar {" from
    // matching the longer selector "QMenuBar::item:selected {".
    const std::pair<const char*, const char*> rules[] = {
        {"QMenuBar {", "rgb(32, 32, 32)"},
        {"QMenuBar::item:selected {", "rgb(0, 250, 244)"},
        {"QMenu {", "rgb(70, 70, 70)"},
        {"QToolTip {", "rgb(118, 118, 118)"},
        {"QToolTip {", "rgb(32, 32, 32)"},
        {"QToolTip {", "rgb(255, 255, 255)"},
        {"QLineEdit:focus {", "rgb(1, 96, 191)"},
        {"QAbstractItemView {", "rgb(85, 161, 255)"},
        {"QToolBar QToolButton {", "rgb(180, 180, 180)"},
    };
    for (const auto& [selector, colour] : rules) {
        const std::size_t start = sheet.find(selector);
        ASSERT_NE(start, std::string::npos) << selector;
        // The search is limited to the text before the block's closing brace, so a colour in a
        // later rule cannot satisfy the check.
        const std::size_t end = sheet.find('}', start);
        EXPECT_NE(sheet.substr(start, end - start).find(colour), std::string::npos) << selector << " " << colour;
    }
    EXPECT_EQ(styleRgbText({1, 96, 191}), "rgb(1, 96, 191)");
    // Searching backwards from position 0 can match only at the start, so this tests that the rule
    // begins with the given selector.
    EXPECT_EQ(toolTipRule("QLabel#tip").rfind("QLabel#tip {", 0), 0u);
    EXPECT_NE(focusedEditRule("QLineEdit#e").find("rgb(1, 96, 191)"), std::string::npos);
}

TEST(VisualStyle, LoadsOnlyOnScreensThatShowIt)
{
    struct Case {
        int depth;
        bool highContrast;
        bool applies;
    };
    // A depth of 16 is enough and 8 is not. High contrast turns the style off whatever the depth,
    // as the case with 32 shows.
    const Case cases[] = {{32, false, true}, {24, false, true}, {16, false, true}, {8, false, false},
                          {4, false, false}, {32, true, false}, {8, true, false}};
    for (const Case& c : cases)
        EXPECT_EQ(visualStyleApplies(c.depth, c.highContrast), c.applies) << c.depth << " " << c.highContrast;
}

TEST(VisualStyle, ApplicationMenuMainPanelTakesTheMenuTextColour)
{
    // An arbitrary colour, unlike the expected {70, 70, 70}, so that the result shows whether it
    // was replaced or passed through.
    const StyleRgb drawn{12, 34, 56};
    EXPECT_EQ(ribbonPanelTextColour(true, drawn), (StyleRgb{70, 70, 70}));
    EXPECT_EQ(ribbonPanelTextColour(false, drawn), drawn);
}

} // namespace
} // namespace vm
