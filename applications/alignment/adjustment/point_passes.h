// The engine's passes over all its points: re-classifying the points that
// are marked, re-classifying every point against a removal threshold, and
// starting a point from two matched features. The passes run as OpenMP
// loops over the engine's point pool (chunks of 128 points, dynamic
// schedule); each thread uses only its own triangulator and removal list,
// and the only shared writes are the first failure and the atomic count of
// newly bad points.
#pragma once

#include "applications/alignment/engine/engine_records.h"
#include "platform/hresult.h"

#include <atomic>
#include <cstdint>

namespace vm {

inline constexpr std::uint32_t kPointPassChunk = 128;

// evaluatePoint on every point of the pool; a point that was watched
// (0x100000) or newly bad (0x80000) and ends bad (0x40000) is marked newly
// bad and counted. Returns the first failure.
HRESULT reevaluateMarkedPoints(SfmEngine& engine, std::atomic<std::uint32_t>& newlyBad);

// classifyPoint on every live point (no 0x20000); a tie point whose error
// exceeds `threshold` gets 0xC00000 and goes to its thread's removal list.
// A point whose observation list cannot be built (no memory) ends the pass
// with E_OUTOFMEMORY rather than keeping stale flags.
HRESULT reevaluateAllPoints(SfmEngine& engine, float threshold);

// A new point from two features that belong to no point yet, placed by the
// two-view method between their cameras and appended to the point list of
// the first camera's component. 1 when both already belong to the same
// point; when either belongs to a point (or to the rejected-point marker)
// the track operations unite them instead: mergePoints or
// addFeatureToPoint, with their 0 or 1. Runs under the engine's lock, one
// thread at a time.
HRESULT createPointFromPair(SfmEngine& engine, SfmFeature* p, SfmCamera* cameraA, SfmFeature* q,
                            SfmCamera* cameraB, std::uint32_t flags);

} // namespace vm
