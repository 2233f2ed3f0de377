/*
 * Checks the selection rules of the image list as free functions over plain vectors. A click is
 * first turned into a set of images, a way to combine them and a new anchor; a second function
 * then merges such a set into the current selection, and the two steps are tested apart. The
 * remaining checks cover when a mouse movement becomes a drag, whether it takes the selection
 * along, and which tool slot a digit means.
 */
#include "applications/ui/imagelist/image_list_selection.h"

#include <gtest/gtest.h>

namespace vm {
namespace {

// The displayed order. The image numbers differ from their positions, so mixing up the two shows:
// position 2 holds image 8.
const std::vector<std::int32_t> kOrder{5, 3, 8, 1, 0};

TEST(ImageListSelection, ClicksSelectRangesByTheKeys)
{
    // Anchor and click are images, while a range runs over their positions. Anchor 3 is at
    // position 1 and image 0 at position 4, which selects {3, 8, 1, 0}. The result keeps display
    // order even when the click lies above the anchor. A click with shift leaves the anchor in
    // place; other clicks move it to the clicked image.
    const struct {
        const char* name;
        std::int32_t anchor, firstSelected;
        ImageListClick click;
        std::vector<std::int32_t> images;
        ImageListCombine combine;
        std::int32_t anchorAfter;
    } cases[] = {
        {"plain click", -1, -1, {8, false, false}, {8}, ImageListCombine::Replace, 8},
        {"ctrl toggles one", 5, 5, {3, false, true}, {3}, ImageListCombine::Toggle, 3},
        {"shift below the anchor", 3, 3, {0, true, false}, {3, 8, 1, 0}, ImageListCombine::Replace, 3},
        {"shift above the anchor", 1, 1, {3, true, false}, {3, 8, 1}, ImageListCombine::Replace, 1},
        {"shift and ctrl add the range", 5, 5, {8, true, true}, {5, 3, 8}, ImageListCombine::Union, 5},
        {"shift takes the selection's first as anchor",
         -1,
         8,
         {0, true, false},
         {8, 1, 0},
         ImageListCombine::Replace,
         8},
        {"shift without any anchor selects one", -1, -1, {1, true, false}, {1}, ImageListCombine::Replace, 1},
        {"an anchor past the end stops at the last",
         9,
         9,
         {3, true, false},
         {3, 8, 1, 0},
         ImageListCombine::Replace,
         9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ImageListClickResult result;
        ASSERT_TRUE(imageListClickSelection(kOrder, c.anchor, c.firstSelected, c.click, &result));
        EXPECT_EQ(result.images, c.images);
        EXPECT_EQ(result.combine, c.combine);
        EXPECT_EQ(result.anchor, c.anchorAfter);
    }
}

TEST(ImageListSelection, ClickPastTheDisplayedPositionsChangesNothing)
{
    ImageListClickResult result;
    // A marker value: a refused click must leave the result as it was.
    result.anchor = 42;
    EXPECT_FALSE(imageListClickSelection(kOrder, -1, -1, {7, false, false}, &result));
    EXPECT_FALSE(imageListClickSelection(kOrder, -1, -1, {-1, false, false}, &result));
    EXPECT_FALSE(imageListClickSelection({}, -1, -1, {0, false, false}, &result));
    EXPECT_EQ(result.anchor, 42);
}

TEST(ImageListSelection, CombinesWithTheCurrentSelection)
{
    // Ctrl on a selected image removes it; on another adds it.
    EXPECT_EQ(combineImageSelection({5, 3}, {3}, ImageListCombine::Toggle), (std::vector<std::int32_t>{5}));
    EXPECT_EQ(combineImageSelection({5, 3}, {8}, ImageListCombine::Toggle), (std::vector<std::int32_t>{5, 3, 8}));
    // Image 5 is on both sides and appears once; the new images follow the old ones.
    EXPECT_EQ(combineImageSelection({5}, {3, 5, 8}, ImageListCombine::Union), (std::vector<std::int32_t>{5, 3, 8}));
    EXPECT_EQ(combineImageSelection({5, 3}, {8, 1}, ImageListCombine::Replace), (std::vector<std::int32_t>{8, 1}));
}

TEST(ImageListSelection, DragsAndCursorSlots)
{
    // The distance is measured diagonally and must exceed 10: 6 and 8 give 36 + 64 = 100, which is
    // not enough, while 8 and 7 give 113.
    EXPECT_FALSE(imageListStartsDrag(true, true, 6, 8)); // exactly 10 pixels
    EXPECT_TRUE(imageListStartsDrag(true, true, 8, 7));
    // Both flags are needed; a long movement does not make up for a missing one.
    EXPECT_FALSE(imageListStartsDrag(true, false, 50, 0));
    EXPECT_FALSE(imageListStartsDrag(false, true, 50, 0));

    // Every image of the second list has to be in the first: 4 is not, and an empty first list
    // matches nothing here.
    EXPECT_TRUE(imageListDragsSelection({1, 2, 3}, {2, 3}));
    EXPECT_FALSE(imageListDragsSelection({1, 2, 3}, {2, 4}));
    EXPECT_FALSE(imageListDragsSelection({}, {2}));

    // Packs both fields into a pair, so that one comparison covers slot and toggle.
    const auto slot = [](bool one, std::uint32_t digit) {
        const ImageListToolSlot s = imageListToolSlot(one, digit);
        return std::pair<std::uint32_t, bool>{s.slot, s.toggle};
    };
    // With the flag set the digit 2 leads to slot 0, without it to slot 2. The digit 0 does not
    // toggle.
    EXPECT_EQ(slot(true, 2), (std::pair<std::uint32_t, bool>{0, true}));
    EXPECT_EQ(slot(false, 2), (std::pair<std::uint32_t, bool>{2, true}));
    EXPECT_EQ(slot(false, 0), (std::pair<std::uint32_t, bool>{0, false}));
}

} // namespace
} // namespace vm
