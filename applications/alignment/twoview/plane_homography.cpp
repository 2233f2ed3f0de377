/*
 * Computes homographies tied to a plane, measures how far they miss, and decides whether seven
 * correspondences lie mostly on one plane. The planar test is one template driven by an error
 * functor, so the image-point and the distorted-image variants differ only in the points they fit
 * and the error they pass in. It tries homographies through three points that are compatible with
 * F, ranks the seven errors by an index sort, and falls back to a five-point refit when no triplet
 * is good enough at once.
 */
#include "applications/alignment/twoview/plane_homography.h"

#include "applications/alignment/twoview/design_rows.h"
#include "applications/imaging/lens/lens_projection.h"
#include "applications/numerics/singular_value_decomposition.h"
#include "applications/numerics/small_algebra3.h"

#include <cstring>

namespace vm {

namespace {

void cross(const double a[3], const double b[3], double out[3])
{
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}

double dot(const double a[3], const double b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// `out` must not be `p`: later rows still read the whole of p after out[0] has been written.
void apply(const Matrix3& m, const double p[3], double out[3])
{
    for (int i = 0; i < 3; ++i)
        out[i] = m.m[i * 3] * p[0] + m.m[i * 3 + 1] * p[1] + m.m[i * 3 + 2] * p[2];
}

// The planar test for either error measure. `fitPoints` are the records the
// homographies relate (the sample itself, or its lifted rays); `error(H, H⁻¹,
// i)` judges sample point i. A homography without an inverse gives every
// point the unbounded error.
template <class Error>
std::uint32_t planarTest(const Matrix3& f, const PointCorrespondence* fitPoints, float threshold, Matrix3& hOut,
                         std::uint32_t* order, Error&& error)
{
    // No two points touch all five triplets, so whichever two lie off the plane, one triplet lies
    // wholly on it. With points 0 and 3 off the plane, (2, 5, 6) remains.
    static constexpr std::uint32_t kTriplets[5][3] = {{0, 1, 2}, {3, 4, 5}, {0, 1, 6}, {3, 4, 6}, {2, 5, 6}};
    const float thresholdSq = float(double(threshold) * double(threshold));
    double e[3];
    epipoleOfFundamental(f, e);
    // The cross-product matrix of the image-B epipole. With A = [e]x F, the homographies
    // compatible with F are, up to scale, A - e nᵀ, so three points suffice to fix n.
    const Matrix3 epipoleCross{{0, -e[2], e[1], e[2], 0, -e[0], -e[1], e[0], 0}};
    Matrix3 a;
    multiplyMatrix3(epipoleCross, f, a);

    std::uint32_t localOrder[7];
    // The caller's array doubles as working storage, so it may be overwritten even when the test
    // ends with 0; hOut is written only on success.
    std::uint32_t* bestOrder = order ? order : localOrder;
    float errors[7];
    std::uint32_t sorted[7];
    double best = 1e10;
    Matrix3 bestH{};
    for (const auto& triplet : kTriplets) {
        const PointCorrespondence* three[3] = {&fitPoints[triplet[0]], &fitPoints[triplet[1]], &fitPoints[triplet[2]]};
        Matrix3 h;
        if (!homographyThroughThreePoints(a, e, three, h))
            continue;
        Matrix3 inverse;
        bool singular = false;
        invertMatrix3(h, inverse, &singular);
        if (singular)
            continue; // a degenerate triplet: nothing to measure the others with
        for (std::uint32_t i = 0; i < 7; ++i)
            errors[i] = error(h, inverse, i);
        sortIndicesByKey(errors, sorted, 7);
        // The triplet's own three points fit almost exactly when they agree with F, so the
        // fifth-smallest error asks for two more supporters. Errors 0, 0, 0, 0.5, 0.8, 9, 20 with
        // threshold 1 give 0.8 and pass.
        const float fifth = errors[sorted[4]];
        if (fifth < best) {
            best = fifth;
            std::memcpy(bestOrder, sorted, sizeof sorted);
            bestH = h;
            if (fifth < thresholdSq) {
                hOut = h;
                // Returned without counting further, even if six or seven points are within the
                // threshold.
                return 5;
            }
        }
    }
    // A near miss is worth a refit, a hopeless one is not: with threshold 2 the fifth error must
    // be below 4000.
    if (best >= 1000.0 * double(thresholdSq))
        return 0;

    PointCorrespondence five[5];
    for (int i = 0; i < 5; ++i)
        five[i] = fitPoints[bestOrder[i]];
    Matrix3 ta, tb, hn;
    // This fit does not use F, so the refined homography is no longer bound to the epipole.
    if (!fitHomographyFivePoints(five, &ta, &tb, hn))
        return 0;
    Matrix3 tbInverse;
    bool singular = false;
    invertMatrix3(tb, tbInverse, &singular);
    if (singular)
        return 0;
    Matrix3 left, h;
    multiplyMatrix3(tbInverse, hn, left);
    multiplyMatrix3(left, ta, h);
    Matrix3 inverse;
    invertMatrix3(h, inverse, &singular);
    std::uint32_t inliers = 0;
    for (std::uint32_t i = 0; i < 7; ++i) {
        // All seven points are judged afresh, since the refit can gain or lose supporters.
        errors[i] = singular ? kUnboundedTransferError : error(h, inverse, i);
        if (errors[i] < thresholdSq)
            ++inliers;
    }
    if (inliers <= 4)
        return 0;
    sortIndicesByKey(errors, bestOrder, 7);
    hOut = h;
    return inliers;
}

} // namespace

int homographyThroughThreePoints(const Matrix3& m, const double t[3], const PointCorrespondence* three[3], Matrix3& h)
{
    double r[3];
    Matrix3 rows;
    for (int k = 0; k < 3; ++k) {
        const PointCorrespondence& p = *three[k];
        const double a[3] = {p.x1, p.y1, p.w1};
        const double b[3] = {p.x2, p.y2, p.w2};
        double c[3];
        cross(b, t, c);
        const double cc = dot(c, c);
        // c vanishes when b coincides with t, and n·a would then be undetermined. The limit is
        // absolute, so it depends on the scale of b and t.
        if (cc < 1e-15)
            return 0;
        double ma[3], bma[3];
        apply(m, a, ma);
        cross(b, ma, bma);
        // b × (H a) equals b × (M a) - c (n·a). Requiring it to be orthogonal to c gives n·a = (b
        // × M a)·c / |c|², one linear equation in n for each point.
        r[k] = dot(bma, c) / cc;
        for (int j = 0; j < 3; ++j)
            rows.m[k * 3 + j] = a[j];
    }
    Matrix3 inverse;
    bool singular = false;
    invertMatrix3(rows, inverse, &singular);
    // Collinear image-A points make the rows dependent and leave n without a unique solution.
    if (singular)
        return 0;
    double n[3];
    apply(inverse, r, n);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            h.m[i * 3 + j] = m.m[i * 3 + j] - t[i] * n[j];
    return 1;
}

int fitHomographyFivePoints(const PointCorrespondence* five, Matrix3* firstTransform, Matrix3* secondTransform,
                            Matrix3& h)
{
    // Both pointers are needed: with just one, the points are used as they are and that transform
    // is not written.
    const bool normalise = firstTransform && secondTransform;
    if (normalise)
        normalizeCorrespondences(five, 5, *firstTransform, *secondTransform);
    // The design matrix and the decomposition's scratch: one fixed block on
    // the stack, so the fit cannot fail for want of memory.
    double design[10 * 9];
    double scratch[10 + 9];
    for (int k = 0; k < 5; ++k) {
        float a[3], b[3];
        transformPointToFloat(normalise ? firstTransform : nullptr, five[k].x1, five[k].y1, five[k].w1, a);
        transformPointToFloat(normalise ? secondTransform : nullptr, five[k].x2, five[k].y2, five[k].w2, b);
        double* r0 = design + (2 * k) * 9;
        double* r1 = r0 + 9;
        writeHomographyRows(a, b, r0, r1);
    }
    double w[9], v[81];
    if (!svdcmp(design, 10, w, v, scratch, 1e-15))
        return 0;
    // Ten rows constrain eight degrees of freedom, so this is a least-squares solution; it is the
    // last column of v, taken as the one of the smallest singular value.
    for (int i = 0; i < 9; ++i)
        h.m[i] = v[i * 9 + 8];
    return 1;
}

float symmetricTransferError(const Matrix3& h, const Matrix3& inverse, const PointCorrespondence& c, double scaleA,
                             double scaleB)
{
    const double a[3] = {c.x1, c.y1, c.w1};
    const double b[3] = {c.x2, c.y2, c.w2};
    double pd[3], qd[3];
    apply(h, a, pd);
    apply(inverse, b, qd);
    const float p[3] = {float(pd[0]), float(pd[1]), float(pd[2])};
    const float q[3] = {float(qd[0]), float(qd[1]), float(qd[2])};
    // Tested after narrowing, so a third coordinate such as 1e-50, which becomes zero in single
    // precision, also counts as infinity.
    if (p[2] == 0.0f || q[2] == 0.0f)
        return kUnboundedTransferError;
    const float sa2 = float(scaleA) * float(scaleA);
    const float sb2 = float(scaleB) * float(scaleB);
    // The record's own w1 and w2 are divisors and must not be zero.
    const float dbx = p[0] / p[2] - c.x2 / c.w2, dby = p[1] / p[2] - c.y2 / c.w2;
    const float dax = q[0] / q[2] - c.x1 / c.w1, day = q[1] / q[2] - c.y1 / c.w1;
    // The mean of the two squared distances. With both scales 1000 and an offset of 0.001 in each
    // image, it is 0.5 (1 + 1) = 1.
    return 0.5f * (sb2 * (dbx * dbx + dby * dby) + sa2 * (dax * dax + day * day));
}

float divisionTransferError(const Matrix3& h, const Matrix3& inverse, const CameraIntrinsics& lensA,
                            const CameraIntrinsics& lensB, const PointCorrespondence& lifted,
                            const PointCorrespondence& c, double scaleASq, double scaleBSq)
{
    const double ra[3] = {lifted.x1, lifted.y1, lifted.w1};
    const double rb[3] = {lifted.x2, lifted.y2, lifted.w2};
    double p[3], q[3];
    apply(h, ra, p);
    apply(inverse, rb, q);
    if (p[2] == 0.0 || q[2] == 0.0)
        return kUnboundedTransferError;
    double pb[2], qa[2];
    // H carries a ray of A into B, so it is projected through B's lens; the inverse goes the other
    // way and uses A's.
    projectDivisionFocal(lensB, p, pb);
    projectDivisionFocal(lensA, q, qa);
    const double ebx = pb[0] - double(c.x2) / double(c.w2), eby = pb[1] - double(c.y2) / double(c.w2);
    const double eax = qa[0] - double(c.x1) / double(c.w1), eay = qa[1] - double(c.y1) / double(c.w1);
    return float(0.5 * ((eax * eax + eay * eay) * scaleASq + (ebx * ebx + eby * eby) * scaleBSq));
}

// Restores a max-heap on the keys within [start, end), provided both subtrees below start are
// heaps already. Only the indices move; the keys stay in place.
void siftDownIndices(const float* keys, std::uint32_t* indices, std::uint32_t start, std::uint32_t end)
{
    std::uint32_t root = start;
    while (2 * root + 1 < end) {
        std::uint32_t child = 2 * root + 1;
        if (child + 1 < end && keys[indices[child]] < keys[indices[child + 1]])
            ++child;
        // Stops on equal keys as well, which saves pointless swaps.
        if (!(keys[indices[root]] < keys[indices[child]]))
            return;
        const std::uint32_t swap = indices[root];
        indices[root] = indices[child];
        indices[child] = swap;
        root = child;
    }
}

void sortIndicesByKey(const float* keys, std::uint32_t* indices, std::uint32_t count)
{
    for (std::uint32_t i = 0; i < count; ++i)
        indices[i] = i;
    // Needed for an empty input: count - 1 below would wrap around for 0.
    if (count < 2)
        return;
    // Begins at the last index that has a child and works back to the root; for seven entries that
    // is 2, 1, 0.
    for (std::uint32_t start = count / 2; start-- > 0;)
        siftDownIndices(keys, indices, start, count);
    // Moves the largest remaining key to the end each time, which gives ascending order. Keys 3,
    // 1, 2 yield the indices 1, 2, 0. Equal keys come out in no guaranteed order.
    for (std::uint32_t end = count - 1; end > 0; --end) {
        const std::uint32_t swap = indices[0];
        indices[0] = indices[end];
        indices[end] = swap;
        siftDownIndices(keys, indices, 0, end);
    }
}

std::uint32_t testPlanarSample(const Matrix3& f, const PointCorrespondence* seven, float threshold, Matrix3& h,
                               std::uint32_t* order, double scaleA, double scaleB)
{
    // The same seven records are both fitted and judged.
    return planarTest(f, seven, threshold, h, order, [&](const Matrix3& hh, const Matrix3& inv, std::uint32_t i) {
        return symmetricTransferError(hh, inv, seven[i], scaleA, scaleB);
    });
}

std::uint32_t testPlanarSampleDivision(const Matrix3& f, const CameraIntrinsics& lensA, const CameraIntrinsics& lensB,
                                       const PointCorrespondence* liftedSeven, const PointCorrespondence* seven,
                                       float threshold, Matrix3& h, std::uint32_t* order, double scaleA, double scaleB)
{
    const double sa2 = scaleA * scaleA, sb2 = scaleB * scaleB;
    // liftedSeven[i] and seven[i] must describe the same correspondence: the homography is fitted
    // to the rays but its error is measured against the distorted points.
    return planarTest(f, liftedSeven, threshold, h, order, [&](const Matrix3& hh, const Matrix3& inv, std::uint32_t i) {
        return divisionTransferError(hh, inv, lensA, lensB, liftedSeven[i], seven[i], sa2, sb2);
    });
}

} // namespace vm
