/*
 * Compares lens projections and their derivatives with projections written out separately, over
 * random intrinsics and points drawn from fixed seeds. checkAgainstReference does the broad work:
 * it asks for point, point Jacobian and intrinsic columns in one call, differentiates the
 * reference numerically, and uses freeColumns to know which intrinsic each returned column stands
 * for. The remaining tests pin down what random sampling misses: column counts under flags,
 * rejected codes, intrinsics a model must not read, points on the camera plane and the division
 * model beyond its range.
 */
#include "applications/bundle/cameramodels/lens_models.h"
#include "applications/imaging/lens/testing/reference_lens.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace vm {
namespace {

const CameraModelCode kLensCodes[] = {0x001, 0x301, 0x100, 0x101, 0x102, 0x103, 0x104, 0x105,
                                      0x200, 0x201, 0x400, 0x401, 0x402, 0x403, 0x404, 0x405};

// The braces fill the fields in the order focal, cx, cy, aspect, skew, k1 to k4, p1, p2. Elements
// of a braced list are evaluated left to right, so a seed gives the same draw for each field
// whatever the compiler's argument order.
CameraIntrinsics randomIntrinsics(std::mt19937_64& rng)
{
    std::uniform_real_distribution<double> focal(0.6, 2.0), centre(-0.05, 0.05), aspect(0.9, 1.1), skew(-0.01, 0.01),
        k1(-0.3, 0.3), k2(-0.1, 0.1), k3(-0.03, 0.03), k4(-0.01, 0.01), p(-0.01, 0.01);
    return {focal(rng), centre(rng), centre(rng), aspect(rng), skew(rng), k1(rng),
            k2(rng),    k3(rng),     k4(rng),     p(rng),      p(rng)};
}

// |x/z|, |y/z| up to 0.7 at a random scale, in front of the camera or
// behind it.
void randomPoint(std::mt19937_64& rng, double p[3])
{
    std::uniform_real_distribution<double> offset(-0.7, 0.7), scale(0.5, 20.0);
    // The depth's magnitude stays between 0.5 and 20, so the reference formulas can divide by it.
    // The plane Z = 0 has its own tests further down.
    const double s = std::bernoulli_distribution(0.2)(rng) ? -scale(rng) : scale(rng);
    p[0] = offset(rng) * s;
    p[1] = offset(rng) * s;
    p[2] = s;
}

// The intrinsic values a code lets the adjustment change, in column order,
// written out from the models' definitions.
std::vector<double CameraIntrinsics::*> freeColumns(CameraModelCode code, std::uint32_t flags)
{
    const std::uint32_t form = cameraModelForm(code), d = cameraModelDistortion(code);
    std::vector<double CameraIntrinsics::*> c;
    // Forms outside this set still project with a focal length but offer no column for it, which
    // is why 0x200 yields no columns at all.
    const bool matrix = form == 0 || form == 1 || form == 4;
    if (matrix && !(flags & 0x4))
        c.push_back(&CameraIntrinsics::focal);
    if (form == 4 && !(flags & 0x20))
        c.push_back(&CameraIntrinsics::skew);
    if (form == 4 && !(flags & 0x10))
        c.push_back(&CameraIntrinsics::aspect);
    if ((form == 1 || form == 4) && !(flags & 0x8)) {
        c.push_back(&CameraIntrinsics::cx);
        c.push_back(&CameraIntrinsics::cy);
    }
    // One flag holds the whole distortion group, whereas the pinhole values have separate bits.
    // Code 0x405 with no flags gives five pinhole columns plus six distortion columns, 11 in
    // total; with 0x100 five remain.
    if (!(flags & 0x100)) {
        if (d >= 1)
            c.push_back(&CameraIntrinsics::k1);
        if (d >= 2) {
            c.push_back(&CameraIntrinsics::k2);
            c.push_back(&CameraIntrinsics::k3);
        }
        // k4 comes before the tangential pair, so with distortion 5 the order is k1, k2, k3, k4,
        // p1, p2. Distortion 4 skips k4 and has five columns.
        if (d == 3 || d == 5)
            c.push_back(&CameraIntrinsics::k4);
        if (d == 4 || d == 5) {
            c.push_back(&CameraIntrinsics::p1);
            c.push_back(&CameraIntrinsics::p2);
        }
    }
    return c;
}

// The normalised Brown3 lens from its definition.
void referenceRigProject(CameraModelCode, const CameraIntrinsics& k, const double p[3], double out[2])
{
    // Aspect and skew take no part in this lens. The unnamed code parameter is there so that the
    // function fits the Reference pointer type.
    const double x = p[0] / p[2], y = p[1] / p[2], r2 = x * x + y * y;
    const double l = 1 + k.k1 * r2 + k.k2 * r2 * r2 + k.k3 * r2 * r2 * r2;
    out[0] = k.focal * x * l + k.cx;
    out[1] = k.focal * y * l + k.cy;
}

using Reference = void (*)(CameraModelCode, const CameraIntrinsics&, const double[3], double[2]);

// Central differences of the reference projection.
void checkAgainstReference(CameraModelCode code, Reference reference, std::mt19937_64& rng)
{
    std::uniform_int_distribution<std::uint32_t> bits(0, 0x3F);
    for (int i = 0; i < 200; ++i) {
        const CameraIntrinsics k = randomIntrinsics(rng);
        double p[3];
        randomPoint(rng, p);
        // The mask keeps the four bits freeColumns tests for pinhole values; the distortion bit is
        // added separately in about three draws out of ten.
        const std::uint32_t flags = (bits(rng) & 0x3C) | (std::bernoulli_distribution(0.3)(rng) ? 0x100 : 0);
        double uv[2], jac[6], cols[2 * kMaxLensColumns];
        std::uint32_t n = 0;
        ASSERT_TRUE(lensIntrinsicsJacobian(code, k, p, flags, uv, jac, cols, &n));
        double want[2];
        reference(code, k, p, want);
        // The tolerance is absolute for values below 1 and relative above, so large image
        // coordinates are not held to an impossible precision.
        EXPECT_NEAR(uv[0], want[0], 1e-12 * std::fmax(1.0, std::fabs(want[0])));
        EXPECT_NEAR(uv[1], want[1], 1e-12 * std::fmax(1.0, std::fabs(want[1])));

        // Scaling the step with depth shifts x/z by about 1e-6 at any distance: a point at Z = 20
        // moves by 2e-5, one at Z = 0.5 by 5e-7.
        const double h = 1e-6 * std::fabs(p[2]);
        for (int c = 0; c < 3; ++c) {
            double lo[3] = {p[0], p[1], p[2]}, hi[3] = {p[0], p[1], p[2]}, a[2], b[2];
            lo[c] -= h;
            hi[c] += h;
            reference(code, k, lo, a);
            reference(code, k, hi, b);
            // The point Jacobian is stored by rows: the first three entries are the derivatives of
            // u, the next three those of v.
            EXPECT_NEAR(jac[c], (b[0] - a[0]) / (2 * h), 1e-6 * std::fmax(1.0, std::fabs(jac[c])));
            EXPECT_NEAR(jac[3 + c], (b[1] - a[1]) / (2 * h), 1e-6 * std::fmax(1.0, std::fabs(jac[3 + c])));
        }
        const auto fields = freeColumns(code, flags);
        // This has to stop the function on a mismatch, because the loop below indexes cols by the
        // expected fields and would otherwise read columns that were not written.
        ASSERT_EQ(n, fields.size()) << std::hex << "flags 0x" << flags;
        for (std::size_t c = 0; c < fields.size(); ++c) {
            CameraIntrinsics lo = k, hi = k;
            const double hq = 1e-6;
            lo.*fields[c] -= hq;
            hi.*fields[c] += hq;
            double a[2], b[2];
            reference(code, lo, p, a);
            reference(code, hi, p, b);
            // Unlike the point Jacobian, the intrinsic columns are stored one after another, u
            // then v, so column c starts at 2c.
            EXPECT_NEAR(cols[2 * c], (b[0] - a[0]) / (2 * hq), 1e-6) << "column " << c;
            EXPECT_NEAR(cols[2 * c + 1], (b[1] - a[1]) / (2 * hq), 1e-6) << "column " << c;
        }
    }
}

TEST(LensModels, ProjectionPointJacobianAndColumnsMatchTheDefinitions)
{
    std::mt19937_64 rng(24);
    for (CameraModelCode code : kLensCodes) {
        SCOPED_TRACE(::testing::Message() << std::hex << "code 0x" << code);
        checkAgainstReference(code, testing::referenceProject, rng);
        // The rig-mounted code of the same low bits uses the same lens.
        checkAgainstReference(
            0x01000000u | code,
            [](CameraModelCode c, const CameraIntrinsics& k, const double* p, double* o) {
                // The mask strips the 0x01000000 bit, so the reference sees the plain code.
                testing::referenceProject(c & 0xFFFF, k, p, o);
            },
            rng);
    }
    // The loop has already compared this code with the shared reference; here it is held against
    // the local formula as well.
    SCOPED_TRACE("rig brown3");
    checkAgainstReference(0x01000102, referenceRigProject, rng);
}

TEST(LensModels, ProjectWithJacobianEqualsTheColumnRoutine)
{
    std::mt19937_64 rng(3);
    const CameraIntrinsics k = randomIntrinsics(rng);
    double p[3];
    randomPoint(rng, p);
    double a[2], ja[6], b[2], jb[6], cols[22];
    LensModel<0x405>::projectWithJacobian(k, p, a, ja);
    EXPECT_EQ(LensModel<0x405>::intrinsicsJacobian(k, p, 0, b, jb, cols), 11u);
    projectBrownRigPoint(k, p, a, ja);
    // Six columns: focal length, the two centre values and k1 to k3.
    EXPECT_EQ(projectBrownWithJacobianRig(k, p, b, 0, jb, cols), 6u);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(ja[i], jb[i]);
    EXPECT_EQ(a[0], b[0]);
}

TEST(LensModels, ColumnCountsFollowTheFlags)
{
    const CameraIntrinsics k{1.2, 0.01, -0.02, 1.05, 0.003, -0.1, 0.02, 0.001, 0.0005, 0.001, -0.002};
    const double p[3] = {0.3, -0.2, 1.5};
    struct Case {
        CameraModelCode code;
        std::uint32_t flags;
        std::uint32_t columns;
    };
    // The flags act only on values the model has. For 0x301 the mask 0x3C removes nothing and its
    // one distortion column stays, while 0x101 with 0x8 loses both centre values and keeps focal
    // and k1.
    const Case cases[] = {
        {0x405, 0x0, 11},  {0x405, 0x13F, 0}, {0x405, 0x100, 5}, {0x405, 0x3C, 6},   {0x200, 0x0, 0},
        {0x200, 0x13F, 0}, {0x201, 0x0, 1},   {0x201, 0x100, 0}, {0x301, 0x0, 1},    {0x301, 0x3C, 1},
        {0x301, 0x100, 0}, {0x001, 0x0, 2},   {0x400, 0x0, 5},   {0x400, 0x100, 5},  {0x100, 0x0, 3},
        {0x100, 0x100, 3}, {0x101, 0x8, 2},   {0x104, 0x4, 7},   {0x01000102, 0, 6}, {0x01000102, 0x13F, 0},
    };
    for (const Case& c : cases) {
        // With room for 12 columns, the sentinel at index 2n still exists for the largest case,
        // where n = 11 and the index is 22.
        double uv[2] = {-7, -7}, jac[6] = {}, cols[24];
        for (double& v : cols)
            v = -7.0;
        std::uint32_t n = 99;
        ASSERT_TRUE(lensIntrinsicsJacobian(c.code, k, p, c.flags, uv, jac, cols, &n));
        EXPECT_EQ(n, c.columns) << std::hex << c.code << " " << c.flags;
        EXPECT_NE(uv[0], -7.0); // the point is projected whatever the flags
        EXPECT_NE(jac[0], 0.0);
        EXPECT_EQ(cols[2 * n], -7.0); // nothing beyond the counted columns
    }
    double uv[2], jac[6], cols[22];
    std::uint32_t n = 5;
    // Codes without a column routine must return false and leave the count alone, so n still holds
    // its initial 5 after all six calls.
    for (CameraModelCode none : {0x000u, 0x300u, 0x01000300u, 0x02000300u, 0x106u, 0x00010100u})
        EXPECT_FALSE(lensIntrinsicsJacobian(none, k, p, 0, uv, jac, cols, &n)) << std::hex << none;
    EXPECT_EQ(n, 5u);
}

TEST(LensModels, ReadOnlyTheValuesTheirModelNames)
{
    std::mt19937_64 rng(11);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (CameraModelCode code : kLensCodes) {
        const CameraIntrinsics k = randomIntrinsics(rng);
        double p[3];
        randomPoint(rng, p);
        double uv[2], jac[6], cols[22];
        std::uint32_t n;
        // NaN survives arithmetic, even multiplication by zero, so a single stray use of a filled
        // field would turn an output non-finite.
        lensIntrinsicsJacobian(code, testing::withUnreadFields(code, k, nan), p, 0, uv, jac, cols, &n);
        for (double v : uv)
            EXPECT_TRUE(std::isfinite(v)) << std::hex << code;
        for (double v : jac)
            EXPECT_TRUE(std::isfinite(v)) << std::hex << code;
        for (std::uint32_t i = 0; i < 2 * n; ++i)
            EXPECT_TRUE(std::isfinite(cols[i])) << std::hex << code;
    }
}

TEST(LensModels, DivisionBeyondItsRangeUsesTwiceThePointAndAZeroLambdaColumn)
{
    // Z^2 - 4 lambda S <= 0: H = (2X, 2Y, Z).
    CameraIntrinsics k{1.5, 0.0, 0.0, 1.0, 0.0, 1.0, 0, 0, 0, 0, 0};
    // Here S = 1.25 and lambda = 1, so the discriminant is 1 - 5 = -4. Then u = 1.5 * 2 * 1 = 3
    // and v = 1.5 * 2 * 0.5 = 1.5, exact in binary, which allows equality checks.
    const double p[3] = {1.0, 0.5, 1.0};
    double uv[2], jac[6], cols[4];
    EXPECT_EQ(LensModel<0x001>::intrinsicsJacobian(k, p, 0, uv, jac, cols), 2u);
    EXPECT_EQ(uv[0], 3.0);
    EXPECT_EQ(uv[1], 1.5);
    // Column 0 is the focal length, so lambda occupies entries 2 and 3.
    EXPECT_EQ(cols[2], 0.0);
    EXPECT_EQ(cols[3], 0.0);
    // The last row of dH/dP is (0, 0, 1): du/dZ = -f 2X / Z^2.
    EXPECT_EQ(jac[2], -3.0);
}

TEST(LensModels, DivisionOnTheCameraPlaneWithNegativeLambdaStaysFinite)
{
    // Z = 0 and lambda < 0: the discriminant is positive but its signed root
    // is 0; the point is taken as beyond the range (H3 = Z = 0, reciprocal 1)
    // instead of dividing by zero.
    const CameraIntrinsics k{1.5, 0.1, -0.2, 1.2, 0.05, -0.3, 0, 0, 0, 0, 0};
    // S = 0.25, so with lambda = -0.3 the discriminant is 0.3.
    const double p[3] = {0.4, 0.3, 0.0};
    for (CameraModelCode code : {0x001u, 0x101u, 0x201u, 0x301u, 0x401u}) {
        double uv[2], jac[6], cols[22];
        std::uint32_t n = 0;
        lensIntrinsicsJacobian(code, k, p, 0, uv, jac, cols, &n);
        for (double v : jac)
            EXPECT_TRUE(std::isfinite(v)) << std::hex << code;
        EXPECT_EQ(cols[2 * n - 2], 0.0) << std::hex << code; // lambda is the last column
        EXPECT_EQ(cols[2 * n - 1], 0.0) << std::hex << code;
    }
    double uv[2], jac[6], cols[2];
    LensModel<0x301>::intrinsicsJacobian(k, p, 0, uv, jac, cols);
    // The result is focal times the doubled point, 1.2 here; the nonzero cx, cy, aspect and skew
    // must leave no trace in form 3.
    EXPECT_EQ(uv[0], 2 * 1.5 * 0.4);
    EXPECT_EQ(uv[1], 2 * 1.5 * 0.3);
}

TEST(LensModels, PointsOnTheCameraPlaneUseTheReciprocalOne)
{
    const CameraIntrinsics k{1.5, 0.1, -0.2, 1.2, 0.05, 0, 0, 0, 0, 0, 0};
    const double p[3] = {0.4, 0.3, 0.0};
    double uv[2], jac[6];
    PinholeFullKLens::projectWithJacobian(k, p, uv, jac);
    // The centre is multiplied by Z inside the matrix product, so it vanishes at Z = 0 and u is
    // 0.615.
    EXPECT_EQ(uv[0], 1.5 * 0.4 + 0.05 * 0.3);
    EXPECT_EQ(uv[1], 1.5 * 1.2 * 0.3);
    projectBrownRigPoint(k, p, uv, jac);
    // The rig lens adds the centre after the division, so it remains: 0.6 + 0.1 = 0.7.
    EXPECT_EQ(uv[0], 1.5 * 0.4 + 0.1);
    for (double v : jac)
        EXPECT_TRUE(std::isfinite(v));
}

TEST(LensModels, ZeroCoefficientsReproduceThePinhole)
{
    std::mt19937_64 rng(8);
    for (CameraModelCode code : kLensCodes) {
        CameraIntrinsics k = randomIntrinsics(rng);
        k.k1 = k.k2 = k.k3 = k.k4 = k.p1 = k.p2 = 0.0;
        // Form 3 has no undistorted code of its own, so it is compared with 0x000; the others keep
        // their form digit, for instance 0x405 becomes 0x400.
        const CameraModelCode pinhole = cameraModelForm(code) == 3 ? 0x000 : code & 0xF00;
        double p[3];
        randomPoint(rng, p);
        double uv[2], jac[6], cols[22], want[2];
        std::uint32_t n;
        lensIntrinsicsJacobian(code, k, p, 0, uv, jac, cols, &n);
        testing::referenceProject(pinhole, k, p, want);
        EXPECT_NEAR(uv[0], want[0], 1e-13) << std::hex << code;
        EXPECT_NEAR(uv[1], want[1], 1e-13) << std::hex << code;
    }
}

} // namespace
} // namespace vm
