/*
 * Checks the list sort, the ordering of one camera's features and the chaining of several cameras'
 * lists. The features sit in vectors and are joined through their next pointers, so the tests
 * expect addresses of elements, not copies. Sorting and ordering relink these same elements, so a
 * vector must not grow between linking and the last comparison.
 */
#include "applications/alignment/matching/feature_order.h"

#include "applications/alignment/matching/descriptor_matcher.h"

#include <gtest/gtest.h>

#include <bit>
#include <vector>

namespace vm {
namespace {

SfmFeature* linkAll(std::vector<SfmFeature>& features)
{
    for (std::size_t i = 0; i < features.size(); ++i)
        features[i].next = i + 1 < features.size() ? &features[i + 1] : nullptr;
    return features.empty() ? nullptr : &features[0];
}

TEST(ListRadixSort, StableOnEveryDigit)
{
    struct Event {
        std::uint32_t key;
        int order;
        Event* next;
    };
    // As unsigned values these sort to 0, 5, 5, 5, 2048, 2048, 1 << 22, 0x80000000, 0xFFFFFFFF.
    // The three 5s stand at positions 1, 3 and 8 and must keep that order; a signed comparison
    // would put the last two keys first.
    const std::uint32_t keys[] = {0xFFFFFFFFu, 5, 1u << 11, 5, 0, 1u << 22, 1u << 11, 0x80000000u, 5};
    std::vector<Event> events;
    for (int i = 0; i < 9; ++i)
        events.push_back({keys[i], i, nullptr});
    // Linking waits until all events are stored, because a growing vector would move them and
    // leave the pointers dangling.
    for (int i = 0; i + 1 < 9; ++i)
        events[i].next = &events[i + 1];
    Event* sorted = radixSortListAscending(
        &events[0], [](Event* e) { return e->key; }, [](Event* e) -> Event*& { return e->next; });
    std::vector<int> order;
    for (Event* e = sorted; e != nullptr; e = e->next)
        order.push_back(e->order);
    EXPECT_EQ(order, (std::vector<int>{4, 1, 3, 8, 2, 6, 5, 7, 0}));
}

SfmFeature scaled(float scale, float x, float y)
{
    SfmFeature f{};
    // The ordering takes the scale as float bits in minDistance and leaves kUnmatchedDistance
    // there, so the scale is gone afterwards.
    f.minDistance = std::bit_cast<std::uint32_t>(scale);
    f.x = x;
    f.y = y;
    return f;
}

TEST(FeatureOrder, RoundsOverCellsLargestScaleFirst)
{
    // 640 x 480 with 32-pixel cells; three features in one cell (scales 5,
    // 9, 7) and one with scale 1 in another.
    std::vector<SfmFeature> features = {scaled(5, -0.4f, -0.3f), scaled(9, -0.4f, -0.3f), scaled(1, 0.3f, 0.2f),
                                        scaled(7, -0.4f, -0.3f)};
    FeatureOrderScratch scratch;
    FeatureOrderResult result;
    ASSERT_EQ(orderCameraFeatures(linkAll(features), 4, 640, 480, 32, 10000, scratch, &result), S_OK);
    std::vector<SfmFeature*> order;
    for (SfmFeature* f = result.first; f != nullptr; f = f->next)
        order.push_back(f);
    // Round one takes the largest scale of each cell, 9 and 1; round two takes 7 and round three
    // 5.
    EXPECT_EQ(order, (std::vector<SfmFeature*>{&features[1], &features[2], &features[3], &features[0]}));
    EXPECT_EQ(result.last, &features[0]);
    EXPECT_EQ(result.count, 4u);
    for (const SfmFeature& f : features)
        EXPECT_EQ(f.minDistance, kUnmatchedDistance);
}

TEST(FeatureOrder, BudgetCut)
{
    struct Case {
        std::uint32_t budget;
        std::uint64_t kept;
    };
    // The budget is no strict upper limit: 1000 leaves 1001 features, while 128 leaves all 5000,
    // just as a budget above the feature count does.
    for (const Case c : {Case{128, 5000}, Case{1000, 1001}, Case{100000, 5000}}) {
        std::vector<SfmFeature> features;
        for (int i = 0; i < 5000; ++i)
            features.push_back(scaled(1.0f + static_cast<float>(i % 97), static_cast<float>(i % 71) / 71.0f - 0.5f,
                                      static_cast<float>(i % 53) / 106.0f - 0.25f));
        FeatureOrderScratch scratch;
        FeatureOrderResult result;
        ASSERT_EQ(orderCameraFeatures(linkAll(features), 5000, 800, 400, 32, c.budget, scratch, &result), S_OK);
        std::uint64_t n = 0;
        SfmFeature* last = nullptr;
        // Walking the list gives a count and an end that do not depend on the reported ones.
        for (SfmFeature* f = result.first; f != nullptr; f = f->next, ++n)
            last = f;
        EXPECT_EQ(n, c.kept) << c.budget;
        EXPECT_EQ(result.count, c.kept);
        EXPECT_EQ(result.last, last);
    }
}

// Cameras without descriptors must not be chained: the index would read
// through their null descriptor pointers.
TEST(FeatureOrder, ChainingSkipsCamerasWithoutDescriptors)
{
    static const std::uint8_t bytes[48] = {};
    std::vector<SfmFeature> a(3), b(2), c(2);
    for (auto& f : a)
        f.descriptor = bytes;
    for (auto& f : c)
        f.descriptor = bytes;
    std::vector<SfmCamera> cameras(3);
    cameras[0].features = a.data();
    cameras[0].featureCount = 3;
    cameras[1].features = b.data();
    cameras[1].featureCount = 2;
    cameras[1].flags = kCameraNoDescriptors;
    cameras[2].features = c.data();
    cameras[2].featureCount = 2;
    std::uint64_t count = 0;
    SfmFeature* head = chainDescriptorFeatures(cameras.data(), 3, &count);
    EXPECT_EQ(count, 5u);
    std::vector<SfmFeature*> order;
    for (SfmFeature* f = head; f != nullptr; f = f->next)
        order.push_back(f);
    // The later camera's features come first, but each camera's own features keep their array
    // order.
    EXPECT_EQ(order, (std::vector<SfmFeature*>{&c[0], &c[1], &a[0], &a[1], &a[2]}));
}

} // namespace
} // namespace vm
