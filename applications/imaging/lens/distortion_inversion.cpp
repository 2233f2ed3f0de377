#include "applications/imaging/lens/distortion_inversion.h"

#include <cmath>

namespace vm {

namespace {

// The radial solve on the radius. With F the radial factor and rho the
// undistorted radius, F(rho) rho = r_d is solved from rho = r_d / 2 by steps
// that take a root of the quadratic A d^2 + B d + C (A = F'(rho), B the
// derivative of F rho, C the residual), preferring the smaller positive one.
template <int Terms>
std::uint32_t undistortRadial(const double (&k)[4], const double distorted[2], double out[2], double tolerance,
                              double s)
{
    const double rd = std::sqrt(s);
    double rho = rd / 2;
    std::uint32_t n = 0;
    for (;;) {
        const double r2 = rho * rho;
        double factor = 0.0;
        double slope = 0.0;
        for (int i = Terms - 1; i >= 0; --i) {
            factor = factor * r2 + k[i];
            slope = slope * r2 + 2.0 * (i + 1) * k[i];
        }
        factor = 1.0 + factor * r2; // 1 + k1 rho^2 + ... + kn rho^2n
        const double c = factor * rho - rd;
        if (c * c < tolerance * tolerance)
            break;
        if (n == kMaxUndistortSteps)
            break;
        const double a = rho * slope; // rho (2 k1 + 4 k2 rho^2 + ...)
        const double b = a * rho + factor;
        if (std::fabs(a) < 1e-16) {
            rho = rho - c / factor;
        } else {
            const double disc = std::fmax(b * b - 4.0 * a * c, 0.0);
            const double root = std::sqrt(disc);
            const double rho1 = rho + (-b - root) / (2.0 * a);
            const double rho2 = rho + (-b + root) / (2.0 * a);
            const double smaller = rho2 < rho1 ? rho2 : rho1;
            const double larger = rho2 < rho1 ? rho1 : rho2;
            rho = smaller > 0.0 ? smaller : larger;
        }
        ++n;
    }
    const double ratio = rho / rd;
    out[0] = distorted[0] * ratio;
    out[1] = distorted[1] * ratio;
    return n;
}

struct Tangential {
    double k[4]; // unused higher terms are 0
    double p1, p2;
};

template <int Terms>
double radialFactor(const Tangential& t, double rho)
{
    double l = 0.0;
    for (int i = Terms - 1; i >= 0; --i)
        l = l * rho + t.k[i];
    return 1.0 + l * rho; // 1 + k1 rho + k2 rho^2 + ...
}

template <int Terms>
void residual(const Tangential& t, double x, double y, const double distorted[2], double r[2])
{
    const double rho = x * x + y * y;
    const double l = radialFactor<Terms>(t, rho);
    r[0] = x * l + t.p1 * (rho + 2.0 * x * x) + 2.0 * t.p2 * x * y - distorted[0];
    r[1] = y * l + t.p2 * (rho + 2.0 * y * y) + 2.0 * t.p1 * x * y - distorted[1];
}

// Damped Newton (Levenberg-Marquardt style) on the forward map D(x, y),
// whose Jacobian is symmetric. Steps are limited to sqrt(0.1) times the
// current radius so the iteration cannot jump across the centre.
template <int Terms>
std::uint32_t undistortTangential(const Tangential& t, const double distorted[2], double out[2], double tolerance)
{
    double x = distorted[0];
    double y = distorted[1];
    double r[2];
    residual<Terms>(t, x, y, distorted, r);
    double e = r[0] * r[0] + r[1] * r[1];
    double mu = 1e-8;
    double dx = 0.0, dy = 0.0;
    std::uint32_t n = 0;
    while (e > tolerance * tolerance && n < kMaxUndistortSteps) {
        const double rho = x * x + y * y;
        const double l = radialFactor<Terms>(t, rho);
        double g = 0.0;
        for (int i = Terms - 1; i >= 0; --i)
            g = g * rho + (i + 1) * t.k[i];
        g = 2.0 * g; // 2 (k1 + 2 k2 rho + 3 k3 rho^2 + ...)
        const double j11 = l + x * x * g + 6.0 * t.p1 * x + 2.0 * t.p2 * y + mu;
        const double j22 = l + y * y * g + 6.0 * t.p2 * y + 2.0 * t.p1 * x + mu;
        const double j12 = x * y * g + 2.0 * (t.p1 * y + t.p2 * x);
        const double det = j11 * j22 - j12 * j12;
        // A singular system keeps the previous step (none at the start).
        if (det != 0.0) {
            dx = (j22 * r[0] - j12 * r[1]) / det;
            dy = (j11 * r[1] - j12 * r[0]) / det;
        }
        const double step2 = dx * dx + dy * dy;
        if (step2 > 0.1 * rho) {
            const double scale = std::sqrt(0.1 * rho / step2);
            dx *= scale;
            dy *= scale;
        }
        const double cx = x - dx;
        const double cy = y - dy;
        double cr[2];
        residual<Terms>(t, cx, cy, distorted, cr);
        const double ce = cr[0] * cr[0] + cr[1] * cr[1];
        // A candidate whose residual is not a number is rejected like a worse
        // one; accepting it would end the loop on a NaN point.
        if (!(ce <= e)) {
            mu *= 10.0;
        } else {
            x = cx;
            y = cy;
            r[0] = cr[0];
            r[1] = cr[1];
            e = ce;
            mu *= 0.1;
        }
        ++n;
    }
    out[0] = x;
    out[1] = y;
    return n;
}

} // namespace

std::uint32_t undistortPointNewton3(double k1, double k2, double k3, const double distorted[2], double out[2],
                                    double tolerance)
{
    const double s = distorted[0] * distorted[0] + distorted[1] * distorted[1];
    // At the centre the radius ratio would be 0 / 0; that point needs no
    // solve whatever the tolerance.
    if (tolerance > s || s == 0.0) {
        out[0] = distorted[0];
        out[1] = distorted[1];
        return 0;
    }
    const double k[4] = {k1, k2, k3, 0.0};
    return undistortRadial<3>(k, distorted, out, tolerance, s);
}

std::uint32_t undistortPointNewton4(double k1, double k2, double k3, double k4, const double distorted[2],
                                    double out[2], double tolerance)
{
    const double s = distorted[0] * distorted[0] + distorted[1] * distorted[1];
    if (s < 1e-15) {
        out[0] = distorted[0];
        out[1] = distorted[1];
        return 0;
    }
    const double k[4] = {k1, k2, k3, k4};
    return undistortRadial<4>(k, distorted, out, tolerance, s);
}

std::uint32_t undistortPointNewton3T2(double k1, double k2, double k3, double p1, double p2, const double distorted[2],
                                      double out[2], double tolerance)
{
    return undistortTangential<3>({{k1, k2, k3, 0.0}, p1, p2}, distorted, out, tolerance);
}

std::uint32_t undistortPointNewton4T2(double k1, double k2, double k3, double k4, double p1, double p2,
                                      const double distorted[2], double out[2], double tolerance)
{
    return undistortTangential<4>({{k1, k2, k3, k4}, p1, p2}, distorted, out, tolerance);
}

} // namespace vm
