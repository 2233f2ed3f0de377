/*
 * Finds the rigid transforms that put scene points on rays by first solving for the depths along
 * three of the rays. solveRigidFromRays checks the input, gets the candidates from
 * solveGeneralizedThreePoint and ranks them with the fourth ray. A candidate starts as a
 * polynomial template that is filled, eliminated and turned into an eigenvalue problem; its depths
 * then go to rigidFromThreePointPairs. The constant tables are tied together: column order, row
 * order, row bounds, reduced rows and action rows describe one elimination, so a change to one of
 * them has to be carried through the others.
 */
#include "applications/alignment/absolute/generalized_three_point.h"

#include "applications/alignment/absolute/monomial_template.h"
#include "applications/alignment/absolute/real_eigen_decomposition.h"
#include "applications/alignment/absolute/rotation_fit.h"
#include "applications/alignment/absolute/template_elimination.h"
#include "applications/core/math/vector3_products.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace vm {

// Two runs of 27 entries, one per template row plus a sentinel. Row 4, which is E12 times l1^2,
// has first column 3 (l1^4) and last column 26 (l1^2), so entries 4 and 31 are 3 and 26. The
// values follow from kRows and kColumns and have to be worked out again when either is reordered.
const int kThreePointRowBounds[2 * (kThreePointTemplateRows + 1)] = {0,  0,  1,  1,  3,  4,  4,  5,  5,
                                                                     6,  7,  8,  8,  10, 14, 14, 15, 15,
                                                                     16, 17, 18, 18, 20, 24, 24, 26, kRowBoundSentinel,
                                                                     25, 25, 26, 26, 26, 27, 27, 28, 28,
                                                                     27, 28, 29, 29, 29, 30, 30, 31, 31,
                                                                     30, 31, 32, 32, 32, 33, 33, 33, kRowBoundSentinel};

// The same six rows as kActionRows, in ascending order; a row read for the action matrix has to be
// listed here too.
const int kThreePointReducedRows[6] = {11, 18, 19, 21, 23, 24};

namespace {

using Mono = detail::Monomial<3>;

// Monomials of degree <= 4 in (l0, l1, l2) without l0^4, by descending degree,
// graded reverse lexicographic within a degree.
constexpr std::array<Mono, kThreePointTemplateCols> kColumns = {{
    {3, 1, 0}, {2, 2, 0}, {1, 3, 0}, {0, 4, 0}, {3, 0, 1}, {2, 1, 1}, {1, 2, 1}, {0, 3, 1}, {2, 0, 2},
    {1, 1, 2}, {0, 2, 2}, {1, 0, 3}, {0, 1, 3}, {0, 0, 4}, {3, 0, 0}, {2, 1, 0}, {1, 2, 0}, {0, 3, 0},
    {2, 0, 1}, {1, 1, 1}, {0, 2, 1}, {1, 0, 2}, {0, 1, 2}, {0, 0, 3}, {2, 0, 0}, {1, 1, 0}, {0, 2, 0},
    {1, 0, 1}, {0, 1, 1}, {0, 0, 2}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0},
}};

// The pairs (i, j) of the three equations E01, E02, E12.
constexpr int kPairs[3][2] = {{0, 1}, {0, 2}, {1, 2}};

struct TemplateRow {
    int equation; // index into kPairs
    Mono multiplier;
};
// The order of these rows is part of the data, since the bounds and the action rows refer to them
// by index. Row 0 is E01 times l0 l1, so its leading term l0^2 becomes l0^3 l1, which is column 0.
constexpr TemplateRow kRows[kThreePointTemplateRows] = {
    {0, {1, 1, 0}}, {1, {1, 1, 0}}, {0, {0, 2, 0}}, {1, {0, 2, 0}}, {2, {0, 2, 0}}, {0, {1, 0, 1}}, {1, {1, 0, 1}},
    {0, {0, 1, 1}}, {1, {0, 1, 1}}, {2, {1, 0, 1}}, {2, {0, 1, 1}}, {0, {0, 0, 2}}, {1, {0, 0, 2}}, {2, {0, 0, 2}},
    {0, {1, 0, 0}}, {1, {1, 0, 0}}, {0, {0, 1, 0}}, {1, {0, 1, 0}}, {2, {1, 0, 0}}, {2, {0, 1, 0}}, {0, {0, 0, 1}},
    {1, {0, 0, 1}}, {2, {0, 0, 1}}, {0, {0, 0, 0}}, {1, {0, 0, 0}}, {2, {0, 0, 0}},
};

// Terms of E_ij in order: l_i^2, l_i l_j, l_j^2, l_i, l_j, 1.
constexpr Mono termOf(int equation, int term)
{
    const int i = kPairs[equation][0];
    const int j = kPairs[equation][1];
    Mono m{};
    switch (term) {
    case 0:
        m.e[i] = 2;
        break;
    case 1:
        m.e[i] = 1;
        m.e[j] = 1;
        break;
    case 2:
        m.e[j] = 2;
        break;
    case 3:
        m.e[i] = 1;
        break;
    case 4:
        m.e[j] = 1;
        break;
    default:
        break;
    }
    return m;
}

// Evaluated at compile time: entry [r][t] is the column that term t of row r falls into. A product
// missing from kColumns would give -1, which the static_assert below turns into a build error
// instead of a write outside the row.
constexpr std::array<std::array<int, 6>, kThreePointTemplateRows> makeColumnTable()
{
    std::array<std::array<int, 6>, kThreePointTemplateRows> table{};
    for (int r = 0; r < kThreePointTemplateRows; ++r)
        for (int t = 0; t < 6; ++t)
            table[r][t] = detail::columnOf(kColumns, detail::times(termOf(kRows[r].equation, t), kRows[r].multiplier));
    return table;
}
constexpr auto kColumnTable = makeColumnTable();
static_assert(detail::everyProductHasAColumn(kColumnTable));

// The action matrix basis (1, l2, l1, l0, l2^2, l1 l2, l0 l2, l2^3) as
// template columns, and the reduced rows expressing l0 times basis entries
// 2 .. 7.
constexpr int kBasisColumns[8] = {33, 32, 31, 30, 29, 28, 27, 23};
// Entry i belongs to basis entry i + 2. The 26 columns outside the basis take the pivots, and
// since column 23 is a basis column, pivots after it sit one row higher than their column: l0 l1
// is column 25 but row 24, while l0 l2^3 is both column and row 11.
constexpr int kActionRows[6] = {24, 23, 21, 19, 18, 11};
// Above this |imaginary part| an eigenvalue counts as complex.
constexpr double kComplexPart = 1e-17;
// Pivots below this magnitude leave their column free.
constexpr double kPivotTolerance = 1e-17;

Vector3 minus(const Vector3& a, const Vector3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
double squaredDistance(const Vector3& a, const Vector3& b) { return dot3(minus(a, b), minus(a, b)); }
Vector3 along(const Vector3& c, double lambda, const Vector3& d)
{
    return {c.x + lambda * d.x, c.y + lambda * d.y, c.z + lambda * d.z};
}
bool finite(const Vector3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

} // namespace

// Computes the six coefficients of each pair equation once and then scatters them to the rows that
// use that equation, with the precomputed column table deciding where each one lands.
void buildThreePointTemplate(const Vector3 origins[3], const Vector3 directions[3], double d01, double d02, double d12,
                             double* templ)
{
    const double squaredDistances[3] = {d01, d02, d12};
    double coefficients[3][6];
    for (int q = 0; q < 3; ++q) {
        const Vector3& ci = origins[kPairs[q][0]];
        const Vector3& cj = origins[kPairs[q][1]];
        const Vector3& di = directions[kPairs[q][0]];
        const Vector3& dj = directions[kPairs[q][1]];
        const Vector3 cij = minus(ci, cj);
        // The order has to match termOf. With a common origin, perpendicular unit directions and a
        // squared distance of 4, the six values are 1, 0, 1, 0, 0, -4, which says l_i^2 + l_j^2 =
        // 4.
        coefficients[q][0] = dot3(di, di);
        coefficients[q][1] = -2.0 * dot3(di, dj);
        coefficients[q][2] = dot3(dj, dj);
        coefficients[q][3] = 2.0 * dot3(di, cij);
        coefficients[q][4] = -2.0 * dot3(dj, cij);
        coefficients[q][5] = dot3(cij, cij) - squaredDistances[q];
    }
    // The scatter below touches six of the 34 entries in a row, and the caller may pass
    // uninitialised memory, so the rest has to be cleared first.
    std::fill(templ, templ + kThreePointTemplateRows * kThreePointTemplateCols, 0.0);
    for (int r = 0; r < kThreePointTemplateRows; ++r)
        for (int t = 0; t < 6; ++t)
            templ[r * kThreePointTemplateCols + kColumnTable[r][t]] = coefficients[kRows[r].equation][t];
}

// Centring both sets removes the translation, the rotation is fitted to the centred directions,
// and t = yMean - R xMean then maps one centroid onto the other. Unit directions give the three
// pairs equal weight however far a point lies from its centroid.
bool rigidFromThreePointPairs(Matrix34& out, const Vector3 x[3], const Vector3 y[3])
{
    const Vector3 xMean = {(x[0].x + x[1].x + x[2].x) / 3.0, (x[0].y + x[1].y + x[2].y) / 3.0,
                           (x[0].z + x[1].z + x[2].z) / 3.0};
    const Vector3 yMean = {(y[0].x + y[1].x + y[2].x) / 3.0, (y[0].y + y[1].y + y[2].y) / 3.0,
                           (y[0].z + y[1].z + y[2].z) / 3.0};
    // Sum of y x^T: rows belong to the target and columns to the source. Exchanging them would
    // transpose the correlation and so reverse the direction of the fit.
    Matrix3 h{};
    for (int k = 0; k < 3; ++k) {
        Vector3 xk = minus(x[k], xMean);
        Vector3 yk = minus(y[k], yMean);
        // A point on its centroid has no direction to fit.
        if (!normalize3(xk) || !normalize3(yk))
            return false;
        const double xs[3] = {xk.x, xk.y, xk.z};
        const double ys[3] = {yk.x, yk.y, yk.z};
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                h(i, j) += ys[i] * xs[j];
    }
    const Matrix3 r = detail::rotationFromCorrelation(h);
    Vector3 rx;
    multiplyMatrix3Vector(r, xMean, rx);
    // Assembled in a local because `out` may be written only once the finite check has passed.
    Matrix34 result;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            result(i, j) = r(i, j);
    result(0, 3) = yMean.x - rx.x;
    result(1, 3) = yMean.y - rx.y;
    result(2, 3) = yMean.z - rx.z;
    if (!detail::allFinite(result))
        return false;
    out = result;
    return true;
}

// Multiplication by l0 is a linear map on the eight basis monomials. Its eigenvectors hold those
// monomials evaluated at a solution, up to scale, so the depths can be read from an eigenvector
// without using the eigenvalue itself.
int solveGeneralizedThreePoint(const Vector3 origins[3], const Vector3 directions[3], const Vector3 points[3],
                               Matrix34 solutions[kThreePointMaxSolutions])
{
    double templ[kThreePointTemplateRows * kThreePointTemplateCols];
    buildThreePointTemplate(origins, directions, squaredDistance(points[0], points[1]),
                            squaredDistance(points[0], points[2]), squaredDistance(points[1], points[2]), templ);
    // A private copy keeps the shared constant table as it is, whatever the elimination does with
    // its bounds.
    int bounds[2 * (kThreePointTemplateRows + 1)];
    std::copy(std::begin(kThreePointRowBounds), std::end(kThreePointRowBounds), bounds);
    eliminateTemplate(templ, kThreePointTemplateRows, kThreePointTemplateCols, bounds, kThreePointReducedRows, 6,
                      kPivotTolerance);

    // Row i of the action matrix writes l0 * basis[i] in the basis.
    constexpr int n = 8;
    double action[n * n] = {};
    action[0 * n + 3] = 1.0; // l0 * 1 = l0
    action[1 * n + 6] = 1.0; // l0 * l2 = l0 l2
    // A reduced row states that its pivot monomial plus a combination of basis monomials is zero,
    // hence the minus sign. For i = 0, template row 24 gives l0 l1 in the basis and fills action
    // row 2.
    for (int i = 0; i < 6; ++i)
        for (int k = 0; k < n; ++k)
            action[(i + 2) * n + k] = -templ[kActionRows[i] * kThreePointTemplateCols + kBasisColumns[k]];

    // The steps depend on their order: balancing records its scales, the reduction and the
    // iteration work on the balanced matrix with `vectors` starting as the identity, and
    // unbalancing has to come before entries of a vector are compared with each other.
    double scale[n], wr[n], wi[n], vectors[n * n] = {};
    std::fill(scale, scale + n, 1.0);
    balanceMatrix(action, scale, n);
    for (int i = 0; i < n; ++i)
        vectors[i * n + i] = 1.0;
    reduceToHessenberg(action, vectors, n);
    if (!hessenbergEigenvectors(action, vectors, wr, wi, n, kEigenTolerance))
        return 0;
    unbalanceEigenvectors(vectors, scale, n);

    int count = 0;
    for (int i = 0; i < n; ++i) {
        // A complex pair fills two neighbouring slots. With a pair at 2 and 3, this increment and
        // the loop's own step continue at 4.
        if (std::fabs(wi[i]) >= kComplexPart) {
            ++i; // the conjugate follows
            continue;
        }
        const double* z = vectors + i * n;
        // z[0] stands for the monomial 1. A vector with zero there cannot be scaled to make it 1,
        // so it gives no finite depths.
        if (z[0] == 0.0)
            continue;
        // The basis runs 1, l2, l1, l0, so the depths are read in reverse.
        const double depth[3] = {z[3] / z[0], z[2] / z[0], z[1] / z[0]};
        // Phrased as a negation so that a NaN depth is turned away along with zero and negative
        // ones.
        if (!(depth[0] > 0.0 && depth[1] > 0.0 && depth[2] > 0.0))
            continue;
        const Vector3 onRays[3] = {along(origins[0], depth[0], directions[0]),
                                   along(origins[1], depth[1], directions[1]),
                                   along(origins[2], depth[2], directions[2])};
        // A failed fit leaves count as it is, so the next candidate reuses the slot and the
        // solutions stay contiguous.
        if (rigidFromThreePointPairs(solutions[count], points, onRays))
            ++count;
    }
    return count;
}

int solveRigidFromRays(const RayPointCorrespondence sample[4], SimilarityTransform& out)
{
    Vector3 origins[3], directions[3], points[3];
    for (int k = 0; k < 3; ++k) {
        origins[k] = sample[k].origin;
        directions[k] = sample[k].direction;
        points[k] = {sample[k].point[0], sample[k].point[1], sample[k].point[2]};
        if (!finite(origins[k]) || !finite(directions[k]) || !finite(points[k]))
            return 0;
    }
    const RayPointCorrespondence& fourth = sample[3];
    for (double value : fourth.point) {
        if (!std::isfinite(value))
            return 0;
    }
    if (!finite(fourth.origin) || !finite(fourth.direction))
        return 0;

    Matrix34 solutions[kThreePointMaxSolutions];
    const int count = solveGeneralizedThreePoint(origins, directions, points, solutions);
    if (count == 0)
        return 0;

    // Copied before normalising, because the sample is const.
    Vector3 direction = fourth.direction;
    normalize3(direction);
    // If no candidate scores above zero, solution 0 stands.
    int chosen = 0;
    double best = 0.0;
    for (int s = 0; s < count; ++s) {
        const Matrix34& m = solutions[s];
        Vector3 v;
        double* vs[3] = {&v.x, &v.y, &v.z};
        const double c[3] = {fourth.origin.x, fourth.origin.y, fourth.origin.z};
        for (int i = 0; i < 3; ++i)
            *vs[i] = m(i, 0) * fourth.point[0] + m(i, 1) * fourth.point[1] + m(i, 2) * fourth.point[2] +
                     m(i, 3) * fourth.point[3] - c[i];
        double length2 = dot3(v, v);
        // A transformed point exactly on the ray origin has no direction; with length 1 it scores
        // 0 instead of dividing zero by zero.
        if (length2 == 0.0)
            length2 = 1.0;
        const double cosine = dot3(v, direction) / std::sqrt(length2);
        const double score = cosine * cosine;
        if (score > best) {
            best = score;
            chosen = s;
        }
    }
    // `out` is first written here, so a return of 0 leaves it as the caller passed it.
    const Matrix34& m = solutions[chosen];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            out.rotation(i, j) = m(i, j);
    out.translation = {m(0, 3), m(1, 3), m(2, 3)};
    out.scale = 1.0;
    return 1;
}

} // namespace vm
