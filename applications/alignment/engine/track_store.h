// TrackStore: the tracks of one run. Points, the observation nodes of
// their cameras and the feature links between matched features come from
// pools of their own, each with a free list of records given back. The
// changed-point batch lists the points created or changed since the last
// triangulation; an entry of a point that went away holds the
// rejected-point marker instead.
//
// Invariants: a record is either in use or on its pool's free list, never
// both; an entry of the changed-point batch names a live point or the
// marker.
//
// Threads: no lock of its own. Taking records from the pools, giving them
// back and appending to the batch are guarded by the engine's main lock; a
// point in use is changed under its component's stripe.
#pragma once

#include "applications/alignment/engine/engine_records.h"
#include "applications/core/containers/chunked_array.h"

namespace vm {

struct TrackStore {
    TrackStore() { rejectedPointMarker.flags = kPointRejected; }
    TrackStore(const TrackStore&) = delete;
    TrackStore& operator=(const TrackStore&) = delete;

    ChunkedArray<SfmPoint, 65536> pointPool;
    SfmPoint* freePoints = nullptr;
    ChunkedArray<PointObservationNode, 65536> observationPool;
    PointObservationNode* freeObservations = nullptr;
    ChunkedArray<FeatureLink, 65536> linkPool;
    FeatureLink* freeLinks = nullptr;
    // The batch of the next triangulation: points created or changed since
    // the last one (entries of points that went away hold the marker).
    ChunkedArray<SfmPoint*, 65536> changedPoints;
    RejectedPointMarker rejectedPointMarker{};
};

} // namespace vm
