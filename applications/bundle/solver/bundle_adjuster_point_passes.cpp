// The adjuster's passes over every point: the costs of a copy, the largest
// reprojection errors, re-triangulation, point refinement with the cameras
// fixed, and the transfer of points along with their first camera after a
// step. Each runs over the points in parallel and writes only its own point;
// the costs are summed per fixed run of points, in run order.
#include "applications/bundle/solver/bundle_adjuster_impl.h"
#include "applications/bundle/solver/point_refiner.h"
#include "applications/core/math/matrix.h"

#include <atomic>
#include <cmath>
#include <cstring>

namespace vm::adjuster_detail {
namespace {

// Below this squared baseline the point transfer keeps the distance ratio 1.
constexpr double kTransferBaseline2 = 1e-10;

Vector3 cameraCentre(const AdjustedCamera& c)
{
    const Matrix3& r = c.rotation;
    const Vector3& t = c.translation;
    return {-(r(0, 0) * t.x + r(1, 0) * t.y + r(2, 0) * t.z), -(r(0, 1) * t.x + r(1, 1) * t.y + r(2, 1) * t.z),
            -(r(0, 2) * t.x + r(1, 2) * t.y + r(2, 2) * t.z)};
}

double distance2(const Vector3& a, const Vector3& b)
{
    const double x = a.x - b.x, y = a.y - b.y, z = a.z - b.z;
    return x * x + y * y + z * z;
}

} // namespace

double BundleAdjuster::residualCost(const AdjustedCamera* cameras)
{
    double sum = 0.0;
    for (std::uint64_t r = 0; r < residuals_.count(); ++r)
        sum += residuals_.ops(r)->evaluateCost(residuals_.record(r), cameras);
    return sum;
}

double BundleAdjuster::observationCost(const AdjustedCamera* cameras, AdjustedPoint* points, bool candidate)
{
    double total = 0.0;
    if (candidate && cameraCount_)
        std::memset(outlierCounts_.data(), 0, sizeof(std::uint32_t) * cameraCount_);
    const double threshold2 = settings_.outlierThresholdSquared;
    std::uint32_t* counters = outlierCounts_.data();
    // One sum per run of kCostChunk points, added in run order afterwards:
    // the total does not depend on which thread took which run.
    const std::uint64_t runs = chunkCosts_.size(); // sized by setProblem
    double* sums = chunkCosts_.data();
    (void)parallelFor(passTeam(threads_), runs, 1, [&](std::uint64_t run, int) -> HRESULT {
        double local = 0.0;
        const std::uint64_t first = run * kCostChunk;
        const std::uint64_t end = std::min<std::uint64_t>(pointCount_, first + kCostChunk);
        for (std::uint64_t i = first; i < end; ++i) {
            const PointTrack& track = tracks_[i];
            AdjustedPoint& point = points[i];
            const ImageObservation* o = observations_ + track.firstObservation;
            const std::uint32_t m = track.metricRecord->metric;
            const float* params = track.metricRecord->params;
            double largest = 0.0;
            for (std::uint32_t k = 0; k < track.observationCount; ++k) {
                const AdjustedCamera& camera = cameras[o[k].cameraIndex];
                if (!candidate) {
                    local += camera.modelType->observationCost[m](&camera, &o[k], &point, params, &track.pointFactor,
                                                                  k);
                    continue;
                }
                double e = 0.0;
                local += camera.modelType->observationCostAndError[m](&camera, &o[k], &point, params,
                                                                      &track.pointFactor, k, &e);
                // The guard only counts: the point keeps its true largest
                // error, which the truncated losses need to cut an outlier.
                if (e > threshold2)
                    std::atomic_ref<std::uint32_t>(counters[o[k].cameraIndex]).fetch_add(1, std::memory_order_relaxed);
                if (e > largest)
                    largest = e;
            }
            if (candidate)
                point.largestSquaredError = static_cast<float>(largest);
        }
        sums[run] = local;
        return S_OK;
    });
    for (std::uint64_t run = 0; run < runs; ++run)
        total += sums[run];
    return total + residualCost(cameras);
}

double BundleAdjuster::computeCandidateCost()
{
    return prepared_ ? observationCost(currentCameras(), currentPoints(), true) : 0.0;
}

void BundleAdjuster::computePointErrors()
{
    if (!prepared_)
        return;
    const AdjustedCamera* cameras = currentCameras();
    AdjustedPoint* points = currentPoints();
    (void)parallelFor(passTeam(threads_), pointCount_, 1024, [&](std::uint64_t i, int) -> HRESULT {
        const PointTrack& track = tracks_[i];
        const ImageObservation* o = observations_ + track.firstObservation;
        double largest = 0.0;
        for (std::uint32_t k = 0; k < track.observationCount; ++k) {
            const AdjustedCamera& camera = cameras[o[k].cameraIndex];
            const double e = camera.modelType->squaredReprojectionError(&camera, &o[k], points[i].coordinates);
            if (e > largest)
                largest = e;
        }
        points[i].largestSquaredError = static_cast<float>(largest);
        return S_OK;
    });
}

void BundleAdjuster::triangulatePoints()
{
    if (!prepared_)
        return;
    const AdjustedCamera* cameras = otherCameras();
    AdjustedPoint* points = otherPoints();
    (void)parallelFor(passTeam(threads_), pointCount_, 1024, [&](std::uint64_t i, int) -> HRESULT {
        const PointTrack& track = tracks_[i];
        if (track.flags & kTrackFixedPoint)
            return S_OK;
        double* x = points[i].coordinates;
        const ImageObservation* o = observations_ + track.firstObservation;
        if (track.observationCount == 2) {
            double o1[3], d1[3], o2[3], d2[3];
            const float p1[2] = {o[0].x, o[0].y}, p2[2] = {o[1].x, o[1].y};
            const AdjustedCamera& c1 = cameras[o[0].cameraIndex];
            const AdjustedCamera& c2 = cameras[o[1].cameraIndex];
            c1.modelType->backProjectObservation(&c1, p1, o1, d1);
            c2.modelType->backProjectObservation(&c2, p2, o2, d2);
            const double c = d1[0] * d2[0] + d1[1] * d2[1] + d1[2] * d2[2];
            const double f = d2[0] * d2[0] + d2[1] * d2[1] + d2[2] * d2[2];
            const double g = d1[0] * d1[0] + d1[1] * d1[1] + d1[2] * d1[2];
            const double h = c * c - f * g;
            double a = 0.0, b = 0.0;
            for (int k = 0; k < 3; ++k) {
                a += d1[k] * (o1[k] - o2[k]);
                b += d2[k] * (o2[k] - o1[k]);
            }
            const double s = a * f + b * c;
            const double u = b * g + a * c;
            for (int k = 0; k < 3; ++k)
                x[k] = (o1[k] * h + d1[k] * s + o2[k] * h + d2[k] * u) / 2.0;
            x[3] = h;
            return S_OK;
        }
        if (track.observationCount == 0) {
            x[0] = x[1] = x[2] = 0.0;
            x[3] = 1.0;
            return S_OK;
        }
        // Each ray gives one equation a.P = a.o.
        double n[9] = {};
        double rhs[3] = {};
        for (std::uint32_t k = 0; k < track.observationCount; ++k) {
            double origin[3], d[3];
            const float p[2] = {o[k].x, o[k].y};
            const AdjustedCamera& camera = cameras[o[k].cameraIndex];
            camera.modelType->backProjectObservation(&camera, p, origin, d);
            const double a[3] = {d[1] * d[1] + d[2] * d[2], -d[0] * d[1], -d[0] * d[2]};
            const double ao = a[0] * origin[0] + a[1] * origin[1] + a[2] * origin[2];
            for (int r = 0; r < 3; ++r) {
                for (int c = 0; c < 3; ++c)
                    n[3 * r + c] += a[r] * a[c];
                rhs[r] += a[r] * ao;
            }
        }
        Matrix3 system;
        std::memcpy(system.m, n, sizeof(n));
        Vector3 solution;
        solveSymmetric3x3(system, Vector3{rhs[0], rhs[1], rhs[2]}, solution);
        x[0] = solution.x;
        x[1] = solution.y;
        x[2] = solution.z;
        x[3] = 1.0;
        return S_OK;
    });
}

void BundleAdjuster::refinePoints(std::int32_t metric, std::uint32_t which, std::int32_t iterations)
{
    if (!prepared_ || iterations <= 0 || metric < 0 || metric >= static_cast<std::int32_t>(kMetricCount))
        return;
    const AdjustedCamera* cameras = which == 1 ? cameras_ : workCameras_.data();
    AdjustedPoint* points = which == 1 ? points_ : workPoints_.data();
    (void)parallelFor(passTeam(threads_), pointCount_, 1024, [&](std::uint64_t i, int) -> HRESULT {
        const PointTrack& track = tracks_[i];
        if (track.flags & kTrackFixedPoint)
            return S_OK;
        TrustRegionParams params{};
        params.radiusFactor = 3.0;
        params.initialRadius = 0.0;
        params.minStep = 1e-8;
        params.minDecrease = 1e-8;
        params.minCost = 1e-8;
        params.minGradient = 1e-8;
        params.maxIterations = static_cast<std::uint32_t>(iterations);
        params.patience = 2;
        PointRefinerContext context{};
        context.observations = observations_ + track.firstObservation;
        context.cameras = cameras;
        context.observationCount = track.observationCount;
        context.metric = static_cast<std::uint32_t>(metric);
        context.prior = track.priors;
        context.lossParameters = track.metricRecord->params;
        refinePoint(params, points[i].coordinates, context);
        return S_OK;
    });
}
void BundleAdjuster::transferPoints()
{
    const AdjustedCamera* source = currentCameras();
    const AdjustedCamera* target = otherCameras();
    const AdjustedPoint* from = currentPoints();
    AdjustedPoint* to = otherPoints();
    (void)parallelFor(passTeam(threads_), pointCount_, 1024, [&](std::uint64_t i, int) -> HRESULT {
        const PointTrack& track = tracks_[i];
        to[i].pointWeight = from[i].pointWeight;
        if ((track.flags & kTrackFixedPoint) || track.observationCount == 0)
            return S_OK;
        const ImageObservation* o = observations_ + track.firstObservation;
        const std::uint32_t a = o[0].cameraIndex;
        const Vector3 ca = cameraCentre(source[a]);
        double farthest = 0.0;
        std::uint32_t b = kNone;
        for (std::uint32_t k = 1; k < track.observationCount; ++k) {
            const double d2 = distance2(ca, cameraCentre(source[o[k].cameraIndex]));
            if (b == kNone || d2 > farthest) {
                farthest = d2;
                b = o[k].cameraIndex;
            }
        }
        double ratio = 1.0;
        if (b != kNone && !(farthest < kTransferBaseline2))
            ratio = std::sqrt(distance2(cameraCentre(target[a]), cameraCentre(target[b]))) / std::sqrt(farthest);
        const double* x = from[i].coordinates;
        const double w = x[3];
        const Matrix3& r = source[a].rotation;
        const Vector3& t = source[a].translation;
        const double local[3] = {r(0, 0) * x[0] + r(0, 1) * x[1] + r(0, 2) * x[2] + t.x * w,
                                 r(1, 0) * x[0] + r(1, 1) * x[1] + r(1, 2) * x[2] + t.y * w,
                                 r(2, 0) * x[0] + r(2, 1) * x[1] + r(2, 2) * x[2] + t.z * w};
        const Matrix3& rn = target[a].rotation;
        const Vector3& tn = target[a].translation;
        const double moved[3] = {ratio * local[0] - tn.x * w, ratio * local[1] - tn.y * w, ratio * local[2] - tn.z * w};
        double* y = to[i].coordinates;
        for (int k = 0; k < 3; ++k)
            y[k] = rn(0, k) * moved[0] + rn(1, k) * moved[1] + rn(2, k) * moved[2];
        y[3] = w;
        return S_OK;
    });
}

} // namespace vm::adjuster_detail
