/*
 * Multiplies points by a matrix in place; the inverse form inverts the matrix first and then goes
 * through the same loop.
 */
#include "applications/mesh/blocks/point_transforms.h"

namespace vm {

void transformPointsByMatrix3(const Matrix3& m, std::uint64_t count, Float4* points)
{
    for (std::uint64_t i = 0; i < count; ++i) {
        Float4& p = points[i];
        // All three coordinates are copied first, because the second and third rows still need the
        // old x and y after p.x is overwritten.
        const double x = p.x, y = p.y, z = p.z;
        p.x = static_cast<float>(m(0, 0) * x + m(0, 1) * y + m(0, 2) * z);
        p.y = static_cast<float>(m(1, 0) * x + m(1, 1) * y + m(1, 2) * z);
        p.z = static_cast<float>(m(2, 0) * x + m(2, 1) * y + m(2, 2) * z);
    }
}

HRESULT applyInverseMatrixToPoints(const Matrix3& m, std::uint64_t count, Float4* points)
{
    Matrix3 inverse{};
    bool singular = false;
    invertMatrix3(m, inverse, &singular);
    if (singular)
        return E_INVALIDARG;
    transformPointsByMatrix3(inverse, count, points);
    return S_OK;
}

} // namespace vm
