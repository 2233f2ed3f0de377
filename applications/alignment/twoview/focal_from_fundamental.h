// Focal lengths from a fundamental matrix in closed form, assuming square
// pixels, zero skew and principal points at the origin of the image
// coordinates F is written in. The values come in the units of those
// coordinates; a caller scales them by the focal lengths under which F holds.
// F satisfies x_Bᵀ F x_A = 0.
//
// - focalsFromEpipoles: both focal lengths independently (Bougnoux).
// - focalFromSemiCalibrated: one camera known and applied to F already.
// - sharedFocalFromFundamental: one focal length shared by both cameras
//   (the Kruppa equations solved from the SVD of F; Hartley).
//
// Degenerate input (rank below 2, translation along the common optical axis)
// shows as a vanishing denominator or a negative square: false.
// Re-entrant; nothing allocates.
#pragma once

#include "applications/core/math/matrix.h"

namespace vm {

// e_A with F e_A ≈ 0: the sum r0 x r1 + r0 x r2 + r1 x r2 of the cross
// products of F's rows, scaled to unit length (a zero sum stays zero).
// Returns true.
bool rightEpipoleOfFundamental(const Matrix3& f, double e[3]);

// Writes fA and fB once both denominators pass (their squares at least
// 1e-27), also when it then returns false because a squared focal length
// came out negative (the values written are the roots of the magnitudes).
// Nothing is written when a denominator vanishes.
bool focalsFromEpipoles(const Matrix3& f, double* focalA, double* focalB);

// F' holds the camera sought on its row side: F K_A when B's focal length is
// sought, Fᵀ K_B when A's is, K = diag(f, f, 1) of the known camera.
// Nothing is written on failure.
bool focalFromSemiCalibrated(const Matrix3& fPrime, double* focal);

// Nothing is written on failure (g² and h² both below 1e-32, or a negative
// square).
bool sharedFocalFromFundamental(const Matrix3& f, double* focal);

} // namespace vm
