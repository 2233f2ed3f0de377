// Numerical inverses of the Brown distortions, which have no closed form:
// a distorted ideal point (intrinsic form already removed) back to the
// undistorted point on the plane z = 1. The radial models solve for the
// radius in one dimension; the tangential models run a damped Newton
// iteration in two.
//
// Each routine returns the number of steps taken, 0 to 32; reaching 32 is
// not an error, the last point is returned as it stands. They run for every
// border sample of an undistorted image and every image point turned into a
// ray, so they keep no state and allocate nothing. Every caller passes the
// tolerance 1e-6.
#pragma once

#include <cstdint>

namespace vm {

inline constexpr int kMaxUndistortSteps = 32;
inline constexpr double kUndistortTolerance = 1e-6;

// Inverts r (1 + k1 r^2 + k2 r^4 + k3 r^6). Points whose squared radius is
// below the tolerance itself (not its square) are returned as they are.
std::uint32_t undistortPointNewton3(double k1, double k2, double k3, const double distorted[2], double out[2],
                                    double tolerance);

// Inverts r (1 + k1 r^2 + ... + k4 r^8). Only points within 1e-15 (squared)
// of the centre are returned as they are.
std::uint32_t undistortPointNewton4(double k1, double k2, double k3, double k4, const double distorted[2],
                                    double out[2], double tolerance);

// Invert brown3t2 / brown4t2 until the squared residual is at most
// tolerance^2.
std::uint32_t undistortPointNewton3T2(double k1, double k2, double k3, double p1, double p2, const double distorted[2],
                                      double out[2], double tolerance);
std::uint32_t undistortPointNewton4T2(double k1, double k2, double k3, double k4, double p1, double p2,
                                      const double distorted[2], double out[2], double tolerance);

} // namespace vm
