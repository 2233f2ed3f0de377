#include "applications/numerics/sturm_roots.h"

#include <cmath>
#include <cstring>

namespace vm {
namespace {

// |S_0(x)| below 1e-15 counts as a root at x.
constexpr double kExactRootSquared = 1e-30;
// After a root at x the search goes on from x +- 100 * 2^-52.
constexpr double kRootStep = 2.220446049250313e-14;

bool isExactRoot(double value) { return value * value < kExactRootSquared; }

// One stack entry: the half-open interval (lower, upper] and the sign-change
// counts at its ends; it holds countLower - countUpper distinct roots.
struct RootInterval {
    double lower;
    double upper;
    std::int32_t countLower;
    std::int32_t countUpper;
};
static_assert(sizeof(RootInterval) == 3 * sizeof(double));

// One division step: P (degree d) = (a x + b) Q - R with Q of degree d - 1;
// writes the negated remainder R (degree d - 2), which may overwrite P.
void sturmRemainderStep(const double* P, std::uint32_t d, const double* Q, double* a, double* b, double* R)
{
    if (Q[d - 1] == 0.0) {
        *a = 1.0;
        *b = 1.0;
    } else {
        *a = P[d] / Q[d - 1];
        *b = (P[d - 1] - *a * Q[d - 2]) / Q[d - 1];
    }
    for (std::uint32_t j = d - 2; j >= 1; --j)
        R[j] = *a * Q[j - 1] + *b * Q[j] - P[j];
    R[0] = *b * Q[0] - P[0];
}

bool signChange(double earlier, double later) { return earlier * later < 0.0 || earlier == 0.0; }

// The roots written and the interval stack, bounded by the workspace the
// caller was asked to provide whatever the counts claim.
class RootSearch {
public:
    RootSearch(const double* c, std::uint32_t n, double* workspace, double* roots, std::uint32_t iterations)
        : c_(c), n_(n), A_(workspace), B_(workspace + n + 1), stack_(workspace + 2 * (n + 1)), roots_(roots),
          iterations_(iterations)
    {
    }

    void buildChain() { detail::buildSturmChain(c_, n_, A_, B_, stack_); }

    std::int32_t count(double x, double* value) const
    {
        return std::int32_t(detail::countSturmSignChanges(x, n_, A_, B_, value));
    }
    std::int32_t count(double x) const
    {
        double unused;
        return count(x, &unused);
    }
    std::int32_t countAtInfinity(double sign) const
    {
        return std::int32_t(detail::countSignChangesAtInfinity(sign, n_, A_, B_));
    }

    // False when no further root fits.
    bool record(double root)
    {
        if (found_ < n_)
            roots_[found_++] = root;
        return found_ < n_;
    }
    std::uint32_t found() const { return found_; }
    bool full() const { return found_ >= n_; }

    bool push(const RootInterval& interval)
    {
        if (height_ >= 3 * n_)
            return false;
        std::memcpy(stack_ + 3 * height_, &interval, sizeof interval);
        ++height_;
        return true;
    }
    RootInterval pop()
    {
        RootInterval interval;
        --height_;
        std::memcpy(&interval, stack_ + 3 * height_, sizeof interval);
        return interval;
    }
    std::uint32_t height() const { return height_; }

    double bisect(double a, double b) const { return detail::bisectSimpleRoot(a, b, n_, c_, iterations_); }

    std::uint32_t searchPositive(double start, std::int32_t startCount);
    std::uint32_t searchNegative(double start, std::int32_t startCount);
    void refine(std::uint32_t expected);

private:
    const double* c_;
    std::uint32_t n_;
    double* A_;
    double* B_;
    double* stack_;
    double* roots_;
    std::uint32_t iterations_;
    std::uint32_t found_ = 0;
    std::uint32_t height_ = 0;
};

// Walks outward from `start` through the ends s + 1, 2(s + 1), 8(s + 1),
// 64(s + 1), ...: an interval holding one root is bisected at once, one
// holding several is pushed for the refinement. A step that finds roots
// multiplies the end by l/2 and keeps l. Returns the number of roots the
// counts expect above the start.
std::uint32_t RootSearch::searchPositive(double start, std::int32_t startCount)
{
    const std::int32_t atInfinity = countAtInfinity(1.0);
    if (atInfinity >= startCount)
        return 0;
    const std::uint32_t expected = std::uint32_t(startCount - atInfinity);

    double h = start + 1.0;
    double l = 2.0;
    double left = start;
    std::int32_t leftCount = startCount;
    std::uint32_t settled = 0; // roots found or bracketed
    std::uint32_t fruitless = 0;
    const std::uint32_t heightAtStart = height_;
    while (settled < expected) {
        double value;
        std::int32_t m = count(h, &value);
        double end = h;
        double nextLeft = h;
        std::int32_t nextCount = m;
        if (isExactRoot(value)) {
            ++settled;
            if (!record(h))
                break;
            end = h - kRootStep;
            m = count(end);
            nextLeft = h + kRootStep;
            nextCount = m - 1;
        }
        const std::int32_t difference = leftCount - m;
        if (difference == 1) {
            ++settled;
            if (!record(bisect(left, end)))
                break;
            l *= 0.5;
            fruitless = 0;
        } else if (difference > 1) {
            if (!push({left, end, leftCount, m}))
                break;
            settled += std::uint32_t(difference);
            l *= 0.5;
            fruitless = 0;
            if (height_ - heightAtStart >= n_)
                break;
        } else if (++fruitless > iterations_) {
            break;
        }
        left = nextLeft;
        leftCount = nextCount;
        h *= l;
        l *= 2.0;
    }
    return expected;
}

// The mirror of searchPositive: ends s - 1, 2(s - 1), ... and intervals
// (h, d] with the counts at h and d.
std::uint32_t RootSearch::searchNegative(double start, std::int32_t startCount)
{
    const std::int32_t atInfinity = countAtInfinity(-1.0);
    if (atInfinity <= startCount)
        return 0;
    const std::uint32_t expected = std::uint32_t(atInfinity - startCount);

    double h = start - 1.0;
    double l = 2.0;
    double right = start;
    std::int32_t rightCount = startCount;
    std::uint32_t settled = 0;
    std::uint32_t fruitless = 0;
    const std::uint32_t heightAtStart = height_;
    while (settled < expected) {
        double value;
        std::int32_t m = count(h, &value);
        double end = h;
        double nextRight = h;
        std::int32_t nextCount = m;
        if (isExactRoot(value)) {
            ++settled;
            if (!record(h))
                break;
            end = h + kRootStep;
            m = count(end);
            nextRight = h - kRootStep;
            nextCount = m + 1;
        }
        const std::int32_t difference = m - rightCount;
        if (difference == 1) {
            ++settled;
            if (!record(bisect(end, right)))
                break;
            l *= 0.5;
            fruitless = 0;
        } else if (difference > 1) {
            if (!push({end, right, m, rightCount}))
                break;
            settled += std::uint32_t(difference);
            l *= 0.5;
            fruitless = 0;
            if (height_ - heightAtStart >= n_)
                break;
        } else if (++fruitless > iterations_) {
            break;
        }
        right = nextRight;
        rightCount = nextCount;
        h *= l;
        l *= 2.0;
    }
    return expected;
}

// Splits the stacked intervals at their midpoints until each holds one root,
// which bisection then refines.
void RootSearch::refine(std::uint32_t expected)
{
    if (found_ >= expected)
        return;
    const std::uint32_t heightAtStart = height_;
    std::uint32_t fruitless = 0;
    while (height_ > 0) {
        const RootInterval popped = pop();
        const double mid = (popped.lower + popped.upper) * 0.5;
        double value;
        const std::int32_t midCount = count(mid, &value);
        RootInterval halves[2];
        if (isExactRoot(value)) {
            if (!record(mid) || found_ >= expected)
                return;
            const std::int32_t below = count(mid - kRootStep);
            halves[0] = {popped.lower, mid - kRootStep, popped.countLower, below};
            halves[1] = {mid + kRootStep, popped.upper, below - 1, popped.countUpper};
        } else {
            halves[0] = {popped.lower, mid, popped.countLower, midCount};
            halves[1] = {mid, popped.upper, midCount, popped.countUpper};
        }
        for (const RootInterval& half : halves) {
            const std::int32_t difference = half.countLower - half.countUpper;
            if (difference == 1) {
                if (!record(bisect(half.lower, half.upper)) || found_ >= expected)
                    return;
                fruitless = 0;
            } else if (difference > 1) {
                if (!push(half))
                    return;
                if (++fruitless > iterations_ || height_ >= heightAtStart + expected)
                    return;
            }
        }
    }
}

} // namespace

double evaluatePolynomial(double x, std::uint32_t degree, const double* coefficients)
{
    double value = coefficients[degree];
    for (std::uint32_t i = degree; i-- > 0;)
        value = value * x + coefficients[i];
    return value;
}

namespace detail {

void buildSturmChain(const double* coefficients, std::uint32_t n, double* A, double* B, double* scratch)
{
    double* dividend = scratch;     // degree n - 1: the derivative
    double* divisor = scratch + n;  // degree n - 2: the first remainder
    for (std::uint32_t i = 1; i <= n; ++i)
        dividend[i - 1] = double(i) * coefficients[i];
    sturmRemainderStep(coefficients, n, dividend, &A[n], &B[n], divisor);
    for (std::uint32_t d = n - 1; d >= 2; --d) {
        sturmRemainderStep(dividend, d, divisor, &A[d], &B[d], dividend);
        double* t = dividend; // the remainder, degree d - 2, divides next
        dividend = divisor;
        divisor = t;
    }
    A[1] = dividend[1];
    B[1] = dividend[0];
    B[0] = divisor[0];
    A[0] = 0.0;
}

std::uint32_t countSturmSignChanges(double x, std::uint32_t n, const double* A, const double* B, double* value)
{
    double older = B[0];
    double previous = A[1] * x + B[1];
    std::uint32_t changes = signChange(older, previous) ? 1 : 0;
    for (std::uint32_t k = 2; k <= n; ++k) {
        const double next = (A[k] * x + B[k]) * previous - older;
        if (signChange(previous, next))
            ++changes;
        older = previous;
        previous = next;
    }
    *value = previous;
    return changes;
}

std::uint32_t countSignChangesAtInfinity(double sign, std::uint32_t n, const double* A, const double* B)
{
    double previous = B[0];
    double lead = sign * A[1];
    std::uint32_t changes = signChange(previous, lead) ? 1 : 0;
    for (std::uint32_t k = 2; k <= n; ++k) {
        previous = lead;
        lead = sign * A[k] * previous;
        if (signChange(previous, lead))
            ++changes;
    }
    return changes;
}

double bisectSimpleRoot(double a, double b, std::uint32_t n, const double* coefficients, std::uint32_t iterations)
{
    double reference = evaluatePolynomial(a, n, coefficients);
    const double atEnd = evaluatePolynomial(b, n, coefficients);
    // The open end a may itself be a root (a bound that is one): the counts
    // place one root in (a, b], so the sign just above a is taken as the
    // opposite of the sign at b, and the halving converges to that root or,
    // when the counts only saw a, to a.
    if (reference == 0.0 && atEnd != 0.0)
        reference = -atEnd;
    // A root within rounding of an end can be counted into the neighbouring
    // interval; halving towards a sign that never changes would then run to
    // the far end and report a point that is no root.
    if (!(reference * atEnd < 0.0))
        return std::fabs(reference) <= std::fabs(atEnd) ? a : b;
    for (std::uint32_t i = 0; i < iterations; ++i) {
        const double m = (a + b) * 0.5;
        if (evaluatePolynomial(m, n, coefficients) * reference > 0.0)
            a = m;
        else
            b = m;
    }
    return (a + b) * 0.5;
}

} // namespace detail

std::uint32_t isolateRealRoots(const double* c, std::uint32_t n, const double* lower, const double* upper,
                               double* roots, double* workspace, std::uint32_t iterations)
{
    if (n == 0)
        return 0;
    if (n == 1) {
        roots[0] = -c[0] / c[1];
        return 1;
    }
    RootSearch search(c, n, workspace, roots, iterations);
    search.buildChain();

    std::uint32_t expected = 0;
    if (lower && upper) {
        const std::int32_t countLower = search.count(*lower);
        const std::int32_t countUpper = search.count(*upper);
        if (countLower <= countUpper)
            return 0;
        expected = std::uint32_t(countLower - countUpper);
        search.push({*lower, *upper, countLower, countUpper});
    } else if (lower) {
        // A root at the start is reported here and counted once; the search
        // begins just above it.
        double value;
        double start = *lower;
        std::int32_t startCount = search.count(start, &value);
        if (isExactRoot(value)) {
            search.record(start);
            ++expected;
            start += kRootStep;
            startCount = search.count(start);
        }
        expected += search.searchPositive(start, startCount);
    } else if (upper) {
        double value;
        double start = *upper;
        std::int32_t startCount = search.count(start, &value);
        if (isExactRoot(value)) {
            search.record(start);
            ++expected;
            start -= kRootStep;
            startCount = search.count(start);
        }
        expected += search.searchNegative(start, startCount);
    } else {
        double value;
        const std::int32_t atZero = search.count(0.0, &value);
        if (isExactRoot(value)) {
            search.record(0.0);
            ++expected;
            expected += search.searchPositive(kRootStep, search.count(kRootStep));
            if (!search.full())
                expected += search.searchNegative(-kRootStep, search.count(-kRootStep));
        } else {
            expected += search.searchPositive(0.0, atZero);
            if (!search.full())
                expected += search.searchNegative(0.0, atZero);
        }
    }
    if (!search.full())
        search.refine(expected);
    return search.found();
}

} // namespace vm
