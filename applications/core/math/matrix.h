// Fixed-size vectors and matrices and the free functions on them.
//
// One template, Matrix<T, R, C>, serves every shape: double-precision 3 x 3,
// 3 x 4 and 4 x 4 matrices for geometry and camera work, the single-precision
// 4 x 4 matrix (one 16-byte-aligned row of four floats per row) for rendering
// and view transforms, and whatever fixed shapes the solvers need. Every
// matrix is row-major: element (r, c) of an R x C matrix sits at index
// C * r + c. The named functions below are the common shapes' spellings of
// the template's products.
//
// Nothing here allocates or fails, apart from the inverses, which report a
// singular matrix. Products may be written over one of their inputs: every
// routine reads its inputs whole before it writes the result.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace vm {

struct Vector3 {
    double x, y, z;
};

// Four floats in one 128-bit lane group; three-component operations ignore w
// unless they say otherwise.
struct alignas(16) Vector4f {
    float x, y, z, w;
};

// Row-major, `m` the only member, so stored layouts hold a matrix as it is.
// A row of four floats is one 16-byte-aligned lane group, as the renderer's
// vector code loads it; every other matrix keeps its element's alignment.
template <class T, int C>
constexpr std::size_t matrixAlignment()
{
    return std::is_same_v<T, float> && C == 4 ? 16 : alignof(T);
}

template <class T, int R, int C>
struct alignas(matrixAlignment<T, C>()) Matrix {
    static constexpr int kRows = R;
    static constexpr int kCols = C;

    T m[R * C];

    T& operator()(int r, int c) { return m[C * r + c]; }
    T operator()(int r, int c) const { return m[C * r + c]; }

    static constexpr Matrix identity()
        requires(R == C)
    {
        Matrix i{};
        for (int k = 0; k < R; ++k)
            i.m[(C + 1) * k] = T(1);
        return i;
    }

    Vector4f row(int r) const
        requires(std::is_same_v<T, float> && C == 4)
    {
        return {m[4 * r], m[4 * r + 1], m[4 * r + 2], m[4 * r + 3]};
    }
    void setRow(int r, const Vector4f& v)
        requires(std::is_same_v<T, float> && C == 4)
    {
        m[4 * r] = v.x;
        m[4 * r + 1] = v.y;
        m[4 * r + 2] = v.z;
        m[4 * r + 3] = v.w;
    }
};

using Matrix3 = Matrix<double, 3, 3>;
// Three rows of four: a pose [R | t] or a projection K [R | t].
using Matrix34 = Matrix<double, 3, 4>;
using Matrix4 = Matrix<double, 4, 4>;
using Matrix4f = Matrix<float, 4, 4>;

namespace detail {

// The R x C product of an R x K and a K x C factor given by element
// functions. Each element is summed left to right, k = 0 first, so results
// do not depend on the shape or on how the compiler unrolls.
template <class T, int R, int K, int C, class Lhs, class Rhs>
Matrix<T, R, C> sumOfProducts(const Lhs& lhs, const Rhs& rhs)
{
    Matrix<T, R, C> out;
    for (int i = 0; i < R; ++i)
        for (int j = 0; j < C; ++j) {
            T sum = lhs(i, 0) * rhs(0, j);
            for (int k = 1; k < K; ++k)
                sum = sum + lhs(i, k) * rhs(k, j);
            out(i, j) = sum;
        }
    return out;
}

} // namespace detail

// A B. The result is a new matrix, so it may be assigned over a factor.
template <class T, int R, int K, int C>
Matrix<T, R, C> product(const Matrix<T, R, K>& a, const Matrix<T, K, C>& b)
{
    return detail::sumOfProducts<T, R, K, C>(a, b);
}

// A B^T.
template <class T, int R, int K, int C>
Matrix<T, R, C> productWithTransposed(const Matrix<T, R, K>& a, const Matrix<T, C, K>& b)
{
    return detail::sumOfProducts<T, R, K, C>(a, [&b](int k, int j) { return b(j, k); });
}

// A^T B.
template <class T, int R, int K, int C>
Matrix<T, R, C> transposedProduct(const Matrix<T, K, R>& a, const Matrix<T, K, C>& b)
{
    return detail::sumOfProducts<T, R, K, C>([&a](int i, int k) { return a(k, i); }, b);
}

template <class T, int R, int C>
Matrix<T, C, R> transposed(const Matrix<T, R, C>& a)
{
    Matrix<T, C, R> out;
    for (int i = 0; i < R; ++i)
        for (int j = 0; j < C; ++j)
            out(j, i) = a(i, j);
    return out;
}

inline Matrix<double, 3, 1> columnOf(const Vector3& v) { return {{v.x, v.y, v.z}}; }
inline Vector3 vectorOf(const Matrix<double, 3, 1>& c) { return {c.m[0], c.m[1], c.m[2]}; }

static_assert(sizeof(Matrix3) == 72 && sizeof(Matrix34) == 96 && sizeof(Matrix4) == 128);
static_assert(alignof(Matrix3) == 8 && alignof(Matrix34) == 8 && alignof(Matrix4) == 8);
static_assert(std::is_trivially_copyable_v<Matrix3> && std::is_standard_layout_v<Matrix3>);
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
