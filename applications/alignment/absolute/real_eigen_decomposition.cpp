#include "applications/alignment/absolute/real_eigen_decomposition.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace vm {
namespace {

// Row-major n x n view.
struct Square {
    double* m;
    int n;
    double& operator()(int r, int c) const { return m[static_cast<long>(r) * n + c]; }
};

// (xr + j xi) / (yr + j yi) without needless overflow.
void complexDivide(double xr, double xi, double yr, double yi, double& zr, double& zi)
{
    if (std::fabs(yr) > std::fabs(yi)) {
        const double r = yi / yr;
        const double d = yr + r * yi;
        zr = (xr + r * xi) / d;
        zi = (xi - r * xr) / d;
    } else {
        const double r = yr / yi;
        const double d = yi + r * yr;
        zr = (r * xr + xi) / d;
        zi = (r * xi - xr) / d;
    }
}

bool allFinite(const double* values, long count)
{
    for (long i = 0; i < count; ++i) {
        if (!std::isfinite(values[i]))
            return false;
    }
    return true;
}

} // namespace

void balanceMatrix(double* matrix, double* scale, int n)
{
    const Square a{matrix, n};
    constexpr double kRadix = 2.0;
    constexpr double kRadixSquared = kRadix * kRadix;
    bool changed = true;
    while (changed) {
        changed = false;
        for (int i = 0; i < n; ++i) {
            double c = 0.0;
            double r = 0.0;
            for (int k = 0; k < n; ++k) {
                if (k == i)
                    continue;
                c += std::fabs(a(k, i));
                r += std::fabs(a(i, k));
            }
            // A non-finite sum would never leave the scaling loops below.
            if (c == 0.0 || r == 0.0 || !std::isfinite(c) || !std::isfinite(r))
                continue;
            double f = 1.0;
            const double s = c + r;
            while (c < r / kRadix) {
                c *= kRadixSquared;
                f *= kRadix;
            }
            while (c > r * kRadix) {
                c /= kRadixSquared;
                f /= kRadix;
            }
            if ((c + r) / f < 0.95 * s) {
                scale[i] *= f;
                for (int k = 0; k < n; ++k)
                    a(i, k) /= f;
                for (int k = 0; k < n; ++k)
                    a(k, i) *= f;
                changed = true;
            }
        }
    }
}

void reduceToHessenberg(double* matrix, double* vectorRows, int n)
{
    const Square a{matrix, n};
    const Square z{vectorRows, n};
    if (n < 1 || n > kMaxEigenOrder)
        return;
    int exchanged[kMaxEigenOrder]; // the row exchanged with row m at step m
    const int steps = n - 2;
    for (int m = 1; m <= steps; ++m) {
        double x = 0.0;
        int k = m;
        for (int j = m; j < n; ++j) {
            if (std::fabs(a(j, m - 1)) > std::fabs(x)) {
                x = a(j, m - 1);
                k = j;
            }
        }
        exchanged[m] = k;
        if (k != m) {
            for (int j = m - 1; j < n; ++j)
                std::swap(a(k, j), a(m, j));
            for (int j = 0; j < n; ++j)
                std::swap(a(j, k), a(j, m));
        }
        if (x == 0.0)
            continue;
        for (int i = m + 1; i < n; ++i) {
            double y = a(i, m - 1);
            if (y == 0.0)
                continue;
            y /= x;
            a(i, m - 1) = y;
            for (int j = m; j < n; ++j)
                a(i, j) -= y * a(m, j);
            for (int j = 0; j < n; ++j)
                a(j, m) += y * a(j, i);
        }
    }

    // Accumulation, the transposed array holding each transformation column
    // as a row.
    for (int m = steps; m >= 1; --m) {
        for (int i = m + 1; i < n; ++i)
            z(m, i) = a(i, m - 1);
        const int k = exchanged[m];
        if (k == m)
            continue;
        for (int l = m; l < n; ++l) {
            z(l, m) = z(l, k);
            z(l, k) = 0.0;
        }
        z(m, k) = 1.0;
    }
}

namespace {

// The shifts of one double QR step: the roots of the trailing 2 x 2 block
// enter as their sum x + y and product x y - w.
struct QrShift {
    double x, y, w;
};

// The first column of the double-shift product at the starting row m,
// scaled to avoid overflow.
struct QrStart {
    int m;
    double p, q, r;
};

// The Francis iteration and the back substitution on one Hessenberg matrix,
// the steps in the order hessenbergEigenvectors runs them. The transformations
// are accumulated into the eigenvector rows as they are applied.
struct HessenbergQr {
    Square h;
    double* vectorRows;
    int n;
    double tolerance;
    double norm = 0.0;
    double exshift = 0.0;

    // Column k of the accumulated transformations (eigenvector k) is row k.
    double& v(int i, int k) const { return vectorRows[static_cast<long>(k) * n + i]; }

    void computeNorm()
    {
        for (int i = 0; i < n; ++i)
            for (int j = std::max(i - 1, 0); j < n; ++j)
                norm += std::fabs(h(i, j));
    }

    // The row l at which a negligible subdiagonal element splits the active
    // block ending at row e (0 when none does); the element is set to zero.
    int findSplit(int e) const
    {
        int l = e;
        while (l > 0) {
            double s = std::fabs(h(l - 1, l - 1)) + std::fabs(h(l, l));
            if (s == 0.0)
                s = norm;
            if (std::fabs(h(l, l - 1)) <= tolerance * s) {
                h(l, l - 1) = 0.0;
                break;
            }
            --l;
        }
        return l;
    }

    void acceptOneRoot(int e, double* wr, double* wi) const
    {
        h(e, e) += exshift;
        wr[e] = h(e, e);
        wi[e] = 0.0;
    }

    // The two roots of the trailing 2 x 2 block at e - 1, e. A real pair is
    // rotated to upper triangular form, the rotation applied to the rest of
    // the matrix and to the vectors.
    void acceptTwoRoots(int e, double* wr, double* wi) const
    {
        const double w = h(e, e - 1) * h(e - 1, e);
        double p = (h(e - 1, e - 1) - h(e, e)) / 2.0;
        double q = p * p + w;
        double z = std::sqrt(std::fabs(q));
        h(e, e) += exshift;
        h(e - 1, e - 1) += exshift;
        double x = h(e, e);
        if (q >= 0.0) { // a real pair
            z = p >= 0.0 ? p + z : p - z;
            wr[e - 1] = x + z;
            wr[e] = wr[e - 1];
            if (z != 0.0)
                wr[e] = x - w / z;
            wi[e - 1] = 0.0;
            wi[e] = 0.0;
            x = h(e, e - 1);
            const double s = std::fabs(x) + std::fabs(z);
            p = x / s;
            q = z / s;
            const double r = std::sqrt(p * p + q * q);
            p /= r;
            q /= r;
            for (int j = e - 1; j < n; ++j) {
                z = h(e - 1, j);
                h(e - 1, j) = q * z + p * h(e, j);
                h(e, j) = q * h(e, j) - p * z;
            }
            for (int i = 0; i <= e; ++i) {
                z = h(i, e - 1);
                h(i, e - 1) = q * z + p * h(i, e);
                h(i, e) = q * h(i, e) - p * z;
            }
            for (int i = 0; i < n; ++i) {
                z = v(i, e - 1);
                v(i, e - 1) = q * z + p * v(i, e);
                v(i, e) = q * v(i, e) - p * z;
            }
        } else { // a complex pair, positive imaginary part first
            wr[e - 1] = x + p;
            wr[e] = x + p;
            wi[e - 1] = z;
            wi[e] = -z;
        }
    }

    // The shift for the active block ending at e; at the 10th and 20th
    // iteration an exceptional one, folded into exshift.
    QrShift chooseShift(int l, int e, int iterations)
    {
        QrShift shift{h(e, e), 0.0, 0.0};
        if (l < e) {
            shift.y = h(e - 1, e - 1);
            shift.w = h(e, e - 1) * h(e - 1, e);
        }
        if (iterations == 10 || iterations == 20) { // exceptional shift
            exshift += shift.x;
            for (int i = 0; i <= e; ++i)
                h(i, i) -= shift.x;
            const double s = std::fabs(h(e, e - 1)) + std::fabs(h(e - 1, e - 2));
            shift.x = 0.75 * s;
            shift.y = shift.x;
            shift.w = -0.4375 * s * s;
        }
        return shift;
    }

    // The row m >= l from which the step starts: the last one above two
    // consecutive small subdiagonal elements.
    QrStart findStart(int l, int e, const QrShift& shift) const
    {
        const double x = shift.x, y = shift.y, w = shift.w;
        double p = 0.0, q = 0.0, r = 0.0;
        int m = e - 2;
        while (m >= l) {
            const double z = h(m, m);
            r = x - z;
            double s = y - z;
            p = (r * s - w) / h(m + 1, m) + h(m, m + 1);
            q = h(m + 1, m + 1) - z - r - s;
            r = h(m + 2, m + 1);
            s = std::fabs(p) + std::fabs(q) + std::fabs(r);
            p /= s;
            q /= s;
            r /= s;
            if (m == l)
                break;
            if (std::fabs(h(m, m - 1)) * (std::fabs(q) + std::fabs(r)) <=
                tolerance * (std::fabs(p) * (std::fabs(h(m - 1, m - 1)) + std::fabs(z) + std::fabs(h(m + 1, m + 1)))))
                break;
            --m;
        }
        return {m, p, q, r};
    }

    // Double QR step on rows l .. e and columns m .. e.
    void doubleQrStep(int l, int e, const QrStart& start) const
    {
        const int m = start.m;
        double p = start.p, q = start.q, r = start.r;
        double x = 0.0, y = 0.0, z = 0.0;
        for (int i = m + 2; i <= e; ++i) {
            h(i, i - 2) = 0.0;
            if (i > m + 2)
                h(i, i - 3) = 0.0;
        }
        for (int k = m; k <= e - 1; ++k) {
            const bool notLast = k != e - 1;
            if (k != m) {
                p = h(k, k - 1);
                q = h(k + 1, k - 1);
                r = notLast ? h(k + 2, k - 1) : 0.0;
                x = std::fabs(p) + std::fabs(q) + std::fabs(r);
                if (x == 0.0)
                    continue;
                p /= x;
                q /= x;
                r /= x;
            }
            double s = std::sqrt(p * p + q * q + r * r);
            if (p < 0.0)
                s = -s;
            if (s == 0.0)
                continue;
            if (k != m)
                h(k, k - 1) = -s * x;
            else if (l != m)
                h(k, k - 1) = -h(k, k - 1);
            p += s;
            x = p / s;
            y = q / s;
            z = r / s;
            q /= p;
            r /= p;
            for (int j = k; j < n; ++j) {
                p = h(k, j) + q * h(k + 1, j);
                if (notLast) {
                    p += r * h(k + 2, j);
                    h(k + 2, j) -= p * z;
                }
                h(k, j) -= p * x;
                h(k + 1, j) -= p * y;
            }
            const int lastRow = std::min(e, k + 3);
            for (int i = 0; i <= lastRow; ++i) {
                p = x * h(i, k) + y * h(i, k + 1);
                if (notLast) {
                    p += z * h(i, k + 2);
                    h(i, k + 2) -= p * r;
                }
                h(i, k) -= p;
                h(i, k + 1) -= p * q;
            }
            for (int i = 0; i < n; ++i) {
                p = x * v(i, k) + y * v(i, k + 1);
                if (notLast) {
                    p += z * v(i, k + 2);
                    v(i, k + 2) -= p * r;
                }
                v(i, k) -= p;
                v(i, k + 1) -= p * q;
            }
        }
    }

    // Reduces the matrix to quasi-triangular form, every eigenvalue in wr,
    // wi. False when one does not converge.
    bool iterate(double* wr, double* wi)
    {
        int e = n - 1; // the eigenvalue being found
        int iterations = 0;
        while (e >= 0) {
            const int l = findSplit(e);
            if (l == e) { // one real root
                acceptOneRoot(e, wr, wi);
                --e;
                iterations = 0;
                continue;
            }
            if (l == e - 1) { // two roots
                acceptTwoRoots(e, wr, wi);
                e -= 2;
                iterations = 0;
                continue;
            }
            if (iterations == kEigenIterationsPerValue)
                return false;
            const QrShift shift = chooseShift(l, e, iterations);
            ++iterations;
            doubleQrStep(l, e, findStart(l, e, shift));
        }
        return true;
    }

    // Back substitution for the real eigenvalue at e: its vector of the
    // quasi-triangular form in column e.
    void solveRealVector(int e, const double* wr, const double* wi) const
    {
        const double p = wr[e];
        double r = 0.0, s = 0.0, z = 0.0;
        int l = e;
        h(e, e) = 1.0;
        for (int i = e - 1; i >= 0; --i) {
            const double w = h(i, i) - p;
            r = 0.0;
            for (int j = l; j <= e; ++j)
                r += h(i, j) * h(j, e);
            if (wi[i] < 0.0) {
                z = w;
                s = r;
                continue;
            }
            l = i;
            if (wi[i] == 0.0) {
                h(i, e) = w != 0.0 ? -r / w : -r / (tolerance * norm);
            } else {
                const double x = h(i, i + 1);
                const double y = h(i + 1, i);
                const double q = (wr[i] - p) * (wr[i] - p) + wi[i] * wi[i];
                const double t = (x * s - z * r) / q;
                h(i, e) = t;
                h(i + 1, e) = std::fabs(x) > std::fabs(z) ? (-r - w * t) / x : (-s - y * t) / z;
            }
            const double t = std::fabs(h(i, e));
            if ((tolerance * t) * t > 1.0) {
                for (int j = i; j <= e; ++j)
                    h(j, e) /= t;
            }
        }
    }

    // Back substitution for the complex pair ending at e (negative imaginary
    // part): real part in column e - 1, imaginary in e.
    void solveComplexVector(int e, const double* wr, const double* wi) const
    {
        const double p = wr[e];
        const double q = wi[e];
        double r = 0.0, s = 0.0, z = 0.0;
        int l = e - 1;
        if (std::fabs(h(e, e - 1)) > std::fabs(h(e - 1, e))) {
            h(e - 1, e - 1) = q / h(e, e - 1);
            h(e - 1, e) = -(h(e, e) - p) / h(e, e - 1);
        } else {
            complexDivide(0.0, -h(e - 1, e), h(e - 1, e - 1) - p, q, h(e - 1, e - 1), h(e - 1, e));
        }
        h(e, e - 1) = 0.0;
        h(e, e) = 1.0;
        for (int i = e - 2; i >= 0; --i) {
            double ra = 0.0, sa = 0.0;
            for (int j = l; j <= e; ++j) {
                ra += h(i, j) * h(j, e - 1);
                sa += h(i, j) * h(j, e);
            }
            const double w = h(i, i) - p;
            if (wi[i] < 0.0) {
                z = w;
                r = ra;
                s = sa;
                continue;
            }
            l = i;
            if (wi[i] == 0.0) {
                complexDivide(-ra, -sa, w, q, h(i, e - 1), h(i, e));
            } else {
                const double x = h(i, i + 1);
                const double y = h(i + 1, i);
                double vr = (wr[i] - p) * (wr[i] - p) + wi[i] * wi[i] - q * q;
                const double vi = (wr[i] - p) * 2.0 * q;
                if (vr == 0.0 && vi == 0.0)
                    vr = tolerance * norm * (std::fabs(w) + std::fabs(q) + std::fabs(x) + std::fabs(y) + std::fabs(z));
                complexDivide(x * r - z * ra + q * sa, x * s - z * sa - q * ra, vr, vi, h(i, e - 1), h(i, e));
                if (std::fabs(x) > std::fabs(z) + std::fabs(q)) {
                    h(i + 1, e - 1) = (-ra - w * h(i, e - 1) + q * h(i, e)) / x;
                    h(i + 1, e) = (-sa - w * h(i, e) - q * h(i, e - 1)) / x;
                } else {
                    complexDivide(-r - y * h(i, e - 1), -s - y * h(i, e), z, q, h(i + 1, e - 1), h(i + 1, e));
                }
            }
            const double t = std::max(std::fabs(h(i, e - 1)), std::fabs(h(i, e)));
            if ((tolerance * t) * t > 1.0) {
                for (int j = i; j <= e; ++j) {
                    h(j, e - 1) /= t;
                    h(j, e) /= t;
                }
            }
        }
    }

    // Multiplies the vectors of the quasi-triangular form into the
    // accumulated transformations: the eigenvectors of the original matrix.
    void transformBack() const
    {
        for (int j = n - 1; j >= 0; --j) {
            for (int i = 0; i < n; ++i) {
                double z = 0.0;
                for (int k = 0; k <= j; ++k)
                    z += v(i, k) * h(k, j);
                v(i, j) = z;
            }
        }
    }
};

} // namespace

bool hessenbergEigenvectors(double* matrix, double* vectorRows, double* wr, double* wi, int n, double tolerance)
{
    if (n < 1)
        return false;
    // A NaN or an infinity never lets a subdiagonal element fall below the
    // tolerance: refuse it before iterating.
    const long size = static_cast<long>(n) * n;
    if (!allFinite(matrix, size) || !allFinite(vectorRows, size))
        return false;

    HessenbergQr qr{Square{matrix, n}, vectorRows, n, tolerance};
    qr.computeNorm();
    if (!qr.iterate(wr, wi))
        return false;
    if (qr.norm == 0.0)
        return true; // the zero matrix: every eigenvalue 0, the vectors as accumulated

    for (int e = n - 1; e >= 0; --e) {
        if (wi[e] == 0.0)
            qr.solveRealVector(e, wr, wi);
        else if (wi[e] < 0.0)
            qr.solveComplexVector(e, wr, wi);
    }
    qr.transformBack();
    return true;
}

void unbalanceEigenvectors(double* vectorRows, const double* scale, int n)
{
    for (int row = 0; row < n; ++row)
        for (int i = 0; i < n; ++i)
            vectorRows[static_cast<long>(row) * n + i] *= scale[i];
}

bool realEigenDecomposition(double* a, double* wr, double* wi, double* vectorRows, int n, double* scale, bool normalise)
{
    if (n < 1 || n > kMaxEigenOrder)
        return false;
    const long size = static_cast<long>(n) * n;
    // Balancing an infinite row would scale forever; a NaN is refused too.
    if (!allFinite(a, size))
        return false;
    std::fill(scale, scale + n, 1.0);
    balanceMatrix(a, scale, n);
    std::fill(vectorRows, vectorRows + size, 0.0);
    for (int i = 0; i < n; ++i)
        vectorRows[static_cast<long>(i) * n + i] = 1.0;
    reduceToHessenberg(a, vectorRows, n);
    if (!hessenbergEigenvectors(a, vectorRows, wr, wi, n, kEigenTolerance))
        return false;
    unbalanceEigenvectors(vectorRows, scale, n);
    if (!normalise)
        return true;
    for (int i = 0; i < n; ++i) {
        const bool pair = std::fabs(wi[i]) > kEigenTolerance && i + 1 < n;
        const int count = pair ? 2 * n : n;
        double* row = vectorRows + static_cast<long>(i) * n;
        double sum = 0.0;
        for (int k = 0; k < count; ++k)
            sum += row[k] * row[k];
        if (sum > 0.0) {
            const double length = std::sqrt(sum);
            for (int k = 0; k < count; ++k)
                row[k] /= length;
        }
        if (pair)
            ++i;
    }
    return true;
}

} // namespace vm
