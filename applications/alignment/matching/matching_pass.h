// The feature matching pass: every camera's features are put into the
// balanced order, one descriptor index is built over all of them, the
// features are sent as queries camera batch by camera batch, the features
// those queries found are sent once more, and the new matches of pairs
// inside one component are turned into correspondences and points. Also
// the parallel step that filters listed pairs into correspondences.
#pragma once

#include "applications/alignment/engine/sfm_engine.h"
#include "applications/alignment/matching/feature_order.h"

#include <cstdint>

namespace vm {

// Stage codes of the pass.
inline constexpr std::uint32_t kStageOrderFeatures = 0x13001;
inline constexpr std::uint32_t kStageBuildMatcher = 0x13002;
inline constexpr std::uint32_t kStageQueryFeatures = 0x13005;
inline constexpr std::uint32_t kStageQueryCameras = 0x13006;
inline constexpr std::uint32_t kStageSendPending = 0x13007;

// The most features handed to the matcher in one call.
inline constexpr std::uint64_t kQueryPiece = 65536;
// Correspondences made by the matching pass carry this flag.
inline constexpr std::uint32_t kCorrespondenceFromMatching = 0x4000;

// Orders the feature list of every camera with descriptors on all threads.
HRESULT orderAllCameraFeatures(SfmEngine& engine);
// One camera's ordering (the body of the parallel loop): sorted, balanced,
// cut to the query budget; the next feature to send becomes the first.
HRESULT orderCameraFeaturesTask(SfmEngine& engine, SfmCamera& camera, FeatureOrderScratch& scratch);

// Builds the engine's matcher over the features of all cameras with
// descriptors (S_FALSE for none: a matcher without trees).
HRESULT buildDescriptorMatcher(SfmEngine& engine);

// Collects up to the per-camera budget of unsent features of every camera,
// batch by batch, and sends them to the matcher.
HRESULT queryCameraFeatures(SfmEngine& engine);
// Collects one camera's next features into the thread's query list.
HRESULT collectCameraQueries(SfmEngine& engine, SfmCamera& camera, EngineThreadState& thread);

// Sends the features the match sink queued (the filling buffer becomes the
// sending one).
HRESULT sendPendingQueries(SfmEngine& engine);

// Filters the pairs queued inside components and applies their kept
// matches (as points when linkAfterRegistration).
HRESULT linkComponentPairMatches(SfmEngine& engine, bool linkAfterRegistration);

// Filters every listed pair and appends its kept matches, unless both
// features already share a point, to the thread's correspondence list.
HRESULT linkMatchedPairs(SfmEngine& engine, std::uint64_t count, SfmCameraPair* const* pairs);
// The same for verified pairs only; others keep their refilter flag.
HRESULT linkRefilteredPairs(SfmEngine& engine, std::uint64_t count, SfmCameraPair* const* pairs);

} // namespace vm
