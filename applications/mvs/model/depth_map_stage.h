// The depth-map stage of a model calculation: the camera set (the depth-map
// work list) loaded from the disk cache or built, the depth map of every
// usable entry with neighbours whose image looks into the region, computed
// only when missing and committed at once, and the filtered form of the
// maps for every filter kind the settings switch on. A repeated calculation
// finds everything again and does no GPU work; an interrupted one resumes
// after the last committed map.
//
// Filter state: a kind's marker (0x2006, depth-map key, kind) says the kind
// was applied to every map; an entry's state (0x2006, filter key of the
// kind, entry) says it was applied to that entry. A kind whose marker is
// missing filters the computed entries without its state, then writes its
// marker. Before any map is computed, every marker becomes states of the
// computed entries and is deleted, so recomputed maps are filtered again.
//
// Threads: runs on the calling thread; the worker groups run the teams.
#pragma once

#include "applications/core/containers/growable_array.h"
#include "applications/mvs/records/calculation_context.h"

#include <cstdint>

namespace vm {

inline constexpr std::uint32_t kDepthMapStageCode = 0x2010;
inline constexpr std::uint32_t kCameraSetPhaseCode = 0x2011;
inline constexpr std::uint32_t kDepthMapPhaseCode = 0x2012;
inline constexpr std::uint32_t kFilterSetUpPhaseCode = 0x2013;
inline constexpr std::uint32_t kFilterPhaseCode = 0x2014;

// The filter kinds the camera set's settings switch on, in order (0, 1).
std::uint32_t enabledFilterKinds(IDepthMapWorkList* cameraSet, std::int32_t kinds[2]);

// Loads the camera set from (0x2001, key, 0xFFFFFFFF), else builds it and
// stores it there. A set that cannot be read is built anew.
HRESULT prepareCameraSet(CalculationContext& context, const DepthMapSettings& settings, bool* loadedFromCache);

// Entries, last to first, that are usable, missing, have neighbours and
// (with a region) whose image sees a tie point inside it.
HRESULT listImagesToCompute(CalculationContext& context, GrowableArray<std::uint32_t>& list);
// Entries, last to first, that are usable and present.
HRESULT listImagesComputed(CalculationContext& context, GrowableArray<std::uint32_t>& list);
// Whether the entry's map and result both exist.
bool isDepthMapPresent(CalculationContext& context, std::uint32_t entry);
// Whether the entry carries the state of filter kind `kind`.
bool hasFilterState(CalculationContext& context, std::int32_t kind, std::uint32_t entry);

// The depth map of one entry filtered by the first enabled kind whose marker
// is missing, computed on device 0 with at most 1000 resident images and
// handed to the caller, not stored. S_OK without a map when every enabled
// kind has its marker or none is enabled; E_INVALIDARG for an entry past
// the camera set.
HRESULT filterDepthMapEntry(ICameraImageSource* cameraTable, IDepthMapWorkList* cameraSet, IFileDiskCache* cache,
                            IGuidValue* depthMapKey, std::uint32_t entry, IProgressReportCallback* progress,
                            IRasterGrid** out, const DepthMapDeviceCalls* calls = nullptr);

// The stage (inside the caller's 0x2010 phase).
HRESULT computeDepthMapsStage(CalculationContext& context, const DepthMapSettings& settings);

// The timed stage: phase 0x2010 with `weight`, E_ABORT for a success when a
// cancel is pending, the duration at its slot of the statistics.
HRESULT runDepthMapStage(CalculationContext& context, float weight);

} // namespace vm
