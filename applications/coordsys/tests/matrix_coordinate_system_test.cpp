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
    const double nan[16] = {NAN, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    EXPECT_EQ(E_INVALIDARG, createMatrixCoordinateSystem(system.put(), nan));

    // w = x: the point x = 0 has no image.
    const double projective[16] = {0, 0, 0, 1, 0, 1, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0};
    double p[6] = {0, 5, 6, 2, 4, 6};
    mapPointsProjective(projective, 2, p);
    EXPECT_TRUE(std::isinf(p[0]) && p[0] > 0);
    EXPECT_DOUBLE_EQ(0.5, p[3]);
    EXPECT_DOUBLE_EQ(2, p[4]);
    EXPECT_DOUBLE_EQ(3, p[5]);
}

TEST(MatrixCoordinateSystemTest, MatrixHelpersMultiplyFromTheRight)
{
    double m[16] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1};
    const double t[3] = {1, 2, 3};
    translateMatrix(m, t);
    scaleMatrix(m, 1, 1, 10);
    double p[3] = {0, 0, 1};
    mapPointsProjective(m, 1, p);
    EXPECT_DOUBLE_EQ(2, p[0]); // 2 * (0 + 1)
    EXPECT_DOUBLE_EQ(4, p[1]); // 2 * (0 + 2)
    EXPECT_DOUBLE_EQ(26, p[2]); // 2 * (10 + 3)
    translateMatrixBack(m, t);
    double q[3] = {1, 2, 0.3};
    mapPointsProjective(m, 1, q);
    EXPECT_NEAR(2, q[0], 1e-12);
    EXPECT_NEAR(4, q[1], 1e-12);
    EXPECT_NEAR(-48, q[2], 1e-12); // 2 * (10 * (0.3 - 3) + 3)
}

} // namespace
} // namespace vm::coordsys
