/*
 * Finds the rotation, translation and scale that put four scene points on four rays.
 * solveSimilarityFromRays unpacks and checks the records, and solveGeneralizedPoseAndScale makes
 * sure that points 2 and 3 are apart, because every equation divides by their squared distance.
 * solveOrdered then normalises the input, fills and eliminates the template, turns the reduced
 * rows into an action matrix and reads candidate depths from its eigenvectors. Each candidate is
 * fitted by similarityFromFourPointPairs and scored by its angular error. The constant tables
 * refer to each other by row and column number, so they have to change together.
 */
#include "applications/alignment/absolute/generalized_pose_and_scale.h"

#include "applications/alignment/absolute/monomial_template.h"
#include "applications/alignment/absolute/real_eigen_decomposition.h"
#include "applications/alignment/absolute/rotation_fit.h"
#include "applications/alignment/absolute/template_elimination.h"
#include "applications/core/math/vector3_products.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace vm {

// Two runs of 48 values, one value per template row, each run closed by the sentinel. The values
// belong to the row order of kRows and the column order of kColumns.
const int kPoseAndScaleRowBounds[2 * (kPoseAndScaleTemplateRows + 1)] = {0,  0,  1,  1,  2,  2,  3,
                                                                         3,  4,  4,  5,  6,  9,  9,
                                                                         10, 10, 11, 11, 12, 12, 13,
                                                                         14, 17, 18, 19, 20, 21, 27,
                                                                         27, 28, 28, 29, 29, 30, 30,
                                                                         31, 31, 32, 33, 35, 36, 37,
                                                                         38, 39, 45, 46, 48, 49, kRowBoundSentinel,
                                                                         47, 46, 49, 48, 49, 48, 50,
                                                                         48, 50, 49, 50, 50, 52, 51,
                                                                         52, 51, 53, 51, 53, 52, 53,
                                                                         53, 54, 54, 54, 54, 54, 56,
                                                                         55, 56, 55, 57, 55, 57, 56,
                                                                         57, 56, 57, 57, 58, 58, 58,
                                                                         58, 58, 59, 59, 59, 59, kRowBoundSentinel};

// The same ten rows as kActionRows, here in ascending order. A row read there but missing here
// would not be requested from the elimination.
const int kPoseAndScaleReducedRows[10] = {23, 28, 32, 35, 36, 38, 41, 44, 45, 46};

namespace {

using Mono = detail::Monomial<4>;

// Monomials of degree <= 4 in (l0, l1, l2, l3) that the rows reach, graded
// reverse lexicographic with l0 > l1 > l2 > l3, highest degree first.
constexpr std::array<Mono, kPoseAndScaleTemplateCols> kColumns = {{
    {2, 2, 0, 0}, {2, 1, 1, 0}, {1, 2, 1, 0}, {2, 0, 2, 0}, {1, 1, 2, 0}, {0, 2, 2, 0}, {1, 0, 3, 0}, {0, 1, 3, 0},
    {0, 0, 4, 0}, {2, 1, 0, 1}, {1, 2, 0, 1}, {2, 0, 1, 1}, {1, 1, 1, 1}, {0, 2, 1, 1}, {1, 0, 2, 1}, {0, 1, 2, 1},
    {0, 0, 3, 1}, {2, 0, 0, 2}, {1, 1, 0, 2}, {0, 2, 0, 2}, {1, 0, 1, 2}, {0, 1, 1, 2}, {0, 0, 2, 2}, {1, 0, 0, 3},
    {0, 1, 0, 3}, {0, 0, 1, 3}, {0, 0, 0, 4}, {2, 1, 0, 0}, {1, 2, 0, 0}, {2, 0, 1, 0}, {1, 1, 1, 0}, {0, 2, 1, 0},
    {1, 0, 2, 0}, {0, 1, 2, 0}, {0, 0, 3, 0}, {2, 0, 0, 1}, {1, 1, 0, 1}, {0, 2, 0, 1}, {1, 0, 1, 1}, {0, 1, 1, 1},
    {0, 0, 2, 1}, {1, 0, 0, 2}, {0, 1, 0, 2}, {0, 0, 1, 2}, {0, 0, 0, 3}, {2, 0, 0, 0}, {1, 1, 0, 0}, {0, 2, 0, 0},
    {1, 0, 1, 0}, {0, 1, 1, 0}, {0, 0, 2, 0}, {1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}, {0, 0, 0, 2}, {1, 0, 0, 0},
    {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}, {0, 0, 0, 0},
}};

// The monomials of the five equations, leading monomial first.
constexpr int kMaxTerms = 11;
// Entries of `terms` past `count` are zero exponents, which read as the monomial 1, so every loop
// over the terms has to stop at `count`.
struct EquationTerms {
    int count;
    Mono terms[kMaxTerms];
};
// In order these are F03, F01 - F03 - F13, F13, F02 - F03 and F12 - F13, as
// buildPoseAndScaleTemplate forms them. The differences cancel l0^2 and l1^2, which leaves l0 l1,
// l0 l2 and l1 l2 as leading monomials.
constexpr EquationTerms kEquations[5] = {
    {9,
     {{2, 0, 0, 0},
      {0, 0, 2, 0},
      {1, 0, 0, 1},
      {0, 0, 1, 1},
      {0, 0, 0, 2},
      {1, 0, 0, 0},
      {0, 0, 1, 0},
      {0, 0, 0, 1},
      {0, 0, 0, 0}}},
    {11,
     {{1, 1, 0, 0},
      {0, 0, 2, 0},
      {1, 0, 0, 1},
      {0, 1, 0, 1},
      {0, 0, 1, 1},
      {0, 0, 0, 2},
      {1, 0, 0, 0},
      {0, 1, 0, 0},
      {0, 0, 1, 0},
      {0, 0, 0, 1},
      {0, 0, 0, 0}}},
    {9,
     {{0, 2, 0, 0},
      {0, 0, 2, 0},
      {0, 1, 0, 1},
      {0, 0, 1, 1},
      {0, 0, 0, 2},
      {0, 1, 0, 0},
      {0, 0, 1, 0},
      {0, 0, 0, 1},
      {0, 0, 0, 0}}},
    {9,
     {{1, 0, 1, 0},
      {0, 0, 2, 0},
      {1, 0, 0, 1},
      {0, 0, 1, 1},
      {0, 0, 0, 2},
      {1, 0, 0, 0},
      {0, 0, 1, 0},
      {0, 0, 0, 1},
      {0, 0, 0, 0}}},
    {9,
     {{0, 1, 1, 0},
      {0, 0, 2, 0},
      {0, 1, 0, 1},
      {0, 0, 1, 1},
      {0, 0, 0, 2},
      {0, 1, 0, 0},
      {0, 0, 1, 0},
      {0, 0, 0, 1},
      {0, 0, 0, 0}}},
};

// One template row is an equation multiplied by a monomial, which keeps the roots of the equation.
struct TemplateRow {
    int equation;
    Mono multiplier;
};
constexpr Mono kOne{0, 0, 0, 0};
constexpr Mono kL0{1, 0, 0, 0};
constexpr Mono kL1{0, 1, 0, 0};
constexpr Mono kL2{0, 0, 1, 0};
constexpr Mono kL3{0, 0, 0, 1};
// Row 0 is equation 0 times l1^2, so its leading monomial l0^2 becomes l0^2 l1^2, column 0. The
// position in this list is the row number that the row bounds and kActionRows use, so rows cannot
// be moved on their own.
constexpr TemplateRow kRows[kPoseAndScaleTemplateRows] = {
    {0, {0, 2, 0, 0}}, {1, {1, 1, 0, 0}}, {0, {0, 1, 1, 0}}, {1, {1, 0, 1, 0}}, {1, {0, 1, 1, 0}}, {2, {1, 0, 1, 0}},
    {0, {0, 0, 2, 0}}, {3, {1, 0, 1, 0}}, {1, {0, 0, 2, 0}}, {3, {0, 1, 1, 0}}, {2, {0, 0, 2, 0}}, {3, {0, 0, 2, 0}},
    {0, {0, 1, 0, 1}}, {1, {1, 0, 0, 1}}, {1, {0, 1, 0, 1}}, {2, {1, 0, 0, 1}}, {0, {0, 0, 1, 1}}, {3, {1, 0, 0, 1}},
    {1, {0, 0, 1, 1}}, {3, {0, 1, 0, 1}}, {2, {0, 0, 1, 1}}, {3, {0, 0, 1, 1}}, {0, {0, 0, 0, 2}}, {1, {0, 0, 0, 2}},
    {2, {0, 0, 0, 2}}, {3, {0, 0, 0, 2}}, {4, {0, 0, 0, 2}}, {0, kL1},          {1, kL0},          {1, kL1},
    {2, kL0},          {0, kL2},          {3, kL0},          {1, kL2},          {3, kL1},          {2, kL2},
    {4, kL1},          {3, kL2},          {4, kL2},          {0, kL3},          {1, kL3},          {2, kL3},
    {3, kL3},          {4, kL3},          {0, kOne},         {1, kOne},         {3, kOne},         {4, kOne},
};

// Finds the column of each term of each row at compile time, so filling the template needs no
// search. Row 27, equation 0 times l1, starts with l0^2 l1 and so with column 27. The 0 past the
// last term is a filler and not a reference to column 0.
constexpr std::array<std::array<int, kMaxTerms>, kPoseAndScaleTemplateRows> makeColumnTable()
{
    std::array<std::array<int, kMaxTerms>, kPoseAndScaleTemplateRows> table{};
    for (int r = 0; r < kPoseAndScaleTemplateRows; ++r) {
        const EquationTerms& eq = kEquations[kRows[r].equation];
        for (int t = 0; t < kMaxTerms; ++t)
            table[r][t] = t < eq.count ? detail::columnOf(kColumns, detail::times(eq.terms[t], kRows[r].multiplier))
                                       : 0;
    }
    return table;
}
constexpr auto kColumnTable = makeColumnTable();
// A new multiplier whose products are not all in kColumns stops the build here.
static_assert(detail::everyProductHasAColumn(kColumnTable));

// The action matrix basis (1, l3, l2, l1, l0, l3^2, l2 l3, l1 l3, l0 l3,
// l2^2, l1^2, l3^3) as template columns, and the reduced rows expressing l0
// times basis entries 2 .. 11.
constexpr int kBasisSize = 12;
// These are the 12 columns left over when the 48 rows have their pivots. The order matters twice:
// the columns of the action matrix follow it, and solveOrdered reads the depths from entries 1 to
// 4.
constexpr int kBasisColumns[kBasisSize] = {59, 58, 57, 56, 55, 54, 53, 52, 51, 50, 47, 44};
// Entry i belongs to basis entry i + 2. For i = 9 that is l3^3, and row 23 expresses l0 l3^3,
// column 23. From row 44 on, row and pivot column differ, because columns 44 and 47 belong to the
// basis: row 44 stands for l0^2, column 45.
constexpr int kActionRows[10] = {46, 45, 44, 41, 38, 36, 35, 32, 28, 23};
constexpr double kPivotTolerance = 1e-17;
// Above this |imaginary part| an eigenvalue counts as complex.
constexpr double kComplexPart = 1e-17;
// Below this D23 the points 2 and 3 coincide and the sample is reordered.
constexpr double kCoincidentPoints = 1e-17;
// Below this squared mean distance the origins coincide.
constexpr double kCoincidentOrigins = 1e-16;
// Below this |d_i . d_j| (unit directions) an equation's leading coefficient
// vanishes and its division would poison the template.
constexpr double kPerpendicularRays = 1e-12;

// A polynomial of degree <= 2 in the four depths, coefficients by exponents.
struct Quadratic {
    // Indexed by the exponents of l0 to l3, each 0 to 2, which makes 81 entries. An exponent of 3
    // would read outside its dimension, so the template products of higher degree are never stored
    // here.
    double c[3][3][3][3] = {};
    double& at(const Mono& m) { return c[m.e[0]][m.e[1]][m.e[2]][m.e[3]]; }
    double at(const Mono& m) const { return c[m.e[0]][m.e[1]][m.e[2]][m.e[3]]; }
    void add(const Quadratic& o, double f)
    {
        // Walks the four dimensions as one flat run of 81 coefficients.
        double* a = &c[0][0][0][0];
        const double* b = &o.c[0][0][0][0];
        for (int k = 0; k < 81; ++k)
            a[k] += f * b[k];
    }
};

Vector3 minus(const Vector3& a, const Vector3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
double length(const Vector3& v) { return std::sqrt(dot3(v, v)); }
bool finite(const Vector3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// |Y_i - Y_j|^2 with Y_k = c_k + l_k d_k.
Quadratic squaredGap(const Vector3 origins[4], const Vector3 directions[4], int i, int j)
{
    // With cij = c_i - c_j the gap is cij + l_i d_i - l_j d_j, and its square has the six terms
    // set below. The minus before d_j gives the mixed term and the term linear in l_j their
    // negative sign. i and j must differ, or the terms would overwrite each other.
    Quadratic q;
    const Vector3 cij = minus(origins[i], origins[j]);
    Mono m{};
    m.e[i] = 2;
    q.at(m) = dot3(directions[i], directions[i]);
    m = {};
    m.e[j] = 2;
    q.at(m) = dot3(directions[j], directions[j]);
    m = {};
    m.e[i] = 1;
    m.e[j] = 1;
    q.at(m) = -2.0 * dot3(directions[i], directions[j]);
    m = {};
    m.e[i] = 1;
    q.at(m) = 2.0 * dot3(directions[i], cij);
    m = {};
    m.e[j] = 1;
    q.at(m) = -2.0 * dot3(directions[j], cij);
    q.at(kOne) = dot3(cij, cij);
    return q;
}

// Positions of the correspondences after the reordering that moves the
// farthest pair of points to positions 2 and 3, by the index of that pair in
// (01, 02, 03, 12, 13).
constexpr int kReorder[5][4] = {{3, 2, 0, 1}, {1, 3, 0, 2}, {2, 1, 0, 3}, {0, 3, 1, 2}, {0, 2, 1, 3}};

// The order 01, 02, 03, 12, 13, 23 is relied on elsewhere: entry 5 is the pair that eliminates the
// scale, and entries 0 to 4 select the row of kReorder.
void squaredDistances(const Vector3 points[4], double d[6])
{
    constexpr int pairs[6][2] = {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}};
    for (int k = 0; k < 6; ++k) {
        const Vector3 g = minus(points[pairs[k][0]], points[pairs[k][1]]);
        d[k] = dot3(g, g);
    }
}

// Expects points 2 and 3 to be apart. `directions` are scaled to unit length in place even if no
// solution follows, while `out` and `scale` are written only for an accepted root.
int solveOrdered(const Vector3 origins[4], Vector3 directions[4], const Vector3 points[4], const double distances[6],
                 Matrix34& out, double& scale)
{
    const Vector3 centre = {(origins[0].x + origins[1].x + origins[2].x + origins[3].x) / 4.0,
                            (origins[0].y + origins[1].y + origins[2].y + origins[3].y) / 4.0,
                            (origins[0].z + origins[1].z + origins[2].z + origins[3].z) / 4.0};
    const double spread = (length(minus(origins[0], centre)) + length(minus(origins[1], centre)) +
                           length(minus(origins[2], centre)) + length(minus(origins[3], centre))) /
                          4.0;
    // Written as a negated comparison so that a NaN spread is refused too. The limit on the square
    // means a mean distance of 1e-8.
    if (!(spread * spread >= kCoincidentOrigins))
        return 0; // one origin: the scale is undetermined
    // Moves the centroid of the origins to zero and makes their mean distance from it 1, so the
    // tolerances below do not depend on the units of the ray frame. The result is converted back
    // before it is stored.
    Vector3 normalised[4];
    for (int k = 0; k < 4; ++k) {
        const Vector3 g = minus(origins[k], centre);
        normalised[k] = {g.x / spread, g.y / spread, g.z / spread};
    }
    double d[6];
    // Only ratios of distances enter the equations, so the common divisor changes no root. It is
    // not zero, because the pair (2, 3) is already known to be apart.
    const double largest = *std::max_element(distances, distances + 6);
    for (int k = 0; k < 6; ++k)
        d[k] = distances[k] / largest;
    // Unit length is needed before the template is built: the squares of l0 and l1 cancel in the
    // equation differences only if each direction has length 1.
    for (int k = 0; k < 4; ++k)
        normalize3(directions[k]);
    // The leading coefficients of equations 1, 3 and 4 are -2 d0.d1, -2 d0.d2 and -2 d1.d2.
    // Equations 0 and 2 lead with the squared length of a direction, which is 1, and need no test.
    if (std::fabs(dot3(directions[0], directions[1])) < kPerpendicularRays ||
        std::fabs(dot3(directions[0], directions[2])) < kPerpendicularRays ||
        std::fabs(dot3(directions[1], directions[2])) < kPerpendicularRays)
        return 0;

    double templ[kPoseAndScaleTemplateRows * kPoseAndScaleTemplateCols];
    buildPoseAndScaleTemplate(normalised, directions, d, templ);
    // The elimination gets a copy on the stack, so the shared table stays as it is and concurrent
    // calls do not meet.
    int bounds[2 * (kPoseAndScaleTemplateRows + 1)];
    std::copy(std::begin(kPoseAndScaleRowBounds), std::end(kPoseAndScaleRowBounds), bounds);
    eliminateTemplate(templ, kPoseAndScaleTemplateRows, kPoseAndScaleTemplateCols, bounds, kPoseAndScaleReducedRows, 10,
                      kPivotTolerance);

    constexpr int n = kBasisSize;
    // Row i writes l0 times basis entry i in terms of the basis. At a root, the vector of basis
    // values is therefore an eigenvector with eigenvalue l0. The first two products are basis
    // entries themselves and need no template row.
    double action[n * n] = {};
    action[0 * n + 4] = 1.0; // l0 * 1 = l0
    action[1 * n + 8] = 1.0; // l0 * l3 = l0 l3
    for (int i = 0; i < 10; ++i)
        for (int k = 0; k < n; ++k)
            action[(i + 2) * n + k] = -templ[kActionRows[i] * kPoseAndScaleTemplateCols + kBasisColumns[k]];
    double wr[n], wi[n], vectors[n * n], work[n];
    if (!realEigenDecomposition(action, wr, wi, vectors, n, work, true))
        return 0;

    double bestResidual = 1e10;
    bool written = false;
    for (int i = 0; i < n; ++i) {
        // A complex pair fills two neighbouring slots. With a pair at 3 and 4, this increment and
        // that of the loop lead from 3 to 5.
        if (std::fabs(wi[i]) > kComplexPart) {
            ++i; // the conjugate follows
            continue;
        }
        // Eigenvector i is the i-th run of n values and is known only up to a factor. Entry 0
        // belongs to the monomial 1, so dividing by it gives the true values: z[0] = 2 and z[4] =
        // 6 mean l0 = 3. A zero there has no finite depths.
        const double* z = vectors + i * n;
        if (z[0] == 0.0)
            continue;
        const double depth[4] = {z[4] / z[0], z[3] / z[0], z[2] / z[0], z[1] / z[0]};
        // A negative depth puts the point behind the origin of its ray. Depth 0 is allowed. A NaN
        // passes this test but makes the fit below non-finite, which is refused there.
        if (depth[0] < 0.0 || depth[1] < 0.0 || depth[2] < 0.0 || depth[3] < 0.0)
            continue;
        Vector3 onRays[4];
        for (int k = 0; k < 4; ++k)
            onRays[k] = {normalised[k].x + depth[k] * directions[k].x, normalised[k].y + depth[k] * directions[k].y,
                         normalised[k].z + depth[k] * directions[k].z};
        Matrix34 fit;
        double s = 0.0;
        // Maps the scene points to the points at these depths, still in the normalised frame.
        if (!similarityFromFourPointPairs(fit, s, points, onRays))
            continue;
        double residual = 0.0;
        for (int k = 0; k < 4; ++k) {
            const double p[3] = {points[k].x, points[k].y, points[k].z};
            const double c[3] = {normalised[k].x, normalised[k].y, normalised[k].z};
            double e[3];
            for (int r = 0; r < 3; ++r)
                e[r] = s * (fit(r, 0) * p[0] + fit(r, 1) * p[1] + fit(r, 2) * p[2]) + fit(r, 3) - c[r];
            // The error of a ray is 1 minus the cosine between its direction and the line from its
            // origin to the mapped point, so it does not grow with distance. A point 60 degrees
            // off adds 0.5^2 = 0.25, one exactly behind the origin 2^2 = 4.
            Vector3 ev = {e[0], e[1], e[2]};
            normalize3(ev);
            const double gap = 1.0 - dot3(ev, directions[k]);
            residual += gap * gap;
        }
        // Negated so that a NaN residual never wins. Of two equal residuals the earlier root
        // stays.
        if (!(residual < bestResidual))
            continue;
        // Undoes the normalisation y' = (y - centre) / spread: scale and translation are
        // multiplied by the spread, the centre is added to the translation, and the rotation
        // stays. With spread 2, a fitted scale of 0.5 becomes 1.
        Matrix34 result = fit;
        result(0, 3) = spread * fit(0, 3) + centre.x;
        result(1, 3) = spread * fit(1, 3) + centre.y;
        result(2, 3) = spread * fit(2, 3) + centre.z;
        const double resultScale = spread * s;
        // Tested before bestResidual is updated, so a root that overflows here cannot displace a
        // usable one.
        if (!detail::allFinite(result) || !std::isfinite(resultScale))
            continue;
        bestResidual = residual;
        out = result;
        scale = resultScale;
        written = true;
    }
    return written ? 1 : 0;
}

} // namespace

// For a true solution |Y_i - Y_j|^2 equals s^2 D_ij for each pair, so every F_ij below is zero.
// D23 must not be zero.
void buildPoseAndScaleTemplate(const Vector3 origins[4], const Vector3 directions[4], const double distances[6],
                               double* templ)
{
    // F_ij = |Y_i - Y_j|^2 - (D_ij / D23) |Y_2 - Y_3|^2: the scale eliminated
    // through the pair (2, 3).
    const Quadratic g23 = squaredGap(origins, directions, 2, 3);
    // `pair` is the index of (i, j) in `distances` and has to match i and j. For D01 = 0.5 and D23
    // = 0.25 the weight of g23 is -2.
    auto f = [&](int i, int j, int pair) {
        Quadratic q = squaredGap(origins, directions, i, j);
        q.add(g23, -distances[pair] / distances[5]);
        return q;
    };
    const Quadratic f01 = f(0, 1, 0), f02 = f(0, 2, 1), f03 = f(0, 3, 2), f12 = f(1, 2, 3), f13 = f(1, 3, 4);
    Quadratic eq[5];
    // Equations 0 and 2 keep one square each. The other three subtract them, so that their leading
    // term is a product of two different depths.
    eq[0] = f03;
    eq[1] = f01;
    eq[1].add(f03, -1.0);
    eq[1].add(f13, -1.0);
    eq[2] = f13;
    eq[3] = f02;
    eq[3].add(f03, -1.0);
    eq[4] = f12;
    eq[4].add(f13, -1.0);

    double coefficients[5][kMaxTerms];
    for (int e = 0; e < 5; ++e) {
        // Only the monomials listed in kEquations are read, so rounding residue left in a
        // cancelled square does not reach the template.
        const double leading = eq[e].at(kEquations[e].terms[0]);
        for (int t = 0; t < kEquations[e].count; ++t)
            coefficients[e][t] = eq[e].at(kEquations[e].terms[t]) / leading;
    }
    // A row sets 9 or 11 of its 60 columns, so the others have to be cleared first.
    std::fill(templ, templ + kPoseAndScaleTemplateRows * kPoseAndScaleTemplateCols, 0.0);
    for (int r = 0; r < kPoseAndScaleTemplateRows; ++r) {
        const int e = kRows[r].equation;
        for (int t = 0; t < kEquations[e].count; ++t)
            templ[r * kPoseAndScaleTemplateCols + kColumnTable[r][t]] = coefficients[e][t];
    }
}

bool similarityFromFourPointPairs(Matrix34& out, double& scale, const Vector3 x[4], const Vector3 y[4])
{
    Vector3 xMean{0, 0, 0}, yMean{0, 0, 0};
    for (int k = 0; k < 4; ++k) {
        xMean = {xMean.x + x[k].x, xMean.y + x[k].y, xMean.z + x[k].z};
        yMean = {yMean.x + y[k].x, yMean.y + y[k].y, yMean.z + y[k].z};
    }
    xMean = {xMean.x / 4.0, xMean.y / 4.0, xMean.z / 4.0};
    yMean = {yMean.x / 4.0, yMean.y / 4.0, yMean.z / 4.0};
    double xSpread = 0.0, ySpread = 0.0;
    Matrix3 h{};
    for (int k = 0; k < 4; ++k) {
        const Vector3 xk = minus(x[k], xMean);
        const Vector3 yk = minus(y[k], yMean);
        xSpread += length(xk);
        ySpread += length(yk);
        const double xs[3] = {xk.x, xk.y, xk.z};
        const double ys[3] = {yk.x, yk.y, yk.z};
        // Rows of h follow y and columns follow x, which gives a rotation from x to y. Swapping
        // them would give its inverse.
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                h(i, j) += ys[i] * xs[j];
    }
    // If all four x coincide, xSpread is 0 and the ratio is infinite or NaN, which the finite test
    // below turns into false.
    const double s = ySpread / xSpread;
    const Matrix3 r = detail::rotationFromCorrelation(h);
    Vector3 rx;
    multiplyMatrix3Vector(r, xMean, rx);
    Matrix34 result;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            result(i, j) = r(i, j);
    // Chosen so that the centroid of x maps exactly to the centroid of y. The left 3 x 3 block
    // holds the rotation without the scale, so callers have to apply s themselves.
    result(0, 3) = yMean.x - s * rx.x;
    result(1, 3) = yMean.y - s * rx.y;
    result(2, 3) = yMean.z - s * rx.z;
    if (!std::isfinite(s) || !detail::allFinite(result))
        return false;
    out = result;
    scale = s;
    return true;
}

int solveGeneralizedPoseAndScale(const Vector3 origins[4], Vector3 directions[4], const Vector3 points[4],
                                 Matrix34& out, double& scale)
{
    double d[6];
    squaredDistances(points, d);
    // The usual path keeps the order of the caller, whose directions are normalised in place.
    if (!(d[5] < kCoincidentPoints))
        return solveOrdered(origins, directions, points, d, out, scale);

    // Points 2 and 3 coincide: move the farthest pair into their place (a
    // NaN D01 counts as 0, the later of equal pairs wins).
    int largest = 0;
    double value = std::isnan(d[0]) ? 0.0 : d[0];
    for (int k = 1; k < 6; ++k) {
        if (d[k] >= value) {
            value = d[k];
            largest = k;
        }
    }
    // Pair (2, 3) is below the tolerance here, so if it is the largest, no pair is above it. Past
    // this line the index is 0 to 4 and fits kReorder.
    if (largest == 5)
        return 0; // all four points coincide
    Vector3 o[4], dir[4], p[4];
    // If the pair (0, 1) is farthest, the row {3, 2, 0, 1} moves points 0 and 1 to positions 2 and
    // 3. Origin, direction and point move together, so each correspondence stays intact.
    for (int k = 0; k < 4; ++k) {
        const int from = kReorder[largest][k];
        o[k] = origins[from];
        dir[k] = directions[from];
        p[k] = points[from];
    }
    // The pairs have new positions, so the distances are computed again.
    squaredDistances(p, d);
    if (d[5] < kCoincidentPoints)
        return 0; // every pair within the tolerance
    const int solved = solveOrdered(o, dir, p, d, out, scale);
    // Hands the directions back in the order of the caller, also when no solution was found. The
    // similarity itself does not depend on the order.
    for (int k = 0; k < 4; ++k)
        directions[kReorder[largest][k]] = dir[k];
    return solved;
}

int solveSimilarityFromRays(const RayPointCorrespondence sample[4], SimilarityTransform& out)
{
    // Local copies, because the solver normalises the directions in place and the sample is const.
    Vector3 origins[4], directions[4], points[4];
    for (int k = 0; k < 4; ++k) {
        origins[k] = sample[k].origin;
        directions[k] = sample[k].direction;
        points[k] = {sample[k].point[0], sample[k].point[1], sample[k].point[2]};
        if (!finite(origins[k]) || !finite(directions[k]) || !finite(points[k]))
            return 0;
    }
    Matrix34 m;
    double scale = 0.0;
    if (!solveGeneralizedPoseAndScale(origins, directions, points, m, scale))
        return 0;
    // Reached only after success, so a failed call leaves `out` untouched. The rotation is stored
    // without the scale, which has its own field.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            out.rotation(i, j) = m(i, j);
    out.translation = {m(0, 3), m(1, 3), m(2, 3)};
    out.scale = scale;
    return 1;
}

} // namespace vm
