// Real roots of a univariate polynomial by Sturm's theorem: the chain is
// built once, sign changes of the chain bracket every real root in an
// interval holding exactly one, and each such interval is refined by plain
// bisection of the polynomial.
//
// The minimal solvers call it on degree-10 polynomials without bounds and
// with 32 iterations; the bundle adjuster with both bounds, degree <= 7 and
// 50 iterations. Nothing allocates: all storage is the caller's workspace,
// so concurrent calls with separate buffers are safe.
#pragma once

#include <cstdint>

namespace vm {

// Doubles the workspace of a degree-n call must hold: the chain's linear
// quotients A and B (n + 1 each), then a scratch area that first holds the
// chain construction's two buffers and then serves as the interval stack of
// at most 3n entries of three doubles.
constexpr std::uint32_t sturmWorkspaceSize(std::uint32_t degree) { return 2 * (degree + 1) + 9 * degree; }

// The polynomial c[0] + c[1] x + ... + c[n] x^n (c[n] expected non-zero;
// callers lower n first). `lower` and `upper` may each be null; with both,
// only roots in (lower, upper] are sought. `iterations` is the exact number
// of bisection halvings per root and also ends an outward search or the
// refinement after that many consecutive fruitless steps.
//
// Writes the distinct real roots into roots[0..] in discovery order (a root
// at the search start first, then the positive search's in increasing order,
// the negative search's in decreasing order, then those separated by the
// refinement) and returns their number. Degree 0 gives none; degree 1 gives
// -c0 / c1 whatever the bounds. No errors: counts that disagree (multiple
// roots, non-finite coefficients, a degenerate chain) give fewer roots, never
// more than n roots and never more than 3n stacked intervals.
std::uint32_t isolateRealRoots(const double* coefficients, std::uint32_t degree, const double* lower,
                               const double* upper, double* roots, double* workspace, std::uint32_t iterations);

// Horner evaluation of c[0] + ... + c[n] x^n.
double evaluatePolynomial(double x, std::uint32_t degree, const double* coefficients);

namespace detail {

// The steps of isolateRealRoots, exposed for tests. The chain is stored as
// linear quotients: S_n = B[0], S_(n-1) = A[1] x + B[1],
// S_(n-k) = (A[k] x + B[k]) S_(n-k+1) - S_(n-k+2); S_0 is the polynomial and
// S_1 its derivative. Nothing is normalised.
void buildSturmChain(const double* coefficients, std::uint32_t degree, double* A, double* B, double* scratch);

// Sign changes of the chain at x; a pair counts when its product is negative
// or its lower-degree member is exactly 0. *value receives S_0(x).
std::uint32_t countSturmSignChanges(double x, std::uint32_t degree, const double* A, const double* B, double* value);

// The same at s * infinity (s = +1 or -1), from the leading terms.
std::uint32_t countSignChangesAtInfinity(double sign, std::uint32_t degree, const double* A, const double* B);

// The root of (a, b] by `iterations` halvings, the sign taken at a (or, when
// a is itself a root, taken as the opposite of the sign at b). When the
// polynomial has the same sign at both ends, or vanishes at b, no halving can
// find a root, and the end with the smaller |p| is returned (a on a tie: a
// root on an end is counted into the interval above it as often as not).
double bisectSimpleRoot(double a, double b, std::uint32_t degree, const double* coefficients,
                        std::uint32_t iterations);

} // namespace detail
} // namespace vm
