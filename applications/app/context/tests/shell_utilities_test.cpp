// The shell's small routines: id-set and selection queries over a context,
// tinting, Web-Mercator, the GUID chain table and the record helpers.
#include "applications/app/context/shell_utilities.h"

#include "applications/app/context/tests/context_fixture.h"
#include "applications/core/selection/object_selection.h"
#include "applications/core/selection/selection_holder.h"

#include <cmath>
#include <vector>

namespace vm {
namespace {

using namespace context_testing;

// The vector is gone when this returns, so the set has to hold its own copy of the ids.
Holder<ICameraSet> cameras(std::vector<std::uint32_t> ids)
{
    Holder<ICameraSet> set;
    EXPECT_EQ(createIdSetFrom(set.put(), static_cast<std::uint32_t>(ids.size()), ids.data()), S_OK);
    return set;
}

// Each channel becomes pixel * colour >> 8, so even a white tint darkens slightly, and the pixel's
// alpha passes through.
TEST(TintPixels, ChannelProductsAreShiftedNotDividedAndAlphaIsKept)
{
    struct Case {
        std::uint32_t pixel;
        std::uint32_t colour;
        std::uint32_t tinted;
    };
    // The last row, traced: red 0x10 * 0xCC is 3264, >> 8 gives 0x0C; green 0x20 * 0x80 is 4096,
    // giving 0x10; blue 0x40 * 0x44 is 4352, giving 0x11. The alpha 0x7F stays. Red is the third
    // byte of the pixel but the lowest byte of the colour, which the two single-channel rows pin
    // down.
    const Case cases[] = {
        {0xFFFFFFFF, 0xFFFFFF, 0xFFFEFEFE}, // 255 * 255 >> 8 is 254
        {0x80FFFFFF, 0x000000, 0x80000000},
        // Blue, green and red from the low byte up; the colour is 0xBBGGRR.
        {0x00FF0000, 0x0000FF, 0x00FE0000},
        {0x000000FF, 0xFF0000, 0x000000FE},
        {0x7F102040, 0x4480CC, 0x7F0C1011},
    };
    for (const Case& c : cases) {
        std::uint32_t out = 0;
        tintPixels(&c.pixel, c.colour, 1, 1, &out);
        EXPECT_EQ(out, c.tinted) << std::hex << c.pixel << " " << c.colour;
    }
    // A whole block, in place.
    std::vector<std::uint32_t> block(6, 0xFFFFFFFF);
    // Source and output may be the same block, since a result depends only on its own pixel. Here
    // 255 * 128 >> 8 is 127, or 0x7F.
    tintPixels(block.data(), 0x808080, 3, 2, block.data());
    EXPECT_EQ(block, std::vector<std::uint32_t>(6, 0xFF7F7F7F));
}

TEST(WebMercator, EquatorAndAntimeridianAndTheTransformOrder)
{
    // This is pi rounded to float and then widened, not the closest double. The exact comparison
    // with 0.5 below holds only if the routine divides by the very same value.
    const double pi = static_cast<double>(3.14159265358979323846f);
    // The input is longitude, then latitude, both in radians, and a null matrix means no
    // transform.
    const double origin[2] = {0.0, 0.0};
    MercatorPoint p = webMercator(nullptr, nullptr, origin);
    EXPECT_EQ(p.x, 0.0);
    EXPECT_EQ(p.y, 0.0);
    const double east[2] = {pi, 0.0};
    EXPECT_EQ(webMercator(nullptr, nullptr, east).x, 0.5);
    const double north[2] = {0.0, 0.5};
    // North is negative y: latitude 0.5 gives about -0.083.
    EXPECT_DOUBLE_EQ(webMercator(nullptr, nullptr, north).y, -0.5 * std::log(std::tan(0.5) + 1 / std::cos(0.5)) / pi);

    // Scale by 2, then move by 1: (0.5 * 2 + 1) = 2, not (0.5 + 1) * 2 = 3.
    Matrix3 scale = Matrix3::identity();
    scale(0, 0) = 2;
    Matrix3 move = Matrix3::identity();
    move(0, 2) = 1;
    const double half[2] = {0.5, 0.0};
    // The matrices act on the angles before the projection, so the transformed longitude 2 gives 2
    // / pi * 0.5, about 0.318. With the move alone it is 1.5, about 0.239.
    EXPECT_DOUBLE_EQ(webMercator(&scale, &move, half).x, 2.0 / pi * 0.5);
    EXPECT_DOUBLE_EQ(webMercator(nullptr, &move, half).x, 1.5 / pi * 0.5);
}

TEST(GuidChainTable, BucketsByTheWeightedSumAndFindsThroughTheChain)
{
    struct Case {
        GUID id;
        std::uint32_t sum;
    };
    // The weights are 3, 7 and 13 for the first three fields and the primes 17, 23, 29, 31, 37,
    // 41, 43 and 47 for the eight bytes. A last byte of 2 therefore gives 94.
    const Case cases[] = {
        {GUID{1, 0, 0, {}}, 3},
        {GUID{0, 1, 0, {}}, 7},
        {GUID{0, 0, 1, {}}, 13},
        {GUID{0, 0, 0, {1, 1, 1, 1, 1, 1, 1, 1}}, 17 + 23 + 29 + 31 + 37 + 41 + 43 + 47},
        {GUID{0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 2}}, 94},
        // The sum wraps at 32 bits.
        {GUID{0xFFFFFFFFu, 0, 0, {}}, 0xFFFFFFFDu},
    };
    for (const Case& c : cases) {
        // Every sum in the table is below this bucket count, so the modulo leaves it alone and the
        // raw sum is compared.
        EXPECT_EQ(guidHashBucket(c.id, 0xFFFFFFFFu), c.sum % 0xFFFFFFFFu);
        // The wrap has to come before the modulo: 0xFFFFFFFD % 7 is 1, while the unwrapped product
        // 3 * 0xFFFFFFFF would give 2.
        EXPECT_EQ(guidHashBucket(c.id, 7), c.sum % 7);
    }

    // Two ids in one bucket of four (3 and 7 both give 3 mod 4), one alone.
    GuidChainNode a{nullptr, GUID{1, 0, 0, {}}};
    // b heads the chain of bucket 3 and links to a, so a can be found only by following the link.
    GuidChainNode b{&a, GUID{0, 1, 0, {}}};
    GuidChainNode c{nullptr, GUID{0, 0, 1, {}}};
    GuidChainNode* buckets[4] = {nullptr, &c, nullptr, &b};
    const GuidChainTable table{buckets, 4, 3};
    EXPECT_EQ(guidHashLookup(table, a.id), &a);
    EXPECT_EQ(guidHashLookup(table, b.id), &b);
    EXPECT_EQ(guidHashLookup(table, c.id), &c);
    // Its sum is 15, which is 3 mod 4, so the lookup walks the whole chain of b and a and must
    // compare complete ids to miss.
    EXPECT_EQ(guidHashLookup(table, GUID{5, 0, 0, {}}), nullptr);
    std::uint32_t bucket = 0;
    // The walk starts at the first bucket that is not empty, and its index is handed back so that
    // the caller can go on from there.
    EXPECT_EQ(guidChainBegin(table, &bucket), &c);
    EXPECT_EQ(bucket, 1u);
    GuidChainNode* none[4] = {};
    EXPECT_EQ(guidChainBegin(GuidChainTable{none, 4, 0}, &bucket), nullptr);
    // On an empty table the index ends at the bucket count, one past the last bucket.
    EXPECT_EQ(bucket, 4u);
    // With no buckets the lookup has to return before it takes a modulo by zero.
    EXPECT_EQ(guidHashLookup(GuidChainTable{nullptr, 0, 0}, a.id), nullptr);
}

TEST(GrowArray40, GrowsToAtLeastFourAndSetsTheCountAlsoWhenSmaller)
{
    GrowableArray<Words40> array;
    ASSERT_EQ(growArray40(array, 3), S_OK);
    // Three elements are asked for, but the capacity does not start below four.
    EXPECT_EQ(array.capacity(), 4u);
    EXPECT_EQ(array.size(), 3u);
    // Five 64-bit words make the 40 bytes. The values differ by element and by word, so a bad copy
    // during growth would show.
    for (std::uint64_t i = 0; i < 3; ++i)
        array[i] = Words40{{i, i + 1, i + 2, i + 3, i + 4}};
    ASSERT_EQ(growArray40(array, 10), S_OK);
    EXPECT_EQ(array.capacity(), 10u);
    EXPECT_EQ(array.size(), 10u);
    // Asking for less lowers the count but keeps the storage at ten.
    ASSERT_EQ(growArray40(array, 2), S_OK);
    EXPECT_EQ(array.capacity(), 10u);
    EXPECT_EQ(array.size(), 2u);
    // Element 1 was filled with 1 to 5, and its last word has survived the move from capacity 4 to
    // 10.
    EXPECT_EQ(array[1].words[4], 5u);
    EXPECT_EQ(array[0].words[0], 0u);
    const FourIntegers four = makeFourIntegers(1, -2, 3, -4);
    EXPECT_EQ(four.values[1], -2);
    EXPECT_EQ(four.values[3], -4);
}

TEST(LensDistortionModelName, NamesTheSixModelsAndUnknownForTheRest)
{
    // The known types are 0 to 5. The values 6 and -1 lie just outside each end and still give
    // S_OK with a name, so a caller cannot tell an unknown type from the result code.
    const std::pair<std::int32_t, const char16_t*> cases[] = {
        {0, u"No lens distortion"},
        {1, u"Division"},
        {2, u"Brown3"},
        {3, u"Brown4"},
        {4, u"Brown3 with tangential2"},
        {5, u"Brown4 with tangential2"},
        {6, u"Unknown"},
        {-1, u"Unknown"},
    };
    for (const auto& [type, name] : cases) {
        StringHolder text;
        ASSERT_EQ(lensDistortionModelName(type, text), S_OK);
        EXPECT_EQ(std::u16string(stringText(text)), name) << type;
    }
}

TEST(IdSetQueries, KindsMembershipAndTheSelectionForAnId)
{
    // The repeated 4 is stored once, so four ids passed in make a set of three.
    const std::uint32_t ids[] = {4, 9, 4, 12};
    Holder<IConstraintSet> constraints;
    ASSERT_EQ(createIdSetFromArray(constraints.put(), 4, ids), S_OK);
    EXPECT_EQ(constraints->count(), 3u);
    EXPECT_EQ(constraints->kind(), IConstraintSet::IID_);
    EXPECT_EQ(queryDistanceConstraintSet(constraints.get()), constraints.get());
    EXPECT_EQ(queryControlPointSet(constraints.get()), nullptr);
    EXPECT_TRUE(idSetContains(constraints.get(), IdSetKind::DistanceConstraints, 9));
    EXPECT_FALSE(idSetContains(constraints.get(), IdSetKind::DistanceConstraints, 5));
    // The set does hold 9, but it is asked for as a camera; the kind must match as well as the id.
    EXPECT_FALSE(idSetContains(constraints.get(), IdSetKind::Cameras, 9));
    EXPECT_FALSE(idSetContains(nullptr, IdSetKind::Cameras, 9));

    // A held id: the set's own selection; another: a new set of that id.
    Holder<ISelectionKind> selection;
    ASSERT_EQ(selectionSetForId(constraints.get(), IdSetKind::DistanceConstraints, 12, selection.put()), S_OK);
    EXPECT_EQ(borrowInterface<IConstraintSet>(selection.get()), constraints.get());
    ASSERT_EQ(selectionSetForId(constraints.get(), IdSetKind::DistanceConstraints, 5, selection.put()), S_OK);
    IConstraintSet* single = borrowInterface<IConstraintSet>(selection.get());
    ASSERT_NE(single, nullptr);
    // An id the set lacks gives a new set of one, and the original is left as it was.
    EXPECT_NE(single, constraints.get());
    EXPECT_EQ(single->count(), 1u);
    EXPECT_TRUE(single->containsId(5));
    // Here 9 is in the set but another kind is wanted, so the constraint set cannot be reused and
    // a control point set is made.
    ASSERT_EQ(selectionSetForId(constraints.get(), IdSetKind::ControlPoints, 9, selection.put()), S_OK);
    IControlPointSet* points = borrowInterface<IControlPointSet>(selection.get());
    ASSERT_NE(points, nullptr);
    EXPECT_TRUE(points->containsId(9));
    EXPECT_EQ(selectionSetForId(constraints.get(), IdSetKind::Cameras, 1, nullptr), E_POINTER);
}

using SelectionQueryTest = ContextFixture;

TEST_F(SelectionQueryTest, SingleSelectedIdOnlyForASetOfExactlyOneId)
{
    start();
    // -1 stands for no single id: nothing set yet, a set of several, or a slot that was not
    // filled, as with 4 below.
    EXPECT_EQ(getSingleSelectedId(context, 0), -1);
    // The temporary holder ends with this statement, so the context must keep its own reference to
    // the set.
    ASSERT_EQ(context->setEditorTool(cameras({7}).get(), 1), S_OK);
    ASSERT_EQ(context->setEditorTool(cameras({7, 8}).get(), 2), S_OK);
    EXPECT_EQ(getSingleSelectedId(context, 1), 7);
    EXPECT_EQ(getSingleSelectedId(context, 2), -1);
    EXPECT_EQ(getSingleSelectedId(context, 4), -1);
}

TEST_F(SelectionQueryTest, TheHighlightIsReplacedOnlyWhenItIsNotAlreadyThatOneId)
{
    start();
    Holder<IHighlightHolder> holder;
    ASSERT_EQ(context->GetHighlightHolder(holder.put()), S_OK);
    auto current = [&] {
        Holder<IUnknown> object;
        EXPECT_EQ(holder->Get(object.put()), S_OK);
        return object;
    };
    ICameraSet* none = nullptr;
    EXPECT_EQ(getServiceIdSetB(context, &none), E_FAIL);

    ASSERT_EQ(setHighlightId(context, 5), S_OK);
    // Holding the first highlight keeps its address in use, so the later comparison of pointers
    // cannot be fooled by a new object placed at the same address.
    Holder<IUnknown> first = current();
    ASSERT_TRUE(first);
    Holder<ICameraSet> highlighted;
    ASSERT_EQ(getServiceIdSetB(context, highlighted.put()), S_OK);
    EXPECT_EQ(highlighted->count(), 1u);
    EXPECT_TRUE(highlighted->containsId(5));
    ASSERT_EQ(setHighlightId(context, 5), S_OK);
    EXPECT_EQ(current().get(), first.get()) << "the same single id keeps the highlight";
    ASSERT_EQ(setHighlightId(context, 6), S_OK);
    EXPECT_NE(current().get(), first.get());

    // A highlight of several ids that holds the id is replaced by the id alone.
    Holder<ICameraSet> several = cameras({6, 7});
    ASSERT_EQ(holder->Set(several.get()), S_OK);
    // Containing 6 is not enough to keep the highlight; the count must be one as well.
    ASSERT_EQ(setHighlightId(context, 6), S_OK);
    ASSERT_EQ(getServiceIdSetB(context, highlighted.put()), S_OK);
    EXPECT_EQ(highlighted->count(), 1u);

    // -1 clears the highlight, and clearing an empty one again is no failure.
    ASSERT_EQ(setHighlightId(context, -1), S_OK);
    EXPECT_FALSE(current());
    EXPECT_EQ(setHighlightId(context, -1), S_OK);
}

TEST_F(SelectionQueryTest, TheServiceIdSetIsTheSelectionsCameraSet)
{
    start();
    Holder<ICameraSet> set;
    EXPECT_EQ(getServiceIdSet(context, set.put()), E_FAIL);
    Holder<ISelectionHolder> selection;
    ASSERT_EQ(context->GetSelectionHolder(selection.put()), S_OK);
    Holder<ICameraSet> chosen = cameras({1, 2, 3});
    ASSERT_EQ(selection->Set(chosen.get()), S_OK);
    ASSERT_EQ(getServiceIdSet(context, set.put()), S_OK);
    // The very set that was selected comes back, not a copy of it.
    EXPECT_EQ(set.get(), chosen.get());
    // The same as a member of an object selection, the form SetSelection stores.
    IUnknown* member = chosen.get();
    Holder<IObjectSelection> held;
    ASSERT_EQ(createObjectSelection(held.put(), 1, &member), S_OK);
    // The set is now one level deeper, so the query has to look inside the object selection to
    // find it.
    ASSERT_EQ(selection->Set(held.get()), S_OK);
    ASSERT_EQ(getServiceIdSet(context, set.put()), S_OK);
    EXPECT_EQ(set.get(), chosen.get());
    // A selection of another kind gives no camera set.
    const std::uint32_t one = 1;
    Holder<IConstraintSet> constraints;
    ASSERT_EQ(createIdSetFromArray(constraints.put(), 1, &one), S_OK);
    ASSERT_EQ(selection->Set(constraints.get()), S_OK);
    // Only failure is required here, not a particular code.
    EXPECT_TRUE(FAILED(getServiceIdSet(context, set.put())));
}

} // namespace
} // namespace vm
