#include "applications/alignment/constraints/component_placement.h"

#include "applications/core/tasks/parallel.h"
#include "applications/alignment/tracks/point_union.h"
#include "applications/core/base/memory.h"

#include <cmath>
#include <mutex>
#include <new>

namespace vm {

namespace {

bool isLivePoint(const TrackStore& tracks, const SfmPoint* point)
{
    return point && point != &tracks.rejectedPointMarker && !(point->flags & kPointRejected);
}

// The observations leave the point unbound, the point leaves its component
// and goes back to the pool.
void dissolveForPlacement(TrackStore& tracks, SfmPoint* point)
{
    for (PointObservationNode* node = point->observations; node;) {
        PointObservationNode* next = node->next;
        node->feature->point = nullptr;
        unlinkFromCamera(node->feature);
        returnObservationNode(tracks, node);
        node = next;
    }
    point->observations = nullptr;
    point->observationCount = 0;
    unlinkFromComponent(point);
    releasePoint(tracks, point);
}

double firstRowLength(const double w[9]) { return std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]); }

bool inComponent(const CameraInputs& inputs, const SfmControlObservation& o, const SfmComponent& component)
{
    return o.camera < inputs.cameraCount && inputs.cameras[o.camera].component == &component;
}

// One new point for a ground control point, bound to its observations in
// the component (under the main lock).
HRESULT placeOne(SfmEngine& engine, SfmControlPoint& cp, SfmComponent& component, std::int32_t mark,
                 const Vector3& origin, const Matrix3& frame)
{
    std::lock_guard<CriticalSection> guard(engine.mainLock);
    // Nodes first, so that a failure leaves every point as it was.
    std::uint32_t needed = 0;
    for (SfmControlObservation* o = cp.observations; o; o = o->next)
        if (inComponent(engine.inputs, *o, component))
            ++needed;
    if (needed == 0)
        return S_OK;
    SfmPoint* point = nullptr;
    VM_RETURN_IF_FAILED(allocPoint(engine.tracks, &point));
    PointObservationNode* nodes = nullptr;
    for (std::uint32_t i = 0; i < needed; ++i) {
        PointObservationNode* node = nullptr;
        if (FAILED(takeObservationNode(engine.tracks, &node))) {
            while (nodes) {
                PointObservationNode* next = nodes->next;
                returnObservationNode(engine.tracks, nodes);
                nodes = next;
            }
            point->flags = kPointRejected;
            point->next = engine.tracks.freePoints;
            engine.tracks.freePoints = point;
            return E_OUTOFMEMORY;
        }
        node->next = nodes;
        nodes = node;
    }
    *point = SfmPoint{};
    point->passStamp = mark;
    point->flags = cp.flags;
    point->controlWeight = cp.weight[0];
    for (SfmControlObservation* o = cp.observations; o; o = o->next) {
        if (!inComponent(engine.inputs, *o, component))
            continue;
        SfmFeature* f = &o->feature;
        if (isLivePoint(engine.tracks, f->point))
            dissolveForPlacement(engine.tracks, f->point);
        else if (f->point)
            unlinkFromCamera(f);
        refreshControlFeature(engine.inputs, *o);
        PointObservationNode* node = nodes;
        nodes = nodes->next;
        node->feature = f;
        node->next = point->observations;
        point->observations = node;
        ++point->observationCount;
        f->point = point;
        linkToCamera(f);
    }
    SfmPoint& anchor = component.pointSentinel;
    point->next = &anchor;
    point->previous = anchor.previous;
    anchor.previous->next = point;
    anchor.previous = point;

    const double w = cp.position[3];
    const double d[3] = {cp.position[0] - w * origin.x, cp.position[1] - w * origin.y, cp.position[2] - w * origin.z};
    for (int r = 0; r < 3; ++r)
        point->position[r] = frame(r, 0) * d[0] + frame(r, 1) * d[1] + frame(r, 2) * d[2];
    point->position[3] = w;
    point->flags |= kPointPositionKnown;
    return S_OK;
}

} // namespace

HRESULT placeControlPointsInComponent(SfmEngine& engine, GroundControlSet& control, SfmComponent& component,
                                      const Matrix3& frame)
{
    const std::int32_t mark = engine.passStamp.fetch_add(1, std::memory_order_acq_rel) + 1;
    const Vector3 origin{component.origin[0], component.origin[1], component.origin[2]};
    for (SfmCamera* camera = component.firstCamera; camera; camera = camera->nextInComponent) {
        CameraControlObservations* list = control.camera(camera->cameraIndex);
        if (!list)
            continue;
        for (std::uint32_t i = 0; i < list->count; ++i) {
            SfmControlObservation& o = list->items[i];
            SfmControlPoint* cp = o.controlPoint;
            if (!cp || !(cp->flags & kControlPointKnown) || (cp->flags & kControlPointExcluded))
                continue;
            SfmPoint* bound = o.feature.point;
            if (isLivePoint(engine.tracks, bound)) {
                if (bound->passStamp == mark)
                    continue; // placed in this pass
                bound->passStamp = mark;
            }
            VM_RETURN_IF_FAILED(placeOne(engine, *cp, component, mark, origin, frame));
        }
    }
    return S_OK;
}

HRESULT orientComponentInEngine(SfmEngine& engine, GroundControlSet& control, SfmComponent& component,
                                OrientationThreadState& state)
{
    const AdjustedCamera* blocks = engine.inputs.workingBlocks;
    VM_RETURN_IF_FAILED(
        orientComponentAbsolutely(engine.settings, blocks, control, component, state.estimator, state.items));
    if (!(component.flags & kComponentOriented))
        return S_OK;
    const Vector3 origin{component.origin[0], component.origin[1], component.origin[2]};
    return placeControlPointsInComponent(engine, control, component, localFrameAt(origin, control.localFrame));
}

namespace {

// The first observation of the control point bound to a well-conditioned
// point of the component.
const SfmPoint* pointInComponent(const SfmEngine& engine, const SfmControlPoint& cp, const SfmComponent& component)
{
    for (const SfmControlObservation* o = cp.observations; o; o = o->next) {
        if (!inComponent(engine.inputs, *o, component))
            continue;
        const SfmPoint* p = o->feature.point;
        if (isLivePoint(engine.tracks, p) && !(p->flags & kPointPoorlyConditioned))
            return p;
    }
    return nullptr;
}

Vector3 affine(const SfmPoint& p)
{
    const double w = p.position[3] != 0.0 ? p.position[3] : 1.0;
    return {p.position[0] / w, p.position[1] / w, p.position[2] / w};
}

} // namespace

HRESULT georeferenceComponentFromControl(SfmEngine& engine, GroundControlSet& control, SfmComponent& component)
{
    GrowableArray<ControlPlacementItem> items;
    SfmPoint* sentinel = &component.pointSentinel;
    for (SfmPoint* p = sentinel->next; p && p != sentinel; p = p->next) {
        if ((p->flags & (kPointControl | kPointPoorlyConditioned)) != kPointControl || !p->observations)
            continue;
        const SfmControlObservation* o = controlObservationOf(p->observations->feature);
        if (!o || !o->controlPoint || !(o->controlPoint->flags & kControlPointKnown))
            continue;
        const SfmControlPoint& cp = *o->controlPoint;
        ControlPlacementItem item{};
        for (int k = 0; k < 4; ++k) {
            item.known[k] = cp.position[k];
            item.point[k] = p->position[k];
        }
        item.weight = firstRowLength(cp.weight);
        VM_RETURN_IF_FAILED(items.push(item));
    }
    GrowableArray<DistancePlacementItem> lengths;
    for (const SfmDistanceConstraint& d : control.distances) {
        if (d.type != 0 || d.endpoints[0] < 0 || d.endpoints[1] < 0 ||
            std::uint64_t(d.endpoints[0]) >= control.points.size() ||
            std::uint64_t(d.endpoints[1]) >= control.points.size())
            continue;
        const SfmControlPoint& a = control.points[std::uint64_t(d.endpoints[0])];
        const SfmControlPoint& b = control.points[std::uint64_t(d.endpoints[1])];
        const SfmPoint* pa = pointInComponent(engine, a, component);
        const SfmPoint* pb = pointInComponent(engine, b, component);
        if (!pa || !pb)
            continue;
        const Vector3 u = affine(*pa), v = affine(*pb);
        const double dx = u.x - v.x, dy = u.y - v.y, dz = u.z - v.z;
        VM_RETURN_IF_FAILED(lengths.push(
            {firstRowLength(a.weight) + firstRowLength(b.weight), std::sqrt(dx * dx + dy * dy + dz * dz), d.distance}));
    }
    ControlSimilarity similarity{};
    computeControlSimilarity(items.data(), items.size(), lengths.data(), lengths.size(), control.localFrame,
                             similarity);
    if (similarity.oriented) {
        component.flags |= kComponentOriented;
        component.origin[0] = similarity.origin.x;
        component.origin[1] = similarity.origin.y;
        component.origin[2] = similarity.origin.z;
    }
    if (similarity.scaled)
        component.flags |= kComponentScaleKnown;
    transformComponent(component, similarity.transform);
    if (!(component.flags & kComponentOriented))
        return S_OK;
    const Matrix3 frame =
        similarity.oriented
            ? similarity.frame
            : localFrameAt({component.origin[0], component.origin[1], component.origin[2]}, control.localFrame);
    return placeControlPointsInComponent(engine, control, component, frame);
}

namespace {

template <class Body>
HRESULT forEachComponentInParallel(SfmComponent* const* components, std::uint64_t count, Body body)
{
    if (count == 0)
        return S_OK;
    const int threads = parallelMaxThreads();
    auto* states = static_cast<OrientationThreadState*>(
        allocateBlock(saturatingBytes(std::uint64_t(threads), sizeof(OrientationThreadState))));
    if (!states)
        return E_OUTOFMEMORY;
    for (int t = 0; t < threads; ++t)
        new (&states[t]) OrientationThreadState();
    const HRESULT hr = parallelFor(ParallelTeam(threads), count, 1, [&](std::uint64_t i, int thread) -> HRESULT {
        return components[i] ? body(*components[i], states[thread]) : S_OK;
    });
    for (int t = 0; t < threads; ++t)
        states[t].~OrientationThreadState();
    freeBlock(states);
    return hr;
}

} // namespace

HRESULT orientComponentsParallel(SfmEngine& engine, GroundControlSet& control, SfmComponent* const* components,
                                 std::uint64_t count)
{
    return forEachComponentInParallel(components, count, [&](SfmComponent& c, OrientationThreadState& s) {
        return orientComponentInEngine(engine, control, c, s);
    });
}

HRESULT georeferenceComponentsParallel(SfmEngine& engine, GroundControlSet& control,
                                       SfmComponent* const* components, std::uint64_t count)
{
    return forEachComponentInParallel(components, count, [&](SfmComponent& c, OrientationThreadState&) {
        return georeferenceComponentFromControl(engine, control, c);
    });
}

} // namespace vm
