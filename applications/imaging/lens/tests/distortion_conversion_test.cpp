/*
 * Tests lens model conversion in two stages: a grid of 49 matching undistorted and distorted
 * points is built from a source camera, then a fit recovers coefficients from those pairs. The two
 * fits take the halves in opposite order: the division fit reads distorted points first, the
 * radial fit undistorted points first, so swapping the arguments would fit the inverse mapping.
 * Round trips have to return the source coefficients. The other tests cover the in-place point
 * functions, the limit on the radius and unusable input.
 */
#include "applications/imaging/lens/distortion_conversion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vm {
namespace {

// Opposite corners of an image rectangle centred on the principal point (0, 0) that camera() sets.
// Seven points a side make the grid step 1/6.
constexpr double kLower[2] = {-0.5, -0.5};
constexpr double kUpper[2] = {0.5, 0.5};

// Fixes the principal point at 0, aspect at 1 and skew at 0, so only the focal length and the
// coefficients shape the grid.
CameraIntrinsics camera(double focal, double k1 = 0, double k2 = 0, double k3 = 0, double k4 = 0, double p1 = 0,
                        double p2 = 0)
{
    return {focal, 0.0, 0.0, 1.0, 0.0, k1, k2, k3, k4, p1, p2};
}

TEST(DistortionConversion, UndistortedCameraGivesTheRegularGridInStoredOrderAndZeroFits)
{
    DistortionGrid grid{};
    ASSERT_EQ(buildDistortionGrid(kDistortionNone, camera(1.0), kLower, kUpper, grid), S_OK);
    // Quadrant by quadrant, column (x) in the outer loop, shared edges once.
    struct Range {
        int firstColumn, firstRow;
    };
    // Along an axis, a quadrant starting at 0 has four positions (0 to 3) and one starting at 4
    // has three (4 to 6), so no point repeats: 16 + 12 + 12 + 9 = 49.
    const Range quadrants[4] = {{0, 0}, {4, 0}, {0, 4}, {4, 4}};
    int k = 0;
    for (const Range& q : quadrants)
        for (int m = q.firstColumn; m <= q.firstColumn + 3 - (q.firstColumn ? 1 : 0); ++m)
            for (int n = q.firstRow; n <= q.firstRow + 3 - (q.firstRow ? 1 : 0); ++n, ++k) {
                EXPECT_NEAR(grid.undistorted()[k].x, -0.5 + m / 6.0, 1e-15) << k;
                EXPECT_NEAR(grid.undistorted()[k].y, -0.5 + n / 6.0, 1e-15) << k;
                EXPECT_EQ(grid.distorted()[k].x, grid.undistorted()[k].x);
                EXPECT_EQ(grid.distorted()[k].y, grid.undistorted()[k].y);
            }
    EXPECT_EQ(k, 49);

    // An undistorted grid cannot yield 9, so a leftover 9 shows which coefficients a fit did not
    // write.
    CameraIntrinsics fitted = camera(1.0, 9, 9, 9, 9, 9, 9);
    fitDivisionCoefficient(grid.distorted(), grid.undistorted(), kDistortionGridPoints, fitted);
    EXPECT_EQ(fitted.k1, 0.0);
    // The division fit has just left 0 here, which would hide a radial fit that skips k1.
    fitted.k1 = 9;
    fitRadialCoefficients(grid.undistorted(), grid.distorted(), kDistortionGridPoints, fitted);
    EXPECT_NEAR(fitted.k1, 0.0, 1e-9);
    EXPECT_NEAR(fitted.k2, 0.0, 1e-9);
    EXPECT_NEAR(fitted.k3, 0.0, 1e-9);
    EXPECT_EQ(fitted.k4, 9.0) << "a fit writes only its own coefficients";
    EXPECT_EQ(fitted.p1, 9.0);

    // Focal 0 keeps the anchors in image units rather than dividing by 0.
    ASSERT_EQ(buildDistortionGrid(kDistortionNone, camera(0.0), kLower, kUpper, grid), S_OK);
    EXPECT_EQ(grid.undistorted()[0].x, -0.5);
    // Index 48 is column 6, row 6: the last point of the last quadrant.
    EXPECT_EQ(grid.undistorted()[48].y, 0.5);
}

TEST(DistortionConversion, SameModelRoundTripsReturnTheSourceCoefficients)
{
    struct Case {
        const char* what;
        CameraIntrinsics source;
    };
    const Case division[] = {
        {"barrel", camera(0.9, -0.25)},
        {"pincushion", camera(1.4, 0.1)},
        {"strong", camera(0.6, -0.8)},
    };
    for (const Case& c : division) {
        DistortionGrid grid{};
        ASSERT_EQ(buildDistortionGrid(kDistortionDivision, c.source, kLower, kUpper, grid), S_OK);
        for (std::uint32_t i = 0; i < kDistortionGridPoints; ++i) {
            const DistortionGridPoint u = grid.undistorted()[i], d = grid.distorted()[i];
            // The division model gives u = d / f, with f taken at the distorted radius: k1 = -0.25
            // and d = (0.5, 0) give f = 0.9375 and u.x = 0.5333. Comparing u * f with d keeps the
            // check free of a division.
            const double f = 1.0 + c.source.k1 * (d.x * d.x + d.y * d.y);
            EXPECT_NEAR(u.x * f, d.x, 1e-14) << c.what;
            EXPECT_NEAR(u.y * f, d.y, 1e-14) << c.what;
        }
        CameraIntrinsics fitted{};
        fitDivisionCoefficient(grid.distorted(), grid.undistorted(), kDistortionGridPoints, fitted);
        // The bound scales with the coefficient: 2.5e-13 for the barrel case.
        EXPECT_NEAR(fitted.k1, c.source.k1, 1e-12 * std::fabs(c.source.k1)) << c.what;
    }

    const Case brown3[] = {
        {"mild", camera(1.1, -0.12, 0.03, -0.004)},
        {"positive", camera(0.8, 0.05, 0.01, 0.002)},
    };
    for (const Case& c : brown3) {
        DistortionGrid grid{};
        ASSERT_EQ(buildDistortionGrid(kDistortionBrown3, c.source, kLower, kUpper, grid), S_OK);
        CameraIntrinsics fitted{};
        fitRadialCoefficients(grid.undistorted(), grid.distorted(), kDistortionGridPoints, fitted);
        // An absolute bound, looser than the division one because three coefficients are solved
        // together; against a k3 of -0.004 it still means 0.025 percent.
        EXPECT_NEAR(fitted.k1, c.source.k1, 1e-6) << c.what;
        EXPECT_NEAR(fitted.k2, c.source.k2, 1e-6) << c.what;
        EXPECT_NEAR(fitted.k3, c.source.k3, 1e-6) << c.what;
    }
}

TEST(DistortionConversion, DistortAndUndistortInvertEachOtherForEveryModel)
{
    // All six coefficients are nonzero, so no term of a model drops out unnoticed.
    const CameraIntrinsics k = camera(1.0, -0.1, 0.02, -0.003, 0.0005, 0.001, -0.002);
    for (std::uint32_t model = 0; model <= kLastConvertibleDistortion; ++model) {
        // Refilled for each model because both calls overwrite the array. The first point is the
        // centre, where a ratio of radii would be 0 / 0.
        DistortionGridPoint points[5] = {{0, 0}, {0.3, -0.2}, {-0.4, 0.4}, {0.05, 0.1}, {-0.3, -0.35}};
        DistortionGridPoint original[5];
        std::copy(points, points + 5, original);
        ASSERT_EQ(distortGridPoints(model, k, points, 5), S_OK);
        ASSERT_EQ(undistortGridPoints(model, k, points, 5), S_OK);
        for (int i = 0; i < 5; ++i) {
            EXPECT_NEAR(points[i].x, original[i].x, 1e-6) << "model " << model << " point " << i;
            EXPECT_NEAR(points[i].y, original[i].y, 1e-6) << "model " << model << " point " << i;
        }
    }
}

TEST(DistortionConversion, Brown3GridStaysInsideTheMonotonicRadius)
{
    // Beyond sqrt(-1 / (3 k1)) the radial mapping folds back and the corners
    // of this rectangle have no inverse; their anchors are pulled onto the
    // circle instead.
    const double k1 = -0.3;
    // Here limit = 1.054, where the distorted radius peaks at 1.054 * (1 - 0.3 * 1.111) = 0.703.
    // The corners of the rectangle have radius 0.849 and so lie out of reach, while the middle of
    // an edge, at 0.6, can still be inverted.
    const double limit = std::sqrt(-1.0 / (3.0 * k1));
    const double lower[2] = {-0.6, -0.6}, upper[2] = {0.6, 0.6};
    DistortionGrid grid{};
    ASSERT_EQ(buildDistortionGrid(kDistortionBrown3, camera(1.0, k1), lower, upper, grid), S_OK);
    double largest = 0.0;
    for (std::uint32_t i = 0; i < kDistortionGridPoints; ++i) {
        const DistortionGridPoint u = grid.undistorted()[i];
        largest = std::max(largest, std::hypot(u.x, u.y));
        EXPECT_LE(std::hypot(u.x, u.y), limit * (1 + 1e-12)) << i;
    }
    // The upper bound alone would also pass for a grid shrunk too far.
    EXPECT_NEAR(largest, limit, 1e-9) << "the corners lie on the circle";
}

TEST(DistortionConversion, UnusableInputGivesZeroCoefficientsNotNaN)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* what;
        std::uint32_t model;
        CameraIntrinsics source;
        double lower[2], upper[2];
    };
    const Case cases[] = {
        // Every grid point at the centre: both sums of the division fit are 0.
        {"empty rectangle", kDistortionDivision, camera(1.0, -0.2), {0, 0}, {0, 0}},
        {"zero focal", kDistortionDivision, camera(0.0, -0.2), {-0.5, -0.5}, {0.5, 0.5}},
        {"NaN coefficient", kDistortionBrown3, camera(1.0, nan), {-0.5, -0.5}, {0.5, 0.5}},
        {"NaN focal", kDistortionBrown3T2, camera(nan, -0.1), {-0.5, -0.5}, {0.5, 0.5}},
        {"NaN corner", kDistortionBrown4, camera(1.0, -0.1), {nan, -0.5}, {0.5, 0.5}},
        {"zero aspect",
         kDistortionBrown4T2,
         {1.0, 0.0, 0.0, 0.0, 0.1, -0.1, 0.0, 0.0, 0.0, 0.001, 0.0},
         {-0.5, -0.5},
         {0.5, 0.5}},
    };
    for (const Case& c : cases) {
        DistortionGrid grid{};
        // Bad numbers are not reported as an error: the call succeeds, and the fits must turn such
        // a grid into finite coefficients.
        ASSERT_EQ(buildDistortionGrid(c.model, c.source, c.lower, c.upper, grid), S_OK) << c.what;
        CameraIntrinsics fitted{};
        fitDivisionCoefficient(grid.distorted(), grid.undistorted(), kDistortionGridPoints, fitted);
        // Checked before the radial fit, which writes k1 in the same struct.
        EXPECT_TRUE(std::isfinite(fitted.k1)) << c.what;
        fitRadialCoefficients(grid.undistorted(), grid.distorted(), kDistortionGridPoints, fitted);
        EXPECT_TRUE(std::isfinite(fitted.k1) && std::isfinite(fitted.k2) && std::isfinite(fitted.k3)) << c.what;
    }

    // The zero denominator alone, with no NaN anywhere in the grid.
    DistortionGrid centre{};
    // The preset 7 proves that the fit stores a 0 rather than returning early without writing.
    CameraIntrinsics fitted = camera(1.0, 7.0);
    fitDivisionCoefficient(centre.distorted(), centre.undistorted(), kDistortionGridPoints, fitted);
    EXPECT_EQ(fitted.k1, 0.0);

    DistortionGrid untouched{};
    // A recognisable value, to show that a refused model leaves the caller's grid alone.
    untouched.points[0] = {3, 4};
    EXPECT_EQ(buildDistortionGrid(6, camera(1.0), kLower, kUpper, untouched), E_INVALIDARG);
    EXPECT_EQ(untouched.points[0].x, 3.0);
    EXPECT_EQ(distortGridPoints(7, camera(1.0), untouched.points, 1), E_INVALIDARG);
    EXPECT_EQ(undistortGridPoints(6, camera(1.0), untouched.points, 1), E_INVALIDARG);
}

} // namespace
} // namespace vm
