/*
 * Checks how rows of small cells are measured, drawn and hit, first on the shared renderer alone
 * and then through a tree item with name and value cells. CellItem lends the renderer arrays that
 * a test fills and records the clicks that come back. RecordingPaintContext keeps the draw calls,
 * so results are compared as rectangles, colours and icon indices. Several tests draw first and
 * then hit-test the same row, because both must agree on where a cell lies. The hint test
 * registers an application context outside itself and has to clear it again.
 */
#include "applications/ui/tree/cell_row.h"

#include "applications/core/tasks/app_event_listener.h"
#include "applications/core/tasks/application_context_registry.h"
#include "applications/ui/main_frame_events.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vm {
namespace {

using CallKind = RecordingPaintContext::CallKind;

// String 4519 of the program's resources reads "High": 4 characters, 28
// pixels in the recording context, so its button is 36 wide.
constexpr std::uint32_t kHighText = 4519;
// The 28 pixels are 4 characters of 7 each, and the button adds 8. A change to the string or to
// the recording context's text width has to be followed here.
constexpr std::int32_t kHighButtonWidth = 36;

// One recorded callback; the defaulted comparison lets whole click lists be compared with the
// expected ones.
struct Click {
    // True for a cell of the value column, false for one of the name column.
    bool value;
    // 1 for the left button, 2 for the right.
    std::int32_t button;
    std::int32_t cell;
    // The cell's whole flag byte, with the style bits next to the kind.
    std::uint8_t flag;
    bool operator==(const Click&) const = default;
};

class CellItem final : public TreeItemObject<CellItem, CellRowItemBase> {
public:
    std::int32_t getNameCells(std::int32_t, const std::uint32_t** values, const std::uint8_t** flags) override
    {
        *values = nameValues.data();
        *flags = nameFlags.data();
        // Only the values are counted, so a test must give the flags the same length. The pointers
        // handed out go straight into the vectors and hold until a test changes these.
        return static_cast<std::int32_t>(nameValues.size());
    }
    std::int32_t getValueCells(std::int32_t, const std::uint32_t** values, const std::uint8_t** flags) override
    {
        *values = valueValues.data();
        *flags = valueFlags.data();
        return static_cast<std::int32_t>(valueValues.size());
    }
    void onNameCellClicked(std::int32_t button, std::int32_t cell, std::uint8_t flag, TreeHitInfo*) override
    {
        clicks.push_back({false, button, cell, flag});
    }
    void onValueCellClicked(std::int32_t button, std::int32_t cell, std::uint8_t flag, TreeHitInfo*) override
    {
        clicks.push_back({true, button, cell, flag});
    }
    // The index alone decides, so cell 2 has the hint in the name and in the value column alike. 0
    // stands for no hint.
    std::uint32_t getCellHint(std::int32_t cell) override { return cell == 2 ? kHighText : 0; }

    std::vector<std::uint32_t> nameValues;
    std::vector<std::uint8_t> nameFlags;
    std::vector<std::uint32_t> valueValues;
    std::vector<std::uint8_t> valueFlags;
    std::vector<Click> clicks;
};

// An icon button (icon 3), a narrow gap and a text button reading "High".
void giveButtonRow(std::vector<std::uint32_t>& values, std::vector<std::uint8_t>& flags)
{
    // The cells are 13, 4 and 36 wide and so span 0 to 13, 13 to 17 and 17 to 53; the positions
    // expected below follow from these numbers.
    values = {3, 0, kHighText};
    flags = {kCellKindIconButton, kCellKindNarrowGap, kCellKindTextButton};
}

// The pointer written to item is borrowed: it is good only while the returned Holder, or another
// reference, keeps the object alive.
Holder<ITreeItem> makeCellItem(CellItem** item)
{
    Holder<ITreeItem> held;
    // The inner parentheses keep the comma between the template arguments from splitting the
    // macro's arguments.
    EXPECT_EQ(S_OK, (createObject<ITreeItem, CellItem>(held.put())));
    *item = static_cast<CellItem*>(held.get());
    return held;
}

TEST(CellRowRendererTest, MeasuresAndHitTestsCellsBySpan)
{
    RecordingPaintContext paint;
    std::vector<std::uint32_t> values;
    std::vector<std::uint8_t> flags;
    giveButtonRow(values, flags);
    // The row only points at the two vectors, so they must stay unchanged while it is in use.
    const CellRow row{3, values.data(), flags.data()};
    const CellRowRenderer& renderer = *sharedCellRowRenderer();
    EXPECT_EQ((PaintSize{13 + 4 + kHighButtonWidth, 13}), renderer.measureCellRow(&paint, row));

    struct Case {
        PaintPoint point;
        std::int32_t cell;
        PaintRect rect;
    };
    // Spans include their left edge and exclude their right one: x 12 is still cell 0, 13 begins
    // cell 1, and 53 is past the row. A gap is hit like other cells; whether it can be clicked is
    // decided elsewhere.
    const Case cases[] = {
        {{0, 0}, 0, {0, 0, 13, 13}},
        {{12, 12}, 0, {0, 0, 13, 13}},
        {{13, 5}, 1, {13, 0, 17, 13}},
        {{16, 5}, 1, {13, 0, 17, 13}},
        {{17, 5}, 2, {17, 0, 53, 13}},
        {{52, 5}, 2, {17, 0, 53, 13}},
        {{53, 5}, -1, {}},
        {{-1, 5}, -1, {}},
        {{5, -1}, -1, {}},
        {{5, 13}, -1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.point.x << "," << c.point.y);
        PaintRect rect{};
        EXPECT_EQ(c.cell, renderer.hitTestCellRow(c.point, &paint, row, &rect));
        // The rectangle is compared for hits only; nothing is asked of it after a miss.
        if (c.cell >= 0) {
            EXPECT_EQ(c.rect, rect);
        }
    }
    // A row without cells is 0 wide but keeps the height of 13.
    EXPECT_EQ((PaintSize{0, 13}), renderer.measureCellRow(&paint, CellRow{}));
}

TEST(CellRowRendererTest, ButtonsTakeTheirStyleAndState)
{
    struct Case {
        std::uint8_t flag;
        std::uint32_t fill;
        bool framed;
        std::uint32_t text;
    };
    // Fills are in device order, with blue in the high byte and red in the low one. The hot bit
    // alone decides about the frame, and the text colour follows the state and not the style: red
    // and hot gives the same 0x7B7166 as plain hot.
    const Case cases[] = {
        {0x00, 0x353535, false, 0x353535},
        {kCellPressed, 0xA39483, false, 0x7B7166},
        {kCellHot, 0x7B7166, true, 0x7B7166},
        {kCellHot | kCellPressed, 0xF3DABE, true, 0xF3DABE},
        {kCellStyleRed, 0x4E4ED3, false, 0x353535},
        {kCellStyleRed | kCellHot, 0x5D5BDE, true, 0x7B7166},
        {kCellStyleGreen | kCellPressed, 0x3EA83E, false, 0x7B7166},
        {kCellStyleGreen | kCellHot | kCellPressed, 0x77F172, true, 0xF3DABE},
    };
    const PaintRect area{10, 20, 23, 33};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "flag " << int(c.flag));
        RecordingPaintContext paint;
        // The call answers the colour for the button's label, compared here as it is, while the
        // recorded fill is RGB and needs its expected value converted.
        EXPECT_EQ(c.text, sharedCellRowRenderer()->drawButtonBackground(&paint, area, c.flag));
        const auto fills = paint.callsOf(CallKind::Fill);
        ASSERT_EQ(1u, fills.size());
        EXPECT_EQ(area, fills[0].rect);
        EXPECT_EQ(deviceColourToRgb(c.fill), fills[0].rgb);
        const auto frames = paint.callsOf(CallKind::Frame);
        ASSERT_EQ(c.framed ? 1u : 0u, frames.size());
        if (c.framed) {
            EXPECT_EQ(0x0160BFu, frames[0].rgb) << "the frame is RGB(1, 96, 191)";
        }
    }
}

// The icon indices in the order drawn; a cell that draws no icon leaves no entry.
std::vector<std::int32_t> drawnIcons(const RecordingPaintContext& paint)
{
    std::vector<std::int32_t> icons;
    for (const auto& call : paint.callsOf(CallKind::Icon))
        icons.push_back(call.icon);
    return icons;
}

TEST(CellRowRendererTest, DrawsEachKindInItsCell)
{
    // Drawn from x 100, the cells begin at 100, 111, 124, 135, 148, 159, 163 and 199, by widths of
    // 11, 13, 11, 13, 11, 4 and 36.
    const std::vector<std::uint32_t> values = {4, 9, 0x55A1FF, 5, 0, 0, kHighText, 12};
    const std::vector<std::uint8_t> flags = {
        kCellKindIcon, kCellKindIconButton, kCellKindSwatch,     kCellKindStateIcon | kCellHot,
        kCellKindGap,  kCellKindNarrowGap,  kCellKindTextButton, kCellKindIconAlike};
    RecordingPaintContext paint;
    // A colour that none of the cells uses, so that the last check can tell a restored colour from
    // one left behind by the text button.
    paint.setTextColour(0x123456);
    sharedCellRowRenderer()->drawCellRow(&paint, 100, 40, {8, values.data(), flags.data()});

    const auto icons = paint.callsOf(CallKind::Icon);
    ASSERT_EQ(4u, icons.size());
    // Icon cells are 11 wide, icon-button and state cells 13 with the icon
    // centred; every icon sits one pixel down.
    EXPECT_EQ((PaintRect{100, 41, 111, 52}), icons[0].rect);
    EXPECT_EQ((PaintRect{112, 41, 123, 52}), icons[1].rect);
    EXPECT_EQ(7, icons[2].icon) << "a hot state icon is its base index + 2";
    EXPECT_EQ((PaintRect{136, 41, 147, 52}), icons[2].rect);
    EXPECT_EQ(12, icons[3].icon);
    EXPECT_EQ(100 + 11 + 13 + 11 + 13 + 11 + 4 + kHighButtonWidth, icons[3].rect.left);
    for (const auto& icon : icons)
        EXPECT_EQ(200, icon.alpha);

    const auto fills = paint.callsOf(CallKind::Fill);
    // The state icon is hot and still gets no background: only the two buttons and the swatch
    // fill.
    ASSERT_EQ(3u, fills.size());
    EXPECT_EQ((PaintRect{111, 40, 124, 53}), fills[0].rect) << "the icon button's background";
    EXPECT_EQ((PaintRect{127, 43, 135, 51}), fills[1].rect) << "the swatch, 8 x 8 inside its cell";
    // The swatch's value is a device colour, so 0x55A1FF is recorded as RGB 0xFFA155.
    EXPECT_EQ(0xFFA155u, fills[1].rgb);
    EXPECT_EQ((PaintRect{163, 40, 163 + kHighButtonWidth, 53}), fills[2].rect) << "the text button";

    const auto texts = paint.callsOf(CallKind::Text);
    ASSERT_EQ(1u, texts.size());
    EXPECT_EQ(u"High", texts[0].text);
    EXPECT_EQ(PaintTextAlign::Centre, texts[0].align);
    EXPECT_EQ((PaintRect{163, 40, 163 + kHighButtonWidth, 53}), texts[0].rect);
    EXPECT_EQ(0x353535u, texts[0].rgb);
    EXPECT_EQ(0x123456u, paint.textColour()) << "the text colour is restored";
}

// A state icon adds up to 3 to its base, and any value may lie past the
// 58 icons of the strip: such a cell draws no icon but keeps its place.
TEST(CellRowRendererTest, IconsOutsideTheStripDrawNothing)
{
    struct Case {
        std::uint32_t value;
        std::uint8_t flag;
        std::int32_t icon; // -1: none
    };
    // Hot adds 2 to a state icon and pressed adds 1, so 56 hot would be 58, the first index past
    // the strip. 0xFFFFFFFE plus 3 wraps round to 1 in 32 bits and must not draw icon 1. The low
    // bits 0x03 in the first case add nothing: 5 becomes 7.
    const Case cases[] = {
        {5, kCellKindStateIcon | kCellHot | 0x03, 7},
        {5, kCellKindStateIcon | kCellPressed, 6},
        {57, kCellKindStateIcon, 57},
        {56, kCellKindStateIcon | kCellHot, -1},
        {57, kCellKindStateIcon | kCellHot | kCellPressed, -1},
        {58, kCellKindIcon, -1},
        {57, kCellKindIcon, 57},
        {0xFFFFFFFFu, kCellKindIconAlike, -1},
        {0xFFFFFFFEu, kCellKindStateIcon | kCellHot | kCellPressed, -1},
        {200, kCellKindIconButton, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.value << " flag " << int(c.flag));
        // The second cell is a plain icon that is always drawn, at the left edge of its cell, so
        // its position shows how much room the first one took.
        const std::uint32_t values[2] = {c.value, 3};
        const std::uint8_t flags[2] = {c.flag, kCellKindIcon};
        RecordingPaintContext paint;
        const CellRow row{2, values, flags};
        sharedCellRowRenderer()->drawCellRow(&paint, 0, 0, row);
        std::vector<std::int32_t> expected;
        if (c.icon >= 0)
            expected.push_back(c.icon);
        expected.push_back(3);
        EXPECT_EQ(expected, drawnIcons(paint));
        const std::int32_t width = sharedCellRowRenderer()->cellWidth(&paint, c.value, c.flag);
        EXPECT_EQ(width, paint.callsOf(CallKind::Icon).back().rect.left) << "the next cell keeps its place";
        // The last pixel of the first cell still belongs to it even when its icon is missing. The
        // rectangle is optional and may be null.
        EXPECT_EQ(0, sharedCellRowRenderer()->hitTestCellRow({width - 1, 5}, &paint, row, nullptr));
    }
}

TEST(CellRowItemTest, HotCellsAreMarkedForOnePaint)
{
    struct Case {
        const char* name;
        std::int32_t hotPart;
        std::int32_t pressedPart;
        std::uint32_t fill;
        bool framed;
    };
    // A hot cell shows as hot only while nothing else is pressed, and as pressed only when the hot
    // and the pressed part are both this cell. With cell 2 pressed, hot cell 0 falls back to the
    // plain 0x353535.
    const Case cases[] = {
        {"hot, nothing pressed", nameCellPart(0), kPartNone, 0x7B7166, true},
        {"hot and pressed", nameCellPart(0), nameCellPart(0), 0xF3DABE, true},
        {"hot while another part is pressed", nameCellPart(0), nameCellPart(2), 0x353535, false},
        {"another cell hot", nameCellPart(2), kPartNone, 0x353535, false},
        {"a value cell hot", valueCellPart(0), kPartNone, 0x353535, false},
        {"nothing hot", kPartNone, kPartNone, 0x353535, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CellItem* item = nullptr;
        Holder<ITreeItem> held = makeCellItem(&item);
        giveButtonRow(item->nameValues, item->nameFlags);
        RecordingPaintContext paint;
        TreePaintContext context;
        context.paint = &paint;
        context.divider = 160;
        context.hotPart = c.hotPart;
        context.pressedPart = c.pressedPart;
        held->drawName(25, 30, &context, 1, -1);
        // The first fill is the background of cell 0, the icon button, which is the cell the table
        // speaks of.
        const auto fills = paint.callsOf(CallKind::Fill);
        ASSERT_FALSE(fills.empty());
        EXPECT_EQ(deviceColourToRgb(c.fill), fills[0].rgb);
        // A frame may belong to the text button, as when cell 2 is hot, so it counts only if it
        // surrounds the first fill.
        const bool framed = !paint.callsOf(CallKind::Frame).empty() &&
                            paint.callsOf(CallKind::Frame)[0].rect == fills[0].rect;
        EXPECT_EQ(c.framed, framed);
        EXPECT_EQ(kCellKindIconButton, item->nameFlags[0]) << "the item's flags stay as they were";
    }
}

// The tree hands hitTestName the point relative to the name text's start
// (indentation + 15) and the width up to the divider: a click on a drawn
// name cell hits that cell, which is where the cells are drawn.
TEST(CellRowItemTest, NameCellsAreDrawnWhereTheyAreHit)
{
    CellItem* item = nullptr;
    Holder<ITreeItem> held = makeCellItem(&item);
    giveButtonRow(item->nameValues, item->nameFlags);
    const std::int32_t textX = 10 + 15;
    const std::int32_t rowTop = 30;
    const std::int32_t divider = 160;
    RecordingPaintContext paint;
    TreePaintContext context;
    context.paint = &paint;
    context.divider = divider;
    held->drawName(textX, rowTop, &context, 1, -1);

    const auto fills = paint.callsOf(CallKind::Fill);
    const auto icons = paint.callsOf(CallKind::Icon);
    ASSERT_EQ(2u, fills.size());
    ASSERT_EQ(1u, icons.size());
    // Name cells are lined up to the right: 53 pixels that end at 160 begin at 107.
    EXPECT_EQ(divider, fills[1].rect.right) << "the cells end at the divider";
    // The narrow gap draws nothing, so the three rectangles belong to cells 0, 0 and 2.
    const PaintRect drawn[] = {fills[0].rect, icons[0].rect, fills[1].rect};
    const std::int32_t parts[] = {nameCellPart(0), nameCellPart(0), nameCellPart(2)};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        // The centre is in client coordinates and is made relative to the text below. The first
        // button spans 107 to 120, its centre 113 becomes 88, and the cells begin at 82 in a name
        // 135 wide.
        const PaintPoint centre{(drawn[i].left + drawn[i].right) / 2, (drawn[i].top + drawn[i].bottom) / 2};
        std::int32_t part = kPartNone;
        PaintRect rect;
        ASSERT_TRUE(
            held->hitTestName({centre.x - textX, centre.y - rowTop}, divider - textX, -1, &paint, &part, &rect));
        EXPECT_EQ(parts[i], part);
        // The answered rectangle is relative too and is moved back. It has to contain what was
        // drawn, not equal it, since the icon is smaller than its cell.
        const PaintRect client = rect.offset(textX, rowTop);
        EXPECT_TRUE(client.contains(drawn[i].left, drawn[i].top));
        EXPECT_TRUE(client.contains(drawn[i].right - 1, drawn[i].bottom - 1));
    }
    std::int32_t part = kPartNone;
    PaintRect rect;
    EXPECT_FALSE(held->hitTestName({0, 5}, divider - textX, -1, &paint, &part, &rect)) << "left of the cells";
    EXPECT_EQ(kPartNone, part);
}

TEST(CellRowItemTest, ValueCellsStartAtTheColumn)
{
    CellItem* item = nullptr;
    Holder<ITreeItem> held = makeCellItem(&item);
    giveButtonRow(item->valueValues, item->valueFlags);
    RecordingPaintContext paint;
    TreePaintContext context;
    context.paint = &paint;
    context.divider = 160;
    held->drawValue(166, 30, &context, 1, -1);
    ASSERT_EQ(1u, paint.callsOf(CallKind::Icon).size());
    // The cells begin at 166 itself, and the icon of 11 sits centred in a cell of 13, one pixel
    // further on.
    EXPECT_EQ(167, paint.callsOf(CallKind::Icon)[0].rect.left);

    std::int32_t part = kPartNone;
    PaintRect rect;
    // Value cells are not lined up to the right: with 200 pixels of width the text button still
    // begins at 17, and x 53 hits nothing although the column goes on.
    ASSERT_TRUE(held->hitTestValue({17, 3}, 200, -1, &paint, &part, &rect));
    EXPECT_EQ(valueCellPart(2), part);
    EXPECT_EQ((PaintRect{17, 0, 53, 13}), rect);
    EXPECT_FALSE(held->hitTestValue({53, 3}, 200, -1, &paint, &part, &rect));
}

TEST(CellRowItemTest, MouseActionsOnClickableCellsCallTheItem)
{
    CellItem* item = nullptr;
    Holder<ITreeItem> held = makeCellItem(&item);
    // One cell each of a button, a swatch, a gap and a plain icon, so the table can ask which of
    // them take the mouse.
    item->nameValues = {3, 0x55A1FF, 0, 7};
    item->nameFlags = {kCellKindIconButton, kCellKindSwatch, kCellKindNarrowGap, kCellKindIcon};
    item->valueValues = {kHighText};
    item->valueFlags = {kCellKindTextButton | kCellStyleRed};

    struct Case {
        const char* name;
        std::int32_t part;
        std::int32_t action;
        bool taken;
        std::vector<Click> clicks;
    };
    // A press on a button is taken but calls nothing; the callback comes with the click. Cell 4 is
    // one past the last and must be refused before the arrays are read. The swatch is tried with a
    // right click only, so the table says nothing about a left one.
    const Case cases[] = {
        {"left press on a button", nameCellPart(0), kTreeMouseLeftDown, true, {}},
        {"right press on a button", nameCellPart(0), kTreeMouseRightDown, true, {}},
        {"left click", nameCellPart(0), kTreeMouseLeftClick, true, {{false, 1, 0, kCellKindIconButton}}},
        {"right click", nameCellPart(0), kTreeMouseRightClick, true, {{false, 2, 0, kCellKindIconButton}}},
        {"hover", nameCellPart(0), kTreeMouseHover, false, {}},
        {"right click on a swatch", nameCellPart(1), kTreeMouseRightClick, false, {}},
        {"press on a narrow gap", nameCellPart(2), kTreeMouseLeftDown, false, {}},
        {"click on an icon", nameCellPart(3), kTreeMouseLeftClick, false, {}},
        {"a cell that does not exist", nameCellPart(4), kTreeMouseLeftDown, false, {}},
        {"the item text", kPartItemText, kTreeMouseLeftClick, false, {}},
        {"value click",
         valueCellPart(0),
         kTreeMouseLeftClick,
         true,
         {{true, 1, 0, kCellKindTextButton | kCellStyleRed}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        item->clicks.clear();
        TreeHitInfo hit;
        // The part in the hit decides which cell is meant; the position passed along is 0, 0 in
        // each case.
        hit.part = c.part;
        hit.line = -1;
        EXPECT_EQ(c.taken, held->onMouseAction(c.action, 0, {0, 0}, &hit));
        EXPECT_EQ(c.clicks, item->clicks);
    }
    // Without a hit there is no part to look at, and the action is declined.
    EXPECT_FALSE(held->onMouseAction(kTreeMouseLeftDown, 0, {0, 0}, nullptr));
}

TEST(CellRowItemTest, StruckTextIsDimmedAndLinedUpToTheDivider)
{
    // Upper bytes shrink to about two fifths, 0xA4 to 0x41 and 0xFF to 0x66, while the low byte,
    // red in device order, ends higher at 0xCB and 0xEE. A top byte of 0 stays 0.
    EXPECT_EQ(0x004141CBu, struckTextColour(0x00A4A4A4));
    EXPECT_EQ(0x666666EEu, struckTextColour(0xFFFFFFFFu)) << "all four bytes scale";

    CellItem* item = nullptr;
    Holder<ITreeItem> held = makeCellItem(&item);
    RecordingPaintContext paint;
    paint.setTextColour(0xA4A4A4);
    TreePaintContext context;
    context.paint = &paint;
    context.divider = 150;

    item->drawCellText(u"Alpha", {100, 30, 160, 45}, &context, false);
    item->drawCellText(u"Bravo", {100, 30, 160, 45}, &context, true);
    const auto texts = paint.callsOf(CallKind::Text);
    ASSERT_EQ(2u, texts.size());
    EXPECT_EQ(0xA4A4A4u, texts[0].rgb);
    EXPECT_EQ(deviceColourToRgb(0x004141CB), texts[1].rgb);
    const auto lines = paint.callsOf(CallKind::Line);
    // Only the struck text draws a line, so the one recorded belongs to the second call.
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ((PaintPoint{100, 36}), lines[0].from);
    // The line is as long as the text and not as the cell: 5 characters of 7 pixels from 100 end
    // at 135, before the divider at 150.
    EXPECT_EQ((PaintPoint{135, 36}), lines[0].to);
    EXPECT_EQ(texts[1].rgb, lines[0].rgb);
    EXPECT_EQ(0xA4A4A4u, paint.textColour());

    // Clearing drops the recorded calls, so the next line is again the first. With the divider at
    // 120 the 35 pixels of text no longer fit.
    paint.clear();
    context.divider = 120;
    item->drawCellText(u"Bravo", {100, 30, 160, 45}, &context, true);
    ASSERT_EQ(1u, paint.callsOf(CallKind::Line).size());
    EXPECT_EQ(120, paint.callsOf(CallKind::Line)[0].to.x) << "the line stops at the divider";
}

// A context that hears application events, for the hints.
class EventContext final : public ComObject<EventContext, IApplicationContext, IAppEventListener> {
public:
    HRESULT pumpApplication() override { return S_OK; }
    HRESULT shutdownApplicationContext() override { return S_OK; }
    // This context offers no services: the getters fail without writing to out, and a null out
    // gets its own code.
    HRESULT getTaskExecutor(ITaskExecutor** out) override { return out ? E_FAIL : E_POINTER; }
    HRESULT getObjectCache(IObjectCache** out) override { return out ? E_FAIL : E_POINTER; }
    HRESULT getEntityTypeRegistry(IEntityTypeRegistry** out) override { return out ? E_FAIL : E_POINTER; }
    std::uint32_t getMainThreadId() override { return 1; }
    HRESULT onAppEvent(std::uint32_t code, void* data) override
    {
        // The data is a HintRequest for this code only, so the code is checked before the cast.
        // Other events are accepted and ignored.
        if (code == kFrameEventShowHint) {
            const auto* request = static_cast<const HintRequest*>(data);
            // Text and rectangle are copied, so the record does not depend on the request
            // outliving the call.
            hints.push_back({request->text, request->x, request->y, request->element});
        }
        return S_OK;
    }

    struct Hint {
        std::u16string text;
        std::int32_t x;
        std::int32_t y;
        PaintRect element;
    };
    std::vector<Hint> hints;
};

TEST(CellRowItemTest, HoveredCellsShowTheirHints)
{
    Holder<IApplicationContext> context;
    ASSERT_EQ(S_OK, (createObject<IApplicationContext, EventContext>(context.put())));
    registerApplicationContext(context.get());
    // A borrowed pointer to the listener's own class, good as long as context holds the object.
    auto* events = static_cast<EventContext*>(context.get());

    CellItem* item = nullptr;
    Holder<ITreeItem> held = makeCellItem(&item);
    giveButtonRow(item->nameValues, item->nameFlags);
    const PaintPoint point{50, 60};
    const PaintRect element{40, 55, 76, 68};
    TreeHitInfo hit;
    hit.part = nameCellPart(2);
    // No line selection: the highlight half answers that query's failure.
    EXPECT_EQ(E_NOINTERFACE, held->setHotLine(-1, true, &point, &element, &hit));
    // The hint was shown although the call as a whole answered a failure.
    ASSERT_EQ(1u, events->hints.size());
    EXPECT_EQ(u"High", events->hints[0].text);
    // The hint is placed 4 right of and 20 below the mouse point: 50, 60 becomes 54, 80.
    EXPECT_EQ(54, events->hints[0].x);
    EXPECT_EQ(80, events->hints[0].y);
    EXPECT_EQ(element, events->hints[0].element);

    hit.part = nameCellPart(0); // no hint
    (void)held->setHotLine(-1, true, &point, &element, &hit);
    hit.part = nameCellPart(3); // past the cells
    (void)held->setHotLine(-1, true, &point, &element, &hit);
    // Back to the cell that has a hint, so that the next two calls stay silent only because of the
    // false flag and the missing point.
    hit.part = nameCellPart(2);
    (void)held->setHotLine(-1, false, &point, &element, &hit);
    (void)held->setHotLine(-1, true, nullptr, &element, &hit);
    EXPECT_EQ(1u, events->hints.size());

    // The registration would outlast this test, so it is cleared while the context is still alive;
    // a hint then has nobody to go to and fails.
    registerApplicationContext(nullptr);
    EXPECT_EQ(E_FAIL, showCellHint(point, element, kHighText));
}

} // namespace
} // namespace vm
