/*
 * Checks the information panel drawn over an image view, from its text to its place on screen.
 * Plain fact structs go into buildPanelText, which yields up to four text blocks; panelSize turns
 * the measured blocks into an extent, and panelRect puts that extent in the lower right corner of
 * the view. layoutPanel runs the same steps in one call, so its expected numbers follow from the
 * rules the smaller tests pin down. No window or font is needed, because text measuring is passed
 * in as a callback.
 */
#include "applications/ui/image_info_panel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

namespace vm {
namespace {

// Leaves out kPanelTitleFullPath, which tests add where they want it. With both title bits set the
// full path wins over the file name.
constexpr std::uint32_t kAllLines = kPanelTitleName | kPanelImageSize | kPanelCalibrationPrior | kPanelPositionPrior |
                                    kPanelFeatures | kPanelRegisteredCalibration | kPanelDistortion | kPanelStatus;

// Keeps a missing block (null pointer) apart from a present but empty one, and spares the string
// constructor a null pointer. Some tests below depend on that difference.
std::u16string text(const char16_t* block) { return block ? std::u16string(block) : std::u16string(u"<null>"); }

PanelInputFacts photo()
{
    PanelInputFacts input;
    input.path = u"C:\\data\\set/0004.jpg";
    input.width = 3072;
    input.height = 2048;
    input.featureCount = 9000;
    return input;
}

// The four blocks share one buffer: a long path is cut to the room there
// is, the blocks after it find none, and nothing past the buffer is
// written.
TEST(ImageInfoPanelTest, LongPathIsCutInsideTheBuffer)
{
    // The guard sits behind the text in the same object, so a write running past the end of
    // PanelText changes a '#' instead of going unnoticed.
    struct Guarded {
        PanelText text;
        char16_t guard[64];
    };
    auto guarded = std::make_unique<Guarded>();
    std::fill(std::begin(guarded->guard), std::end(guarded->guard), u'#');
    const std::u16string path(3000, u'p');
    PanelInputFacts input = photo();
    input.path = path.c_str();
    PanelComponentFacts component;
    component.hasStatus = true;
    component.statusCode = static_cast<std::int32_t>(kStatusNotEnoughMatches);

    ASSERT_EQ(S_OK, buildPanelText(kAllLines | kPanelTitleFullPath, &input, &component, guarded->text));
    // One unit of the buffer is kept for the terminating zero, hence kPanelTextUnits - 1
    // characters. A block that gets no room at all is reported as null, not as an empty string.
    EXPECT_EQ(std::u16string(kPanelTextUnits - 1, u'p'), text(guarded->text.title));
    EXPECT_EQ(nullptr, guarded->text.left);
    EXPECT_EQ(nullptr, guarded->text.right);
    EXPECT_EQ(nullptr, guarded->text.bottom);
    EXPECT_TRUE(
        std::all_of(std::begin(guarded->guard), std::end(guarded->guard), [](char16_t c) { return c == u'#'; }));

    // A path that leaves a little room: the left column is cut to it.
    const std::u16string shorter(kPanelTextUnits - 5, u'q');
    input.path = shorter.c_str();
    ASSERT_EQ(S_OK, buildPanelText(kAllLines | kPanelTitleFullPath, &input, &component, guarded->text));
    // The title takes kPanelTextUnits - 5 characters and its terminator, which leaves 4 units:
    // three characters of "3072x2048" and another terminator.
    EXPECT_EQ(u"307", text(guarded->text.left));
    EXPECT_EQ(nullptr, guarded->text.right);
    EXPECT_TRUE(
        std::all_of(std::begin(guarded->guard), std::end(guarded->guard), [](char16_t c) { return c == u'#'; }));
}

TEST(ImageInfoPanelTest, BlocksOfARegisteredImage)
{
    PanelInputFacts input = photo();
    input.hasCalibrationPrior = true;
    // The expected text follows from these numbers. Focal lengths are multiplied by 35: 0.5 gives
    // 17.50 and 1.1 gives 38.50. Both principal point offsets are multiplied by the width 3072,
    // the larger side, and lose their fraction: 0.01 gives 30.72 and prints 30, -0.002 gives
    // -6.144 and prints -6. With the height, the second would print -4.
    input.priorFocal = 0.5;
    input.priorU = 0.01;
    input.priorV = -0.002;
    input.calibrationFlags = 0x1;
    input.hasPositionPrior = true;
    input.x = 1.5;
    input.y = -2.25;
    input.z = 100;
    input.positionFlags = kPanelPositionSet;
    input.systemName = u"Local";
    input.hasPosePrior = true;
    input.poseFlags = kPanelPoseRegistered | kPanelPoseModeGiven | kPanelPoseFixed;
    PanelComponentFacts component;
    component.observationCount = 812;
    component.hasIntrinsics = true;
    component.intrinsics[0] = 1.1;
    component.intrinsics[1] = 0.001;
    component.intrinsics[2] = 0.0;
    component.intrinsics[5] = 0.1;
    component.intrinsics[9] = 0.002;
    component.hasStatus = true;
    component.statusCode = static_cast<std::int32_t>(kStatusLowConfidence);
    component.statusCount = 7;
    component.statusAll = 40;

    PanelText out;
    ASSERT_EQ(S_OK, buildPanelText(kAllLines, &input, &component, out));
    // The path mixes both kinds of separator; the name starts after the last one, whichever kind
    // it is.
    EXPECT_EQ(u"0004.jpg", text(out.title));
    EXPECT_EQ(u"3072x2048\nfocal: 17.50mm\npp: 30px,-6px\ncoordinates : Local\nX: 1.50\nY: -2.25\nZ: 100.00\n"
              u"relative pose: registered, fixed\n",
              text(out.left));
    EXPECT_EQ(u"features: 812/9000\nfocal: 38.50mm\npp: 3px,0px\n\u03BB: 0.100\n\u03C1: 0.002,0.000\n",
              text(out.right));
    EXPECT_EQ(u"low confidence (7/40)", text(out.bottom));

    // Without a current component: neither the right column nor the
    // bottom line; without an input: no panel at all.
    ASSERT_EQ(S_OK, buildPanelText(kAllLines | kPanelTitleFullPath, &input, nullptr, out));
    EXPECT_EQ(u"C:\\data\\set/0004.jpg", text(out.title));
    EXPECT_EQ(nullptr, out.right);
    EXPECT_EQ(nullptr, out.bottom);
    // The same output object is used again on purpose: a failing call must also clear the blocks
    // left by the call before it.
    EXPECT_EQ(E_FAIL, buildPanelText(kAllLines, nullptr, &component, out));
    EXPECT_EQ(nullptr, out.title);
    EXPECT_EQ(nullptr, out.left);
}

// An image whose size is unknown says so and never shows the registered
// focal length; a locked pose wins over the pose prior's state.
TEST(ImageInfoPanelTest, UnknownSizeAndLockedPose)
{
    PanelInputFacts input = photo();
    input.width = input.height = 0;
    input.featureCount = 0;
    input.hasPositionPrior = true;
    // The lock is given in the position flags while the pose flags say registered. Only the lock
    // is printed, and no coordinate lines appear although hasPositionPrior is set.
    input.positionFlags = kPanelPoseLocked;
    input.hasPosePrior = true;
    input.poseFlags = kPanelPoseRegistered;
    PanelComponentFacts component;
    component.hasIntrinsics = true;
    component.intrinsics[0] = 1.2;
    component.hasStatus = true;
    component.statusCode = static_cast<std::int32_t>(kStatusNotEnoughTiePoints);
    component.statusCount = 3;

    PanelText out;
    ASSERT_EQ(S_OK, buildPanelText(kAllLines, &input, &component, out));
    EXPECT_EQ(u"invalid image\nlocked pose ", text(out.left));
    // Empty but not null: a component was passed, so the block exists, yet the focal length is
    // held back for the unknown size and a feature count of 0 gives no line.
    EXPECT_EQ(u"", text(out.right));
    EXPECT_EQ(u"not enough tie points (3)", text(out.bottom));
}

TEST(ImageInfoPanelTest, RadialCoefficientsUpToTheLastNonZero)
{
    struct Case {
        double k[4];
        const char16_t* expected;
    };
    // Zeros before the last non-zero coefficient are printed to keep each value in its position,
    // and those after it are dropped. Once the fourth is in use, all of them get two decimals
    // instead of three. All zeros give no line at all.
    const Case cases[] = {
        {{0.1, 0, 0, 0}, u"\u03BB: 0.100\n"},
        {{0, 0.25, 0, 0}, u"\u03BB: 0.000,0.250\n"},
        {{0, 0, 0.2, 0}, u"\u03BB: 0.000,0.000,0.200\n"},
        {{0, 0, 0, 0.2}, u"\u03BB: 0.00,0.00,0.00,0.20\n"},
        {{0, 0, 0, 0}, u""},
    };
    for (const Case& c : cases) {
        double intrinsics[11] = {};
        // The radial coefficients occupy elements 5 to 8. Elements 9 and 10 stay zero here, so no
        // second line is appended.
        std::copy(std::begin(c.k), std::end(c.k), intrinsics + 5);
        std::u16string lines;
        appendDistortionLines(intrinsics, lines);
        EXPECT_EQ(std::u16string(c.expected), lines) << c.k[0] << ' ' << c.k[1] << ' ' << c.k[2] << ' ' << c.k[3];
    }
}

TEST(ImageInfoPanelTest, ShownImage)
{
    // A set decides the image only if its first member is 1. The first argument is asked before
    // the second, so {1, 4} beats the cursor's {1, 7}, while {2, 3} is passed over.
    const PanelIdSet one{1, 4};
    const PanelIdSet two{2, 3};
    const PanelIdSet cursor{1, 7};
    EXPECT_EQ(4, panelImage(&one, &cursor));
    EXPECT_EQ(7, panelImage(&two, &cursor));
    EXPECT_EQ(7, panelImage(nullptr, &cursor));
    EXPECT_EQ(-1, panelImage(&two, &two));
    EXPECT_EQ(-1, panelImage(nullptr, nullptr));
}

TEST(ImageInfoPanelTest, SizeAndPlace)
{
    // Wide text is cut at 250, short text still gives 80.
    EXPECT_EQ((PanelExtent{250, 42}), panelSize({{400, 14}, {100, 20}, {90, 12}, {0, 0}}));
    // The height is 8 plus the title, the taller of the two columns and the bottom line: 8 + 14 +
    // 42 + 6 = 70.
    EXPECT_EQ((PanelExtent{80, 70}), panelSize({{10, 14}, {20, 28}, {10, 42}, {30, 6}}));
    // The columns stand side by side, so their widths add up: 70 + 50 and 12 more make 132.
    EXPECT_EQ((PanelExtent{132, 8 + 14 + 28}), panelSize({{50, 14}, {70, 28}, {50, 14}, {0, 0}}));

    // A margin of 10 is kept to the right and bottom edges: 500 - 10 = 490, and 490 - 100 = 390
    // for the left side.
    EXPECT_EQ((PanelRect{390, 420, 490, 490}), panelRect(500, 500, {100, 70}));
    // A view narrower than the panel with its margins: it starts 10 from
    // the left and collapses to no width; the height still fits.
    EXPECT_EQ((PanelRect{10, 420, 10, 490}), panelRect(90, 500, {100, 70}));
    // The same in the other direction: 60 cannot hold 70 and the margins, so the top stays at 10
    // with no height, while the width is kept.
    EXPECT_EQ((PanelRect{390, 10, 490, 10}), panelRect(500, 60, {100, 70}));

    EXPECT_EQ((PanelRect{10, 10, 60, 60}), panelRepaintRect({10, 10, 40, 40}, {30, 30, 60, 60}));
    // An empty old rectangle adds nothing. A plain union with zeros would stretch the repaint to
    // the view's origin.
    EXPECT_EQ((PanelRect{30, 30, 60, 60}), panelRepaintRect({}, {30, 30, 60, 60}));
}

TEST(ImageInfoPanelTest, LayoutMeasuresThePresentBlocks)
{
    int measured = 0;
    // Six units per character and 14 per block make the sizes below predictable, and the counter
    // shows how many blocks were measured.
    const PanelTextMeasure measure = [&measured](const char16_t* block) {
        ++measured;
        return PanelExtent{static_cast<std::int32_t>(std::u16string(block).size()) * 6, 14};
    };
    const PanelInputFacts input = photo();
    PanelLayout layout;
    ASSERT_EQ(S_OK, layoutPanel(3, kPanelTitleName | kPanelImageSize, &input, nullptr, 600, 400, measure, layout));
    EXPECT_EQ(2, measured);
    EXPECT_EQ(3, layout.image);
    // The title is 8 * 6 = 48 wide and the size line little more, so the minimum of 80 applies;
    // the height is 8 + 14 + 14 = 36. In a view of 600 by 400 that puts the left at 600 - 10 - 80
    // = 510 and the top at 400 - 10 - 36 = 354.
    EXPECT_EQ((PanelExtent{80, 36}), layout.size);
    EXPECT_EQ((PanelRect{510, 354, 590, 390}), layout.rect);

    // The layout still holds the result above, so these checks also show that having nothing to
    // display resets it.
    EXPECT_EQ(S_FALSE, layoutPanel(-1, kAllLines, &input, nullptr, 600, 400, measure, layout));
    EXPECT_EQ(-1, layout.image);
    EXPECT_EQ((PanelExtent{}), layout.size);
    EXPECT_EQ(S_FALSE, layoutPanel(3, kAllLines, nullptr, nullptr, 600, 400, measure, layout));
    EXPECT_EQ(-1, layout.image);
}

} // namespace
} // namespace vm
