#include "applications/alignment/tracks/point_batches.h"

#include "applications/alignment/engine/sfm_engine.h"
#include "applications/alignment/tracks/point_triangulator.h"
#include "applications/alignment/tracks/point_union.h"
#include "applications/core/tasks/parallel.h"

#include <limits>

namespace vm {

namespace {

constexpr std::uint32_t kFailedBatch = kPointQueuedForRemoval | kPointFailedBatch;

HRESULT pushChanged(TrackStore& tracks, SfmPoint* point)
{
    SfmPoint** slot = nullptr;
    const std::uint32_t index = std::uint32_t(tracks.changedPoints.handedOut());
    VM_RETURN_IF_FAILED(tracks.changedPoints.takeNextSlot(&slot));
    point->changedIndex = index;
    *slot = point;
    return S_OK;
}

HRESULT listComponentPoints(SfmEngine& engine, SfmComponent* component)
{
    engine.tracks.changedPoints.rewind();
    SfmPoint* anchor = &component->pointSentinel;
    for (SfmPoint* p = anchor->next; p && p != anchor; p = p->next)
        VM_RETURN_IF_FAILED(pushChanged(engine.tracks, p));
    return S_OK;
}

HRESULT listWindowPoints(SfmEngine& engine, const PointWindow* windows, std::uint32_t count)
{
    const std::int32_t stamp = engine.passStamp.fetch_add(1);
    engine.tracks.changedPoints.rewind();
    for (std::uint32_t w = 0; w < count; ++w) {
        for (std::uint32_t c = 0; c < windows[w].cameraCount; ++c) {
            for (SfmFeature* f = windows[w].cameras[c]->observations; f; f = f->nextObservation) {
                SfmPoint* p = f->point;
                if (!p || (p->flags & kPointRejected) || p->passStamp == stamp)
                    continue;
                p->passStamp = stamp;
                VM_RETURN_IF_FAILED(pushChanged(engine.tracks, p));
            }
        }
    }
    return S_OK;
}

} // namespace

HRESULT triangulatePointBatch(SfmEngine& engine, float threshold)
{
    const std::uint64_t n = engine.tracks.changedPoints.handedOut();
    if (n == 0)
        return S_OK;
    StageScope timing(engine.stageTimes, AlignmentStage::Triangulation);
    return parallelFor(ParallelTeam(engine.threadCount), n, kPointBatchChunk,
                       [&](std::uint64_t i, int thread) -> HRESULT {
                           SfmPoint* point = engine.tracks.changedPoints[i];
                           if (point->flags & kPointRejected)
                               return S_OK;
                           EngineThreadState& state = engine.threadStates[thread];
                           float error = 0.0f;
                           VM_RETURN_IF_FAILED(evaluatePoint(state.triangulator, point, &error));
                           if (!(point->flags & kPointControl) && error > threshold) {
                               point->flags |= kFailedBatch;
                               VM_RETURN_IF_FAILED(state.failedPoints.push(point));
                           }
                           return S_OK;
                       });
}

void dissolveFailedPoints(SfmEngine& engine) { dissolveListedPoints(engine, &EngineThreadState::failedPoints); }

void dissolveListedPoints(SfmEngine& engine, GrowableArray<SfmPoint*> EngineThreadState::*list)
{
    for (std::uint32_t t = 0; t < engine.threadCount; ++t) {
        GrowableArray<SfmPoint*>& listed = engine.threadStates[t].*list;
        for (std::uint64_t i = 0; i < listed.size(); ++i) {
            SfmPoint* point = listed[i];
            if (point->flags & kPointRejected)
                continue;
            const bool dissolve = (point->flags & kPointQueuedForRemoval) != 0;
            point->flags &= ~kPointFailedBatch;
            if (dissolve)
                dissolvePoint(engine.tracks, point);
        }
        (void)listed.setSize(0);
    }
}

HRESULT rebuildPoints(SfmEngine& engine, float threshold)
{
    StageScope timing(engine.stageTimes, AlignmentStage::Triangulation);
    const std::int32_t stamp = engine.passStamp.fetch_add(1);
    engine.tracks.changedPoints.rewind();
    std::vector<FeatureCorrespondence> found;
    VM_RETURN_IF_FAILED(takeThreadCorrespondences(engine, found, true));
    VM_RETURN_IF_FAILED(linkCorrespondences(engine, stamp, found.data(), found.size()));
    VM_RETURN_IF_FAILED(triangulatePointBatch(engine, threshold));
    dissolveFailedPoints(engine);
    return S_OK;
}

HRESULT retriangulateComponentPoints(SfmEngine& engine, SfmComponent* component)
{
    VM_RETURN_IF_FAILED(listComponentPoints(engine, component));
    const HRESULT hr = triangulatePointBatch(engine, std::numeric_limits<float>::max());
    dissolveFailedPoints(engine);
    return hr;
}

HRESULT batchComponentPoints(SfmEngine& engine, SfmComponent* component)
{
    VM_RETURN_IF_FAILED(listComponentPoints(engine, component));
    return triangulatePointBatch(engine, engine.settings.squaredError);
}

HRESULT batchWindowPointsAndRefine(SfmEngine& engine, const PointWindow* windows, std::uint32_t count)
{
    StageScope timing(engine.stageTimes, AlignmentStage::Triangulation);
    VM_RETURN_IF_FAILED(listWindowPoints(engine, windows, count));
    const std::uint64_t n = engine.tracks.changedPoints.handedOut();
    return parallelFor(ParallelTeam(engine.threadCount), n, kPointBatchChunk,
                       [&](std::uint64_t i, int thread) -> HRESULT {
                           SfmPoint* point = engine.tracks.changedPoints[i];
                           const bool watched = (point->flags & (kPointWatched | kPointNewlyBad)) != 0;
                           float error = 0.0f;
                           VM_RETURN_IF_FAILED(evaluatePoint(engine.threadStates[thread].triangulator, point, &error));
                           if (watched && (point->flags & kPointBad))
                               point->flags |= kPointNewlyBad;
                           return S_OK;
                       });
}

HRESULT batchWindowPoints(SfmEngine& engine, const PointWindow* windows, std::uint32_t count)
{
    VM_RETURN_IF_FAILED(listWindowPoints(engine, windows, count));
    return triangulatePointBatch(engine, engine.settings.squaredError);
}

HRESULT dissolveWeakPoints(SfmEngine& engine)
{
    for (std::uint32_t s = 0; s < engine.componentSlots.count(); ++s) {
        SfmComponent& component = engine.componentSlots[s];
        if (component.state != kSlotComponent)
            continue;
        SfmPoint* anchor = &component.pointSentinel;
        for (SfmPoint* p = anchor->next; p && p != anchor;) {
            SfmPoint* next = p->next;
            if ((p->flags & kPointBad) && !(p->flags & kPointControl))
                dissolvePoint(engine.tracks, p);
            p = next;
        }
    }
    return S_OK;
}

} // namespace vm
