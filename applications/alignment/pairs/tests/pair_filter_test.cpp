#include "applications/alignment/pairs/tests/pair_test_support.h"

#include <cstdint>
#include <vector>

namespace vm::testing {
namespace {

using Pairs = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

using PairFilter = PairFixture;

TEST_F(PairFilter, KeepsMutualDistinctiveMatchesFirstInReverseWalkOrder)
{
    // Mutual and distinctive: (1, 1), (2, 2), (3, 3).
    add(0, 1, 1, 100);
    add(0, 2, 2, 100);
    add(0, 4, 2, 500); // loses feature 2 of the second camera to (2, 2)
    add(0, 3, 3, 100);
    add(0, 5, 6, 100); // not mutual: the reverse query of 6 found 7
    add(0, 8, 8, 100); // mutual, but the second best of 8 is too close:
    add(0, 11, 8, 105); // 100 x 1137 >> 10 = 111 is not below 105
    add(0, 9, 9, 0);
    add(1, 1, 1, 100);
    add(1, 2, 2, 100);
    add(1, 3, 3, 100);
    add(1, 6, 7, 100);
    add(1, 8, 8, 100);
    add(1, 9, 9, 0);
    filterPairMatches(context, pair);
    EXPECT_EQ(4u, pair.keptCount);
    EXPECT_EQ((Pairs{{9, 9}, {3, 3}, {2, 2}, {1, 1}, {11, 8}, {8, 8}, {5, 6}, {4, 2}}), listed(0));
    EXPECT_EQ(kPairFiltered, pair.flags & kPairFiltered);
    EXPECT_EQ(4u, pair.score);
    EXPECT_FLOAT_EQ(4.0f / 6.0f, pair.keptFraction);
    EXPECT_FLOAT_EQ(0.95f * 4.0f / 6.0f, pair.expectedFraction);
    for (const FeatureMatch& n : nodes)
        EXPECT_EQ(0u, n.flags);

    // A filtered pair is left alone until its flag is cleared.
    add(0, 20, 20, 1);
    filterPairMatches(context, pair);
    EXPECT_EQ(4u, pair.keptCount);
}

TEST_F(PairFilter, DuplicateNodeNeverPassesAndZeroDistanceRestartsASlot)
{
    // The first of two equal nodes fails the ratio test; the duplicate must
    // not pass after it (the partners were consumed).
    add(0, 1, 1, 50);
    add(0, 2, 1, 52);
    add(0, 1, 1, 50);
    add(1, 1, 1, 50);
    // Distance 0 restarts the slot: the later node takes feature 3 over
    // (without the restart 4 would stay its partner).
    add(0, 4, 3, 0);
    add(0, 5, 3, 0);
    add(1, 3, 5, 0);
    filterPairMatches(context, pair);
    EXPECT_EQ((Pairs{{5, 3}, {4, 3}, {1, 1}, {2, 1}, {1, 1}}), listed(0));
    EXPECT_EQ(1u, pair.keptCount);
}

TEST_F(PairFilter, FeatureBoundsAndEmptyPairs)
{
    features[0][1].minDistance = 111; // x = 111 is not below
    add(0, 1, 1, 100);
    add(1, 1, 1, 100);
    features[1][2].minDistance = 112;
    add(0, 2, 2, 100);
    add(1, 2, 2, 100);
    add(0, 63, 200, 1); // beyond the tables: never kept, never written
    filterPairMatches(context, pair);
    EXPECT_EQ((Pairs{{2, 2}, {63, 200}, {1, 1}}), listed(0));
    EXPECT_EQ(1u, pair.keptCount);

    PairFixture::SetUp();
    filterPairMatches(context, pair);
    EXPECT_EQ(0u, pair.keptCount);
    EXPECT_EQ(0.95f, pair.keptFraction);
    EXPECT_EQ(0.95f, pair.expectedFraction);
}

// With a ratio factor near 2^31 the product of a distance and the factor
// does not fit 32 bits; wrapped, it would keep a match the ratio test
// rejects.
TEST_F(PairFilter, RatioProductIsFormedWithoutWrapping)
{
    settings.ratioFactor = 0x7FFFFFFF;
    add(0, 1, 1, 3);
    add(0, 2, 1, 3121200);
    add(1, 1, 1, 3);
    add(1, 1, 5, 3121200);
    filterPairMatches(context, pair);
    EXPECT_EQ(0u, pair.keptCount); // (3 R) >> 10 = 6291455 is not below 3121200
}

TEST_F(PairFilter, ControlThresholdFollowsComponentStates)
{
    struct Case {
        std::int32_t first, second;
        std::uint32_t controls;
        bool reached;
    };
    const Case cases[] = {
        {kSlotSingleCamera, kSlotSingleCamera, 9, false}, {kSlotSingleCamera, kSlotSingleCamera, 10, true},
        {kSlotComponent, kSlotComponent, 1, true},        {kSlotComponent, kSlotComponent, 0, false},
        {kSlotSingleCamera, kSlotComponent, 5, false},    {kSlotComponent, kSlotSingleCamera, 6, true},
    };
    for (const Case& c : cases) {
        PairFixture::SetUp();
        components[0].state = c.first;
        components[1].state = c.second;
        for (std::uint32_t i = 0; i < c.controls; ++i)
            add(2, 30 + i, 30 + i, 0);
        add(0, 1, 1, 10);
        add(1, 1, 1, 10);
        filterPairMatches(context, pair);
        EXPECT_EQ(1u + c.controls + (c.reached ? std::uint32_t(settings.requiredInliers) : 0u), pair.score)
            << c.first << " " << c.second << " " << c.controls;
    }
}

} // namespace
} // namespace vm::testing

namespace vm::testing {
namespace {

TEST_F(PairFilter, CandidateLoopsFilterEveryPairAndSkipEvaluatedOnes)
{
    for (std::uint32_t i = 0; i < 5; ++i) {
        add(0, i, i, 10);
        add(1, i, i, 10);
    }
    // A second pair of the same cameras with its own nodes: three mutual
    // matches, already evaluated.
    std::vector<FeatureMatch> own(6);
    SfmCameraPair other = pair;
    other.matches[0] = &own[0];
    other.matches[1] = &own[3];
    for (std::uint32_t i = 0; i < 3; ++i) {
        own[i] = FeatureMatch{i < 2 ? &own[i + 1] : nullptr, 10 + i, 10 + i, 0, 10};
        own[3 + i] = FeatureMatch{i < 2 ? &own[4 + i] : nullptr, 10 + i, 10 + i, 0, 10};
    }
    other.forwardCount = other.reverseCount = 3;
    other.flags = kPairGeometryEvaluated;
    PairGeometryContext contexts[2];
    for (PairGeometryContext& c : contexts)
        ASSERT_EQ(S_OK, setUpPairGeometryContext(c, settings, kFeatures));
    SfmCameraPair* pairs[] = {&pair, &other};
    std::uint32_t best = 0;
    ASSERT_EQ(S_OK, filterCandidatePairs(contexts, 2, pairs, 2, &best));
    EXPECT_EQ(5u, best);
    EXPECT_EQ(5u, pair.keptCount);
    EXPECT_EQ(3u, other.keptCount);
    ASSERT_EQ(S_OK, evaluateCandidatePairs(contexts, 2, pairs, 2));
    // Five correspondences are too few for an estimate; the evaluated pair
    // is left alone.
    EXPECT_EQ(kPairGeometryDone | kPairGeometryEvaluated, pair.flags & 0x900u);
    EXPECT_EQ(kPairGeometryEvaluated, other.flags & 0x900u);
}

} // namespace
} // namespace vm::testing
