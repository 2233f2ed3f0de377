/*
 * Checks the containers behind rig handling: the map keyed by GUID and name, the growing pose
 * array, the pools of rigs and rig instances, and the sort of camera pairs. Pose arithmetic is
 * tested as a round trip. Several tests pin exact hashes, bucket counts or capacities, so a new
 * hash weight or growth step shows up here even when lookups still work.
 */
#include "applications/alignment/constraints/rig_containers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace vm {
namespace {

constexpr GUID kGroup = {0x12345678, 0x9ABC, 0xDEF0, {1, 2, 3, 4, 5, 6, 7, 8}};

TEST(GuidNameKey, NullAndEmptyNamesHashAndCompareEqual)
{
    const GuidNameKey a{kGroup, nullptr};
    const GuidNameKey b{kGroup, u""};
    EXPECT_EQ(hashGuidAndName(a), hashGuidAndName(b));
    EXPECT_TRUE(sameGuidAndName(a, b));
    EXPECT_FALSE(sameGuidAndName(a, GuidNameKey{kGroup, u"x"}));
    // One name is a prefix of the other, so a comparison that stops at the end of the shorter name
    // would wrongly report a match.
    EXPECT_FALSE(sameGuidAndName(GuidNameKey{kGroup, u"ab"}, GuidNameKey{kGroup, u"a"}));
}

// The GUID part is a weighted sum modulo 2^32 and the name part is combined with it by XOR.
// Characters of value 1 turn every shift into one separate bit, so the nine characters give 299611
// without carries, and the last two reach past the point where the shift wraps.
TEST(GuidNameKey, HashFollowsTheWeightsAndTheShiftCycle)
{
    const std::uint32_t h1 = 0x12345678u * 3u + 0x9ABCu * 7u + 0xDEF0u * 13u + 1 * 17 + 2 * 23 + 3 * 29 + 4 * 31 +
                             5 * 37 + 6 * 41 + 7 * 43 + 8 * 47;
    EXPECT_EQ(h1, hashGuidAndName({kGroup, nullptr}));
    // Shifts 0, 3, ..., 18, then 1 (21 - 20), 4.
    std::u16string name(9, u'\x1');
    std::uint32_t h2 = 0;
    const int shifts[9] = {0, 3, 6, 9, 12, 15, 18, 1, 4};
    for (int s : shifts)
        h2 += 1u << s;
    EXPECT_EQ(h1 ^ h2, hashGuidAndName({kGroup, name.c_str()}));
}

TEST(GuidNameMap, RehashWithZeroGivesFourBucketsAndKeepsEntries)
{
    GuidNameMap<int> map;
    // The names are completed before any pointer into them is taken, since growth of the vector
    // would move the strings and could invalidate earlier c_str() results.
    std::vector<std::u16string> names;
    for (int i = 0; i < 40; ++i)
        names.push_back(u"n" + std::u16string(std::size_t(i), u'a'));
    for (int i = 0; i < 40; ++i)
        ASSERT_EQ(S_OK, map.insert({kGroup, names[std::size_t(i)].c_str()}, i));
    EXPECT_EQ(16u, map.bucketCount());
    // Four buckets for 40 entries mean chains of ten on average, so the lookups below depend on
    // the chains being relinked without losing a node.
    ASSERT_EQ(S_OK, map.rehash(0));
    EXPECT_EQ(4u, map.bucketCount());
    for (int i = 0; i < 40; ++i) {
        auto* node = map.find({kGroup, names[std::size_t(i)].c_str()});
        ASSERT_NE(nullptr, node);
        EXPECT_EQ(i, node->value);
    }
    EXPECT_EQ(nullptr, map.find({kGroup, u"missing"}));
}

PoseRecord rotatedPose(double angle, Vector3 t)
{
    PoseRecord p{};
    const double c = std::cos(angle), s = std::sin(angle);
    p.rotation = Matrix3{{c, -s, 0, s, c, 0, 0, 0, 1}};
    p.translation = t;
    return p;
}

TEST(PoseRoutines, RelativeToItselfIsIdentityAndComposeUndoesRelative)
{
    const PoseRecord a = rotatedPose(0.3, {1, 2, 3});
    const PoseRecord b = rotatedPose(-1.1, {-4, 0.5, 2});
    const PoseRecord self = relativePoseTo(a, a);
    for (int i = 0; i < 9; ++i)
        EXPECT_NEAR(Matrix3::identity().m[i], self.rotation.m[i], 1e-15);
    EXPECT_NEAR(0.0, self.translation.x, 1e-15);
    EXPECT_NEAR(0.0, self.translation.y, 1e-15);
    EXPECT_NEAR(0.0, self.translation.z, 1e-15);
    // a relative to b, followed by b, gives a back.
    const PoseRecord back = composePoses(relativePoseTo(a, b), b);
    for (int i = 0; i < 9; ++i)
        EXPECT_NEAR(a.rotation.m[i], back.rotation.m[i], 1e-14);
    EXPECT_NEAR(a.translation.x, back.translation.x, 1e-14);
    EXPECT_NEAR(a.translation.z, back.translation.z, 1e-14);
}

// The fifth append exceeds the first capacity of 4 and doubles it to 8. Resizing to 20 exceeds
// that again, so the last check reads a record that has been carried over twice.
TEST(PoseArray, GrowsFromFourAndKeepsContents)
{
    PoseArray poses;
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(S_OK, appendPose(poses, rotatedPose(0.1 * i, {double(i), 0, 0})));
    EXPECT_EQ(8u, poses.capacity());
    ASSERT_EQ(S_OK, resizePoseArray(poses, 20));
    EXPECT_EQ(20u, poses.size());
    EXPECT_EQ(4.0, poses.data()[4].translation.x);
}

// The second rig stays taken, so the address returned after the release can match only if the
// freed record is reused. It must come back with no slots, although it had three when it was
// released.
TEST(RigPools, FreedRecordsAreHandedOutFirst)
{
    RigPools pools;
    SfmRig* first = nullptr;
    SfmRig* second = nullptr;
    ASSERT_EQ(S_OK, pools.takeRig(&first));
    ASSERT_EQ(S_OK, pools.takeRig(&second));
    ASSERT_EQ(S_OK, pools.setRigSlotCount(first, 3));
    EXPECT_EQ(1.0, first->slotPoses[2].rotation.m[0]);
    pools.releaseRig(first);
    SfmRig* again = nullptr;
    ASSERT_EQ(S_OK, pools.takeRig(&again));
    EXPECT_EQ(first, again);
    EXPECT_EQ(0u, again->slotCount);
    SfmRigInstance* instance = nullptr;
    for (int i = 0; i < 70; ++i)
        ASSERT_EQ(S_OK, pools.takeRigInstance(&instance));
    ASSERT_EQ(S_OK, pools.setInstanceSlots(instance, 2));
}

// Pose indexes come from image metadata: one outside the rig's slots must
// be refused rather than written past the instance's slot array.
TEST(RigPools, PoseIndexOutsideTheSlotsIsRefused)
{
    RigPools pools;
    SfmRigInstance* instance = nullptr;
    ASSERT_EQ(S_OK, pools.takeRigInstance(&instance));
    ASSERT_EQ(S_OK, pools.setInstanceSlots(instance, 2));
    SfmCamera cameras[2]{};
    // With two slots the valid indexes are 0 and 1, so 2 and -1 test both edges. A refused camera
    // must leave no trace: the same one is still placed at index 1 afterwards.
    EXPECT_EQ(RigSlotResult::outOfRange, placeCameraInRigSlot(*instance, 2, 2, &cameras[0]));
    EXPECT_EQ(RigSlotResult::outOfRange, placeCameraInRigSlot(*instance, 2, -1, &cameras[0]));
    EXPECT_EQ(RigSlotResult::placed, placeCameraInRigSlot(*instance, 2, 1, &cameras[0]));
    EXPECT_EQ(RigSlotResult::occupied, placeCameraInRigSlot(*instance, 2, 1, &cameras[1]));
    EXPECT_EQ(&cameras[0], instance->cameras[1]);
}

struct PairSortCase {
    std::vector<std::uint32_t> keys;
    std::vector<std::uint32_t> expected;
};

class PairSort : public ::testing::TestWithParam<PairSortCase> {};

// Arrays of 0 and 1 entries used to end with a swap of the first two
// entries, past the end of the array.
TEST_P(PairSort, EndsInDecreasingOrder)
{
    const PairSortCase& c = GetParam();
    // Sized once with room for the sentinel, because the list stores addresses of these elements.
    std::vector<SfmCameraPair> pairs(c.keys.size() + 1);
    ChunkedArray<SfmCameraPair*, 4096> list;
    SfmCameraPair* slot = nullptr;
    for (std::size_t i = 0; i < c.keys.size(); ++i) {
        pairs[i].presetScore = c.keys[i];
        SfmCameraPair** entry = nullptr;
        ASSERT_EQ(S_OK, list.takeNextSlot(&entry));
        *entry = &pairs[i];
    }
    // A sentinel right behind the entries must stay untouched.
    pairs.back().presetScore = 12345;
    // The sentinel sits at index keys.size(), and its score exceeds those of the test cases, so a
    // sort that ran one entry too far would pull it forward.
    SfmCameraPair** sentinel = nullptr;
    ASSERT_EQ(S_OK, list.takeNextSlot(&sentinel));
    *sentinel = &pairs.back();
    slot = *sentinel;
    sortPairsByScoreDescending(list, c.keys.size());
    for (std::size_t i = 0; i < c.expected.size(); ++i)
        EXPECT_EQ(c.expected[i], list[i]->presetScore) << i;
    EXPECT_EQ(slot, list[c.keys.size()]);
}

// The rows cover equal scores, an empty list, a single entry and the smallest swap. For the empty
// list the sentinel check is the whole test.
INSTANTIATE_TEST_SUITE_P(Cases, PairSort,
                         ::testing::Values(PairSortCase{{3, 9, 1, 9}, {9, 9, 3, 1}}, PairSortCase{{}, {}},
                                           PairSortCase{{7}, {7}}, PairSortCase{{1, 2}, {2, 1}},
                                           PairSortCase{{5, 1, 4, 2, 3, 8, 8, 0}, {8, 8, 5, 4, 3, 2, 1, 0}}));

} // namespace
} // namespace vm
