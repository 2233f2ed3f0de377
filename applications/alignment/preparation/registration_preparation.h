// Readying the components imported from earlier runs for registration: the
// points their laser-scan views measure, their points triangulated again,
// the support of every pair of their cameras counted from the points the
// run component stored, two spanning forests of verified pairs (whose pairs
// across match groups become links for guided matching), the pairs whose
// matches were imported marked as fully evaluated, and the component check
// that splits components that fell apart.
#pragma once

#include "applications/alignment/engine/sfm_engine.h"

#include <cstdint>

namespace vm {

inline constexpr std::uint32_t kStageRegistrationPreparation = 0x13008;

// Pair flags of the preparation.
inline constexpr std::uint32_t kPairAcrossMatchGroups = 0x8000;
inline constexpr std::uint32_t kPairRigLink = 0x80000;
inline constexpr std::uint32_t kPairSameMatchGroupKept = 0x40000;
inline constexpr std::uint32_t kPairImportedMatches = 0x2000000;
inline constexpr std::uint32_t kPairGivenGeometry = 0x10c80;

// The component's points triangulated again, then the support of the pairs
// of its cameras counted from its run component's points (pairs reaching
// "s103" are activated once; observations naming a camera the run
// component does not have are skipped), then the spanning forests, and
// last the guided matching of the links they chose.
HRESULT prepareImportedComponent(SfmEngine& engine, SfmComponent& component);

// Two passes of maximum spanning forests by inlier count over the pairs
// within the component: every forest pair is verified (0x400000); those
// across match groups (0x8000) whose cameras are not verified yet become
// links of the component (one reference each, pair flag 0x2000, camera
// flag 0x2).
HRESULT selectImportedLinks(SfmEngine& engine, SfmComponent& component);

// Pairs whose matches were imported (0x2000000) become fully evaluated:
// flags 0x10c80, fractions 1, inlier counts and scores from their control
// and forward matches plus the minimum or their required inliers, every
// match an inlier.
void markGivenPairs(SfmEngine& engine);

// The component check over the work list (parallel, one component each);
// the first failure is returned.
HRESULT checkRegisteredComponents(SfmEngine& engine);

} // namespace vm
