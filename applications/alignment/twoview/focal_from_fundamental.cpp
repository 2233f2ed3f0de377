/*
 * Turns a fundamental matrix into focal lengths with closed formulas and no iteration. Each of the
 * three routes forms a squared focal length as a quotient, gives up when the denominator is too
 * small, and takes a root at the end. The first works from the two epipoles, the second from
 * eigenvectors of a Gram matrix, the third from the singular value decomposition. They share no
 * state, so a caller can try one after another on the same matrix.
 */
#include "applications/alignment/twoview/focal_from_fundamental.h"

#include "applications/numerics/small_algebra3.h"

#include <cmath>

namespace vm {

namespace {

constexpr double kEpipoleDenominatorSq = 1e-27; // squared denominators of the two focal formulas
constexpr double kKruppaDenominatorSq = 1e-32;  // g² and h² of the shared-focal formula

void addCross(const double* a, const double* b, double sum[3])
{
    sum[0] += a[1] * b[2] - a[2] * b[1];
    sum[1] += a[2] * b[0] - a[0] * b[2];
    sum[2] += a[0] * b[1] - a[1] * b[0];
}

} // namespace

bool rightEpipoleOfFundamental(const Matrix3& f, double e[3])
{
    e[0] = e[1] = e[2] = 0.0;
    const double* r0 = f.m;
    const double* r1 = f.m + 3;
    const double* r2 = f.m + 6;
    // For a rank-2 F each product is parallel to the null vector, or zero when its two rows are
    // parallel, so the sum stays on that direction.
    addCross(r0, r1, e);
    addCross(r0, r2, e);
    addCross(r1, r2, e);
    const double norm = std::sqrt(e[0] * e[0] + e[1] * e[1] + e[2] * e[2]);
    if (norm != 0.0)
        for (int i = 0; i < 3; ++i)
            e[i] /= norm;
    return true;
}

bool focalsFromEpipoles(const Matrix3& f, double* focalA, double* focalB)
{
    const double* F = f.m;
    double ea[3], eb[3];
    rightEpipoleOfFundamental(f, ea);
    epipoleOfFundamental(f, eb);
    const double m = ea[0], o = ea[1];
    const double a = eb[0], b = eb[1];
    const double denominatorA = (F[3] * a - F[0] * b) * F[6] + (F[4] * a - F[1] * b) * F[7];
    // The negated comparison also rejects a NaN. The quotient does not depend on the scale of F
    // but this test does: F scaled by 0.1 shrinks the squared denominator by 1e4.
    if (!(denominatorA * denominatorA >= kEpipoleDenominatorSq))
        return false;
    const double qa = -(F[5] * a - F[2] * b) * F[8] / denominatorA;
    const double denominatorB = (F[1] * m - F[0] * o) * F[2] + (F[4] * m - F[3] * o) * F[5];
    if (!(denominatorB * denominatorB >= kEpipoleDenominatorSq))
        return false;
    const double qb = -(F[7] * m - F[6] * o) * F[8] / denominatorB;
    *focalA = std::sqrt(std::fabs(qa));
    *focalB = std::sqrt(std::fabs(qb));
    return qa >= 0.0 && qb >= 0.0;
}

bool focalFromSemiCalibrated(const Matrix3& fPrime, double* focal)
{
    Matrix3 z;
    gramMatrix3(fPrime, z);
    double d[3], e[3];
    tridiagonalizeSymmetric3(z, d, e);
    eigenTridiagonal3(d, e, z);
    // The two largest eigenvalues, q and c; the formula is symmetric in them.
    int q, c;
    // The eigenvalues are not assumed sorted. For d = (1, 5, 3) this gives q = 1 and c = 2,
    // leaving out the smallest at index 0.
    if (d[1] > d[0]) {
        q = 1;
        c = d[2] > d[0] ? 2 : 0;
    } else {
        q = 0;
        c = d[1] > d[2] ? 1 : 2;
    }
    const double xq = z.m[q], yq = z.m[3 + q], zq = z.m[6 + q];
    const double xc = z.m[c], yc = z.m[3 + c], zc = z.m[6 + c];
    const double denominator = (xq * xq + yq * yq) * d[q] - (xc * xc + yc * yc) * d[c];
    if (denominator == 0.0)
        return false;
    // Exchanging q and c negates numerator and denominator alike, so their order does not matter.
    const double squared = (zc * zc * d[c] - zq * zq * d[q]) / denominator;
    if (!(squared >= 0.0))
        return false;
    *focal = std::sqrt(squared);
    return true;
}

bool sharedFocalFromFundamental(const Matrix3& f, double* focal)
{
    Matrix3 u, v;
    double s[3];
    svdMatrix3(f, u, s, v);
    const double a1 = u.m[6], a2 = u.m[7];
    const double b1 = v.m[6], b2 = v.m[7];
    const double g = (1.0 - a1 * a1) * s[0] * b1 * b2 + (1.0 - b2 * b2) * a1 * s[1] * a2;
    const double h = (1.0 - a2 * a2) * s[1] * b1 * b2 + (1.0 - b1 * b1) * s[0] * a1 * a2;
    const double k = s[1] * a2 * b2 + s[0] * a1 * b1;
    double l;
    // Both quotients estimate the same l; dividing by the larger of g and h loses less to
    // rounding.
    if (g * g > h * h) {
        if (g * g < kKruppaDenominatorSq)
            return false;
        l = a1 * k * b2 / g;
    } else {
        if (!(h * h >= kKruppaDenominatorSq))
            return false;
        l = a2 * k * b1 / h;
    }
    // l is minus the squared focal length; a NaN fails here too.
    if (!(-l >= 0.0))
        return false;
    *focal = std::sqrt(-l);
    return true;
}

} // namespace vm
