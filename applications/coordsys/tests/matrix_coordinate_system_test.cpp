/*
 * Checks a matrix-backed coordinate system, the free matrix helpers and the rounded export origin.
 * A row-major 4x4 matrix takes common-frame points to system coordinates in
 * transformPointsFromCommon, and its inverse serves transformPoints, so a matrix without a usable
 * inverse has to be refused at creation. Points are packed triples overwritten in place, which
 * lets the tests chain both directions and compare with the start.
 */
#include "applications/coordsys/matrix_coordinate_system.h"

#include <gtest/gtest.h>

#include <cmath>

namespace vm::coordsys {
namespace {

TEST(MatrixCoordinateSystemTest, MapsWithTheInverseIntoTheCommonFrameAndBackWithTheMatrix)
{
    // Scale 2, a quarter turn about z, a shift.
    const double m[16] = {0, -2, 0, 1, 2, 0, 0, 2, 0, 0, 2, 3, 0, 0, 0, 1};
    Holder<ICoordinateSystem> system;
    ASSERT_EQ(S_OK, createMatrixCoordinateSystem(system.put(), m));
    double p[6] = {1, 0, 0, 3, 4, 5};
    // The rows of m give x' = -2y + 1, y' = 2x + 2, z' = 2z + 3, so (1, 0, 0) becomes (1, 4, 3).
    // The inverse would give (-1, 0, -1.5) instead.
    ASSERT_EQ(S_OK, system->transformPointsFromCommon(2, p));
    EXPECT_DOUBLE_EQ(1, p[0]);
    EXPECT_DOUBLE_EQ(4, p[1]);
    EXPECT_DOUBLE_EQ(3, p[2]);
    ASSERT_EQ(S_OK, system->transformPoints(2, p));
    const double back[6] = {1, 0, 0, 3, 4, 5};
    for (int i = 0; i < 6; ++i)
        EXPECT_NEAR(back[i], p[i], 1e-12);
    bool geographic = true;
    ASSERT_EQ(S_OK, system->isGeographic(&geographic));
    EXPECT_FALSE(geographic);
}

TEST(MatrixCoordinateSystemTest, SingularMatricesAreRefusedAndVanishingWMarksThePoint)
{
    const double singular[16] = {1, 2, 3, 0, 2, 4, 6, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    Holder<ICoordinateSystem> system;
    EXPECT_EQ(E_INVALIDARG, createMatrixCoordinateSystem(system.put(), singular));
    EXPECT_FALSE(system);
    // NaN compares false with everything, so a check that only asks whether the determinant is too
    // small would miss it.
    const double nan[16] = {NAN, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    EXPECT_EQ(E_INVALIDARG, createMatrixCoordinateSystem(system.put(), nan));

    // w = x: the point x = 0 has no image.
    const double projective[16] = {0, 0, 0, 1, 0, 1, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0};
    // The second point has w = 2 and becomes (1, 4, 6) / 2; the first, with w = 0, must not
    // disturb it.
    double p[6] = {0, 5, 6, 2, 4, 6};
    mapPointsProjective(projective, 2, p);
    EXPECT_TRUE(std::isinf(p[0]) && p[0] > 0);
    EXPECT_DOUBLE_EQ(0.5, p[3]);
    EXPECT_DOUBLE_EQ(2, p[4]);
    EXPECT_DOUBLE_EQ(3, p[5]);
}

// The dependent projective row is 0.1 times the sum of the other three, although the linear part
// is the identity, so all four rows have to be judged together. The swap is the reverse: its
// linear part has a zero row, yet the whole matrix is invertible.
TEST(MatrixCoordinateSystemTest, NearlyDependentRowsAreRefusedWhateverTheScaleOfTheFrame)
{
    // Rounding leaves the determinant of dependent rows a little off zero
    // (-3.1e-15 for the equal rows), which must not pass as an inverse.
    struct Case {
        const char* name;
        double m[16];
        bool accepted;
    } cases[] = {
        {"rows 2 and 3 of the linear part equal",
         {3.1, -0.5, -0.4, -5.5, -2.4, 4.8, 1.1, 9.8, -2.4, 4.8, 1.1, -3.1, 0, 0, 0, 1},
         false},
        {"row 3 a multiple of row 1 but for 1e-15",
         {0.3, 0.7, 0.1, 0, 1, 2, 3, 0, 0.9, 2.1, 0.3 + 1e-15, 0, 0, 0, 0, 1},
         false},
        {"a projective row dependent on the others", {1, 0, 0, 2, 0, 1, 0, 3, 0, 0, 1, 0, 0.1, 0.1, 0.1, 0.5}, false},
        // A frame far from the common origin: the offset must not count.
        {"a turn about z around an earth-centred point",
         {0.6, -0.8, 0, 4177800.0, 0.8, 0.6, 0, 855300.0, 0, 0, 1, 4727700.0, 0, 0, 0, 1},
         true},
        // A thousandth in x, a million in z: the units must not count.
        {"very different scales per axis", {1e-3, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1e6, 0, 0, 0, 0, 1}, true},
        {"w = x (a swap with the projective row)", {0, 0, 0, 1, 0, 1, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0}, true},
    };
    // With a valid inner system, c.m is the only reason for the composed creation to fail.
    const double identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    Holder<ICoordinateSystem> inner;
    ASSERT_EQ(S_OK, createMatrixCoordinateSystem(inner.put(), identity));
    for (const Case& c : cases) {
        Holder<ICoordinateSystem> system;
        const HRESULT hr = createMatrixCoordinateSystem(system.put(), c.m);
        if (!c.accepted) {
            EXPECT_EQ(E_INVALIDARG, hr) << c.name;
            EXPECT_FALSE(system) << c.name;
            // The composed system takes its matrix through the same test.
            Holder<ICoordinateSystem> composed;
            EXPECT_EQ(E_INVALIDARG, createComposedCoordinateSystem(composed.put(), inner.get(), c.m)) << c.name;
            continue;
        }
        ASSERT_EQ(S_OK, hr) << c.name;
        // x = 2 keeps w away from zero in the swap case, where (2, 3, 5) goes to (0.5, 1.5, 2.5)
        // and back.
        double p[3] = {2, 3, 5};
        ASSERT_EQ(S_OK, system->transformPoints(1, p));
        ASSERT_EQ(S_OK, system->transformPointsFromCommon(1, p));
        // Within a few ulps of the largest entry (the far offset).
        EXPECT_NEAR(2, p[0], 1e-8) << c.name;
        EXPECT_NEAR(3, p[1], 1e-8) << c.name;
        EXPECT_NEAR(5, p[2], 1e-8) << c.name;
    }
}

TEST(MatrixCoordinateSystemTest, MatrixHelpersMultiplyFromTheRight)
{
    double m[16] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1};
    const double t[3] = {1, 2, 3};
    // The helper called last acts on a point first: (0, 0, 1) is scaled to (0, 0, 10), shifted to
    // (1, 2, 13), then doubled by the original matrix.
    translateMatrix(m, t);
    scaleMatrix(m, 1, 1, 10);
    double p[3] = {0, 0, 1};
    mapPointsProjective(m, 1, p);
    EXPECT_DOUBLE_EQ(2, p[0]); // 2 * (0 + 1)
    EXPECT_DOUBLE_EQ(4, p[1]); // 2 * (0 + 2)
    EXPECT_DOUBLE_EQ(26, p[2]); // 2 * (10 + 3)
    // This does not cancel the earlier shift, because the scale stands between them: 0.3 - 3 =
    // -2.7, then -27, -24 and finally -48.
    translateMatrixBack(m, t);
    double q[3] = {1, 2, 0.3};
    mapPointsProjective(m, 1, q);
    EXPECT_NEAR(2, q[0], 1e-12);
    EXPECT_NEAR(4, q[1], 1e-12);
    EXPECT_NEAR(-48, q[2], 1e-12); // 2 * (10 * (0.3 - 3) + 3)
}

} // namespace
} // namespace vm::coordsys

namespace vm::coordsys {
namespace {

TEST(ExportFrameOriginTest, RoundsProjectedCoordinatesAndIsZeroForGeographicSystems)
{
    // A point near Munich in the common frame.
    const double munich[3] = {4177800.0, 855300.0, 4727700.0};
    struct Case {
        const char* definition;
        bool zero;
    } cases[] = {{"+proj=utm +zone=32 +datum=WGS84 +units=m +no_defs", false},
                 {"+proj=longlat +datum=WGS84 +no_defs", true}};
    for (const Case& c : cases) {
        Holder<ICoordinateSystem> system;
        ASSERT_EQ(S_OK, CreateCoordinateSystem(c.definition, system.put())) << c.definition;
        // Starting at -1 proves that the geographic case writes its zeros rather than leaving the
        // array alone.
        double o[3] = {-1, -1, -1};
        ASSERT_EQ(S_OK, exportFrameOrigin(system.get(), munich, 100000.0, o)) << c.definition;
        if (c.zero) {
            EXPECT_EQ(0.0, o[0]);
            EXPECT_EQ(0.0, o[1]);
            EXPECT_EQ(0.0, o[2]);
            continue;
        }
        double p[3] = {munich[0], munich[1], munich[2]};
        ASSERT_EQ(S_OK, system->transformPointsFromCommon(1, p));
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(0.0, std::fmod(o[k], 100000.0)) << k;
            // Rounding to the nearest multiple is off by at most half a unit; truncation could be
            // off by nearly 100000.
            EXPECT_LE(std::fabs(p[k] - o[k]), 50000.0) << k;
        }
        EXPECT_GT(o[1], 5000000.0); // a northing, not zero
    }
}

TEST(ExportFrameOriginTest, RefusesBadUnitsAndPointsTheSystemCannotExpress)
{
    Holder<ICoordinateSystem> system;
    ASSERT_EQ(S_OK, CreateCoordinateSystem("+proj=utm +zone=32 +datum=WGS84 +units=m +no_defs", system.put()));
    const double origin[3] = {4177800.0, 855300.0, 4727700.0};
    double o[3];
    EXPECT_EQ(E_INVALIDARG, exportFrameOrigin(system.get(), origin, 0.0, o));
    EXPECT_EQ(E_INVALIDARG, exportFrameOrigin(system.get(), origin, -1.0, o));
    EXPECT_EQ(E_POINTER, exportFrameOrigin(nullptr, origin, 1.0, o));
    // The arguments are well formed here and only the mapping has no result, hence E_FAIL and not
    // E_INVALIDARG.
    const double nowhere[3] = {std::nan(""), 0, 0};
    EXPECT_EQ(E_FAIL, exportFrameOrigin(system.get(), nowhere, 100000.0, o));
}

} // namespace
} // namespace vm::coordsys
