// The serial passes over components that changed in a growth cycle, and
// the spanning pairs of guided matching.
//
// After each growth cycle the components on the work list are adjusted,
// their moved points triangulated again, split where they fell apart and
// normalised; then the accepted pair graph is densified by guided matching.
// Pairs reach guided matching through two union-find forests over the
// cameras: a pair is matched when it joins two sets of the first forest or,
// failing that, of the second, so that over a run the guided pairs form at
// most two spanning forests of the accepted graph. Once after the loop
// every component with unlinked pairs or clones is adjusted whole.
//
// Link nodes hold one reference of their pair; the guided-matching pair
// list holds none.
#pragma once

#include "applications/alignment/engine/engine_records.h"
#include "platform/hresult.h"

#include <cstdint>

namespace vm {

class SfmEngine;

// Each camera its own set in both forests (a union-find per forest).
HRESULT resetCameraSets(SfmEngine& engine);
// The root of a camera index in forest f; an index past the forest is its
// own root.
std::uint32_t findCameraSet(SfmEngine& engine, int forest, std::uint32_t camera);

// Offers the pair to the forests once (flag 0x4000): true when it joined
// two sets of the first forest or, failing that, of the second.
bool joinCameraSets(SfmEngine& engine, SfmCameraPair* pair);

// Stable sort of a link list by inlier count, largest first.
PairLinkNode* sortPairLinksByInliers(PairLinkNode* first);

// Guided matching of the guided-matching pair list in batches, then the
// new points triangulated at (2e)^2.
HRESULT matchChosenPairs(SfmEngine& engine);

HRESULT linkSpanningPairs(SfmEngine& engine, PairLinkNode* list);
HRESULT linkComponentLinkPairs(SfmEngine& engine, SfmComponent* component);
HRESULT relinkReworkedCameraPairs(SfmEngine& engine, SfmComponent* component);

// 0, 1 when a link of the camera leads outside its sets and is not
// verified or crosses window numbers; links outside the sets go to the
// list of links to check again (retry set).
HRESULT checkCameraSets(SfmEngine& engine, SfmCamera* camera, std::uint8_t* retry);
HRESULT checkCameraLinks(SfmEngine& engine, SfmCamera* camera, std::uint8_t* retry, std::uint8_t* inconsistent);
HRESULT markInconsistentNeighbours(SfmEngine& engine, SfmCamera* camera);

HRESULT processWorkList(SfmEngine& engine);
HRESULT adjustAndSplitWorkList(SfmEngine& engine);
HRESULT finishRegistration(SfmEngine& engine);

} // namespace vm
