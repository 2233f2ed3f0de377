/*
 * Sorts six camera pairs through an array of pointers and checks that the inlier counts never rise
 * along it, with a tie and a zero among them.
 */
#include "applications/alignment/growth/registration_loop.h"

#include <gtest/gtest.h>

namespace vm::testing {
namespace {

TEST(PairOrder, InliersSortLargestFirst)
{
    SfmCameraPair pairs[6]{};
    const std::uint32_t counts[6] = {5, 90, 17, 90, 0, 33};
    SfmCameraPair* list[6];
    for (int i = 0; i < 6; ++i) {
        pairs[i].inlierCount = counts[i];
        list[i] = &pairs[i];
    }
    sortPairsByInliers(list, 6);
    for (int i = 1; i < 6; ++i)
        EXPECT_GE(list[i - 1]->inlierCount, list[i]->inlierCount);
}

} // namespace
} // namespace vm::testing
