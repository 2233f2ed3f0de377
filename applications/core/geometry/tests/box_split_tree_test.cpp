/*
 * Turns sets of axis-aligned boxes into binary trees of axis-aligned split planes and checks the
 * result. Most tests set a box count and a box pointer, build, and read the root and nodes back;
 * two call the plane search and the partition step directly on entry arrays. A child link of zero
 * or more is a node index, and a negative one is the bitwise complement of a box index, so box 0
 * is stored as -1. The point descent relies on that encoding, and the grid test uses it to show
 * that the centre of each box leads back to that box.
 */
#include "applications/core/geometry/box_split_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <set>
#include <vector>

namespace vm {
namespace {

SplitBox makeBox(float x0, float y0, float z0, float x1, float y1, float z1)
{
    return {{x0, y0, z0, 0.0f}, {x1, y1, z1, 0.0f}};
}

// The box found by descending the tree to the point.
std::int32_t locate(const BoxSplitTree& tree, const float p[3])
{
    std::int32_t c = tree.root;
    // The root is encoded like a child link, so a negative root would skip the loop and be decoded
    // as a box straight away.
    while (c >= 0) {
        const BoxSplitNode& node = tree.nodes[static_cast<std::uint32_t>(c)];
        // A point exactly on the plane goes above: with split 1.0, a coordinate of 1.0 is not
        // less. This agrees with the partition step, which puts a box whose minimum equals the
        // split on the upper side.
        c = p[node.axis] < node.split ? node.below : node.above;
    }
    return ~c;
}

TEST(BoxSplitTree, TwoBoxesSideBySideSplitAtTheirCommonFace)
{
    // The box with the larger x comes first, so the leaves must follow position and not input
    // order: box 1 lies below x = 1 and is stored as ~1 = -2, box 0 lies above and is stored as ~0
    // = -1.
    const SplitBox boxes[2] = {makeBox(1, 0, 0, 2, 1, 1), makeBox(0, 0, 0, 1, 1, 1)};
    BoxSplitTree tree;
    tree.boxCount = 2;
    tree.boxes = boxes;
    ASSERT_EQ(buildBoxSplitTree(tree), S_OK);
    ASSERT_EQ(tree.nodes.size(), 1u);
    EXPECT_EQ(tree.root, 0);
    EXPECT_EQ(tree.nodes[0].axis, 0u);
    EXPECT_EQ(tree.nodes[0].split, 1.0f);
    EXPECT_EQ(tree.nodes[0].below, ~1);
    EXPECT_EQ(tree.nodes[0].above, ~0);
    EXPECT_EQ(tree.boundsMin[0], 0.0f);
    EXPECT_EQ(tree.boundsMax[0], 2.0f);
    EXPECT_EQ(tree.boundsMax[2], 1.0f);
}

TEST(BoxSplitTree, TwoByTwoSplitsAlongXFirstThenY)
{
    // Both x = 1 and y = 1 separate these four boxes cleanly, so the expected root axis of 0 pins
    // which of two valid planes is chosen.
    const SplitBox boxes[4] = {makeBox(0, 0, 0, 1, 1, 1), makeBox(1, 0, 0, 2, 1, 1), makeBox(0, 1, 0, 1, 2, 1),
                               makeBox(1, 1, 0, 2, 2, 1)};
    BoxSplitTree tree;
    tree.boxCount = 4;
    tree.boxes = boxes;
    ASSERT_EQ(buildBoxSplitTree(tree), S_OK);
    ASSERT_EQ(tree.nodes.size(), 3u);
    EXPECT_EQ(tree.nodes[0].axis, 0u);
    EXPECT_EQ(tree.nodes[0].split, 1.0f);
    // The lower side gets node 1, the upper side node 2.
    EXPECT_EQ(tree.nodes[0].below, 1);
    EXPECT_EQ(tree.nodes[0].above, 2);
    for (int k = 1; k <= 2; ++k) {
        EXPECT_EQ(tree.nodes[k].axis, 1u);
        EXPECT_EQ(tree.nodes[k].split, 1.0f);
    }
    // Node 1 holds the boxes on the lower x side, 0 and 2, and y = 1 then parts them. Node 2 does
    // the same for boxes 1 and 3.
    EXPECT_EQ(tree.nodes[1].below, ~0);
    EXPECT_EQ(tree.nodes[1].above, ~2);
    EXPECT_EQ(tree.nodes[2].below, ~1);
    EXPECT_EQ(tree.nodes[2].above, ~3);
}

TEST(BoxSplitTree, FacesAtTheBoundsAreNeverSplitPlanes)
{
    // Box 0's min x face lies within 1e-5 of the bounds: not a candidate, so
    // the split falls on the shared face at x = 1.
    const SplitBoxEntry entries[2] = {{{0.000005f, 0, 0, 0}, {1, 1, 1, 0}, 0}, {{1, 0, 0, 0}, {2, 1, 1, 0}, 1}};
    const float lo[4] = {0, 0, 0, 0};
    const float hi[4] = {2, 1, 1, 0};
    BoxSplitNode node{};
    ASSERT_TRUE(findSeparatingPlane(lo, hi, 2, entries, &node));
    EXPECT_EQ(node.axis, 0u);
    EXPECT_EQ(node.split, 1.0f);
    // Two boxes stacked exactly on top of each other share every face with
    // the bounds.
    const SplitBoxEntry same[2] = {{{0, 0, 0, 0}, {1, 1, 1, 0}, 0}, {{0, 0, 0, 0}, {1, 1, 1, 0}, 1}};
    const float one[4] = {1, 1, 1, 0};
    EXPECT_FALSE(findSeparatingPlane(lo, one, 2, same, &node));
}

TEST(BoxSplitTree, PartitionIsStable)
{
    SplitBoxEntry entries[5];
    // With the split at 1.0, minima 0 and 0.5 (entries 1 and 4) go lower, while 3, 2 and 1
    // (entries 0, 2 and 3) go upper. Each side keeps its input order, which gives 1, 4, 0, 2, 3.
    const float mins[5] = {3, 0, 2, 1, 0.5f};
    for (std::uint32_t i = 0; i < 5; ++i)
        entries[i] = {{mins[i], 0, 0, 0}, {mins[i] + 0.5f, 1, 1, 0}, i};
    SplitBoxEntry scratch[5];
    std::uint32_t lower = 0, upper = 0;
    partitionBoxes(0, 1.0f, 5, entries, scratch, &lower, &upper);
    EXPECT_EQ(lower, 2u);
    EXPECT_EQ(upper, 3u);
    const std::uint32_t order[5] = {1, 4, 0, 2, 3};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(entries[i].index, order[i]) << i;
}

TEST(BoxSplitTree, OverlappingBoxesAndTooFewBoxesFail)
{
    // Three boxes of which two overlap in every axis: the group of the two
    // has no separating face.
    const SplitBox boxes[3] = {makeBox(0, 0, 0, 2, 2, 2), makeBox(1, 1, 1, 3, 3, 3), makeBox(5, 0, 0, 6, 1, 1)};
    BoxSplitTree tree;
    tree.boxCount = 3;
    tree.boxes = boxes;
    // The box starting at x = 5 is clear of the other two, so the failure belongs to the remaining
    // pair and has to travel up to the result of the whole build.
    EXPECT_EQ(buildBoxSplitTree(tree), E_UNEXPECTED);
    BoxSplitTree single;
    single.boxCount = 1;
    single.boxes = boxes;
    EXPECT_EQ(buildBoxSplitTree(single), E_INVALIDARG);
    BoxSplitTree none;
    // The count is valid here but the box pointer is never set, so the call is refused for want of
    // an array and not for too few boxes.
    none.boxCount = 2;
    EXPECT_EQ(buildBoxSplitTree(none), E_INVALIDARG);
}

TEST(BoxSplitTree, GridOfBoxesLocatesEveryCentre)
{
    // A 5 x 4 x 3 grid of unequal cells, listed in shuffled order.
    const float xs[6] = {0, 1, 3, 3.5f, 6, 7};
    const float ys[5] = {-2, 0, 1, 4, 5};
    const float zs[4] = {0, 0.25f, 2, 3};
    std::vector<SplitBox> boxes;
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 4; ++j)
            for (int k = 0; k < 3; ++k)
                boxes.push_back(makeBox(xs[i], ys[j], zs[k], xs[i + 1], ys[j + 1], zs[k + 1]));
    // The fixed seed keeps the shuffled order the same from run to run with a given standard
    // library.
    std::mt19937 random(7);
    std::shuffle(boxes.begin(), boxes.end(), random);
    BoxSplitTree tree;
    tree.boxCount = static_cast<std::uint32_t>(boxes.size());
    tree.boxes = boxes.data();
    ASSERT_EQ(buildBoxSplitTree(tree), S_OK);
    // Inserting fails if two links lead to the same box, so 60 successful inserts mean 60
    // different leaves. The descent below then ties each of them to its own box.
    std::set<std::int32_t> leaves;
    for (std::uint64_t n = 0; n < tree.nodes.size(); ++n)
        for (const std::int32_t c : {tree.nodes[n].below, tree.nodes[n].above}) {
            if (c < 0)
                EXPECT_TRUE(leaves.insert(~c).second);
            else
                EXPECT_LT(static_cast<std::uint64_t>(c), tree.nodes.size());
        }
    EXPECT_EQ(leaves.size(), boxes.size());
    for (std::uint32_t b = 0; b < boxes.size(); ++b) {
        // A centre lies strictly inside its cell, so it never sits on a split plane and the tie
        // rule of the descent plays no part.
        const float centre[3] = {(boxes[b].min[0] + boxes[b].max[0]) / 2, (boxes[b].min[1] + boxes[b].max[1]) / 2,
                                 (boxes[b].min[2] + boxes[b].max[2]) / 2};
        EXPECT_EQ(locate(tree, centre), static_cast<std::int32_t>(b));
    }
}

} // namespace
} // namespace vm
