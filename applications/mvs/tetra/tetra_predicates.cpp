// Built with -frounding-math: the filters run in whatever rounding mode the
// caller set (the block passes run under round-down), and the exact
// evaluation switches to round-to-nearest, which the compiler must not move
// operations across.
#include "applications/mvs/tetra/tetra_predicates.h"

#include "applications/core/math/rounding_mode_scope.h"

#include <cfenv>
#include <cmath>

namespace vm {

namespace {

// One unit in the last place of 1.0 halved: the relative rounding error of
// round-to-nearest. The filters allow for directed rounding (twice that per
// operation) with a wide margin.
constexpr double kEpsilon = 1.1102230246251565e-16;
constexpr double kOrientBound = 32.0 * kEpsilon;
constexpr double kInSphereBound = 64.0 * kEpsilon;

// A non-overlapping expansion in increasing magnitude, zero components left
// out. Exact under round-to-nearest.
template <int N>
struct Expansion {
    double e[N];
    int n = 0;

    // Adds b exactly (grow-expansion with zero elimination).
    void add(double b)
    {
        if (b == 0.0)
            return;
        double q = b;
        int k = 0;
        for (int i = 0; i < n; ++i) {
            const double x = q + e[i];
            const double bv = x - q;
            const double av = x - bv;
            const double err = (q - av) + (e[i] - bv);
            q = x;
            if (err != 0.0)
                e[k++] = err;
        }
        if (q != 0.0)
            e[k++] = q;
        n = k;
    }

    void addProduct(double a, double b, double sign)
    {
        const double hi = a * b;
        const double lo = std::fma(a, b, -hi);
        add(sign * lo);
        add(sign * hi);
    }

    int sign() const
    {
        if (n == 0)
            return 0;
        return e[n - 1] > 0.0 ? 1 : (e[n - 1] < 0.0 ? -1 : 0);
    }
};

int signOf(double v) { return v > 0.0 ? 1 : (v < 0.0 ? -1 : 0); }

// Permutations of n elements with their signs, by Heap's algorithm.
struct Permutations {
    int count = 0;
    signed char perm[120][5];
    signed char parity[120];

    explicit Permutations(int n)
    {
        signed char p[5] = {0, 1, 2, 3, 4};
        int c[5] = {0, 0, 0, 0, 0};
        int sign = 1;
        auto emit = [&] {
            for (int i = 0; i < 5; ++i)
                perm[count][i] = p[i];
            parity[count] = static_cast<signed char>(sign);
            ++count;
        };
        emit();
        int i = 1;
        while (i < n) {
            if (c[i] < i) {
                const int j = (i % 2 == 0) ? 0 : c[i];
                const signed char t = p[j];
                p[j] = p[i];
                p[i] = t;
                sign = -sign;
                emit();
                ++c[i];
                i = 1;
            } else {
                c[i] = 0;
                ++i;
            }
        }
    }
};

const Permutations& permutations4()
{
    static const Permutations p(4);
    return p;
}

const Permutations& permutations5()
{
    static const Permutations p(5);
    return p;
}

int orientExact(const float* const rows[4])
{
    RoundingModeScope nearest(FE_TONEAREST);
    const Permutations& perms = permutations4();
    Expansion<64> sum;
    for (int k = 0; k < perms.count; ++k) {
        double f[3];
        int m = 0;
        for (int r = 0; r < 4; ++r) {
            const int col = perms.perm[k][r];
            if (col < 3)
                f[m++] = double(rows[r][col]);
        }
        // A product of two floats is exact in double.
        sum.addProduct(f[0] * f[1], f[2], double(perms.parity[k]));
    }
    return sum.sign();
}

// The sign of det [x y z (x^2 + y^2 + z^2) 1] over the rows a, b, c, d, p.
int liftedExact(const float* const rows[5])
{
    RoundingModeScope nearest(FE_TONEAREST);
    const Permutations& perms = permutations5();
    Expansion<1600> sum;
    for (int k = 0; k < perms.count; ++k) {
        double f[3];
        int m = 0;
        int liftRow = 0;
        for (int r = 0; r < 5; ++r) {
            const int col = perms.perm[k][r];
            if (col < 3)
                f[m++] = double(rows[r][col]);
            else if (col == 3)
                liftRow = r;
        }
        const double sign = double(perms.parity[k]);
        const double q = f[0] * f[1];
        const double hi = q * f[2];
        const double lo = std::fma(q, f[2], -hi);
        for (int axis = 0; axis < 3; ++axis) {
            const double c = double(rows[liftRow][axis]);
            const double w = c * c;
            sum.addProduct(hi, w, sign);
            sum.addProduct(lo, w, sign);
        }
    }
    return sum.sign();
}

} // namespace

int orientSign(const float* a, const float* b, const float* c, const float* d)
{
    const double ux = double(a[0]) - double(d[0]), uy = double(a[1]) - double(d[1]), uz = double(a[2]) - double(d[2]);
    const double vx = double(b[0]) - double(d[0]), vy = double(b[1]) - double(d[1]), vz = double(b[2]) - double(d[2]);
    const double wx = double(c[0]) - double(d[0]), wy = double(c[1]) - double(d[1]), wz = double(c[2]) - double(d[2]);
    const double p1 = uy * vz, p2 = uz * vy, p3 = uz * vx, p4 = ux * vz, p5 = ux * vy, p6 = uy * vx;
    const double det = (p1 - p2) * wx + (p3 - p4) * wy + (p5 - p6) * wz;
    const double permanent = (std::fabs(p1) + std::fabs(p2)) * std::fabs(wx) +
                             (std::fabs(p3) + std::fabs(p4)) * std::fabs(wy) +
                             (std::fabs(p5) + std::fabs(p6)) * std::fabs(wz);
    if (permanent == 0.0)
        return 0;
    if (std::fabs(det) > kOrientBound * permanent)
        return signOf(det);
    const float* const rows[4] = {a, b, c, d};
    return orientExact(rows);
}

int inSphereSign(const float* a, const float* b, const float* c, const float* d, const float* p)
{
    double r[4][3];
    const float* const v[4] = {a, b, c, d};
    double lift[4];
    for (int i = 0; i < 4; ++i) {
        for (int k = 0; k < 3; ++k)
            r[i][k] = double(v[i][k]) - double(p[k]);
        lift[i] = r[i][0] * r[i][0] + r[i][1] * r[i][1] + r[i][2] * r[i][2];
    }
    // det [r_i, |r_i|^2] along the lift column; each minor a triple product
    // of the other three rows in order.
    double det = 0.0, permanent = 0.0;
    for (int i = 0; i < 4; ++i) {
        const double* s[3];
        int m = 0;
        for (int j = 0; j < 4; ++j)
            if (j != i)
                s[m++] = r[j];
        const double c0 = s[1][1] * s[2][2], c1 = s[1][2] * s[2][1];
        const double c2 = s[1][2] * s[2][0], c3 = s[1][0] * s[2][2];
        const double c4 = s[1][0] * s[2][1], c5 = s[1][1] * s[2][0];
        const double minor = s[0][0] * (c0 - c1) + s[0][1] * (c2 - c3) + s[0][2] * (c4 - c5);
        const double minorPermanent = std::fabs(s[0][0]) * (std::fabs(c0) + std::fabs(c1)) +
                                      std::fabs(s[0][1]) * (std::fabs(c2) + std::fabs(c3)) +
                                      std::fabs(s[0][2]) * (std::fabs(c4) + std::fabs(c5));
        const double term = lift[i] * minor;
        det += (i % 2 == 0) ? -term : term;
        permanent += lift[i] * minorPermanent;
    }
    if (permanent == 0.0)
        return 0;
    if (std::fabs(det) > kInSphereBound * permanent)
        return -signOf(det);
    const float* const rows[5] = {a, b, c, d, p};
    return -liftedExact(rows);
}

float orientSingle(const float* a, const float* b, const float* c, const float* d)
{
    const float ux = a[0] - d[0], uy = a[1] - d[1], uz = a[2] - d[2];
    const float vx = b[0] - d[0], vy = b[1] - d[1], vz = b[2] - d[2];
    const float wx = c[0] - d[0], wy = c[1] - d[1], wz = c[2] - d[2];
    return (uy * vz - uz * vy) * wx + (uz * vx - ux * vz) * wy + (ux * vy - uy * vx) * wz;
}

} // namespace vm
