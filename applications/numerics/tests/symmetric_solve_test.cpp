/*
 * Checks solveFactoredSystem, which factors a symmetric matrix in place from its upper triangle
 * and solves for one right-hand side. Random systems are compared with a separate elimination on
 * the full matrix, small hand-worked ones also with the stored factor. NaN or a stray number below
 * the diagonal shows whether that triangle is left alone.
 */
#include "applications/numerics/symmetric_solve.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace vm {
namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Gaussian elimination with partial pivoting on the full symmetric matrix.
std::vector<double> referenceSolve(std::vector<double> a, std::vector<double> b)
{
    const std::size_t n = b.size();
    for (std::size_t c = 0; c < n; ++c) {
        // Needs a nonsingular matrix, as the pivot is used as a divisor without a test for zero.
        // Taking the column's largest entry keeps the factors f at most 1 in size.
        std::size_t p = c;
        for (std::size_t r = c + 1; r < n; ++r)
            if (std::fabs(a[n * r + c]) > std::fabs(a[n * p + c]))
                p = r;
        for (std::size_t k = 0; k < n; ++k)
            std::swap(a[n * c + k], a[n * p + k]);
        std::swap(b[c], b[p]);
        for (std::size_t r = c + 1; r < n; ++r) {
            const double f = a[n * r + c] / a[n * c + c];
            for (std::size_t k = c; k < n; ++k)
                a[n * r + k] -= f * a[n * c + k];
            b[r] -= f * b[c];
        }
    }
    std::vector<double> x(n);
    // The test sees i before the decrement, so the body runs from n - 1 down to 0 and never gets a
    // wrapped index, also for n = 0.
    for (std::size_t i = n; i-- > 0;) {
        double s = b[i];
        for (std::size_t k = i + 1; k < n; ++k)
            s -= a[n * i + k] * x[k];
        x[i] = s / a[n * i + i];
    }
    return x;
}

// The upper triangle of `full` with NaN below the diagonal, which must be
// neither read nor written.
std::vector<double> upperOnly(const std::vector<double>& full, std::size_t n)
{
    std::vector<double> a = full;
    for (std::size_t r = 0; r < n; ++r)
        for (std::size_t c = 0; c < r; ++c)
            a[n * r + c] = kNaN;
    return a;
}

TEST(SymmetricSolve, AgreesWithEliminationOnRandomDefiniteAndIndefiniteSystems)
{
    std::mt19937_64 rng(4);
    std::normal_distribution<double> g;
    for (std::size_t n : {1u, 2u, 4u, 6u, 7u, 12u}) {
        for (int run = 0; run < 20; ++run) {
            std::vector<double> m(n * n), full(n * n, 0.0), b(n);
            for (double& x : m)
                x = g(rng);
            const bool definite = run % 2 == 0;
            for (std::size_t r = 0; r < n; ++r)
                for (std::size_t c = 0; c < n; ++c) {
                    // Definite runs form m times its transpose, which has no negative eigenvalue;
                    // the others mirror the upper triangle of m.
                    for (std::size_t k = 0; k < n; ++k)
                        full[n * r + c] += definite ? m[n * r + k] * m[n * c + k] : 0.0;
                    if (!definite)
                        full[n * r + c] = m[n * std::min(r, c) + std::max(r, c)];
                }
            // Adding 0.5 lifts the definite matrix's eigenvalues to at least 0.5. The other kind
            // gets shifts of alternating sign, -6 and +6 for n = 2.
            for (std::size_t r = 0; r < n; ++r)
                full[n * r + r] += definite ? 0.5 : 3.0 * n * (r % 2 ? 1 : -1);
            for (double& x : b)
                x = g(rng);
            const std::vector<double> want = referenceSolve(full, b);
            std::vector<double> a = upperOnly(full, n), x(n);
            solveFactoredSystem(a.data(), std::uint32_t(n), b.data(), x.data());
            for (std::size_t i = 0; i < n; ++i)
                EXPECT_NEAR(x[i], want[i], 1e-9 * (1 + std::fabs(want[i]))) << n << " " << i;
            // A number stored below the diagonal would replace the NaN there; one read from there
            // would have carried NaN into x and failed the check above.
            for (std::size_t r = 0; r < n; ++r)
                for (std::size_t c = 0; c < r; ++c)
                    EXPECT_TRUE(std::isnan(a[n * r + c])) << "lower triangle written";
        }
    }
}

TEST(SymmetricSolve, StoresReciprocalPivotsAndTheUnitFactor)
{
    // In "coupled", pivot 4 is stored as 0.25 and the factor entry is 2 / 4 = 0.5; the second
    // pivot, 3 - 0.5 x 2 = 2, is stored as 0.5. b = {2, 1} reduces to {2, 0} and scales to {0.5,
    // 0}, already the solution. A zero pivot is stored as 1 and its unknown is 0.
    struct Case {
        const char* what;
        std::vector<double> a, b, x, factored; // factored: the upper triangle and diagonal after the call
    } const cases[] = {
        {"diagonal", {2, 0, 0, 4}, {2, 8}, {1, 2}, {0.5, 0, 0, 0.25}},
        {"coupled", {4, 2, 2, 3}, {2, 1}, {0.5, 0}, {0.25, 0.5, 2, 0.5}},
        {"lower triangle ignored", {4, 2, 99, 3}, {2, 1}, {0.5, 0}, {0.25, 0.5, 99, 0.5}},
        // A zero row and column with b = 0: the rest is solved alone.
        {"zero pivot", {2, 0, 1, 0, 0, 0, 1, 0, 2}, {3, 0, 3}, {1, 0, 1}, {0.5, 0, 0.5, 0, 1, 0, 1, 0, 2.0 / 3.0}},
    };
    for (const Case& c : cases) {
        // x starts as NaN, so an unknown that is never written fails the comparison.
        std::vector<double> a = c.a, x(c.b.size(), kNaN);
        solveFactoredSystem(a.data(), std::uint32_t(c.b.size()), c.b.data(), x.data());
        for (std::size_t i = 0; i < x.size(); ++i)
            EXPECT_DOUBLE_EQ(x[i], c.x[i]) << c.what << " x" << i;
        for (std::size_t i = 0; i < a.size(); ++i)
            EXPECT_DOUBLE_EQ(a[i], c.factored[i]) << c.what << " A" << i;
    }
}

TEST(SymmetricSolve, SolutionMayReplaceTheRightHandSide)
{
    double a[] = {4, 2, 2, 3};
    double b[] = {2, 1};
    // The system is "coupled" from above, so the same solution is due although each result
    // overwrites an input value.
    solveFactoredSystem(a, 2, b, b);
    EXPECT_DOUBLE_EQ(b[0], 0.5);
    EXPECT_DOUBLE_EQ(b[1], 0.0);
    factorSymmetricLdlt(nullptr, 0); // nothing to do
}

} // namespace
} // namespace vm
