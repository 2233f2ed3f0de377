/*
 * Checks the matrix and vector routines against plain loops written from the definitions, against
 * identities such as A times its inverse, and against results worked out by hand. Elements are
 * addressed as (row, column) and stored row by row. The cases also pin behaviour callers depend
 * on: which outputs may overlap an input, what is left untouched on a singular matrix, and where
 * NaN is passed on. The double and single precision inverses differ in this, so their tests are
 * not interchangeable.
 */
#include "applications/core/math/matrix.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numbers>

namespace vm {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// A well-conditioned matrix with no zero and no symmetry, so that a swapped
// index or a transposed operand shows in the result.
constexpr Matrix3 kA = {{2, -1, 0.5, 3, 4, -2, 1, 0.25, 5}};
// Elements of both matrices are multiples of 0.25 with small magnitude, so their products and sums
// are exact in double. That is what allows a tolerance of 0 in the product test.
constexpr Matrix3 kB = {{-1, 2, 3, 0.5, -4, 1, 2, 1, -3}};

Matrix3 naiveProduct(const Matrix3& a, const Matrix3& b)
{
    // The braces zero the elements, which the += below relies on.
    Matrix3 r{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k)
                r(i, j) += a(i, k) * b(k, j);
    return r;
}

// Takes 3 by 3 only. The call with a 5 by 3 matrix in the any-shape test resolves to the
// transposed of matrix.h instead, so that one really is under test there.
Matrix3 transposed(const Matrix3& a)
{
    Matrix3 r;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            r(i, j) = a(j, i);
    return r;
}

void expectNear(const Matrix3& expected, const Matrix3& actual, double tolerance)
{
    // A tolerance of 0 asks for equal values, though 0 and -0 still match. A NaN on either side
    // fails at any tolerance.
    for (int i = 0; i < 9; ++i)
        EXPECT_NEAR(expected.m[i], actual.m[i], tolerance) << "element " << i;
}

// Written as a template so that it takes double and float matrices of either size; n must not
// exceed the dimensions of m.
template <class M>
void expectIdentity(const M& m, int n, double tolerance)
{
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            EXPECT_NEAR(i == j ? 1.0 : 0.0, m(i, j), tolerance) << "(" << i << ", " << j << ")";
}

TEST(MatrixTest, Matrix3ProductsAgreeWithDefinitionAndMayOverwriteAnInput)
{
    const Matrix3 ab = naiveProduct(kA, kB);
    Matrix3 out;
    multiplyMatrix3(kA, kB, out);
    expectNear(ab, out, 0);
    multiplyMatrix3Transposed(kA, kB, out);
    expectNear(naiveProduct(kA, transposed(kB)), out, 0);
    multiplyTransposedMatrix3(kA, kB, out);
    expectNear(naiveProduct(transposed(kA), kB), out, 0);

    Matrix3 a = kA;
    multiplyMatrix3InPlace(a, kB);
    expectNear(ab, a, 0);
    Matrix3 b = kB;
    // The output is also the right operand. Storing elements straight into it would overwrite
    // values of b that later elements still need.
    multiplyMatrix3(kA, b, b);
    expectNear(ab, b, 0);

    Vector3 v;
    // The transposed form takes its sums down the columns of kA, so x = 2 - 6 + 3 = -1, whereas
    // the plain product further down runs along the rows and gives x = 2 + 2 + 1.5 = 5.5.
    rotate3ByMatrix({1, -2, 3}, kA, v); // A^T p
    EXPECT_DOUBLE_EQ(2 * 1 + 3 * -2 + 1 * 3, v.x);
    EXPECT_DOUBLE_EQ(-1 * 1 + 4 * -2 + 0.25 * 3, v.y);
    EXPECT_DOUBLE_EQ(0.5 * 1 + -2 * -2 + 5 * 3, v.z);
    multiplyMatrix3Vector(kA, {1, -2, 3}, v); // A p
    EXPECT_DOUBLE_EQ(2 + 2 + 1.5, v.x);
}

TEST(MatrixTest, AdjugateTimesMatrixIsDeterminantTimesIdentity)
{
    Matrix3 adj;
    adjugateMatrix3(kA, adj);
    const Matrix3 product = naiveProduct(adj, kA);
    // The first diagonal element serves as the determinant, here 41 + 17 - 1.625 = 56.375. The
    // loop then requires the same number along the whole diagonal and 0 elsewhere.
    const double det = product(0, 0);
    EXPECT_NE(0.0, det);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            EXPECT_NEAR(i == j ? det : 0.0, product(i, j), 1e-12);
}

TEST(MatrixTest, InvertMatrix3ReportsSingularSeparatelyFromTheReturnedValue)
{
    const Matrix3 sentinel = {{9, 9, 9, 9, 9, 9, 9, 9, 9}};
    struct Case {
        const char* name;
        Matrix3 a;
        bool singular;
        // After an inversion this is the reciprocal of the determinant: diagonal 2 has determinant
        // 8 and returns 0.125. For a singular matrix it is the determinant itself, so the number
        // alone cannot tell the two apart.
        double returned; // NaN: not checked
    };
    // The first two return the same 1e-18: only the flag says which one was
    // inverted.
    const Case cases[] = {
        {"tiny determinant", {{1e-6, 0, 0, 0, 1e-6, 0, 0, 0, 1e-6}}, true, 1e-18},
        {"huge determinant", {{1e6, 0, 0, 0, 1e6, 0, 0, 0, 1e6}}, false, 1e-18},
        {"diagonal 2", {{2, 0, 0, 0, 2, 0, 0, 0, 2}}, false, 0.125},
        {"equal rows", {{1, 2, 3, 1, 2, 3, 4, 5, 6}}, true, 0.0},
        {"NaN element", {{kNaN, 0, 0, 0, 1, 0, 0, 0, 1}}, true, kNaN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Matrix3 out = sentinel;
        // Starts as the opposite of the expected answer, so a call that never writes the flag
        // fails.
        bool singular = !c.singular;
        const double r = invertMatrix3(c.a, out, &singular);
        EXPECT_EQ(c.singular, singular);
        // NaN equals nothing, itself included, so a comparison could not pass for that row.
        if (!std::isnan(c.returned)) {
            EXPECT_DOUBLE_EQ(c.returned, r);
        }
        // A matrix reported as singular must leave the output alone, so a caller who ignores the
        // flag goes on with the old contents.
        if (c.singular)
            expectNear(sentinel, out, 0);
        else
            expectIdentity(naiveProduct(c.a, out), 3, 1e-12);
    }

    Matrix3 out;
    // The flag pointer may be left out.
    EXPECT_DOUBLE_EQ(0.125, invertMatrix3({{2, 0, 0, 0, 2, 0, 0, 0, 2}}, out));
    EXPECT_EQ(0.5, out(1, 1));

    Matrix3 a = kA; // in place
    invertMatrix3(a, a);
    expectIdentity(naiveProduct(kA, a), 3, 1e-12);
}

TEST(MatrixTest, SolveSymmetric3x3ReadsOnlyTheUpperTriangle)
{
    // Garbage below the diagonal must not change the answer.
    Matrix3 a = {{4, 1, 2, -77, 5, 3, 99, 1e9, 6}};
    // The residuals are taken against this copy because the solver works inside a and overwrites
    // part of it. A caller who needs the matrix afterwards must keep a copy too.
    const Matrix3 full = {{4, 1, 2, 1, 5, 3, 2, 3, 6}};
    const Vector3 b = {1, -2, 3};
    Vector3 x;
    solveSymmetric3x3(a, b, x);
    EXPECT_NEAR(b.x, full(0, 0) * x.x + full(0, 1) * x.y + full(0, 2) * x.z, 1e-12);
    EXPECT_NEAR(b.y, full(1, 0) * x.x + full(1, 1) * x.y + full(1, 2) * x.z, 1e-12);
    EXPECT_NEAR(b.z, full(2, 0) * x.x + full(2, 1) * x.y + full(2, 2) * x.z, 1e-12);
    EXPECT_EQ(-77, a(1, 0));
    EXPECT_EQ(0.25, a(0, 0)); // the first pivot's reciprocal

    // A zero last pivot leaves that unknown at zero instead of dividing.
    Matrix3 d = {{2, 0, 0, 0, 4, 0, 0, 0, 0}};
    // The pivots are 2, 4 and 0, giving 2 / 2 = 1, 4 / 4 = 1 and 0. The last equation, 0 * z = 6,
    // has no solution, and nothing in the result reports that.
    solveSymmetric3x3(d, {2, 4, 6}, x);
    EXPECT_EQ(1.0, x.x);
    EXPECT_EQ(1.0, x.y);
    EXPECT_EQ(0.0, x.z);
}

TEST(MatrixTest, EulerToRotationIsZYXAndOrthonormal)
{
    Matrix3 r;
    // The angles are passed in x, y, z order. A quarter turn about z alone must carry the x axis
    // onto the y axis.
    eulerToRotation(r, 0, 0, std::numbers::pi / 2);
    Vector3 v;
    multiplyMatrix3Vector(r, {1, 0, 0}, v);
    EXPECT_NEAR(0, v.x, 1e-15);
    EXPECT_NEAR(1, v.y, 1e-15);
    EXPECT_NEAR(0, v.z, 1e-15);

    const double alpha = 0.3, beta = -1.1, gamma = 2.4;
    Matrix3 rx, ry, rz;
    eulerToRotation(rx, alpha, 0, 0);
    eulerToRotation(ry, 0, beta, 0);
    eulerToRotation(rz, 0, 0, gamma);
    EXPECT_NEAR(std::sin(alpha), rx(2, 1), 1e-15); // Rx turns y towards z
    EXPECT_NEAR(std::sin(beta), ry(0, 2), 1e-15);  // Ry turns z towards x
    eulerToRotation(r, alpha, beta, gamma);
    // With column vectors the rightmost factor acts first: x, then y, then z. Three non-zero
    // angles are needed, as a wrong order would not show with a single one.
    expectNear(naiveProduct(rz, naiveProduct(ry, rx)), r, 1e-15);
    expectIdentity(naiveProduct(r, transposed(r)), 3, 1e-15);
}

TEST(MatrixTest, ThreeByFourProductsAgreeWithDefinition)
{
    const Matrix34 b = {{1, 2, 3, 4, -5, 6, -7, 8, 9, 10, -11, 12}};
    Matrix34 out;
    multiplyMatrix3By34(kA, b, out);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 4; ++j)
            EXPECT_DOUBLE_EQ(kA(i, 0) * b(0, j) + kA(i, 1) * b(1, j) + kA(i, 2) * b(2, j), out(i, j));

    // The last row is 2, 1, 0, 1 rather than 0, 0, 0, 1, so a product that took the matrix for a
    // plain affine one would give wrong sums.
    const Matrix4 m = {{1, 0, 2, 0, 0, 3, 0, 1, -1, 0, 1, 0, 2, 1, 0, 1}};
    multiplyMatrix34By4(b, m, out);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 4; ++j) {
            double e = 0;
            for (int k = 0; k < 4; ++k)
                e += b(i, k) * m(k, j);
            EXPECT_DOUBLE_EQ(e, out(i, j));
        }
}

// The solvers and the adjuster use shapes beyond the named ones; every
// product must sum each element from k = 0 upward (the named functions'
// results depend on that order to the bit) and the transposing forms must
// equal the plain product of a transposed copy exactly.
TEST(MatrixTest, ProductsOfAnyShapeSumLeftToRightAndTransposeExactly)
{
    std::uint64_t seed = 0x9E3779B97F4A7C15ull;
    auto next = [&seed]() {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        // The shift leaves 53 bits, so the signed value is not negative and the remainder less
        // 1000000 lies within +-1000000. Dividing by 977 gives fractions that binary cannot hold
        // exactly, unless the number is a multiple of 977, so a different order of summation can
        // show in the last bits.
        return static_cast<double>(static_cast<std::int64_t>(seed >> 11) % 2000001 - 1000000) / 977.0;
    };
    Matrix<double, 2, 5> a;
    Matrix<double, 5, 3> b;
    Matrix<double, 3, 5> bt;
    Matrix<double, 5, 2> at;
    for (double& v : a.m)
        v = next();
    for (double& v : b.m)
        v = next();
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 3; ++j)
            bt(j, i) = b(i, j);
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 5; ++j)
            at(j, i) = a(i, j);

    const Matrix<double, 2, 3> ab = product(a, b);
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 3; ++j) {
            // Starts from the k = 0 term and adds the rest in rising k. The comparison below has
            // no tolerance, so reordering the sums in the product, for speed say, can break it.
            double e = a(i, 0) * b(0, j);
            for (int k = 1; k < 5; ++k)
                e = e + a(i, k) * b(k, j);
            EXPECT_EQ(e, ab(i, j)) << i << "," << j;
        }
    const Matrix<double, 2, 3> abt = productWithTransposed(a, bt);
    const Matrix<double, 2, 3> atb = transposedProduct(at, b);
    const Matrix<double, 3, 5> bt2 = transposed(b);
    // Comparing bytes is stricter than comparing values: it also tells 0 from -0.
    EXPECT_EQ(0, std::memcmp(ab.m, abt.m, sizeof ab.m));
    EXPECT_EQ(0, std::memcmp(ab.m, atb.m, sizeof ab.m));
    EXPECT_EQ(0, std::memcmp(bt.m, bt2.m, sizeof bt.m));

    // Being usable in a static_assert, identity() must stay constexpr. Index 4 is the centre of
    // the diagonal and index 3 is row 1, column 0.
    static_assert(Matrix<double, 3, 3>::identity().m[4] == 1.0 && Matrix<double, 3, 3>::identity().m[3] == 0.0);
    // A row of four floats fills 16 bytes and gets that alignment; a 3 by 3 float matrix has only
    // the alignment of float, so aligned 16-byte loads must not be assumed for it.
    static_assert(alignof(Matrix<float, 3, 4>) == 16 && alignof(Matrix<float, 3, 3>) == alignof(float));
}

TEST(MatrixTest, InvertMatrix4)
{
    const Matrix4 a = {{4, 1, 0, 2, -1, 3, 2, 0, 0.5, 0, 5, 1, 2, -2, 1, 6}};
    Matrix4 inverse;
    const double det = invertMatrix4(a, inverse);
    Matrix4 product;
    multiplyMatrix4(a, inverse, product);
    expectIdentity(product, 4, 1e-14);
    Matrix4 back;
    invertMatrix4(inverse, back);
    // The return value is the determinant, not its reciprocal as invertMatrix3 gives after
    // inverting. The determinant of the inverse is therefore 1 / det.
    EXPECT_NEAR(1.0 / det, invertMatrix4(inverse, back), 1e-15);

    // Singular: exactly zero determinant, output untouched.
    const Matrix4 twoEqualRows = {{1, 2, 3, 4, 1, 2, 3, 4, 0, 1, 5, 2, 7, 0, 1, 3}};
    Matrix4 out = Matrix4::identity();
    // Only a determinant of exactly zero is refused, and the returned 0.0 is the sole signal. The
    // identity put into out beforehand shows that nothing was written.
    EXPECT_EQ(0.0, invertMatrix4(twoEqualRows, out));
    expectIdentity(out, 4, 0);

    // A NaN determinant is not caught: the output takes the NaN.
    Matrix4 withNaN = a;
    withNaN(1, 1) = kNaN;
    EXPECT_TRUE(std::isnan(invertMatrix4(withNaN, out)));
    EXPECT_TRUE(std::isnan(out(0, 0)));
}

TEST(MatrixTest, SingleMatrix4fProductAndInverse)
{
    const Matrix4f a = {{4, 1, 0, 2, -1, 3, 2, 0, 0.5f, 0, 5, 1, 2, -2, 1, 6}};
    const Matrix4f b = {{1, 0, 2, 0, 0, 3, 0, 1, -1, 0, 1, 0, 2, 1, 0, 1}};
    Matrix4f out;
    // The output comes first in the single precision functions, and the product returns a
    // reference to it.
    EXPECT_EQ(&out, &multiplyMatrix4f(out, a, b));
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            EXPECT_EQ(a(i, 0) * b(0, j) + a(i, 1) * b(1, j) + a(i, 2) * b(2, j) + a(i, 3) * b(3, j), out(i, j));

    Vector4f det = {0, 0, 0, 0};
    Matrix4f inverse;
    invertMatrix4f(inverse, &det, a);
    Matrix4 ad;
    for (int i = 0; i < 16; ++i)
        ad.m[i] = a.m[i];
    Matrix4 unused;
    // The double precision routine supplies the reference determinant. Widening the elements to
    // double is exact, so the tolerance below covers only float rounding in the function under
    // test.
    const float expected = static_cast<float>(invertMatrix4(ad, unused));
    EXPECT_NEAR(expected, det.x, 1e-3);
    // One determinant is repeated in all four components.
    EXPECT_EQ(det.x, det.y);
    EXPECT_EQ(det.x, det.z);
    EXPECT_EQ(det.x, det.w);
    multiplyMatrix4f(out, a, inverse);
    expectIdentity(out, 4, 1e-5);
    invertMatrix4f(inverse, nullptr, a); // the determinant output is optional

    // No singularity test: the caller sees non-finite elements.
    const Matrix4f singular = {{1, 2, 3, 4, 1, 2, 3, 4, 0, 1, 5, 2, 7, 0, 1, 3}};
    // Unlike invertMatrix4, this one overwrites the output even for a zero determinant, so a
    // caller has to look at det or at the elements before using the inverse.
    invertMatrix4f(inverse, &det, singular);
    EXPECT_EQ(0.0f, det.x);
    EXPECT_FALSE(std::isfinite(inverse(0, 0)));
}

TEST(MatrixTest, Normalize3fKeepsZeroAndPoisonsInfinity)
{
    const Vector4f unit = normalize3f({3, 0, 4, 0});
    EXPECT_FLOAT_EQ(0.6f, unit.x);
    EXPECT_FLOAT_EQ(0.8f, unit.z);
    const Vector4f zero = normalize3f({0, 0, 0, 0});
    EXPECT_EQ(0.0f, zero.x);
    EXPECT_EQ(0.0f, zero.y);
    EXPECT_EQ(0.0f, zero.z);
    // Dividing by an infinite length would turn the zero elements into 0 and leave a vector that
    // looks half valid. All three elements are expected to be NaN instead.
    for (const Vector4f& bad : {Vector4f{kInf, 0, 0, 0}, Vector4f{1, std::nanf(""), 0, 0}}) {
        const Vector4f r = normalize3f(bad);
        EXPECT_TRUE(std::isnan(r.x) && std::isnan(r.y) && std::isnan(r.z));
    }
}

TEST(MatrixTest, LookToMatrix4fMapsEyeToOriginAndDirectionToZ)
{
    Matrix4f view;
    lookToMatrix4f(view, {1, 2, 3, 1}, {0, 0, 2, 0}, {0, 1, 0, 0});
    // The direction of length 2 is normalised first. The axes stand in the columns and the last
    // row holds minus the eye projected on each axis, here -1, -2, -3.
    const Matrix4f expected = {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -1, -2, -3, 1}};
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(expected.m[i], view.m[i]) << i;

    // Looking along +x with y up: a point ahead of the eye lands on +z,
    // a point above it on +y (row vector times matrix).
    lookToMatrix4f(view, {0, 0, 0, 1}, {1, 0, 0, 0}, {0, 1, 0, 0});
    auto apply = [&](const Vector4f& p) {
        Vector4f r;
        r.x = p.x * view(0, 0) + p.y * view(1, 0) + p.z * view(2, 0) + p.w * view(3, 0);
        r.y = p.x * view(0, 1) + p.y * view(1, 1) + p.z * view(2, 1) + p.w * view(3, 1);
        r.z = p.x * view(0, 2) + p.y * view(1, 2) + p.z * view(2, 2) + p.w * view(3, 2);
        return r;
    };
    const Vector4f ahead = apply({5, 0, 0, 1});
    EXPECT_FLOAT_EQ(5, ahead.z);
    EXPECT_FLOAT_EQ(0, ahead.x);
    const Vector4f above = apply({0, 2, 0, 1});
    EXPECT_FLOAT_EQ(2, above.y);

    // A zero direction gives zero axes rather than NaN.
    lookToMatrix4f(view, {1, 1, 1, 1}, {0, 0, 0, 0}, {0, 1, 0, 0});
    EXPECT_EQ(0.0f, view(0, 2));
    // The translation is the eye projected on a zero axis, so it is 0 even though the eye is at
    // (1, 1, 1).
    EXPECT_EQ(0.0f, view(3, 2));
}

TEST(MatrixTest, EigenSymmetric2x2)
{
    double values[2];
    double vectors[4];
    const double diagonal[4] = {2, 0, 0, 1};
    eigenSymmetric2x2(diagonal, values, vectors);
    // The larger eigenvalue comes first, and the vector for values[k] sits at vectors[2 * k] and
    // the element after it.
    EXPECT_EQ(2.0, values[0]);
    EXPECT_EQ(1.0, values[1]);
    EXPECT_EQ(1.0, vectors[0]);
    EXPECT_EQ(0.0, vectors[1]);
    EXPECT_EQ(0.0, vectors[2]);
    EXPECT_TRUE(std::signbit(vectors[2])); // (-b, a - l) with b = 0
    EXPECT_EQ(1.0, vectors[3]);

    // The second off-diagonal element is not read.
    const double general[4] = {3, 1.5, 1e9, -1};
    // The second element stands in for the third as well. The mean of 3 and -1 is 1 and the root
    // of 2 * 2 + 1.5 * 1.5 is 2.5, so the eigenvalues are 3.5 and -1.5.
    eigenSymmetric2x2(general, values, vectors);
    EXPECT_GT(values[0], values[1]);
    for (int k = 0; k < 2; ++k) {
        const double x = vectors[2 * k], y = vectors[2 * k + 1];
        // The sign of an eigenvector is arbitrary, so the loop checks unit length and A v = l v
        // rather than fixed components.
        EXPECT_NEAR(1.0, x * x + y * y, 1e-15);
        EXPECT_NEAR(values[k] * x, 3 * x + 1.5 * y, 1e-14);
        EXPECT_NEAR(values[k] * y, 1.5 * x - 1 * y, 1e-14);
    }
}

TEST(MatrixTest, BoxCornerPicksHalfAxisSignsFromTheCode)
{
    // Rows 0 to 2 are the half axes and row 3 is the centre, (10, 20, 30).
    const Matrix4f box = {{1, 0, 0, 0, 0, 2, 0, 0, 0, 0, 4, 0, 10, 20, 30, 1}};
    struct Case {
        std::uint32_t code;
        float x, y, z;
    };
    // A set bit subtracts its half axis and a clear bit adds it: bit 2 (value 4) for row 0, bit 1
    // for row 1, bit 0 for row 2. Code 4 gives 10 - 1 = 9, 20 + 2 = 22, 30 + 4 = 34.
    const Case cases[] = {{0, 11, 22, 34}, {7, 9, 18, 26}, {4, 9, 22, 34}, {2, 11, 18, 34}, {1, 11, 22, 26}};
    for (const Case& c : cases) {
        const Vector4f p = boxCorner(c.code, box);
        EXPECT_EQ(c.x, p.x) << c.code;
        EXPECT_EQ(c.y, p.y) << c.code;
        EXPECT_EQ(c.z, p.z) << c.code;
        EXPECT_EQ(1.0f, p.w) << c.code;
    }
}

} // namespace
} // namespace vm
