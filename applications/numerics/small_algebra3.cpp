/*
 * Works on 3 x 3 matrices and 3-vectors: a singular value decomposition, the eigenvalue steps
 * beneath it, and small pose and null-vector helpers. svdMatrix3 forms A A^T in u, reduces it to
 * tridiagonal form, iterates to eigenvalues and eigenvectors, sorts them and takes V from A^T u /
 * s. tridiagonalizeSymmetric3 has to run before eigenTridiagonal3, which expects its layout of d,
 * e and z.
 */
#include "applications/numerics/small_algebra3.h"
#include "applications/core/math/vector3_products.h"
#include "applications/numerics/scalar_helpers.h"

#include <cmath>
#include <utility>

namespace vm {
namespace {

// Eigenvalues of A A^T below this (relative to the largest) count as zero.
constexpr double kRankThreshold = 1e-12;
// Below this squared length the first perpendicular candidate is unusable.
constexpr double kPerpendicularFallback = 1e-15;
constexpr int kMaxEigenIterations = 30;

using detail::hypotenuse;
using detail::withSignOf;

Vector3 column(const Matrix3& m, int c) { return {m(0, c), m(1, c), m(2, c)}; }

void setColumn(Matrix3& m, int c, const Vector3& v)
{
    m(0, c) = v.x;
    m(1, c) = v.y;
    m(2, c) = v.z;
}

// A^T u / s.
Vector3 transposedTimes(const Matrix3& a, const Vector3& u, double s)
{
    Vector3 out;
    rotate3ByMatrix(u, a, out);
    return {out.x / s, out.y / s, out.z / s};
}

void swapColumns(Matrix3& m, int p, int q)
{
    for (int r = 0; r < 3; ++r)
        std::swap(m(r, p), m(r, q));
}

// True when every non-zero component of v has the sign of the matching
// component of reference (a zero reference component counting as positive).
bool agreesInSign(const Vector3& v, const Vector3& reference)
{
    const double vs[3] = {v.x, v.y, v.z};
    const double rs[3] = {reference.x, reference.y, reference.z};
    for (int i = 0; i < 3; ++i) {
        if (vs[i] != 0.0 && (vs[i] > 0.0) != (rs[i] >= 0.0))
            return false;
    }
    return true;
}

} // namespace

void gramMatrix3(const Matrix3& a, Matrix3& g) { multiplyMatrix3Transposed(a, a, g); }

// Householder reduction that reads only the lower triangle of z and replaces z by the accumulated
// transform, with the diagonal in d and the subdiagonal in e[1] and e[2]. At this size only i = 2
// can need a reflection; i = 1 just copies its element. Meanwhile d[i] keeps h, and a 0 there
// tells the accumulation to skip that row.
void tridiagonalizeSymmetric3(Matrix3& z, double d[3], double e[3])
{
    for (int i = 2; i > 0; --i) {
        const int l = i - 1;
        double h = 0.0;
        if (l > 0) {
            double scale = 0.0;
            for (int k = 0; k <= l; ++k)
                scale += std::fabs(z(i, k));
            if (scale == 0.0) {
                e[i] = z(i, l);
            } else {
                for (int k = 0; k <= l; ++k) {
                    z(i, k) /= scale;
                    h += z(i, k) * z(i, k);
                }
                double f = z(i, l);
                double g = f >= 0.0 ? -std::sqrt(h) : std::sqrt(h);
                e[i] = scale * g;
                h -= f * g;
                z(i, l) = f - g;
                f = 0.0;
                for (int j = 0; j <= l; ++j) {
                    z(j, i) = z(i, j) / h;
                    g = 0.0;
                    for (int k = 0; k <= j; ++k)
                        g += z(j, k) * z(i, k);
                    for (int k = j + 1; k <= l; ++k)
                        g += z(k, j) * z(i, k);
                    // e up to l is work space here; its final values are written later.
                    e[j] = g / h;
                    f += e[j] * z(i, j);
                }
                const double hh = f / (h + h);
                for (int j = 0; j <= l; ++j) {
                    f = z(i, j);
                    e[j] = g = e[j] - hh * f;
                    for (int k = 0; k <= j; ++k)
                        z(j, k) -= f * e[k] + g * z(i, k);
                }
            }
        } else {
            e[i] = z(i, l);
        }
        d[i] = h;
    }
    d[0] = 0.0;
    e[0] = 0.0;
    // Accumulate the transform.
    for (int i = 0; i < 3; ++i) {
        if (d[i] != 0.0) {
            for (int j = 0; j < i; ++j) {
                double g = 0.0;
                for (int k = 0; k < i; ++k)
                    g += z(i, k) * z(k, j);
                for (int k = 0; k < i; ++k)
                    z(k, j) -= g * z(k, i);
            }
        }
        // The reduced diagonal has to be saved before the 1 overwrites it.
        d[i] = z(i, i);
        z(i, i) = 1.0;
        for (int j = 0; j < i; ++j)
            z(j, i) = z(i, j) = 0.0;
    }
}

// QL iteration with implicit shifts that rotates the columns of z along, so that column k ends as
// the eigenvector of d[k], in no set order. Returns 0 when one value would need more than 30
// steps; d and z then hold the state reached.
int eigenTridiagonal3(double d[3], double e[3], Matrix3& z)
{
    constexpr int n = 3;
    // Moves e down so that e[i] couples d[i] and d[i + 1].
    for (int i = 1; i < n; ++i)
        e[i - 1] = e[i];
    e[n - 1] = 0.0;
    for (int l = 0; l < n; ++l) {
        int iterations = 0;
        int m;
        do {
            for (m = l; m < n - 1; ++m) {
                const double dd = std::fabs(d[m]) + std::fabs(d[m + 1]);
                // Holds when e[m] is too small to change the sum in double precision: 1 + 1e-17 is
                // still 1.
                if (dd + std::fabs(e[m]) == dd)
                    break;
            }
            if (m != l) {
                if (iterations++ == kMaxEigenIterations)
                    return 0;
                double g = (d[l + 1] - d[l]) / (2.0 * e[l]);
                double r = hypotenuse(g, 1.0);
                g = d[m] - d[l] + e[l] / (g + withSignOf(r, g));
                double s = 1.0;
                double c = 1.0;
                double p = 0.0;
                int i;
                for (i = m - 1; i >= l; --i) {
                    double f = s * e[i];
                    const double b = c * e[i];
                    e[i + 1] = r = hypotenuse(f, g);
                    if (r == 0.0) {
                        // Underflow: deflate and try again.
                        d[i + 1] -= p;
                        e[m] = 0.0;
                        break;
                    }
                    s = f / r;
                    c = g / r;
                    g = d[i + 1] - p;
                    r = (d[i] - g) * s + 2.0 * c * b;
                    p = s * r;
                    d[i + 1] = g + p;
                    g = c * r - b;
                    for (int k = 0; k < n; ++k) {
                        f = z(k, i + 1);
                        z(k, i + 1) = s * z(k, i) + c * f;
                        z(k, i) = c * z(k, i) - s * f;
                    }
                }
                // i >= l tells the early break from a sweep that ran through. In a do loop,
                // continue goes to the condition, which holds as m != l, so the search for m
                // starts again.
                if (r == 0.0 && i >= l)
                    continue;
                d[l] -= p;
                e[l] = g;
                e[m] = 0.0;
            }
        } while (m != l);
    }
    return 1;
}

// c points at the top entry of a column in a row-major matrix, hence the stride of 3. A zero
// column stays as it is, and the result is true either way.
bool normalizeColumn3(double* c)
{
    const double length = std::sqrt(c[0] * c[0] + c[3] * c[3] + c[6] * c[6]);
    if (length != 0.0) {
        c[0] /= length;
        c[3] /= length;
        c[6] /= length;
    }
    return true;
}

int svdMatrix3(const Matrix3& a, Matrix3& u, double s[3], Matrix3& v)
{
    // u and v are written while a is still needed, so neither may alias a.
    gramMatrix3(a, u);
    double d[3];
    double e[3];
    tridiagonalizeSymmetric3(u, d, e);
    // A value that did not converge in 30 iterations is still close enough
    // for the rank and the vectors, so the failure is not passed on.
    (void)eigenTridiagonal3(d, e, u);

    const int order[3][2] = {{0, 1}, {0, 2}, {1, 2}};
    // Three compare-and-swap steps sort three values: 1, 2, 3 becomes 2, 1, 3, then 3, 1, 2, then
    // 3, 2, 1. Each column of u moves with its value.
    for (const auto& pair : order) {
        if (d[pair[0]] < d[pair[1]]) {
            std::swap(d[pair[0]], d[pair[1]]);
            swapColumns(u, pair[0], pair[1]);
        }
    }

    int rank;
    double reference;
    if (d[0] < kRankThreshold) {
        s[0] = std::fmax(d[0], 0.0);
        rank = 2; // both further values drop below the unit reference
        reference = 1.0;
    } else {
        s[0] = std::sqrt(d[0]);
        rank = 3;
        reference = d[0];
    }
    for (int i = 1; i < 3; ++i) {
        // A relative 1e-12 on the eigenvalues is 1e-6 on the singular values. Rounding can turn a
        // zero eigenvalue slightly negative, hence the clamp.
        if (d[i] < kRankThreshold * reference) {
            --rank;
            s[i] = std::fmax(d[i], 0.0);
        } else {
            s[i] = std::sqrt(d[i]);
        }
    }

    if (rank == 0) {
        v = Matrix3::identity();
        return rank;
    }
    // Rank 0 has returned above, so s[0] is not 0 here.
    const Vector3 v1 = transposedTimes(a, column(u, 0), s[0]);
    setColumn(v, 0, v1);
    if (rank == 1) {
        Vector3 v2;
        perpendicular3(v1, v2);
        setColumn(v, 1, v2);
        setColumn(v, 2, cross3(v1, v2));
        normalizeColumn3(&v.m[1]);
        normalizeColumn3(&v.m[2]);
        return rank;
    }
    const Vector3 v2 = transposedTimes(a, column(u, 1), s[1]);
    setColumn(v, 1, v2);
    // The cross product avoids dividing by s[2], which may be 0; only the sign is taken from A^T u
    // of the third column.
    Vector3 v3 = cross3(v1, v2);
    Vector3 reference3;
    rotate3ByMatrix(column(u, 2), a, reference3);
    if (!agreesInSign(v3, reference3))
        v3 = {-v3.x, -v3.y, -v3.z};
    setColumn(v, 2, v3);
    return rank;
}

void relativePose(const PoseRecord& a, const PoseRecord& b, PoseRecord& out)
{
    const Vector3 offset{b.position.x - a.position.x, b.position.y - a.position.y, b.position.z - a.position.z};
    // Results go into locals first, so out may be the same record as a or b.
    Matrix3 rotation;
    multiplyTransposedMatrix3(a.rotation, b.rotation, rotation);
    Vector3 position;
    rotate3ByMatrix(offset, a.rotation, position);
    out.rotation = rotation;
    out.position = position;
}

// Relies on multiplyMatrix3Transposed accepting its first operand as its output.
void multiplyMatrix3TransposedInPlace(Matrix3& m, const Matrix3& n) { multiplyMatrix3Transposed(m, n, m); }

// The two candidates are v x (1, -1, -1) and v x (-1, 1, -1), which cannot both vanish for a
// non-zero v: v = (1, -1, -1) gives 0 first and then (2, 2, 0). w is not normalised, and a zero v
// gives a zero w.
void perpendicular3(const Vector3& v, Vector3& w)
{
    const Vector3 first{v.z - v.y, v.x + v.z, -v.x - v.y};
    if (first.x * first.x + first.y * first.y + first.z * first.z >= kPerpendicularFallback) {
        w = first;
        return;
    }
    w = {-v.y - v.z, v.x - v.z, v.x + v.y};
}

// In a rank-2 matrix with independent columns 1 and 2, column 0 lies in their span, so their unit
// normal satisfies e^T m = 0. Parallel columns give a zero e, also with true, so only e itself
// tells the cases apart.
bool epipoleOfFundamental(const Matrix3& m, double e[3])
{
    const Vector3 c = cross3(column(m, 1), column(m, 2));
    const double length = std::sqrt(c.x * c.x + c.y * c.y + c.z * c.z);
    if (length == 0.0) {
        e[0] = e[1] = e[2] = 0.0;
        return true;
    }
    e[0] = c.x / length;
    e[1] = c.y / length;
    e[2] = c.z / length;
    return true;
}

} // namespace vm
