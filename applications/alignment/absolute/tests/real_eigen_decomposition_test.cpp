/*
 * Checks realEigenDecomposition on random, diagonal, rotation and structured matrices, and
 * hessenbergEigenvectors directly on awkward input. The decompose helper supplies the buffers, and
 * eigenResidual then puts each eigenpair back into A v = lambda v, so most checks need no
 * reference solution. Further tests compare known eigenvalues, and the last ones require
 * non-finite, overflowing or wrongly sized input to end in a clear way.
 */
#include "applications/alignment/absolute/real_eigen_decomposition.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <random>
#include <vector>

namespace vm {
namespace {

// Eigenvectors lie one per row. A complex pair takes two neighbouring rows, the real part first
// and the imaginary part second.
struct Decomposition {
    bool ok;
    std::vector<double> wr, wi, vectors;
};

// Takes the matrix by value, so the caller's copy stays intact for the residual check whatever the
// routine does with its input.
Decomposition decompose(std::vector<double> a, int n, bool normalise)
{
    Decomposition d{false, std::vector<double>(n), std::vector<double>(n), std::vector<double>(n * n)};
    std::vector<double> scale(n);
    d.ok = realEigenDecomposition(a.data(), d.wr.data(), d.wi.data(), d.vectors.data(), n, scale.data(), normalise);
    return d;
}

// The Frobenius norm, used to scale the tolerances with the size of the entries.
double matrixNorm(const std::vector<double>& a)
{
    double s = 0.0;
    for (double v : a)
        s += v * v;
    return std::sqrt(s);
}

// max |A v - lambda v| over the eigenpairs, complex pairs as A (vr + i vi).
double eigenResidual(const std::vector<double>& a, int n, const Decomposition& d)
{
    double worst = 0.0;
    for (int i = 0; i < n; ++i) {
        // Non-zero wi at row i means that row i + 1 holds the imaginary part; a real eigenvalue
        // gets an imaginary part of zero.
        const bool pair = d.wi[i] != 0.0;
        const std::complex<double> lambda(d.wr[i], d.wi[i]);
        for (int r = 0; r < n; ++r) {
            std::complex<double> av = 0.0;
            for (int k = 0; k < n; ++k)
                av += a[r * n + k] *
                      std::complex<double>(d.vectors[i * n + k], pair ? d.vectors[(i + 1) * n + k] : 0.0);
            const std::complex<double> v(d.vectors[i * n + r], pair ? d.vectors[(i + 1) * n + r] : 0.0);
            worst = std::fmax(worst, std::abs(av - lambda * v));
        }
        // Skips the partner row. For a real matrix the conjugate pair satisfies the equation
        // whenever the first one does.
        if (pair)
            ++i;
    }
    return worst;
}

TEST(RealEigenDecomposition, RandomMatricesSatisfyTheirEigenpairs)
{
    std::mt19937 rng(11);
    std::normal_distribution<double> normal(0.0, 1.0);
    for (int n : {1, 2, 3, 5, 8, 12, 16}) {
        for (int trial = 0; trial < 20; ++trial) {
            std::vector<double> a(n * n);
            for (double& v : a)
                v = normal(rng) * std::exp(2.0 * normal(rng)); // uneven scales exercise the balancing
            for (bool normalise : {false, true}) {
                const Decomposition d = decompose(a, n, normalise);
                ASSERT_TRUE(d.ok) << n << " " << trial;
                const double norm = matrixNorm(a);
                double trace = 0.0, sum = 0.0, imaginary = 0.0;
                for (int i = 0; i < n; ++i) {
                    // The eigenvalues sum to the trace, and conjugate imaginary parts cancel. This
                    // catches a lost or doubled eigenvalue, which residuals alone would let
                    // through.
                    trace += a[i * n + i];
                    sum += d.wr[i];
                    imaginary += d.wi[i];
                }
                EXPECT_NEAR(sum, trace, 1e-10 * norm * n);
                EXPECT_NEAR(imaginary, 0.0, 1e-10 * norm * n);
                // Residuals relative to the vectors' size: unnormalised
                // vectors have no fixed length.
                double size = 0.0;
                for (double v : d.vectors)
                    size = std::fmax(size, std::fabs(v));
                EXPECT_LE(eigenResidual(a, n, d), 1e-9 * norm * size) << n << " " << trial;
                for (int i = 0; i < n; ++i) {
                    if (d.wi[i] != 0.0) {
                        EXPECT_GT(d.wi[i], 0.0) << "a pair starts with its positive imaginary part";
                        EXPECT_EQ(d.wi[i + 1], -d.wi[i]);
                        EXPECT_EQ(d.wr[i + 1], d.wr[i]);
                        // Steps over the partner, whose negative imaginary part would fail the
                        // check above.
                        ++i;
                    }
                }
                if (!normalise)
                    continue;
                for (int i = 0; i < n; ++i) {
                    // A pair shares one unit length across both rows, so for n = 3 it sums six
                    // consecutive values starting at row i.
                    const int count = d.wi[i] != 0.0 ? 2 * n : n;
                    double length = 0.0;
                    for (int k = 0; k < count; ++k)
                        length += d.vectors[i * n + k] * d.vectors[i * n + k];
                    EXPECT_NEAR(length, 1.0, 1e-12);
                    if (d.wi[i] != 0.0)
                        ++i;
                }
            }
        }
    }
}

TEST(RealEigenDecomposition, DiagonalMatrixGivesItsDiagonalAndUnitRows)
{
    const int n = 4;
    std::vector<double> a(n * n, 0.0);
    // Distinct values in no sorted order, so the test also shows that each eigenvalue stays at its
    // own position.
    const double diagonal[n] = {3.0, -1.5, 0.25, 7.0};
    for (int i = 0; i < n; ++i)
        a[i * n + i] = diagonal[i];
    const Decomposition d = decompose(a, n, true);
    ASSERT_TRUE(d.ok);
    for (int i = 0; i < n; ++i) {
        EXPECT_EQ(d.wr[i], diagonal[i]);
        EXPECT_EQ(d.wi[i], 0.0);
        // The sign of a unit vector is free, hence the absolute value; the entries themselves must
        // be exact.
        for (int k = 0; k < n; ++k)
            EXPECT_EQ(std::fabs(d.vectors[i * n + k]), k == i ? 1.0 : 0.0);
    }
}

TEST(RealEigenDecomposition, RotationBlockGivesAComplexPairOfUnitLengthTogether)
{
    const double c = std::cos(0.7), s = std::sin(0.7);
    // A rotation by 0.7 scaled by 2 has the eigenvalues 2 cos 0.7 ± 2i sin 0.7, about 1.530 ±
    // 1.288i.
    const Decomposition d = decompose({2 * c, -2 * s, 2 * s, 2 * c}, 2, true);
    ASSERT_TRUE(d.ok);
    EXPECT_NEAR(d.wr[0], 2 * c, 1e-14);
    EXPECT_NEAR(d.wi[0], 2 * s, 1e-14);
    EXPECT_EQ(d.wi[1], -d.wi[0]);
    // Sums all four entries, because the two rows of the pair have unit length together and not
    // one by one.
    double length = 0.0;
    for (double v : d.vectors)
        length += v * v;
    EXPECT_NEAR(length, 1.0, 1e-14);
    EXPECT_LE(eigenResidual({2 * c, -2 * s, 2 * s, 2 * c}, 2, d), 1e-14);
}

// Matrices with known eigenvalues whose structure takes the rarer paths of
// the iteration and the back substitution: eigenvalues of equal modulus that
// need the exceptional shifts, repeated complex pairs, repeated and
// defective real eigenvalues, and a polynomial's companion matrix.
TEST(RealEigenDecomposition, StructuredMatricesGiveTheirKnownEigenvalues)
{
    const double c = std::cos(0.9), s = std::sin(0.9);
    // Mixes a block matrix by the similarity M B M^-1 with M = I + N, N
    // strictly upper triangular (M^-1 = I - N + N^2 - ... exactly for the
    // small integer N used here).
    auto mixed = [](const std::vector<double>& b, int n) {
        std::vector<double> m(n * n, 0.0), inverse(n * n, 0.0), mb(n * n, 0.0), out(n * n, 0.0);
        for (int i = 0; i < n; ++i) {
            // M has ones on the diagonal and just above it, and its inverse alternates in sign.
            // For n = 3 the first rows are 1 1 0 and 1 -1 1, and the full product is the identity.
            m[i * n + i] = 1.0;
            if (i + 1 < n)
                m[i * n + i + 1] = 1.0;
            for (int j = i; j < n; ++j)
                inverse[i * n + j] = (j - i) % 2 == 0 ? 1.0 : -1.0;
        }
        // The two products give M B M^-1, which keeps the eigenvalues but fills in zeros that
        // would let the blocks be split off at once.
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j)
                for (int k = 0; k < n; ++k)
                    mb[i * n + j] += m[i * n + k] * b[k * n + j];
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j)
                for (int k = 0; k < n; ++k)
                    out[i * n + j] += mb[i * n + k] * inverse[k * n + j];
        return out;
    };
    struct Case {
        const char* name;
        int n;
        std::vector<double> a;
        std::vector<std::complex<double>> eigenvalues;
    };
    const std::complex<double> i1(0.0, 1.0);
    // The expected values follow from the structure: fourth roots of unity for the permutation,
    // the diagonal for the triangular matrix, the roots for the companion matrix, whose first row
    // holds the negated coefficients of x^4 - 10x^3 + 35x^2 - 50x + 24.
    const std::vector<Case> cases = {
        {"cyclic permutation", 4, {0, 0, 0, 1, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0}, {1.0, i1, -1.0, -i1}},
        {"repeated complex pair",
         4,
         mixed({c, -s, 0, 0, s, c, 0, 0, 0, 0, c, -s, 0, 0, s, c}, 4),
         {{c, s}, {c, -s}, {c, s}, {c, -s}}},
        {"complex pair beside a real root",
         3,
         mixed({2 * c, -2 * s, 0, 2 * s, 2 * c, 0, 0, 0, -0.5}, 3),
         {{2 * c, 2 * s}, {2 * c, -2 * s}, -0.5}},
        {"repeated diagonal", 3, {2, 1, 3, 0, 2, 5, 0, 0, -1}, {2.0, 2.0, -1.0}},
        {"companion of (x-1)(x-2)(x-3)(x-4)",
         4,
         {10, -35, 50, -24, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0},
         {1.0, 2.0, 3.0, 4.0}},
    };
    // The cases list their eigenvalues in no particular order, so both sides are sorted by real
    // part and then by imaginary part before they are paired.
    auto byParts = [](std::complex<double> x, std::complex<double> y) {
        return x.real() != y.real() ? x.real() < y.real() : x.imag() < y.imag();
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const Decomposition d = decompose(test.a, test.n, true);
        ASSERT_TRUE(d.ok);
        std::vector<std::complex<double>> found, expected = test.eigenvalues;
        for (int i = 0; i < test.n; ++i)
            found.emplace_back(d.wr[i], d.wi[i]);
        std::sort(found.begin(), found.end(), byParts);
        std::sort(expected.begin(), expected.end(), byParts);
        // Looser than for random matrices: a defective double eigenvalue moves with the square
        // root of the rounding error, so 1e-16 can become 1e-8.
        for (int i = 0; i < test.n; ++i)
            EXPECT_LE(std::abs(found[i] - expected[i]), 1e-7) << found[i] << " for " << expected[i];
        // The residual's maximum passes over NaN: every output must be finite.
        double size = 0.0;
        for (double v : d.vectors) {
            ASSERT_TRUE(std::isfinite(v));
            size = std::fmax(size, std::fabs(v));
        }
        // Vectors of all zeros would have a zero residual and pass the next check.
        EXPECT_GT(size, 0.0);
        EXPECT_LE(eigenResidual(test.a, test.n, d), 1e-7 * matrixNorm(test.a) * size);
    }
}

// Matrices that never let a subdiagonal element fall below the tolerance
// (non-finite entries) or whose sums overflow must end with a failure, not
// hang the calling worker.
TEST(RealEigenDecomposition, NonFiniteMatricesFailPromptly)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (double bad : {nan, inf, -inf}) {
        // In the 8x8 matrix these are row 0 column 0, row 0 column 5, row 1 column 6 and the last
        // diagonal element.
        for (int position : {0, 5, 14, 63}) {
            std::vector<double> a(64);
            for (double& v : a)
                v = u(rng);
            a[position] = bad;
            EXPECT_FALSE(decompose(a, 8, true).ok) << bad << " at " << position;
        }
    }
    // The Hessenberg stage on its own refuses a NaN too.
    double h[9] = {1, 2, 3, 4, nan, 6, 0, 8, 9};
    // Starts as the identity, since no earlier reduction has to be carried into the vectors.
    double vectors[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    double wr[3], wi[3];
    EXPECT_FALSE(hessenbergEigenvectors(h, vectors, wr, wi, 3, kEigenTolerance));
}

TEST(RealEigenDecomposition, OverflowingMatricesEndWithoutHanging)
{
    // Finite entries whose sums and products overflow: balancing must skip
    // the infinite sums and the iteration must give up within its limit.
    const double big = 1e308;
    std::vector<double> a = {big, -big, big, big, big, -big, -big, big, big};
    // The result is left unchecked on purpose: the call passes by returning at all.
    decompose(a, 3, true);
    // Each entry is finite, but a product of two would be 1e400, beyond the range of double.
    double h[9] = {1e200, 1e200, 1e200, 1e200, -1e200, 1e200, 0, 1e200, 1e200};
    double vectors[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    double wr[3], wi[3];
    const bool ok = hessenbergEigenvectors(h, vectors, wr, wi, 3, kEigenTolerance);
    // Either outcome is accepted, but a reported success must not come with NaN eigenvalues.
    if (ok) {
        for (double v : wr)
            EXPECT_FALSE(std::isnan(v));
    }
}

TEST(RealEigenDecomposition, OrderOutsideTheSupportedRangeFails)
{
    // One-element buffers are enough for both calls: order 0 must be refused, and order 1 is the
    // smallest that works.
    double a[1] = {1.0}, wr[1], wi[1], v[1], scale[1];
    EXPECT_FALSE(realEigenDecomposition(a, wr, wi, v, 0, scale, true));
    EXPECT_TRUE(realEigenDecomposition(a, wr, wi, v, 1, scale, true));
    // A 1x1 matrix is its own eigenvalue, with the unit vector 1.
    EXPECT_EQ(wr[0], 1.0);
    EXPECT_EQ(v[0], 1.0);
}

} // namespace
} // namespace vm
