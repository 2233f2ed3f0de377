/*
 * Carries out fixed-size matrix work in double precision and, for view transforms, in single
 * precision. Products forward to the header's templates, and points pass through them as 3 x 1
 * columns. Inverses scale an adjugate by the determinant, and the 4 x 4 ones share Minors4 across
 * both precisions. Their return values differ: invertMatrix3 gives 1 / det on success,
 * invertMatrix4 gives det and invertMatrix4f gives its output matrix.
 */
#include "applications/core/math/matrix.h"

#include <cmath>
#include <limits>

namespace vm {

// ---------------------------------------------------------------------------
// Double-precision 3 x 3. The templates return a new matrix, so `out` may be
// one of the inputs.

void multiplyMatrix3(const Matrix3& a, const Matrix3& b, Matrix3& out)
{
    out = product(a, b);
}

void multiplyMatrix3Transposed(const Matrix3& a, const Matrix3& b, Matrix3& out)
{
    out = productWithTransposed(a, b);
}

void multiplyTransposedMatrix3(const Matrix3& a, const Matrix3& b, Matrix3& out)
{
    out = transposedProduct(a, b);
}

void multiplyMatrix3InPlace(Matrix3& a, const Matrix3& b)
{
    multiplyMatrix3(a, b, a);
}

void adjugateMatrix3(const Matrix3& a, Matrix3& out)
{
    // a times the result is det a times the identity: diag(2, 3, 4) gives diag(12, 8, 6), with
    // determinant 24.
    Matrix3 r;
    r(0, 0) = a(1, 1) * a(2, 2) - a(1, 2) * a(2, 1);
    r(0, 1) = a(0, 2) * a(2, 1) - a(0, 1) * a(2, 2);
    r(0, 2) = a(0, 1) * a(1, 2) - a(0, 2) * a(1, 1);
    r(1, 0) = a(1, 2) * a(2, 0) - a(1, 0) * a(2, 2);
    r(1, 1) = a(0, 0) * a(2, 2) - a(0, 2) * a(2, 0);
    r(1, 2) = a(0, 2) * a(1, 0) - a(0, 0) * a(1, 2);
    r(2, 0) = a(1, 0) * a(2, 1) - a(1, 1) * a(2, 0);
    r(2, 1) = a(0, 1) * a(2, 0) - a(0, 0) * a(2, 1);
    r(2, 2) = a(0, 0) * a(1, 1) - a(0, 1) * a(1, 0);
    out = r;
}

double invertMatrix3(const Matrix3& a, Matrix3& out, bool* singular)
{
    // Expansion along the first row. The limit below is absolute, so scale counts: 1e-6 times the
    // identity has determinant 1e-18 and is treated as singular.
    const double det = (a(1, 1) * a(2, 2) - a(1, 2) * a(2, 1)) * a(0, 0) -
                       (a(1, 0) * a(2, 2) - a(2, 0) * a(1, 2)) * a(0, 1) +
                       (a(1, 0) * a(2, 1) - a(2, 0) * a(1, 1)) * a(0, 2);
    // A NaN determinant fails this test too, so it counts as singular rather
    // than filling the output with NaN.
    const bool isSingular = !(std::fabs(det) >= kSingularDeterminant3);
    if (singular)
        *singular = isSingular;
    if (isSingular)
        return det;
    const double inverseDet = 1.0 / det;
    Matrix3 adj;
    adjugateMatrix3(a, adj);
    for (int i = 0; i < 9; ++i)
        out.m[i] = adj.m[i] * inverseDet;
    return inverseDet;
}

void solveSymmetric3x3(Matrix3& a, const Vector3& b, Vector3& x)
{
    // Saved because the factors overwrite these entries while the later pivots still need the
    // originals.
    const double a01 = a(0, 1);
    const double a02 = a(0, 2);

    const double p0 = a(0, 0);
    // The diagonal stores reciprocal pivots, so the solve only multiplies. For rows (4, 2, 0), (2,
    // 5, 0), (0, 0, 2) they are 1/4, 1/4 and 1/2, with l10 = 0.5.
    const double i0 = p0 != 0.0 ? 1.0 / p0 : 1.0;
    const double l10 = i0 * a01;
    const double l20 = i0 * a02;
    a(0, 0) = i0;
    a(0, 1) = l10;
    a(0, 2) = l20;

    const double p1 = a(1, 1) - l10 * a01;
    const double a12 = a(1, 2) - a02 * l10;
    const double i1 = p1 != 0.0 ? 1.0 / p1 : 1.0;
    const double l21 = a12 * i1;
    a(1, 1) = i1;
    a(1, 2) = l21;

    const double p2 = a(2, 2) - l20 * a02 - l21 * a12;
    const double i2 = p2 != 0.0 ? 1.0 / p2 : 0.0;
    a(2, 2) = i2;

    // Forward substitution, then back substitution from x2 to x0, each step using the unknowns
    // already found. With the example matrix, b = (8, 8, 2) gives y1 = 4, y2 = 2 and x = (1.5, 1,
    // 1).
    const double y1 = b.y - l10 * b.x;
    const double y2 = b.z - l20 * b.x - l21 * y1;
    const double x2 = y2 * i2;
    const double x1 = y1 * i1 - x2 * l21;
    const double x0 = b.x * i0 - x1 * l10 - l20 * x2;
    x = {x0, x1, x2};
}

void multiplyMatrix3Vector(const Matrix3& m, const Vector3& p, Vector3& out)
{
    out = vectorOf(product(m, columnOf(p)));
}

void rotate3ByMatrix(const Vector3& p, const Matrix3& m, Vector3& out)
{
    // The same as p taken as a row vector times m; for a rotation it undoes multiplyMatrix3Vector.
    out = vectorOf(transposedProduct(m, columnOf(p)));
}

void eulerToRotation(Matrix3& out, double alpha, double beta, double gamma)
{
    const double ca = std::cos(alpha), sa = std::sin(alpha);
    const double cb = std::cos(beta), sb = std::sin(beta);
    const double cg = std::cos(gamma), sg = std::sin(gamma);
    out = {{cg * cb, cg * sb * sa - sg * ca, cg * sb * ca + sg * sa, //
            sg * cb, sg * sb * sa + cg * ca, sg * sb * ca - cg * sa, //
            -sb, cb * sa, cb * ca}};
}

bool normalize3(Vector3& v)
{
    // The squares can underflow: a vector of length 1e-170 gives s = 0 and is left unscaled, with
    // false returned.
    const double s = v.x * v.x + v.y * v.y + v.z * v.z;
    if (s == 0.0)
        return false;
    const double k = 1.0 / std::sqrt(s);
    v.x *= k;
    v.y *= k;
    v.z *= k;
    return true;
}

// ---------------------------------------------------------------------------
// Double-precision 3 x 4 and 4 x 4.

void multiplyMatrix3By34(const Matrix3& a, const Matrix34& b, Matrix34& out)
{
    out = product(a, b);
}

void multiplyMatrix34By4(const Matrix34& a, const Matrix4& b, Matrix34& out)
{
    out = product(a, b);
}

void multiplyMatrix4(const Matrix4& a, const Matrix4& b, Matrix4& out)
{
    out = product(a, b);
}

namespace {

// The twelve 2 x 2 minors of rows 0-1 (s) and rows 2-3 (c) from which every
// cofactor of a 4 x 4 matrix is built; T is double or float.
template <class T, class M>
struct Minors4 {
    // Both groups take the column pairs in the order 01, 02, 03, 12, 13, 23.
    T s0, s1, s2, s3, s4, s5, c0, c1, c2, c3, c4, c5;

    explicit Minors4(const M& a)
    {
        s0 = a(0, 0) * a(1, 1) - a(1, 0) * a(0, 1);
        s1 = a(0, 0) * a(1, 2) - a(1, 0) * a(0, 2);
        s2 = a(0, 0) * a(1, 3) - a(1, 0) * a(0, 3);
        s3 = a(0, 1) * a(1, 2) - a(1, 1) * a(0, 2);
        s4 = a(0, 1) * a(1, 3) - a(1, 1) * a(0, 3);
        s5 = a(0, 2) * a(1, 3) - a(1, 2) * a(0, 3);
        c5 = a(2, 2) * a(3, 3) - a(3, 2) * a(2, 3);
        c4 = a(2, 1) * a(3, 3) - a(3, 1) * a(2, 3);
        c3 = a(2, 1) * a(3, 2) - a(3, 1) * a(2, 2);
        c2 = a(2, 0) * a(3, 3) - a(3, 0) * a(2, 3);
        c1 = a(2, 0) * a(3, 2) - a(3, 0) * a(2, 2);
        c0 = a(2, 0) * a(3, 1) - a(3, 0) * a(2, 1);
    }

    // Laplace expansion over the upper two rows: each s minor meets the c minor of the other two
    // columns, as s0 (columns 0, 1) meets c5 (columns 2, 3).
    T determinant() const { return s0 * c5 - s1 * c4 + s2 * c3 + s3 * c2 - s4 * c1 + s5 * c0; }

    // The adjugate, row-major.
    void adjugate(const M& a, T* r) const
    {
        // a must be the matrix the minors came from. Columns 0 and 1 of the result combine c
        // minors with rows 1 and 0 of a; columns 2 and 3 combine s minors with rows 3 and 2.
        r[0] = a(1, 1) * c5 - a(1, 2) * c4 + a(1, 3) * c3;
        r[1] = -a(0, 1) * c5 + a(0, 2) * c4 - a(0, 3) * c3;
        r[2] = a(3, 1) * s5 - a(3, 2) * s4 + a(3, 3) * s3;
        r[3] = -a(2, 1) * s5 + a(2, 2) * s4 - a(2, 3) * s3;
        r[4] = -a(1, 0) * c5 + a(1, 2) * c2 - a(1, 3) * c1;
        r[5] = a(0, 0) * c5 - a(0, 2) * c2 + a(0, 3) * c1;
        r[6] = -a(3, 0) * s5 + a(3, 2) * s2 - a(3, 3) * s1;
        r[7] = a(2, 0) * s5 - a(2, 2) * s2 + a(2, 3) * s1;
        r[8] = a(1, 0) * c4 - a(1, 1) * c2 + a(1, 3) * c0;
        r[9] = -a(0, 0) * c4 + a(0, 1) * c2 - a(0, 3) * c0;
        r[10] = a(3, 0) * s4 - a(3, 1) * s2 + a(3, 3) * s0;
        r[11] = -a(2, 0) * s4 + a(2, 1) * s2 - a(2, 3) * s0;
        r[12] = -a(1, 0) * c3 + a(1, 1) * c1 - a(1, 2) * c0;
        r[13] = a(0, 0) * c3 - a(0, 1) * c1 + a(0, 2) * c0;
        r[14] = -a(3, 0) * s3 + a(3, 1) * s1 - a(3, 2) * s0;
        r[15] = a(2, 0) * s3 - a(2, 1) * s1 + a(2, 2) * s0;
    }
};

} // namespace

double invertMatrix4(const Matrix4& a, Matrix4& out)
{
    const Minors4<double, Matrix4> minors(a);
    const double det = minors.determinant();
    if (det == 0.0)
        return det;
    double adj[16];
    minors.adjugate(a, adj);
    for (int i = 0; i < 16; ++i)
        out.m[i] = adj[i] / det;
    return det;
}

// ---------------------------------------------------------------------------
// Single precision.

float dot3f(const Vector4f& a, const Vector4f& b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

Vector4f cross3f(const Vector4f& a, const Vector4f& b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x, 0.0f};
}

Vector4f normalize3f(const Vector4f& v)
{
    const float length = std::sqrt(dot3f(v, v));
    // Finite input can get here too: the square of 1e20 exceeds the float range, so (1e20, 0, 0)
    // has an infinite length.
    if (std::isinf(length)) {
        const float nan = std::numeric_limits<float>::quiet_NaN();
        return {nan, nan, nan, nan};
    }
    if (length == 0.0f)
        return {0.0f, 0.0f, 0.0f, 0.0f};
    // A NaN length falls through and spreads NaN, which callers read as
    // "no usable direction".
    return {v.x / length, v.y / length, v.z / length, v.w / length};
}

Matrix4f& multiplyMatrix4f(Matrix4f& out, const Matrix4f& a, const Matrix4f& b)
{
    out = product(a, b);
    return out;
}

Matrix4f& invertMatrix4f(Matrix4f& out, Vector4f* determinant, const Matrix4f& a)
{
    const Minors4<float, Matrix4f> minors(a);
    const float det = minors.determinant();
    if (determinant)
        *determinant = {det, det, det, det};
    const float inverseDet = 1.0f / det;
    float adj[16];
    minors.adjugate(a, adj);
    for (int i = 0; i < 16; ++i)
        out.m[i] = adj[i] * inverseDet;
    return out;
}

Matrix4f& lookToMatrix4f(Matrix4f& out, const Vector4f& eye, const Vector4f& direction, const Vector4f& up)
{
    // up need be neither of unit length nor perpendicular to direction, but if the two are
    // parallel, x and y become zero. y needs no scaling because z and x are perpendicular unit
    // vectors.
    const Vector4f z = normalize3f(direction);
    const Vector4f x = normalize3f(cross3f(up, z));
    const Vector4f y = cross3f(z, x);
    // The axes fill columns because points multiply from the left as rows. With eye (0, 0, -5),
    // direction +z and up +y the last row is (0, 0, 5, 1), so the origin lands at depth 5.
    out = {{x.x, y.x, z.x, 0.0f, //
            x.y, y.y, z.y, 0.0f, //
            x.z, y.z, z.z, 0.0f, //
            -dot3f(x, eye), -dot3f(y, eye), -dot3f(z, eye), 1.0f}};
    return out;
}

Vector4f boxCorner(std::uint32_t code, const Matrix4f& box)
{
    // Code 5 is binary 101, so axes 0 and 2 are subtracted and axis 1 is added. Bits above the
    // third are ignored.
    const float sx = (code & 4u) ? -1.0f : 1.0f;
    const float sy = (code & 2u) ? -1.0f : 1.0f;
    const float sz = (code & 1u) ? -1.0f : 1.0f;
    Vector4f corner;
    corner.x = box(3, 0) + sx * box(0, 0) + sy * box(1, 0) + sz * box(2, 0);
    corner.y = box(3, 1) + sx * box(0, 1) + sy * box(1, 1) + sz * box(2, 1);
    corner.z = box(3, 2) + sx * box(0, 2) + sy * box(1, 2) + sz * box(2, 2);
    // w is summed without signs; an affine box, with w = 0 in its axes and 1 in its centre, gives
    // w = 1 at each corner.
    corner.w = box(3, 3) + box(0, 3) + box(1, 3) + box(2, 3);
    return corner;
}

// ---------------------------------------------------------------------------

void eigenSymmetric2x2(const double a[4], double values[2], double vectors[4])
{
    const double p = a[0];
    const double b = a[1];
    const double d = a[3];
    const double trace = p + d;
    // Equals sqrt((p - d)^2 + 4 b^2), the gap between the eigenvalues: {2, 1, 1, 2} has trace 4
    // and s = 2, hence values 3 and 1.
    const double s = std::sqrt(trace * trace - 4.0 * (p * d - b * b));
    const double lambda[2] = {(trace + s) / 2.0, (trace - s) / 2.0};
    for (int k = 0; k < 2; ++k) {
        const double l = lambda[k];
        double vx, vy;
        // Each row of the matrix minus l times the identity yields a candidate vector; the row
        // with the larger diagonal entry is used because the other can vanish. For {3, 0, 0, 1}
        // and l = 3 the first row is zero and the second gives (2, 0).
        if ((p - l) * (p - l) > (d - l) * (d - l)) {
            vx = -b;
            vy = p - l;
        } else {
            vx = l - d;
            vy = b;
        }
        const double length = std::sqrt(vx * vx + vy * vy);
        // For a multiple of the identity both candidates are zero, and the vector stays (0, 0)
        // instead of being divided by zero.
        if (length != 0.0) {
            vx /= length;
            vy /= length;
        }
        vectors[2 * k] = vx;
        vectors[2 * k + 1] = vy;
        values[k] = l;
    }
}

} // namespace vm
