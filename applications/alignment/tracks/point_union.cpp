/*
 * Builds and edits feature tracks as a set of interlocking lists. A point owns a chain of
 * observation nodes, each of its features points back to it and sits in its camera's list, and the
 * point itself sits in its component's ring. For each correspondence, link starts, extends or
 * merges points; a track that would hold two features of one camera is dissolved and its features
 * go to the rejectedPointMarker. Points and nodes are recycled through free lists, and pass stamps
 * tie points to their changed-list entries.
 */
#include "applications/alignment/tracks/point_union.h"

#include "applications/alignment/engine/sfm_engine.h"

#include <algorithm>
#include <tuple>

namespace vm {

namespace {

// kPointFromDepth makes classifyPoint place the point from its first node alone. A union puts
// another node at the head of the chain, so the bit cannot be kept.
constexpr std::uint32_t kClearedByUnion = kPointFromDepth | kPointImportedMatch;

bool isFree(const SfmPoint* point) { return (point->flags & kPointRejected) != 0; }

} // namespace

// A recycled node still carries its old free-list link, so the caller must set both feature and
// next.
HRESULT takeObservationNode(TrackStore& tracks, PointObservationNode** out)
{
    if (PointObservationNode* node = tracks.freeObservations) {
        tracks.freeObservations = node->next;
        *out = node;
        return S_OK;
    }
    return tracks.observationPool.takeNextSlot(out);
}

void returnObservationNode(TrackStore& tracks, PointObservationNode* node)
{
    node->feature = nullptr;
    node->next = tracks.freeObservations;
    tracks.freeObservations = node;
}

// observationLink is the address of the pointer that leads to this feature, either the camera's
// head or the neighbour's nextObservation, so removal needs no search. A feature must not be
// linked twice, or its old neighbours would keep pointing at it.
void linkToCamera(SfmFeature* f)
{
    SfmCamera* camera = f->camera;
    if (!(f->flags & kFeatureQueued))
        camera->flags |= kCameraRebuildQueryOrder;
    f->nextObservation = camera->observations;
    if (camera->observations)
        camera->observations->observationLink = &f->nextObservation;
    camera->observations = f;
    f->observationLink = &camera->observations;
}

void unlinkFromCamera(SfmFeature* f)
{
    if (!f->observationLink)
        return;
    *f->observationLink = f->nextObservation;
    if (f->nextObservation)
        f->nextObservation->observationLink = f->observationLink;
    f->observationLink = nullptr;
    f->nextObservation = nullptr;
}

void unlinkFromComponent(SfmPoint* point)
{
    if (point->previous)
        point->previous->next = point->next;
    // next doubles as the free-list link, so it is followed only when previous shows that the
    // point is in a ring.
    if (point->next && point->previous)
        point->next->previous = point->previous;
    point->previous = nullptr;
    point->next = nullptr;
}

void appendToComponent(SfmPoint* point, SfmCamera* camera)
{
    if (!camera->component) {
        point->next = point->previous = nullptr;
        return;
    }
    // The point goes in just before the sentinel, at the tail. An empty ring needs no case of its
    // own as long as its sentinel points to itself.
    SfmPoint& anchor = camera->component->pointSentinel;
    point->next = &anchor;
    point->previous = anchor.previous;
    anchor.previous->next = point;
    anchor.previous = point;
}

// The point must already be out of its ring, because next is reused, and its nodes must have been
// returned or handed over, because the chain is dropped. passStamp and changedIndex stay, since
// strikeOut reads them after the release.
void releasePoint(TrackStore& tracks, SfmPoint* point)
{
    point->flags = kPointRejected;
    point->observations = nullptr;
    point->observationCount = 0;
    point->next = tracks.freePoints;
    tracks.freePoints = point;
}

namespace {

// A new point of A and B; E_OUTOFMEMORY leaves everything as it was.
HRESULT startPoint(TrackStore& tracks, std::int32_t stamp, const FeatureCorrespondence& c, SfmPoint** out)
{
    PointObservationNode* nodes[2] = {nullptr, nullptr};
    HRESULT hr = takeObservationNode(tracks, &nodes[0]);
    if (SUCCEEDED(hr))
        hr = takeObservationNode(tracks, &nodes[1]);
    SfmPoint* point = nullptr;
    if (SUCCEEDED(hr))
        hr = allocPoint(tracks, &point);
    if (FAILED(hr)) {
        for (PointObservationNode* node : nodes) {
            if (node)
                returnObservationNode(tracks, node);
        }
        return hr;
    }
    for (double& v : point->position)
        v = 0.0;
    point->previous = nullptr;
    point->passStamp = stamp;
    point->passWord = 0;
    point->observationCount = 2;
    point->flags = c.flags;
    nodes[0]->feature = c.a;
    // A's node comes first, so a kPointFromDepth point takes its position from A's depth.
    nodes[0]->next = nodes[1];
    nodes[1]->feature = c.b;
    nodes[1]->next = nullptr;
    point->observations = nodes[0];
    for (SfmFeature* f : {c.a, c.b}) {
        f->point = point;
        linkToCamera(f);
    }
    appendToComponent(point, c.a->camera);
    *out = point;
    return S_OK;
}

// The changed-point list can take one more entry without failing.
HRESULT reserveChangedEntry(TrackStore& tracks)
{
    // Runs before the tracks change, so listPoint cannot fail halfway through a correspondence.
    // One entry is enough because a correspondence lists at most one point.
    if (tracks.changedPoints.handedOut() == tracks.changedPoints.capacity())
        return tracks.changedPoints.addChunk();
    return S_OK;
}

void listPoint(TrackStore& tracks, std::int32_t stamp, SfmPoint* point)
{
    point->passStamp = stamp;
    point->changedIndex = std::uint32_t(tracks.changedPoints.handedOut());
    SfmPoint** slot = nullptr;
    (void)tracks.changedPoints.takeNextSlot(&slot);
    *slot = point;
}

void strikeOut(TrackStore& tracks, std::int32_t stamp, SfmPoint* point)
{
    // The entry is overwritten, not removed, so the indices held by other points stay valid:
    // striking Q from P, Q, R leaves P, marker, R. With another stamp, changedIndex belongs to a
    // different pass and is not used.
    if (point != &tracks.rejectedPointMarker && point->passStamp == stamp &&
        point->changedIndex < tracks.changedPoints.handedOut())
        tracks.changedPoints[point->changedIndex] = &tracks.rejectedPointMarker;
}

template <class Get>
HRESULT link(SfmEngine& engine, std::int32_t stamp, std::uint64_t count, Get get, bool listing)
{
    SfmPoint* const marker = &engine.tracks.rejectedPointMarker;
    for (std::uint64_t i = 0; i < count; ++i) {
        const FeatureCorrespondence& c = get(i);
        SfmPoint* ta = c.a->point;
        SfmPoint* tb = c.b->point;
        if (listing)
            VM_RETURN_IF_FAILED(reserveChangedEntry(engine.tracks));
        if (!ta && !tb) {
            SfmPoint* point = nullptr;
            VM_RETURN_IF_FAILED(startPoint(engine.tracks, stamp, c, &point));
            if (listing)
                listPoint(engine.tracks, stamp, point);
            continue;
        }
        // Covers a pair already in one track and a pair whose features both rest on the marker.
        if (ta == tb)
            continue;
        if (!ta || !tb) {
            SfmPoint* target = ta ? ta : tb;
            SfmFeature* added = ta ? c.b : c.a;
            const HRESULT hr = addFeatureToPoint(engine.tracks, target, added);
            if (FAILED(hr))
                return hr;
            // The marker is shared by every thread: it is never stamped,
            // listed or struck out.
            if (!listing || target == marker)
                continue;
            if (hr == S_OK) {
                if (target->passStamp != stamp)
                    listPoint(engine.tracks, stamp, target);
            } else {
                // The added feature had no point, so S_FALSE can only mean a camera conflict that
                // dissolved the target, and its entry must go.
                strikeOut(engine.tracks, stamp, target);
            }
            continue;
        }
        const HRESULT hr = mergePoints(engine, ta, tb);
        if (FAILED(hr))
            return hr;
        if (!listing)
            continue;
        if (hr == S_OK) {
            if (ta->passStamp != stamp)
                listPoint(engine.tracks, stamp, ta);
            strikeOut(engine.tracks, stamp, tb);
        } else {
            strikeOut(engine.tracks, stamp, ta);
            strikeOut(engine.tracks, stamp, tb);
        }
    }
    return S_OK;
}

} // namespace

HRESULT allocPoint(TrackStore& tracks, SfmPoint** out)
{
    *out = nullptr;
    // A recycled point keeps its old fields except next, kPointRejected included, so the caller
    // must fill it in as startPoint does.
    if (SfmPoint* point = tracks.freePoints) {
        tracks.freePoints = point->next;
        point->next = nullptr;
        *out = point;
        return S_OK;
    }
    SfmPoint* point = nullptr;
    if (FAILED(tracks.pointPool.takeNextSlot(&point)))
        return E_OUTOFMEMORY;
    *point = SfmPoint{};
    *out = point;
    return S_OK;
}

void dissolvePoint(TrackStore& tracks, SfmPoint* point)
{
    // Without this return a released point would enter the free list a second time and close that
    // list into a loop.
    if (isFree(point))
        return;
    for (PointObservationNode* node = point->observations; node;) {
        PointObservationNode* next = node->next;
        // The marker, unlike null, keeps link from starting a new point with this feature later.
        node->feature->point = &tracks.rejectedPointMarker;
        unlinkFromCamera(node->feature);
        returnObservationNode(tracks, node);
        node = next;
    }
    unlinkFromComponent(point);
    releasePoint(tracks, point);
}

// S_FALSE covers two outcomes: the feature was already there, or the track was dissolved. A track
// holding feature 7 of camera 2 dissolves when offered feature 9 of camera 2.
HRESULT addFeatureToPoint(TrackStore& tracks, SfmPoint* point, SfmFeature* feature)
{
    if (isFree(point)) {
        feature->point = &tracks.rejectedPointMarker;
        return S_OK;
    }
    for (const PointObservationNode* node = point->observations; node; node = node->next) {
        if (node->feature->camera == feature->camera) {
            if (node->feature != feature) {
                dissolvePoint(tracks, point);
                feature->point = &tracks.rejectedPointMarker;
            }
            return S_FALSE;
        }
    }
    PointObservationNode* node = nullptr;
    if (FAILED(takeObservationNode(tracks, &node)))
        return E_OUTOFMEMORY;
    node->feature = feature;
    node->next = point->observations;
    point->observations = node;
    feature->point = point;
    point->flags = (point->flags & ~kClearedByUnion) | kPointChanged;
    ++point->observationCount;
    linkToCamera(feature);
    return S_OK;
}

HRESULT mergePoints(SfmEngine& engine, SfmPoint* kept, SfmPoint* other)
{
    if (isFree(kept)) {
        dissolvePoint(engine.tracks, other);
        return S_FALSE;
    }
    if (isFree(other)) {
        dissolvePoint(engine.tracks, kept);
        return S_FALSE;
    }
    // A fresh stamp on the cameras of kept lets one walk over other find a shared camera without
    // clearing old marks. Merges that touch the same cameras must not run at the same time, or
    // they would overwrite each other's marks.
    const std::int32_t mark = engine.searchStamp.fetch_add(1);
    for (const PointObservationNode* node = kept->observations; node; node = node->next)
        node->feature->camera->visitMark = mark;
    PointObservationNode* tail = nullptr;
    for (PointObservationNode* node = other->observations; node; node = node->next) {
        if (node->feature->camera->visitMark == mark) {
            dissolvePoint(engine.tracks, kept);
            dissolvePoint(engine.tracks, other);
            return S_FALSE;
        }
        tail = node;
    }
    for (PointObservationNode* node = other->observations; node; node = node->next)
        node->feature->point = kept;
    // The nodes are moved, not copied, and the camera lists stay as they are because they link
    // features, not nodes.
    if (tail) {
        tail->next = kept->observations;
        kept->observations = other->observations;
    }
    kept->flags = (kept->flags & ~kClearedByUnion) | kPointChanged;
    kept->observationCount += other->observationCount;
    unlinkFromComponent(other);
    // A known position in other wins even if kept has one, and is copied before the release.
    if (other->flags & kPointPositionKnown) {
        kept->flags |= kPointPositionKnown;
        for (int i = 0; i < 4; ++i)
            kept->position[i] = other->position[i];
    }
    releasePoint(engine.tracks, other);
    return S_OK;
}

HRESULT applyFeatureCorrespondences(SfmEngine& engine, std::int32_t stamp, const FeatureCorrespondence* list,
                                    std::uint64_t count)
{
    return link(
        engine, stamp, count, [&](std::uint64_t i) -> const FeatureCorrespondence& { return list[i]; }, false);
}

HRESULT linkCorrespondences(SfmEngine& engine, std::int32_t stamp, const FeatureCorrespondence* list,
                            std::uint64_t count)
{
    return link(
        engine, stamp, count, [&](std::uint64_t i) -> const FeatureCorrespondence& { return list[i]; }, true);
}

HRESULT linkCorrespondences(SfmEngine& engine, std::int32_t stamp, const CorrespondenceList& list)
{
    return link(
        engine, stamp, list.handedOut(), [&](std::uint64_t i) -> const FeatureCorrespondence& { return list[i]; },
        true);
}

HRESULT takeThreadCorrespondences(SfmEngine& engine, std::vector<FeatureCorrespondence>& out, bool release)
{
    out.clear();
    try {
        for (std::uint32_t t = 0; t < engine.threadCount; ++t) {
            CorrespondenceList& list = engine.threadStates[t].correspondences;
            const std::uint64_t n = list.handedOut();
            for (std::uint64_t i = 0; i < n; ++i)
                out.push_back(list[i]);
            if (release)
                list.free();
            else
                list.rewind();
        }
    } catch (...) {
        return E_OUTOFMEMORY;
    }
    // Sorting by content makes the order independent of which thread found a pair. Linking depends
    // on that order: it decides which point survives a merge and which node heads a chain.
    const auto key = [](const FeatureCorrespondence& c) {
        return std::make_tuple(c.a->cameraIndex, c.a->index, c.b->cameraIndex, c.b->index, c.flags, c.distance);
    };
    std::sort(out.begin(), out.end(),
              [&](const FeatureCorrespondence& x, const FeatureCorrespondence& y) { return key(x) < key(y); });
    return S_OK;
}

} // namespace vm
