// The engine's match sink: the receiving end of the descriptor search. Per
// query it tightens the second-distance bounds of the features involved,
// applies the ratio test, records accepted matches in the camera pair of
// the two cameras (created on first use) and activates a pair once it has
// enough matches both ways. The bounds and the ratio test run without a
// lock; a call holds the engine's main lock from its first candidate that
// passes the ratio test on, so a query whose candidates all fail it neither
// waits for nor takes the lock.
#pragma once

#include "applications/alignment/engine/sfm_engine.h"
#include "applications/alignment/matching/descriptor_matcher.h"

#include <cstdint>

namespace vm {

// Pair flags of matching.
inline constexpr std::uint32_t kPairRefilter = 0x1000; // filter again inside the component
inline constexpr std::uint32_t kPairRefilterExempt = 0x4000;
inline constexpr std::uint32_t kPairVerified = 0x400000;
// The geometry results a new match makes stale.
inline constexpr std::uint32_t kPairStaleOnNewMatch = 0x80 | 0x100 | 0x200 | 0x400 | 0x800 | 0x2000000;

// Collects the candidates of one query into the engine's pairs (the body of
// the engine's onDescriptorMatches). 0 or the first failure: E_OUTOFMEMORY
// from a pool or list, or the pair activation's failure; matches recorded
// before a failure stay.
HRESULT collectDescriptorMatches(SfmEngine& engine, SfmFeature* query, ImageMatchCandidate* touched);

} // namespace vm
