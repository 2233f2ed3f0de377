/*
 * Checks how part vertices travel from a system's coordinates into a rotated work frame, with
 * matrix systems for hand-worked values and a UTM system for real curvature. createPartTransformer
 * takes the part's centre and box, reports the centre's place in the work frame as a double
 * offset, and makes a transformer whose float results are relative to that offset. The transformer
 * also holds a lattice of transformed box points, from which the tests derive bounds. Both
 * creation and transformArray must refuse points that have no image.
 */
#include "applications/coordsys/part_transformer.h"

#include "applications/coordsys/matrix_coordinate_system.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <random>
#include <vector>

namespace vm::coordsys {
namespace {

// A quarter turn about z of the work frame.
constexpr double kQuarterTurn[9] = {0, 1, 0, -1, 0, 0, 0, 0, 1};

TEST(PartTransformerTest, PointsGoThroughTheSystemIntoTheWorkFrameAroundTheOffset)
{
    // The system's coordinates are twice the common frame's, shifted by
    // (10, 20, 30): common = (s - shift) / 2.
    const double m[16] = {2, 0, 0, 10, 0, 2, 0, 20, 0, 0, 2, 30, 0, 0, 0, 1};
    Holder<ICoordinateSystem> system;
    ASSERT_EQ(S_OK, createMatrixCoordinateSystem(system.put(), m));
    const double origin[3] = {100, 200, 300};
    const double centre[3] = {1010, 2020, 3030}; // common (500, 1000, 1500)
    const float lo[3] = {-4, -2, -1}, hi[3] = {4, 2, 1};
    double offset[3] = {};
    Holder<IPartTransformer> t;
    // kQuarterTurn is read by rows, x' = y and y' = -x, so (400, 800, 1200) lands on (800, -400,
    // 1200).
    ASSERT_EQ(S_OK, createPartTransformer(system.get(), origin, centre, 100000, lo, hi, kQuarterTurn, offset, t.put()));
    // rotation (common - origin) = rotation (400, 800, 1200).
    EXPECT_DOUBLE_EQ(800, offset[0]);
    EXPECT_DOUBLE_EQ(-400, offset[1]);
    EXPECT_DOUBLE_EQ(1200, offset[2]);

    // Points are four floats apart and the fourth is no coordinate: 7 and 9 must come through
    // unchanged. The second point, (-8, 0, 0), halves to (-4, 0, 0) and turns to (0, 4, 0).
    float points[8] = {2, 4, 6, 7, -8, 0, 0, 9};
    ASSERT_EQ(S_OK, t->transformArray(2, points));
    // (2, 4, 6) relative to C is (1, 2, 3) in the common frame: rotated (2, -1, 3).
    const float expected[8] = {2, -1, 3, 7, 0, 4, 0, 9};
    for (int k = 0; k < 8; ++k)
        EXPECT_FLOAT_EQ(expected[k], points[k]) << k;

    // The list is a lattice of at most the limit, its corners the box's.
    const std::uint32_t n = t->getPointListCount();
    // 46 points per axis is the most that fits: 46^3 = 97336, while 47^3 = 103823 exceeds the
    // limit of 100000.
    EXPECT_EQ(46u * 46u * 46u, n);
    float mn[3] = {FLT_MAX, FLT_MAX, FLT_MAX}, mx[3] = {-FLT_MAX, -FLT_MAX, -FLT_MAX};
    for (std::uint32_t i = 0; i < n; ++i)
        for (int a = 0; a < 3; ++a) {
            mn[a] = std::min(mn[a], t->getPointList()[i * 4 + a]);
            mx[a] = std::max(mx[a], t->getPointList()[i * 4 + a]);
        }
    // The box halved and turned: x from y, y from -x.
    EXPECT_FLOAT_EQ(-1, mn[0]);
    EXPECT_FLOAT_EQ(1, mx[0]);
    EXPECT_FLOAT_EQ(-2, mn[1]);
    EXPECT_FLOAT_EQ(2, mx[1]);
    EXPECT_FLOAT_EQ(-0.5, mn[2]);
    EXPECT_FLOAT_EQ(0.5, mx[2]);
}

TEST(PartTransformerTest, TheListBoundsABentBoxAndSmallLimitsKeepTheCorners)
{
    Holder<ICoordinateSystem> utm;
    ASSERT_EQ(S_OK, CreateCoordinateSystem("+proj=utm +zone=33 +datum=WGS84 +units=m +no_defs", utm.put()));
    const double identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    const double origin[3] = {0, 0, 0};
    const double centre[3] = {500000, 5070000, 200};
    // A part of 20 km: the earth's curvature bends its faces by tens of metres.
    const float lo[3] = {-10000, -10000, -50}, hi[3] = {10000, 10000, 50};
    // Limits below 8 still yield the eight corners. 27 is an exact cube, so a cube root rounded
    // down to 2 would show as 8 points.
    for (const std::uint32_t limit : {0u, 7u, 8u, 27u, 100000u}) {
        double offset[3] = {};
        Holder<IPartTransformer> t;
        ASSERT_EQ(S_OK, createPartTransformer(utm.get(), origin, centre, limit, lo, hi, identity, offset, t.put()));
        const std::uint32_t n = t->getPointListCount();
        EXPECT_EQ(limit >= 27 ? (limit >= 100000 ? 97336u : 27u) : 8u, n) << limit;

        // The same points straight through the system.
        std::mt19937 random(limit);
        std::uniform_real_distribution<float> unit(0, 1);
        std::vector<float> inside(400 * 4);
        for (float& v : inside)
            v = unit(random);
        for (std::size_t i = 0; i < 400; ++i)
            for (int a = 0; a < 3; ++a)
                inside[i * 4 + a] = lo[a] + (hi[a] - lo[a]) * inside[i * 4 + a];
        // Filled before transformArray overwrites inside, and in double because a float near
        // 5070000 moves in steps of 0.5.
        std::vector<double> direct(400 * 3);
        for (std::size_t i = 0; i < 400; ++i)
            for (int a = 0; a < 3; ++a)
                direct[i * 3 + a] = centre[a] + inside[i * 4 + a];
        ASSERT_EQ(S_OK, utm->transformPoints(400, direct.data()));
        ASSERT_EQ(S_OK, t->transformArray(400, inside.data()));
        float mn[3] = {FLT_MAX, FLT_MAX, FLT_MAX}, mx[3] = {-FLT_MAX, -FLT_MAX, -FLT_MAX};
        for (std::uint32_t i = 0; i < n; ++i)
            for (int a = 0; a < 3; ++a) {
                mn[a] = std::min(mn[a], t->getPointList()[i * 4 + a]);
                mx[a] = std::max(mx[a], t->getPointList()[i * 4 + a]);
            }
        for (std::size_t i = 0; i < 400; ++i)
            for (int a = 0; a < 3; ++a) {
                // Offset plus local result must give the absolute position. Local values reach
                // some 10 km, where floats step by about 0.001, so 0.01 leaves room for rounding.
                EXPECT_NEAR(direct[i * 3 + a], offset[a] + inside[i * 4 + a], 0.01) << limit << " " << i;
                // The full lattice bounds every point of the bent box.
                if (n == 97336u) {
                    // Lattice points lie 20000 / 45, about 444 m, apart, and a curved face may
                    // bulge slightly past them in between, hence the margin of 1.
                    EXPECT_GE(inside[i * 4 + a], mn[a] - 1.0f);
                    EXPECT_LE(inside[i * 4 + a], mx[a] + 1.0f);
                }
            }
    }
}

TEST(PartTransformerTest, PointsTheSystemCannotExpressFailAndArgumentsAreChecked)
{
    // w = x: points with x = 0 have no image in the common frame.
    const double projective[16] = {0, 0, 0, 1, 0, 1, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0};
    Holder<ICoordinateSystem> system;
    ASSERT_EQ(S_OK, createMatrixCoordinateSystem(system.put(), projective));
    const double identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    const double origin[3] = {0, 0, 0};
    const double centre[3] = {5, 0, 0};
    const float lo[3] = {-1, -1, -1}, hi[3] = {1, 1, 1};
    double offset[3] = {};
    Holder<IPartTransformer> t;
    ASSERT_EQ(S_OK, createPartTransformer(system.get(), origin, centre, 8, lo, hi, identity, offset, t.put()));
    // Around the centre these are x = 6, which has an image, and x = 0, which has none.
    float points[8] = {1, 0, 0, 0, -5, 0, 0, 0};
    const std::vector<float> before(points, points + 8);
    EXPECT_EQ(E_FAIL, t->transformArray(2, points));
    // The good first point must keep its old value too: a failed call leaves no mix of old and new
    // coordinates.
    EXPECT_EQ(before, std::vector<float>(points, points + 8));
    EXPECT_EQ(E_POINTER, t->transformArray(1, nullptr));
    EXPECT_EQ(S_OK, t->transformArray(0, nullptr));

    // A box reaching x = 0 or a centre there has a point without image.
    const double onPlane[3] = {0, 0, 0};
    EXPECT_EQ(E_FAIL, createPartTransformer(system.get(), origin, onPlane, 8, lo, hi, identity, offset, t.put()));
    // 5 - 5 = 0 puts one face of the box, with its four corners, on the plane without image.
    const float wide[3] = {-5, -1, -1};
    EXPECT_EQ(E_FAIL, createPartTransformer(system.get(), origin, centre, 8, wide, hi, identity, offset, t.put()));
    // put() emptied the holder before the call, and a failed creation must leave it empty.
    EXPECT_FALSE(t);

    const float nan[3] = {NAN, 0, 0};
    EXPECT_EQ(E_INVALIDARG, createPartTransformer(system.get(), origin, centre, 8, nan, hi, identity, offset, t.put()));
    EXPECT_EQ(E_INVALIDARG, createPartTransformer(system.get(), origin, centre, 8, hi, lo, identity, offset, t.put()));
    // A null system counts as an invalid argument here, whereas the null outputs below give
    // E_POINTER.
    EXPECT_EQ(E_INVALIDARG, createPartTransformer(nullptr, origin, centre, 8, lo, hi, identity, offset, t.put()));
    EXPECT_EQ(E_POINTER, createPartTransformer(system.get(), origin, centre, 8, lo, hi, identity, nullptr, t.put()));
    EXPECT_EQ(E_POINTER, createPartTransformer(system.get(), origin, centre, 8, lo, hi, identity, offset, nullptr));
}

} // namespace
} // namespace vm::coordsys
