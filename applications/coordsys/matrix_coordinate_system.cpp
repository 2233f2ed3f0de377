/*
 * Provides coordinate systems defined by a 4 x 4 matrix, either standing alone or placed on top of
 * another system, and the helpers that build such matrices. Matrices are stored row by row and
 * applied to column vectors, with the translation in elements 3, 7 and 11. The matrix leads from
 * the common frame, or from the inner system, to the new system's coordinates; its inverse is
 * computed once at creation and serves the way back. Matrices that cannot be inverted reliably are
 * refused then, so the transforms need no such check.
 */
#include "applications/coordsys/matrix_coordinate_system.h"

#include "applications/core/math/matrix.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <new>

namespace vm::coordsys {

namespace {

// Rows that are dependent can leave a small non-zero determinant after
// rounding (-3.1e-15 for two equal rows of a matrix with entries near 5),
// and such a matrix inverts into garbage. The determinant is measured
// against the product of the row lengths once every column is scaled to
// unit length: the units of the coordinates then do not count, nor does a
// large offset (a frame far from the common origin) swell the rows. The
// rounding of a 4 x 4 determinant reaches some 3e-14 of that product; a
// ratio at or below 1e-12 counts as dependent rows, and a matrix above it
// inverts with a condition number below 16 / ratio (1.6e13).
constexpr double kDependentRows = 1e-12;

// The length of four values taken `step` apart, scaled by the largest so
// that neither huge nor tiny entries overflow or vanish in the squares.
double length4(const double* v, int step)
{
    double largest = 0.0;
    for (int k = 0; k < 4; ++k)
        largest = std::fmax(largest, std::fabs(v[k * step]));
    // Avoids dividing by zero below. For 3, 4, 0, 0 the largest is 4, the sum is 0.5625 + 1, and
    // the result is 4 * 1.25 = 5.
    if (!(largest > 0.0))
        return 0.0;
    double sum = 0.0;
    for (int k = 0; k < 4; ++k) {
        const double x = v[k * step] / largest;
        sum += x * x;
    }
    return largest * std::sqrt(sum);
}

// `det` must be the determinant of `a`. Dividing a column by its length divides the determinant by
// the same number, so it is carried along instead of being computed again. A matrix with diagonal
// 1000, 1000, 1000, 1 has determinant 1e9, which scales to 1 against a row product of 1, and
// passes.
bool rowsNearlyDependent(const Matrix4& a, double det)
{
    Matrix4 scaled = a;
    double scaledDet = det;
    for (int j = 0; j < 4; ++j) {
        const double norm = length4(a.m + j, 4);
        if (!(norm > 0.0) || !std::isfinite(norm))
            return true;
        for (int i = 0; i < 4; ++i)
            scaled.m[i * 4 + j] /= norm;
        scaledDet /= norm;
    }
    double rows = 1.0;
    for (int i = 0; i < 4; ++i)
        rows *= length4(scaled.m + i * 4, 1);
    // Written as a negated comparison so that a NaN also counts as dependent.
    return !(std::fabs(scaledDet) > kDependentRows * rows);
}

// `inverse` may be partly written when this returns false and must not be used then.
bool invert(const double m[16], double inverse[16])
{
    Matrix4 a;
    Matrix4 b;
    for (int i = 0; i < 16; ++i) {
        if (!std::isfinite(m[i]))
            return false;
        a.m[i] = m[i];
    }
    const double det = invertMatrix4(a, b);
    if (det == 0.0 || !std::isfinite(det) || rowsNearlyDependent(a, det))
        return false;
    for (int i = 0; i < 16; ++i) {
        inverse[i] = b.m[i];
        // A tiny entry can pass the tests above although its reciprocal is beyond the range of a
        // double.
        if (!std::isfinite(inverse[i]))
            return false;
    }
    return true;
}

// Sets m to m * r, so r acts on a point before what m already did. The product is gathered in
// `out` because the elements of a row of m are still needed while that row is computed.
void multiplyRight(double m[16], const double r[16])
{
    double out[16];
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            double s = 0;
            for (int k = 0; k < 4; ++k)
                s += m[i * 4 + k] * r[k * 4 + j];
            out[i * 4 + j] = s;
        }
    std::memcpy(m, out, sizeof out);
}

// The part shared by both kinds of system. make() fills the two matrices directly; matrix_ leads
// away from the common frame and inverse_ towards it. Callers must be ready for E_NOTIMPL from the
// name queries.
class MatrixSystemBase : public ICoordinateSystem {
public:
    HRESULT transformPointWithFrame(double*, double*) override { return E_NOTIMPL; }
    HRESULT getUnitsToMeter(double* factor) override
    {
        if (!factor)
            return E_POINTER;
        *factor = 1.0;
        return S_OK;
    }
    HRESULT getName(vm::IString**) override { return E_NOTIMPL; }
    HRESULT getProjectionName(vm::IString**) override { return E_NOTIMPL; }
    HRESULT getPrimeMeridianName(vm::IString**) override { return E_NOTIMPL; }
    HRESULT getUnitsShortName(vm::IString**) override { return E_NOTIMPL; }
    HRESULT getUnitsLongName(vm::IString**) override { return E_NOTIMPL; }

    double matrix_[16] = {};
    double inverse_[16] = {};
};

class MatrixCoordinateSystem final : public ComObject<MatrixCoordinateSystem, MatrixSystemBase> {
public:
    HRESULT QueryInterface(const IID& iid, void** out) override
    {
        return queryInterfaces<ICoordinateSystem>(static_cast<ICoordinateSystem*>(this), iid, out);
    }
    HRESULT transformPoints(std::uint32_t count, double* points) override
    {
        // A null array is accepted when there are no points.
        if (!points && count)
            return E_POINTER;
        mapPointsProjective(inverse_, count, points);
        return S_OK;
    }
    HRESULT transformPointsFromCommon(std::uint32_t count, double* points) override
    {
        if (!points && count)
            return E_POINTER;
        mapPointsProjective(matrix_, count, points);
        return S_OK;
    }
    HRESULT isLocalSystem(bool* local) override
    {
        if (!local)
            return E_POINTER;
        *local = true;
        return S_OK;
    }
    HRESULT isGeographic(bool* geographic) override
    {
        if (!geographic)
            return E_POINTER;
        *geographic = false;
        return S_OK;
    }
};

class ComposedCoordinateSystem final : public ComObject<ComposedCoordinateSystem, MatrixSystemBase> {
public:
    HRESULT QueryInterface(const IID& iid, void** out) override
    {
        return queryInterfaces<ICoordinateSystem>(static_cast<ICoordinateSystem*>(this), iid, out);
    }
    // The matrix's inverse, then the inner system into the common frame.
    HRESULT transformPoints(std::uint32_t count, double* points) override
    {
        if (!points && count)
            return E_POINTER;
        mapPointsProjective(inverse_, count, points);
        // The points are converted in place and the first failure ends the loop, so after an error
        // the array holds a mix of finished and half-converted points.
        for (std::uint32_t i = 0; i < count; ++i)
            VM_RETURN_IF_FAILED(storedPositionToCommon(inner_.get(), points + 3 * i));
        return S_OK;
    }
    HRESULT transformPointsFromCommon(std::uint32_t count, double* points) override
    {
        if (!points && count)
            return E_POINTER;
        // The reverse order of transformPoints: the inner system has to come first, as the matrix
        // expects the inner system's coordinates.
        for (std::uint32_t i = 0; i < count; ++i)
            VM_RETURN_IF_FAILED(commonToStoredPosition(inner_.get(), points + 3 * i));
        mapPointsProjective(matrix_, count, points);
        return S_OK;
    }
    HRESULT isLocalSystem(bool* local) override { return inner_->isLocalSystem(local); }
    HRESULT isGeographic(bool* geographic) override { return inner_->isGeographic(geographic); }

    // Set by createComposedCoordinateSystem right after make(); the methods use it without a null
    // check.
    Holder<ICoordinateSystem> inner_;
};

// `made` receives the same object as `out` under its concrete type, without a reference of its
// own, so the caller can finish setting it up. The matrix is checked before anything is allocated.
template <class T>
HRESULT make(ICoordinateSystem** out, const double matrix[16], T** made)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!matrix)
        return E_INVALIDARG;
    double inverse[16];
    if (!invert(matrix, inverse))
        return E_INVALIDARG;
    T* object = new (std::nothrow) T;
    if (!object)
        return E_OUTOFMEMORY;
    object->AddRef();
    std::memcpy(object->matrix_, matrix, sizeof object->matrix_);
    std::memcpy(object->inverse_, inverse, sizeof object->inverse_);
    *made = object;
    *out = object;
    return S_OK;
}

} // namespace

void mapPointsProjective(const double m[16], std::uint32_t count, double* p)
{
    for (std::uint32_t i = 0; i < count; ++i, p += 3) {
        // Copied first because the results overwrite the point they are computed from.
        const double x = p[0], y = p[1], z = p[2];
        const double w = m[12] * x + m[13] * y + m[14] * z + m[15];
        // A failed point does not stop the others and no status is returned, so callers have to
        // look for the infinite x. With a last row of 0, 0, 0, 1, w is 1 for finite points; with
        // 0, 0, 1, 0 and the identity above it, (2, 4, 2) has w = 2 and becomes (1, 2, 1).
        if (w == 0.0 || !std::isfinite(w)) {
            // The failure mark of the coordinate-system library.
            p[0] = std::numeric_limits<double>::infinity();
            p[1] = p[2] = 0.0;
            continue;
        }
        p[0] = (m[0] * x + m[1] * y + m[2] * z + m[3]) / w;
        p[1] = (m[4] * x + m[5] * y + m[6] * z + m[7]) / w;
        p[2] = (m[8] * x + m[9] * y + m[10] * z + m[11]) / w;
    }
}

// The shift acts before what the matrix already holds. Scaling an identity by 2 and then
// translating by (1, 0, 0) puts 2 into matrix[3]; in the opposite order it would be 1.
void translateMatrix(double matrix[16], const double point[3])
{
    const double t[16] = {1, 0, 0, point[0], 0, 1, 0, point[1], 0, 0, 1, point[2], 0, 0, 0, 1};
    multiplyRight(matrix, t);
}

// Undoes translateMatrix for the same point, up to rounding, if nothing else was multiplied in
// between.
void translateMatrixBack(double matrix[16], const double point[3])
{
    const double t[16] = {1, 0, 0, -point[0], 0, 1, 0, -point[1], 0, 0, 1, -point[2], 0, 0, 0, 1};
    multiplyRight(matrix, t);
}

// A factor of zero gives a matrix that the create functions refuse with E_INVALIDARG.
void scaleMatrix(double matrix[16], double sx, double sy, double sz)
{
    const double s[16] = {sx, 0, 0, 0, 0, sy, 0, 0, 0, 0, sz, 0, 0, 0, 0, 1};
    multiplyRight(matrix, s);
}

HRESULT createMatrixCoordinateSystem(ICoordinateSystem** out, const double matrix[16])
{
    MatrixCoordinateSystem* made = nullptr;
    return make(out, matrix, &made);
}

HRESULT createComposedCoordinateSystem(ICoordinateSystem** out, ICoordinateSystem* inner, const double matrix[16])
{
    if (out)
        *out = nullptr;
    if (!inner)
        return E_INVALIDARG;
    ComposedCoordinateSystem* made = nullptr;
    // A null `out` is reported here by make(), after the check of `inner`.
    VM_RETURN_IF_FAILED(make(out, matrix, &made));
    made->inner_.retain(inner);
    return S_OK;
}

// Expresses a common-frame origin in the system's coordinates and rounds it to whole multiples of
// `unit`: 1234.56 with a unit of 0.5 gives 2469 steps, or 1234.5. A geographic system gets the
// zero origin.
HRESULT exportFrameOrigin(ICoordinateSystem* system, const double origin[3], double unit, double out[3])
{
    if (!system || !origin || !out)
        return E_POINTER;
    // The negated comparison also turns away a NaN.
    if (!(unit > 0.0) || !std::isfinite(unit))
        return E_INVALIDARG;
    // `origin` is read only after this, so the two arrays must not be the same. The zeros remain
    // if a later step fails.
    out[0] = out[1] = out[2] = 0.0;
    bool geographic = false;
    VM_RETURN_IF_FAILED(system->isGeographic(&geographic));
    if (geographic)
        return S_OK;
    double p[3] = {origin[0], origin[1], origin[2]};
    VM_RETURN_IF_FAILED(system->transformPointsFromCommon(1, p));
    // A transform can return success and still mark the point with an infinite x, as
    // mapPointsProjective does.
    for (int k = 0; k < 3; ++k)
        if (!std::isfinite(p[k]))
            return E_FAIL;
    for (int k = 0; k < 3; ++k)
        out[k] = std::round(p[k] / unit) * unit;
    return S_OK;
}

} // namespace vm::coordsys
