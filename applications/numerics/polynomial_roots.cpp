/*
 * Turns polynomial coefficients into real roots by closed formulas, the quartic and the cubic
 * handing over to the next lower degree when their leading coefficient is exactly 0. The quartic
 * also takes one root of a resolvent cubic and splits into two quadratics around it. The monotonic
 * radius search feeds a derivative, written in r squared, to the cubic. Only as many entries of a
 * root array are meaningful as the returned count says.
 */
#include "applications/numerics/polynomial_roots.h"

#include <cmath>

namespace vm {
namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr double kFourPi = 12.566370614359172;

// Below this the quartic's R counts as zero and the pairs come from the
// resolvent root alone.
constexpr double kQuarticFlatR = 1e-14;

// The monotonic range stops here when the derivative never turns.
constexpr double kUnboundedSquaredRadius = 100000.0;

} // namespace

int solveQuadratic(double a, double b, double c, double roots[2])
{
    const double discriminant = b * b - 4.0 * a * c;
    if (discriminant < 0.0)
        return 0;
    const double half = 0.5 / a;
    if (discriminant == 0.0) {
        roots[0] = -b * half;
        return 1;
    }
    const double root = std::sqrt(discriminant);
    roots[0] = (root - b) * half;
    roots[1] = (-b - root) * half;
    return 2;
}

int solveCubic(double a, double b, double c, double d, double roots[3])
{
    if (a == 0.0) {
        if (b != 0.0)
            return solveQuadratic(b, c, d, roots);
        if (c != 0.0) {
            roots[0] = -d / c;
            return 1;
        }
        return 0;
    }
    // With x = t - B / 3 the equation becomes t^3 + 3 Q t - 2 R = 0, which has no square term. For
    // x^3 - 6 x^2 + 11 x - 6, Q = -1/3 and R = 0, so theta is pi / 2 and the roots come out as 3,
    // 1, 2.
    const double B = b / a;
    const double C = c / a;
    const double D = d / a;
    const double Q = (3.0 * C - B * B) / 9.0;
    const double R = (9.0 * B * C - 27.0 * D - 2.0 * B * B * B) / 54.0;
    // One Q^3 for the discriminant and the angle, so that a discriminant of
    // at most 0 keeps |R| / sqrt(-Q^3) within rounding of 1.
    const double Q3 = Q * Q * Q;
    const double discriminant = Q3 + R * R;
    const double shift = B / 3.0;

    if (Q != 0.0) {
        if (discriminant <= 0.0) {
            // Q^3 and R^2 can both underflow (a tiny Q), and rounding can put
            // the quotient just outside [-1, 1]; 0/0 takes the middle.
            double cosine = R / std::sqrt(-Q3);
            if (std::isnan(cosine))
                cosine = 0.0;
            cosine = std::fmin(1.0, std::fmax(-1.0, cosine));
            const double theta = std::acos(cosine);
            const double scale = 2.0 * std::sqrt(-Q);
            roots[0] = scale * std::cos(theta / 3.0) - shift;
            roots[1] = scale * std::cos((theta + kTwoPi) / 3.0) - shift;
            roots[2] = scale * std::cos((theta + kFourPi) / 3.0) - shift;
            return 3;
        }
        const double magnitude = std::cbrt(std::sqrt(discriminant) + std::fabs(R));
        // The square root and |R| were added, so nothing cancels; the sign of R goes back on here.
        // R = 0 in this branch means Q > 0, where t = 0 is the only real root.
        const double S = R > 0.0 ? magnitude : (R < 0.0 ? -magnitude : 0.0);
        roots[0] = (S != 0.0 ? S - Q / S : S) - shift;
        return 1;
    }
    if (R != 0.0) {
        roots[0] = std::cbrt(2.0 * R) - shift;
        return 1;
    }
    roots[0] = -shift;
    return 1;
}

int solveQuartic(double a, double b, double c, double d, double e, double roots[4])
{
    if (a == 0.0)
        return solveCubic(b, c, d, e, roots);
    b /= a;
    c /= a;
    d /= a;
    e /= a;

    double resolvent[3];
    if (solveCubic(1.0, -c, b * d - 4.0 * e, 4.0 * c * e - d * d - b * b * e, resolvent) == 0)
        return 0;
    const double y = resolvent[0];

    // For x^4 - 5 x^2 + 4 the resolvent's first root is 4, so R2 = 9, R = 3 and E = F = 1, which
    // gives the roots 2, 1, -1, -2.
    const double R2 = b * b / 4.0 - c + y;
    if (R2 < 0.0)
        return 0;
    const double R = std::sqrt(R2);
    const double common = 3.0 * b * b / 4.0 - 2.0 * c;
    double E, F;
    if (R < kQuarticFlatR) {
        const double w = y * y - 4.0 * e;
        if (w >= 0.0) {
            E = common + 2.0 * std::sqrt(w);
            F = common - 2.0 * std::sqrt(w);
        } else {
            // Negative values make both tests below fail, so no root is reported.
            E = F = -1.0;
        }
    } else {
        const double h = (4.0 * b * c - 8.0 * d - b * b * b) / (4.0 * R);
        E = common - R2 + h;
        F = common - R2 - h;
    }

    int count = 0;
    if (E >= 0.0) {
        const double root = std::sqrt(E);
        roots[count++] = -b / 4.0 + R / 2.0 + root / 2.0;
        roots[count++] = -b / 4.0 + R / 2.0 - root / 2.0;
    }
    if (F >= 0.0) {
        const double root = std::sqrt(F);
        roots[count++] = -b / 4.0 - R / 2.0 + root / 2.0;
        roots[count++] = -b / 4.0 - R / 2.0 - root / 2.0;
    }
    return count;
}

double maxMonotonicRadius(double k1, double k2, double k3, double* radius)
{
    double roots[3];
    // k1 = -0.1 with k2 = k3 = 0 ends in the linear case: the root is 1 / 0.3 and the radius about
    // 1.826.
    const int count = solveCubic(7.0 * k3, 5.0 * k2, 3.0 * k1, 1.0, roots);
    double smallest = kUnboundedSquaredRadius;
    for (int i = 0; i < count; ++i) {
        if (roots[i] > 0.0 && roots[i] < smallest)
            smallest = roots[i];
    }
    *radius = std::sqrt(smallest);
    return *radius;
}

} // namespace vm
