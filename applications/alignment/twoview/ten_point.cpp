/*
 * Solves for a fundamental matrix and one distortion parameter per image from ten correspondences.
 * The correspondences fill a 10 x 16 system, which is reduced in place. The right-hand block of
 * the result gives a 4 x 4 matrix of polynomials in λa. The real roots of its determinant are the
 * candidates for λa; for each one λb comes from that same matrix and F from the reduced system.
 * The reduced system and the resultant must therefore both stay unchanged until the last root is
 * handled.
 */
#include "applications/alignment/twoview/ten_point.h"

#include "applications/core/math/matrix.h"
#include "applications/numerics/sturm_roots.h"

#include <cstring>

namespace vm {

namespace {

constexpr int kRows = 10;
// After a successful reduction columns 0 to 9 hold the identity and columns 10 to 15 the
// coefficients of the six monomials that contain the two free entries of F.
constexpr int kColumns = 16;
constexpr int kMaxDegree = 10;

// A polynomial in λa of degree at most 10, c[k] the coefficient of λa^k.
struct Poly {
    double c[kMaxDegree + 1] = {};
};

Poly operator+(const Poly& a, const Poly& b)
{
    Poly r;
    for (int i = 0; i <= kMaxDegree; ++i)
        r.c[i] = a.c[i] + b.c[i];
    return r;
}

Poly operator-(const Poly& a, const Poly& b)
{
    Poly r;
    for (int i = 0; i <= kMaxDegree; ++i)
        r.c[i] = a.c[i] - b.c[i];
    return r;
}

// Products never exceed degree 10 here: the factors' degrees are bounded by
// construction (3 + 3 + 2 + 2 for the largest term of the determinant).
Poly operator*(const Poly& a, const Poly& b)
{
    Poly r;
    for (int i = 0; i <= kMaxDegree; ++i) {
        // Most factors have low degree, so many coefficients are zero and their rows of products
        // can be skipped. The bound on i + j keeps the index inside r.c; a term above degree 10
        // would be dropped without notice.
        if (a.c[i] == 0.0)
            continue;
        for (int j = 0; i + j <= kMaxDegree; ++j)
            r.c[i + j] += a.c[i] * b.c[j];
    }
    return r;
}

Poly poly(double c0, double c1 = 0.0, double c2 = 0.0)
{
    Poly r;
    r.c[0] = c0;
    r.c[1] = c1;
    r.c[2] = c2;
    return r;
}

double evaluate(const Poly& p, double x)
{
    // Horner's scheme, from the highest coefficient down.
    double v = 0.0;
    for (int i = kMaxDegree; i >= 0; --i)
        v = v * x + p.c[i];
    return v;
}

Poly det3(const Poly m[3][3])
{
    return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
           m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
}

// Determinant of a 4 x 4 polynomial matrix by expansion along the first row.
Poly det4(const Poly m[4][4])
{
    Poly result;
    for (int col = 0; col < 4; ++col) {
        Poly minor[3][3];
        for (int r = 1; r < 4; ++r) {
            int k = 0;
            for (int c = 0; c < 4; ++c)
                if (c != col)
                    minor[r - 1][k++] = m[r][c];
        }
        const Poly term = m[0][col] * det3(minor);
        result = (col % 2 == 0) ? result + term : result - term;
    }
    return result;
}

} // namespace

bool reduceTenPointSystem(double* a, double tolerance)
{
    const double toleranceSq = tolerance * tolerance;
    int j = 0;
    bool leading = true;
    // l walks the columns while j counts the pivots found so far and is also the row that takes
    // the next one.
    for (int l = 0; l < kColumns && j < kRows; ++l) {
        int pivot = j;
        double largest = a[j * kColumns + l] * a[j * kColumns + l];
        for (int r = j + 1; r < kRows; ++r) {
            const double v = a[r * kColumns + l] * a[r * kColumns + l];
            if (v > largest) {
                largest = v;
                pivot = r;
            }
        }
        // A column without a usable pivot is passed over and j stays. If column 3 fails, the next
        // pivot sits in row 3 but column 4, so l != j and the result is false even when ten pivots
        // are found later.
        if (largest < toleranceSq)
            continue;
        if (l != j)
            leading = false;
        if (pivot != j)
            for (int c = l; c < kColumns; ++c) {
                const double swap = a[j * kColumns + c];
                a[j * kColumns + c] = a[pivot * kColumns + c];
                a[pivot * kColumns + c] = swap;
            }
        const double scale = 1.0 / a[j * kColumns + l];
        for (int c = l; c < kColumns; ++c)
            a[j * kColumns + c] *= scale;
        // Rows above the pivot are cleared as well as those below, so no back substitution is
        // needed afterwards.
        for (int r = 0; r < kRows; ++r) {
            if (r == j)
                continue;
            // The factor is saved first because its own entry is set to exactly zero at the end of
            // the step, not left to rounding.
            const double factor = a[r * kColumns + l];
            if (factor * factor <= toleranceSq)
                continue;
            for (int c = l + 1; c < kColumns; ++c)
                a[r * kColumns + c] -= factor * a[j * kColumns + c];
            a[r * kColumns + l] = 0.0;
        }
        ++j;
    }
    return leading && j == kRows;
}

std::uint32_t realRootsOfDeterminant(const double* coefficients, std::uint32_t degree, double* roots)
{
    // Root isolation expects a non-zero leading coefficient: a degenerate
    // sample can cancel the top terms exactly.
    while (degree > 0 && coefficients[degree] == 0.0)
        --degree;
    if (degree == 0)
        return 0;
    // The workspace is sized for degree 10, so callers must not pass a higher degree.
    double workspace[sturmWorkspaceSize(kMaxDegree)];
    return isolateRealRoots(coefficients, degree, nullptr, nullptr, roots, workspace, 32);
}

namespace {

// The ten rows of the distorted epipolar constraint, one per correspondence.
void fillTenPointSystem(const PointCorrespondence* ten, double m[kRows * kColumns])
{
    for (int i = 0; i < kRows; ++i) {
        // The monomials are formed in single precision and widened only when stored; ra and rb are
        // squared radii.
        const float xa = ten[i].x1, ya = ten[i].y1, xb = ten[i].x2, yb = ten[i].y2;
        const float ra = xa * xa + ya * ya;
        const float rb = xb * xb + yb * yb;
        const float row[kColumns] = {xa * xb, xa * yb, ya * xb, ya * yb, xb * ra, xb, yb * ra, yb,
                                     xa * rb, xa,      ya * rb, ya,      ra * rb, ra, rb,      1.0f};
        for (int c = 0; c < kColumns; ++c)
            m[i * kColumns + c] = double(row[c]);
    }
}

// The reduced system's pencils and the 4 x 4 matrix, in λa, whose
// determinant vanishes at the solutions.
struct DistortionResultant {
    Poly p11, p10, q11, q10, p21, p20, q21, q20;
    Poly matrix[4][4];
};

void buildResultant(const double* m, DistortionResultant& out)
{
    // n(row, j) reads column 10 + j. With g and h the last two entries of F's third row, j = 0 to
    // 5 stand for λb g, g, λa λb h, λa h, λb h and h.
    auto n = [&](int row, int j) { return m[row * kColumns + 10 + j]; };

    // g P_k + h Q_k = 0, as polynomials in λb with coefficients in λa:
    // P1 = p11 λb + p10, Q1 = q11 λb + q10 (rows 4, 5), likewise P2, Q2 (rows
    // 6, 7); P3 = r2 λb² + r1 λb + r0, Q3 = s2 λb² + s1 λb + s0 (rows 8, 9).
    auto pencil = [&](int lo, int hi, Poly& p1, Poly& p0, Poly& q1, Poly& q0) {
        // Reduced row lo gives λa times an entry of F and row hi gives the entry itself, both as
        // negated sums over the free monomials. Row lo minus λa times row hi must vanish, which
        // leaves these coefficients of g and h.
        p1 = poly(-n(lo, 0), n(hi, 0));
        p0 = poly(-n(lo, 1), n(hi, 1));
        q1 = poly(-n(lo, 4), n(hi, 4) - n(lo, 2), n(hi, 2));
        q0 = poly(-n(lo, 5), n(hi, 5) - n(lo, 3), n(hi, 3));
    };
    Poly &p11 = out.p11, &p10 = out.p10, &q11 = out.q11, &q10 = out.q10;
    Poly &p21 = out.p21, &p20 = out.p20, &q21 = out.q21, &q20 = out.q20;
    pencil(4, 5, p11, p10, q11, q10);
    pencil(6, 7, p21, p20, q21, q20);
    // Rows 8 and 9 are related in the same way through λb, hence the quadratic in λb here. Each
    // pair (P, Q) must be orthogonal to the same non-zero (g, h), so every 2 x 2 determinant of
    // two pairs has to vanish.
    const Poly r2 = poly(n(9, 0)), r1 = poly(n(9, 1) - n(8, 0)), r0 = poly(-n(8, 1));
    const Poly s2 = poly(n(9, 4), n(9, 2));
    const Poly s1 = poly(n(9, 5) - n(8, 4), n(9, 3) - n(8, 2));
    const Poly s0 = poly(-n(8, 5), -n(8, 3));

    // E12 = P1 Q2 - P2 Q1 = a2 λb² + a1 λb + a0.
    const Poly a2 = p11 * q21 - p21 * q11;
    const Poly a1 = p11 * q20 + p10 * q21 - p21 * q10 - p20 * q11;
    const Poly a0 = p10 * q20 - p20 * q10;
    // E13 = P1 Q3 - P3 Q1 and E23 = P2 Q3 - P3 Q2, cubic in λb.
    auto cubicInLambdaB = [&](const Poly& pp1, const Poly& pp0, const Poly& qq1, const Poly& qq0, Poly cubic[4]) {
        cubic[3] = pp1 * s2 - r2 * qq1;
        cubic[2] = pp1 * s1 + pp0 * s2 - r2 * qq0 - r1 * qq1;
        cubic[1] = pp1 * s0 + pp0 * s1 - r1 * qq0 - r0 * qq1;
        cubic[0] = pp0 * s0 - r0 * qq0;
    };
    Poly b[4], c[4];
    cubicInLambdaB(p11, p10, q11, q10, b);
    cubicInLambdaB(p21, p20, q21, q20, c);

    const Poly zero;
    // The columns stand for λb³, λb², λb and 1, and the first row is E12 times λb. In λa the E12
    // entries reach degree 3 and the cubics' entries degree 2, which bounds the determinant at
    // degree 10.
    const Poly matrix[4][4] = {
        {a2, a1, a0, zero}, {zero, a2, a1, a0}, {b[3], b[2], b[1], b[0]}, {c[3], c[2], c[1], c[0]}};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            out.matrix[i][j] = matrix[i][j];
}

// λb at a root λa: least squares for (λb³, λb², λb) against the negated
// last column of the matrix there.
double lambdaBAt(const Poly matrix[4][4], double la)
{
    double e[4][4];
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            e[i][j] = evaluate(matrix[i][j], la);
    // Four equations in three unknowns are solved through the normal equations EᵀE x = -Eᵀe, with
    // E the first three columns and e the last.
    Matrix3 normal{};
    Vector3 rhs{0.0, 0.0, 0.0};
    double* r = &rhs.x;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            double sum = 0.0;
            for (int row = 0; row < 4; ++row)
                sum += e[row][i] * e[row][j];
            normal.m[i * 3 + j] = sum;
        }
        double sum = 0.0;
        for (int row = 0; row < 4; ++row)
            sum += e[row][i] * -e[row][3];
        r[i] = sum;
    }
    Vector3 x;
    solveSymmetric3x3(normal, rhs, x);
    // The three powers are treated as independent unknowns, so only the last component is read as
    // λb.
    return x.z;
}

// The fundamental matrix of one solution (λa, λb), back through the reduced
// system.
void fundamentalAt(const double* m, const DistortionResultant& d, double la, double lb, Matrix3& f)
{
    auto n = [&](int row, int j) { return m[row * kColumns + 10 + j]; };
    const double p1 = evaluate(d.p11, la) * lb + evaluate(d.p10, la);
    const double q1 = evaluate(d.q11, la) * lb + evaluate(d.q10, la);
    // (g, h) = (Q1, -P1) satisfies g P1 + h Q1 = 0 by construction; the scale is arbitrary, as F
    // is known only up to scale.
    const double g = q1;
    const double h = -p1;
    double z[kColumns];
    z[10] = lb * g;
    z[11] = g;
    z[12] = la * lb * h;
    z[13] = la * h;
    z[14] = lb * h;
    z[15] = h;
    for (int i = 0; i < 10; ++i) {
        double sum = 0.0;
        for (int j = 0; j < 6; ++j)
            sum += n(i, j) * z[10 + j];
        z[i] = -sum;
    }
    // The pivot monomials are not in F's order: xa yb is column 1 but F's entry (1, 0). Columns 4,
    // 6 and 8 hold entries multiplied by a λ and are left out.
    const double entries[9] = {z[0], z[2], z[5], z[1], z[3], z[7], z[9], g, h};
    std::memcpy(f.m, entries, sizeof entries);
}

} // namespace

std::uint32_t solveFundamentalTwoDistortions(const PointCorrespondence* ten, Matrix3* matrices, double* lambdaA,
                                             double* lambdaB, double lowest, double highest)
{
    double m[kRows * kColumns];
    fillTenPointSystem(ten, m);
    if (!reduceTenPointSystem(m, 1e-17))
        return 0;
    DistortionResultant resultant;
    buildResultant(m, resultant);
    const Poly determinant = det4(resultant.matrix);
    double roots[kMaxDegree];
    const std::uint32_t rootCount = realRootsOfDeterminant(determinant.c, kMaxDegree, roots);

    std::uint32_t written = 0;
    for (std::uint32_t k = 0; k < rootCount && written < kTenPointMaxSolutions; ++k) {
        const double la = roots[k];
        // Written as a negated range test so that a NaN is rejected too; the same holds for λb
        // below.
        if (!(lowest <= la && la <= highest))
            continue;
        const double lb = lambdaBAt(resultant.matrix, la);
        if (!(lowest <= lb && lb <= highest))
            continue;
        fundamentalAt(m, resultant, la, lb, matrices[written]);
        lambdaA[written] = la;
        lambdaB[written] = lb;
        ++written;
    }
    return written;
}

std::uint32_t makeTwoDistortionHypotheses(const PointCorrespondence* ten, TwoViewEstimate* records)
{
    Matrix3 matrices[kTenPointMaxSolutions];
    double la[kTenPointMaxSolutions], lb[kTenPointMaxSolutions];
    const std::uint32_t count = solveFundamentalTwoDistortions(ten, matrices, la, lb, -20.0, 20.0);
    std::uint32_t written = 0;
    for (std::uint32_t k = 0; k < count; ++k) {
        if (!isUsableModel(matrices[k]))
            continue;
        // Only the model and the two lenses are assigned; any other field keeps what the caller's
        // record held.
        TwoViewEstimate& record = records[written++];
        record.model = matrices[k];
        record.intrinsicsA = unitIntrinsics();
        record.intrinsicsA.k1 = la[k];
        record.intrinsicsB = unitIntrinsics();
        record.intrinsicsB.k1 = lb[k];
    }
    return written;
}

} // namespace vm
