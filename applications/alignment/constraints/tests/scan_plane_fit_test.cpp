#include "applications/alignment/constraints/scan_plane_fit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace vm {
namespace {

constexpr double kViewSize = 1000.0;

TEST(SymmetricEigen, RotatedDiagonalGivesItsValuesAndAxes)
{
    const double a = 0.4;
    const Matrix3 r{{std::cos(a), -std::sin(a), 0, std::sin(a), std::cos(a), 0, 0, 0, 1}};
    const Matrix3 d{{5, 0, 0, 0, 2, 0, 0, 0, 0.5}};
    const Matrix3 c = productWithTransposed(product(r, d), r);
    double values[3];
    ASSERT_TRUE(symmetricEigenvalues3(c, values));
    EXPECT_NEAR(5.0, values[0], 1e-12);
    EXPECT_NEAR(2.0, values[1], 1e-12);
    EXPECT_NEAR(0.5, values[2], 1e-12);
    const Matrix3 v = symmetricEigenvectors3(c, values);
    // The first eigenvector is the rotated x axis, the last the z axis.
    EXPECT_NEAR(1.0, std::fabs(v.m[0] * std::cos(a) + v.m[1] * std::sin(a)), 1e-12);
    EXPECT_NEAR(1.0, std::fabs(v.m[8]), 1e-12);
}

TEST(SymmetricEigen, ZeroOrNonFiniteTraceIsRefused)
{
    double values[3] = {7, 7, 7};
    EXPECT_FALSE(symmetricEigenvalues3(Matrix3{}, values));
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE(symmetricEigenvalues3(Matrix3{{nan, 0, 0, 0, 1, 0, 0, 0, 1}}, values));
    EXPECT_EQ(7.0, values[0]);
}

// Scan points where the rays through pixels around (u, v) meet the plane
// n . P = c, P = depth (x/s, y/s, 1) in (X/s, Y/s, Z) terms.
ScanPointMoments planePoints(double u, double v, const double n[3], double c)
{
    ScanPointMoments moments;
    for (int i = -3; i <= 3; ++i) {
        for (int j = -3; j <= 3; ++j) {
            const double x = u + i, y = v + j;
            const double depth = c / (n[0] * x / kViewSize + n[1] * y / kViewSize + n[2]);
            const float point[4] = {float(x * depth), float(y * depth), float(depth), 0.0f};
            moments.addNear(point, u, v, kViewSize);
        }
    }
    return moments;
}

TEST(PlaneDepth, SlantedPlaneGivesTheDepthOfTheRay)
{
    const double n[3] = {-0.5, 0.2, 1.0};
    const double u = 300.0, v = -200.0;
    const ScanPointMoments moments = planePoints(u, v, n, 5.0);
    EXPECT_GE(moments.count, 25.0);
    const double expected = 5.0 / (n[0] * u / kViewSize + n[1] * v / kViewSize + n[2]);
    EXPECT_NEAR(expected, planeDepthAlongRay(moments, u, v, kViewSize), 1e-4);
}

TEST(PlaneDepth, PointsFarFromTheMeasurementAreLeftOut)
{
    ScanPointMoments moments;
    const float far[4] = {10.0f * 2.0f, 0.0f, 2.0f, 0.0f}; // projects to (10, 0)
    moments.addNear(far, 0.0, 0.0, kViewSize);
    EXPECT_EQ(0.0, moments.count);
}

// Cases without a usable plane: each must give depth 0, never an infinite
// or undefined value.
TEST(PlaneDepth, DegenerateNeighbourhoodsGiveZero)
{
    // Coincident points: zero covariance, zero trace.
    ScanPointMoments same;
    const float p[4] = {0.5f * 4.0f, 0.5f * 4.0f, 4.0f, 0.0f};
    for (int i = 0; i < 5; ++i)
        same.addNear(p, 0.5, 0.5, kViewSize);
    EXPECT_EQ(0.0, planeDepthAlongRay(same, 0.5, 0.5, kViewSize));

    // Two points: a line, no plane.
    ScanPointMoments two;
    const float a[4] = {0.0f, 0.0f, 3.0f, 0.0f};
    const float b[4] = {1.0f * 5.0f, 0.0f, 5.0f, 0.0f};
    two.addNear(a, 0.0, 0.0, kViewSize);
    two.addNear(b, 0.0, 0.0, kViewSize);
    EXPECT_EQ(0.0, planeDepthAlongRay(two, 0.0, 0.0, kViewSize));

    // A plane through the camera centre that holds the ray (normal x axis,
    // ray along z): the ray never meets it at one depth.
    ScanPointMoments edgeOn;
    for (int i = 0; i < 9; ++i) {
        const double z = 2.0 + i;
        const double y = (i % 3 - 1) * 2.0 * z; // pixels -2, 0, 2
        const float q[4] = {0.0f, float(y), float(z), 0.0f};
        edgeOn.addNear(q, 0.0, 0.0, kViewSize);
    }
    EXPECT_EQ(9.0, edgeOn.count);
    EXPECT_EQ(0.0, planeDepthAlongRay(edgeOn, 0.0, 0.0, kViewSize));

    // A plane behind the camera gives a negative depth.
    const double n[3] = {0.0, 0.0, 1.0};
    ScanPointMoments behind = planePoints(10.0, 10.0, n, -4.0);
    EXPECT_EQ(0.0, planeDepthAlongRay(behind, 10.0, 10.0, kViewSize));
}

TEST(PlaneDepth, PointsFillingAVolumeAreNoPlane)
{
    // Pixels -3..3 around (0, 0) at depths spread as widely as the lateral
    // extent of the window: no direction is much thinner than the others.
    ScanPointMoments moments;
    for (int i = -3; i <= 3; ++i)
        for (int j = -3; j <= 3; ++j)
            for (int k = 0; k < 3; ++k) {
                const double z = 5.0 + 0.015 * k;
                const float q[4] = {float(i * z), float(j * z), float(z), 0.0f};
                moments.addNear(q, 0.0, 0.0, kViewSize);
            }
    EXPECT_GT(moments.count, 100.0);
    EXPECT_EQ(0.0, planeDepthAlongRay(moments, 0.0, 0.0, kViewSize));
}

TEST(ScanCells, WindowIsClampedAndBadCellSizesAreRefused)
{
    ScanCellRange r{};
    ASSERT_TRUE(scanCellsAround(3.0, 47.0, 10.0, 10.0, 8, 5, &r));
    EXPECT_EQ(0, r.firstColumn);
    EXPECT_EQ(0, r.lastColumn);
    EXPECT_EQ(4, r.firstRow);
    EXPECT_EQ(4, r.lastRow);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    for (double bad : {0.0, -2.0, nan, inf})
        EXPECT_FALSE(scanCellsAround(3.0, 3.0, bad, 10.0, 8, 5, &r)) << bad;
    EXPECT_FALSE(scanCellsAround(3.0, 3.0, 10.0, 10.0, 0, 5, &r));
}

} // namespace
} // namespace vm
