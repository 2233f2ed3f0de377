// The six-point homography with one division coefficient per image on
// synthetic planes, its refusals, and the transfer error through a
// hypothesis's own lenses.
#include "applications/alignment/twoview/distorted_homography.h"
#include "applications/alignment/twoview/tests/two_view_scene.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

namespace vm {
namespace {

// The division-model image point whose undistorted point is (ux, uy):
// x_d = x_u 2 / (1 + sqrt(1 - 4 λ r_u²)), written from the model's
// definition x_u = x_d / (1 + λ r_d²).
void distort(double lambda, double ux, double uy, float out[2])
{
    const double ru2 = ux * ux + uy * uy;
    const double scale = 2.0 / (1.0 + std::sqrt(1.0 - 4.0 * lambda * ru2));
    out[0] = float(ux * scale);
    out[1] = float(uy * scale);
}

// Six correspondences of the plane homography h between distorted images.
void planeSample(const Matrix3& h, double lambdaA, double lambdaB, std::uint32_t seed, PointCorrespondence six[6])
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> unit(-0.45, 0.45);
    for (int i = 0; i < 6; ++i) {
        const double ux = unit(random), uy = unit(random);
        double b[3];
        for (int r = 0; r < 3; ++r)
            b[r] = h.m[3 * r] * ux + h.m[3 * r + 1] * uy + h.m[3 * r + 2];
        float a[2], p[2];
        distort(lambdaA, ux, uy, a);
        distort(lambdaB, b[0] / b[2], b[1] / b[2], p);
        six[i] = PointCorrespondence{std::uint64_t(i), a[0], a[1], 1.0f, p[0], p[1], 1.0f};
    }
}

const Matrix3 kPlaneH{{0.95, 0.08, 0.05, -0.06, 1.02, -0.03, 0.1, -0.15, 1.0}};

TEST(DistortedHomography, RecoversTheHomographyAndBothCoefficients)
{
    struct Case {
        double lambdaA, lambdaB;
    };
    for (const Case c : {Case{0.0, 0.0}, Case{-0.2, 0.1}, Case{0.15, -0.05}}) {
        for (std::uint32_t seed : {1u, 2u, 3u}) {
            PointCorrespondence six[6];
            planeSample(kPlaneH, c.lambdaA, c.lambdaB, seed, six);
            Matrix3 h;
            double la = 9, lb = 9;
            ASSERT_EQ(solveDistortedHomographySixPoint(six, h, &la, &lb), 1) << seed;
            // Float input: coefficients to a few 1e-4, H up to scale.
            EXPECT_NEAR(la, c.lambdaA, 5e-4) << seed;
            EXPECT_NEAR(lb, c.lambdaB, 5e-4) << seed;
            EXPECT_LT(testing::distanceUpToScale(h, kPlaneH), 1e-3) << seed;
        }
    }
}

TEST(DistortedHomography, DegenerateSamplesWriteNothing)
{
    PointCorrespondence base[6];
    planeSample(kPlaneH, -0.2, 0.1, 4, base);
    struct Case {
        const char* name;
        void (*edit)(PointCorrespondence*);
    };
    const Case cases[] = {
        // r² overflows in single precision: the null space is not finite,
        // and neither is any candidate or its error sum.
        {"overflowing radius", [](PointCorrespondence* p) { p[2].x1 = 3e20f; }},
        {"NaN coordinate", [](PointCorrespondence* p) { p[4].y2 = std::numeric_limits<float>::quiet_NaN(); }},
        {"all zero", [](PointCorrespondence* p) { std::memset(p, 0, 6 * sizeof *p); }},
    };
    for (const Case& c : cases) {
        PointCorrespondence six[6];
        std::memcpy(six, base, sizeof six);
        c.edit(six);
        Matrix3 h{{7, 7, 7, 7, 7, 7, 7, 7, 7}};
        double la = 7, lb = 7;
        EXPECT_EQ(solveDistortedHomographySixPoint(six, h, &la, &lb), 0) << c.name;
        for (double v : h.m)
            EXPECT_EQ(v, 7.0) << c.name;
        EXPECT_EQ(la, 7.0) << c.name;
        EXPECT_EQ(lb, 7.0) << c.name;
    }
}

TEST(DivisionTransferErrorOwnLens, MeasuresBothTransfersInPixels)
{
    const Matrix3 identity{{1, 0, 0, 0, 1, 0, 0, 0, 1}};
    CameraIntrinsics lens{};
    lens.focal = 1.0;
    lens.aspect = 1.0;
    // H = I without distortion: each transfer lands on the other image's
    // point, so both errors are the displacement d.
    const PointCorrespondence c{0, 0.1f, -0.2f, 1.0f, 0.1f, -0.25f, 1.0f};
    const double d = double(0.25f) - double(0.2f);
    EXPECT_NEAR(divisionTransferErrorOwnLens(identity, identity, lens, lens, c, 4.0f, 9.0f),
                0.5 * (4.0 + 9.0) * d * d, 1e-6);

    // A plane with distortion, through the coefficients of the lenses: the
    // exact points transfer onto each other.
    PointCorrespondence six[6];
    planeSample(kPlaneH, -0.2, 0.1, 5, six);
    CameraIntrinsics lensA = lens, lensB = lens;
    lensA.k1 = -0.2;
    lensB.k1 = 0.1;
    Matrix3 inverse;
    invertMatrix3(kPlaneH, inverse);
    for (const PointCorrespondence& p : six)
        EXPECT_LT(divisionTransferErrorOwnLens(kPlaneH, inverse, lensA, lensB, p, 3072.0f * 3072.0f,
                                               3072.0f * 3072.0f),
                  1e-3);

    // A point sent to infinity: the unbounded error.
    const Matrix3 toInfinity{{1, 0, 0, 0, 1, 0, 1, 0, 0}};
    const PointCorrespondence c0{0, 0.0f, 0.3f, 1.0f, 0.1f, 0.1f, 1.0f};
    EXPECT_EQ(divisionTransferErrorOwnLens(toInfinity, identity, lens, lens, c0, 1.0f, 1.0f), 100000.0f);
}

} // namespace
} // namespace vm
