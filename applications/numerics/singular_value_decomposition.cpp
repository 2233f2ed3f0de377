/*
 * Factors dense row-major matrices by Householder reflections and, for nine columns, QR sweeps.
 * svdcmp runs a fixed chain on one buffer: bidiagonalize leaves the reflection vectors in a,
 * accumulateRight and accumulateLeft turn them into V and U, diagonalize rotates both while it
 * drives the superdiagonal to zero, and the last two steps order and sign the columns. lqDecompose
 * reduces rows instead and replays the stored reflections to build Q. normalizeCorrespondences is
 * independent of both and only computes scalings.
 */
#include "applications/numerics/singular_value_decomposition.h"
#include "applications/numerics/scalar_helpers.h"

#include <algorithm>
#include <cmath>

namespace vm {
namespace {

constexpr std::uint32_t N = kSvdColumns;
constexpr int kMaxSweeps = 30;

// Scales the mean distance from the centroid to sqrt(2): 1 / sqrt(2).
constexpr double kHalfSqrt2 = 0.70710678;

using detail::hypotenuse;
using detail::withSignOf;

// The matrix as U: m rows of nine.
struct Columns {
    double* a;
    std::uint32_t m;
    double& operator()(std::uint32_t r, std::uint32_t c) { return a[N * r + c]; }
};

// Reduces a to upper bidiagonal form B = U^T A V: the diagonal goes to w,
// the superdiagonal to e (e[0] = 0). The column and row reflection vectors
// stay in a. Returns the largest |w[i]| + |e[i]|.
double bidiagonalize(Columns a, double* w, double* e)
{
    const std::uint32_t m = a.m;
    double g = 0.0;
    double scale = 0.0;
    double norm = 0.0;
    for (std::uint32_t i = 0; i < N; ++i) {
        const std::uint32_t l = i + 1;
        // The row reflection of the previous pass left scale and g behind; both are 0 on the first
        // pass.
        e[i] = scale * g;

        // Column reflection: zero a[k][i] below the diagonal.
        g = 0.0;
        scale = 0.0;
        if (i < m) {
            // After division by this sum no entry exceeds 1 in magnitude, which keeps the squares
            // from overflowing.
            for (std::uint32_t k = i; k < m; ++k)
                scale += std::fabs(a(k, i));
            if (scale != 0.0) {
                double s = 0.0;
                for (std::uint32_t k = i; k < m; ++k) {
                    a(k, i) /= scale;
                    s += a(k, i) * a(k, i);
                }
                const double f = a(i, i);
                // g takes the sign opposite to f, so f - g adds magnitudes and does not cancel. h
                // is minus half the squared length of the reflection vector. Column (3, 4) has
                // scale 7, f = 3/7, s = 25/49 and g = -5/7, so w[i] becomes -5.
                g = -withSignOf(std::sqrt(s), f);
                const double h = f * g - s;
                a(i, i) = f - g;
                for (std::uint32_t j = l; j < N; ++j) {
                    double dot = 0.0;
                    for (std::uint32_t k = i; k < m; ++k)
                        dot += a(k, i) * a(k, j);
                    const double t = dot / h;
                    for (std::uint32_t k = i; k < m; ++k)
                        a(k, j) += t * a(k, i);
                }
                for (std::uint32_t k = i; k < m; ++k)
                    a(k, i) *= scale;
            }
        }
        w[i] = scale * g;

        // Row reflection: zero a[i][k] right of the superdiagonal.
        g = 0.0;
        scale = 0.0;
        if (i < m && i != N - 1) {
            for (std::uint32_t k = l; k < N; ++k)
                scale += std::fabs(a(i, k));
            if (scale != 0.0) {
                double s = 0.0;
                for (std::uint32_t k = l; k < N; ++k) {
                    a(i, k) /= scale;
                    s += a(i, k) * a(i, k);
                }
                const double f = a(i, l);
                g = -withSignOf(std::sqrt(s), f);
                const double h = f * g - s;
                a(i, l) = f - g;
                // From l on, e serves as work space for the row vector divided by h; later passes
                // overwrite these entries with the real superdiagonal.
                for (std::uint32_t k = l; k < N; ++k)
                    e[k] = a(i, k) / h;
                for (std::uint32_t j = l; j < m; ++j) {
                    double dot = 0.0;
                    for (std::uint32_t k = l; k < N; ++k)
                        dot += a(j, k) * a(i, k);
                    for (std::uint32_t k = l; k < N; ++k)
                        a(j, k) += dot * e[k];
                }
                for (std::uint32_t k = l; k < N; ++k)
                    a(i, k) *= scale;
            }
        }
        norm = std::max(norm, std::fabs(w[i]) + std::fabs(e[i]));
    }
    return norm;
}

// V = the product of the row reflections, built from the last one back.
void accumulateRight(Columns a, const double* e, double* v)
{
    auto V = [v](std::uint32_t r, std::uint32_t c) -> double& { return v[N * r + c]; };
    double g = 0.0; // the superdiagonal element of the row below
    std::uint32_t l = N;
    for (std::uint32_t i = N; i-- > 0;) {
        if (i < N - 1) {
            // g is e[l] and a(i, l) the leading entry of the row vector; their product is h in
            // unscaled units, which was not stored. A zero g stands for a row without a
            // reflection.
            if (g != 0.0) {
                // Two divisions instead of one product to avoid underflow.
                for (std::uint32_t j = l; j < N; ++j)
                    V(j, i) = (a(i, j) / a(i, l)) / g;
                for (std::uint32_t j = l; j < N; ++j) {
                    double dot = 0.0;
                    for (std::uint32_t k = l; k < N; ++k)
                        dot += a(i, k) * V(k, j);
                    for (std::uint32_t k = l; k < N; ++k)
                        V(k, j) += dot * V(k, i);
                }
            }
            for (std::uint32_t j = l; j < N; ++j)
                V(i, j) = V(j, i) = 0.0;
        }
        V(i, i) = 1.0;
        g = e[i];
        l = i;
    }
}

// Turns a's column reflections into U in place.
void accumulateLeft(Columns a, const double* w)
{
    const std::uint32_t m = a.m;
    // Going from the last reflection back, each one touches only rows and columns from i on. With
    // m < 9 there are only m column reflections.
    for (std::uint32_t i = std::min(m, N); i-- > 0;) {
        const std::uint32_t l = i + 1;
        double g = w[i];
        for (std::uint32_t j = l; j < N; ++j)
            a(i, j) = 0.0;
        if (g != 0.0) {
            g = 1.0 / g;
            for (std::uint32_t j = l; j < N; ++j) {
                double dot = 0.0;
                for (std::uint32_t k = l; k < m; ++k)
                    dot += a(k, i) * a(k, j);
                const double f = (dot / a(i, i)) * g;
                for (std::uint32_t k = i; k < m; ++k)
                    a(k, j) += f * a(k, i);
            }
            // Column i of the reflection is the unit vector plus the stored vector over g; the 1
            // is added at the end.
            for (std::uint32_t j = i; j < m; ++j)
                a(j, i) *= g;
        } else {
            for (std::uint32_t j = i; j < m; ++j)
                a(j, i) = 0.0;
        }
        a(i, i) += 1.0;
    }
}

// Applies the plane rotation (c, s) to columns p and q of an r x 9 matrix.
void rotateColumns(double* x, std::uint32_t rows, std::uint32_t p, std::uint32_t q, double c, double s)
{
    for (std::uint32_t j = 0; j < rows; ++j) {
        const double y = x[N * j + p];
        const double z = x[N * j + q];
        x[N * j + p] = y * c + z * s;
        x[N * j + q] = z * c - y * s;
    }
}

// Diagonalises the bidiagonal (w, e) by implicit-shift QR sweeps, rotating
// U (in a) and V along. False when a value needs more than 30 sweeps.
bool diagonalize(Columns a, double* w, double* e, double* v, double eps, double norm)
{
    const double tiny = eps * norm;
    // Values settle from the last to the first: once w[k] stands alone, the outer loop leaves it
    // and works on what lies above.
    for (std::uint32_t k = N; k-- > 0;) {
        for (int sweep = 0; sweep < kMaxSweeps; ++sweep) {
            // Split: find the top l of the unreduced block ending at k.
            bool cancel = true;
            std::uint32_t l = k;
            for (;; --l) {
                // The l == 0 test comes first, so w[l - 1] is not read at l = 0.
                if (l == 0 || std::fabs(e[l]) <= tiny) {
                    cancel = false;
                    break;
                }
                if (std::fabs(w[l - 1]) <= tiny)
                    break;
            }
            if (cancel) {
                // w[l-1] is zero: chase e[l] off the matrix with rotations
                // against row l - 1.
                const std::uint32_t nm = l - 1;
                // With c = 0 and s = 1 the first pass moves e[l] whole into f and leaves 0 in its
                // place. Further rotations push the remainder along the row until it is negligible
                // or k is passed.
                double c = 0.0;
                double s = 1.0;
                for (std::uint32_t i = l; i <= k; ++i) {
                    const double f = s * e[i];
                    e[i] = c * e[i];
                    if (std::fabs(f) <= tiny)
                        break;
                    const double g = w[i];
                    const double h = hypotenuse(f, g);
                    w[i] = h;
                    c = g / h;
                    s = -f / h;
                    rotateColumns(a.a, a.m, nm, i, c, s);
                }
            }
            const double z = w[k];
            // A block of one element has converged. Negating w[k] together with column k of V
            // leaves U diag(w) V^T unchanged.
            if (l == k) {
                if (z < 0.0) {
                    w[k] = -z;
                    for (std::uint32_t j = 0; j < N; ++j)
                        v[N * j + k] = -v[N * j + k];
                }
                break;
            }
            // The last of the 30 passes may still find convergence above, but starts no further
            // sweep.
            if (sweep == kMaxSweeps - 1)
                return false;

            // Shift from the bottom 2 x 2 minor.
            double x = w[l];
            const std::uint32_t nm = k - 1;
            double y = w[nm];
            double g = e[nm];
            double h = e[k];
            // h and y are divisors here. Reaching this line means l < k, so the split scan found
            // e[k] and w[k - 1] above tiny before it moved up. Differences of squares are written
            // as products to lose fewer digits.
            double f = ((y - z) * (y + z) + (g - h) * (g + h)) / (2.0 * h * y);
            g = hypotenuse(f, 1.0);
            f = ((x - z) * (x + z) + h * ((y / (f + withSignOf(g, f))) - h)) / x;

            // The QR sweep over rows l..k.
            double c = 1.0;
            double s = 1.0;
            for (std::uint32_t j = l; j <= nm; ++j) {
                const std::uint32_t i = j + 1;
                // Each step makes two rotations: the first mixes two columns of the bidiagonal
                // matrix and goes into V, the second mixes two rows and goes into U. Together they
                // push the unwanted off-diagonal element one place down.
                g = e[i];
                y = w[i];
                h = s * g;
                g = c * g;
                double r = hypotenuse(f, h);
                e[j] = r;
                c = f / r;
                s = h / r;
                f = x * c + g * s;
                g = g * c - x * s;
                h = y * s;
                y *= c;
                rotateColumns(v, N, j, i, c, s);
                r = hypotenuse(f, h);
                w[j] = r;
                // With r = 0 the quotients would be 0/0, so the previous c and s stay in use.
                if (r != 0.0) {
                    c = f / r;
                    s = h / r;
                }
                f = c * g + s * y;
                x = c * y - s * g;
                rotateColumns(a.a, a.m, j, i, c, s);
            }
            // The first step wrote r into e[l], which lies outside the block and must be 0 again
            // for the next split scan. f and x carry the end of the sweep into row k.
            e[l] = 0.0;
            e[k] = f;
            w[k] = x;
        }
    }
    return true;
}

// Shell's sort of w into descending order (increments 4, then 1), moving
// U's and V's columns with their values through `column` (m + 9 values).
void sortDescending(Columns a, double* w, double* v, double* column)
{
    const std::uint32_t m = a.m;
    auto save = [&](std::uint32_t i) {
        for (std::uint32_t k = 0; k < m; ++k)
            column[k] = a(k, i);
        for (std::uint32_t k = 0; k < N; ++k)
            column[m + k] = v[N * k + i];
    };
    auto restore = [&](std::uint32_t i) {
        for (std::uint32_t k = 0; k < m; ++k)
            a(k, i) = column[k];
        for (std::uint32_t k = 0; k < N; ++k)
            v[N * k + i] = column[m + k];
    };
    auto move = [&](std::uint32_t from, std::uint32_t to) {
        for (std::uint32_t k = 0; k < m; ++k)
            a(k, to) = a(k, from);
        for (std::uint32_t k = 0; k < N; ++k)
            v[N * k + to] = v[N * k + from];
    };
    for (std::uint32_t increment : {4u, 1u}) {
        for (std::uint32_t i = increment; i < N; ++i) {
            const double value = w[i];
            save(i);
            std::uint32_t j = i;
            // The strict comparison leaves equal values where they are. For 3, 1, 2 and increment
            // 1, the 1 moves to index 2 and the saved 2 lands at index 1.
            while (w[j - increment] < value) {
                w[j] = w[j - increment];
                move(j - increment, j);
                j -= increment;
                // j is unsigned, so the break has to come before the loop condition forms j -
                // increment again.
                if (j < increment)
                    break;
            }
            w[j] = value;
            restore(j);
        }
    }
}

// Negates a column pair of U and V whose entries are mostly negative, so
// that each pair has at most (m + 9) / 2 negative entries.
void normalizeSigns(Columns a, double* v)
{
    const std::uint32_t m = a.m;
    for (std::uint32_t k = 0; k < N; ++k) {
        std::uint32_t negatives = 0;
        for (std::uint32_t i = 0; i < m; ++i)
            negatives += a(i, k) < 0.0;
        for (std::uint32_t j = 0; j < N; ++j)
            negatives += v[N * j + k] < 0.0;
        // Negating both columns leaves their product unchanged. Zeros are not counted; with m = 9
        // the limit is 9, so ten negatives out of 18 cause a flip.
        if (negatives > (m + N) / 2) {
            for (std::uint32_t i = 0; i < m; ++i)
                a(i, k) = -a(i, k);
            for (std::uint32_t j = 0; j < N; ++j)
                v[N * j + k] = -v[N * j + k];
        }
    }
}

// Builds the scaling and translation for one image, `second` choosing x2, y2 over x1, y1. Points
// (0, 0) and (2, 0) have centroid (1, 0) and mean distance 1, so s is about 1.414 and t maps them
// to x = -1.414 and 1.414. With n = 0 both divisions are skipped and t is the identity.
void normalizingTransform(const PointCorrespondence* p, std::uint32_t n, bool second, Matrix3& t)
{
    auto x = [&](std::uint32_t i) { return double(second ? p[i].x2 : p[i].x1); };
    auto y = [&](std::uint32_t i) { return double(second ? p[i].y2 : p[i].y1); };
    double cx = 0.0;
    double cy = 0.0;
    double meanDistance = 0.0;
    if (n > 0) {
        for (std::uint32_t i = 0; i < n; ++i) {
            cx += x(i);
            cy += y(i);
        }
        cx /= n;
        cy /= n;
        for (std::uint32_t i = 0; i < n; ++i) {
            const double dx = x(i) - cx;
            const double dy = y(i) - cy;
            meanDistance += std::sqrt(dx * dx + dy * dy);
        }
        meanDistance /= n;
    }
    const double spread = meanDistance * kHalfSqrt2;
    const double s = spread == 0.0 ? 1.0 : 1.0 / spread;
    t = {{s, 0.0, -s * cx, 0.0, s, -s * cy, 0.0, 0.0, 1.0}};
}

} // namespace

int svdcmp(double* a, std::uint32_t m, double w[kSvdColumns], double v[kSvdColumns * kSvdColumns], double* scratch,
           double eps)
{
    // A NaN diagonal next to an exactly zero superdiagonal would pass the
    // split test as converged.
    for (std::uint32_t i = 0; i < m * N; ++i) {
        if (!std::isfinite(a[i]))
            return 0;
    }
    Columns u{a, m};
    // e lives in scratch until diagonalize returns; only then may sortDescending take the same
    // memory for its column copies.
    double* e = scratch; // the superdiagonal, nine values
    const double norm = bidiagonalize(u, w, e);
    // accumulateRight has to come first, because accumulateLeft clears the row reflection vectors
    // that it reads from a.
    accumulateRight(u, e, v);
    accumulateLeft(u, w);
    if (!diagonalize(u, w, e, v, eps, norm))
        return 0;
    sortDescending(u, w, v, scratch);
    normalizeSigns(u, v);
    return 1;
}

// Replaces each row, from its diagonal on, by its reflection vector, so that a holds L only left
// of the diagonal while the diagonal itself goes to dValues. cValues[i] is half the squared length
// of the vector and divides each projection. Row (3, 4) gives scale 4, sigma 1.25, cValues 2.5 and
// dValues -5.
std::uint8_t householderRowReduce(double* a, std::uint32_t r, std::uint32_t c, double* cValues, double* dValues)
{
    std::uint8_t singular = 0;
    auto A = [a, c](std::uint32_t i, std::uint32_t j) -> double& { return a[c * i + j]; };
    for (std::uint32_t i = 0; i < r; ++i) {
        double scale = 0.0;
        for (std::uint32_t j = i; j < c; ++j)
            scale = std::max(scale, std::fabs(A(i, j)));
        if (scale == 0.0) { // also when i >= c
            cValues[i] = dValues[i] = 0.0;
            singular = 1;
            continue;
        }
        double sum = 0.0;
        for (std::uint32_t j = i; j < c; ++j) {
            A(i, j) /= scale;
            sum += A(i, j) * A(i, j);
        }
        // sigma has the sign of the diagonal entry, so the addition below cannot cancel.
        const double sigma = withSignOf(std::sqrt(sum), A(i, i));
        A(i, i) += sigma;
        cValues[i] = sigma * A(i, i);
        dValues[i] = -sigma * scale;
        for (std::uint32_t k = i + 1; k < r; ++k) {
            double dot = 0.0;
            for (std::uint32_t j = i; j < c; ++j)
                dot += A(k, j) * A(i, j);
            const double t = dot / cValues[i];
            for (std::uint32_t j = i; j < c; ++j)
                A(k, j) -= t * A(i, j);
        }
    }
    return singular;
}

std::uint8_t lqDecompose(double* a, std::uint32_t r, std::uint32_t c, double* scratch, double* q)
{
    // Each half receives r values, which fits because r <= c.
    double* cValues = scratch;
    double* dValues = scratch + c;
    const std::uint8_t singular = householderRowReduce(a, r, c, cValues, dValues);
    for (std::uint32_t i = 0; i < c; ++i) {
        for (std::uint32_t j = 0; j < c; ++j)
            q[c * i + j] = i == j ? 1.0 : 0.0;
    }
    // With H_i the reflection of row i, A H_0 H_1 ... H_(r-1) = L, so Q is the product in reverse
    // order. Applying H_0 to the identity from the left, then H_1 and so on, gives just that.
    for (std::uint32_t i = 0; i < r; ++i) {
        // Zero marks a row that the reduction skipped; its reflection counts as the identity.
        if (cValues[i] == 0.0)
            continue;
        const double* row = a + c * i;
        for (std::uint32_t j = 0; j < c; ++j) {
            double dot = 0.0;
            for (std::uint32_t k = i; k < c; ++k)
                dot += row[k] * q[c * k + j];
            const double t = dot / cValues[i];
            for (std::uint32_t k = i; k < c; ++k)
                q[c * k + j] -= t * row[k];
        }
    }
    // This must follow the loop above, which still reads the reflection vectors from this part of
    // a.
    for (std::uint32_t i = 0; i < r && i < c; ++i) {
        a[c * i + i] = dValues[i];
        for (std::uint32_t j = i + 1; j < c; ++j)
            a[c * i + j] = 0.0;
    }
    return singular;
}

void normalizeCorrespondences(const PointCorrespondence* correspondences, std::uint32_t n, Matrix3& first,
                              Matrix3& second)
{
    normalizingTransform(correspondences, n, false, first);
    normalizingTransform(correspondences, n, true, second);
}

} // namespace vm
