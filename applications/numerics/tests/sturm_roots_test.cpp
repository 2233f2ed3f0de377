/*
 * Runs isolateRealRoots and detail::bisectSimpleRoot on polynomials whose roots are mostly known
 * in advance. fromRoots multiplies chosen roots out into coefficients, isolate runs the search on
 * guarded buffers, and expectSameRoots compares the outcome without regard to order. The
 * degenerate inputs at the end have no root list to match, so they check only the count and the
 * guards. Random polynomials come from a fixed seed, so a failure repeats with the same build.
 */
#include "applications/numerics/sturm_roots.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace vm {
namespace {

// Must equal itself, because the checks use ==; a NaN here would fail every one of them. A NaN or
// another number written over a guard compares unequal and is caught.
constexpr double kGuard = -7.25e300;

// Coefficients (ascending) of k * prod (x - r) * prod (x^2 + p x + q).
std::vector<double> fromRoots(const std::vector<double>& real, const std::vector<std::pair<double, double>>& complex,
                              double k = 1.0)
{
    // Starts as the constant k, and each factor raises the degree by its own. Real root 2 with the
    // pair (0, 1) gives {1}, then {-2, 1}, then {-2, 1, -2, 1}, which is x^3 - 2x^2 + x - 2.
    std::vector<double> c = {k};
    auto multiply = [&c](const std::vector<double>& factor) {
        std::vector<double> out(c.size() + factor.size() - 1, 0.0);
        for (std::size_t i = 0; i < c.size(); ++i)
            for (std::size_t j = 0; j < factor.size(); ++j)
                out[i + j] += c[i] * factor[j];
        // Replaced only once out is complete, because the loops above still read the old
        // coefficients.
        c = out;
    };
    for (double r : real)
        multiply({-r, 1.0});
    for (auto [p, q] : complex)
        multiply({q, p, 1.0});
    return c;
}

// Runs isolateRealRoots with guard words behind the roots and the workspace,
// which must survive whatever the polynomial.
struct Isolation {
    std::vector<double> roots;
    bool guardsIntact;
};

// c must not be empty, as the degree is its size minus one. A null bound leaves that side of the
// search open.
Isolation isolate(const std::vector<double>& c, const double* lower, const double* upper, std::uint32_t iterations)
{
    const std::uint32_t n = std::uint32_t(c.size() - 1);
    std::vector<double> roots(n + 4, kGuard), workspace(sturmWorkspaceSize(n) + 4, kGuard);
    const std::uint32_t count = isolateRealRoots(c.data(), n, lower, upper, roots.data(), workspace.data(), iterations);
    // Degree 0 still counts as having one usable root slot, so the guards start at index 1 there
    // and at n otherwise.
    bool intact = count <= std::max(n, 1u);
    for (std::uint32_t i = std::max(n, 1u); i < roots.size(); ++i)
        intact = intact && roots[i] == kGuard;
    for (std::size_t i = sturmWorkspaceSize(n); i < workspace.size(); ++i)
        intact = intact && workspace[i] == kGuard;
    // Clamping the count keeps a wrong one from running past the buffer: with degree 2 and a count
    // of 9, six values are copied and guardsIntact is already false.
    return {std::vector<double>(roots.begin(), roots.begin() + std::min<std::size_t>(count, roots.size())), intact};
}

// Every wanted root is found once within `tolerance` and nothing else is.
void expectSameRoots(std::vector<double> got, std::vector<double> want, double tolerance)
{
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    // A fatal assertion returns from this helper only, not from the calling test. It keeps the
    // loop below from indexing past the shorter list.
    ASSERT_EQ(got.size(), want.size()) << "got " << ::testing::PrintToString(got);
    for (std::size_t i = 0; i < want.size(); ++i)
        EXPECT_NEAR(got[i], want[i], tolerance) << "root " << i;
}

// The linear root 6 / 2 = 3 lies outside [0, 1] and must still come back, exactly; a constant
// yields no root.
TEST(SturmRoots, DegreeZeroAndOneIgnoreTheChainAndTheBounds)
{
    const double lo = 0.0, hi = 1.0;
    EXPECT_TRUE(isolate({3.0}, nullptr, nullptr, 32).roots.empty());
    const Isolation linear = isolate({-6.0, 2.0}, &lo, &hi, 50);
    ASSERT_EQ(linear.roots.size(), 1u);
    EXPECT_EQ(linear.roots[0], 3.0);
}

TEST(SturmRoots, RandomDegreeTenPolynomialsGiveEveryRealRootOnce)
{
    std::mt19937_64 rng(23);
    std::uniform_real_distribution<double> root(-6, 6), p(-2, 2), scale(0.1, 10);
    for (int run = 0; run < 300; ++run) {
        const int realCount = 2 * int(rng() % 6); // 0, 2, ..., 10
        std::vector<double> real;
        for (int i = 0; i < realCount; ++i)
            real.push_back(root(rng));
        std::vector<std::pair<double, double>> complex;
        // Each pass adds one quadratic, so the degree stays ten: with realCount 4, three of them
        // fill it up.
        for (int i = realCount; i < 10; i += 2) {
            const double b = p(rng);
            // The discriminant b^2 - 4q is at most -2. For b = 2 the smallest q is 1.5, which
            // gives 4 - 6 = -2.
            complex.push_back({b, b * b / 4 + 0.5 + std::fabs(p(rng))}); // no real root
        }
        std::sort(real.begin(), real.end());
        bool separated = true;
        for (int i = 1; i < realCount; ++i)
            separated = separated && real[i] - real[i - 1] > 1e-2;
        // Close roots move strongly when coefficients are rounded, so such runs are left out
        // rather than held to 1e-6. With no real roots the loop above does nothing and the
        // polynomial is kept.
        if (!separated)
            continue;
        const Isolation got = isolate(fromRoots(real, complex, scale(rng)), nullptr, nullptr, 32);
        EXPECT_TRUE(got.guardsIntact);
        expectSameRoots(got.roots, real, 1e-6);
    }
}

TEST(SturmRoots, RootsComeBackInDiscoveryOrder)
{
    // 0 first; the positive search meets 0.5 and 1.5 alone in its intervals
    // (0, 1] and (1, 2], the negative search -1.5 and -40 in (-2, -1] and
    // (-128, -16]; the close pair in (2, 8] needs the refinement.
    const std::vector<double> real = {0.0, 0.5, 1.5, -1.5, -40.0, 5.0, 5.01};
    const Isolation got = isolate(fromRoots(real, {{0.0, 1.0}}), nullptr, nullptr, 32);
    ASSERT_EQ(got.roots.size(), 7u);
    const double want[] = {0.0, 0.5, 1.5, -1.5, -40.0};
    for (int i = 0; i < 5; ++i)
        EXPECT_NEAR(got.roots[i], want[i], 1e-6) << i;
    // The order within the close pair is left open, so the smaller and the larger of the two slots
    // are compared.
    EXPECT_NEAR(std::fmin(got.roots[5], got.roots[6]), 5.0, 1e-6);
    EXPECT_NEAR(std::fmax(got.roots[5], got.roots[6]), 5.01, 1e-6);
}

TEST(SturmRoots, SpecialRootPositions)
{
    struct Case {
        const char* what;
        std::vector<double> real;
        std::vector<std::pair<double, double>> complex;
        // Zero is enough where no root is wanted, since nothing is left to compare once the sizes
        // match.
        double tolerance;
    } const cases[] = {
        {"roots on the search ends", {0.0, 1.0, -2.0, 8.0}, {{1, 1}, {0, 2}, {-1, 3}}, 1e-6},
        {"roots on several ends", {2.0, 1.0, -1.0, -2.0, 8.0, 64.0}, {{0.5, 1}, {0, 3}}, 1e-6},
        {"no real root", {}, {{1, 1}, {0, 2}, {-1, 3}, {2, 2}, {0.1, 0.2}}, 0},
        // 32 halvings of its wide bracket leave about 1e-2.
        {"a far root", {0.25, 3e6}, {{1, 1}, {0, 2}}, 2e-2},
        {"a close pair", {0.3, 0.3001, -0.7}, {{1, 1}}, 1e-6},
        {"all roots negative", {-0.1, -0.2, -3, -9}, {}, 1e-6},
    };
    for (const Case& c : cases) {
        const Isolation got = isolate(fromRoots(c.real, c.complex), nullptr, nullptr, 32);
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(got.guardsIntact);
        expectSameRoots(got.roots, c.real, c.tolerance);
    }
}

TEST(SturmRoots, BothBoundsCountOnlyTheHalfOpenInterval)
{
    // No bound below coincides with a root, so these cases fix which roots lie inside, not how an
    // end point is treated. The last interval starts beyond the largest root, 3, and must give an
    // empty list.
    const std::vector<double> c = fromRoots({0.0, 0.4, 1.3, 2.2, 3.0, -1.0}, {{0, 1}});
    struct Case {
        double lo, hi;
        std::vector<double> want;
    } const cases[] = {
        {0.1, 2.5, {0.4, 1.3, 2.2}},
        {0.6, 2.5, {1.3, 2.2}},
        {-2.0, 0.5, {-1.0, 0.0, 0.4}},
        {3.5, 9.0, {}},
    };
    for (const Case& k : cases) {
        const Isolation got = isolate(c, &k.lo, &k.hi, 50);
        SCOPED_TRACE(k.lo);
        EXPECT_TRUE(got.guardsIntact);
        expectSameRoots(got.roots, k.want, 1e-9);
    }
}

TEST(SturmRoots, OneBoundSearchesOneSideAndReportsARootAtTheBoundOnce)
{
    const std::vector<double> c = fromRoots({0.25, 0.5, 2.0, 7.0, -3.0}, {{0, 1}});
    // One-bound searches multiply their end point: a lower bound above -1,
    // an upper bound below 1.
    const double atRoot = 0.5, below = 0.1, above = 0.9;
    // A root reported twice at the bound 0.5 would make the list too long and fail on its size.
    // The order of the wanted values is free, as both lists are sorted.
    expectSameRoots(isolate(c, &atRoot, nullptr, 32).roots, {0.5, 2.0, 7.0}, 1e-6);
    expectSameRoots(isolate(c, &below, nullptr, 32).roots, {0.25, 0.5, 2.0, 7.0}, 1e-6);
    expectSameRoots(isolate(c, nullptr, &atRoot, 32).roots, {0.5, 0.25, -3.0}, 1e-6);
    expectSameRoots(isolate(c, nullptr, &above, 32).roots, {0.5, 0.25, -3.0}, 1e-6);
}

TEST(SturmRoots, BisectionAtAnIntervalWithoutSignChangeReturnsTheNearerEnd)
{
    // p = x - 1.9999999999: positive at both ends of (2, 8]. Halving towards
    // a sign that never changes used to run to 8.
    const double c[] = {-1.9999999999, 1.0};
    // p(2) is about 1e-10 and p(8) about 6, so the end with the smaller absolute value is 2.
    EXPECT_EQ(detail::bisectSimpleRoot(2.0, 8.0, 1, c, 32), 2.0);
    const double d[] = {-8.0000000001, 1.0}; // negative at both ends: 8 is nearer
    EXPECT_EQ(detail::bisectSimpleRoot(2.0, 8.0, 1, d, 32), 8.0);
    const double e[] = {-3.0, 1.0};
    // Here the sign does change, from -1 at 2 to 5 at 8. Halving the width 6 fifty times leaves
    // about 5e-15; 32 halvings would leave 1.4e-9, too coarse for 1e-12.
    EXPECT_NEAR(detail::bisectSimpleRoot(2.0, 8.0, 1, e, 50), 3.0, 1e-12);
}

TEST(SturmRoots, DegenerateCountsNeverOverrunTheOutputs)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* what;
        std::vector<double> c;
    } const cases[] = {
        {"a fivefold root", fromRoots({1, 1, 1, 1, 1, -2, -2, 3, 3, 3}, {})},
        {"double roots at the search ends", fromRoots({0, 0, 1, 1, 2, 2, 8, 8, -2, -2}, {})},
        {"a triple root at 0 and at 1", fromRoots({0, 0, 0, 1, 1, 1, 4, -4}, {})},
        {"derivative with a zero leading chain member", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
        {"x^10 - 1", {-1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
        {"an infinite coefficient", {1, -3, inf, 2, 1, 0, -5, 1, 1, 0, 1}},
        {"a NaN coefficient", {1, -3, 2, nan, 1, 0, -5, 1, 1, 0, 1}},
        {"a leading zero", {1, -3, 2, 4, 1, 0, -5, 1, 1, 0, 0}},
        // A root at 0 whose neighbourhood the chain cannot resolve: the
        // points just beside it pass the exact-root test again.
        {"root at the start, large coefficients", {0, 584.96, 1}},
        {"root at the start, quartic", {0, -112, 1084.16, -2188.8, 1}},
        {"huge and tiny coefficients", {1e-300, -1e300, 1e-300, 1e300, -1e300, 1, 1e200, -1e-200, 3, 7, 1}},
    };
    // The lower bound falls exactly on a root of x^10 - 1.
    const double lo = -1.0, hi = 9.0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Counts of 0 and 1 check the buffers when refinement is absent or has barely begun.
        for (std::uint32_t iterations : {0u, 1u, 32u, 50u}) {
            EXPECT_TRUE(isolate(c.c, nullptr, nullptr, iterations).guardsIntact);
            EXPECT_TRUE(isolate(c.c, &lo, &hi, iterations).guardsIntact);
            EXPECT_TRUE(isolate(c.c, &lo, nullptr, iterations).guardsIntact);
            EXPECT_TRUE(isolate(c.c, nullptr, &hi, iterations).guardsIntact);
        }
    }
}

} // namespace
} // namespace vm
