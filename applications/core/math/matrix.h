// Fixed-size vectors and matrices and the free functions on them.
//
// Double-precision 3 x 3, 3 x 4 and 4 x 4 matrices serve geometry and camera
// work; the single-precision 4 x 4 matrix (one 16-byte-aligned row of four
// floats per row) serves rendering and view transforms. Every matrix is
// row-major: element (r, c) of an R x C matrix sits at index C * r + c.
//
// Nothing here allocates or fails, apart from the inverses, which report a
// singular matrix. Products may be written over one of their inputs: every
// routine reads its inputs whole before it writes the result.
#pragma once

#include <cstdint>

namespace vm {

struct Vector3 {
    double x, y, z;
};

// Four floats in one 128-bit lane group; three-component operations ignore w
// unless they say otherwise.
struct alignas(16) Vector4f {
    float x, y, z, w;
};

struct Matrix3 {
    double m[9];

    double& operator()(int r, int c) { return m[3 * r + c]; }
    double operator()(int r, int c) const { return m[3 * r + c]; }
    static constexpr Matrix3 identity() { return {{1, 0, 0, 0, 1, 0, 0, 0, 1}}; }
};

// Three rows of four: a pose [R | t] or a projection K [R | t].
struct Matrix34 {
    double m[12];

    double& operator()(int r, int c) { return m[4 * r + c]; }
    double operator()(int r, int c) const { return m[4 * r + c]; }
};

struct Matrix4 {
    double m[16];

    double& operator()(int r, int c) { return m[4 * r + c]; }
    double operator()(int r, int c) const { return m[4 * r + c]; }
    static constexpr Matrix4 identity() { return {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}}; }
};

// Each row is a 16-byte-aligned group of four, as the renderer's vector code
// loads them.
struct alignas(16) Matrix4f {
    float m[16];

    float& operator()(int r, int c) { return m[4 * r + c]; }
    float operator()(int r, int c) const { return m[4 * r + c]; }
    Vector4f row(int r) const { return {m[4 * r], m[4 * r + 1], m[4 * r + 2], m[4 * r + 3]}; }
    void setRow(int r, const Vector4f& v)
    {
        m[4 * r] = v.x;
        m[4 * r + 1] = v.y;
        m[4 * r + 2] = v.z;
        m[4 * r + 3] = v.w;
    }
    static constexpr Matrix4f identity() { return {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}}; }
};

static_assert(sizeof(Matrix3) == 72 && sizeof(Matrix34) == 96 && sizeof(Matrix4) == 128);
static_assert(sizeof(Matrix4f) == 64 && alignof(Matrix4f) == 16 && sizeof(Vector4f) == 16);

// ---------------------------------------------------------------------------
// Double-precision 3 x 3.

void multiplyMatrix3(const Matrix3& a, const Matrix3& b, Matrix3& out);           // A B
void multiplyMatrix3Transposed(const Matrix3& a, const Matrix3& b, Matrix3& out); // A B^T
void multiplyTransposedMatrix3(const Matrix3& a, const Matrix3& b, Matrix3& out); // A^T B
void multiplyMatrix3InPlace(Matrix3& a, const Matrix3& b);                        // A = A B
void adjugateMatrix3(const Matrix3& a, Matrix3& out); // transposed cofactor matrix

// Below this magnitude the determinant counts as zero.
inline constexpr double kSingularDeterminant3 = 1e-15;

// When |det A| < 1e-15: returns det A, leaves `out` untouched and sets
// *singular. Otherwise writes A^-1 and returns 1 / det A. The return value
// alone cannot tell a singular matrix from one whose inverse has a tiny
// determinant, so callers that must know pass `singular` (may be null).
double invertMatrix3(const Matrix3& a, Matrix3& out, bool* singular = nullptr);

// Solves A x = b for a symmetric A through an LDL^T factorisation that reads
// only the upper triangle; A's upper triangle is overwritten by the factors.
// A zero pivot is not an error: the first two are replaced by 1, the last
// gives x2 = 0.
void solveSymmetric3x3(Matrix3& a, const Vector3& b, Vector3& x);

// out = M p.
void multiplyMatrix3Vector(const Matrix3& m, const Vector3& p, Vector3& out);

// out = M^T p.
void rotate3ByMatrix(const Vector3& p, const Matrix3& m, Vector3& out);

// out = Rz(gamma) Ry(beta) Rx(alpha), angles in radians.
void eulerToRotation(Matrix3& out, double alpha, double beta, double gamma);

// Scales v to unit length; false (v unchanged) when its squared length is
// exactly 0.
bool normalize3(Vector3& v);

// ---------------------------------------------------------------------------
// Double-precision 3 x 4 and 4 x 4.

void multiplyMatrix3By34(const Matrix3& a, const Matrix34& b, Matrix34& out);
void multiplyMatrix34By4(const Matrix34& a, const Matrix4& b, Matrix34& out);
void multiplyMatrix4(const Matrix4& a, const Matrix4& b, Matrix4& out);

// Returns det A. An exactly zero determinant leaves `out` untouched (a NaN
// determinant is not caught); otherwise out = adj(A) / det A.
double invertMatrix4(const Matrix4& a, Matrix4& out);

// ---------------------------------------------------------------------------
// Single precision.

float dot3f(const Vector4f& a, const Vector4f& b);     // (x x' + y y') + z z'
Vector4f cross3f(const Vector4f& a, const Vector4f& b); // w = 0

// All four lanes divided by the length of (x, y, z). A zero vector stays
// zero; a vector of infinite length (or with a NaN) gives NaN in every lane.
Vector4f normalize3f(const Vector4f& v);

// out = A B; returns out.
Matrix4f& multiplyMatrix4f(Matrix4f& out, const Matrix4f& a, const Matrix4f& b);

// out = A^-1; the determinant goes to every lane of *determinant when given.
// No singularity test: a singular A gives infinite or NaN elements, so
// callers that can meet one check the determinant.
Matrix4f& invertMatrix4f(Matrix4f& out, Vector4f* determinant, const Matrix4f& a);

// Left-handed view matrix for row vectors; returns out.
Matrix4f& lookToMatrix4f(Matrix4f& out, const Vector4f& eye, const Vector4f& direction, const Vector4f& up);

// One corner of a box given by half-axis rows 0..2 and centre row 3: bits 2,
// 1 and 0 of `code` take the negative half-axis 0, 1 and 2.
Vector4f boxCorner(std::uint32_t code, const Matrix4f& box);

// ---------------------------------------------------------------------------

// Eigen decomposition of the symmetric [[a, b], [b, d]] given as
// {a, b, b', d} (b' is not read): values = (l1, l2) with l1 >= l2, vectors =
// unit eigenvector of l1 followed by that of l2.
void eigenSymmetric2x2(const double a[4], double values[2], double vectors[4]);

} // namespace vm
