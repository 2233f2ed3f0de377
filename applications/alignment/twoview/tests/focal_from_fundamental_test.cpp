// Focal lengths from F = K_B⁻ᵀ [t]x R K_A⁻¹ of known cameras, and the
// degenerate pairs that must fail without writing.
#include "applications/alignment/twoview/focal_from_fundamental.h"
#include "applications/alignment/twoview/tests/two_view_scene.h"

#include <gtest/gtest.h>

#include <cmath>

namespace vm {
namespace {

Matrix3 focalMatrix(double f) { return Matrix3{{f, 0, 0, 0, f, 0, 0, 0, 1}}; }

Matrix3 fundamentalOf(double fa, double fb, const Matrix3& r, const double t[3])
{
    const Matrix3 tx{{0, -t[2], t[1], t[2], 0, -t[0], -t[1], t[0], 0}};
    Matrix3 e, left, f;
    multiplyMatrix3(tx, r, e);
    const Matrix3 kbInv = focalMatrix(1 / fb), kaInv = focalMatrix(1 / fa);
    multiplyTransposedMatrix3(kbInv, e, left);
    multiplyMatrix3(left, kaInv, f);
    return f;
}

Matrix3 transposed3(const Matrix3& a)
{
    Matrix3 t;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            t.m[3 * i + j] = a.m[3 * j + i];
    return t;
}

struct Motion {
    double ax, ay, az;
    double t[3];
};
const Motion kMotions[] = {
    {0.05, -0.12, 0.03, {-1.0, 0.1, 0.15}},
    {0.3, 0.2, -0.25, {0.4, -0.8, 0.3}},
    {-0.2, 0.35, 0.1, {0.9, 0.3, -0.4}},
};

TEST(FocalFromFundamental, RecoversTheFocalLengthsOfGeneralPairs)
{
    for (const Motion& m : kMotions) {
        const Matrix3 r = testing::rotationAbout(m.ax, m.ay, m.az);
        // Independent focal lengths from the epipoles.
        double fa = 0, fb = 0;
        EXPECT_TRUE(focalsFromEpipoles(fundamentalOf(0.9, 1.3, r, m.t), &fa, &fb));
        EXPECT_NEAR(fa, 0.9, 1e-9);
        EXPECT_NEAR(fb, 1.3, 1e-9);
        // One focal length shared by both cameras.
        double f = 0;
        EXPECT_TRUE(sharedFocalFromFundamental(fundamentalOf(1.1, 1.1, r, m.t), &f));
        EXPECT_NEAR(f, 1.1, 1e-9);
        // One camera known: its K goes on the column side.
        const Matrix3 F = fundamentalOf(0.8, 1.4, r, m.t);
        Matrix3 prime;
        multiplyMatrix3(F, focalMatrix(0.8), prime);
        EXPECT_TRUE(focalFromSemiCalibrated(prime, &f));
        EXPECT_NEAR(f, 1.4, 1e-9);
        multiplyMatrix3(transposed3(F), focalMatrix(1.4), prime);
        EXPECT_TRUE(focalFromSemiCalibrated(prime, &f));
        EXPECT_NEAR(f, 0.8, 1e-9);
        // K_B on the wrong side does not give f_A.
        multiplyMatrix3(focalMatrix(1.4), F, prime);
        f = -1;
        if (focalFromSemiCalibrated(prime, &f)) {
            EXPECT_GT(std::fabs(f - 0.8), 1e-3);
        }
    }
}

TEST(FocalFromFundamental, DegeneratePairsFailWithoutWriting)
{
    const Matrix3 identity{{1, 0, 0, 0, 1, 0, 0, 0, 1}};
    const double forward[3] = {0, 0, 1};
    struct Case {
        const char* name;
        Matrix3 f;
        bool semiFails; // a single camera's formula only sees rank and scale
    };
    const Case cases[] = {
        // Translation along the common optical axis: both epipoles at the origin.
        {"forward translation", fundamentalOf(0.9, 1.3, identity, forward), false},
        {"zero matrix", Matrix3{}, true},
    };
    for (const Case& c : cases) {
        double fa = -7, fb = -7, f = -7;
        EXPECT_FALSE(focalsFromEpipoles(c.f, &fa, &fb)) << c.name;
        EXPECT_EQ(fa, -7) << c.name;
        EXPECT_EQ(fb, -7) << c.name;
        EXPECT_FALSE(sharedFocalFromFundamental(c.f, &f)) << c.name;
        EXPECT_EQ(f, -7) << c.name;
        if (c.semiFails) {
            EXPECT_FALSE(focalFromSemiCalibrated(c.f, &f)) << c.name;
            EXPECT_EQ(f, -7) << c.name;
        }
    }
    double e[3] = {5, 5, 5};
    EXPECT_TRUE(rightEpipoleOfFundamental(Matrix3{}, e));
    EXPECT_EQ(e[0], 0.0);
    EXPECT_EQ(e[1], 0.0);
    EXPECT_EQ(e[2], 0.0);
}

TEST(FocalFromFundamental, RightEpipoleIsTheUnitNullVector)
{
    const Matrix3 r = testing::rotationAbout(0.3, 0.2, -0.25);
    const double t[3] = {0.4, -0.8, 0.3};
    const Matrix3 F = fundamentalOf(0.9, 1.3, r, t);
    double e[3];
    rightEpipoleOfFundamental(F, e);
    EXPECT_NEAR(e[0] * e[0] + e[1] * e[1] + e[2] * e[2], 1.0, 1e-12);
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(F.m[3 * i] * e[0] + F.m[3 * i + 1] * e[1] + F.m[3 * i + 2] * e[2], 0.0, 1e-12);
}

} // namespace
} // namespace vm
