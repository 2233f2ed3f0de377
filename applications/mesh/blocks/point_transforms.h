// Turning the points of a part mesh by a 3 x 3 matrix (the reconstruction's
// orientation) and back. Positions are four floats, of which x, y and z are
// turned in double precision; the fourth stays as it is.
#pragma once

#include "applications/core/math/matrix.h"
#include "applications/document/modelstore/model_store_types.h"

#include <cstdint>

namespace vm {

// p := M p for every point, in place (component k = row k of M dot p).
void transformPointsByMatrix3(const Matrix3& m, std::uint64_t count, Float4* points);

// p := M^-1 p for every point. E_INVALIDARG for a singular matrix, which
// leaves the points as they were.
HRESULT applyInverseMatrixToPoints(const Matrix3& m, std::uint64_t count, Float4* points);

} // namespace vm
