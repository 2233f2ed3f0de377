/*
 * Checks the pose Jacobians, the plane homography, the pose and intrinsics step updates and the
 * clean-up of a drifted rotation. Expected derivatives come from central differences:
 * updateCameraFromStep moves a pose both ways, cameraPoint maps one point through both results,
 * and the difference is multiplied by the residual Jacobian. Update and Jacobian are thus tested
 * as a pair, and a step rule changed in just one of them shows. Fixed tables cover clamping, fixed
 * blocks and offsets.
 */
#include "applications/bundle/cameramodels/pose_jacobians.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

namespace vm {
namespace {

Matrix3 randomRotation(std::mt19937_64& rng)
{
    std::uniform_real_distribution<double> angle(-3.0, 3.0);
    Matrix3 r;
    eulerToRotation(r, angle(rng), angle(rng), angle(rng));
    return r;
}

// Computes q = R p + w t with w = p[3], the reference for the library's results. With w = 0 the
// point is a direction and the translation drops out.
void cameraPoint(const Matrix3& r, const Vector3& t, const double p[4], double q[3])
{
    const double tv[3] = {t.x, t.y, t.z};
    for (int i = 0; i < 3; ++i)
        q[i] = r(i, 0) * p[0] + r(i, 1) * p[1] + r(i, 2) * p[2] + p[3] * tv[i];
}

// Bit 0 of the flags holds the rotation and bit 1 the translation, so the four values give 6, 3, 3
// and 0 columns. At 0 columns just the returned counts are checked.
TEST(PoseJacobians, ColumnsAreTheDerivativesUnderTheStepRule)
{
    std::mt19937_64 rng(117);
    std::uniform_real_distribution<double> u(-2.0, 2.0);
    for (std::uint32_t flags : {0u, 1u, 2u, 3u}) {
        for (int i = 0; i < 50; ++i) {
            const Matrix3 r = randomRotation(rng);
            const Vector3 t{u(rng), u(rng), u(rng)};
            // Every fifth point has weight 0, where moving the translation moves nothing and its
            // columns must be zero.
            const double point[4] = {u(rng), u(rng), u(rng), i % 5 == 0 ? 0.0 : u(rng)};
            double q[3];
            cameraPoint(r, t, point, q);
            // Any residual Jacobian: J with rows of 3, and the same rows
            // padded to 4 with a NaN that must not be read.
            const double nan = std::numeric_limits<double>::quiet_NaN();
            double j2[6], j2h[8], j3[9], j3h[12];
            for (int k = 0; k < 9; ++k)
                j3[k] = u(rng);
            for (int row = 0; row < 3; ++row)
                for (int c = 0; c < 4; ++c) {
                    j3h[4 * row + c] = c < 3 ? j3[3 * row + c] : nan;
                    if (row < 2) {
                        // c % 3 folds the padding column onto column 0: at row 1, c = 3 the entry
                        // j2[3] is written again with the same value, while j2h[7] receives the
                        // NaN.
                        j2[3 * row + c % 3] = j3[3 * row + c % 3];
                        j2h[4 * row + c] = j3h[4 * row + c];
                    }
                }
            double out2[12], out2h[12], out3[18], out3h[18];
            const std::uint32_t n = poseJacobian(q, j2, point, flags, out2);
            EXPECT_EQ(poseJacobianHomogeneous(q, j2h, point, flags, out2h), n);
            EXPECT_EQ(poseJacobianDepthModel(q, j3, point, flags, out3), n);
            EXPECT_EQ(poseJacobianRigDepthModel(q, j3h, point, flags, out3h), n);
            ASSERT_EQ(n, (flags & 1 ? 0u : 3u) + (flags & 2 ? 0u : 3u));

            // Numeric derivative of J q' over the step values of the pose
            // block (rotation values first unless fixed).
            for (std::uint32_t c = 0; c < n; ++c) {
                const double h = 1e-6;
                double lo[6] = {}, hi[6] = {};
                // Column c of the Jacobian and value c of the step must mean the same parameter:
                // with the rotation fixed, c = 0 is the x translation in both.
                lo[c] = -h;
                hi[c] = h;
                const std::uint32_t offset = 0;
                Matrix3 rl, rh;
                Vector3 tl, th;
                updateCameraFromStep(r, t, rl, tl, lo, &offset, flags);
                updateCameraFromStep(r, t, rh, th, hi, &offset, flags);
                double ql[3], qh[3];
                cameraPoint(rl, tl, point, ql);
                cameraPoint(rh, th, point, qh);
                for (int row = 0; row < 3; ++row) {
                    double d = 0.0;
                    for (int k = 0; k < 3; ++k)
                        d += j3[3 * row + k] * (qh[k] - ql[k]) / (2 * h);
                    EXPECT_NEAR(out3[3 * c + row], d, 1e-6);
                    // The forms must agree exactly, not within a tolerance. A NaN taken from the
                    // padding would fail here, as NaN equals nothing.
                    EXPECT_EQ(out3h[3 * c + row], out3[3 * c + row]);
                    if (row < 2) {
                        EXPECT_EQ(out2[2 * c + row], out3[3 * c + row]);
                        EXPECT_EQ(out2h[2 * c + row], out3[3 * c + row]);
                    }
                }
            }
        }
    }
}

// The result's columns are derivatives of the camera point over the three homogeneous coordinates
// left when coordinate form is held. q is linear in p, so 1e-8 only has to absorb rounding.
TEST(PoseJacobians, PlaneHomographyIsTheJacobianOfTheFreeCoordinates)
{
    std::mt19937_64 rng(4);
    const Matrix3 r = randomRotation(rng);
    const Vector3 t{0.5, -1.0, 2.0};
    const double p[4] = {0.3, -0.7, 1.1, 0.9};
    for (std::uint32_t form = 0; form < 4; ++form) {
        Matrix3 h;
        planeHomographyFromPose(r, t, form, h);
        int column = 0;
        for (std::uint32_t c = 0; c < 4; ++c) {
            // column counts packed places: for form 1 the coordinates 0, 2 and 3 land in columns
            // 0, 1 and 2.
            if (c == form)
                continue;
            double lo[4] = {p[0], p[1], p[2], p[3]}, hi[4] = {p[0], p[1], p[2], p[3]};
            lo[c] -= 1e-6;
            hi[c] += 1e-6;
            double ql[3], qh[3];
            cameraPoint(r, t, lo, ql);
            cameraPoint(r, t, hi, qh);
            for (int row = 0; row < 3; ++row)
                EXPECT_NEAR(h(row, column), (qh[row] - ql[row]) / 2e-6, 1e-8);
            ++column;
        }
    }
    Matrix3 untouched{{7, 7, 7, 7, 7, 7, 7, 7, 7}};
    planeHomographyFromPose(r, t, 4, untouched);
    for (double v : untouched.m)
        EXPECT_EQ(v, 7.0);

    double q[3], m[16];
    projectDepthModelPoint(r, t, p, q, m);
    double want[3];
    cameraPoint(r, t, p, want);
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(q[i], want[i], 1e-15);
        EXPECT_NEAR(m[4 * i] * p[0] + m[4 * i + 1] * p[1] + m[4 * i + 2] * p[2] + m[4 * i + 3] * p[3], want[i], 1e-15);
    }
    EXPECT_EQ(m[12], 0.0);
    EXPECT_EQ(m[15], 1.0);
}

// Starting from the identity makes the returned rotation the step's own turn. The old translation
// is turned by it before the step's translation is added: a quarter turn about x takes (1, 2, 3)
// to (1, -3, 2), and 0.5 in x then gives 1.5.
TEST(PoseJacobians, StepUpdateCases)
{
    const Matrix3 identity = Matrix3::identity();
    const Vector3 t{1.0, 2.0, 3.0};
    struct Case {
        const char* what;
        std::uint32_t flags;
        // Rotation values are sines of the turn, so 1 means 90 degrees. With the rotation fixed
        // the translation values move to the front, and the 9s behind them must not count.
        double step[6];
        // Offsets consumed: one for the pose block, none when both halves are fixed.
        std::uint32_t used;
        Matrix3 rotation;
        Vector3 translation;
    };
    const Case cases[] = {
        {"quarter turn about x", 0, {1, 0, 0, 0, 0, 0}, 1, {{1, 0, 0, 0, 0, -1, 0, 1, 0}}, {1, -3, 2}},
        {"a sine of 1.5 counts as 1", 0, {1.5, 0, 0, 0.5, 0, 0}, 1, {{1, 0, 0, 0, 0, -1, 0, 1, 0}}, {1.5, -3, 2}},
        {"a sine of -2 counts as -1", 0, {0, -2, 0, 0, 0, 0}, 1, {{0, 0, -1, 0, 1, 0, 1, 0, 0}}, {-3, 2, 1}},
        {"rotation fixed adds the first three", 1, {0.5, -1, 2, 9, 9, 9}, 1, identity, {1.5, 1, 5}},
        {"translation fixed turns the translation", 2, {1, 0, 0, 9, 9, 9}, 1, {{1, 0, 0, 0, 0, -1, 0, 1, 0}}, {1, -3, 2}},
        {"both fixed copy", 3, {1, 1, 1, 1, 1, 1}, 0, identity, t},
        {"zero step", 0, {0, 0, 0, 0, 0, 0}, 1, identity, t},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The block sits at offset 2 of the step vector.
        double step[8] = {9, 9};
        for (int i = 0; i < 6; ++i)
            step[2 + i] = c.step[i];
        const std::uint32_t offset = 2;
        Matrix3 r;
        Vector3 out;
        EXPECT_EQ(updateCameraFromStep(identity, t, r, out, step, &offset, c.flags), c.used);
        for (int i = 0; i < 9; ++i)
            EXPECT_NEAR(r.m[i], c.rotation.m[i], 1e-15) << i;
        EXPECT_NEAR(out.x, c.translation.x, 1e-15);
        EXPECT_NEAR(out.y, c.translation.y, 1e-15);
        EXPECT_NEAR(out.z, c.translation.z, 1e-15);
    }
}

// With the translation fixed, R and t are turned by the same matrix D, so (D R)^T (D t) = R^T t
// and the centre stays put.
TEST(PoseJacobians, TranslationFixedKeepsTheCentreAndRotationsStayOrthonormal)
{
    std::mt19937_64 rng(9);
    std::uniform_real_distribution<double> u(-0.9, 0.9);
    Matrix3 r = randomRotation(rng);
    Vector3 t{0.3, -0.4, 5.0};
    auto centre = [](const Matrix3& r, const Vector3& t) {
        Vector3 c;
        rotate3ByMatrix(t, r, c);
        return c;
    };
    const Vector3 c0 = centre(r, t);
    for (int i = 0; i < 200; ++i) {
        const double step[3] = {u(rng), u(rng), u(rng)};
        const std::uint32_t offset = 0;
        // Input and output are the same objects, so the update must not overwrite old values it
        // still needs. Chaining 200 steps lets any drift add up.
        updateCameraFromStep(r, t, r, t, step, &offset, kFixTranslation);
        const Vector3 c = centre(r, t);
        EXPECT_NEAR(c.x, c0.x, 1e-12);
        EXPECT_NEAR(c.z, c0.z, 1e-12);
        for (int a = 0; a < 3; ++a)
            for (int b = 0; b < 3; ++b) {
                const double dot = r(a, 0) * r(b, 0) + r(a, 1) * r(b, 1) + r(a, 2) * r(b, 2);
                EXPECT_NEAR(dot, a == b ? 1.0 : 0.0, 1e-14);
            }
    }
    // Rows that drifted become orthonormal again, row 0 keeping its direction.
    Matrix3 drifted{{2, 0, 0, 0.1, 3, 0, 0, 0, 7}};
    orthonormalizeRotation(drifted);
    // Row 0 is only scaled, from (2, 0, 0) to (1, 0, 0); row 1 loses its 0.1 along row 0 and
    // becomes (0, 1, 0).
    const Matrix3 want{{1, 0, 0, 0, 1, 0, 0, 0, 1}};
    for (int i = 0; i < 9; ++i)
        EXPECT_NEAR(drifted.m[i], want.m[i], 1e-15);
}

// next starts as NaN throughout, so a field that has become a number was written and one still NaN
// was not.
TEST(PoseJacobians, IntrinsicsStepWritesOnlyFreeValuesAndClampsTheFocal)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const CameraIntrinsics previous{0.3, 0.01, 0.02, 1.0, 0.0, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6};
    struct Case {
        std::uint32_t flags;
        double step[7]; // focal, cx, cy, k1, k2, k3 in block order
        std::uint32_t used;
        double focal;
    };
    // The focal has a floor of 0.1: 0.3 - 0.5 = -0.2 is raised to it, 0.3 - 0.2 lands on it, and
    // 0.3 + 0.2 = 0.5 passes.
    const Case cases[] = {
        {0, {-0.5, 0.1, 0.2, 1, 2, 3}, 3, 0.1},
        {0, {-0.2, 0.1, 0.2, 1, 2, 3}, 3, 0.1},
        {0, {0.2, 0.1, 0.2, 1, 2, 3}, 3, 0.5},
        {kFixFocal, {0.1, 0.2, 1, 2, 3}, 2, nan},
        {kFixFocal | kFixPrincipalPoint | kFixDistortion, {}, 0, nan},
    };
    for (const Case& c : cases) {
        CameraIntrinsics next{nan, nan, nan, nan, nan, nan, nan, nan, nan, nan, nan};
        // Offsets into the step: focal at 0, centre at 1 (two values),
        // distortion at 3, as far as each block is free.
        std::uint32_t offsets[3];
        // Fixed blocks take no room in the step: all free gives offsets 0, 1 and 3, while a fixed
        // focal gives 0 and 2, so k1 is then read from step[2].
        std::uint32_t at = 0, n = 0;
        if (!(c.flags & kFixFocal))
            offsets[n++] = at++;
        if (!(c.flags & kFixPrincipalPoint))
            offsets[n++] = at, at += 2;
        if (!(c.flags & kFixDistortion))
            offsets[n++] = at;
        EXPECT_EQ(applyIntrinsicsStep(previous, next, c.step, offsets, c.flags), c.used);
        if (std::isnan(c.focal))
            EXPECT_TRUE(std::isnan(next.focal));
        else
            EXPECT_DOUBLE_EQ(next.focal, c.focal);
        EXPECT_EQ(std::isnan(next.cx), (c.flags & kFixPrincipalPoint) != 0);
        EXPECT_EQ(std::isnan(next.k3), (c.flags & kFixDistortion) != 0);
        // Never written: aspect, skew, k4, p1, p2.
        EXPECT_TRUE(std::isnan(next.aspect) && std::isnan(next.skew) && std::isnan(next.k4) && std::isnan(next.p1));
        if (!(c.flags & kFixDistortion)) {
            EXPECT_DOUBLE_EQ(next.k1, 0.1 + 1);
            EXPECT_DOUBLE_EQ(next.k3, 0.3 + 3);
        }
    }
}

} // namespace
} // namespace vm
