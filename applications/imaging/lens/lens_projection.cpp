/*
 * Projects camera-space points in two stages: a distortion function returns a homogeneous plane
 * point (X, Y, w), and an intrinsic form from the header divides by w and applies the camera
 * matrix. The Brown polynomials are multiplied through by powers of z, so nothing here divides by
 * depth. A macro joins one function of either stage into a double projector and its float twin.
 */
#include "applications/imaging/lens/lens_projection.h"

#include <cmath>

namespace vm {

namespace {

using Distorted = HomogeneousPlanePoint;

// The unused intrinsics keep the signature equal to the distorting functions, which the projector
// macro calls in the same way.
Distorted undistorted(const CameraIntrinsics&, const double p[3]) { return {p[0], p[1], p[2]}; }

Distorted distortDivision(const CameraIntrinsics& k, const double p[3])
{
    const double x = p[0], y = p[1], z = p[2];
    const double d = z * z - 4.0 * k.k1 * (x * x + y * y);
    double w = z;
    // Without a real root the ray lies beyond what the model reaches; it is
    // left undistorted (apart from the factor 2 of X and Y) rather than NaN.
    if (d > 0.0) {
        // Giving the root the sign of z makes the two terms add, which selects the solution that
        // tends to the undistorted point as k1 goes to 0 and keeps the result unchanged when the
        // whole point is negated. With k1 = -3 and (0.3, 0.4, 1), d = 4 and w = 3, so x becomes
        // 0.6 / 3 = 0.2. For z = 0 the sign is 0 and w stays 0.
        const double sign = z > 0.0 ? 1.0 : (z < 0.0 ? -1.0 : 0.0);
        w = z + sign * std::sqrt(d);
    }
    return {2.0 * x, 2.0 * y, w};
}

// P = z^6 (1 + k1 r^2 + k2 r^4 + k3 r^6) with r^2 = rho / q.
double brown3Factor(const CameraIntrinsics& k, double rho, double q)
{
    return ((k.k3 * rho + k.k2 * q) * rho + k.k1 * (q * q)) * rho + q * q * q;
}

// P = z^8 (1 + k1 r^2 + ... + k4 r^8).
double brown4Factor(const CameraIntrinsics& k, double rho, double q)
{
    return (((k.k4 * rho + k.k3 * q) * rho + k.k2 * (q * q)) * rho + k.k1 * (q * q * q)) * rho + q * q * q * q;
}

Distorted distortBrown3(const CameraIntrinsics& k, const double p[3])
{
    const double x = p[0], y = p[1], z = p[2];
    const double q = z * z;
    const double pf = brown3Factor(k, x * x + y * y, q);
    // The factor already carries z^6, so w must be z^7 to leave x / z times the polynomial. With
    // only k1 = 0.1 set, (1, 0, 2) gives 65.6 / 128 = 0.5125, which is 0.5 * 1.025.
    return {x * pf, y * pf, q * q * q * z};
}

Distorted distortBrown4(const CameraIntrinsics& k, const double p[3])
{
    const double x = p[0], y = p[1], z = p[2];
    const double q = z * z;
    const double pf = brown4Factor(k, x * x + y * y, q);
    return {x * pf, y * pf, q * q * q * q * z};
}

// Tangential terms scaled by t so they share the radial part's w.
Distorted addTangential(const CameraIntrinsics& k, const double p[3], double pf, double t, double w)
{
    const double x = p[0], y = p[1];
    const double rho = x * x + y * y;
    const double xy2 = 2.0 * x * y;
    return {x * pf + t * (k.p1 * (rho + 2.0 * x * x) + k.p2 * xy2),
            y * pf + t * (k.p2 * (rho + 2.0 * y * y) + k.p1 * xy2), w};
}

Distorted distortBrown3T2(const CameraIntrinsics& k, const double p[3])
{
    const double x = p[0], y = p[1], z = p[2];
    const double q = z * z;
    const double pf = brown3Factor(k, x * x + y * y, q);
    // The tangential terms are quadratic in x and y, so z^5 over w = z^7 leaves the 1 / z^2 they
    // need. The four-coefficient model uses z^7 over z^9 for the same reason.
    return addTangential(k, p, pf, q * q * z, q * q * q * z);
}

Distorted distortBrown4T2(const CameraIntrinsics& k, const double p[3])
{
    const double x = p[0], y = p[1], z = p[2];
    const double q = z * z;
    const double pf = brown4Factor(k, x * x + y * y, q);
    return addTangential(k, p, pf, q * q * q * z, q * q * q * q * z);
}

} // namespace

// The type of out selects the double or float instance of the form, so both functions evaluate the
// same expression and differ only in the final store.
#define VM_LENS_PROJECTOR(name, distort, form)                                                                      \
    void name(const CameraIntrinsics& k, const double point[3], double out[2]) { form(k, distort(k, point), out); } \
    void name##F(const CameraIntrinsics& k, const double point[3], float out[2]) { form(k, distort(k, point), out); }

VM_LENS_PROJECTOR(projectUndistortedFocal, undistorted, applyFocalForm)
VM_LENS_PROJECTOR(projectUndistortedCentre, undistorted, applyCentreForm)
VM_LENS_PROJECTOR(projectUndistortedFullK, undistorted, applyFullForm)
VM_LENS_PROJECTOR(projectDivisionFocal, distortDivision, applyFocalForm)
VM_LENS_PROJECTOR(projectDivisionCentre, distortDivision, applyCentreForm)
VM_LENS_PROJECTOR(projectDivisionFullK, distortDivision, applyFullForm)
VM_LENS_PROJECTOR(projectBrown3Centre, distortBrown3, applyCentreForm)
VM_LENS_PROJECTOR(projectBrown3FullK, distortBrown3, applyFullForm)
VM_LENS_PROJECTOR(projectBrown4Centre, distortBrown4, applyCentreForm)
VM_LENS_PROJECTOR(projectBrown4FullK, distortBrown4, applyFullForm)
VM_LENS_PROJECTOR(projectBrown3T2Centre, distortBrown3T2, applyCentreForm)
VM_LENS_PROJECTOR(projectBrown3T2FullK, distortBrown3T2, applyFullForm)
VM_LENS_PROJECTOR(projectBrown4T2Centre, distortBrown4T2, applyCentreForm)
VM_LENS_PROJECTOR(projectBrown4T2FullK, distortBrown4T2, applyFullForm)

#undef VM_LENS_PROJECTOR

} // namespace vm
