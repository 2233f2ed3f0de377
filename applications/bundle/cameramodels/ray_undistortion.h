// The radial brown3 distortion of the rig-mounted brown3 camera model
// inverted by polynomial root isolation: an image offset from the principal
// point, with the focal length as its third component, back to the ray of
// its undistorted radius.
#pragma once

namespace vm {

// The largest undistorted normalised radius the camera models search.
inline constexpr double kRadialRootBound = 5.0;

// in = (x, y, z): the distorted offset (x, y) and the focal length z. With
// d = sqrt((x^2 + y^2) / z^2) (z^2 taken as 1 when 0), rho is the smallest
// root in [0, bound] of rho (1 + k1 rho^2 + k2 rho^4 + k3 rho^6) = d, or d
// when there is none; out = (rho x, rho y, d z), whose normalised point has
// radius rho. At d = 0 (the principal point) the formula gives the zero
// vector; out is then (0, 0, z), its limit direction. No allocation.
void undistortRayByRoots(double k1, double k2, double k3, const double in[3], double out[3], double bound);

} // namespace vm
