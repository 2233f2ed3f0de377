// The registration loop: candidate pairs are scheduled by the inliers they
// can still reach, the matcher is asked for more matches when no candidate
// is strong enough, the geometry of the strongest candidates is estimated
// and the good ones run through cycles of seeds and growth. When a pass
// finds nothing the thresholds relax and the loop tries again; it ends
// when one live component is left or no pair can do more.
//
// A pair lives on one list at a time, each holding one reference: the
// candidate list (0x20), the waiting list (0x48), a component's pending
// list (0x8), the selected list (0x20 with its cycle set), or it is retired
// or dead. Everything here runs on the registration thread except the
// parallel loops over distinct pairs and cameras.
#pragma once

#include "applications/alignment/engine/engine_records.h"
#include "applications/core/containers/chunked_array.h"
#include "platform/hresult.h"

#include <cstdint>
#include <vector>

namespace vm {

class SfmEngine;

// Pair flags of scheduling.
inline constexpr std::uint32_t kPairPreset = 0x10000; // a given pair: its score counts the minimum
inline constexpr std::uint32_t kPairGiven = 0x2000000;

// The stage of the registration loop inside the finalisation.
inline constexpr std::uint32_t kStageRegistration = 0x13011;

// True while the camera has features not yet sent to the matcher.
inline bool hasQueriesLeft(const SfmCamera* camera) { return camera->queryPosition < camera->featureCount; }

// The control matches a pair needs for its control bonus: 10 between two
// single cameras, 1 between two components, 6 otherwise.
std::uint32_t controlThreshold(const SfmEngine& engine, const SfmCameraPair& pair);

// Appends to a chunked pair list (E_OUTOFMEMORY).
HRESULT appendPair(ChunkedArray<SfmCameraPair*, 4096>& list, SfmCameraPair* pair);

// Heap sort by inlier count, largest first (a min-heap whose sift-down
// takes the smaller child and moves only on strictly smaller values).
void sortPairsByInliers(ChunkedArray<SfmCameraPair*, 4096>& list, std::uint64_t count);
void sortPairsByInliers(SfmCameraPair** pairs, std::uint64_t count);

// The loop's thresholds from the settings (once per run).
void startRegistrationThresholds(SfmEngine& engine);

// One relaxation step after a pass that found nothing.
void relaxRegistrationThresholds(SfmEngine& engine);

// 0 when one live component remains, 1 when nothing more can be done, or
// a failure (E_ABORT from the progress interface passes unchanged).
HRESULT runRegistrationLoop(SfmEngine& engine);

// The candidates reduced and ordered: the first *n are the strong ones;
// *bestScore is the best filtered score (or the best bound when the
// minimum is out of reach).
HRESULT scheduleCandidatePairs(SfmEngine& engine, std::uint64_t* n, std::uint32_t* bestScore);

// Estimates the first n candidates and moves the good ones to the selected
// list; the inlier and ratio floors become the last selection's.
HRESULT selectCandidatePairs(SfmEngine& engine, std::uint64_t n);

// Cycles of seeds, claims and growth until the selected list is empty.
HRESULT runRegistrationCycles(SfmEngine& engine);

// Removes finished pairs (retired, pending or joined) from the selected list.
void pruneCyclePairs(SfmEngine& engine);

// 0 when queries were sent, 1 when there was nothing to send, or a failure.
HRESULT requestMoreMatches(SfmEngine& engine);

// Puts the camera(s) of the pair whose next features are to be queried on
// the queued-camera list.
HRESULT queueCameraForQueries(SfmEngine& engine, SfmCameraPair* pair);

// Rebuilds the camera's pending queries level by level within grid cells:
// features of live points first.
void orderQueriesSpatially(SfmEngine& engine, SfmCamera& camera, std::vector<std::uint32_t>& counters);

// Collects up to the batch size of the camera's unsent features into
// `batch`, marking them sent.
HRESULT takeCameraQueries(SfmEngine& engine, SfmCamera& camera, ChunkedArray<SfmFeature*, 65536>& batch);

} // namespace vm
