/*
 * Tests a singular value decomposition for nine-column matrices, an LQ decomposition and the
 * normalisation of point correspondences. Both decompositions overwrite their input, so the tests
 * keep the original and multiply the factors back together to compare. Matrices are flat and
 * row-major throughout, and the same orthonormality measure serves V, U and Q. Rank-deficient
 * inputs check that the null space ends up where callers would read it: the last column of V, or
 * the last rows of Q.
 */
#include "applications/numerics/singular_value_decomposition.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace vm {
namespace {

using Matrix = std::vector<double>; // row-major

// The generator is passed by reference, so successive calls continue its sequence and give
// different matrices.
Matrix randomMatrix(std::mt19937_64& rng, std::uint32_t rows, std::uint32_t cols)
{
    std::normal_distribution<double> g;
    Matrix a(rows * cols);
    for (double& x : a)
        x = g(rng);
    return a;
}

// Rows that span only `rank` dimensions: random combinations of `rank` rows.
Matrix lowRankMatrix(std::mt19937_64& rng, std::uint32_t rows, std::uint32_t rank)
{
    // Multiplying a rows x rank matrix by a rank x 9 matrix caps the rank of the product at rank.
    const Matrix basis = randomMatrix(rng, rank, 9);
    const Matrix weights = randomMatrix(rng, rows, rank);
    Matrix a(rows * 9, 0.0);
    for (std::uint32_t r = 0; r < rows; ++r)
        for (std::uint32_t k = 0; k < rank; ++k)
            for (std::uint32_t c = 0; c < 9; ++c)
                a[9 * r + c] += weights[rank * r + k] * basis[9 * k + c];
    return a;
}

struct Svd {
    // Return value of svdcmp: 1 on success, 0 when the input is refused.
    int ok;
    // Starts as a copy of A and is overwritten with U, m rows by 9 columns.
    Matrix u;
    double w[9];
    // V itself, not its transpose: singular vector k is column k, with components v[9 * r + k].
    double v[81];
};

Svd decompose(const Matrix& a)
{
    const std::uint32_t m = std::uint32_t(a.size() / 9);
    Svd out{0, a, {}, {}};
    // One scratch entry for each row plus one for each column.
    std::vector<double> scratch(m + 9);
    out.ok = svdcmp(out.u.data(), m, out.w, out.v, scratch.data(), 1e-15);
    return out;
}

// Largest |(X^T X - I)_ij| over the columns of an r x c matrix.
double orthonormalityError(const double* x, std::uint32_t rows, std::uint32_t cols)
{
    double worst = 0;
    for (std::uint32_t i = 0; i < cols; ++i)
        for (std::uint32_t j = 0; j < cols; ++j) {
            // Dot product of columns i and j, which should be 1 when i equals j and 0 otherwise.
            double dot = 0;
            for (std::uint32_t k = 0; k < rows; ++k)
                dot += x[cols * k + i] * x[cols * k + j];
            worst = std::fmax(worst, std::fabs(dot - (i == j ? 1.0 : 0.0)));
        }
    return worst;
}

void expectValidDecomposition(const Matrix& a, const Svd& d)
{
    const std::uint32_t m = std::uint32_t(a.size() / 9);
    ASSERT_EQ(d.ok, 1);
    // The largest entry sets the reconstruction tolerance, with a floor of 1 so that small
    // matrices are not held to an impossible bound.
    double scale = 0;
    for (double x : a)
        scale = std::fmax(scale, std::fabs(x));
    for (std::uint32_t r = 0; r < m; ++r)
        for (std::uint32_t c = 0; c < 9; ++c) {
            // Entry (r, c) of U diag(w) V^T; V is indexed by row c because it is stored
            // untransposed.
            double sum = 0;
            for (int k = 0; k < 9; ++k)
                sum += d.u[9 * r + k] * d.w[k] * d.v[9 * c + k];
            EXPECT_NEAR(sum, a[9 * r + c], 1e-12 * std::fmax(1.0, scale));
        }
    EXPECT_LT(orthonormalityError(d.v, 9, 9), 1e-12);
    // Nine columns with fewer than nine components cannot be orthonormal, so U is tested only from
    // nine rows up.
    if (m >= 9) {
        EXPECT_LT(orthonormalityError(d.u.data(), m, 9), 1e-12);
    }
    for (int k = 0; k < 9; ++k) {
        EXPECT_GE(d.w[k], 0.0);
        if (k > 0) {
            EXPECT_GE(d.w[k - 1], d.w[k]);
        }
        // Negating column k of both U and V leaves the product unchanged, so the sign is a
        // convention: at most half of the m + 9 components may be negative. With m = 10 that
        // allows 9 of 19.
        std::uint32_t negatives = 0;
        for (std::uint32_t r = 0; r < m; ++r)
            negatives += d.u[9 * r + k] < 0;
        for (int r = 0; r < 9; ++r)
            negatives += d.v[9 * r + k] < 0;
        EXPECT_LE(negatives, (m + 9) / 2) << "column " << k;
    }
}

TEST(Svdcmp, ReconstructsRandomMatricesWithSortedValuesAndOrthonormalFactors)
{
    std::mt19937_64 rng(7);
    for (std::uint32_t m : {9u, 10u, 12u, 20u, 57u}) {
        for (int run = 0; run < 20; ++run) {
            const Matrix a = randomMatrix(rng, m, 9);
            SCOPED_TRACE(m);
            expectValidDecomposition(a, decompose(a));
        }
    }
}

TEST(Svdcmp, RankEightMatrixGivesItsNullVectorInTheLastColumn)
{
    std::mt19937_64 rng(8);
    for (std::uint32_t m : {10u, 16u, 40u}) {
        // Rank 8 in nine columns leaves exactly one null direction, unique up to sign.
        const Matrix a = lowRankMatrix(rng, m, 8);
        const Svd d = decompose(a);
        expectValidDecomposition(a, d);
        EXPECT_LT(d.w[8], 1e-12 * d.w[0]);
        // Multiplies A by the last column of V; the result must vanish relative to the largest
        // singular value.
        for (std::uint32_t r = 0; r < m; ++r) {
            double dot = 0;
            for (int c = 0; c < 9; ++c)
                dot += a[9 * r + c] * d.v[9 * c + 8];
            EXPECT_NEAR(dot, 0.0, 1e-12 * d.w[0]);
        }
    }
}

TEST(Svdcmp, ValuesConvergingInAscendingOrderAreSortedWithTheirColumns)
{
    // diag(1, ..., 9) above a zero row: each value converges at once in
    // ascending column order; the sort must carry the unit columns along.
    Matrix a(10 * 9, 0.0);
    for (int i = 0; i < 9; ++i)
        a[9 * i + i] = i + 1;
    const Svd d = decompose(a);
    expectValidDecomposition(a, d);
    for (int k = 0; k < 9; ++k) {
        EXPECT_DOUBLE_EQ(d.w[k], 9 - k);
        // The value 9 - k comes from input column 8 - k, so column k of V has its single 1 in row
        // 8 - k. The sign is free, hence the fabs.
        EXPECT_DOUBLE_EQ(std::fabs(d.v[9 * (8 - k) + k]), 1.0);
    }
}

TEST(Svdcmp, RefusesNonFiniteEntries)
{
    std::mt19937_64 rng(9);
    for (double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                       -std::numeric_limits<double>::infinity()}) {
        // First entry, one in the middle (row 4, column 4) and the last of the 90.
        for (std::size_t at : {0u, 40u, 89u}) {
            Matrix a = lowRankMatrix(rng, 10, 5);
            a[at] = bad;
            EXPECT_EQ(decompose(a).ok, 0) << bad << " at " << at;
        }
    }
    // A NaN as the last diagonal value with nothing beside it: no product
    // spreads it, every superdiagonal is exactly zero, and the split test
    // takes it for a converged value.
    Matrix a(10 * 9, 0.0);
    a[9 * 8 + 8] = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(decompose(a).ok, 0);
}

TEST(LqDecompose, LastRowsOfQSpanTheNullSpace)
{
    std::mt19937_64 rng(10);
    // Every shape has r <= c. The square one leaves Q without null rows, so the null-space loop
    // below does not run for it.
    struct Shape {
        std::uint32_t r, c;
    } const shapes[] = {{7, 9}, {6, 8}, {3, 3}, {1, 4}};
    for (const Shape& s : shapes) {
        for (int run = 0; run < 10; ++run) {
            const Matrix input = randomMatrix(rng, s.r, s.c);
            // lqDecompose replaces its argument with L, so input is kept for the comparisons.
            Matrix l = input;
            Matrix q(s.c * s.c);
            std::vector<double> scratch(2 * s.c);
            EXPECT_EQ(lqDecompose(l.data(), s.r, s.c, scratch.data(), q.data()), 0);
            EXPECT_LT(orthonormalityError(q.data(), s.c, s.c), 1e-12);
            for (std::uint32_t i = 0; i < s.r; ++i) {
                // Exact zeros are required above the diagonal, not merely small leftovers.
                for (std::uint32_t j = i + 1; j < s.c; ++j)
                    EXPECT_EQ(l[s.c * i + j], 0.0);
                for (std::uint32_t j = 0; j < s.c; ++j) {
                    double lq = 0;
                    for (std::uint32_t k = 0; k < s.c; ++k)
                        lq += l[s.c * i + k] * q[s.c * k + j];
                    EXPECT_NEAR(lq, input[s.c * i + j], 1e-12) << "A = L Q";
                }
                // For 7 x 9 these are rows 7 and 8 of Q, which must be perpendicular to each input
                // row.
                for (std::uint32_t n = s.r; n < s.c; ++n) {
                    double dot = 0;
                    for (std::uint32_t j = 0; j < s.c; ++j)
                        dot += input[s.c * i + j] * q[s.c * n + j];
                    EXPECT_NEAR(dot, 0.0, 1e-12) << "null row " << n;
                }
            }
        }
    }
}

TEST(LqDecompose, ZeroRowSetsTheSingularFlagAndKeepsQOrthogonal)
{
    std::mt19937_64 rng(12);
    for (std::uint32_t zeroRow : {0u, 3u, 6u}) {
        Matrix a = randomMatrix(rng, 7, 9);
        for (int j = 0; j < 9; ++j)
            a[9 * zeroRow + j] = 0.0;
        Matrix q(81);
        double scratch[18];
        // The return value 1 is a flag rather than a failure: Q is still completed and must be
        // orthogonal.
        EXPECT_EQ(lqDecompose(a.data(), 7, 9, scratch, q.data()), 1) << zeroRow;
        EXPECT_LT(orthonormalityError(q.data(), 9, 9), 1e-12) << zeroRow;
    }
}

TEST(NormalizeCorrespondences, MovesTheCentroidToTheOriginAtMeanDistanceRootTwo)
{
    // Image A: a square of half-side 2 around (1, -1): mean distance 2 sqrt 2.
    // Image B: all at one point. w is not read.
    const PointCorrespondence points[] = {
        {0, 3, 1, 5.0f, 7, 7, 0.0f},
        {1, -1, 1, -2.0f, 7, 7, 3.0f},
        {2, -1, -3, 1.0f, 7, 7, 1.0f},
        {3, 3, -3, 9.0f, 7, 7, 1.0f},
    };
    Matrix3 first, second;
    normalizeCorrespondences(points, 4, first, second);
    // The rounded 0.70710678 has to stay as it is: full precision would shift s by about 2e-9
    // relative, far beyond what EXPECT_DOUBLE_EQ accepts. s is close to 0.5, so the mean distance
    // 2 sqrt 2 becomes sqrt 2.
    const double s = 1.0 / (0.70710678 * 2.0 * std::sqrt(2.0));
    // Scales and then shifts: corner (3, 1) maps to (2s, 2s), about (1, 1).
    const Matrix3 wantFirst{{s, 0, -s * 1.0, 0, s, -s * -1.0, 0, 0, 1}};
    // A mean distance of zero gives no usable scale, so the scale stays 1 and only the shift by -7
    // remains.
    const Matrix3 wantSecond{{1, 0, -7, 0, 1, -7, 0, 0, 1}};
    for (int i = 0; i < 9; ++i) {
        EXPECT_DOUBLE_EQ(first.m[i], wantFirst.m[i]) << i;
        EXPECT_DOUBLE_EQ(second.m[i], wantSecond.m[i]) << i;
    }
}

} // namespace
} // namespace vm
