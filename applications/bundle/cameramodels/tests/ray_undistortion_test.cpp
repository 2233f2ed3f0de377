#include "applications/bundle/cameramodels/ray_undistortion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace vm {
namespace {

double distort(double k1, double k2, double k3, double rho)
{
    const double r2 = rho * rho;
    return rho * (1 + k1 * r2 + k2 * r2 * r2 + k3 * r2 * r2 * r2);
}

TEST(RayUndistortion, FindsTheUndistortedRadius)
{
    std::mt19937_64 rng(119);
    std::uniform_real_distribution<double> k1(-0.2, 0.2), small(-0.02, 0.02), offset(-0.8, 0.8), focal(0.5, 2.0);
    for (int i = 0; i < 300; ++i) {
        const double a = k1(rng), b = small(rng), c = small(rng) * 0.1, f = focal(rng);
        const double in[3] = {offset(rng) * f, offset(rng) * f, f};
        double out[3];
        undistortRayByRoots(a, b, c, in, out, kRadialRootBound);
        const double d = std::hypot(in[0], in[1]) / f;
        // The first crossing of d on a fine grid of [0, 5], if any.
        double first = -1.0;
        for (int s = 1; s <= 50000 && first < 0; ++s)
            if (distort(a, b, c, s * 1e-4) >= d)
                first = s * 1e-4;
        // The normalised radius of the ray is that crossing, which distorts
        // back to d, or d itself when there is none; the ray keeps the
        // offset's direction.
        const double rho = std::hypot(out[0], out[1]) / out[2];
        if (first >= 0) {
            EXPECT_NEAR(distort(a, b, c, rho), d, 1e-10);
            EXPECT_NEAR(rho, first, 1e-4);
        } else {
            EXPECT_NEAR(rho, d, 1e-12);
        }
        EXPECT_NEAR(out[0] * in[1] - out[1] * in[0], 0.0, 1e-12);
        EXPECT_NEAR(out[2], d * f, 1e-15);
    }
}

TEST(RayUndistortion, Cases)
{
    struct Case {
        const char* what;
        double k1, k2, k3;
        double in[3];
        double scale; // out = scale * (x, y) and d z
    };
    const double d = 0.5;
    const Case cases[] = {
        {"no distortion: the input direction scaled by d", 0, 0, 0, {0.3, 0.4, 1.0}, d},
        // rho (1 - 2 rho^2) peaks at 0.27 < 0.5: no root.
        {"never reaches d: kept", -2.0, 0, 0, {0.3, 0.4, 1.0}, d},
        {"a zero focal counts as 1", 0, 0, 0, {0.3, 0.4, 0.0}, d},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        double out[3];
        undistortRayByRoots(c.k1, c.k2, c.k3, c.in, out, kRadialRootBound);
        EXPECT_NEAR(out[0], c.scale * c.in[0], 1e-12);
        EXPECT_NEAR(out[1], c.scale * c.in[1], 1e-12);
        EXPECT_NEAR(out[2], d * c.in[2], 1e-15);
    }
    // Several roots in [0, 5]: rho - 3 rho^3 + rho^5 = 0.2 has three
    // positive roots; the smallest is about 0.2.
    const double in[3] = {0.12, 0.16, 1.0};
    double out[3];
    undistortRayByRoots(-3.0, 1.0, 0.0, in, out, kRadialRootBound);
    const double rho = std::hypot(out[0], out[1]) / out[2];
    EXPECT_NEAR(distort(-3.0, 1.0, 0.0, rho), 0.2, 1e-10);
    EXPECT_LT(rho, 0.3);
}

TEST(RayUndistortion, ThePrincipalPointGivesTheOpticalAxis)
{
    const double in[3] = {0.0, 0.0, 1.7};
    double out[3];
    undistortRayByRoots(0.1, 0.01, 0.001, in, out, kRadialRootBound);
    EXPECT_EQ(out[0], 0.0);
    EXPECT_EQ(out[1], 0.0);
    EXPECT_EQ(out[2], 1.7);
}

} // namespace
} // namespace vm
