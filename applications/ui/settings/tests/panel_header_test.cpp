/*
 * Drives the panel header's free functions with hand-made geometries and compares the results with
 * pixel values worked out for one fixed panel. A geometry carries the panel rectangle, the style
 * and state bits and the title width; button rectangles, hit testing, tooltips and size are
 * derived from it. Drawing goes into a recording paint context, whose fills, lines and text the
 * helpers filter by button rectangle. Drawing also returns the measured title width, which has to
 * go back into the geometry before the pin button can be located. The last test sends a hint
 * through a recording event object instead of a context.
 */
#include "applications/ui/settings/panel_header.h"

#include "applications/ui/settings/tests/recording_app_events.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace vm {
namespace {

using CallKind = RecordingPaintContext::CallKind;

// The values are left, top, right and bottom, so the panel is 300 wide and 250 high. It lies away
// from the origin so that a result computed without the panel's own left or top shows up as wrong.
constexpr PaintRect kPanel{100, 50, 400, 300};
constexpr std::uint32_t kAllStyles = kPanelStyleExpand | kPanelStyleClose | kPanelStylePin | kPanelStyleSize |
                                     kPanelStyleMore | kPanelStyleSaveLoad | kPanelStyleReset;

// Builds a geometry over the shared panel. The default title width of 50 puts the pin button at
// 100 + 50 + 23 = 173, well clear of the buttons at the right edge.
PanelHeaderGeometry header(std::uint32_t style, std::uint32_t state, std::int32_t titleWidth = 50)
{
    return {kPanel, style, state, titleWidth};
}

// One header and the places expected for its buttons. The rectangles are indexed by button number:
// expand, close, pin, size, more, save, load, reset, so an entry must keep that order.
struct ButtonPlace {
    const char* name;
    PanelHeaderGeometry header;
    // Each button's rectangle, nullopt when absent.
    std::optional<PaintRect> rects[kPanelButtonCount];
};

// Buttons at the bottom left stack upwards in steps of 12, and an absent one leaves no gap:
// without show more, save moves down from top 276 to 288. A pin that would run too far right is
// held back by 13 pixels from the right edge, and by 13 more when close or size stands beside it:
// 400 - 13 = 387 alone, 374 with close.
std::vector<ButtonPlace> buttonPlaces()
{
    // These three keep a margin of 3 pixels from the panel's edges: expand starts at 100 + 3 and
    // 50 + 3, close ends at 400 - 3 and show more ends at 300 - 3.
    const PaintRect expand{103, 53, 112, 62};
    const PaintRect close{387, 53, 397, 62};
    const PaintRect more{103, 288, 112, 297};
    return {
        {"every style, advanced rows hidden",
         header(kAllStyles, 0),
         {expand, close, PaintRect{173, 53, 182, 62}, PaintRect{374, 53, 384, 62}, more, {}, {}, {}}},
        {"every style, advanced rows shown: save, load and reset stack above show more",
         header(kAllStyles, kPanelStateAdvancedShown),
         {expand, close, PaintRect{173, 53, 182, 62}, PaintRect{374, 53, 384, 62}, more, PaintRect{103, 276, 112, 285},
          PaintRect{103, 264, 112, 273}, PaintRect{103, 252, 112, 261}}},
        {"collapsed: only the top strip",
         header(kAllStyles, kPanelStateCollapsed | kPanelStateAdvancedShown),
         {expand, close, PaintRect{173, 53, 182, 62}, PaintRect{374, 53, 384, 62}, {}, {}, {}, {}}},
        {"no close, no show more, unmeasured title: size at the right edge, pin kept left of it",
         header(kPanelStylePin | kPanelStyleSize | kPanelStyleSaveLoad | kPanelStyleReset, 0,
                kPanelUnmeasuredTitleWidth),
         {{},
          {},
          PaintRect{374, 53, 383, 62},
          PaintRect{390, 53, 400, 62},
          {},
          PaintRect{103, 288, 112, 297},
          PaintRect{103, 276, 112, 285},
          PaintRect{103, 264, 112, 273}}},
        {"pin beside close only, long title",
         header(kPanelStyleClose | kPanelStylePin, 0, 400),
         {{}, close, PaintRect{374, 53, 383, 62}, {}, {}, {}, {}, {}}},
        {"pin alone, long title",
         header(kPanelStylePin, 0, 400),
         {{}, {}, PaintRect{387, 53, 396, 62}, {}, {}, {}, {}, {}}},
        {"reset alone sits at the bottom",
         header(kPanelStyleReset, 0),
         {{}, {}, {}, {}, {}, {}, {}, PaintRect{103, 288, 112, 297}}},
        {"reset above show more",
         header(kPanelStyleMore | kPanelStyleReset, kPanelStateAdvancedShown),
         {{}, {}, {}, {}, more, {}, {}, PaintRect{103, 276, 112, 285}}},
    };
}

TEST(PanelHeaderTest, ButtonsSitAtTheirPlacesAndHitTestByTheirRectangles)
{
    for (const ButtonPlace& place : buttonPlaces()) {
        SCOPED_TRACE(place.name);
        for (std::int32_t button = 0; button < kPanelButtonCount; ++button) {
            SCOPED_TRACE(button);
            // A value no button can have, so that a write to the rectangle of an absent button is
            // noticed.
            PaintRect rect{-7, -7, -7, -7};
            const bool present = headerButtonRect(place.header, button, &rect);
            // This has to stop the test on a mismatch, because the expected rectangle is
            // dereferenced below and may be empty.
            ASSERT_EQ(present, place.rects[button].has_value());
            EXPECT_EQ(headerButtonPresent(place.header, button), present);
            if (!present) {
                EXPECT_EQ(rect, (PaintRect{-7, -7, -7, -7})) << "an absent button leaves the rectangle";
                continue;
            }
            EXPECT_EQ(rect, *place.rects[button]);
            // Close and size are 10 pixels wide, the others 9; the height is 9 for all of them.
            const bool wide = button == kPanelButtonClose || button == kPanelButtonSize;
            EXPECT_EQ(rect.width(), wide ? 10 : 9);
            EXPECT_EQ(rect.height(), 9);
            EXPECT_EQ(hitTestHeaderButton(place.header, rect.left + rect.width() / 2, rect.top + rect.height() / 2),
                      button);
            EXPECT_EQ(hitTestHeaderButton(place.header, rect.left, rect.top), button);
            // Right and bottom are exclusive, so the last pixel that belongs to the button is one
            // less in both directions.
            EXPECT_EQ(hitTestHeaderButton(place.header, rect.right - 1, rect.bottom - 1), button);
            // Just outside: the right and bottom edges are not the button's,
            // nor the pixels before its left and top edges.
            EXPECT_EQ(hitTestHeaderButton(place.header, rect.right, rect.top), -1);
            EXPECT_EQ(hitTestHeaderButton(place.header, rect.left, rect.bottom), -1);
            // The neighbouring pixel belongs to no other button either, since the places in the
            // table lie at least 3 pixels apart.
            EXPECT_EQ(hitTestHeaderButton(place.header, rect.left - 1, rect.top), -1);
            EXPECT_EQ(hitTestHeaderButton(place.header, rect.left, rect.top - 1), -1);
        }
        // One past the last button and -1 are both turned away, here with a null rectangle, so a
        // bad number must not lead to a write.
        EXPECT_FALSE(headerButtonRect(place.header, kPanelButtonCount, nullptr));
        EXPECT_FALSE(headerButtonRect(place.header, -1, nullptr));
    }
}

TEST(PanelHeaderTest, AbsentButtonsAreNeverHit)
{
    // The places of save, load and reset on a panel whose advanced rows are
    // hidden: nothing there answers.
    const PanelHeaderGeometry hidden = header(kAllStyles, 0);
    // The hidden geometry yields no rectangles for these buttons, so the places to probe are taken
    // from the same panel with its advanced rows shown.
    const PanelHeaderGeometry shown = header(kAllStyles, kPanelStateAdvancedShown);
    for (std::int32_t button : {kPanelButtonSave, kPanelButtonLoad, kPanelButtonReset}) {
        PaintRect rect;
        ASSERT_TRUE(headerButtonRect(shown, button, &rect));
        // An offset of 4 is the middle of a button 9 pixels wide and high.
        EXPECT_EQ(hitTestHeaderButton(hidden, rect.left + 4, rect.top + 4), -1) << button;
    }
    // Without any style bit even the middle of expand's usual place, 103 + 4 and 53 + 4, hits
    // nothing.
    EXPECT_EQ(hitTestHeaderButton(header(0, 0), 107, 57), -1);
}

// The pressed bit is the hot bit shifted left by one. The pairs follow the button numbers except
// for save and load, which are swapped: button 5 has 0x1000 and button 6 has 0x400. Computing the
// hot bit as 1 shifted by twice the button number would therefore mix these two up.
TEST(PanelHeaderTest, HotAndPressedMarksArePairsOutOfButtonOrder)
{
    const std::uint32_t expected[kPanelButtonCount][2] = {{0x1, 0x2},     {0x4, 0x8},      {0x10, 0x20},
                                                          {0x40, 0x80},   {0x100, 0x200},  {0x1000, 0x2000},
                                                          {0x400, 0x800}, {0x4000, 0x8000}};
    std::uint32_t all = 0;
    for (std::int32_t button = 0; button < kPanelButtonCount; ++button) {
        EXPECT_EQ(headerButtonHotBit(button), expected[button][0]) << button;
        EXPECT_EQ(headerButtonPressedBit(button), expected[button][1]) << button;
        all |= headerButtonMarkBits(button);
    }
    // The pairs together must give exactly the mask, so a button with a wrong pair, or a mask bit
    // that belongs to no button, fails here.
    EXPECT_EQ(all, kPanelStateButtonMarkMask);
    // A number outside the buttons gives no bits, so setting or clearing its marks leaves a state
    // word as it was.
    EXPECT_EQ(headerButtonMarkBits(8), 0u);
    EXPECT_EQ(headerButtonMarkBits(-1), 0u);
}

TEST(PanelHeaderTest, TooltipsFollowTheState)
{
    // Expand, size and show more choose between two texts by the state. For size, either maximised
    // bit is enough for the same text. A number that is no button gives 0.
    const struct {
        std::int32_t button;
        std::uint32_t state;
        std::uint32_t id;
    } cases[] = {
        {kPanelButtonExpand, kPanelStateCollapsed, 4563},
        {kPanelButtonExpand, 0, 4564},
        {kPanelButtonClose, 0, 4565},
        {kPanelButtonPin, 0, 4566},
        {kPanelButtonSize, kPanelStateMaximised, 4567},
        {kPanelButtonSize, kPanelStateMaximisedByDefault, 4567},
        {kPanelButtonSize, 0, 4568},
        {kPanelButtonMore, kPanelStateAdvancedShown, 4569},
        {kPanelButtonMore, 0, 4570},
        {kPanelButtonSave, 0, 4571},
        {kPanelButtonLoad, 0, 4572},
        {kPanelButtonReset, 0, 4573},
        {8, 0, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(headerButtonTooltipId(c.button, c.state), c.id) << c.button << " state " << std::hex << c.state;
}

// The fills of one paint that cover exactly `rect`.
std::vector<std::uint32_t> fillsOf(const RecordingPaintContext& paint, const PaintRect& rect)
{
    // The whole rectangle has to match, so the frame's strips and the single-pixel dots of a glyph
    // are not counted. The colours stay in drawing order.
    std::vector<std::uint32_t> out;
    for (const auto& call : paint.callsOf(CallKind::Fill))
        if (call.rect == rect)
            out.push_back(call.rgb);
    return out;
}

// The glyph of one button: its black lines and dots, relative to the
// button's corner.
std::set<std::tuple<int, int, int, int>> glyphOf(const RecordingPaintContext& paint, const PaintRect& rect)
{
    // Coordinates relative to the corner let glyphs of buttons at different places be compared.
    // The set drops the drawing order and duplicates, so two glyphs are equal when their strokes
    // are.
    std::set<std::tuple<int, int, int, int>> out;
    for (const auto& call : paint.calls()) {
        // A line belongs to the button its start lies in; its end is not tested and may reach past
        // the rectangle.
        if (call.kind == CallKind::Line && rect.contains(call.from.x, call.from.y)) {
            EXPECT_EQ(call.rgb, 0u);
            out.insert({call.from.x - rect.left, call.from.y - rect.top, call.to.x - rect.left, call.to.y - rect.top});
        } else if (call.kind == CallKind::Fill && call.rect.width() == 1 && call.rect.height() == 1 &&
                   rect.contains(call.rect.left, call.rect.top)) {
            EXPECT_EQ(call.rgb, 0u);
            // A dot has no end point, so -1, -1 fills the last two places of its entry.
            out.insert({call.rect.left - rect.left, call.rect.top - rect.top, -1, -1});
        }
    }
    return out;
}

TEST(PanelHeaderTest, ButtonsFillPressedBeforeHotBeforeNormal)
{
    // Expand pressed, close hot, pin pressed and hot, size normal; show
    // more hot; save (mark 0x1000 / 0x2000) hot, load (0x400 / 0x800)
    // pressed, reset (0x4000 / 0x8000) normal.
    const std::uint32_t state = kPanelStateAdvancedShown | headerButtonPressedBit(0) | headerButtonHotBit(1) |
                                headerButtonMarkBits(2) | headerButtonHotBit(4) | headerButtonHotBit(5) |
                                headerButtonPressedBit(6);
    // The title width here is the default 50, not that of the text drawn below.
    const PanelHeaderGeometry geometry = header(kAllStyles, state);
    RecordingPaintContext paint;
    const std::int32_t width = drawPanelHeader(paint, geometry, u"Alignment Settings", false);
    // The title has 18 characters, and the recorder gives each the same width.
    EXPECT_EQ(width, 18 * RecordingPaintContext::kCharWidth);
    // The pin is painted where the measured title puts it, so its rectangle has to be computed
    // from the returned width and not from the 50 passed in.
    PanelHeaderGeometry measured = geometry;
    measured.titleWidth = width;

    // In button order. Pin carries both marks and must get its pressed colour. The shade depends
    // on the button as well as the mark: pressed is 0xD8E5F5 for expand but 0xA0A0A0 for load.
    const std::uint32_t expected[kPanelButtonCount] = {0xD8E5F5, 0xE77070, 0xDF8135, 0xC7C7C7,
                                                       0xFFD185, 0xE7E7E7, 0xA0A0A0, 0xC7C7C7};
    for (std::int32_t button = 0; button < kPanelButtonCount; ++button) {
        PaintRect rect;
        ASSERT_TRUE(headerButtonRect(measured, button, &rect)) << button;
        // A vector with a single colour also demands that the button is filled once, not filled
        // normal first and then painted over.
        EXPECT_EQ(fillsOf(paint, rect), std::vector<std::uint32_t>{expected[button]}) << button;
        EXPECT_FALSE(glyphOf(paint, rect).empty()) << button;
    }
    // The pin follows the measured title.
    PaintRect pin;
    ASSERT_TRUE(headerButtonRect(measured, kPanelButtonPin, &pin));
    EXPECT_EQ(pin.left, kPanel.left + width + 23);
}

TEST(PanelHeaderTest, FrameAndTitleSurroundTheGrid)
{
    RecordingPaintContext paint;
    // A colour unlike the title's white, so that the check after drawing can tell whether it was
    // restored.
    paint.setTextColour(0x123456);
    drawPanelHeader(paint, header(0, 0), u"Title", false);
    const auto texts = paint.callsOf(CallKind::Text);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].text, u"Title");
    EXPECT_EQ(texts[0].rgb, 0xFFFFFFu);
    EXPECT_EQ(texts[0].rect.left, kPanel.left + 20);
    EXPECT_EQ(texts[0].rect.right, kPanel.right - 20);
    EXPECT_EQ(paint.textColour(), 0x123456u) << "the context's text colour is given back";

    // The frame covers the panel outside the grid, and the grid nowhere.
    const PaintRect grid = panelGridRect(kPanel);
    // The grid leaves 14 pixels at the left, 15 at the top and 1 at the right and bottom: 100 +
    // 14, 50 + 15, 400 - 1, 300 - 1.
    EXPECT_EQ(grid, (PaintRect{114, 65, 399, 299}));
    // Summed in 64 bits. The header has no buttons, so each fill recorded belongs to the frame.
    std::int64_t frameArea = 0;
    for (const auto& call : paint.callsOf(CallKind::Fill)) {
        EXPECT_EQ(call.rgb, 0x434343u);
        const bool overlapsGrid = call.rect.left < grid.right && grid.left < call.rect.right &&
                                  call.rect.top < grid.bottom && grid.top < call.rect.bottom;
        EXPECT_FALSE(overlapsGrid);
        frameArea += std::int64_t{call.rect.width()} * call.rect.height();
    }
    // The area must be 300 * 250 - 285 * 234 = 8310. Together with the overlap check this finds a
    // strip that is missing and strips that cover each other.
    EXPECT_EQ(frameArea, std::int64_t{kPanel.width()} * kPanel.height() - std::int64_t{grid.width()} * grid.height());
}

TEST(PanelHeaderTest, GlyphsShowTheState)
{
    // Paints one button with a fresh recorder and returns its strokes. The rectangle is computed
    // with title width 50 while the drawn title is empty, so this works for buttons whose place
    // does not depend on the title, which leaves out pin.
    const auto glyphs = [](std::int32_t button, std::uint32_t style, std::uint32_t state, bool defaultAllowed) {
        const PanelHeaderGeometry geometry = header(style, state);
        RecordingPaintContext paint;
        drawPanelHeader(paint, geometry, u"", defaultAllowed);
        PaintRect rect;
        // A lambda that returns a value cannot use the ASSERT macros, which return nothing, so
        // this one only records the failure.
        EXPECT_TRUE(headerButtonRect(geometry, button, &rect));
        return glyphOf(paint, rect);
    };
    // A plus while collapsed, a minus otherwise: the plus is the minus with
    // a vertical bar.
    const auto minus = glyphs(kPanelButtonExpand, kPanelStyleExpand, 0, false);
    const auto plus = glyphs(kPanelButtonExpand, kPanelStyleExpand, kPanelStateCollapsed, false);
    EXPECT_EQ(minus.size(), 1u);
    EXPECT_EQ(plus.size(), 2u);
    // std::includes needs sorted ranges, which the sets provide.
    EXPECT_TRUE(std::includes(plus.begin(), plus.end(), minus.begin(), minus.end()));

    // Arrow heads inwards when maximised, by its bit or by default where
    // allowed.
    const auto outwards = glyphs(kPanelButtonSize, kPanelStyleSize, 0, false);
    const auto inwards = glyphs(kPanelButtonSize, kPanelStyleSize, kPanelStateMaximised, false);
    EXPECT_NE(outwards, inwards);
    EXPECT_EQ(glyphs(kPanelButtonSize, kPanelStyleSize, kPanelStateMaximisedByDefault, true), inwards);
    // The same state with the default not allowed must look like a panel that is not maximised:
    // the flag passed to drawing decides, not the bit alone.
    EXPECT_EQ(glyphs(kPanelButtonSize, kPanelStyleSize, kPanelStateMaximisedByDefault, false), outwards);

    EXPECT_NE(glyphs(kPanelButtonMore, kPanelStyleMore, 0, false),
              glyphs(kPanelButtonMore, kPanelStyleMore, kPanelStateAdvancedShown, false));
    // Save and load are present here although the advanced rows are hidden, because the style has
    // no show more button to hide them behind.
    EXPECT_NE(glyphs(kPanelButtonSave, kPanelStyleSaveLoad, 0, false),
              glyphs(kPanelButtonLoad, kPanelStyleSaveLoad, 0, false));
}

// Collapsed gives the header's 15 pixels whatever the content height. Otherwise the height is
// header, content and a bottom line of 1: 15 + 170 + 1 = 186. With the second argument false the
// 170 is ignored, which gives the same 16 as an empty grid.
TEST(PanelHeaderTest, SizeIsTheHeaderAloneWhenCollapsed)
{
    EXPECT_EQ(panelSize(header(0, kPanelStateCollapsed), true, 170), (PaintSize{300, 15}));
    EXPECT_EQ(panelSize(header(0, 0), true, 170), (PaintSize{300, 186}));
    EXPECT_EQ(panelSize(header(0, 0), true, 0), (PaintSize{300, 16}));
    EXPECT_EQ(panelSize(header(0, 0), false, 170), (PaintSize{300, 16}));
}

TEST(PanelHeaderTest, HintsGoOutAsTheShowHintEvent)
{
    Holder<testing::RecordingAppEvents> events;
    // The extra parentheses keep the comma between the template arguments from splitting the
    // macro's arguments.
    ASSERT_EQ((createObject<testing::RecordingAppEvents, testing::RecordingAppEvents>(events.put())), S_OK);
    // The view covers 5 of the 11 characters, so no terminator follows its last one. Code that
    // passed its pointer on as a plain string would send the whole text.
    ASSERT_EQ(broadcastHint(events.get(), std::u16string_view(u"Close panel", 5), {10, 20}, {1, 2, 3, 4}), S_OK);
    ASSERT_EQ(events->hints.size(), 1u);
    EXPECT_EQ(events->hints[0].text, u"Close") << "the text is cut where the view ends";
    EXPECT_EQ(events->hints[0].at, (PaintPoint{10, 20}));
    EXPECT_EQ(events->hints[0].element, (PaintRect{1, 2, 3, 4}));
    EXPECT_EQ(events->dispatched, 0) << "a hint is broadcast, not dispatched through the context";
    EXPECT_EQ(broadcastHint(nullptr, u"x", {}, {}), E_POINTER);
}

} // namespace
} // namespace vm
