/*
 * Judges tracked points by how well their cameras observe them, and starts new points from matched
 * feature pairs. The two pool passes index the point pool in parallel, hand each loop body the
 * thread state of its own thread, and skip points flagged kPointRejected. createPointFromPair
 * instead changes shared pools, feature links and a component's point list, so it cannot run
 * beside itself. It needs poses in both cameras' working blocks, because position, error and flags
 * all come from them.
 */
#include "applications/alignment/adjustment/point_passes.h"

#include "applications/alignment/tracks/point_triangulator.h"
#include "applications/core/tasks/parallel.h"
#include "applications/alignment/engine/sfm_engine.h"
#include "applications/alignment/tracks/point_union.h"

#include <cmath>

namespace vm {

namespace {

// The two bits go on together, and only on a point that has also been pushed to a removal list.
constexpr std::uint32_t kQueuedForRemoval = kPointQueuedForRemoval | kPointFailedBatch;

// Removes focal length and one-parameter radial distortion in one division: x/f divided by 1 + k1
// r²/f², with both sides multiplied by f². With f = 1000, k1 = -0.1 and the feature at (500, 0), z
// is 975000 and out[0] is about 0.513 instead of 0.5. No other intrinsic is read.
void normalisedPoint(const AdjustedCamera& camera, const SfmFeature& feature, double out[2])
{
    const double f = camera.intrinsics.focal;
    const double x = feature.x, y = feature.y;
    const double z = f * f + camera.intrinsics.k1 * (x * x + y * y);
    out[0] = f * x / z;
    out[1] = f * y / z;
}

} // namespace

HRESULT reevaluateMarkedPoints(SfmEngine& engine, std::atomic<std::uint32_t>& newlyBad)
{
    const std::uint64_t n = engine.tracks.pointPool.handedOut();
    return parallelFor(ParallelTeam(engine.threadCount), n, kPointPassChunk,
                       [&](std::uint64_t i, int thread) -> HRESULT {
                           SfmPoint* point = &engine.tracks.pointPool[i];
                           // Taken before evaluatePoint, since the test below compares the state
                           // before the evaluation with the flags after it.
                           const std::uint32_t before = point->flags;
                           if (before & kPointRejected)
                               return S_OK;
                           float error = 0.0f;
                           VM_RETURN_IF_FAILED(evaluatePoint(engine.threadStates[thread].triangulator, point, &error));
                           // A point that was already bad but neither watched nor newly bad is not
                           // counted. One still marked newly bad from an earlier pass counts again
                           // if it stays bad.
                           if ((before & (kPointWatched | kPointNewlyBad)) && (point->flags & kPointBad)) {
                               point->flags |= kPointNewlyBad;
                               // Relaxed order is enough because the counter is only a sum and no
                               // other data is published through it.
                               newlyBad.fetch_add(1, std::memory_order_relaxed);
                           }
                           return S_OK;
                       });
}

HRESULT reevaluateAllPoints(SfmEngine& engine, float threshold)
{
    const std::uint64_t n = engine.tracks.pointPool.handedOut();
    return parallelFor(ParallelTeam(engine.threadCount), n, kPointPassChunk,
                       [&](std::uint64_t i, int thread) -> HRESULT {
                           SfmPoint* point = &engine.tracks.pointPool[i];
                           if (point->flags & kPointRejected)
                               return S_OK;
                           EngineThreadState& state = engine.threadStates[thread];
                           PointTriangulator& triangulator = state.triangulator;
                           ImageObservation* observations = nullptr;
                           double* scratch = nullptr;
                           // Skipping the point would leave stale flags behind a
                           // pass that reports success.
                           VM_RETURN_IF_FAILED(
                               buildPointObservations(triangulator, *point, nullptr, &observations, &scratch));
                           float error = 0.0f;
                           // The new flags stay in a local until the end, so the point keeps its
                           // old ones if the push below fails.
                           std::uint32_t flags = classifyPoint(triangulator, point->flags, point->observationCount,
                                                               observations, scratch, &error, point->position);
                           // The comparison is strict, so an error equal to the threshold keeps
                           // the point. Control points are never queued, however large their
                           // error.
                           if (!(flags & kPointControl) && error > threshold) {
                               flags |= kQueuedForRemoval;
                               VM_RETURN_IF_FAILED(state.removalList.push(point));
                           }
                           point->flags = flags;
                           return S_OK;
                       });
}

HRESULT createPointFromPair(SfmEngine& engine, SfmFeature* p, SfmCamera* cameraA, SfmFeature* q,
                            SfmCamera* cameraB, std::uint32_t flags)
{
    // Only the first camera needs a component, because the new point is linked into that one's
    // list.
    if (!p || !q || !cameraA || !cameraB || !cameraA->component)
        return E_INVALIDARG;
    if (p->point || q->point) {
        if (p->point == q->point)
            return 1;
        if (p->point && q->point)
            return mergePoints(engine, p->point, q->point);
        return p->point ? addFeatureToPoint(engine.tracks, p->point, q) : addFeatureToPoint(engine.tracks, q->point, p);
    }
    // The free list is only peeked at here. Its head is popped after both observation nodes are in
    // hand, so a failed allocation leaves the list as it was.
    SfmPoint* point = engine.tracks.freePoints;
    PointObservationNode* nodes[2] = {nullptr, nullptr};
    for (PointObservationNode*& node : nodes)
        VM_RETURN_IF_FAILED(engine.tracks.observationPool.takeNextSlot(&node));
    if (point) {
        engine.tracks.freePoints = point->next;
    } else {
        VM_RETURN_IF_FAILED(engine.tracks.pointPool.takeNextSlot(&point));
    }
    const AdjustedCamera& a = *cameraA->workingBlock;
    const AdjustedCamera& b = *cameraB->workingBlock;
    double x1[2], x2[2], c1[2], c2[2];
    normalisedPoint(a, *p, x1);
    normalisedPoint(b, *q, x2);
    TwoViewRecord record;
    setUpTwoView(record, a, b);
    correctCorrespondence(record, x1, x2, c1, c2);
    double local[4], world[4];
    triangulateTwoView(record, c1, c2, local);
    // The triangulated point is relative to the first camera, so it is that camera's block that
    // takes it to world coordinates.
    twoViewPointToWorld(a, local, world);

    const ImageObservation op = observationOfFeature(*p);
    const ImageObservation oq = observationOfFeature(*q);
    // Errors are measured at the features as observed, not at the corrected positions used for
    // triangulation.
    const float ep = observationError(a, op, world);
    const float eq = observationError(b, oq, world);
    const bool depths = (op.depthIndex < a.depthCount && a.depthTable) || (oq.depthIndex < b.depthCount && b.depthTable);
    // A zero fourth coordinate is a point at infinity, which counts as parallel even when depths
    // are present.
    bool parallel = world[3] == 0.0;
    if (!parallel && !depths) {
        const double r1[3] = {c1[0], c1[1], 1.0};
        const double r2[3] = {c2[0], c2[1], 1.0};
        double w1[3], w2[3];
        for (int i = 0; i < 3; ++i) {
            // Multiplying by the transposed rotation turns each viewing ray from camera to world
            // axes, where the two can be compared.
            w1[i] = a.rotation(0, i) * r1[0] + a.rotation(1, i) * r1[1] + a.rotation(2, i) * r1[2];
            w2[i] = b.rotation(0, i) * r2[0] + b.rotation(1, i) * r2[1] + b.rotation(2, i) * r2[2];
        }
        const double n1 = std::sqrt(w1[0] * w1[0] + w1[1] * w1[1] + w1[2] * w1[2]);
        const double n2 = std::sqrt(w2[0] * w2[0] + w2[1] * w2[1] + w2[2] * w2[2]);
        const double cosine = (w1[0] * w2[0] + w1[1] * w2[1] + w1[2] * w2[2]) / (n1 * n2);
        // The left side is the squared cosine of half the angle between the rays, so the limit is
        // a cosine of 0.9998, about 1.15 degrees. Rays 1 degree apart give 0.99992 and count as
        // parallel; 2 degrees give 0.9997 and do not.
        parallel = (1.0 + cosine) / 2.0 > 0.9999;
    }
    if (parallel)
        flags |= kPointPoorlyConditioned;
    // The worse of the two errors decides, and the bad flag used depends on whether the caller
    // passed kPointControl.
    if ((ep > eq ? ep : eq) > engine.settings.squaredError)
        flags |= (flags & kPointControl) ? kPointControlBad : kPointBad;

    for (int i = 0; i < 4; ++i)
        point->position[i] = world[i];
    point->flags = flags;
    nodes[0]->feature = p;
    nodes[0]->next = nodes[1];
    nodes[1]->feature = q;
    nodes[1]->next = nullptr;
    point->observations = nodes[0];
    point->observationCount = 2;
    point->stamp = 0;
    p->point = point;
    q->point = point;
    // The list is circular through the sentinel, so appending means linking in just before it. The
    // sentinel's previous link must be valid even for an empty list, as it is followed without a
    // test.
    SfmPoint& sentinel = cameraA->component->pointSentinel;
    point->next = &sentinel;
    point->previous = sentinel.previous;
    sentinel.previous->next = point;
    sentinel.previous = point;
    return S_OK;
}

} // namespace vm
