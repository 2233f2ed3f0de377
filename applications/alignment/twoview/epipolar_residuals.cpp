/*
 * Measures how far a correspondence lies from the epipolar lines of a matrix, either on the points
 * as given or with lens distortion taken into account. The distortion-aware path lifts both points
 * to rays, forms one line per image, moves each ray to its foot point on that line and projects it
 * back beside the measured point. Rays may be lifted once for a whole set or afresh on each call;
 * both routes end in the same kernel.
 */
#include "applications/alignment/twoview/epipolar_residuals.h"

#include "applications/imaging/lens/lens_projection.h"

namespace vm {

namespace {

// This is (x/f, y/f, 1 + k (x² + y²)/f²) multiplied by f², which avoids dividing. With f = 2 and k
// = 0, (3, 4) becomes (6, 8, 4), the direction of (1.5, 2, 1).
void liftPoint(double focal, double division, double x, double y, double ray[3])
{
    ray[0] = focal * x;
    ray[1] = focal * y;
    ray[2] = focal * focal + division * (x * x + y * y);
}

// The point of the line l nearest to r in the plane of rays, scaled by
// l0² + l1² so that no division is needed.
void footPoint(const double r[3], const double l[3], double p[3])
{
    const double n = l[0] * l[0] + l[1] * l[1];
    // g is chosen so that l·p = n (r·l) + g n = 0. For r = (1, 2, 1) and l = (0, 1, -5), n = 1 and
    // g = 3 give p = (1, 5, 1), on the line y = 5.
    const double g = -(r[0] * l[0] + r[1] * l[1] + r[2] * l[2]);
    p[0] = r[0] * n + g * l[0];
    p[1] = r[1] * n + g * l[1];
    p[2] = r[2] * n;
}

} // namespace

float sampsonError(const Matrix3& m, const PointCorrespondence& c, double scaleA, double scaleB)
{
    const double a[3] = {double(c.x1) / double(c.w1), double(c.y1) / double(c.w1), 1.0};
    const double b[3] = {double(c.x2) / double(c.w2), double(c.y2) / double(c.w2), 1.0};
    const double* e = m.m;
    const double l[3] = {e[0] * a[0] + e[1] * a[1] + e[2] * a[2], e[3] * a[0] + e[4] * a[1] + e[5] * a[2],
                         e[6] * a[0] + e[7] * a[1] + e[8] * a[2]};
    const double lt0 = e[0] * b[0] + e[3] * b[1] + e[6] * b[2];
    const double lt1 = e[1] * b[0] + e[4] * b[1] + e[7] * b[2];
    const double v = b[0] * l[0] + b[1] * l[1] + b[2] * l[2];
    const double sa2 = scaleA * scaleA;
    const double sb2 = scaleB * scaleB;
    const double denominator = sa2 * (l[0] * l[0] + l[1] * l[1]) + sb2 * (lt0 * lt0 + lt1 * lt1);
    // A null matrix ends here, for instance, and gets the same 0 as an exact fit.
    if (denominator == 0.0)
        return 0.0f;
    return static_cast<float>(v * v * sa2 * sb2 / denominator);
}

void liftCorrespondences(const CameraIntrinsics& lensA, const CameraIntrinsics& lensB,
                         const PointCorrespondence* correspondences, std::uint32_t n, PointCorrespondence* out)
{
    for (std::uint32_t i = 0; i < n; ++i) {
        const PointCorrespondence& c = correspondences[i];
        double ra[3], rb[3];
        liftPoint(lensA.focal, lensA.k1, c.x1, c.y1, ra);
        liftPoint(lensB.focal, lensB.k1, c.x2, c.y2, rb);
        // Both rays are complete before the record is written, so out may be the input array
        // itself.
        PointCorrespondence& o = out[i];
        o.reference = 0;
        o.x1 = float(ra[0]);
        o.y1 = float(ra[1]);
        o.w1 = float(ra[2]);
        o.x2 = float(rb[0]);
        o.y2 = float(rb[1]);
        o.w2 = float(rb[2]);
    }
}

float divisionEpipolarErrorOfRays(const Matrix3& m, const CameraIntrinsics& lensA, const CameraIntrinsics& lensB,
                                  const double rayA[3], const double rayB[3], const PointCorrespondence& c,
                                  double scaleASq, double scaleBSq)
{
    const double* e = m.m;
    const double l[3] = {e[0] * rayA[0] + e[1] * rayA[1] + e[2] * rayA[2],
                         e[3] * rayA[0] + e[4] * rayA[1] + e[5] * rayA[2],
                         e[6] * rayA[0] + e[7] * rayA[1] + e[8] * rayA[2]};
    const double lt[3] = {e[0] * rayB[0] + e[3] * rayB[1] + e[6] * rayB[2],
                          e[1] * rayB[0] + e[4] * rayB[1] + e[7] * rayB[2],
                          e[2] * rayB[0] + e[5] * rayB[1] + e[8] * rayB[2]};
    double p[3], q[3], pb[2], qa[2];
    // The foot point is the nearest one in the undistorted plane, while the error is taken after
    // projection, in the coordinates of the measured points.
    footPoint(rayB, l, p);
    footPoint(rayA, lt, q);
    projectDivisionFocal(lensB, p, pb);
    projectDivisionFocal(lensA, q, qa);
    const double ebx = pb[0] - double(c.x2), eby = pb[1] - double(c.y2);
    const double eax = qa[0] - double(c.x1), eay = qa[1] - double(c.y1);
    // The mean of the two squared distances: 4 and 2 with unit scales give 3.
    return static_cast<float>(0.5 * ((eax * eax + eay * eay) * scaleASq + (ebx * ebx + eby * eby) * scaleBSq));
}

float divisionEpipolarError(const Matrix3& m, const CameraIntrinsics& lensA, const CameraIntrinsics& lensB,
                            const PointCorrespondence& lifted, const PointCorrespondence& c, double scaleASq,
                            double scaleBSq)
{
    // The record must have been lifted through these same lenses, or even an exact match would
    // project away from c.
    const double ra[3] = {lifted.x1, lifted.y1, lifted.w1};
    const double rb[3] = {lifted.x2, lifted.y2, lifted.w2};
    return divisionEpipolarErrorOfRays(m, lensA, lensB, ra, rb, c, scaleASq, scaleBSq);
}

float divisionEpipolarErrorOwnLens(const Matrix3& m, const CameraIntrinsics& lensA, const CameraIntrinsics& lensB,
                                   const PointCorrespondence& c, double scaleASq, double scaleBSq)
{
    double ra[3], rb[3];
    liftPoint(lensA.focal, lensA.k1, c.x1, c.y1, ra);
    liftPoint(lensB.focal, lensB.k1, c.x2, c.y2, rb);
    return divisionEpipolarErrorOfRays(m, lensA, lensB, ra, rb, c, scaleASq, scaleBSq);
}

} // namespace vm
