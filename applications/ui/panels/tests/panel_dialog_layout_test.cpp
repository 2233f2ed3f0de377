// The panel dialog's rules: dialog units, where it opens with a good or a
// damaged remembered rectangle, how its buttons and panel follow a resize,
// its size limits, and the remembered rectangle in the registry.
#include "applications/ui/panels/panel_dialog_layout.h"

#include "applications/ui/testing/user_registry_test.h"
#include "platform/registry.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <utility>
#include <vector>

namespace vm {
namespace {

// Compares the edges as they are, with no normalising, so an inverted rectangle equals only
// another with the same four numbers.
bool sameRect(const ScreenRect& a, const ScreenRect& b)
{
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

::testing::AssertionResult rectIs(const ScreenRect& got, const ScreenRect& want)
{
    if (sameRect(got, want))
        return ::testing::AssertionSuccess();
    // Prints both rectangles edge by edge, because a failed comparison through sameRect alone
    // would report nothing but false.
    return ::testing::AssertionFailure() << "got [" << got.left << ", " << got.top << ", " << got.right << ", "
                                         << got.bottom << "], want [" << want.left << ", " << want.top << ", "
                                         << want.right << ", " << want.bottom << "]";
}

TEST(DialogUnitsTest, ScalesByAQuarterOfTheCharacterWidthAndAnEighthOfTheHeight)
{
    // A horizontal unit is a quarter of the character width and a vertical one an eighth of its
    // height, so with this font 81 units across give 81 × 6 / 4 = 121.5 and 129 units down give
    // 129 × 13 / 8 = 209.625. Results go to the nearest pixel.
    const DialogFontMetrics font{6, 13};
    EXPECT_EQ(dialogUnitsToPixelsX(81, font), 122); // 121.5 rounds up
    EXPECT_EQ(dialogUnitsToPixelsY(129, font), 210); // 209.625
    // A negative half rounds away from zero, so -121.5 becomes -122 and mirrors the positive
    // result.
    EXPECT_EQ(dialogUnitsToPixelsX(-81, font), -122);
    EXPECT_EQ(dialogUnitsToPixelsX(0, font), 0);
    // The template rectangle is x, y, width, height, while the result holds edges. The width is 50
    // × 6 / 4 = 75 and the height 14 × 13 / 8 = 22.75, which becomes 23.
    const PaintRect ok = dialogUnitsToPixels({81, 129, 50, 14}, font);
    EXPECT_EQ(ok.left, 122);
    EXPECT_EQ(ok.top, 210);
    EXPECT_EQ(ok.width(), 75);
    EXPECT_EQ(ok.height(), 23); // 22.75
    // Another font scales the same template differently.
    const PaintRect big = dialogUnitsToPixels({81, 129, 50, 14}, {8, 16});
    EXPECT_EQ(big.left, 162);
    // With 16 high characters the top is 129 × 16 / 8 = 258 and the height 14 × 16 / 8 = 28.
    EXPECT_EQ(big.bottom, 258 + 28);
}

TEST(PanelDialogTemplateTest, KnowsBothTemplatesAndNoOther)
{
    const PanelDialogTemplate* okCancel = findPanelDialogTemplate(kPanelDialogTemplateOkCancel);
    const PanelDialogTemplate* ok = findPanelDialogTemplate(kPanelDialogTemplateOk);
    // Both pointers are asserted first, since the lines below dereference them and the lookup
    // answers an unknown id with null.
    ASSERT_NE(okCancel, nullptr);
    ASSERT_NE(ok, nullptr);
    EXPECT_TRUE(okCancel->hasCancel);
    EXPECT_FALSE(ok->hasCancel);
    // These are still dialog units. They become pixels only through dialogUnitsToPixels with a
    // font.
    EXPECT_EQ(okCancel->panelArea.y, 30);
    EXPECT_EQ(ok->panelArea.y, 44);
    EXPECT_EQ(findPanelDialogTemplate(402), nullptr);
}

// A template window at (100, 100) of 400 × 300 with a client 270 high, a
// stack 49 below the client top and a panel measured 150 high.
class PanelDialogPlacementTest : public ::testing::Test {
protected:
    // Leaves the remembered rectangle unset and the initial sizes at their defaults, so a test
    // states only what it changes. The frame height is the difference between the window and its
    // client: 300 - 270 = 30.
    PanelDialogPlacementTest()
    {
        input.window = {100, 100, 500, 400};
        input.clientHeight = 270;
        input.stackTop = 49;
        input.panelHeight = 150;
        input.monitors = {{0, 0, 1920, 1080}};
    }

    // 30 of frame + the stack's top + the panel + 60.
    static constexpr std::int32_t kMeasuredHeight = 30 + 49 + 150 + 60;
    PanelDialogPlacementInput input;
};

TEST_F(PanelDialogPlacementTest, FirstOpeningFitsTheMeasuredPanel)
{
    // Place and width come from the template window. Only the height is worked out: 30 + 49 + 150
    // + 60 = 289, which puts the bottom at 389.
    EXPECT_TRUE(rectIs(placePanelDialog(input), {100, 100, 500, 100 + kMeasuredHeight}));
}

TEST_F(PanelDialogPlacementTest, AGoodRememberedRectangleIsRestoredExactly)
{
    const ScreenRect stored{300, 200, 900, 650};
    input.stored = stored;
    EXPECT_TRUE(rectIs(placePanelDialog(input), stored));
    // Its top strip only just on the monitor still counts.
    input.stored = ScreenRect{300, -29, 900, 400};
    // The rows -29 to 0 are the 30 topmost of the window, and one of them, row 0, lies on the
    // monitor. Starting one pixel higher, at -30, the same strip misses it, as the off-monitor
    // test shows.
    EXPECT_TRUE(rectIs(placePanelDialog(input), *input.stored));
}

TEST_F(PanelDialogPlacementTest, ADamagedRememberedRectangleCountsAsNotStored)
{
    // The size limits are crossed by a single pixel, 1921 against 1920 and 1081 against 1080. In
    // the overflow cases the distance from INT_MIN to INT_MAX does not fit 32 bits, so a plain int
    // subtraction could not be relied on to reject them.
    const struct {
        const char* what;
        ScreenRect stored;
    } cases[] = {
        {"zero width", {200, 200, 200, 600}},
        {"zero height", {200, 200, 600, 200}},
        {"negative width", {600, 200, 200, 500}},
        {"negative height", {200, 500, 600, 200}},
        {"wider than the screen", {0, 0, 1921, 500}},
        {"higher than the screen", {0, 0, 500, 1081}},
        {"huge", {-100000, -100000, 100000, 100000}},
        {"overflowing width", {INT_MIN, 0, INT_MAX, 300}},
        {"overflowing height", {0, INT_MIN, 300, INT_MAX}},
    };
    for (const auto& entry : cases) {
        input.stored = entry.stored;
        // A bad size discards the whole remembered rectangle, place included. That differs from a
        // rectangle of good size that is merely off the monitors, which keeps its size.
        EXPECT_TRUE(rectIs(placePanelDialog(input), {100, 100, 500, 100 + kMeasuredHeight})) << entry.what;
    }
}

TEST_F(PanelDialogPlacementTest, OffEveryMonitorTheTemplatePlaceKeepsTheStoredSize)
{
    // Two monitors side by side make a virtual screen of 3840 × 1080.
    input.monitors = {{0, 0, 1920, 1080}, {1920, 0, 3840, 1080}};
    const ScreenRect cases[] = {
        {5000, 200, 5600, 650}, // right of both monitors
        {300, 1080, 900, 1530}, // its top strip just below them
        {300, -30, 900, 420}, // its top strip just above them
        {-700, 200, -100, 650}, // left of them
    };
    for (const ScreenRect& stored : cases) {
        input.stored = stored;
        // All the cases are 600 × 450, so a single expected rectangle serves them: the template's
        // corner (100, 100) plus the stored size.
        EXPECT_TRUE(rectIs(placePanelDialog(input), {100, 100, 700, 550}));
    }
    // On the second monitor it stays, and the virtual screen allows a width
    // no single monitor has.
    input.stored = ScreenRect{2000, 100, 2600, 550};
    EXPECT_TRUE(rectIs(placePanelDialog(input), *input.stored));
    // The width of 3000 is more than either monitor's 1920 but within the 3840 of both together,
    // so it passes.
    input.stored = ScreenRect{100, 100, 3100, 550};
    EXPECT_TRUE(rectIs(placePanelDialog(input), *input.stored));
}

TEST_F(PanelDialogPlacementTest, WithoutMonitorsNothingStoredIsTrusted)
{
    input.monitors.clear();
    input.stored = ScreenRect{300, 200, 900, 650};
    // The size is dropped as well as the place: the result is the template's width of 400 and the
    // measured height, not the stored 600 × 450.
    EXPECT_TRUE(rectIs(placePanelDialog(input), {100, 100, 500, 100 + kMeasuredHeight}));
}

TEST_F(PanelDialogPlacementTest, FixedDimensionsAndInitialSizes)
{
    // The steps build on each other, since the input keeps each change for the next expectation.
    input.stored = ScreenRect{300, 200, 900, 650};
    input.resizableHorizontally = false;
    // A fixed width ignores the stored 600 and takes the template's 400, giving 300 + 400 = 700.
    // The stored corner and height still count.
    EXPECT_TRUE(rectIs(placePanelDialog(input), {300, 200, 700, 650}));
    input.initialWidth = 520;
    // An initial width replaces the template's for a fixed dimension: 300 + 520 = 820.
    EXPECT_TRUE(rectIs(placePanelDialog(input), {300, 200, 820, 650}));
    input.resizableVertically = false;
    // With the height fixed too, the measured 289 replaces the stored 450, so the bottom is 200 +
    // 289 = 489.
    EXPECT_TRUE(rectIs(placePanelDialog(input), {300, 200, 820, 200 + kMeasuredHeight}));
    input.initialHeight = 333;
    EXPECT_TRUE(rectIs(placePanelDialog(input), {300, 200, 820, 533}));
    input.stored.reset();
    // With nothing stored, the initial sizes still apply and are counted from the template's
    // corner: 100 + 520 and 100 + 333.
    EXPECT_TRUE(rectIs(placePanelDialog(input), {100, 100, 620, 433}));
}

TEST(PanelDialogLayoutTest, ButtonsCentredAboveTheBottomAndTheStackEnds60AboveIt)
{
    const DialogFontMetrics font{6, 13};
    const PanelDialogTemplate& okCancel = *findPanelDialogTemplate(kPanelDialogTemplateOkCancel);
    // The layout works from the rectangles the controls have now, so the start values are the
    // template's, turned into pixels.
    PanelDialogLayout current{dialogUnitsToPixels(okCancel.ok, font), dialogUnitsToPixels(okCancel.cancel, font),
                              dialogUnitsToPixels(okCancel.panelArea, font)};
    const std::int32_t gap = current.cancel.left - current.ok.right;
    // Each size is laid out from the same unchanged start layout, so one pass cannot influence the
    // next. The odd width 1001 brings in the rounding of the centring.
    for (const auto& [width, height] : {std::pair{400, 300}, std::pair{250, 240}, std::pair{1001, 777}}) {
        const PanelDialogLayout layout = layoutPanelDialog(current, true, width, height);
        EXPECT_EQ(layout.ok.top, height - 33);
        EXPECT_EQ(layout.cancel.top, height - 33);
        EXPECT_EQ(layout.ok.width(), current.ok.width());
        EXPECT_EQ(layout.ok.height(), current.ok.height());
        EXPECT_EQ(layout.cancel.left - layout.ok.right, gap);
        // The margins left and right of the button pair may differ by one pixel, because an odd
        // remainder cannot be halved evenly.
        EXPECT_LE(std::abs(layout.ok.left - (width - layout.cancel.right)), 1) << width;
        EXPECT_EQ(layout.stack.left, current.stack.left);
        EXPECT_EQ(layout.stack.top, current.stack.top);
        // The stack's left and top stay put while its width becomes the full client width and its
        // bottom follows the height.
        EXPECT_EQ(layout.stack.width(), width);
        EXPECT_EQ(layout.stack.bottom, height - 60);
    }

    const PanelDialogTemplate& ok = *findPanelDialogTemplate(kPanelDialogTemplateOk);
    // Without a Cancel button its rectangle stays empty, and the false passed below makes OK alone
    // the thing to centre.
    current = {dialogUnitsToPixels(ok.ok, font), {}, dialogUnitsToPixels(ok.panelArea, font)};
    const PanelDialogLayout alone = layoutPanelDialog(current, false, 500, 300);
    EXPECT_EQ(alone.ok.left, (500 - current.ok.width()) / 2);
    EXPECT_EQ(alone.ok.top, 267);
    EXPECT_EQ(alone.stack.left, current.stack.left);
}

TEST(PanelDialogLayoutTest, SizeLimits)
{
    // A resizable dimension runs from its fixed minimum, 250 across or 240 down, to unlimited. A
    // dimension that is not resizable has its present size as both minimum and maximum, which pins
    // it.
    const DialogSizeLimits both = panelDialogSizeLimits({600, 500}, true, true);
    EXPECT_EQ(both.minimum, (PaintSize{250, 240}));
    EXPECT_EQ(both.maximum, (PaintSize{kDialogSizeUnlimited, kDialogSizeUnlimited}));
    const DialogSizeLimits across = panelDialogSizeLimits({600, 500}, true, false);
    EXPECT_EQ(across.minimum, (PaintSize{250, 500}));
    EXPECT_EQ(across.maximum, (PaintSize{kDialogSizeUnlimited, 500}));
    const DialogSizeLimits neither = panelDialogSizeLimits({600, 500}, false, false);
    EXPECT_EQ(neither.minimum, (PaintSize{600, 500}));
    EXPECT_EQ(neither.maximum, (PaintSize{600, 500}));
}

TEST(StoredRectTest, SixteenBytesOrNothing)
{
    // The values cover a negative number, one above 16 bits and the smallest 32-bit integer, so a
    // lost sign or a cut-off high byte would show.
    const ScreenRect rect{-5, 7, 70000, INT_MIN};
    const auto bytes = encodeStoredRect(rect);
    // The edges are stored as 32-bit little-endian numbers in the order left, top, right, bottom.
    // -5 is 0xFFFFFFFB, so its low byte FB comes first, and the 0x80 of INT_MIN = 0x80000000 is
    // the very last byte.
    EXPECT_EQ(bytes[0], 0xFB);
    EXPECT_EQ(bytes[3], 0xFF);
    EXPECT_EQ(bytes[4], 7);
    EXPECT_EQ(bytes[15], 0x80);
    const auto decoded = decodeStoredRect(bytes);
    ASSERT_TRUE(decoded);
    EXPECT_TRUE(rectIs(*decoded, rect));
    // One byte short, one byte too many and no bytes at all are refused alike. Nothing is padded
    // or cut to fit.
    EXPECT_FALSE(decodeStoredRect(std::span(bytes).first(15)));
    const std::vector<std::uint8_t> longer(17, 0);
    EXPECT_FALSE(decodeStoredRect(longer));
    EXPECT_FALSE(decodeStoredRect({}));
}

class PanelDialogRegistryTest : public testing::UserRegistryTest {
protected:
    PanelDialogRegistryTest() : UserRegistryTest("panel_dialog_registry") {}
};

TEST_F(PanelDialogRegistryTest, EachPanelNameKeepsItsOwnRectangle)
{
    EXPECT_FALSE(readPanelDialogRect(u"GPU Devices:"));
    ASSERT_TRUE(writePanelDialogRect(u"GPU Devices:", {10, 20, 310, 420}));
    // A rectangle of 2 × 2 is stored without complaint: judging the size is the task of the
    // placement, not of the registry functions.
    ASSERT_TRUE(writePanelDialogRect(u"Batch Process Settings", {1, 2, 3, 4}));
    const auto gpu = readPanelDialogRect(u"GPU Devices:");
    ASSERT_TRUE(gpu);
    EXPECT_TRUE(rectIs(*gpu, {10, 20, 310, 420}));
    std::vector<std::uint8_t> raw;
    // Reads the value past the helper to pin the stored form: the subkey is "D-" followed by the
    // panel's name, and the value is called winRect. Changing either would lose the rectangles
    // users already have.
    ASSERT_TRUE(readAppRegistrySubkeyBinary(u"D-GPU Devices:", u"winRect", &raw));
    EXPECT_EQ(raw.size(), 16u);
    // A translated name is another key.
    EXPECT_FALSE(readPanelDialogRect(u"GPU-Geräte:"));
    // A value of another length reads as not stored.
    const std::uint8_t shortValue[12] = {};
    // Overwrites the good 16-byte value with 12 bytes, so a reader that ignored the length would
    // return a partly filled rectangle.
    ASSERT_TRUE(writeAppRegistrySubkeyBinary(u"D-GPU Devices:", u"winRect", shortValue, sizeof shortValue));
    EXPECT_FALSE(readPanelDialogRect(u"GPU Devices:"));
}

} // namespace
} // namespace vm
