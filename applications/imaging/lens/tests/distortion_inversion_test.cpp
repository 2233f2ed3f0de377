#include "applications/imaging/lens/distortion_inversion.h"
#include "applications/imaging/lens/image_point_undistortion.h"
#include "applications/imaging/lens/lens_projection.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace vm {
namespace {

constexpr double kTol = kUndistortTolerance;

struct Coefficients {
    double k1, k2, k3, k4, p1, p2;
};

// The four routines behind one signature, with the code whose forward
// projector they invert.
struct Inverse {
    const char* name;
    CameraModelCode code;
    std::uint32_t (*run)(const Coefficients&, const double[2], double[2], double);
};

const Inverse kInverses[] = {
    {"brown3", 0x102,
     [](const Coefficients& c, const double d[2], double o[2], double t) {
         return undistortPointNewton3(c.k1, c.k2, c.k3, d, o, t);
     }},
    {"brown4", 0x103,
     [](const Coefficients& c, const double d[2], double o[2], double t) {
         return undistortPointNewton4(c.k1, c.k2, c.k3, c.k4, d, o, t);
     }},
    {"brown3t2", 0x104,
     [](const Coefficients& c, const double d[2], double o[2], double t) {
         return undistortPointNewton3T2(c.k1, c.k2, c.k3, c.p1, c.p2, d, o, t);
     }},
    {"brown4t2", 0x105,
     [](const Coefficients& c, const double d[2], double o[2], double t) {
         return undistortPointNewton4T2(c.k1, c.k2, c.k3, c.k4, c.p1, c.p2, d, o, t);
     }},
};

// Forward distortion on the plane z = 1 through the centre-form projector
// with a unit camera.
void distort(CameraModelCode code, const Coefficients& c, const double u[2], double d[2])
{
    const CameraIntrinsics k{1.0, 0.0, 0.0, 1.0, 0.0, c.k1, c.k2, c.k3, c.k4, c.p1, c.p2};
    const double p[3] = {u[0], u[1], 1.0};
    switch (code) {
    case 0x102:
        projectBrown3Centre(k, p, d);
        break;
    case 0x103:
        projectBrown4Centre(k, p, d);
        break;
    case 0x104:
        projectBrown3T2Centre(k, p, d);
        break;
    default:
        projectBrown4T2Centre(k, p, d);
        break;
    }
}

TEST(DistortionInversion, CentreAndZeroCoefficients)
{
    const Coefficients strong{-0.3, 0.1, -0.02, 0.01, 0.01, -0.02};
    const Coefficients none{};
    const double centre[2] = {0.0, 0.0};
    const double point[2] = {0.31, -0.17};
    // Radial: one step (the |A| < 1e-16 branch lands on r_d) and the point
    // itself; tangential: no iteration at all.
    const std::uint32_t stepsWithoutDistortion[] = {1, 1, 0, 0};
    for (int i = 0; i < 4; ++i) {
        const Inverse& inv = kInverses[i];
        SCOPED_TRACE(inv.name);
        double out[2] = {9, 9};
        EXPECT_EQ(inv.run(strong, centre, out, kTol), 0u);
        EXPECT_EQ(out[0], 0.0);
        EXPECT_EQ(out[1], 0.0);
        EXPECT_EQ(inv.run(none, point, out, kTol), stepsWithoutDistortion[i]);
        EXPECT_EQ(out[0], point[0]);
        EXPECT_EQ(out[1], point[1]);
    }
}

TEST(DistortionInversion, SmallRadiusExitDiffersBetweenRadialForms)
{
    // brown3 compares the tolerance itself with the squared radius
    // (2.5e-7 < 1e-6) and returns the point; brown4 only skips radii below
    // about 3e-8 and iterates.
    const double point[2] = {0.0005, 0.0};
    double out[2];
    EXPECT_EQ(undistortPointNewton3(0.2, 0.0, 0.0, point, out, kTol), 0u);
    EXPECT_EQ(out[0], 0.0005);
    EXPECT_GT(undistortPointNewton4(0.2, 0.0, 0.0, 0.0, point, out, kTol), 0u);
}

TEST(DistortionInversion, CentreWithoutToleranceStaysFinite)
{
    // The radius ratio at the centre would be 0 / 0.
    const double centre[2] = {0.0, 0.0};
    double out[2] = {9, 9};
    EXPECT_EQ(undistortPointNewton3(0.2, 0.1, 0.0, centre, out, 0.0), 0u);
    EXPECT_EQ(out[0], 0.0);
    EXPECT_EQ(out[1], 0.0);
}

TEST(DistortionInversion, ForwardProjectionOfTheResultReturnsTheInput)
{
    std::mt19937_64 rng(23);
    std::uniform_real_distribution<double> k1(-0.25, 0.25), k2(-0.05, 0.05), k3(-0.01, 0.01), p(-0.01, 0.01),
        angle(0.0, 6.283185307179586), radius(0.0, 0.6);
    for (const Inverse& inv : kInverses) {
        SCOPED_TRACE(inv.name);
        for (int i = 0; i < 500; ++i) {
            const Coefficients c{k1(rng), k2(rng), k3(rng), k3(rng), p(rng), p(rng)};
            const double a = angle(rng), r = radius(rng);
            const double d[2] = {r * std::cos(a), r * std::sin(a)};
            double u[2], back[2];
            const std::uint32_t steps = inv.run(c, d, u, kTol);
            ASSERT_LT(steps, 32u) << "moderate lenses converge";
            distort(inv.code, c, u, back);
            EXPECT_LE(std::hypot(back[0] - d[0], back[1] - d[1]), 1.0000001e-6);
        }
    }
}

TEST(DistortionInversion, UnreachablePointsStopAtTheStepLimitOnTheBestPointFound)
{
    // r (1 - r^2) never exceeds 2 / (3 sqrt 3) = 0.385 (at r = 1 / sqrt 3),
    // so these distorted points have no preimage and every routine runs to
    // its step limit. The damped iteration only ever moves to a point with a
    // smaller residual, so it ends no worse than where it started, and for
    // (2, 0) next to the radius that comes closest.
    const Coefficients lens{-1.0, 0.0, 0.0, 0.0, 0.0, 0.0};
    const double far[2] = {2.0, 0.0};
    double out[2];
    EXPECT_EQ(undistortPointNewton3(lens.k1, 0.0, 0.0, far, out, kTol), 32u);
    EXPECT_TRUE(std::isfinite(out[0]) && std::isfinite(out[1]));

    const double starts[][2] = {{2.0, 0.0}, {0.5, 0.1}};
    for (const auto& start : starts) {
        SCOPED_TRACE(start[0]);
        for (const Inverse* inv : {&kInverses[2], &kInverses[3]}) {
            EXPECT_EQ(inv->run(lens, start, out, kTol), 32u);
            double atOut[2], atStart[2];
            distort(inv->code, lens, out, atOut);
            distort(inv->code, lens, start, atStart);
            const double eOut = std::hypot(atOut[0] - start[0], atOut[1] - start[1]);
            const double eStart = std::hypot(atStart[0] - start[0], atStart[1] - start[1]);
            EXPECT_LE(eOut, eStart);
            if (start[0] == 2.0) {
                EXPECT_NEAR(out[0], 1.0 / std::sqrt(3.0), 0.1);
                EXPECT_LT(eOut, 1.63); // the smallest possible is 2 - 0.385 = 1.615
            }
        }
    }
}

TEST(DistortionInversion, OverflowingLensKeepsAFinitePoint)
{
    // The residual of these lenses is finite but its square overflows, and
    // the first Newton step comes out as NaN. Such a step must count as
    // rejected: accepting it would end the iteration on a NaN point.
    const double d1[2] = {0.0, 1.0};
    const double d2[2] = {0.3, 0.4};
    double out[2];
    undistortPointNewton3T2(0.0, 0.0, -1e300, 0.0, 0.0, d1, out, kTol);
    EXPECT_EQ(out[0], 0.0);
    EXPECT_EQ(out[1], 1.0);
    undistortPointNewton4T2(0.0, 0.0, 0.0, 1e300, 0.0, 0.0, d2, out, kTol);
    EXPECT_EQ(out[0], 0.3);
    EXPECT_EQ(out[1], 0.4);
}

TEST(UndistortImagePoint, RemovesTheIntrinsicMatrixBeforeInverting)
{
    CameraIntrinsics k{1.2, 0.03, -0.02, 1.0, 0.0, 0, 0, 0, 0, 0, 0};
    const float point[2] = {0.25f, -0.125f};
    const double u = point[0], v = point[1];
    double ray[3];

    // No distortion: ((u - cx) / f, (v - cy) / f, 1).
    undistortImagePoint<0x102>(k, point, ray);
    EXPECT_NEAR(ray[0], (u - 0.03) / 1.2, 1e-6);
    EXPECT_NEAR(ray[1], (v + 0.02) / 1.2, 1e-6);
    EXPECT_EQ(ray[2], 1.0);

    // Full K with unit aspect and no skew is the centre form, for every
    // distortion.
    k.k1 = -0.2;
    k.k2 = 0.05;
    k.k3 = 0.01;
    k.k4 = -0.005;
    k.p1 = 0.004;
    k.p2 = -0.003;
    double full[3];
    undistortImagePoint<0x102>(k, point, ray);
    undistortImagePoint<0x402>(k, point, full);
    EXPECT_EQ(ray[0], full[0]);
    EXPECT_EQ(ray[1], full[1]);
    undistortImagePoint<0x105>(k, point, ray);
    undistortImagePoint<0x405>(k, point, full);
    EXPECT_EQ(ray[0], full[0]);
    EXPECT_EQ(ray[1], full[1]);

    // f = 0 skips the division by f.
    const CameraIntrinsics flat{0.0, 0.03, -0.02, 1.0, 0.0, 0, 0, 0, 0, 0, 0};
    undistortImagePoint<0x103>(flat, point, ray);
    EXPECT_NEAR(ray[0], u - 0.03, 1e-6);
    EXPECT_NEAR(ray[1], v + 0.02, 1e-6);
}

TEST(UndistortImagePoint, FullKRayProjectsBackThroughTheLens)
{
    const CameraIntrinsics k{1.1, 0.02, -0.03, 1.05, 0.01, -0.15, 0.03, -0.004, 0.002, 0.003, -0.002};
    const float point[2] = {-0.4f, 0.3f};
    const struct {
        CameraModelCode code;
        void (*ray)(const CameraIntrinsics&, const float[2], double[3]);
        void (*project)(const CameraIntrinsics&, const double[3], double[2]);
    } cases[] = {
        {0x402, undistortImagePoint<0x402>, projectBrown3FullK},
        {0x403, undistortImagePoint<0x403>, projectBrown4FullK},
        {0x404, undistortImagePoint<0x404>, projectBrown3T2FullK},
        {0x405, undistortImagePoint<0x405>, projectBrown4T2FullK},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        double ray[3], back[2];
        c.ray(k, point, ray);
        c.project(k, ray, back);
        EXPECT_NEAR(back[0], point[0], k.focal * 2e-6);
        EXPECT_NEAR(back[1], point[1], k.focal * 2e-6);
    }
}

} // namespace
} // namespace vm
