/*
 * Fits homographies to correspondences and sorts correspondences by how well a homography explains
 * them. The least-squares path copies the listed points into the workspace, normalises them, takes
 * the null vector of the design matrix and then undoes the normalisation. The four-point path
 * needs no decomposition: it builds one projective basis per image and chains them. The two
 * listing functions invert the homography once and leave the choice of error measure to the source
 * they are given.
 */
#include "applications/alignment/twoview/homography_fitting.h"

#include "applications/alignment/twoview/design_rows.h"
#include "applications/alignment/twoview/plane_homography.h"
#include "applications/numerics/singular_value_decomposition.h"

#include <cmath>

namespace vm {

namespace {

double determinantOfColumns(const double* a, const double* b, const double* c)
{
    return a[0] * (b[1] * c[2] - b[2] * c[1]) - b[0] * (a[1] * c[2] - a[2] * c[1]) +
           c[0] * (a[1] * b[2] - a[2] * b[1]);
}

// Values of the design matrix and scratch for n correspondences.
std::uint64_t fitValueCount(std::uint32_t n) { return 18ull * n + 2ull * n + 9; }

} // namespace

HRESULT HomographyFitWorkspace::reserve(std::uint32_t n)
{
    HRESULT hr = points.reserve(n);
    if (FAILED(hr))
        return hr;
    return values.reserve(fitValueCount(n));
}

int solveHomographyDlt(const PointCorrespondence* correspondences, const std::uint32_t* indices, std::uint32_t n,
                       Matrix3& firstTransform, Matrix3& secondTransform, Matrix3& normalised,
                       HomographyFitWorkspace& workspace)
{
    // Each point gives two rows, and nine entries up to scale need eight equations, hence at least
    // four points.
    if (n < 4 || FAILED(workspace.reserve(n)) || FAILED(workspace.points.setSize(n)) ||
        FAILED(workspace.values.setSize(fitValueCount(n))))
        return 0;
    PointCorrespondence* points = workspace.points.data();
    // Gathers the points in one run, as the normalisation takes a plain array; an index listed
    // twice counts twice in the fit.
    for (std::uint32_t i = 0; i < n; ++i)
        points[i] = correspondences[indices[i]];
    normalizeCorrespondences(points, n, firstTransform, secondTransform);
    double* design = workspace.values.data();
    // The scratch follows the 2n x 9 design matrix in the same block. For n = 4 the design takes
    // values 0 to 71 and the scratch 72 to 88, 89 in all.
    double* scratch = design + 18ull * n;
    for (std::uint32_t k = 0; k < n; ++k) {
        float a[3], b[3];
        transformPointToFloat(&firstTransform, points[k].x1, points[k].y1, points[k].w1, a);
        transformPointToFloat(&secondTransform, points[k].x2, points[k].y2, points[k].w2, b);
        double* r0 = design + 18ull * k;
        double* r1 = r0 + 9;
        writeHomographyRows(a, b, r0, r1);
    }
    double w[9], v[81];
    if (!svdcmp(design, 2 * n, w, v, scratch, 1e-15))
        return 0;
    // The last column of the row-major v belongs to the smallest singular value; its sign is
    // arbitrary, which is harmless for a homography.
    for (int i = 0; i < 9; ++i)
        normalised.m[i] = v[i * 9 + 8];
    return 1;
}

int fitHomographyLeastSquares(const PointCorrespondence* correspondences, const std::uint32_t* indices,
                              std::uint32_t n, Matrix3& h, HomographyFitWorkspace& workspace)
{
    Matrix3 ta, tb, hn;
    if (!solveHomographyDlt(correspondences, indices, n, ta, tb, hn, workspace))
        return 0;
    Matrix3 tbInverse;
    bool singular = false;
    invertMatrix3(tb, tbInverse, &singular);
    if (singular)
        return 0;
    Matrix3 left;
    // Read from the right: T_A normalises a, H_n carries it to the normalised image B, T_B⁻¹
    // returns to the original coordinates. Since h is written last, a failure leaves it untouched.
    multiplyMatrix3(tbInverse, hn, left);
    multiplyMatrix3(left, ta, h);
    return 1;
}

bool projectiveFrameBasis(const double p[4][3], Matrix3& basis)
{
    const double d = determinantOfColumns(p[1], p[2], p[3]);
    if (std::fabs(d) < 1e-15)
        return false;
    // Cramer's rule for p[0] = alpha p[1] + beta p[2] + gamma p[3]; gamma is not needed.
    const double alpha = determinantOfColumns(p[0], p[2], p[3]) / d;
    const double beta = determinantOfColumns(p[1], p[0], p[3]) / d;
    for (int i = 0; i < 3; ++i) {
        // Adding the third column to the first gives alpha p[1], to the second beta p[2], and all
        // three sum to -gamma p[3]. For (0,0,1), (1,0,1), (0,1,1), (1,1,1), alpha and beta are 1
        // and the basis is the identity.
        basis.m[i * 3 + 0] = alpha * p[1][i] - p[0][i];
        basis.m[i * 3 + 1] = beta * p[2][i] - p[0][i];
        basis.m[i * 3 + 2] = p[0][i];
    }
    return true;
}

int homographyFromFourPoints(const PointCorrespondence four[4], Matrix3& h)
{
    double a[4][3], b[4][3];
    for (int i = 0; i < 4; ++i) {
        a[i][0] = four[i].x1;
        a[i][1] = four[i].y1;
        a[i][2] = four[i].w1;
        b[i][0] = four[i].x2;
        b[i][1] = four[i].y2;
        b[i][2] = four[i].w2;
    }
    Matrix3 ba, bb, baInverse;
    if (!projectiveFrameBasis(a, ba) || !projectiveFrameBasis(b, bb))
        return 0;
    bool singular = false;
    invertMatrix3(ba, baInverse, &singular);
    // If the first image-A point is collinear with two of the others, the basis test passes but ba
    // is singular, so it is caught here.
    if (singular)
        return 0;
    multiplyMatrix3(bb, baInverse, h);
    return 1;
}

float TransferErrorSource::error(const Matrix3& h, const Matrix3& inverse, std::uint32_t i) const
{
    // With lifted rays both lens pointers must be set. The scales are squared here because the
    // division error expects squares, while the symmetric error squares them itself.
    if (lifted)
        return divisionTransferError(h, inverse, *lensA, *lensB, lifted[i], points[i], scaleA * scaleA,
                                     scaleB * scaleB);
    return symmetricTransferError(h, inverse, points[i], scaleA, scaleB);
}

std::uint32_t countHomographyInliers(const TransferErrorSource& source, std::uint32_t n, const Matrix3& h,
                                     float threshold, std::uint32_t* list, float* errorSum)
{
    Matrix3 inverse;
    bool singular = false;
    invertMatrix3(h, inverse, &singular);
    const float thresholdSq = float(double(threshold) * double(threshold));
    std::uint32_t count = 0;
    float sum = 0.0f;
    for (std::uint32_t i = 0; i < n; ++i) {
        const float e = singular ? kUnboundedTransferError : source.error(h, inverse, i);
        // The comparison is strict: with threshold 2 an error of exactly 4 is no inlier. `list`
        // needs room for n indices.
        if (e < thresholdSq) {
            list[count++] = i;
            sum += e;
        }
    }
    if (errorSum)
        *errorSum = sum;
    return count;
}

std::uint32_t listHomographyOutliers(const TransferErrorSource& source, std::uint32_t n, const Matrix3& h,
                                     std::uint32_t* list, std::uint32_t limit, float threshold)
{
    Matrix3 inverse;
    bool singular = false;
    invertMatrix3(h, inverse, &singular);
    const float thresholdSq = threshold * threshold;
    std::uint32_t count = 0;
    for (std::uint32_t i = 0; i < n; ++i) {
        const float e = singular ? kUnboundedTransferError : source.error(h, inverse, i);
        // The complement of the inlier test for ordinary errors; a NaN satisfies neither and is in
        // neither list.
        if (e >= thresholdSq) {
            // Checked before writing, so a limit of 0 writes nothing. A returned count equal to
            // the limit does not tell whether more outliers follow.
            if (count == limit)
                break;
            list[count++] = i;
        }
    }
    return count;
}

} // namespace vm
