/*
 * Builds up to three fundamental matrices from seven correspondences and packs the usable ones
 * into hypothesis records. makeSevenPointHypotheses calls solveFundamentalSevenPoint, which first
 * gets two null vectors and the normalising transforms from sevenPointNullSpace. The determinant
 * helpers supply the cubic's coefficients, and each real root yields one matrix.
 */
#include "applications/alignment/twoview/seven_point.h"

#include "applications/alignment/twoview/design_rows.h"
#include "applications/numerics/polynomial_roots.h"
#include "applications/numerics/singular_value_decomposition.h"

#include <cmath>

namespace vm {

namespace {

double determinant3(const double* a)
{
    return a[0] * (a[4] * a[8] - a[5] * a[7]) - a[1] * (a[3] * a[8] - a[5] * a[6]) +
           a[2] * (a[3] * a[7] - a[4] * a[6]);
}

// det of `base` with row `row` taken from `other`.
double determinantWithRow(const double* base, const double* other, int row)
{
    double m[9];
    for (int i = 0; i < 9; ++i)
        m[i] = (i / 3 == row) ? other[i] : base[i];
    return determinant3(m);
}

} // namespace

std::uint32_t sevenPointNullSpace(const PointCorrespondence* seven, Matrix3* firstTransform,
                                  Matrix3* secondTransform, double nullVectors[18])
{
    const bool normalise = firstTransform && secondTransform;
    if (normalise)
        normalizeCorrespondences(seven, 7, *firstTransform, *secondTransform);
    double design[7 * 9];
    for (int k = 0; k < 7; ++k) {
        float a[3], b[3];
        transformPointToFloat(normalise ? firstTransform : nullptr, seven[k].x1, seven[k].y1, seven[k].w1, a);
        transformPointToFloat(normalise ? secondTransform : nullptr, seven[k].x2, seven[k].y2, seven[k].w2, b);
        // Entry i * 3 + j multiplies F's element in row i, column j, so a null vector reads
        // directly as a row-major 3 x 3 matrix.
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                design[k * 9 + i * 3 + j] = double(b[i] * a[j]);
    }
    double scratch[18];
    double q[81];
    lqDecompose(design, 7, 9, scratch, q);
    // Rows 0 to 6 of the orthogonal factor span the design rows, so rows 7 and 8 are orthogonal to
    // all seven constraints.
    for (int i = 0; i < 9; ++i) {
        nullVectors[i] = q[7 * 9 + i];
        nullVectors[9 + i] = q[8 * 9 + i];
    }
    return 2;
}

std::uint32_t solveFundamentalSevenPoint(const PointCorrespondence* seven, Matrix3 matrices[3])
{
    Matrix3 ta, tb;
    double n[18];
    if (sevenPointNullSpace(seven, &ta, &tb, n) != 2)
        return 0;
    const double* n1 = n;
    const double* n2 = n + 9;
    double d[9];
    for (int i = 0; i < 9; ++i)
        d[i] = n1[i] - n2[i];
    const double c3 = determinant3(d);
    const double c0 = determinant3(n2);
    double c2 = 0.0, c1 = 0.0;
    // A determinant is linear in each row, so for det(s d + N2) the s² term sums the three
    // determinants with two rows of d and one of N2, and the s term those with one row of d and
    // two of N2.
    for (int row = 0; row < 3; ++row) {
        c2 += determinantWithRow(d, n2, row);
        c1 += determinantWithRow(n2, d, row);
    }
    double roots[3];
    const int count = solveCubic(c3, c2, c1, c0, roots);
    Matrix3 tbT;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            tbT.m[i * 3 + j] = tb.m[j * 3 + i];
    std::uint32_t written = 0;
    for (int r = 0; r < count; ++r) {
        const double s = roots[r];
        Matrix3 f;
        double norm = 0.0;
        for (int i = 0; i < 9; ++i) {
            f.m[i] = s * d[i] + n2[i];
            norm += f.m[i] * f.m[i];
        }
        norm = std::sqrt(norm);
        if (norm != 0.0)
            for (double& v : f.m)
                v /= norm;
        // F' fits the normalised points T_a a and T_b b, so the product T_bᵀ F' T_a fits the
        // original ones. The unit norm belongs to F' and is generally lost here.
        Matrix3 left;
        multiplyMatrix3(tbT, f, left);
        multiplyMatrix3(left, ta, matrices[written++]);
    }
    return written;
}

std::uint32_t makeSevenPointHypotheses(const PointCorrespondence* seven, TwoViewEstimate* records)
{
    Matrix3 solutions[3];
    const std::uint32_t count = solveFundamentalSevenPoint(seven, solutions);
    std::uint32_t written = 0;
    for (std::uint32_t i = 0; i < count; ++i)
        if (isUsableModel(solutions[i]))
            records[written++].model = solutions[i];
    return written;
}

} // namespace vm
