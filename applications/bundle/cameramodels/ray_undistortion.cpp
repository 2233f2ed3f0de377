/*
 * Inverts radial distortion by taking the smallest root of a polynomial in the undistorted radius,
 * and keeps the distorted radius when the search finds none.
 */
#include "applications/bundle/cameramodels/ray_undistortion.h"

#include "applications/numerics/sturm_roots.h"

#include <cmath>
#include <cstdint>

namespace vm {
namespace {

constexpr std::uint32_t kMaxDegree = 7;
// Bisection halvings per root.
constexpr std::uint32_t kRootIterations = 50;
// The running minimum starts here; still above kNoRoot means no root.
constexpr double kNoRootStart = 1e10;
constexpr double kNoRoot = 1e9;

} // namespace

void undistortRayByRoots(double k1, double k2, double k3, const double in[3], double out[3], double bound)
{
    const double x = in[0], y = in[1], z = in[2];
    double z2 = z * z;
    if (z2 == 0.0)
        z2 = 1.0;
    const double d = std::sqrt((x * x + y * y) / z2);
    if (d == 0.0) {
        out[0] = 0.0;
        out[1] = 0.0;
        out[2] = z;
        return;
    }
    const double c[kMaxDegree + 1] = {-d, 1.0, 0.0, k1, 0.0, k2, 0.0, k3};
    // Zero leading coefficients are dropped so that the solver gets the true degree; with k1 = k2
    // = k3 = 0 the polynomial left is rho - d.
    std::uint32_t degree = kMaxDegree;
    while (degree > 1 && c[degree] == 0.0)
        --degree;
    double roots[kMaxDegree + 1];
    double workspace[sturmWorkspaceSize(kMaxDegree)];
    const double lower = 0.0;
    const std::uint32_t n = isolateRealRoots(c, degree, &lower, &bound, roots, workspace, kRootIterations);
    double rho = kNoRootStart;
    for (std::uint32_t i = 0; i < n; ++i)
        if (roots[i] < rho)
            rho = roots[i];
    if (rho > kNoRoot)
        rho = d;
    // An offset (300, 400) with z = 1000 has d = 0.5; without distortion rho is 0.5 too and out is
    // (150, 200, 500), the normalised point (0.3, 0.4).
    out[0] = rho * x;
    out[1] = rho * y;
    out[2] = d * z;
}

} // namespace vm
