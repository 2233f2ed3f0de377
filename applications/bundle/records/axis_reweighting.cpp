/*
 * Turns a 3-component residual into a robust one whose squared length is the metric's cost, and
 * where asked also gives the matrix that carries the change over to Jacobians. Except in the
 * Euclidean forms, the residual is first weighted into e and then multiplied by one factor
 * computed from |e|^2. The scale and reweight forms of Huber and Cauchy share that factor
 * function, so cost-only and linearising callers see the same residual.
 */
#include "applications/bundle/records/axis_reweighting.h"

#include <cmath>

namespace vm {
namespace {

double squaredNorm(const double v[3]) { return v[0] * v[0] + v[1] * v[1] + v[2] * v[2]; }

void weighted(const double r[3], const double w[3], double e[3])
{
    for (int i = 0; i < 3; ++i)
        e[i] = w[i] * r[i];
}

// The Huber factor v of e when f > p0, 1 otherwise.
double huberFactor(double f, const float p[4])
{
    // Written as a negated comparison so that a NaN f also takes the factor 1.
    if (!(f > double(p[0])))
        return 1.0;
    const float twoP3 = 2.0f * p[3];
    // With p0 = 4, p3 = 2 and f = 25 the factor is sqrt((5 * 4 - 4) / 25) = 0.8, and the cost 0.64
    // * 25 = 16 equals 2 * 2 * 5 - 4.
    return std::sqrt((std::sqrt(f) * double(twoP3) - double(p[0])) / f);
}

double cauchyFactor(double f, const float p[4])
{
    // Keeps f = 0 away from the division below; NaN also ends here.
    if (!(f >= 0.001))
        return 1.0;
    return std::sqrt(std::log(double(p[3]) * f + 1.0) * double(p[2]) / f);
}

} // namespace

void reweightAxisResidual3Euclidean(const double r[3], const double w[3], double out[3], double m[9])
{
    double e[3];
    weighted(r, w, e);
    const double h = squaredNorm(e);
    // A zero h gets k = 1 to avoid dividing by zero, and o = 0 then clears both outputs.
    const double k = h == 0.0 ? 1.0 : 1.0 / h;
    const double o = h == 0.0 ? 0.0 : std::sqrt(std::sqrt(h) * k);
    // out is written while r is still being read for m, so the two must not overlap.
    for (int i = 0; i < 3; ++i) {
        out[i] = o * r[i];
        for (int j = 0; j < 3; ++j)
            m[3 * i + j] = o * ((i == j ? 1.0 : 0.0) - 0.5 * r[i] * r[j] * k);
    }
}

void scaleAxisResidual3Huber(const double r[3], const double w[3], const float p[4], double out[3])
{
    double e[3];
    weighted(r, w, e);
    const double v = huberFactor(squaredNorm(e), p);
    for (int i = 0; i < 3; ++i)
        out[i] = v * e[i];
}

void reweightAxisResidual3Huber(const double r[3], const double w[3], const float p[4], double out[3], double m[9])
{
    double e[3];
    weighted(r, w, e);
    const double f = squaredNorm(e);
    const double v = huberFactor(f, p);
    for (int i = 0; i < 3; ++i)
        out[i] = v * e[i];
    // Must be the same test as in huberFactor: the formula for b below holds only for the factor
    // of the outer branch.
    if (!(f > double(p[0]))) {
        for (int i = 0; i < 9; ++i)
            m[i] = 0.0;
        for (int i = 0; i < 3; ++i)
            m[4 * i] = w[i];
        return;
    }
    // b e is the gradient of v with respect to e. For p3 = 2, f = 25 and v = 0.8 it is (2 / (0.8 *
    // 5) - 0.8) / 25 = -0.012.
    const double b = (double(p[3]) / (v * std::sqrt(f)) - v) / f;
    for (int i = 0; i < 3; ++i)
        for (int j = i; j < 3; ++j) {
            const double value = (i == j ? v * w[i] : 0.0) + b * w[i] * e[i] * e[j];
            m[3 * i + j] = value;
            m[3 * j + i] = value;
        }
}

void scaleAxisResidual3Cauchy(const double r[3], const double w[3], const float p[4], double out[3])
{
    double e[3];
    weighted(r, w, e);
    const double o = cauchyFactor(squaredNorm(e), p);
    for (int i = 0; i < 3; ++i)
        out[i] = o * e[i];
}

void reweightAxisResidual3Cauchy(const double r[3], const double w[3], const float p[4], double out[3], double m[9])
{
    double e[3];
    weighted(r, w, e);
    const double f = squaredNorm(e);
    const double o = cauchyFactor(f, p);
    const bool shrunk = f >= 0.001;
    // The same gradient term for the Cauchy factor, with p2 p3 taken as 1. Below the band it is 0,
    // which leaves m as the diagonal of the weights.
    const double t = shrunk ? (1.0 / ((double(p[3]) * f + 1.0) * o) - o) / f : 0.0;
    for (int i = 0; i < 3; ++i) {
        out[i] = o * e[i];
        for (int j = 0; j < 3; ++j)
            m[3 * i + j] = w[i] * ((i == j ? o : 0.0) + t * e[i] * e[j]);
    }
}

void reweightAxisResidual3GemanMcClure(const double r[3], const double w[3], const float p[4], double out[3],
                                       double m[9])
{
    double e[3];
    weighted(r, w, e);
    const double k = double(p[2]);
    // No zero case is needed, since f = 0 gives s = 1. With k = 1 and f = 3, s is 0.5 and the cost
    // 0.25 * 3 = 0.75.
    const double s = 1.0 / std::sqrt(k * squaredNorm(e) + 1.0);
    for (int i = 0; i < 3; ++i) {
        out[i] = s * e[i];
        for (int j = 0; j < 3; ++j)
            m[3 * i + j] = w[i] * ((i == j ? s : 0.0) - s * s * s * k * e[i] * e[j]);
    }
}

void scaleResidual3Euclidean(const double r[3], double x, double out[3])
{
    const double d = squaredNorm(r);
    const double k = d == 0.0 ? 1.0 : 1.0 / d;
    // x sits under the root, so it scales the cost linearly and must not be negative. For r = (3,
    // 4, 0) and x = 2 the factor is sqrt(5 * 2 / 25) and the cost 0.4 * 25 = 10.
    const double factor = std::sqrt(std::sqrt(d) * x * k);
    for (int i = 0; i < 3; ++i)
        out[i] = r[i] * factor;
}

void scaleResidual3Huber(const double r[3], double x, const float p[4], double out[3])
{
    const double w[3] = {x, x, x};
    scaleAxisResidual3Huber(r, w, p, out);
}

void scaleResidual3Cauchy(const double r[3], double x, const float p[4], double out[3])
{
    const double w[3] = {x, x, x};
    scaleAxisResidual3Cauchy(r, w, p, out);
}

} // namespace vm
