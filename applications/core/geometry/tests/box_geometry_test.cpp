/*
 * Checks the box tables, overlap tests, point depths and selection routines against small cases
 * whose answers can be worked out by hand, plus seeded random data for the selection. The helpers
 * box and cube build matrices in the layout the overlap tests read, with half-axes in rows 0 to 2
 * and the centre in row 3. Many comparisons are exact because the inputs were chosen to be
 * representable in floating point.
 */
#include "applications/core/geometry/box_tables.h"
#include "applications/core/geometry/overlap_tests.h"
#include "applications/core/geometry/point_depths.h"
#include "applications/core/geometry/value_selection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <set>
#include <vector>

namespace vm {
namespace {

// Determinant of the upper-left 3 x 3 part; a pure rotation gives +1 and a mirrored frame -1.
float det3(const Matrix4f& m)
{
    return m(0, 0) * (m(1, 1) * m(2, 2) - m(1, 2) * m(2, 1)) - m(0, 1) * (m(1, 0) * m(2, 2) - m(1, 2) * m(2, 0)) +
           m(0, 2) * (m(1, 0) * m(2, 1) - m(1, 1) * m(2, 0));
}

Matrix4f box(Vector4f a0, Vector4f a1, Vector4f a2, Vector4f centre)
{
    Matrix4f m;
    m.setRow(0, a0);
    m.setRow(1, a1);
    m.setRow(2, a2);
    m.setRow(3, centre);
    return m;
}

// The half-axes have length 1, so the cube is 2 wide; the angle is in radians.
Matrix4f cube(float cx, float cy, float cz, float angleAboutZ = 0.0f)
{
    const float c = std::cos(angleAboutZ), s = std::sin(angleAboutZ);
    return box({c, s, 0, 0}, {-s, c, 0, 0}, {0, 0, 1, 0}, {cx, cy, cz, 1});
}

TEST(BoxTables, FaceFramesAreRightHandedWithOutwardNormals)
{
    BoxTables tables;
    EXPECT_EQ(&initBoxTables(tables), &tables);
    for (std::uint32_t f = 0; f < 6; ++f) {
        const Matrix4f& m = tables.faceFrames[f];
        EXPECT_EQ(det3(m), 1.0f) << f;
        // A face code holds the axis in f / 2 and a negative direction in its low bit: code 3 is
        // axis 1 with sign -1, so row 2 of its frame must be (0, -1, 0).
        const std::uint32_t axis = f / 2;
        const float sign = (f & 1u) ? -1.0f : 1.0f;
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(m(2, c), c == static_cast<int>(axis) ? sign : 0.0f) << f;
        EXPECT_EQ(m.row(3).x, 0.0f);
        EXPECT_EQ(m.row(3).w, 1.0f);
        EXPECT_EQ(tables.axisOfCode[f], axis);
        EXPECT_EQ(tables.signOfCode[f], sign);
    }
}

TEST(BoxTables, OrientationsAreTheTwentyFourRotations)
{
    BoxTables tables;
    initBoxTables(tables);
    // The distinct lengths 1, 2, 3 show which source axis ended up in each row.
    const Matrix4f scaled = box({1, 0, 0, 0}, {0, 2, 0, 0}, {0, 0, 3, 0}, {7, 8, 9, 1});
    std::set<std::vector<float>> seen;
    for (std::uint32_t k = 0; k < 24; ++k) {
        Matrix4f m;
        orientBoxMatrix(tables, k, Matrix4f::identity(), m);
        EXPECT_EQ(det3(m), 1.0f) << k;
        // The first 12 floats are rows 0 to 2; the set drops repeats, so its final size proves
        // that all the orientations differ. There are 48 signed axis permutations, and the half
        // with determinant +1 are the 24 rotations.
        seen.insert(std::vector<float>(m.m, m.m + 12));
        // Rows of a real box move with their lengths; the centre stays.
        orientBoxMatrix(tables, k, scaled, m);
        const std::uint32_t* codes = tables.orientations[k];
        for (int r = 0; r < 3; ++r) {
            const Vector4f row = m.row(r);
            // Each row has a single non-zero component, so the sum is its signed length. Codes 4
            // and 5 both mean axis 2 and must show length 3.
            EXPECT_EQ(std::fabs(row.x + row.y + row.z), static_cast<float>(codes[r] / 2 + 1)) << k;
        }
        EXPECT_EQ(m(3, 0), 7.0f);
    }
    EXPECT_EQ(seen.size(), 24u);
    // Orientation 0 has to return the matrix unchanged.
    Matrix4f first;
    orientBoxMatrix(tables, 0, scaled, first);
    EXPECT_TRUE(std::equal(first.m, first.m + 16, scaled.m));
}

TEST(OverlapTests, Rectangles)
{
    struct Case {
        IntRect a, b;
        bool overlap;
    };
    // In the band case no corner of either rectangle lies inside the other, so a test that looked
    // only at corners would miss it.
    const Case cases[] = {
        {{0, 0, 10, 10}, {10, 10, 20, 20}, true},  // shared corner
        {{0, 0, 10, 10}, {11, 0, 20, 10}, false},  // one column apart
        {{0, 0, 10, 10}, {-5, -5, 15, 15}, true},  // b contains a
        {{0, 0, 10, 10}, {2, 2, 3, 3}, true},      // a contains b
        {{0, 0, 10, 10}, {0, 11, 10, 20}, false},  // below
        {{0, 0, 10, 10}, {-9, -9, -1, 5}, false},  // left of it
        {{0, 0, 10, 10}, {-5, 4, 15, 6}, true},    // a band across
    };
    for (const Case& c : cases) {
        EXPECT_EQ(rectsOverlap(c.a, c.b), c.overlap)
            << c.b.left << "," << c.b.top << "," << c.b.right << "," << c.b.bottom;
    }
}

TEST(OverlapTests, AxisSeparatesBoxesAtTheEpsilon)
{
    const Matrix4f a = box({0.5f, 0, 0, 0}, {0, 0.5f, 0, 0}, {0, 0, 0.5f, 0}, {0, 0, 0, 1});
    const Vector4f axis = {1, 0, 0, 0};
    // The half-axes add up to 1 along x; a gap counts only above
    // 1.1920929e-7, which is exactly the step from 1 to the next float.
    const float justAbove = std::nextafter(1.0f, 2.0f);
    // The gaps are 0, then exactly the epsilon, then twice the epsilon; only the last one exceeds
    // it.
    EXPECT_FALSE(axisSeparatesBoxes(axis, a, a, {1.0f, 0, 0, 0}));
    EXPECT_FALSE(axisSeparatesBoxes(axis, a, a, {justAbove, 0, 0, 0}));
    EXPECT_TRUE(axisSeparatesBoxes(axis, a, a, {std::nextafter(justAbove, 2.0f), 0, 0, 0}));
    // A negative offset must separate as well: |-1.5| - 1 leaves a gap of 0.5.
    EXPECT_TRUE(axisSeparatesBoxes(axis, a, a, {-1.5f, 0, 0, 0}));
    const float nan = std::nanf("");
    EXPECT_TRUE(axisSeparatesBoxes({nan, 0, 0, 0}, a, a, {0, 0, 0, 0}));
}

TEST(OverlapTests, OrientedBoxes)
{
    const float quarter = std::atan(1.0f); // 45 degrees
    struct Case {
        float dx;
        float angle;
        bool overlap;
    };
    // Two unturned cubes reach 1 + 1 = 2 along x. Turned by 45 degrees, the second reaches 1.414,
    // so the limit moves to 2.414: 2.3 still meets and 2.5 does not.
    const Case cases[] = {
        {2.5f, 0, false}, {1.5f, 0, true}, {2.3f, quarter, true}, {2.5f, quarter, false}, {0.0f, quarter, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(orientedBoxesOverlap(cube(0, 0, 0), cube(c.dx, 0, 0, c.angle)), c.overlap) << c.dx;
        // Swapping the boxes must not change the answer.
        EXPECT_EQ(orientedBoxesOverlap(cube(c.dx, 0, 0, c.angle), cube(0, 0, 0)), c.overlap) << c.dx;
    }
}

// Two thin sticks crossing askew are kept apart only by the axis across both
// sticks (the cross product of their long axes), at any scale.
TEST(OverlapTests, EdgeAxisSeparatesAtEveryScale)
{
    const float r = 1.0f / std::sqrt(2.0f);
    // At scale 1e-3 the raw long axes have a cross product of length 4e-6, whose square, 1.6e-11,
    // is below the epsilon. The pair would pass for parallel unless the axes were normalised
    // first.
    for (const float scale : {1.0f, 1e-3f}) {
        for (const float gap : {0.3f, 0.25f}) {
            const Matrix4f a = box({2 * scale, 0, 0, 0}, {0, 0.1f * scale, 0, 0}, {0, 0, 0.1f * scale, 0}, {0, 0, 0, 1});
            // Long axis along (0, 1, 1); the thin axes turned 45 degrees about it.
            const Vector4f t1 = {0.1f * scale * r, -0.1f * scale * r * r, 0.1f * scale * r * r, 0};
            const Vector4f t2 = {-0.1f * scale * r, -0.1f * scale * r * r, 0.1f * scale * r * r, 0};
            const Matrix4f b = box({0, 2 * scale * r, 2 * scale * r, 0}, t1, t2, {0, -gap * scale * r, gap * scale * r, 1});
            // Across both sticks each one reaches 0.1414 times the scale, 0.2828 together, so a
            // gap of 0.3 separates them and 0.25 does not.
            EXPECT_EQ(orientedBoxesOverlap(a, b), gap < 0.28f) << scale << " " << gap;
        }
    }
}

TEST(OverlapTests, FlatBoxesStillMeet)
{
    // A face (one half-axis zero) lying inside a cube, and parallel faces.
    const Matrix4f face = box({0.5f, 0, 0, 0}, {0, 0.5f, 0, 0}, {0, 0, 0, 0}, {0, 0, 0.5f, 1});
    EXPECT_TRUE(orientedBoxesOverlap(cube(0, 0, 0), face));
    // Both third half-axes are zero, so the z direction comes from crossing an x edge with a y
    // edge. Along it the centres are 2.5 apart and neither face has any reach.
    const Matrix4f far = box({0.5f, 0, 0, 0}, {0, 0.5f, 0, 0}, {0, 0, 0, 0}, {0, 0, 3, 1});
    EXPECT_FALSE(orientedBoxesOverlap(face, far));
}

TEST(PointDepths, DividesByWExceptZero)
{
    const HomogeneousPoint points[] = {{1, 2, 3, 1}, {2, 4, 6, 2}, {1, 2, 3, 0}, {9, 9, 9, 1}, {-1, 0.5, 4, -0.5}};
    // Point 3 is left out and others repeat, which shows that depths follow the index list and not
    // the point array.
    const std::uint32_t indices[] = {0, 1, 2, 4, 4, 2};
    const Vector3 d = {0.5, -1, 2};
    float depths[6] = {};
    EXPECT_EQ(projectPointsOnDirection(d, points, indices, 6, depths), 6u);
    EXPECT_EQ(depths[0], 4.5f); // 0.5 - 2 + 6
    EXPECT_EQ(depths[1], 4.5f);
    EXPECT_EQ(depths[2], 4.5f);
    EXPECT_EQ(depths[3], -14.0f); // (-0.5 - 0.5 + 8) / -0.5
    EXPECT_EQ(depths[4], -14.0f);
    EXPECT_EQ(depths[5], 4.5f);
}

TEST(ValueSelection, SelectsTheKthSmallest)
{
    // The fixed seed makes a failure repeatable.
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> small(0, 9);
    for (const std::uint64_t n : {1u, 2u, 3u, 7u, 64u, 101u}) {
        std::vector<float> values(n);
        for (float& v : values)
            v = static_cast<float>(small(rng)); // many repeats
        std::vector<float> sorted = values;
        std::sort(sorted.begin(), sorted.end());
        // Ranks count from 1, hence sorted[k - 1].
        for (std::uint64_t k = 1; k <= n; ++k) {
            // Selection reorders its input, so each rank starts from a fresh copy.
            std::vector<float> work = values;
            const float* kth = selectNthFloat(k, work.data(), n);
            ASSERT_GE(kth, work.data());
            ASSERT_LT(kth, work.data() + n);
            EXPECT_EQ(*kth, sorted[k - 1]) << n << " " << k;
            // Beyond the value itself, the array must be split around the result: nothing larger
            // before it, nothing smaller after it.
            for (const float* p = work.data(); p < kth; ++p)
                EXPECT_LE(*p, *kth);
            for (const float* p = kth + 1; p < work.data() + n; ++p)
                EXPECT_GE(*p, *kth);
            // Has to come last, since sorting destroys the arrangement that kth points into.
            std::sort(work.begin(), work.end());
            EXPECT_EQ(work, sorted); // only reordered
        }
    }
}

TEST(ValueSelection, EdgeRanks)
{
    std::vector<float> values = {4, 8, 1, 9, 3};
    // The calls share one array that each may reorder; the answers depend only on which values it
    // holds.
    EXPECT_EQ(*selectNthFloat(1, values.data(), 5), 1.0f);
    EXPECT_EQ(*selectNthFloat(5, values.data(), 5), 9.0f);
    // A rank above the count answers the largest, never a place past the end.
    EXPECT_EQ(*selectNthFloat(6, values.data(), 5), 9.0f);
    // Rank 0 is checked by address: the answer is the start of the array, whatever value is there.
    EXPECT_EQ(selectNthFloat(0, values.data(), 5), values.data());
    std::vector<float> same(9, 2.5f);
    const float* p = selectNthFloat(5, same.data(), 9);
    EXPECT_EQ(*p, 2.5f);
    float one = 3;
    EXPECT_EQ(selectNthFloat(1, &one, 1), &one);
}

TEST(ValueSelection, HeapSortIndices)
{
    const std::uint32_t keys[] = {5, 1, 3};
    std::uint32_t indices[3];
    heapSortIndices(keys, indices, 3);
    EXPECT_EQ(std::vector<std::uint32_t>(indices, indices + 3), (std::vector<std::uint32_t>{1, 2, 0}));

    // The keys with the top bit set would sort first if they were compared as signed numbers.
    const std::uint32_t many[] = {0xFFFFFFFFu, 2, 2, 0, 7, 2, 0x80000000u};
    std::uint32_t order[7];
    heapSortIndices(many, order, 7);
    // The three keys equal to 2 may come out in any order, so only the key order is checked here,
    // and then that each index occurs once.
    for (int i = 1; i < 7; ++i)
        EXPECT_LE(many[order[i - 1]], many[order[i]]);
    std::vector<std::uint32_t> all(order, order + 7);
    std::sort(all.begin(), all.end());
    EXPECT_EQ(all, (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5, 6}));
}

} // namespace
} // namespace vm
