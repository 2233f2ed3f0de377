/*
 * Tests the containers behind a view's items: the slot array, the growable record list and the
 * sort by key. Reference counts are the main instrument, because the containers move records that
 * own objects, and a lost or doubled reference would not show in the values alone. Each test keeps
 * its own Holder on an image, so a count of 2 means that one container record holds it too, and 1
 * means that the container has let go.
 */
#include "applications/ui/views2d/view_item_storage.h"

#include "applications/ui/views2d/tile_objects.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace vm {
namespace {

// AddRef returns the count including the reference it just added, so one is subtracted. The
// object's count is unchanged afterwards.
std::uint32_t referencesOf(IUnknown* object)
{
    const std::uint32_t count = object->AddRef();
    object->Release();
    return count - 1;
}

Holder<ILoaderImage> anImage()
{
    Holder<ILoaderImage> image;
    EXPECT_EQ(createSharedArrayHolder(image.put(), 1, 1), S_OK);
    return image;
}

TEST(ItemSlots, ResizingRecreatesEverySlotEmpty)
{
    ItemSlotArray array;
    ASSERT_EQ(resizeItemSlots(array, 3), S_OK);
    ASSERT_EQ(array.count, 3u);
    // The last slot is checked, so defaults set for the first slot alone would not pass.
    EXPECT_EQ(array.slots[2].renderer.maxRefinementDepth, kTileRefinementDepth);

    const Holder<ILoaderImage> image = anImage();
    array.slots[1].wholeImage.retain(image.get());
    EXPECT_EQ(referencesOf(image.get()), 2u);

    // The same count still makes new slots: the old one lets its image go.
    ASSERT_EQ(resizeItemSlots(array, 3), S_OK);
    EXPECT_EQ(array.slots[1].wholeImage.get(), nullptr);
    EXPECT_EQ(referencesOf(image.get()), 1u);

    // An impossible count is refused before the existing slots are given up.
    EXPECT_EQ(resizeItemSlots(array, std::numeric_limits<std::uint64_t>::max()), E_INVALIDARG);
    EXPECT_EQ(array.count, 3u);

    ASSERT_EQ(resizeItemSlots(array, 0), S_OK);
    EXPECT_EQ(array.count, 0u);
    EXPECT_EQ(array.slots, nullptr);
}

TEST(ViewItemList, GrowthAndRemovalMoveReferencesWithTheRecords)
{
    std::vector<Holder<ILoaderImage>> images;
    ViewItemList list;
    ASSERT_EQ(list.resize(1), S_OK);
    EXPECT_EQ(list.capacity(), ViewItemList::kMinimumCapacity);
    ASSERT_EQ(list.resize(6), S_OK); // grows past the first block
    // A resize past the capacity takes exactly the size asked for, whereas grow() below doubles 6
    // to 12 and leaves the size at 6.
    EXPECT_EQ(list.capacity(), 6u);
    for (std::size_t i = 0; i < list.size(); ++i) {
        images.push_back(anImage());
        list[i].tag = static_cast<std::uint32_t>(i);
        list[i].values[5] = 100 + i;
        list[i].object.retain(images.back().get());
    }
    ASSERT_EQ(list.grow(), S_OK);
    EXPECT_EQ(list.capacity(), 12u);
    EXPECT_EQ(list.size(), 6u);
    for (std::size_t i = 0; i < images.size(); ++i) {
        SCOPED_TRACE(i);
        // A count of 3 would mean that growth copied a record without releasing the old one, and 1
        // that it dropped the reference.
        EXPECT_EQ(referencesOf(images[i].get()), 2u);
        EXPECT_EQ(list[i].values[5], 100 + i);
    }

    ASSERT_EQ(list.removeAt(1), S_OK);
    EXPECT_EQ(list.size(), 5u);
    EXPECT_EQ(referencesOf(images[1].get()), 1u);
    // Removal closes the gap and keeps the order: the records from index 2 on move down by one,
    // each with its object.
    const std::uint32_t tags[] = {0, 2, 3, 4, 5};
    for (std::size_t i = 0; i < list.size(); ++i) {
        EXPECT_EQ(list[i].tag, tags[i]);
        EXPECT_EQ(list[i].object.get(), images[tags[i]].get());
        EXPECT_EQ(referencesOf(images[tags[i]].get()), 2u);
    }
    // Five records remain, so index 5 is one past the end.
    EXPECT_EQ(list.removeAt(5), E_INVALIDARG);

    // Shrinking lets the dropped records' objects go; growing again gives
    // records without any.
    ASSERT_EQ(list.resize(2), S_OK);
    EXPECT_EQ(referencesOf(images[5].get()), 1u);
    ASSERT_EQ(list.resize(4), S_OK);
    // Index 3 held tag 4 before the shrink, so a record that was merely hidden and shown again
    // would fail here.
    EXPECT_EQ(list[3].object.get(), nullptr);
    EXPECT_EQ(list[3].tag, 0u);
}

TEST(ViewItemList, AnImpossibleSizeLeavesTheListAsItWas)
{
    ViewItemList list;
    ASSERT_EQ(list.resize(3), S_OK);
    list[2].tag = 9;
    // The byte size of so many records cannot be represented. The failure must come before
    // anything is released or moved.
    EXPECT_EQ(list.resize(std::numeric_limits<std::size_t>::max()), E_OUTOFMEMORY);
    EXPECT_EQ(list.size(), 3u);
    EXPECT_EQ(list.capacity(), 4u);
    EXPECT_EQ(list[2].tag, 9u);
}

TEST(SortByKeyDescending, OrdersKeysDownwardsAndCarriesTheObjects)
{
    std::vector<Holder<ILoaderImage>> images;
    for (int i = 0; i < 3; ++i)
        images.push_back(anImage());
    // The pairs hold plain pointers, so `images` has to keep the objects alive during the sort.
    // Keys 5, 1, 4 become 5, 4, 1, which brings the third image to index 1.
    KeyedObject small[] = {{images[0].get(), 5}, {images[1].get(), 1}, {images[2].get(), 4}};
    sortByKeyDescending(small, 3);
    EXPECT_EQ(small[0].key, 5u);
    EXPECT_EQ(small[1].key, 4u);
    EXPECT_EQ(small[2].key, 1u);
    EXPECT_EQ(small[1].object, images[2].get());

    // The fixed seed gives the same keys on each run, so a failure can be repeated.
    std::mt19937_64 random(186);
    for (std::size_t n : {0u, 1u, 2u, 7u, 64u, 1001u}) {
        SCOPED_TRACE(n);
        std::vector<KeyedObject> pairs(n);
        // The objects are made-up addresses that are never dereferenced. Each encodes its index
        // plus 1, which avoids null and lets the check below find the pair's original key.
        for (std::size_t i = 0; i < n; ++i)
            pairs[i] = {reinterpret_cast<IUnknown*>(i + 1), random() % 50}; // with many equal keys
        std::vector<std::uint64_t> expected;
        for (const KeyedObject& p : pairs)
            expected.push_back(p.key);
        std::sort(expected.begin(), expected.end(), std::greater<>());
        // Each object must keep its own key.
        std::vector<KeyedObject> original = pairs;
        sortByKeyDescending(pairs.data(), n);
        for (std::size_t i = 0; i < n; ++i) {
            // The order among equal keys is not checked, so the sort need not be stable.
            ASSERT_EQ(pairs[i].key, expected[i]);
            const auto index = reinterpret_cast<std::uintptr_t>(pairs[i].object) - 1;
            ASSERT_EQ(original[index].key, pairs[i].key);
        }
    }
}

} // namespace
} // namespace vm
