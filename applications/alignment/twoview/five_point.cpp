#include "applications/alignment/twoview/five_point.h"

#include "applications/numerics/sturm_roots.h"

#include <array>
#include <cmath>
#include <utility>

namespace vm {

namespace {

constexpr double kDependentSq = 1e-17;    // squared norms of epipolar rows and null vectors
constexpr double kReductionSq = 1e-34;    // squared entries in the Gauss-Jordan reduction
constexpr double kCompanionPivot = 1e-15; // Danilevsky pivots
constexpr double kSystemPivot = 1e-17;    // the 5 x 6 system in y and z

// Column of the coefficient matrix for the monomial x^a y^b z^c (a + b + c
// <= 3), graded reverse lexicographic with x > y > z.
constexpr int monomialColumn(int a, int b, int c)
{
    constexpr int exps[20][3] = {{3, 0, 0}, {2, 1, 0}, {1, 2, 0}, {0, 3, 0}, {2, 0, 1}, {1, 1, 1}, {0, 2, 1},
                                 {1, 0, 2}, {0, 1, 2}, {0, 0, 3}, {2, 0, 0}, {1, 1, 0}, {0, 2, 0}, {1, 0, 1},
                                 {0, 1, 1}, {0, 0, 2}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0}};
    for (int k = 0; k < 20; ++k)
        if (exps[k][0] == a && exps[k][1] == b && exps[k][2] == c)
            return k;
    return -1;
}

// Column for the product of basis variables p, q, r (0 = x, 1 = y, 2 = z,
// 3 = the constant of W), for all 64 ordered choices.
constexpr std::array<int, 64> kTripleColumn = [] {
    std::array<int, 64> out{};
    for (int t = 0; t < 64; ++t) {
        int e[4] = {0, 0, 0, 0};
        ++e[t / 16];
        ++e[(t / 4) % 4];
        ++e[t % 4];
        out[t] = monomialColumn(e[0], e[1], e[2]);
    }
    return out;
}();
static_assert(kTripleColumn[0] == 0 && kTripleColumn[63] == 19 && kTripleColumn[1 * 16 + 2 * 4 + 3] == 14);

// Products in float, widened.
void buildEpipolarRows(const PointCorrespondence* five, double rows[5][9])
{
    for (int k = 0; k < 5; ++k) {
        const float a[3] = {five[k].x1, five[k].y1, five[k].w1};
        const float b[3] = {five[k].x2, five[k].y2, five[k].w2};
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                rows[k][i * 3 + j] = double(b[i] * a[j]);
    }
}

// Modified Gram-Schmidt on the rows, then the complement from the unit
// vectors; basis[0..3] = X, Y, Z, W of unit norm. False for a dependent row
// or a null space that does not yield four vectors (non-finite rows).
bool epipolarNullSpace(double rows[5][9], double basis[4][9])
{
    double inverseSq[9]; // of rows 0..4, then of accepted null vectors
    double* vectors[9];
    for (int k = 0; k < 5; ++k) {
        double* row = rows[k];
        for (int p = 0; p < k; ++p) {
            double dot = 0.0;
            for (int i = 0; i < 9; ++i)
                dot += row[i] * vectors[p][i];
            const double c = dot * inverseSq[p];
            for (int i = 0; i < 9; ++i)
                row[i] -= c * vectors[p][i];
        }
        double sq = 0.0;
        for (int i = 0; i < 9; ++i)
            sq += row[i] * row[i];
        if (k > 0 && sq < kDependentSq)
            return false;
        // Also a zero or non-finite first row: nothing finite can follow.
        if (!(sq > 0.0) || !std::isfinite(sq))
            return false;
        inverseSq[k] = 1.0 / sq;
        vectors[k] = row;
    }
    int accepted = 0;
    for (int e = 0; e < 9 && accepted < 4; ++e) {
        double* v = basis[accepted];
        for (int i = 0; i < 9; ++i)
            v[i] = (i == e) ? 1.0 : 0.0;
        for (int p = 0; p < 5 + accepted; ++p) {
            const double c = vectors[p][e] * inverseSq[p];
            for (int i = 0; i < 9; ++i)
                v[i] -= c * vectors[p][i];
        }
        double sq = 0.0;
        for (int i = 0; i < 9; ++i)
            sq += v[i] * v[i];
        if (sq >= kDependentSq) {
            inverseSq[5 + accepted] = 1.0 / sq;
            vectors[5 + accepted] = v;
            ++accepted;
        }
    }
    if (accepted < 4)
        return false;
    for (int b = 0; b < 4; ++b) {
        double sq = 0.0;
        for (double x : basis[b])
            sq += x * x;
        const double inv = 1.0 / std::sqrt(sq);
        for (double& x : basis[b])
            x *= inv;
    }
    return true;
}

double determinantOfRows(const double* r0, const double* r1, const double* r2)
{
    return r0[0] * (r1[1] * r2[2] - r1[2] * r2[1]) - r0[1] * (r1[0] * r2[2] - r1[2] * r2[0]) +
           r0[2] * (r1[0] * r2[1] - r1[1] * r2[0]);
}

// C (10 x 20): rows 0-8 the entries of T(E) column by column, row 9 det E.
void buildFivePointCoefficients(const double basis[4][9], double c[10][20])
{
    Matrix3 m[4];
    for (int v = 0; v < 4; ++v)
        for (int i = 0; i < 9; ++i)
            m[v].m[i] = basis[v][i];
    Matrix3 pq[4][4];
    double trace[4][4];
    for (int p = 0; p < 4; ++p)
        for (int q = 0; q < 4; ++q) {
            multiplyMatrix3Transposed(m[p], m[q], pq[p][q]);
            trace[p][q] = pq[p][q].m[0] + pq[p][q].m[4] + pq[p][q].m[8];
        }
    for (int r = 0; r < 10; ++r)
        for (int k = 0; k < 20; ++k)
            c[r][k] = 0.0;
    for (int p = 0; p < 4; ++p)
        for (int q = 0; q < 4; ++q)
            for (int r = 0; r < 4; ++r) {
                const int col = kTripleColumn[p * 16 + q * 4 + r];
                Matrix3 product;
                multiplyMatrix3(pq[p][q], m[r], product);
                for (int i = 0; i < 3; ++i)
                    for (int j = 0; j < 3; ++j)
                        c[j * 3 + i][col] += 2.0 * product.m[i * 3 + j] - trace[p][q] * m[r].m[i * 3 + j];
                c[9][col] += determinantOfRows(m[p].m, m[q].m + 3, m[r].m + 6);
            }
}

// Gauss-Jordan with partial back-elimination of the rows whose leading
// monomials the action matrix and the per-root system read.
void reduceFivePointSystem(double c[10][20])
{
    constexpr int backRows[] = {0, 1, 2, 4, 5, 7, 11};
    int j = 0;
    for (int k = 0; k < 20 && j < 10; ++k) {
        int best = j;
        double bestSq = c[j][k] * c[j][k];
        for (int r = j + 1; r < 10; ++r)
            if (c[r][k] * c[r][k] > bestSq) {
                best = r;
                bestSq = c[r][k] * c[r][k];
            }
        if (!(bestSq >= kReductionSq))
            continue;
        if (best != j)
            for (int col = k; col < 20; ++col)
                std::swap(c[j][col], c[best][col]);
        const double inv = 1.0 / c[j][k];
        for (int col = k; col < 20; ++col)
            c[j][col] *= inv;
        for (int r = j + 1; r < 10; ++r) {
            const double f = c[r][k];
            if (f * f > kReductionSq) {
                for (int col = k; col < 20; ++col)
                    c[r][col] -= f * c[j][col];
                c[r][k] = 0.0;
            }
        }
        for (int b = 0; backRows[b] != 11 && backRows[b] < j; ++b) {
            const int r = backRows[b];
            const double f = c[r][k];
            for (int col = k; col < 20; ++col)
                c[r][col] -= f * c[j][col];
            c[r][k] = 0.0;
        }
        ++j;
    }
}

// Basis 1, x, x², z, z², yz, xz, y², xy, y: the column of C for b_r.
constexpr int kBasisColumn[10] = {19, 16, 10, 18, 15, 14, 13, 12, 11, 17};

void buildActionMatrix(const double c[10][20], double m[100])
{
    for (int i = 0; i < 100; ++i)
        m[i] = 0.0;
    m[1 * 10 + 0] = 1.0;
    m[2 * 10 + 1] = 1.0;
    m[6 * 10 + 3] = 1.0;
    m[8 * 10 + 9] = 1.0;
    constexpr int fromRow[][2] = {{2, 0}, {4, 7}, {5, 5}, {6, 4}, {7, 2}, {8, 1}}; // column, reduced row
    for (const auto& pair : fromRow)
        for (int r = 0; r < 10; ++r)
            m[r * 10 + pair[0]] = -c[pair[1]][kBasisColumn[r]];
}

void swapRowsAndColumns(double m[100], int a, int b)
{
    for (int c = 0; c < 10; ++c)
        std::swap(m[a * 10 + c], m[b * 10 + c]);
    for (int r = 0; r < 10; ++r)
        std::swap(m[r * 10 + a], m[r * 10 + b]);
}

// Forward elimination with row pivoting; pivots are not normalised.
void eliminateForward5x6(double s[5][6])
{
    int row = 0;
    for (int col = 0; col < 6 && row < 5; ++col) {
        int best = row;
        double bestAbs = std::fabs(s[row][col]);
        for (int r = row + 1; r < 5; ++r)
            if (std::fabs(s[r][col]) > bestAbs) {
                best = r;
                bestAbs = std::fabs(s[r][col]);
            }
        if (!(bestAbs >= kSystemPivot))
            continue;
        if (best != row)
            for (int k = col; k < 6; ++k)
                std::swap(s[row][k], s[best][k]);
        for (int r = row + 1; r < 5; ++r) {
            if (std::fabs(s[r][col]) > kSystemPivot) {
                const double f = s[r][col] / s[row][col];
                for (int k = col + 1; k < 6; ++k)
                    s[r][k] -= f * s[row][k];
                s[r][col] = 0.0;
            }
        }
        ++row;
    }
}

// The reduced row `row` with x fixed, as coefficients of y², yz, z², y, z, 1;
// the leading monomial x^a y^b z^c adds its x power to the matching entry.
void systemRow(const double* c, double x, int a, int b, int cz, double out[6])
{
    out[0] = c[12];
    out[1] = c[14];
    out[2] = c[15];
    out[3] = x * c[11] + c[17];
    out[4] = x * c[13] + c[18];
    out[5] = x * x * c[10] + x * c[16] + c[19];
    const double lead = a == 3 ? x * x * x : a == 2 ? x * x : a == 1 ? x : 1.0;
    const int slot = (b == 2) ? 0 : (b == 1 && cz == 1) ? 1 : (b == 1) ? 3 : (cz == 1) ? 4 : 5;
    out[slot] += lead;
}

} // namespace

namespace detail {

bool characteristicPolynomial10(double m[100], double p[11])
{
    for (int i = 0; i < 9; ++i) {
        double pivot = m[(i + 1) * 10 + i];
        if (!(std::fabs(pivot) >= kCompanionPivot)) {
            int t = i + 2;
            while (t < 10 && m[t * 10 + i] == 0.0)
                ++t;
            // No usable pivot: the matrix splits, and dividing by a tiny
            // pivot would only produce a meaningless polynomial.
            if (t == 10 || !(std::fabs(m[t * 10 + i]) >= kCompanionPivot))
                return false;
            swapRowsAndColumns(m, i + 1, t);
            pivot = m[(i + 1) * 10 + i];
        }
        double column[10];
        for (int r = 0; r < 10; ++r)
            column[r] = m[r * 10 + i];
        double* pivotRow = m + (i + 1) * 10;
        for (int c = i + 1; c < 10; ++c)
            pivotRow[c] /= pivot;
        for (int r = 0; r < 10; ++r) {
            if (r == i + 1)
                continue;
            const double f = m[r * 10 + i];
            for (int c = i + 1; c < 10; ++c)
                m[r * 10 + c] -= f * pivotRow[c];
        }
        for (int r = 0; r < 10; ++r)
            m[r * 10 + i] = (r == i + 1) ? 1.0 : 0.0;
        double next[10];
        for (int r = 0; r < 10; ++r) {
            double sum = 0.0;
            for (int c = 0; c < 10; ++c)
                sum += m[r * 10 + c] * column[c];
            next[r] = sum;
        }
        for (int r = 0; r < 10; ++r)
            m[r * 10 + i + 1] = next[r];
    }
    for (int j = 0; j < 10; ++j)
        p[j] = -m[j * 10 + 9];
    p[10] = 1.0;
    return true;
}

} // namespace detail

namespace detail {

bool prepareFivePointSystem(const PointCorrespondence* five, FivePointSystem& system)
{
    double rows[5][9];
    buildEpipolarRows(five, rows);
    if (!epipolarNullSpace(rows, system.basis))
        return false;
    buildFivePointCoefficients(system.basis, system.reduced);
    reduceFivePointSystem(system.reduced);
    return true;
}

bool fivePointSolutionAtRoot(const FivePointSystem& system, double x, Matrix3& e)
{
    // Leading monomials of the reduced rows 0, 1, 2, 4, 5 as exponents.
    constexpr int leads[5][4] = {{0, 3, 0, 0}, {1, 2, 1, 0}, {2, 1, 2, 0}, {4, 2, 0, 1}, {5, 1, 1, 1}};
    double s[5][6];
    for (int r = 0; r < 5; ++r)
        systemRow(system.reduced[leads[r][0]], x, leads[r][1], leads[r][2], leads[r][3], s[r]);
    eliminateForward5x6(s);
    if (s[4][4] == 0.0 || s[3][3] == 0.0)
        return false;
    const double z = -s[4][5] / s[4][4];
    const double y = -(s[3][4] * z + s[3][5]) / s[3][3];
    const double(&basis)[4][9] = system.basis;
    for (int i = 0; i < 9; ++i)
        e.m[i] = x * basis[0][i] + y * basis[1][i] + z * basis[2][i] + basis[3][i];
    // A tiny last pivot or a huge root overflows: no solution rather than a
    // hypothesis that a NaN score could never remove.
    return isUsableModel(e);
}

} // namespace detail

std::uint32_t solveFivePoint(const PointCorrespondence* five, Matrix3 solutions[10])
{
    detail::FivePointSystem system;
    if (!detail::prepareFivePointSystem(five, system))
        return 0;
    double action[100];
    buildActionMatrix(system.reduced, action);
    double poly[11];
    if (!detail::characteristicPolynomial10(action, poly))
        return 0;
    double roots[10];
    double workspace[sturmWorkspaceSize(10)];
    const std::uint32_t rootCount = isolateRealRoots(poly, 10, nullptr, nullptr, roots, workspace, 32);
    std::uint32_t written = 0;
    for (std::uint32_t k = 0; k < rootCount && written < 10; ++k)
        if (detail::fivePointSolutionAtRoot(system, roots[k], solutions[written]))
            ++written;
    return written;
}

std::uint32_t solveFivePointScaled(const CameraPairPrior& prior, const PointCorrespondence* five,
                                   TwoViewEstimate* records)
{
    const float fa = float(prior.intrinsicsA.focal);
    const float fb = float(prior.intrinsicsB.focal);
    PointCorrespondence scaled[5];
    for (int k = 0; k < 5; ++k) {
        scaled[k] = five[k];
        scaled[k].w1 = five[k].w1 * fa;
        scaled[k].w2 = five[k].w2 * fb;
    }
    Matrix3 solutions[10];
    const std::uint32_t count = solveFivePoint(scaled, solutions);
    const double t[3] = {1.0, 1.0, prior.intrinsicsA.focal};
    const double s[3] = {1.0, 1.0, prior.intrinsicsB.focal};
    std::uint32_t written = 0;
    for (std::uint32_t k = 0; k < count; ++k) {
        Matrix3 f;
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                f.m[i * 3 + j] = solutions[k].m[i * 3 + j] * s[i] * t[j];
        // Huge focal lengths can overflow the rescaling.
        if (isUsableModel(f))
            records[written++].model = f;
    }
    return written;
}

} // namespace vm
