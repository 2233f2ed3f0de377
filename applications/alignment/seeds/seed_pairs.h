// Seed pairs of a registration cycle and the pair bookkeeping the
// registration stages share. At the start of a cycle the selected pairs
// that join two single cameras and stand apart from everything else the
// cycle touches become seeds; each seed is attempted in parallel, and a
// success merges the two single-camera components into one component of
// two cameras. A pair that fails is killed, pended in its cameras'
// components (until they change) or requeued to wait for more matches.
//
// Every change of shared state runs under the engine's main lock; the
// selection runs on one thread.
#pragma once

#include "applications/alignment/engine/engine_records.h"
#include "applications/alignment/engine/pair_graph.h"
#include "platform/hresult.h"

#include <cstdint>

namespace vm {

class SfmEngine;

// Pair flags of the scheduling lists.
inline constexpr std::uint32_t kPairPending = 0x8;
inline constexpr std::uint32_t kPairWaiting = 0x40;
// Camera flag: the camera belongs to a component's accepted pair graph.
inline constexpr std::uint32_t kCameraInPairGraph = 0x2;

// Nothing for a pair waiting for matches (0x40); else a link node with one
// reference of the pair goes onto the component's pending list (0x8).
HRESULT addPendingPair(SfmEngine& engine, SfmCameraPair* pair, SfmComponent* component);
// addPendingPair for the component of each pair's first camera, then of
// its second.
HRESULT pendInBothComponents(SfmEngine& engine, std::uint64_t count, SfmCameraPair* const* pairs);
// Pended in both components when a camera has no features left to query
// and the pair is not verified; else, unless already pending, the pair
// takes a reference, flags 0x48 and a place on the waiting list.
HRESULT requeuePair(SfmEngine& engine, SfmCameraPair* pair);
// The pair's map entry becomes the dead-pair marker and the pair is freed
// once nothing else references it; no reference is dropped.
void killSeedPair(PairGraph& pairGraph, SfmCameraPair* pair);
// Empties the component's pending list: pairs that can run again go back
// to the selected list (good enough for the last selection) or to the
// candidate queue; the others lose the list's reference.
HRESULT releasePendingPairs(SfmEngine& engine, SfmComponent* component);

// The component of the pair's first camera takes the second camera; the
// second camera's slot is freed. The pair becomes verified and, unless a
// camera has no descriptors, the first entry of the component's link list.
HRESULT createTwoCameraComponent(SfmEngine& engine, SfmCameraPair* pair);

// 0 when no camera reachable from the pair through pairs of cycle `cycle`
// belongs to a component or to another seed of this cycle (`stamp`); 1
// otherwise. `visit` is the search's visit stamp. E_OUTOFMEMORY.
HRESULT isSeedPairIsolated(SfmEngine& engine, SfmCameraPair* pair, std::int32_t cycle, std::uint32_t stamp,
                           std::int32_t visit);
// Moves the isolated pairs of two single cameras from the selected list to
// the seed list, in list order; pairs inside one component leave the
// selected list.
HRESULT selectSeedPairs(SfmEngine& engine, std::int32_t cycle, std::uint32_t stamp);

// What follows from a seed attempt's outcome: a two-camera component, a
// killed, pending or requeued pair (under the engine's main lock).
HRESULT applySeedOutcome(SfmEngine& engine, SfmCameraPair* pair, std::int32_t outcome);

// One seed's attempt and what follows from its outcome.
HRESULT tryInitialPair(SfmEngine& engine, std::uint32_t thread, SfmCameraPair* pair, float seedRatioLimit);

// Selection, the attempts on all threads and the points of the new
// components (culled at the squared error).
HRESULT runSeedPairs(SfmEngine& engine, std::int32_t cycle, std::uint32_t stamp, float seedRatioLimit);

} // namespace vm
