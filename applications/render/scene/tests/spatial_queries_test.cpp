/*
 * Checks the octree builder and the planes that test boxes against a pick window. The octree tests
 * build trees over generated points, in a node pool that owns the nodes, and walk them recursively
 * to check boxes, runs and totals. Building reorders the point array itself, so a node names its
 * points by a first index and a count, and the array has to be read together with the tree. The
 * window tests make planes from a small matrix and compare them with results worked out by hand.
 */
#include "applications/render/scene/spatial_queries.h"

#include "applications/core/base/memory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace vm {
namespace {

// The id is the point's place before building, which lets a test trace points after they are
// reordered. The seed makes the cloud the same on each run.
std::vector<IndexedPoint> randomCloud(std::uint32_t count, std::uint32_t seed, float extent = 10.0f)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> coordinate(-extent, extent);
    std::vector<IndexedPoint> points(count);
    for (std::uint32_t i = 0; i < count; ++i)
        points[i] = {coordinate(random), coordinate(random), coordinate(random), i};
    return points;
}

// Totals from a walk of the tree. Comparing them with the pool's count and the number of points
// shows nodes or points that the tree does not reach, or reaches twice.
struct TreeCheck {
    std::uint64_t nodes = 0;
    std::uint64_t leafPoints = 0;
};

// The octree's shape: every node's points lie in its box, children cover
// the parent's run in octant order with no gaps, and a leaf either holds at
// most 500 points or is too thin to split.
void checkNode(const OctreeNode* node, const std::vector<IndexedPoint>& points, TreeCheck& check)
{
    ++check.nodes;
    // No empty nodes exist: an octant without points has a null child instead.
    ASSERT_GT(node->count, 0u);
    for (std::uint32_t i = node->first; i < node->first + node->count; ++i) {
        const IndexedPoint& p = points[i];
        ASSERT_TRUE(p.x >= node->min[0] && p.x <= node->max[0]);
        ASSERT_TRUE(p.y >= node->min[1] && p.y <= node->max[1]);
        ASSERT_TRUE(p.z >= node->min[2] && p.z <= node->max[2]);
    }
    if (node->leaf) {
        for (const OctreeNode* child : node->children)
            ASSERT_EQ(child, nullptr);
        const float smallest = std::min(
            {node->max[0] - node->min[0], node->max[1] - node->min[1], node->max[2] - node->min[2]});
        // One thin axis is enough to stop the split, however many points there are, so the
        // smallest extent is used and not the largest.
        ASSERT_TRUE(node->count <= kOctreeLeafPoints || smallest <= kOctreeMinSplitExtent);
        check.leafPoints += node->count;
        return;
    }
    // Where the next child's run must begin. Empty octants are skipped and do not move it.
    std::uint32_t next = node->first;
    for (int k = 0; k < 8; ++k) {
        const OctreeNode* child = node->children[k];
        if (!child)
            continue;
        ASSERT_EQ(child->first, next);
        next += child->count;
        // Octant k: bit 2 x high, bit 1 y high, bit 0 z high.
        const float centre[3] = {(node->min[0] + node->max[0]) * 0.5f, (node->min[1] + node->max[1]) * 0.5f,
                                 (node->min[2] + node->max[2]) * 0.5f};
        // For k = 5 this gives 1, 0, 1: high x, low y, high z.
        const int bits[3] = {(k >> 2) & 1, (k >> 1) & 1, k & 1};
        for (int a = 0; a < 3; ++a) {
            // A point exactly on the centre belongs to the low side, hence the strict test for
            // high octants and the loose one for low.
            if (bits[a])
                ASSERT_GT(child->min[a], centre[a]);
            else
                ASSERT_LE(child->max[a], centre[a]);
        }
        checkNode(child, points, check);
    }
    // The last child must end where the parent ends, or points at the tail would be lost.
    ASSERT_EQ(next, node->first + node->count);
}

TEST(OctreeBuildTest, AtMost500PointsMakeOneLeafAndOneMoreSplits)
{
    for (std::uint32_t count : {500u, 501u}) {
        std::vector<IndexedPoint> points = randomCloud(count, 7);
        OctreeNodePool pool;
        OctreeNode* root = nullptr;
        ASSERT_EQ(buildOctree(pool, points.data(), 0, count, &root), S_OK);
        ASSERT_NE(root, nullptr);
        EXPECT_EQ(root->leaf, count == 500) << count;
        EXPECT_EQ(root->first, 0u);
        EXPECT_EQ(root->count, count);
        TreeCheck check;
        checkNode(root, points, check);
        EXPECT_EQ(check.leafPoints, count);
        // The pool holds just the nodes the walk met, so none was taken and then left out of the
        // tree.
        EXPECT_EQ(pool.nodeCount(), check.nodes);
    }
}

TEST(OctreeBuildTest, EmptyOctantsHaveNoNode)
{
    // Two clusters in opposite corners: only octants 0 and 7 hold points.
    std::vector<IndexedPoint> points;
    // Even i fall near the origin and odd i near 9, 300 each. Along x the box runs from 0 to 9.9
    // with its centre at 4.95, so the two groups part cleanly, and the same holds for y and z.
    for (std::uint32_t i = 0; i < 600; ++i) {
        const float base = i % 2 ? 9.0f : 0.0f;
        const float step = float(i % 10) * 0.1f;
        points.push_back({base + step, base + step * 0.5f, base + step * 0.25f, i});
    }
    OctreeNodePool pool;
    OctreeNode* root = nullptr;
    ASSERT_EQ(buildOctree(pool, points.data(), 0, 600, &root), S_OK);
    ASSERT_FALSE(root->leaf);
    for (int k = 0; k < 8; ++k)
        EXPECT_EQ(root->children[k] != nullptr, k == 0 || k == 7) << k;
    EXPECT_EQ(root->children[0]->count, 300u);
    // The run of octant 7 follows straight after the 300 points of octant 0, with nothing for the
    // six empty octants between.
    EXPECT_EQ(root->children[7]->first, 300u);
}

TEST(OctreeBuildTest, ReordersPointsIntoRunsAndKeepsEveryPoint)
{
    std::vector<IndexedPoint> points = randomCloud(20000, 11);
    OctreeNodePool pool;
    OctreeNode* root = nullptr;
    ASSERT_EQ(buildOctree(pool, points.data(), 0, 20000, &root), S_OK);
    TreeCheck check;
    checkNode(root, points, check);
    EXPECT_EQ(check.leafPoints, 20000u);
    std::vector<std::uint32_t> ids;
    for (const IndexedPoint& p : points)
        ids.push_back(p.id);
    // Sorted ids must read 0, 1, 2 and so on; a lost or doubled point would break the sequence.
    std::sort(ids.begin(), ids.end());
    for (std::uint32_t i = 0; i < 20000; ++i)
        ASSERT_EQ(ids[i], i);
}

TEST(OctreeBuildTest, PointsThatShareOneCoordinateFormOneLeaf)
{
    std::vector<IndexedPoint> points = randomCloud(5000, 3);
    for (IndexedPoint& p : points)
        p.z = 2.5f;
    OctreeNodePool pool;
    OctreeNode* root = nullptr;
    ASSERT_EQ(buildOctree(pool, points.data(), 0, 5000, &root), S_OK);
    // The extent in z is 0, so the node stays whole with ten times the usual number of points,
    // although x and y could be divided.
    EXPECT_TRUE(root->leaf);
    EXPECT_EQ(root->count, 5000u);
    EXPECT_EQ(pool.nodeCount(), 1u);
}

TEST(OctreeBuildTest, CoordinatesWhoseCentreDoesNotSeparateEndTheSplit)
{
    // Halfway between neighbouring floats this large rounds onto an end,
    // and infinite or missing coordinates have no centre at all.
    const float big = 1.0e30f;
    const float next = std::nextafter(big, std::numeric_limits<float>::infinity());
    const float table[][2] = {{big, next},
                              {-std::numeric_limits<float>::max(), std::numeric_limits<float>::max()},
                              {-std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity()},
                              {0.0f, std::numeric_limits<float>::quiet_NaN()}};
    for (const auto& ends : table) {
        std::vector<IndexedPoint> points;
        // The three coordinates take the bits of i, so the points fill the eight corners of a
        // cube, 150 times each. At 1200 points the root is over the leaf limit and a split is
        // considered.
        for (std::uint32_t i = 0; i < 1200; ++i) {
            const float v = ends[i % 2];
            const float w = ends[(i / 2) % 2];
            const float u = ends[(i / 4) % 2];
            points.push_back({v, w, u, i});
        }
        OctreeNodePool pool;
        OctreeNode* root = nullptr;
        // The point is that the call returns: a split that puts all points on one side would
        // repeat without end. The tree is not walked, because the box comparisons are false for a
        // NaN.
        ASSERT_EQ(buildOctree(pool, points.data(), 0, 1200, &root), S_OK);
        ASSERT_NE(root, nullptr);
        EXPECT_EQ(root->count, 1200u);
    }
}

TEST(OctreeBuildTest, NoPointsNoNodeAndAllocationFailuresAreReported)
{
    OctreeNodePool pool;
    // Any pointer that is not null will do, and it is never followed. It shows that an empty input
    // sets the root to null.
    OctreeNode* root = reinterpret_cast<OctreeNode*>(&pool);
    EXPECT_EQ(buildOctree(pool, nullptr, 0, 0, &root), S_OK);
    EXPECT_EQ(root, nullptr);
    EXPECT_EQ(pool.nodeCount(), 0u);

    std::vector<IndexedPoint> points = randomCloud(3000, 5);
    // Fails the first allocation, then the second, so an error is also met after part of the work
    // has been done. The points are made beforehand and are not affected.
    for (int after : {0, 1}) {
        OctreeNodePool failing;
        vm::testing::FailAllocations fail(after);
        EXPECT_EQ(buildOctree(failing, points.data(), 0, 3000, &root), E_OUTOFMEMORY) << after;
    }
}

TEST(OctreeBuildTest, PoolGrowsBlockByBlock)
{
    OctreeNodePool pool;
    std::vector<OctreeNode*> nodes;
    // Two full blocks and three nodes more, so a third block has to be added.
    for (std::uint32_t i = 0; i < OctreeNodePool::kBlockNodes * 2 + 3; ++i) {
        OctreeNode* node = nullptr;
        ASSERT_EQ(pool.takeNode(&node), S_OK);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(node) % 16, 0u);
        // A mark to read back through the old pointer once later blocks exist.
        node->count = i;
        nodes.push_back(node);
    }
    EXPECT_EQ(pool.nodeCount(), OctreeNodePool::kBlockNodes * 2 + 3);
    // Earlier nodes stay where they were as blocks are added.
    for (std::uint32_t i = 0; i < nodes.size(); ++i)
        ASSERT_EQ(nodes[i]->count, i);
    // A full pool that cannot add a block refuses the next node.
    OctreeNodePool full;
    OctreeNode* node = nullptr;
    for (std::uint32_t i = 0; i < OctreeNodePool::kBlockNodes; ++i)
        ASSERT_EQ(full.takeNode(&node), S_OK);
    // Set after the block is filled, so the refusal comes from the attempt to add a second one.
    vm::testing::FailAllocations fail(0);
    EXPECT_EQ(full.takeNode(&node), E_OUTOFMEMORY);
}

// A pick-space matrix for row vectors: X = x - 10, Y = y + 5, Z = z and
// W = 1 (orthographic), or W = z with X and Y scaled by 100 (perspective).
void pickMatrix(bool perspective, float m[16])
{
    for (int i = 0; i < 16; ++i)
        m[i] = 0.0f;
    if (perspective) {
        // With row vectors the last column yields W: m[11] carries z into it, and m[15] stays 0,
        // so W is z alone.
        m[0] = 100.0f;
        m[5] = 100.0f;
        m[10] = 1.0f;
        m[11] = 1.0f;
    } else {
        m[0] = m[5] = m[10] = m[15] = 1.0f;
        m[12] = -10.0f;
        m[13] = 5.0f;
    }
}

TEST(PickWindowTest, BoxesAgainstTheSixPlanes)
{
    struct Case {
        bool perspective;
        float min[3];
        float max[3];
        bool touches;
    };
    // Orthographic window: x in (10 - 4, 10 + 4), y in (-5 - 2, -5 + 2),
    // z in (1, 50). Perspective: x / z and y / z within 4 and 2 hundredths.
    const Case cases[] = {
        {false, {9, -6, 2}, {11, -4, 3}, true}, // inside
        {false, {0, -6, 2}, {20, -4, 3}, true}, // straddles both x planes
        {false, {14.5f, -6, 2}, {15, -4, 3}, false}, // right of x max
        {false, {0, -6, 2}, {5.5f, -4, 3}, false}, // left of x min
        {false, {9, -9, 2}, {11, -7.5f, 3}, false}, // below y min
        {false, {9, -2.5f, 2}, {11, 0, 3}, false}, // above y max
        {false, {9, -6, 0}, {11, -4, 0.5f}, false}, // nearer than depth min
        {false, {9, -6, 60}, {11, -4, 70}, false}, // beyond depth max
        {false, {9, -6, 0}, {11, -4, 1.5f}, true}, // reaches over depth min
        {true, {-0.1f, -0.1f, 10}, {0.1f, 0.1f, 11}, true},
        {true, {0.5f, -0.1f, 10}, {0.6f, 0.1f, 11}, false}, // x / z above 0.04
        {true, {0.5f, -0.1f, 20}, {0.6f, 0.1f, 21}, true}, // the same x, deeper
    };
    for (const Case& c : cases) {
        float m[16];
        pickMatrix(c.perspective, m);
        // The bounds are the three minima, then the three maxima. In the perspective cases x = 0.5
        // gives X = 50, against a limit of 4 * z: 44 at z = 11 is too little, 80 at z = 20 is
        // enough.
        const PickWindowPlanes window = makeWindowPlanes(m, -4, -2, 1, 4, 2, 50);
        EXPECT_EQ(boxTouchesWindow(c.min, c.max, window), c.touches)
            << c.perspective << " " << c.min[0] << " " << c.min[1] << " " << c.min[2];
    }
}

TEST(PickWindowTest, PlanesAreTheClipInequalities)
{
    float m[16];
    pickMatrix(true, m);
    // Four different side bounds, so that two swapped planes would not cancel out.
    const PickWindowPlanes window = makeWindowPlanes(m, -3, -2, 1, 4, 5, 40);
    std::mt19937 random(1);
    std::uniform_real_distribution<float> coordinate(-1.0f, 1.0f);
    for (int i = 0; i < 200; ++i) {
        // Depths run from 0 to 40, and so cover points on both sides of the near bound.
        const float p[3] = {coordinate(random), coordinate(random), 20.0f * coordinate(random) + 20.0f};
        const float X = 100.0f * p[0], Y = 100.0f * p[1], Z = p[2], W = p[2];
        // The side bounds are multiplied by W, which avoids a division: X / W >= -3 becomes X + 3
        // * W >= 0. Depth is compared with Z directly. A value is negative when the point is
        // outside that plane.
        const float expected[2][3] = {{X + 3 * W, Y + 2 * W, Z - 1}, {4 * W - X, 5 * W - Y, 40 - Z}};
        for (int g = 0; g < 2; ++g)
            for (int lane = 0; lane < 3; ++lane) {
                // The first index picks minimum or maximum, the second the factor for x, y, z or
                // the constant, and the third the axis. The values must match unscaled, so the
                // planes are not normalised.
                const float value = p[0] * window.planes[g][0][lane] + p[1] * window.planes[g][1][lane] +
                                    p[2] * window.planes[g][2][lane] + window.planes[g][3][lane];
                ASSERT_NEAR(value, expected[g][lane], 1e-3f) << g << lane;
            }
    }
}

} // namespace
} // namespace vm
