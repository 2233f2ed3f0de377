/*
 * Checks the fixed tables behind the interface's fonts, cursors and bitmaps, and the pictures that
 * are computed pixel by pixel. The table tests compare order and values with lists written out
 * here, and look entries up again to see that the same table element comes back. The marker tests
 * go from single icons to the atlas that packs them and then to the texture rectangles that
 * address it, so a change of icon size or cell layout has to agree in all three. The last test
 * covers the choice of a marker mode from view flags. No state is shared between the tests.
 */
#include "applications/ui/interface_resources.h"

#include <gtest/gtest.h>

#include <set>

namespace vm {
namespace {

TEST(InterfaceResources, FontsComeInTheirOrderWithTheirSizesAndWeights)
{
    struct Expected {
        InterfaceFont font;
        int pixelSize;
        int weight;
    };
    const Expected expected[] = {
        {InterfaceFont::ViewText, 15, 400},     {InterfaceFont::SceneGlyphs, 22, 900},
        {InterfaceFont::LightText, 13, 300},    {InterfaceFont::PanelText, 13, 400},
        {InterfaceFont::PropertyGrid, 12, 400}, {InterfaceFont::TreeText, 13, 400},
        {InterfaceFont::Symbols, 12, 400},      {InterfaceFont::ThumbnailText, 12, 400},
        {InterfaceFont::SmallText, 9, 400},     {InterfaceFont::NoticeTitle, 13, 900},
        {InterfaceFont::NoticeText, 13, 400},   {InterfaceFont::NoticeButton, 12, 400},
        {InterfaceFont::TinyText, 11, 400},
    };
    const auto specs = interfaceFontSpecs();
    // The loop below indexes the expected list by the table's size, so a differing count has to
    // stop the test here.
    ASSERT_EQ(specs.size(), std::size(expected));
    for (std::size_t i = 0; i < specs.size(); ++i) {
        EXPECT_EQ(specs[i].font, expected[i].font) << i;
        EXPECT_EQ(specs[i].pixelSize, expected[i].pixelSize) << specs[i].name;
        EXPECT_EQ(specs[i].weight, expected[i].weight) << specs[i].name;
        // Comparing addresses shows that the lookup returns the table's own element, and that a
        // font's position in the table matches its lookup.
        EXPECT_EQ(&interfaceFontSpec(expected[i].font), &specs[i]) << specs[i].name;
    }
}

TEST(InterfaceResources, HalftoneIsACheckerboardStartingSetAtTheTopLeft)
{
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(halftonePixelSet(x, y), (x + y) % 2 == 0) << x << "," << y;
}

TEST(InterfaceResources, CursorsAndBitmapsAreKnownByTheirNumbersOnce)
{
    // The numbers are deliberately compared in table order, which is not ascending: 366 stands
    // before 365, for example.
    const std::uint32_t order[] = {327, 349, 364, 366, 365, 348, 359, 361, 360, 354, 355, 357,
                                   356, 350, 351, 353, 352, 367, 368, 370, 369, 372, 371};
    const auto cursors = interfaceCursorSpecs();
    ASSERT_EQ(cursors.size(), std::size(order));
    for (std::size_t i = 0; i < cursors.size(); ++i) {
        EXPECT_EQ(cursors[i].id, order[i]) << i;
        // A number entered twice would fail here, since one lookup cannot return the addresses of
        // two elements.
        EXPECT_EQ(findInterfaceCursorSpec(order[i]), &cursors[i]);
        // A hot spot has to lie on the cursor's own picture, so both coordinates run from 0 to
        // kCursorSize - 1.
        EXPECT_TRUE(cursors[i].hotX >= 0 && cursors[i].hotX < kCursorSize && cursors[i].hotY >= 0 &&
                    cursors[i].hotY < kCursorSize)
            << cursors[i].id;
    }
    EXPECT_EQ(findInterfaceCursorSpec(999), nullptr);

    // The view-type skin's bands, the icon strip's 58 cells of 11 and the
    // handles' 8-pixel cells are read by position, so their sizes hold.
    const InterfaceBitmapSpec* skin = findInterfaceBitmapSpec(kBitmapViewTypeSkin);
    const InterfaceBitmapSpec* strip = findInterfaceBitmapSpec(kBitmapIconStrip);
    const InterfaceBitmapSpec* handles = findInterfaceBitmapSpec(kBitmapRangeHandles);
    const InterfaceBitmapSpec* banner = findInterfaceBitmapSpec(kBitmapAboutBanner);
    // All four pointers are followed below, so a missing bitmap ends the test first.
    ASSERT_TRUE(skin && strip && handles && banner);
    EXPECT_EQ(std::make_pair(skin->width, skin->height), std::make_pair(57, 135));
    EXPECT_EQ(std::make_pair(strip->width, strip->height), std::make_pair(638, 11));
    EXPECT_EQ(strip->width / strip->cellWidth, 58);
    EXPECT_TRUE(strip->alpha);
    // The delete icon is reached by its cell number, which must stay below the 58 cells that 638 /
    // 11 gives.
    EXPECT_GT(strip->width / strip->cellWidth, static_cast<int>(kIconStripDeleteCell));
    EXPECT_EQ(handles->height, 8);
    EXPECT_EQ(handles->cellWidth, 8);
    // Sixteen pixels leave room for at least two handle cells of 8.
    EXPECT_GE(handles->width, 16);
    EXPECT_EQ(std::make_pair(banner->width, banner->height), std::make_pair(240, 84));
    EXPECT_EQ(findInterfaceBitmapSpec(319), nullptr); // the tool bar strip is loaded where it is used
}

// The map markers are centred on a point by their centre pixel: odd sides,
// the same picture under every mirror, and the centre drawn (the disc) or
// clear (the ring).
TEST(InterfaceResources, MapMarkersAreOddAndSymmetricAboutTheirCentre)
{
    for (const std::uint32_t id : {kBitmapMapPositionMarker, kBitmapMapCameraMarker}) {
        const InterfaceBitmapSpec* spec = findInterfaceBitmapSpec(id);
        ASSERT_TRUE(spec) << id;
        ASSERT_EQ(spec->width, spec->height) << id;
        ASSERT_EQ(spec->width % 2, 1) << id;
        EXPECT_TRUE(spec->alpha) << id;
        // With an odd side n, the mirror n - 1 - x maps the middle column onto itself. The three
        // comparisons below cover left to right, top to bottom and the swap of x and y, which
        // together give the remaining mirrors and quarter turns.
        const int n = spec->width;
        int opaque = 0;
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x) {
                const std::uint32_t p = mapMarkerPixel(id, x, y);
                EXPECT_EQ(p, mapMarkerPixel(id, n - 1 - x, y)) << id << " " << x << "," << y;
                EXPECT_EQ(p, mapMarkerPixel(id, x, n - 1 - y)) << id << " " << x << "," << y;
                EXPECT_EQ(p, mapMarkerPixel(id, y, x)) << id << " " << x << "," << y;
                // A marker pixel is either fully clear or fully opaque; there are no soft edges.
                EXPECT_TRUE(p == 0 || (p >> 24) == 0xFF) << id;
                opaque += p != 0;
            }
        // An entirely clear picture would pass every symmetry check, so a minimum of drawn pixels
        // is asked for.
        EXPECT_GT(opaque, 40) << id;
        EXPECT_EQ(mapMarkerPixel(id, 0, 0), 0u) << id;
        // Coordinates just outside the picture read as clear instead of failing.
        EXPECT_EQ(mapMarkerPixel(id, -1, n / 2), 0u) << id;
        EXPECT_EQ(mapMarkerPixel(id, n, n / 2), 0u) << id;
    }
    EXPECT_EQ(mapMarkerPixel(kBitmapMapPositionMarker, 7, 7), 0xFFFFFFFFu);
    EXPECT_EQ(mapMarkerPixel(kBitmapMapCameraMarker, 8, 8), 0u);
    // A bitmap number that is not a map marker also reads as clear.
    EXPECT_EQ(mapMarkerPixel(kBitmapDragImage, 7, 7), 0u);
}

TEST(MarkerIcons, BaseMarkersAreGroupRingsAroundAWhiteRingAndABlackCentre)
{
    for (std::uint32_t group = 0; group < kMarkerGroups; ++group) {
        MarkerBitmap icon;
        // Icons are numbered group by group, so group * kMarkerStates is the group's state 0, the
        // base marker.
        ASSERT_EQ(makeMarkerBitmap(group * kMarkerStates, icon), S_OK);
        EXPECT_EQ(icon.width, 9u);
        EXPECT_EQ(icon.height, 9u);
        EXPECT_EQ(icon.hotX, 4u);
        EXPECT_EQ(icon.hotY, 4u);
        // markerColour gives the colour without alpha, so the opaque alpha is added before
        // comparing with a pixel.
        const std::uint32_t ring = 0xFF000000u | markerColour(group, 0);
        EXPECT_EQ(icon.at(4, 4), 0xFF000000u) << group;
        // Steps from the centre at 4,4: one pixel to the right is white, while three up and four
        // to the right, the last column, are in the group's colour.
        EXPECT_EQ(icon.at(5, 4), 0xFFFFFFFFu) << group;
        EXPECT_EQ(icon.at(4, 1), ring) << group;
        EXPECT_EQ(icon.at(8, 4), ring) << group;
        EXPECT_EQ(icon.at(0, 0), 0u) << group; // round: the corners stay clear
    }
}

TEST(MarkerIcons, StatesAreOpenRingsOfTheStateColourBetweenWhiteBorders)
{
    // States 2 and 3 repeat the colours of states 0 and 1 in each group, the last state has one
    // colour for all groups, and the first two groups look alike.
    const std::uint32_t expected[kMarkerGroups][kMarkerStates] = {
        {0x0054A8, 0x54A800, 0x0054A8, 0x54A800, 0xA85400},
        {0x0054A8, 0x54A800, 0x0054A8, 0x54A800, 0xA85400},
        {0xFF55A1, 0x54A800, 0xFF55A1, 0x54A800, 0xA85400},
        {0x2B2B2B, 0x707070, 0x2B2B2B, 0x707070, 0xA85400},
    };
    for (std::uint32_t group = 0; group < kMarkerGroups; ++group) {
        for (std::uint32_t state = 0; state < kMarkerStates; ++state)
            EXPECT_EQ(markerColour(group, state), expected[group][state]) << group << "/" << state;
        // State 0 is left out because it has the smaller 9-pixel form; the others are 13 pixels
        // wide with their centre at 6,6.
        for (std::uint32_t state = 1; state < kMarkerStates; ++state) {
            MarkerBitmap icon;
            ASSERT_EQ(makeMarkerBitmap(group * kMarkerStates + state, icon), S_OK);
            EXPECT_EQ(icon.width, 13u);
            EXPECT_EQ(icon.hotX, 6u);
            EXPECT_EQ(icon.hotY, 6u);
            // From the centre outwards along a row: clear, white, the
            // state colour, white, clear corner.
            EXPECT_EQ(icon.at(6, 6), 0u);
            EXPECT_EQ(icon.at(9, 6), 0xFFFFFFFFu);
            EXPECT_EQ(icon.at(10, 6), 0xFF000000u | expected[group][state]);
            EXPECT_EQ(icon.at(12, 6), 0xFFFFFFFFu);
            EXPECT_EQ(icon.at(0, 0), 0u);
        }
    }
    MarkerBitmap icon;
    // The count itself is the first number past the last icon.
    EXPECT_EQ(makeMarkerBitmap(kMarkerIconCount, icon), E_INVALIDARG);
}

TEST(MarkerIcons, AtlasPlacesEachIconTopLeftInItsCellAndLeavesTheRestClear)
{
    MarkerAtlas atlas;
    atlas.pixels.fill(0xDEADBEEFu); // the build clears what it does not fill
    buildMarkerAtlas(atlas);
    std::set<std::uint32_t> covered;
    for (std::uint32_t i = 0; i < kMarkerIconCount; ++i) {
        MarkerBitmap icon;
        ASSERT_EQ(makeMarkerBitmap(i, icon), S_OK);
        // Cells are 16 pixels wide, five to a row. Icon 13 lies in column 3 and row 2, so its
        // corner is at 48,32.
        const std::uint32_t left = 16 * (i % 5);
        const std::uint32_t top = 16 * (i / 5);
        for (std::uint32_t y = 0; y < icon.height; ++y)
            for (std::uint32_t x = 0; x < icon.width; ++x) {
                ASSERT_EQ(atlas.at(left + x, top + y), icon.at(x, y)) << i << " at " << x << "," << y;
                // Clear pixels inside an icon count as covered too, since they have just been
                // compared; the set holds row * side + column.
                covered.insert((top + y) * kMarkerAtlasSide + left + x);
            }
    }
    // Whatever no icon covered must be zero, both the rest of each cell and the area beyond the
    // cells.
    for (std::uint32_t p = 0; p < atlas.pixels.size(); ++p) {
        if (!covered.count(p)) {
            ASSERT_EQ(atlas.pixels[p], 0u) << "pixel " << p % kMarkerAtlasSide << "," << p / kMarkerAtlasSide;
        }
    }

    // Icon 7 (13 x 13) at x 32, y 16.
    MarkerBitmap seven;
    ASSERT_EQ(makeMarkerBitmap(7, seven), S_OK);
    EXPECT_EQ(atlas.at(32 + 10, 16 + 6), seven.at(10, 6));
    EXPECT_NE(seven.at(10, 6), 0u);
}

TEST(MarkerIcons, AtlasRectsFollowTheCellsAndTheIconSizes)
{
    struct Case {
        std::uint32_t index;
        TextureRect rect;
    };
    // The rectangles are fractions of a side of 128 and span the icon, not its cell. Icon 7 starts
    // at 32,16 and is 13 wide, so it runs from 32/128 = 0.25 to 45/128 = 0.3515625 across, and
    // from 16/128 to 29/128 down.
    const Case cases[] = {
        {0, {0.0, 0.0, 9.0 / 128, 9.0 / 128}},
        {7, {0.25, 0.125, 0.3515625, 0.2265625}},
        {15, {0.0, 0.375, 9.0 / 128, 0.375 + 9.0 / 128}},
        {19, {0.5, 0.375, 0.5 + 13.0 / 128, 0.375 + 13.0 / 128}},
    };
    for (const Case& c : cases) {
        TextureRect rect;
        ASSERT_EQ(markerAtlasRect(c.index, rect), S_OK);
        EXPECT_DOUBLE_EQ(rect.left, c.rect.left) << c.index;
        EXPECT_DOUBLE_EQ(rect.top, c.rect.top) << c.index;
        EXPECT_DOUBLE_EQ(rect.right, c.rect.right) << c.index;
        EXPECT_DOUBLE_EQ(rect.bottom, c.rect.bottom) << c.index;
    }
    TextureRect rect;
    EXPECT_EQ(markerAtlasRect(20, rect), E_INVALIDARG);
}

TEST(MarkerIcons, ViewFlagsPickTheFirstMatchingClass)
{
    struct Case {
        std::uint32_t flags;
        std::uint32_t mode;
    };
    // The combined flags show the precedence: 0x10000 wins over 0x4 and over 0x1 with 0x40, while
    // 0x1 and 0x4 each win over 0x40. Bits outside these four leave mode 0.
    const Case cases[] = {
        {0, 0},    {0x1, 1},  {0x4, 2},     {0x40, 3},    {0x10000, 4},
        {0x41, 1}, {0x44, 2}, {0x10004, 4}, {0x10041, 4}, {0x2 | 0x8 | 0x20000, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(viewFlagsToMode(c.flags), c.mode) << std::hex << c.flags;
}

} // namespace
} // namespace vm
