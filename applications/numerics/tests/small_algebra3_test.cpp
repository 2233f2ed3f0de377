/*
 * Tests 3x3 matrix and vector routines: the singular value decomposition, a perpendicular vector,
 * the epipole of a rank-two matrix and relative poses. Many inputs are built as rotation times
 * diagonal times rotation, which fixes the singular values and the rank in advance. The
 * decomposition is then judged by multiplying U, s and V back together and by measuring how far U
 * and V are from orthonormal. Small wrappers return results by value so that products can be
 * nested.
 */
#include "applications/numerics/small_algebra3.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace vm {
namespace {

Matrix3 randomRotation(std::mt19937_64& rng)
{
    std::uniform_real_distribution<double> angle(-3.1, 3.1);
    Matrix3 r;
    // The compiler may evaluate the three angle draws in any order, so a seed does not pin down
    // one particular rotation. The tests have to hold for whichever rotation results.
    eulerToRotation(r, angle(rng), angle(rng), angle(rng));
    return r;
}

Matrix3 product(const Matrix3& a, const Matrix3& b)
{
    Matrix3 out;
    multiplyMatrix3(a, b, out);
    return out;
}

// U diag(s) V^T.
Matrix3 recompose(const Matrix3& u, const double s[3], const Matrix3& v)
{
    // Scaling column c of U by s[c] gives U diag(s) without a full matrix product.
    Matrix3 us = u;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            us(r, c) *= s[c];
    Matrix3 out;
    multiplyMatrix3Transposed(us, v, out);
    return out;
}

double orthonormalityError(const Matrix3& m)
{
    Matrix3 g;
    // M^T M is the identity exactly when the columns of M are orthonormal; the largest deviation
    // is returned.
    multiplyTransposedMatrix3(m, m, g);
    double worst = 0;
    for (int i = 0; i < 9; ++i)
        worst = std::fmax(worst, std::fabs(g.m[i] - Matrix3::identity().m[i]));
    return worst;
}

// Expansion along the first row. For an orthonormal matrix the sign tells a rotation (+1) from a
// reflection (-1).
double determinant(const Matrix3& a)
{
    return a(0, 0) * (a(1, 1) * a(2, 2) - a(1, 2) * a(2, 1)) - a(0, 1) * (a(1, 0) * a(2, 2) - a(1, 2) * a(2, 0)) +
           a(0, 2) * (a(1, 0) * a(2, 1) - a(1, 1) * a(2, 0));
}

TEST(SvdMatrix3, RandomMatricesMatchTheInvariantsOfATA)
{
    // The values come from A A^T, so they are checked relative to s0 against
    // the invariants sum s^2 = |A|^2 and prod s = |det A|.
    std::mt19937_64 rng(1);
    std::normal_distribution<double> g;
    for (int run = 0; run < 500; ++run) {
        Matrix3 a;
        for (double& x : a.m)
            x = g(rng);
        Matrix3 u, v;
        double s[3];
        ASSERT_EQ(svdMatrix3(a, u, s, v), 3);
        EXPECT_GE(s[0], s[1]);
        EXPECT_GE(s[1], s[2]);
        double frobenius = 0;
        for (double x : a.m)
            frobenius += x * x;
        EXPECT_NEAR(s[0] * s[0] + s[1] * s[1] + s[2] * s[2], frobenius, 1e-10 * frobenius);
        // The product of the values has the scale of s0 cubed, so the tolerance does too; a bound
        // relative to the determinant would be too strict for nearly singular matrices.
        EXPECT_NEAR(s[0] * s[1] * s[2], std::fabs(determinant(a)), 1e-8 * s[0] * s[0] * s[0]);
        EXPECT_LT(orthonormalityError(u), 1e-10);
        EXPECT_LT(orthonormalityError(v), 1e-6); // V inherits the lost accuracy of small values
        const Matrix3 back = recompose(u, s, v);
        for (int i = 0; i < 9; ++i)
            EXPECT_NEAR(back.m[i], a.m[i], 1e-7 * s[0]);
    }
}

TEST(SvdMatrix3, RankCases)
{
    std::mt19937_64 rng(2);
    const Matrix3 rotation = randomRotation(rng);
    const Matrix3 rotation2 = randomRotation(rng);
    // Rotations on either side leave singular values alone, so this matrix keeps the 3, 2, 0 of
    // its diagonal.
    const Matrix3 rankTwo = product(product(rotation, Matrix3{{3, 0, 0, 0, 2, 0, 0, 0, 0}}), rotation2);
    struct Case {
        const char* what;
        Matrix3 a;
        // Expected return value of svdMatrix3, the numerical rank.
        int rank;
        // Expected values, largest first. The single row (1, -2, 2) has length 3, which is its
        // only nonzero value.
        double s[3];
    } const cases[] = {
        {"rotation", rotation, 3, {1, 1, 1}},
        {"diag(3, 2, 0)", {{3, 0, 0, 0, 2, 0, 0, 0, 0}}, 2, {3, 2, 0}},
        {"rotated rank two", rankTwo, 2, {3, 2, 0}},
        {"single row", {{0, 0, 0, 1, -2, 2, 0, 0, 0}}, 1, {3, 0, 0}},
        {"zero", {{0, 0, 0, 0, 0, 0, 0, 0, 0}}, 0, {0, 0, 0}},
        // Eigenvalue 1e-13 of A A^T is below the absolute floor: rank 0 and
        // s0 is the eigenvalue itself.
        {"tiny", {{0, 0, 0, 0, std::sqrt(1e-13), 0, 0, 0, 0}}, 0, {1e-13, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Matrix3 u, v;
        double s[3];
        ASSERT_EQ(svdMatrix3(c.a, u, s, v), c.rank);
        // The values are square roots of eigenvalues, so rounding of 1e-15 in a zero eigenvalue
        // already shows up as about 3e-8.
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(s[i], c.s[i], 1e-7 * (1 + c.s[0]));
        // With rank 0 there are no directions to recover; V must be exactly the identity, and U is
        // left unchecked.
        if (c.rank == 0) {
            for (int i = 0; i < 9; ++i)
                EXPECT_EQ(v.m[i], Matrix3::identity().m[i]);
            continue;
        }
        EXPECT_LT(orthonormalityError(v), 1e-9);
        // For rank one only the values and V are checked, not the product.
        if (c.rank >= 2) {
            const Matrix3 back = recompose(u, s, v);
            for (int i = 0; i < 9; ++i)
                EXPECT_NEAR(back.m[i], c.a.m[i], 1e-9);
        }
        // Only the plain rotation reaches this. Its values are all 1, so U V^T alone must give the
        // input back.
        if (c.rank == 3) {
            Matrix3 uvt;
            multiplyMatrix3Transposed(u, v, uvt);
            for (int i = 0; i < 9; ++i)
                EXPECT_NEAR(uvt.m[i], c.a.m[i], 1e-9);
        }
    }
}

TEST(SvdMatrix3, ThirdRightVectorTakesTheSignOfATransposeU3)
{
    // Reflections with distinct values: V3 = V1 x V2 would make U V^T a
    // rotation, so V3 must be turned round for A = U diag(s) V^T to hold.
    // (Vectors with components at rounding level are avoided: their sign
    // decides nothing.)
    std::mt19937_64 rng(3);
    std::uniform_real_distribution<double> value(0.2, 3.0);
    for (int run = 0; run < 200; ++run) {
        // Drawn in no particular order; the negated s2 in the diagonal makes the determinant of a
        // negative.
        const double s0 = value(rng), s1 = value(rng), s2 = value(rng);
        const Matrix3 a =
            product(product(randomRotation(rng), Matrix3{{s0, 0, 0, 0, s1, 0, 0, 0, -s2}}), randomRotation(rng));
        Matrix3 u, v;
        double s[3];
        ASSERT_EQ(svdMatrix3(a, u, s, v), 3);
        // The singular values are positive, so the negative determinant must show up in U or V:
        // exactly one of them is a reflection.
        EXPECT_LT(determinant(u) * determinant(v), 0.0);
        const Matrix3 back = recompose(u, s, v);
        for (int i = 0; i < 9; ++i)
            EXPECT_NEAR(back.m[i], a.m[i], 1e-8);
    }
}

TEST(SmallAlgebra3, PerpendicularFallsBackOnlyWhenTheFirstCandidateVanishes)
{
    struct Case {
        Vector3 v, want;
    } const cases[] = {
        {{1, -1, -1}, {2, 2, 0}},         // v parallel to (1, -1, -1)
        {{1, 0, 0}, {0, 1, -1}},          // first candidate
        {{0, 0, 1}, {1, 1, 0}},           // first candidate
        {{2e-8, -2e-8, -2e-8}, {4e-8, 4e-8, 0}}, // tiny: first candidate too short
    };
    // The first candidate matches v x (1, -1, -1): for (1, 0, 0) that is (0, 1, -1). It vanishes
    // when v is parallel to that axis. Results scale with v and are not normalised, so the tiny
    // case gives 2e-8 times (2, 2, 0).
    for (const Case& c : cases) {
        Vector3 w;
        perpendicular3(c.v, w);
        EXPECT_DOUBLE_EQ(w.x, c.want.x);
        EXPECT_DOUBLE_EQ(w.y, c.want.y);
        EXPECT_DOUBLE_EQ(w.z, c.want.z);
    }
    std::mt19937_64 rng(4);
    std::normal_distribution<double> g;
    for (int i = 0; i < 100; ++i) {
        const Vector3 v{g(rng), g(rng), g(rng)};
        Vector3 w;
        perpendicular3(v, w);
        EXPECT_NEAR(v.x * w.x + v.y * w.y + v.z * w.z, 0.0, 1e-12);
        // A zero vector would pass the dot product check above, so a minimum length is required as
        // well.
        EXPECT_GT(w.x * w.x + w.y * w.y + w.z * w.z, 1e-15);
    }
}

TEST(SmallAlgebra3, EpipoleIsTheLeftNullVectorOfARankTwoMatrix)
{
    std::mt19937_64 rng(5);
    for (int run = 0; run < 50; ++run) {
        // The zero in the diagonal makes the rank two, and the left null vector is the third
        // column of the first rotation, up to sign.
        const Matrix3 f = product(product(randomRotation(rng), Matrix3{{2, 0, 0, 0, 0.5, 0, 0, 0, 0}}),
                                  randomRotation(rng));
        double e[3];
        EXPECT_TRUE(epipoleOfFundamental(f, e));
        EXPECT_NEAR(e[0] * e[0] + e[1] * e[1] + e[2] * e[2], 1.0, 1e-12);
        // Column c of f dotted with e, which together give e^T F = 0.
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(f(0, c) * e[0] + f(1, c) * e[1] + f(2, c) * e[2], 0.0, 1e-12);
    }
    // Parallel second and third columns: no epipole, e stays zero.
    const Matrix3 flat{{1, 2, 4, 3, 1, 2, 5, -1, -2}};
    // Filled with nines so that the zeros below prove the function wrote them. The return value is
    // true here too, so it does not tell a caller that there is no epipole; the zero vector does.
    double e[3] = {9, 9, 9};
    EXPECT_TRUE(epipoleOfFundamental(flat, e));
    EXPECT_EQ(e[0], 0.0);
    EXPECT_EQ(e[1], 0.0);
    EXPECT_EQ(e[2], 0.0);
}

TEST(SmallAlgebra3, RelativePoseOfAPoseWithItselfIsTheIdentity)
{
    std::mt19937_64 rng(6);
    const PoseRecord a{randomRotation(rng), {1, -2, 3}};
    const PoseRecord b{randomRotation(rng), {-4, 0.5, 2}};
    PoseRecord out;
    relativePose(a, a, out);
    for (int i = 0; i < 9; ++i)
        EXPECT_NEAR(out.rotation.m[i], Matrix3::identity().m[i], 1e-12);
    // Exact, because subtracting a position from itself leaves no rounding error for the rotation
    // to spread.
    EXPECT_EQ(out.position.x, 0.0);

    // Relative to the origin pose, a pose is itself.
    relativePose({Matrix3::identity(), {0, 0, 0}}, b, out);
    for (int i = 0; i < 9; ++i)
        EXPECT_DOUBLE_EQ(out.rotation.m[i], b.rotation.m[i]);
    EXPECT_DOUBLE_EQ(out.position.y, 0.5);

    // A's frame: B's offset seen through A's rotation.
    relativePose(a, b, out);
    Vector3 want;
    // The offset is b minus a: (-4 - 1, 0.5 + 2, 2 - 3) = (-5, 2.5, -1).
    rotate3ByMatrix({-5, 2.5, -1}, a.rotation, want);
    EXPECT_NEAR(out.position.x, want.x, 1e-12);
    EXPECT_NEAR(out.position.z, want.z, 1e-12);

    // Works on a copy because the product overwrites its first argument. A rotation times its own
    // transpose is the identity.
    Matrix3 m = a.rotation;
    multiplyMatrix3TransposedInPlace(m, a.rotation);
    for (int i = 0; i < 9; ++i)
        EXPECT_NEAR(m.m[i], Matrix3::identity().m[i], 1e-12);
}

} // namespace
} // namespace vm
