/*
 * Checks the decisions behind the image list's menu, drops, held keys and frames, which are free
 * functions that need no window. Menu commands act on a real ImageListModel, while shown and
 * dragged objects come from the fakes in shown_images.h. Most cases pair an accepted input with
 * near misses such as an empty set, a set of points or a null pointer.
 */
#include "applications/ui/imagelist/image_list_interaction.h"

#include "applications/app/context/member_interfaces.h"
#include "applications/core/selection/id_set.h"
#include "applications/core/selection/object_selection.h"
#include "applications/ui/client_window.h"
#include "applications/ui/imagelist/testing/shown_images.h"
#include "platform/ui/testing/fake_ui_seams.h"

#include <gtest/gtest.h>

#include <vector>

namespace vm {
namespace {

using testing::dragOf;
using testing::FakeViewContext;
using testing::imageSet;

TEST(ImageListInteraction, TheContextMenuFindsAndResetsSimilarImages)
{
    const std::vector<ImageListMenuItem> onTile = imageListContextMenu(true);
    ASSERT_EQ(onTile.size(), 2u);
    EXPECT_EQ(onTile[0].command, kImageListMenuFindSimilar);
    EXPECT_EQ(onTile[0].text, u"Find similar");
    EXPECT_TRUE(onTile[0].enabled);
    EXPECT_EQ(onTile[1].command, kImageListMenuResetSimilar);
    EXPECT_EQ(onTile[1].text, u"Reset similar");
    // Beside a tile there is no image to compare with, so finding similar images is disabled,
    // while the reset needs no image and stays enabled.
    const std::vector<ImageListMenuItem> beside = imageListContextMenu(false);
    EXPECT_FALSE(beside[0].enabled);
    EXPECT_TRUE(beside[1].enabled);

    ImageListModel model;
    // Command 0 must leave the model alone even though an image is passed with it.
    EXPECT_EQ(runImageListMenuCommand(model, 0, 3), ImageListMenuEffect::None); // the menu was closed
    EXPECT_EQ(model.sortType(), kImageSortIndex);
    // A new reference reorders the list, so the view goes back to the top; the reset further down
    // asks only for a repaint.
    EXPECT_EQ(runImageListMenuCommand(model, kImageListMenuFindSimilar, 3), ImageListMenuEffect::ScrollToTop);
    EXPECT_EQ(model.sortType(), kImageSortSimilarity);
    EXPECT_EQ(model.reference(), 3);
    // The same reference again changes nothing.
    EXPECT_EQ(runImageListMenuCommand(model, kImageListMenuFindSimilar, 3), ImageListMenuEffect::None);
    ASSERT_EQ(model.startOrdering(5), S_OK);
    EXPECT_EQ(runImageListMenuCommand(model, kImageListMenuResetSimilar, -1), ImageListMenuEffect::Invalidate);
    EXPECT_EQ(model.sortType(), kImageSortIndex);
    EXPECT_FALSE(model.isSorted());
}

TEST(ImageListInteraction, AShownObjectGivesTheFirstImageOfItsSet)
{
    // Starts at a value that no case yields, so the -1 written for an empty set can be told from
    // an untouched variable.
    std::int32_t image = 99;
    EXPECT_EQ(imageListShownImage(nullptr, &image), E_INVALIDARG);

    // An object that wraps no id set at all, or a context without one.
    Holder<ICameraSet> plain = imageSet({4});
    // The set itself is not a view context, so it is refused even though it holds an image.
    EXPECT_TRUE(FAILED(imageListShownImage(plain.get(), &image)));
    Holder<IIdSetViewContext> none;
    // With a null set the fake's getIdSet() answers E_FAIL.
    ASSERT_EQ((createObject<IIdSetViewContext, FakeViewContext>(none.put(), nullptr)), S_OK);
    EXPECT_TRUE(FAILED(imageListShownImage(none.get(), &image)));

    // A set of points is not a set of images.
    Holder<IPointSet> points;
    ASSERT_EQ(createPointSet(points.put()), S_OK);
    ASSERT_EQ(points->add(2), S_OK);
    Holder<IIdSetViewContext> pointContext;
    ASSERT_EQ((createObject<IIdSetViewContext, FakeViewContext>(pointContext.put(), points.get())), S_OK);
    EXPECT_TRUE(FAILED(imageListShownImage(pointContext.get(), &image)));

    Holder<ICameraSet> empty = imageSet({});
    Holder<IIdSetViewContext> emptyContext;
    ASSERT_EQ((createObject<IIdSetViewContext, FakeViewContext>(emptyContext.put(), empty.get())), S_OK);
    // S_FALSE is a success code, so a caller that tests only FAILED() must also be ready for image
    // -1.
    EXPECT_EQ(imageListShownImage(emptyContext.get(), &image), S_FALSE);
    EXPECT_EQ(image, -1);

    Holder<ICameraSet> one = imageSet({7});
    Holder<IIdSetViewContext> context;
    ASSERT_EQ((createObject<IIdSetViewContext, FakeViewContext>(context.put(), one.get())), S_OK);
    EXPECT_EQ(imageListShownImage(context.get(), &image), S_OK);
    EXPECT_EQ(image, 7);
}

TEST(ImageListInteraction, OnlyADragOfOneNonEmptyImageSetIsAccepted)
{
    // These holders own the sets for the whole test, since the cases below list them as plain
    // pointers.
    Holder<ICameraSet> images = imageSet({5, 8});
    Holder<ICameraSet> more = imageSet({1});
    Holder<ICameraSet> empty = imageSet({});
    Holder<IPointSet> points;
    ASSERT_EQ(createPointSet(points.put()), S_OK);
    ASSERT_EQ(points->add(5), S_OK);

    const struct {
        const char* what;
        // The dragged selection must have exactly one member: two image sets are refused although
        // each would be accepted alone.
        std::vector<IUnknown*> members;
        bool accepted;
    } cases[] = {
        {"one image set", {images.get()}, true},
        {"two members", {images.get(), more.get()}, false},
        {"an empty image set", {empty.get()}, false},
        {"a point set", {points.get()}, false},
        {"nothing", {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Holder<IUnknown> drag = dragOf(c.members);
        std::int32_t image = -1;
        EXPECT_EQ(imageListDroppedImage(drag.get(), &image), c.accepted);
        if (c.accepted) {
            // Either member of the set will do; the test does not fix which one is reported.
            EXPECT_TRUE(image == 5 || image == 8);
        }
    }
    std::int32_t image = -1;
    EXPECT_FALSE(imageListDroppedImage(nullptr, &image));
    EXPECT_FALSE(imageListDroppedImage(images.get(), &image)); // an id set is not a drag

    const struct {
        std::uint32_t code;
        // The answer when the drag is acceptable: 1 for the four named codes, kDragLeft included,
        // and 0 for other codes. An unacceptable drag gets 0 for every code.
        std::int32_t accepted;
    } answers[] = {{kDragMayAccept, 1}, {kDragDrop, 1}, {kDragEntered, 1}, {kDragLeft, 1}, {4, 0}, {99, 0}};
    for (const auto& a : answers) {
        EXPECT_EQ(imageListDragAnswer(a.code, true), a.accepted) << a.code;
        EXPECT_EQ(imageListDragAnswer(a.code, false), 0) << a.code;
    }
}

// Digit n selects slot n - 1. No digit and digit 1 both give slot 0, so `toggle` is what tells
// them apart.
TEST(ImageListInteraction, HeldDigitKeysChooseTheCursorSlot)
{
    const struct {
        std::vector<HeldKey> held;
        std::uint32_t slot;
        bool toggle;
    } cases[] = {
        {{}, 0, false},
        {{HeldKey::Digit1}, 0, true},
        {{HeldKey::Digit2}, 1, true},
        {{HeldKey::Digit3}, 2, true},
        {{HeldKey::Digit4}, 3, true},
        {{HeldKey::Digit1, HeldKey::Digit3}, 0, true}, // digit 1 wins
        {{HeldKey::Space}, 0, false},
    };
    for (const auto& c : cases) {
        // A new key state for each case, so that keys held in one do not carry over into the next.
        testing::FakeInputState keys;
        for (const HeldKey key : c.held)
            keys.hold(key);
        const ImageListToolSlot slot = imageListHeldToolSlot(&keys);
        EXPECT_EQ(slot.slot, c.slot);
        EXPECT_EQ(slot.toggle, c.toggle);
    }
    // A missing input state counts as no key held.
    EXPECT_EQ(imageListHeldToolSlot(nullptr).slot, 0u);
    EXPECT_FALSE(imageListHeldToolSlot(nullptr).toggle);
}

TEST(ImageListInteraction, FrameChangesCoverTheImagesOfBothSets)
{
    Holder<ICameraSet> images = imageSet({9, 2, 4});
    // The indices come back in ascending order, whatever order the set was made from.
    EXPECT_EQ(imageListImagesOf(images.get()), (std::vector<std::int32_t>{2, 4, 9}));
    // A selection is read through its image member.
    Holder<IPointSet> points;
    ASSERT_EQ(createPointSet(points.put()), S_OK);
    ASSERT_EQ(points->add(1), S_OK);
    // The points come first, so the image set has to be found by its kind and not by its place;
    // point 1 must not turn up among the images.
    IUnknown* members[] = {points.get(), images.get()};
    Holder<IObjectSelection> selection;
    ASSERT_EQ(createObjectSelection(selection.put(), 2, members), S_OK);
    EXPECT_EQ(imageListImagesOf(selection.get()), (std::vector<std::int32_t>{2, 4, 9}));
    EXPECT_TRUE(imageListImagesOf(points.get()).empty());
    EXPECT_TRUE(imageListImagesOf(nullptr).empty());

    // The frames to repaint are the union of the old and the new images: 1 is in both and appears
    // once. The -1 of the next case stands for no image and is dropped.
    EXPECT_EQ(imageListChangedFrames({3, 1}, {1, 5}), (std::vector<std::int32_t>{1, 3, 5}));
    EXPECT_EQ(imageListChangedFrames({-1}, {}), (std::vector<std::int32_t>{}));
    // The selection frame lies 4 pixels outside the tile and is covered.
    EXPECT_EQ(imageListFrameArea(ListRect{10, 33, 170, 153}), (ListRect{6, 29, 174, 157}));
}

TEST(ImageListInteraction, FlagIconsStackAtTheBottomLeft)
{
    // With s = 11 the lowest icon covers 12 .. 23 across and 140 .. 151 down, 2 pixels in from the
    // tile's left and bottom edges, and its frame lies one pixel further out on each side.
    const ListRect tile{10, 33, 170, 153};
    constexpr std::int32_t s = 11;
    EXPECT_TRUE(imageListFlagIcons(tile, 0, s).empty());
    // An icon size of 0 draws nothing even with both bits set.
    EXPECT_TRUE(imageListFlagIcons(tile, 0x3, 0).empty());
    EXPECT_TRUE(imageListFlagIcons(tile, 0x4, s).empty()); // other bits draw nothing

    const std::vector<ImageListFlagIcon> first = imageListFlagIcons(tile, 0x1, s);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].stripX, 28 * s);
    EXPECT_EQ(first[0].icon, (ListRect{12, 153 - s - 2, 12 + s, 153 - 2}));
    EXPECT_EQ(first[0].frame, (ListRect{11, 153 - s - 3, 10 + s + 3, 153 - 1}));

    // Bit 1 alone takes the lowest place; with bit 0 it moves up by s - 1.
    const std::vector<ImageListFlagIcon> second = imageListFlagIcons(tile, 0x2, s);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0].stripX, 24 * s);
    EXPECT_EQ(second[0].icon, first[0].icon);
    const std::vector<ImageListFlagIcon> both = imageListFlagIcons(tile, 0x3, s);
    ASSERT_EQ(both.size(), 2u);
    EXPECT_EQ(both[1].stripX, 24 * s);
    // The step is one less than the icon size: the top goes from 140 to 130.
    EXPECT_EQ(both[1].icon.top, first[0].icon.top - (s - 1));
    EXPECT_EQ(both[1].frame.bottom, first[0].frame.bottom - (s - 1));
}

} // namespace
} // namespace vm
