/*
 * Pins the image list's grid arithmetic with worked numbers: columns, scroll range, visible
 * positions, tile rectangles, hit tests, thumbnail fitting and badges. Most tests compute a layout
 * from a client size, a tile size, a count and a scroll offset, then question that value; the rest
 * call free functions on a fixed tile. No window is involved.
 */
#include "applications/ui/imagelist/image_list_layout.h"

#include <gtest/gtest.h>

namespace vm {
namespace {

struct LayoutCase {
    const char* name;
    // Inputs on this line, expected results on the next.
    std::int32_t clientWidth, clientHeight, tileWidth, tileHeight, count, scroll;
    std::int32_t columns, maxScroll, shownScroll, first, end;
};

TEST(ImageListLayout, FollowsTheGridRuleForEveryShape)
{
    // The expected numbers agree with columns = (width - 10) / (W + 10), at least 1, and maxScroll
    // = rows * (H + 10) + 183 - height, at least 0. For 222 by 400 with tiles of 96 by 72 that is
    // 212 / 106 = 2 columns, 6 rows for 11 images, and 6 * 82 + 183 - 400 = 275. One pixel less in
    // width gives a single column, 11 rows and 685.
    const LayoutCase cases[] = {
        {"narrow, one column of large tiles", 300, 400, 160, 120, 11, 0, 1, 1213, 0, 0, 5},
        {"wide, everything in sight", 1000, 600, 96, 72, 11, 0, 9, 0, 0, 0, 11},
        {"scrolled past the maximum", 300, 400, 160, 120, 11, 5000, 1, 1213, 1213, 9, 11},
        {"just below 2W + 30", 221, 400, 96, 72, 11, 0, 1, 685, 0, 0, 6},
        {"exactly 2W + 30", 222, 400, 96, 72, 11, 0, 2, 275, 0, 0, 11},
        {"no width at all", 0, 400, 96, 72, 3, 0, 1, 29, 0, 0, 3},
        {"negative width", -50, 400, 96, 72, 3, 0, 1, 29, 0, 0, 3},
        {"empty list", 500, 100, 96, 72, 0, 0, 4, 83, 0, 0, 0},
        {"scroll below 23 truncates toward zero", 500, 200, 48, 36, 100, 10, 8, 581, 10, 0, 48},
        {"first lowered to the last position", 180, 0, 160, 120, 3, 573, 1, 573, 573, 2, 3},
    };
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(c.name);
        const ImageListLayout layout = computeImageListLayout(c.clientWidth, c.clientHeight, c.tileWidth, c.tileHeight,
                                                              c.count, c.scroll);
        EXPECT_EQ(layout.columns, c.columns);
        EXPECT_EQ(layout.maxScroll, c.maxScroll);
        EXPECT_EQ(layout.scroll, c.shownScroll);
        // The first row agrees with (scroll - 23) / (H + 10): 1190 / 130 = 9 at scroll 1213. At
        // scroll 10, -13 / 46 must become 0, as rounding down would start a row before the list.
        // In the last case 550 / 130 = 4 is lowered to 2, the last of three positions.
        EXPECT_EQ(layout.first, c.first);
        EXPECT_EQ(layout.end, c.end);
    }
}

TEST(ImageListLayout, PlacesTilesAndTheFooter)
{
    const ImageListLayout wide = computeImageListLayout(1000, 600, 96, 72, 11, 0);
    EXPECT_EQ(wide.tile(0), (ListRect{10, 33, 106, 105}));
    // Position 10 in nine columns is column 1 of row 1: left 10 + 106, top 33 + 82.
    EXPECT_EQ(wide.tile(10), (ListRect{116, 115, 212, 187}));
    EXPECT_TRUE(wide.showsEnd());
    // Two rows end at 33 + 2 * 82 = 197; the footer starts 10 below that, and each line is 20
    // high.
    EXPECT_EQ(wide.footerLine(ListRect{0, 0, 1000, 600}), (ListRect{10, 207, 1000, 227}));
    EXPECT_EQ(wide.summaryLine(ListRect{0, 0, 1000, 600}), (ListRect{10, 227, 1000, 247}));

    const ImageListLayout scrolled = computeImageListLayout(300, 400, 160, 120, 11, 100);
    // Tile rectangles are in client coordinates, with the scroll taken off: 33 + 4 * 130 - 100 =
    // 453.
    EXPECT_EQ(scrolled.tile(4), (ListRect{10, 453, 170, 573}));
    EXPECT_FALSE(scrolled.showsEnd());
}

TEST(ImageListLayout, HitTestsTilesButNotGapsOrPastTheEnd)
{
    // Right and bottom edges are outside a tile, so x = 105 hits and 106 misses. The point at 222
    // would be position 11, past the last image. The one at 964 is where a tenth column would
    // start; without a column check it would be taken for position 9, which is really the first
    // tile of the next row.
    const ImageListLayout layout = computeImageListLayout(1000, 600, 96, 72, 11, 0);
    const struct {
        std::int32_t x, y, position;
    } points[] = {
        {10, 33, 0},    {105, 104, 0},  {9, 33, -1},   {106, 33, -1},  {10, 32, -1},   {10, 105, -1},
        {116, 115, 10}, {222, 115, -1}, {964, 33, -1}, {-500, 33, -1}, {10, -500, -1},
    };
    for (const auto& p : points)
        EXPECT_EQ(layout.hitTest(p.x, p.y), p.position) << p.x << "," << p.y;

    // Every tile's centre hits its own position, scrolled or not.
    for (const std::int32_t scroll : {0, 37, 400}) {
        const ImageListLayout grid = computeImageListLayout(350, 300, 64, 48, 40, scroll);
        // Goes through all 40 positions, so tiles scrolled out of sight must answer to their
        // coordinates too.
        for (std::int32_t p = 0; p < grid.count; ++p) {
            const ListRect t = grid.tile(p);
            EXPECT_EQ(grid.hitTest(t.left + t.width() / 2, t.top + t.height() / 2), p) << scroll << "/" << p;
        }
    }
}

TEST(ImageListLayout, EndOfTheVisibleRangeCountsAsVisible)
{
    // The thumbnail requester also counts the end as inside, so both agree on which images are
    // still wanted.
    const ImageListLayout layout = computeImageListLayout(300, 400, 160, 120, 11, 0);
    ASSERT_EQ(layout.end, 5);
    EXPECT_TRUE(layout.isNearVisible(0));
    EXPECT_TRUE(layout.isNearVisible(5));
    EXPECT_FALSE(layout.isNearVisible(6));
    EXPECT_FALSE(layout.isNearVisible(-1));
}

TEST(ImageListLayout, TileSizesFromTheSlider)
{
    // Slider positions 1 to 5 have a width each; 0 and 6 are held to the nearest end.
    const std::int32_t widths[] = {48, 48, 64, 96, 128, 160, 160};
    for (std::int32_t position = 0; position <= 6; ++position)
        EXPECT_EQ(imageListTileWidthForSlider(position), widths[position]) << position;
    EXPECT_EQ(imageListTileHeight(48), 36);
    EXPECT_EQ(imageListTileHeight(64), 48);
    EXPECT_EQ(imageListTileHeight(96), 72);
    EXPECT_EQ(imageListTileHeight(128), 96);
    EXPECT_EQ(imageListTileHeight(160), 120);
    EXPECT_EQ(imageListSliderPosition(48), 1);
    EXPECT_EQ(imageListSliderPosition(128), 4);
    EXPECT_EQ(imageListSliderPosition(160), 5);
    // A width that belongs to no slider position gives the last one.
    EXPECT_EQ(imageListSliderPosition(100), 5);
}

TEST(ImageListLayout, FitsThumbnailsCentredInProportion)
{
    const ListRect tile{10, 33, 170, 153};
    const struct {
        std::int32_t width, height;
        ListRect drawn;
    } cases[] = {
        {256, 170, {10, 40, 170, 146}}, // landscape: 106 high, 7 rows down
        {3072, 2048, {10, 39, 170, 146}}, // 3:2 exactly: trunc(106.67 + 0.5) = 107
        {100, 200, {60, 33, 120, 153}}, // portrait: 60 wide, centred
        {5, 0, {30, 33, 150, 153}}, // no height: taken as square
    };
    for (const auto& c : cases) {
        ListRect out;
        // The image fills the width unless that makes it too high, and halves are cut when
        // centring. 256 by 170 gives 160 * 170 / 256 = 106 rows, (120 - 106) / 2 = 7 down. 100 by
        // 200 would need 320 rows, so the height is set to 120 and the width to 60.
        ASSERT_TRUE(fitThumbnail(tile, c.width, c.height, &out)) << c.width << "x" << c.height;
        EXPECT_EQ(out, c.drawn) << c.width << "x" << c.height;
    }
    // A refused size must leave the output as it was.
    ListRect untouched{1, 2, 3, 4};
    EXPECT_FALSE(fitThumbnail(tile, 0, 10, &untouched));
    EXPECT_EQ(untouched, (ListRect{1, 2, 3, 4}));
    EXPECT_FALSE(fitThumbnail(tile, 10, 10, nullptr));
}

TEST(ImageListLayout, MissingThumbnailTextEndsOneCharacterAfterTheLastDot)
{
    EXPECT_EQ(missingThumbnailText(u"/data/set/IMG_0001.jpg"), u"/data/set/IMG_0001.j");
    EXPECT_EQ(missingThumbnailText(u"/data/noext"), u"/data/noext");
    EXPECT_EQ(missingThumbnailText(u"/data/file."), u"/data/file.");
    // The last dot is looked for in the whole path, folder names included.
    EXPECT_EQ(missingThumbnailText(u"/data.d/file"), u"/data.d");
    EXPECT_EQ(missingThumbnailText(u""), u"");
}

TEST(ImageListLayout, BadgesAndTheRegistrationDot)
{
    const ListRect tile{10, 33, 170, 153};
    // The dot is 6 pixels square and sits 3 in from the tile's top and right edges.
    EXPECT_EQ(registrationDot(tile), (ListRect{161, 36, 167, 42}));

    // Each badge is its text size plus 5 across and 6 down: 6 by 9 becomes 11 by 15. The lower one
    // ends 2 pixels inside the tile's corner, and the shared count sits above it with a gap of 2.
    const auto both = imageListBadges(tile, 3, 12, {6, 9}, {10, 9});
    ASSERT_EQ(both.size(), 2u);
    EXPECT_EQ(both[0].area, (ListRect{157, 136, 168, 151}));
    EXPECT_EQ(both[0].fill, kImageListPairBadge);
    EXPECT_EQ(both[1].area, (ListRect{153, 119, 168, 134}));
    EXPECT_EQ(both[1].fill, kImageListSharedBadge);
    EXPECT_EQ(both[1].value, 12u);

    // A zero value draws no badge: the shared count then sits at the corner.
    const auto sharedOnly = imageListBadges(tile, 0, 12, {6, 9}, {10, 9});
    ASSERT_EQ(sharedOnly.size(), 1u);
    EXPECT_EQ(sharedOnly[0].area, (ListRect{153, 136, 168, 151}));
    EXPECT_TRUE(imageListBadges(tile, 0, 0, {6, 9}, {6, 9}).empty());

    // Narrow tiles never show badges; 64 is wide enough.
    EXPECT_TRUE(imageListBadges(ListRect{10, 33, 58, 69}, 3, 12, {6, 9}, {10, 9}).empty());
    EXPECT_EQ(imageListBadges(ListRect{10, 33, 74, 81}, 3, 12, {6, 9}, {10, 9}).size(), 2u);

    EXPECT_EQ(colourRefToRgb(kImageListSelectedFrame), 0xFFA155u);
    EXPECT_EQ(colourRefToRgb(kImageListDotFill), 0xA1FF55u);
}

TEST(ImageListLayout, PositionsAndScrollingToAnImage)
{
    const std::vector<std::int32_t> order{5, 3, 8, 3, 0};
    EXPECT_EQ(imageListPositionOf(order, 3), 3); // searched from the end
    EXPECT_EQ(imageListPositionOf(order, 5), 0);
    EXPECT_EQ(imageListPositionOf(order, 7), 7); // not displayed: the index itself

    const ImageListLayout layout = computeImageListLayout(300, 400, 160, 120, 11, 0);
    // The result agrees with 10 + 130 * position, held to the scroll range, which leaves the
    // tile's top 23 pixels below the client's top. Position 3 gives 400, a negative position
    // counts as 0, and position 10 would give 1310 but stops at 1213.
    EXPECT_EQ(imageListScrollTo(layout, 0), 10);
    EXPECT_EQ(imageListScrollTo(layout, -4), 10);
    EXPECT_EQ(imageListScrollTo(layout, 3), 400);
    EXPECT_EQ(imageListScrollTo(layout, 10), 1213);
}

} // namespace
} // namespace vm
