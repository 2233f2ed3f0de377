/*
 * Checks the closed-form solvers for polynomials up to degree four and the radius at which a
 * distortion polynomial stops growing. Most tests choose the roots first, expand them into
 * coefficients and expect the solver to return them. Where the order of the returned roots is part
 * of the contract it is checked directly; otherwise both sides are sorted first.
 */
#include "applications/numerics/polynomial_roots.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace vm {
namespace {

// Copies just the count valid entries, leaving the solver's array in its returned order for later
// checks.
std::vector<double> sorted(const double* roots, int count)
{
    std::vector<double> v(roots, roots + count);
    std::sort(v.begin(), v.end());
    return v;
}

TEST(PolynomialRoots, ClosedFormEdgeCases)
{
    struct Case {
        const char* what;
        double a, b, c, d, e; // quartic coefficients; leading zeros make it a cubic or less
        std::vector<double> want; // in the order returned
    } const cases[] = {
        {"double root of x^2 - 2x + 1", 0, 0, 1, -2, 1, {1}},
        {"x^3 - 6x^2 + 11x - 6, largest first", 0, 1, -6, 11, -6, {3, 1, 2}},
        {"x^3 + 8", 0, 1, 0, 0, 8, {-2}},
        {"x^3", 0, 1, 0, 0, 0, {0}},
        {"2x - 4", 0, 0, 0, 2, -4, {2}},
        {"constant 1", 0, 0, 0, 0, 1, {}},
        {"x^4 - 5x^2 + 4, the +R pair first", 1, 0, -5, 0, 4, {2, 1, -1, -2}},
        {"x^4 + 1", 1, 0, 0, 0, 1, {}},
        {"x^2 + 1", 0, 0, 1, 0, 1, {}},
        {"x^3 - x^2 + x - 1, one real root", 0, 1, -1, 1, -1, {1}},
    };
    for (const Case& c : cases) {
        double roots[4];
        const int count = solveQuartic(c.a, c.b, c.c, c.d, c.e, roots);
        // Fatal on mismatch, because the loop below indexes want by count. A repeated root is
        // listed once in want, and no real roots means an empty list.
        ASSERT_EQ(count, int(c.want.size())) << c.what;
        for (int i = 0; i < count; ++i)
            EXPECT_NEAR(roots[i], c.want[i], 1e-12) << c.what << " root " << i;
    }
}

TEST(PolynomialRoots, QuadraticGivesThePlusRootFirst)
{
    double roots[2];
    ASSERT_EQ(solveQuadratic(2, -2, -12, roots), 2); // 2 (x - 3)(x + 2)
    // (2 + sqrt(4 + 96)) / 4 = 3 comes before (2 - 10) / 4 = -2.
    EXPECT_DOUBLE_EQ(roots[0], 3);
    EXPECT_DOUBLE_EQ(roots[1], -2);
    ASSERT_EQ(solveQuadratic(-1, 0, 4, roots), 2); // a < 0 flips the order of values
    EXPECT_DOUBLE_EQ(roots[0], -2);
    EXPECT_DOUBLE_EQ(roots[1], 2);
}

TEST(PolynomialRoots, RandomCubicsAndQuarticsFindTheirRealRoots)
{
    std::mt19937_64 rng(11);
    // The scale stays well above zero, so the cubic never degenerates into a quadratic.
    std::uniform_real_distribution<double> root(-5, 5), scale(0.2, 4);
    for (int i = 0; i < 500; ++i) {
        const double r1 = root(rng), r2 = root(rng), r3 = root(rng), r4 = root(rng), k = scale(rng);
        // k (x - r1)(x - r2)(x - r3)
        double roots[4];
        int count = solveCubic(k, -k * (r1 + r2 + r3), k * (r1 * r2 + r1 * r3 + r2 * r3), -k * r1 * r2 * r3, roots);
        ASSERT_EQ(count, 3);
        std::vector<double> want = {r1, r2, r3};
        std::sort(want.begin(), want.end());
        std::vector<double> got = sorted(roots, count);
        for (int j = 0; j < 3; ++j)
            EXPECT_NEAR(got[j], want[j], 1e-6);
        // Exact comparison is fine here, as both sides are copies of the same returned value.
        EXPECT_EQ(roots[0], got[2]) << "the first of three is the largest";

        // (x - r1)(x - r2)(x - r3)(x - r4)
        const double p = r1 + r2, q = r1 * r2, s = r3 + r4, t = r3 * r4;
        // Expands (x^2 - p x + q)(x^2 - s x + t). Roots 1, 2, 3, 4 give p = 3, q = 2, s = 7, t =
        // 12 and the coefficients 1, -10, 35, -50, 24.
        count = solveQuartic(1, -(p + s), q + t + p * s, -(p * t + q * s), q * t, roots);
        ASSERT_EQ(count, 4);
        want = {r1, r2, r3, r4};
        std::sort(want.begin(), want.end());
        got = sorted(roots, count);
        for (int j = 0; j < 4; ++j)
            EXPECT_NEAR(got[j], want[j], 1e-4); // close pairs lose half the digits
    }
}

TEST(PolynomialRoots, CubicsOnTheDiscriminantBoundaryNeverGiveNaN)
{
    // x^3 - 1e-120 x: Q^3 and R^2 underflow to 0, so the angle's argument
    // was 0/0.
    double roots[3];
    ASSERT_EQ(solveCubic(1, 0, -1e-120, 0, roots), 3);
    // The tolerance is 1e-12 relative to the root; an ordinary absolute one would accept zero for
    // all three.
    EXPECT_NEAR(roots[0], 1e-60, 1e-72);
    EXPECT_NEAR(roots[1], -1e-60, 1e-72);
    EXPECT_NEAR(roots[2], 0.0, 1e-72);

    // Double roots put the argument within rounding of +-1.
    std::mt19937_64 rng(2);
    std::uniform_real_distribution<double> root(-20, 20), scale(-3, 3);
    int threeRootCases = 0;
    for (int i = 0; i < 20000; ++i) {
        // s is a multiple of 0.25 within -5 to 5, and the leading coefficient k may have either
        // sign.
        const double r = root(rng), s = std::round(root(rng)) * 0.25, k = scale(rng);
        if (k == 0.0)
            continue;
        // k (x - r)^2 (x - s)
        const int count = solveCubic(k, -k * (2 * r + s), k * (r * r + 2 * r * s), -k * r * r * s, roots);
        // Rounded coefficients can turn the double root into two close roots or none, so the count
        // is not asserted, just tallied to prove that the three-root path ran.
        threeRootCases += count == 3;
        for (int j = 0; j < count; ++j) {
            ASSERT_FALSE(std::isnan(roots[j])) << r << " " << s << " " << k;
            // A double root moves by roughly the square root of the coefficient error, hence the
            // loose bound. Each returned root may match either r or s.
            EXPECT_LT(std::fmin(std::fabs(roots[j] - r), std::fabs(roots[j] - s)), 1e-4 * (1 + std::fabs(r)));
        }
    }
    EXPECT_GT(threeRootCases, 0);
}

TEST(PolynomialRoots, MonotonicRadiusStopsAtTheFirstTurn)
{
    struct Case {
        const char* what;
        double k1, k2, k3, want;
    } const cases[] = {
        {"no distortion never turns", 0, 0, 0, std::sqrt(100000.0)},
        {"barrel k1 only", -0.3, 0, 0, std::sqrt(1 / 0.9)},
        {"pincushion never turns", 0.2, 0.01, 0, std::sqrt(100000.0)},
        // 1 + 3 k1 s + 5 k2 s^2 = 0 with k1 = 0, k2 = -0.2: s = 1.
        {"k2 only", 0, -0.2, 0, 1.0},
        // 7 k3 s^3 + 1 = 0 with k3 = -1/7: s = 1.
        {"k3 only", 0, 0, -1.0 / 7.0, 1.0},
        // roots beyond 100000 are ignored: -3e-6 s + 1 = 0 gives s = 333333.
        {"far turn", -1e-6, 0, 0, std::sqrt(100000.0)},
    };
    for (const Case& c : cases) {
        // No case expects -1, so an output that was never written would show.
        double stored = -1;
        EXPECT_NEAR(maxMonotonicRadius(c.k1, c.k2, c.k3, &stored), c.want, 1e-12) << c.what;
        EXPECT_NEAR(stored, c.want, 1e-12) << c.what;
    }
}

} // namespace
} // namespace vm
