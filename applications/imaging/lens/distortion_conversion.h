// Conversion between lens distortion models by sampling and fitting: a
// camera's distortion is sampled on a 7 x 7 grid of a rectangle as pairs of
// undistorted (ideal) and distorted positions, both with focal 1 and
// principal point 0, and a target model is fitted to the pairs by least
// squares. The alignment works with the division model and converts every
// input calibration into it, and its results into the model the user chose.
//
// Stateless, allocation-free and re-entrant; no operation fails on numeric
// input (a NaN or an unusable fit gives coefficients of 0, never NaN).
#pragma once

#include "applications/imaging/lens/camera_intrinsics.h"
#include "platform/hresult.h"

#include <cstdint>

namespace vm {

struct DistortionGridPoint {
    double x, y;
};

inline constexpr std::uint32_t kDistortionGridSide = 7;
inline constexpr std::uint32_t kDistortionGridPoints = 49;
// The highest distortion index that has a grid builder and a fit.
inline constexpr std::uint32_t kLastConvertibleDistortion = kDistortionBrown4T2;

// The 98 sampled points: entries 0..48 are the undistorted positions U,
// 49..97 the distorted positions D of the same grid points, entry k of one
// half matching entry k of the other.
//
// Layout of each half: the rectangle is split into four quadrants by its mid
// lines; nine anchors sit at the corners, edge midpoints and centre. A grid
// point is the bilinear mix, at (p/3, q/3), of the four undistorted anchors
// of its quadrant (p along x, q along y). Stored quadrant by quadrant:
// (0, 0) p = 0..3, q = 0..3 (16 points); (1, 0) p = 1..3, q = 0..3 (12);
// (0, 1) p = 0..3, q = 1..3 (12); (1, 1) p = 1..3, q = 1..3 (9); p in the
// outer loop, q in the inner one, so shared edges appear once.
struct DistortionGrid {
    DistortionGridPoint points[2 * kDistortionGridPoints];

    DistortionGridPoint* undistorted() { return points; }
    DistortionGridPoint* distorted() { return points + kDistortionGridPoints; }
    const DistortionGridPoint* undistorted() const { return points; }
    const DistortionGridPoint* distorted() const { return points + kDistortionGridPoints; }
};

// Samples the camera of distortion index `model` on the rectangle from
// `lower` to `upper` (image units of the intrinsics): the anchors are
// undistorted, U is filled from them and D = distortGridPoints(U).
// E_INVALIDARG for a model above 5 (the grid is then left as it was).
HRESULT buildDistortionGrid(std::uint32_t model, const CameraIntrinsics& intrinsics, const double lower[2],
                            const double upper[2], DistortionGrid& grid);

// Undistorted to distorted positions (focal 1, principal point 0), in place,
// for `count` points. E_INVALIDARG for a model above 5.
HRESULT distortGridPoints(std::uint32_t model, const CameraIntrinsics& intrinsics, DistortionGridPoint* points,
                          std::uint32_t count);

// The inverse direction. Model 1 leaves a point whose denominator is 0 as it
// is; the Brown models invert by Newton steps with tolerance 1e-6; the
// tangential models first remove aspect and skew. E_INVALIDARG for a model
// above 5.
HRESULT undistortGridPoints(std::uint32_t model, const CameraIntrinsics& intrinsics, DistortionGridPoint* points,
                            std::uint32_t count);

// Division coefficient of the pairs, written into out.k1 (nothing else is
// touched): lambda = (sum D.U - sum |U|^2) / sum |D|^2 |U|^2. A zero
// denominator or a non-finite result gives 0.
void fitDivisionCoefficient(const DistortionGridPoint* distorted, const DistortionGridPoint* undistorted,
                            std::uint32_t count, CameraIntrinsics& out);

// Brown radial coefficients k1, k2, k3 of the pairs, written into out (k4,
// p1, p2 and the rest untouched), from the normal equations of
// |D| = |U| (1 + k1 s + k2 s^2 + k3 s^3), s = |U|^2. A non-finite solution
// value becomes 0.
void fitRadialCoefficients(const DistortionGridPoint* undistorted, const DistortionGridPoint* distorted,
                           std::uint32_t count, CameraIntrinsics& out);

} // namespace vm
