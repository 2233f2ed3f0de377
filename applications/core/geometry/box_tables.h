// The description of an axis-aligned box that the region, ortho and
// selection tools share: the frame of each of its six faces and its 24
// orientations (every proper rotation that maps the axes onto axes).
//
// Axis codes: 0 +x, 1 -x, 2 +y, 3 -y, 4 +z, 5 -z (2 * axis + 1 when
// negative).
#pragma once

#include "applications/core/math/matrix.h"

#include <cstdint>

namespace vm {

struct BoxTables {
    // Faces +x, -x, +y, -y, +z, -z: rows 0 and 1 span the face, row 2 is
    // the outward normal, row 3 is (0, 0, 0, 1).
    Matrix4f faceFrames[6];
    // Where the new x, y and z axes point, as axis codes.
    std::uint32_t orientations[24][3];
    std::uint32_t axisOfCode[6];
    float signOfCode[6];
};

// Fills the tables; returns `tables`.
BoxTables& initBoxTables(BoxTables& tables);

// The matrix of orientation k (taken modulo 24) of `box`: row r is the row (axis of
// code c) of the box times (sign of c), c being the orientation's r-th code;
// row 3 is copied.
void orientBoxMatrix(const BoxTables& tables, std::uint32_t k, const Matrix4f& box, Matrix4f& out);

} // namespace vm
