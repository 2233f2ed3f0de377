// Tracks: the sets of features, at most one per camera, that show one
// scene point, kept as SfmPoints. The union operations start, extend, merge
// and dissolve points; any result that would put two features of one
// camera into one point dissolves the point instead, and its features refer
// to the track store's RejectedPointMarker from then on (the marker carries the
// free flag 0x20000, so the operations treat it as a free point and never
// write it).
//
// The operations on points alone take the track store (`TrackStore`);
// merging and building tracks from correspondences take the engine for its
// visit stamps. Every operation here runs under the engine's main lock,
// which guards the track store, or on one thread.
#pragma once

#include "applications/alignment/engine/engine_records.h"
#include "applications/alignment/engine/track_store.h"
#include "applications/core/containers/chunked_array.h"
#include "platform/hresult.h"

#include <cstdint>
#include <vector>

namespace vm {

class SfmEngine;

// Set by every union: the point changed since its last triangulation.
inline constexpr std::uint32_t kPointChanged = 0x8000000;

using CorrespondenceList = ChunkedArray<FeatureCorrespondence, 65536>;

// Observation nodes: the first of the free list, else the next of the pool
// (E_OUTOFMEMORY); a returned node goes onto the free list.
HRESULT takeObservationNode(TrackStore& tracks, PointObservationNode** out);
void returnObservationNode(TrackStore& tracks, PointObservationNode* node);
// A feature enters (at the front) or leaves its camera's list of features
// bound to points.
void linkToCamera(SfmFeature* f);
void unlinkFromCamera(SfmFeature* f);
// A point leaves its component's point list, or joins it at the end (the
// component of `camera`; no list without one).
void unlinkFromComponent(SfmPoint* point);
void appendToComponent(SfmPoint* point, SfmCamera* camera);
// The point becomes free (0x20000, no observations) on the free list.
void releasePoint(TrackStore& tracks, SfmPoint* point);

// The first point of the free list, else the next record of the pool
// (grown by one chunk). E_OUTOFMEMORY with a null result.
HRESULT allocPoint(TrackStore& tracks, SfmPoint** out);

// Every feature of the point refers to the marker and leaves its camera's
// observation list; the point leaves its component and becomes free. Free
// points (the marker among them) are left alone.
void dissolvePoint(TrackStore& tracks, SfmPoint* point);

// 0 added, 1 refused (the point already has a feature of that camera;
// when that is another feature the point is dissolved and `feature` gets
// the marker), or E_OUTOFMEMORY. A free point gives `feature` the marker
// and 0.
HRESULT addFeatureToPoint(TrackStore& tracks, SfmPoint* point, SfmFeature* feature);

// 0 when `other` was moved into `kept` (and became free); 1 when refused:
// a camera seen by both dissolves both, a free point on either side
// dissolves the other.
HRESULT mergePoints(SfmEngine& engine, SfmPoint* kept, SfmPoint* other);

// Applies a list without listing changed points; new points carry the pass
// stamp. A failure ends the walk.
HRESULT applyFeatureCorrespondences(SfmEngine& engine, std::int32_t stamp, const FeatureCorrespondence* list,
                                    std::uint64_t count);

// Builds tracks from a list: every point created or changed is appended
// once per pass (stamp) to the changed-point list, and the entry of a
// listed point that is dissolved or merged away is overwritten with the
// marker. A failure ends the pass; what came before it stays applied.
HRESULT linkCorrespondences(SfmEngine& engine, std::int32_t stamp, const FeatureCorrespondence* list,
                            std::uint64_t count);
HRESULT linkCorrespondences(SfmEngine& engine, std::int32_t stamp, const CorrespondenceList& list);

// Moves what every thread's correspondence list holds into `out` (replacing
// its contents) in one order that depends on the correspondences alone:
// cameras and features of both sides, then flags and distance. Parallel
// steps fill the lists by thread, and which thread took which item depends
// on timing and the team; linked in this order, the tracks do not. The
// lists are emptied (their storage freed when `release`). E_OUTOFMEMORY.
HRESULT takeThreadCorrespondences(SfmEngine& engine, std::vector<FeatureCorrespondence>& out, bool release);

} // namespace vm
