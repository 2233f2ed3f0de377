/*
 * Turns one point's observations into a homogeneous world position and a new flag word.
 * evaluatePoint copies the point's node list into the scratch, and classifyPoint then measures the
 * point, places it from a depth, or triangulates and refines it, as the old flags demand.
 * Hypotheses of the robust start compete through scoreHypothesis, while the final verdict comes
 * from largestError, which also weighs measured depths. The scratch holds normalised image
 * coordinates first and ray directions later, so the steps of classifyPoint depend on their order.
 */
#include "applications/alignment/tracks/point_triangulator.h"

#include "applications/bundle/records/camera_model_type.h"
#include "applications/bundle/records/robust_reweighting.h"
#include "applications/imaging/lens/lens_projection.h"
#include "platform/runtime_random.h"

#include <cmath>
#include <cstring>

namespace vm {

namespace {

// A null table counts as no depth even when the index is in range, so callers may read depthTable
// once this is true.
bool hasMeasuredDepth(const AdjustedCamera& camera, const ImageObservation& observation)
{
    return observation.depthIndex < camera.depthCount && camera.depthTable;
}

// R X + t W.
void toCameraFrame(const AdjustedCamera& c, const double p[4], double out[3])
{
    const double t[3] = {c.translation.x, c.translation.y, c.translation.z};
    for (int i = 0; i < 3; ++i)
        out[i] = c.rotation(i, 0) * p[0] + c.rotation(i, 1) * p[1] + c.rotation(i, 2) * p[2] + p[3] * t[i];
}

// R^T (v - w t).
void fromCameraFrame(const AdjustedCamera& c, const double v[3], double w, double out[3])
{
    const double d[3] = {v[0] - w * c.translation.x, v[1] - w * c.translation.y, v[2] - w * c.translation.z};
    for (int i = 0; i < 3; ++i)
        out[i] = c.rotation(0, i) * d[0] + c.rotation(1, i) * d[1] + c.rotation(2, i) * d[2];
}

void cameraCentre(const AdjustedCamera& c, double out[3])
{
    const double zero[3] = {0.0, 0.0, 0.0};
    fromCameraFrame(c, zero, 1.0, out);
}

double dot3(const double a[3], const double b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

void cross3(const double a[3], const double b[3], double out[3])
{
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}

void multiply(const Matrix3& m, const double v[3], double out[3])
{
    for (int i = 0; i < 3; ++i)
        out[i] = m(i, 0) * v[0] + m(i, 1) * v[1] + m(i, 2) * v[2];
}

void multiplyTransposed(const Matrix3& m, const double v[3], double out[3])
{
    for (int i = 0; i < 3; ++i)
        out[i] = m(0, i) * v[0] + m(1, i) * v[1] + m(2, i) * v[2];
}

// Keeps the candidate when its score beats the best; true when it became
// the best with every observation an inlier.
bool offerCandidate(const PointTriangulator& t, std::uint32_t count, const ImageObservation* observations,
                    const double candidate[4], double& bestScore, double best[4])
{
    std::uint32_t inliers = 0;
    const double score = scoreHypothesis(t, count, observations, candidate, &inliers);
    // The comparison is strict, so the earlier of two equal candidates stays. A full fit that does
    // not beat the best returns false, and the search goes on.
    if (score < bestScore) {
        bestScore = score;
        std::memcpy(best, candidate, 4 * sizeof(double));
        return inliers == count;
    }
    return false;
}

// Reads the normalised coordinates that triangulateInitial stores in the scratch, so the entries
// of i and j must be filled first. The triangulated point is in the frame of observation i's
// camera until the last step.
void triangulatePair(const PointTriangulator& t, const ImageObservation* observations, const double* scratch,
                     std::uint32_t i, std::uint32_t j, double world[4])
{
    const AdjustedCamera& a = t.cameras[observations[i].cameraIndex];
    const AdjustedCamera& b = t.cameras[observations[j].cameraIndex];
    TwoViewRecord record;
    setUpTwoView(record, a, b);
    const double x1[2] = {scratch[3 * i], scratch[3 * i + 1]};
    const double x2[2] = {scratch[3 * j], scratch[3 * j + 1]};
    double local[4];
    triangulateCorrected(record, x1, x2, local);
    twoViewPointToWorld(a, local, world);
}

} // namespace

HRESULT initPointTriangulator(PointTriangulator& triangulator, float threshold, const AdjustedCamera* cameras)
{
    triangulator.threshold = threshold;
    triangulator.cameras = cameras;
    triangulator.loss = ConstraintRecord{};
    VM_RETURN_IF_FAILED(setupRobustLoss(kMetricSquared, 0.0f, &triangulator.loss));
    triangulator.refiner.reset();
    VM_RETURN_IF_FAILED(createPointRefiner(triangulator.refiner.put(), triangulator.loss.params));
    triangulator.refiner->parameters()->maxIterations = 50;
    return S_OK;
}

// Eliminating the world point from both camera equations leaves X_B = R X_A + t W. The record
// keeps the addresses of both cameras, which must outlive it.
void setUpTwoView(TwoViewRecord& record, const AdjustedCamera& cameraA, const AdjustedCamera& cameraB)
{
    multiplyMatrix3Transposed(cameraB.rotation, cameraA.rotation, record.rotation);
    Vector3 moved;
    multiplyMatrix3Vector(record.rotation, cameraA.translation, moved);
    record.translation = {cameraB.translation.x - moved.x, cameraB.translation.y - moved.y,
                          cameraB.translation.z - moved.z};
    const Vector3& t = record.translation;
    // Multiplying by this matrix is the cross product with t, so p2^T E p1 = 0 for rays that meet.
    // Cameras sharing a centre give E = 0, which correctCorrespondence reports as a failure.
    Matrix3 skew{};
    skew(0, 1) = -t.z;
    skew(0, 2) = t.y;
    skew(1, 0) = t.z;
    skew(1, 2) = -t.x;
    skew(2, 0) = -t.y;
    skew(2, 1) = t.x;
    multiplyMatrix3(skew, record.rotation, record.essential);
    record.cameraA = &cameraA;
    record.cameraB = &cameraB;
}

bool correctCorrespondence(const TwoViewRecord& record, const double x1[2], const double x2[2], double x1Out[2],
                           double x2Out[2])
{
    const Matrix3& e = record.essential;
    const double p1[3] = {x1[0], x1[1], 1.0};
    const double p2[3] = {x2[0], x2[1], 1.0};
    double ex1[3], etx2[3];
    multiply(e, p1, ex1);
    multiplyTransposed(e, p2, etx2);
    const double a0[2] = {ex1[0], ex1[1]};
    const double b0[2] = {etx2[0], etx2[1]};
    // The amount by which the input pair misses the epipolar constraint. It is computed once
    // because every pass solves for the whole step from the input points.
    const double w = dot3(p2, ex1);
    double a[2] = {a0[0], a0[1]};
    double b[2] = {b0[0], b0[1]};
    double v = (a[0] * a[0] + a[1] * a[1] + b[0] * b[0] + b[1] * b[1]) / 2.0;
    double c1[2] = {x1[0], x1[1]};
    double c2[2] = {x2[0], x2[1]};
    for (int pass = 0; pass < 3; ++pass) {
        if (pass > 0) {
            const double q1[3] = {c1[0], c1[1], 1.0};
            const double q2[3] = {c2[0], c2[1], 1.0};
            multiply(e, q1, ex1);
            multiplyTransposed(e, q2, etx2);
            a[0] = ex1[0], a[1] = ex1[1];
            b[0] = etx2[0], b[1] = etx2[1];
            v = (a[0] * a0[0] + a[1] * a0[1] + b[0] * b0[0] + b[1] * b0[1]) / 2.0;
        }
        const double aeb = a[0] * (e(0, 0) * b[0] + e(0, 1) * b[1]) + a[1] * (e(1, 0) * b[0] + e(1, 1) * b[1]);
        // Moving x1 by -h b and x2 by -h a turns the constraint into aeb h^2 - 2 v h + w = 0. A
        // negative d means no real step solves it.
        const double d = v * v - aeb * w;
        if (d < 0.0)
            break;
        // Giving the root the sign of v avoids cancellation and makes w / f the smaller solution.
        // For v = 5, aeb = 1 and w = 9, d is 16, f is 9 and h is 1; the other solution would be 9.
        const double f = v >= 0.0 ? v + std::sqrt(d) : v - std::sqrt(d);
        if (f * f < 1e-20)
            break;
        const double h = w / f;
        // Each pass steps from x1 and x2 again; the previous c1 and c2 only supply the directions
        // a and b.
        c1[0] = x1[0] - h * b[0];
        c1[1] = x1[1] - h * b[1];
        c2[0] = x2[0] - h * a[0];
        c2[1] = x2[1] - h * a[1];
        if (pass == 2) {
            x1Out[0] = c1[0], x1Out[1] = c1[1];
            x2Out[0] = c2[0], x2Out[1] = c2[1];
            return true;
        }
    }
    // Reached only through a break, so a partly corrected pair from an earlier pass is never
    // handed out.
    x1Out[0] = x1[0], x1Out[1] = x1[1];
    x2Out[0] = x2[0], x2Out[1] = x2[1];
    return false;
}

void triangulateCorrected(const TwoViewRecord& record, const double x1[2], const double x2[2], double point[4])
{
    double c1[2], c2[2];
    correctCorrespondence(record, x1, x2, c1, c2);
    triangulateTwoView(record, c1, c2, point);
}

void triangulateTwoView(const TwoViewRecord& record, const double x1[2], const double x2[2], double point[4])
{
    const double p1[3] = {x1[0], x1[1], 1.0};
    const double p2[3] = {x2[0], x2[1], 1.0};
    const double t[3] = {record.translation.x, record.translation.y, record.translation.z};
    double rx1[3], g[3], n[3];
    multiply(record.rotation, p1, rx1);
    cross3(t, rx1, g);
    // Without its third component g is the image direction perpendicular to the epipolar line of
    // x1. The plane with normal n holds the ray of x2 and that direction, so A's ray can be cut
    // with it even when the two rays do not quite meet.
    g[2] = 0.0;
    cross3(p2, g, n);
    const double d = dot3(rx1, n);
    const double u = dot3(t, n);
    // Both forms mean depth -u/d along A's ray. With u = 1 and d = -4 the point is 0.25 p1 with W
    // = 1; with u = 4 and d = -1 it is p1 with W = 0.25, which is depth 4. Dividing by the larger
    // value keeps the factor within 1, and d = 0 gives a point at infinity.
    if (d * d > u * u) {
        const double m = -(u / d);
        point[0] = m * p1[0], point[1] = m * p1[1], point[2] = m * p1[2], point[3] = 1.0;
    } else if (u != 0.0) {
        point[0] = p1[0], point[1] = p1[1], point[2] = p1[2], point[3] = -d / u;
    } else {
        point[0] = 0.0, point[1] = 0.0, point[2] = 0.0, point[3] = 1.0;
    }
}

void twoViewPointToWorld(const AdjustedCamera& cameraA, const double local[4], double world[4])
{
    fromCameraFrame(cameraA, local, local[3], world);
    world[3] = local[3];
}

float observationError(const AdjustedCamera& camera, const ImageObservation& observation, const double point[4])
{
    double projected[3];
    projectPoint(camera, point, projected);
    const double z = projected[2];
    // Written as a negated test so that a NaN depth also counts as behind the camera. The constant
    // is returned without the pixel scale.
    if (!(z > 0.0))
        return kBehindCameraError;
    const double du = projected[0] - observation.x;
    const double dv = projected[1] - observation.y;
    double e = du * du + dv * dv;
    if (hasMeasuredDepth(camera, observation)) {
        const double d = camera.depthTable[observation.depthIndex];
        // The relative depth error times the focal length is comparable with du and dv. With focal
        // 1000, a measured depth of 10 and z = 10.1, r is 10 and adds 100 to e before scaling.
        const double r = (z - d) * camera.intrinsics.focal / d;
        e += r * r;
    }
    const double s = camera.residualScale;
    return static_cast<float>(s * s * e);
}

float largestError(const PointTriangulator& triangulator, std::uint32_t count, const ImageObservation* observations,
                   const double point[4])
{
    float largest = 0.0f;
    for (std::uint32_t i = 0; i < count; ++i) {
        const float e = observationError(triangulator.cameras[observations[i].cameraIndex], observations[i], point);
        if (e > largest)
            largest = e;
    }
    return largest;
}

double scoreHypothesis(const PointTriangulator& triangulator, std::uint32_t count, const ImageObservation* observations,
                       const double point[4], std::uint32_t* inliers)
{
    double sum = 0.0;
    std::uint32_t good = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        const AdjustedCamera& camera = triangulator.cameras[observations[i].cameraIndex];
        double c[3];
        toCameraFrame(camera, point, c);
        // The overall sign of a homogeneous point is arbitrary, so the point is turned to the
        // front of the camera. The score therefore does not punish a point for lying behind a
        // camera; observationError does.
        if (c[2] < 0.0)
            c[0] = -c[0], c[1] = -c[1], c[2] = -c[2];
        double uv[2];
        projectDivisionFocal(camera.intrinsics, c, uv);
        const double du = uv[0] - observations[i].x;
        const double dv = uv[1] - observations[i].y;
        const double s = camera.residualScale;
        const double e = s * s * (du * du + dv * dv);
        if (e < triangulator.threshold) {
            ++good;
            sum += e;
        }
    }
    if (inliers)
        *inliers = good;
    // Inlier errors are below the threshold, so the first term stays below 1 and only ranks
    // hypotheses with equal outlier counts. With three observations and a threshold of 4, errors
    // 1, 1 and 50 give 2 / 13 + 1 = 1.15, while three errors of 3.9 give 11.7 / 13 = 0.9 and win.
    return sum / (count * static_cast<double>(triangulator.threshold) + 1.0) + static_cast<double>(count - good);
}

void triangulateInitial(const PointTriangulator& triangulator, std::uint32_t count,
                        const ImageObservation* observations, double* scratch, double point[4])
{
    // A single observation without measured depth yields neither a depth candidate nor a pair, so
    // this zero vector, with W = 0, is then the result.
    double best[4] = {0.0, 0.0, 0.0, 0.0};
    double bestScore = 1e10;
    bool anyDepth = false;
    for (std::uint32_t i = 0; i < count; ++i) {
        const AdjustedCamera& camera = triangulator.cameras[observations[i].cameraIndex];
        const float xy[2] = {observations[i].x, observations[i].y};
        double ray[3];
        observationCameraRay(camera, xy, ray);
        scratch[3 * i] = ray[0] / ray[2];
        scratch[3 * i + 1] = ray[1] / ray[2];
        scratch[3 * i + 2] = 1.0;
        if (hasMeasuredDepth(camera, observations[i])) {
            anyDepth = true;
            // The table holds depth along the camera's z axis, not distance along the ray, so the
            // ray is scaled until its z matches. A ray (0.6, 0, 0.8) with depth 4 gives m = 5 and
            // the local point (3, 0, 4).
            const double m = camera.depthTable[observations[i].depthIndex] / ray[2];
            const double local[3] = {m * ray[0], m * ray[1], m * ray[2]};
            double candidate[4];
            fromCameraFrame(camera, local, 1.0, candidate);
            candidate[3] = 1.0;
            offerCandidate(triangulator, count, observations, candidate, bestScore, best);
        }
    }
    if (!anyDepth) {
        double candidate[4];
        if (count > 4) {
            for (std::uint32_t trial = 0; trial < kRandomPairTrials; ++trial) {
                const std::uint32_t r1 = drawRandom30();
                const std::uint32_t r2 = drawRandom30();
                const std::uint32_t i = scaleRandomIndex(count, r1);
                // Drawing from count - 1 values and shifting by i + 1 keeps j different from i.
                // With count 6 and i = 4, the draws 0 to 4 give j = 5, 0, 1, 2 and 3.
                const std::uint32_t j = (scaleRandomIndex(count - 1, r2) + i + 1) % count;
                triangulatePair(triangulator, observations, scratch, i, j, candidate);
                if (offerCandidate(triangulator, count, observations, candidate, bestScore, best))
                    break;
            }
        } else {
            bool done = false;
            for (std::uint32_t i = 0; i < count && !done; ++i) {
                for (std::uint32_t j = i + 1; j < count && !done; ++j) {
                    triangulatePair(triangulator, observations, scratch, i, j, candidate);
                    done = offerCandidate(triangulator, count, observations, candidate, bestScore, best);
                }
            }
        }
    }
    std::memcpy(point, best, sizeof best);
}

bool isNearlyParallel(const AdjustedCamera* cameras, const double point[4], const ImageObservation* observations,
                      double* directions, std::uint32_t count)
{
    if (point[3] == 0.0)
        return true;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (hasMeasuredDepth(cameras[observations[i].cameraIndex], observations[i]))
            return false;
    }
    const double x[3] = {point[0] / point[3], point[1] / point[3], point[2] / point[3]};
    double mean[3] = {0.0, 0.0, 0.0};
    for (std::uint32_t i = 0; i < count; ++i) {
        double c[3];
        cameraCentre(cameras[observations[i].cameraIndex], c);
        double* u = directions + 3 * i;
        u[0] = x[0] - c[0], u[1] = x[1] - c[1], u[2] = x[2] - c[2];
        const double length = std::sqrt(dot3(u, u));
        // A point exactly at a camera centre keeps a zero direction, whose product with the mean
        // is 0, so the rays then count as not parallel.
        if (length > 0.0)
            u[0] /= length, u[1] /= length, u[2] /= length;
        mean[0] += u[0], mean[1] += u[1], mean[2] += u[2];
    }
    if (count > 0)
        mean[0] /= count, mean[1] /= count, mean[2] /= count;
    for (std::uint32_t i = 0; i < count; ++i) {
        // The mean is not normalised, so a wider spread shortens it and tightens the test. For two
        // rays at angle a the product is (1 + cos a) / 2, which makes them parallel up to about
        // 1.15 degrees.
        if (!(dot3(mean, directions + 3 * i) >= 0.9999))
            return false;
    }
    return true;
}

void mirrorBehindCamera(const AdjustedCamera* cameras, double point[4], std::uint32_t count,
                        const ImageObservation* first, const double* directions)
{
    if (count == 0)
        return;
    const AdjustedCamera& camera = cameras[first->cameraIndex];
    double projected[3];
    projectPoint(camera, point, projected);
    if (!(projected[2] < 0.0))
        return;
    double s[3] = {0.0, 0.0, 0.0};
    for (std::uint32_t i = 0; i < count; ++i)
        s[0] += directions[3 * i], s[1] += directions[3 * i + 1], s[2] += directions[3 * i + 2];
    const double s2 = dot3(s, s);
    if (!(s2 > 0.0))
        return;
    double c[3];
    cameraCentre(camera, c);
    // Scaling the centre by W allows the reflection without a division and leaves W as it is. With
    // s = (0, 0, 2), the centre at the origin and the point (0, 0, -3, 1), m is -3 and z becomes
    // 3.
    const double m = 2.0 * (dot3(s, point) - point[3] * dot3(s, c)) / s2;
    point[0] -= m * s[0], point[1] -= m * s[1], point[2] -= m * s[2];
}

// The flag word is built anew, so old bits that are not copied explicitly are lost,
// kPointTriangulateAfresh among them. A known position takes precedence over placement from depth,
// and neither of the two is refined.
std::uint32_t classifyPoint(PointTriangulator& triangulator, std::uint32_t flags, std::uint32_t count,
                            const ImageObservation* observations, double* scratch, float* error, double point[4])
{
    const AdjustedCamera* cameras = triangulator.cameras;
    std::uint32_t base = 0;
    float e = 0.0f;
    if (flags & kPointPositionKnown) {
        base = kPointPositionKnown;
        e = largestError(triangulator, count, observations, point);
    } else if (flags & kPointFromDepth) {
        // Only the first observation supplies the position, so the order of the point's node chain
        // matters; startPoint in point_union.cpp puts feature A at its head.
        const AdjustedCamera& camera = cameras[observations[0].cameraIndex];
        const float xy[2] = {observations[0].x, observations[0].y};
        double ray[3];
        observationCameraRay(camera, xy, ray);
        const double d = hasMeasuredDepth(camera, observations[0]) ? camera.depthTable[observations[0].depthIndex]
                                                                   : 0.0;
        const double local[3] = {d * ray[0] / ray[2], d * ray[1] / ray[2], d};
        fromCameraFrame(camera, local, 1.0, point);
        point[3] = 1.0;
        base = kPointFromDepth;
        e = 0.0f;
    } else {
        bool fresh = (flags & kPointTriangulateAfresh) != 0;
        // The old position serves as the start only if it reprojects well enough. Measured depths
        // are ignored here, and an exact zero depth counts as a huge error. Offsets of 3 and 4 at
        // scale 2 give 4 * 25 = 100, which is not above the limit, so that position is kept.
        if (!fresh) {
            double largest = 0.0;
            for (std::uint32_t i = 0; i < count; ++i) {
                const AdjustedCamera& camera = cameras[observations[i].cameraIndex];
                double projected[3];
                projectPoint(camera, point, projected);
                double v;
                if (projected[2] == 0.0) {
                    v = 1e10;
                } else {
                    const double du = projected[0] - observations[i].x;
                    const double dv = projected[1] - observations[i].y;
                    const double s = camera.residualScale;
                    v = s * s * (du * du + dv * dv);
                }
                if (v > largest)
                    largest = v;
            }
            fresh = largest > kRetriangulateError;
        }
        if (fresh)
            triangulateInitial(triangulator, count, observations, scratch, point);
        // isNearlyParallel overwrites the scratch with the directions that mirrorBehindCamera then
        // reads, so the two must stay together in this order. The error is measured last, after a
        // possible reflection.
        triangulator.refiner->refine(observations, count, point, cameras);
        if (isNearlyParallel(cameras, point, observations, scratch, count)) {
            mirrorBehindCamera(cameras, point, count, observations, scratch);
            base = kPointPoorlyConditioned;
        }
        e = largestError(triangulator, count, observations, point);
    }
    base |= flags & (kPointImportedMatch | kPointFailedBatch);
    std::uint32_t good, bad;
    if (flags & kPointControl) {
        good = base | kPointControl;
        if (point[3] == 0.0)
            good |= kPointPoorlyConditioned;
        bad = good | kPointControlBad;
    } else {
        good = base;
        bad = base | kPointBad;
    }
    *error = e;
    // An error equal to the threshold is bad, in line with scoreHypothesis, where only smaller
    // errors are inliers.
    return e >= triangulator.threshold ? bad : good;
}

ImageObservation observationOfFeature(const SfmFeature& feature)
{
    ImageObservation o{};
    o.cameraIndex = feature.camera->cameraIndex;
    o.depthIndex = feature.index;
    o.x = feature.x;
    o.y = feature.y;
    return o;
}

HRESULT buildPointObservations(PointTriangulator& triangulator, const SfmPoint& point, const ImageObservation* extra,
                               ImageObservation** observations, double** scratch)
{
    // Widened to 64 bits so that the addition and the product cannot wrap. The 48 bytes cover one
    // ImageObservation and three doubles, so the entry may take at most 24 bytes. Ten observations
    // need 480 bytes.
    const std::uint64_t count = static_cast<std::uint64_t>(point.observationCount) + (extra ? 1 : 0);
    const std::uint64_t bytes = count * kTriangulatorBytesPerObservation;
    if (triangulator.scratch.size() < bytes) {
        if (FAILED(triangulator.scratch.reallocate(bytes)))
            return E_OUTOFMEMORY;
    }
    auto* list = reinterpret_cast<ImageObservation*>(triangulator.scratch.data());
    std::uint64_t n = 0;
    // The count bounds the walk, so a longer chain cannot write past the buffer, and a shorter one
    // is caught below.
    for (const PointObservationNode* node = point.observations; node && n < point.observationCount; node = node->next)
        list[n++] = observationOfFeature(*node->feature);
    if (n != point.observationCount)
        return E_UNEXPECTED;
    if (extra)
        list[n++] = *extra;
    *observations = list;
    *scratch = reinterpret_cast<double*>(triangulator.scratch.data() + count * sizeof(ImageObservation));
    return S_OK;
}

// The position is updated in place during classification. If the list cannot be built, the point
// and its error output are left as they were.
HRESULT evaluatePoint(PointTriangulator& triangulator, SfmPoint* point, float* error)
{
    ImageObservation* observations = nullptr;
    double* scratch = nullptr;
    VM_RETURN_IF_FAILED(buildPointObservations(triangulator, *point, nullptr, &observations, &scratch));
    point->flags = classifyPoint(triangulator, point->flags, point->observationCount, observations, scratch, error,
                                 point->position);
    return S_OK;
}

// Refinement starts from the current position, without a new triangulation and without regard to
// the flags. The threshold is not applied, so the caller has to compare the error itself.
HRESULT evaluatePointWithObservation(PointTriangulator& triangulator, const SfmPoint* point,
                                     const ImageObservation& observation, float* error)
{
    ImageObservation* observations = nullptr;
    double* scratch = nullptr;
    VM_RETURN_IF_FAILED(buildPointObservations(triangulator, *point, &observation, &observations, &scratch));
    double copy[4];
    std::memcpy(copy, point->position, sizeof copy);
    const std::uint32_t count = point->observationCount + 1;
    triangulator.refiner->refine(observations, count, copy, triangulator.cameras);
    *error = largestError(triangulator, count, observations, copy);
    return S_OK;
}

} // namespace vm
