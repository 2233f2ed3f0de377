/*
 * Checks the object through which the list receives loaded thumbnails: the list tells it which
 * positions are visible, a loader asks it whether a request is still wanted and reports arrivals,
 * and it passes the image index to a callback.
 */
#include "applications/ui/imagelist/image_list_thumbnails.h"

#include <gtest/gtest.h>

namespace vm {
namespace {

TEST(ImageListThumbnails, RequestsOutsideTheVisibleRangeAreObsolete)
{
    std::vector<std::int32_t> arrived;
    Holder<IImageRequester> object;
    ASSERT_EQ((createObject<IImageRequester, ImageListThumbnailRequester>(
                  object.put(), [&arrived](std::int32_t image) { arrived.push_back(image); })),
              S_OK);
    // setVisible, attach and detach are called on the concrete class; `object` keeps the
    // reference, and this pointer is only good while it does.
    auto* requester = static_cast<ImageListThumbnailRequester*>(object.get());
    const std::vector<std::int32_t> order{7, 3, 9, 1, 0, 5};
    // Positions 1 to 3 of the order, both included, are the images 3, 9 and 1.
    requester->setVisible(order, 1, 3);
    EXPECT_TRUE(object->isRequestObsolete(7, -1, -1, -1)); // position 0: scrolled away
    EXPECT_FALSE(object->isRequestObsolete(3, -1, -1, -1)); // first
    EXPECT_FALSE(object->isRequestObsolete(1, -1, -1, -1)); // the end counts as inside
    EXPECT_TRUE(object->isRequestObsolete(0, -1, -1, -1));
    EXPECT_TRUE(object->isRequestObsolete(42, -1, -1, -1)); // not displayed at all

    EXPECT_EQ(object->onImageLoaded(nullptr, 9, -1, -1, -1, kImageKindThumbnail), S_OK);
    EXPECT_EQ(arrived, (std::vector<std::int32_t>{9}));

    // A gone window: everything is obsolete, arrivals go nowhere.
    requester->detach();
    EXPECT_TRUE(object->isRequestObsolete(3, -1, -1, -1));
    EXPECT_EQ(object->onImageLoaded(nullptr, 3, -1, -1, -1, kImageKindThumbnail), S_OK);
    EXPECT_EQ(arrived.size(), 1u);
    // The visible range survives the detach: image 3 is wanted again without another setVisible.
    // The added 100 proves that the new callback ran and not the old one.
    requester->attach([&arrived](std::int32_t image) { arrived.push_back(image + 100); });
    EXPECT_FALSE(object->isRequestObsolete(3, -1, -1, -1));
    EXPECT_EQ(object->onImageLoaded(nullptr, 3, -1, -1, -1, kImageKindThumbnail), S_OK);
    EXPECT_EQ(arrived.back(), 103);
}

} // namespace
} // namespace vm
