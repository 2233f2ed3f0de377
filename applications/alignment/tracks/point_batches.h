// Triangulation batches over the engine's changed-point list and the
// culling that follows them. Batches run as parallel loops over distinct
// points (chunks of 128, dynamic schedule), each thread with its own
// triangulator and list of failed points; every dissolution is deferred to
// dissolveFailedPoints on the calling thread. Control points (0x1000000)
// are never culled.
#pragma once

#include "applications/alignment/engine/engine_records.h"
#include "platform/hresult.h"

#include <cstdint>

namespace vm {

class SfmEngine;

inline constexpr std::uint32_t kPointBatchChunk = 128;

// The cameras of one adjusted (or refined) window.
struct PointWindow {
    SfmCamera* const* cameras;
    std::uint32_t cameraCount;
};

// New pass stamp, empty changed list, every thread's correspondence list
// linked into tracks and emptied, then triangulatePointBatch and, when it
// succeeded, dissolveFailedPoints.
HRESULT rebuildPoints(SfmEngine& engine, float threshold);

// Triangulates every live listed point; a tie point whose error exceeds
// `threshold` gets 0x400000 | 0x800000 and goes to its thread's failed
// list. Returns the first failure.
HRESULT triangulatePointBatch(SfmEngine& engine, float threshold);

// Dissolves the failed points that carry 0x400000; the others only lose
// 0x800000. The lists are emptied.
void dissolveFailedPoints(SfmEngine& engine);
// The same over every thread's `list` (failedPoints, removalList).
void dissolveListedPoints(SfmEngine& engine, GrowableArray<SfmPoint*> EngineThreadState::*list);

// All points of the component, triangulated again; none fails.
HRESULT retriangulateComponentPoints(SfmEngine& engine, SfmComponent* component);
// All points of the component against the squared error; failures stay
// listed for a later dissolveFailedPoints.
HRESULT batchComponentPoints(SfmEngine& engine, SfmComponent* component);
// Every point seen by a camera of the windows, once: triangulated again; a
// watched or newly bad point (0x180000) that ends bad also gets 0x80000.
HRESULT batchWindowPointsAndRefine(SfmEngine& engine, const PointWindow* windows, std::uint32_t count);
// The same collection, then triangulatePointBatch with the squared error.
HRESULT batchWindowPoints(SfmEngine& engine, const PointWindow* windows, std::uint32_t count);

// Dissolves every bad tie point (0x40000 without 0x1000000) of the
// components in state 2.
HRESULT dissolveWeakPoints(SfmEngine& engine);

} // namespace vm
