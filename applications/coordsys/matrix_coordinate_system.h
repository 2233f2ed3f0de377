// Coordinate systems given by a 4 x 4 matrix (row order), for exports that
// write in a frame of their own: a local frame (MatrixCoordinateSystem) and
// another system followed by a matrix (ComposedCoordinateSystem).
//
// The matrix M takes the common frame into the system: transformPoints
// maps with M^-1 (into the common frame), transformPointsFromCommon with M.
// Points map projectively; a point with w = 0 comes back with +infinity as
// its first coordinate. A matrix without inverse is refused at creation.
#pragma once

#include "applications/coordsys/coordinate_system.h"

#include <cstdint>

namespace vm::coordsys {

// E_INVALIDARG for a singular (or non-finite) matrix, E_POINTER for null.
HRESULT createMatrixCoordinateSystem(ICoordinateSystem** out, const double matrix[16]);
// The inner system takes and gives its own coordinates (degrees for a
// geographic one); the composed system hands it stored positions through
// the radian helpers. Takes a new reference to `inner`.
HRESULT createComposedCoordinateSystem(ICoordinateSystem** out, ICoordinateSystem* inner, const double matrix[16]);

// count points (x, y, z each) in place through the matrix.
void mapPointsProjective(const double matrix[16], std::uint32_t count, double* points);
// matrix = matrix * T(+point), * T(-point), * S(sx, sy, sz).
void translateMatrix(double matrix[16], const double point[3]);
void translateMatrixBack(double matrix[16], const double point[3]);
void scaleMatrix(double matrix[16], double sx, double sy, double sz);

// The origin of an export frame around a local origin: the system's
// coordinates of the common-frame point `origin`, each rounded to the
// nearest multiple of `unit`, so exported coordinates stay small while the
// frame keeps whole, readable offsets. Zero for a geographic system.
// E_INVALIDARG for a unit that is not positive, E_FAIL when the system
// cannot express the point; E_POINTER for a null argument.
HRESULT exportFrameOrigin(ICoordinateSystem* system, const double origin[3], double unit, double out[3]);

} // namespace vm::coordsys
