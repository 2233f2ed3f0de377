// Bringing inputs into the engine: the fixed-parameter flags of the output
// model, the calibration-flag words of cameras, the run's feeding of its
// inputs (feature loading on OpenMP threads, each input handed to the
// engine) and the per-thread estimator settings loading sets up.
#pragma once

#include "applications/alignment/engine/sfm_engine.h"
#include "applications/core/entities/disk_cache_interface.h"

#include <cstdint>

namespace vm {

inline constexpr double kDefaultPriorFocal = 1.2;

// Feature array kinds the engine reads beyond those of the detector.
inline constexpr std::uint32_t kFeatureScanValues = 6;
inline constexpr std::uint32_t kFeatureIndexes = 7;
inline constexpr std::uint32_t kEngineDescriptorBytes = 48;

// Progress stage and intermediate result of the loading.
inline constexpr std::uint32_t kStageLoadFeatures = 0x10003;
inline constexpr std::uint32_t kResultInputLoaded = 0x10004;
inline constexpr char16_t kFeatureLoadFailedMessage[] = u"Failed to detect features for image '%s'";
inline constexpr char16_t kConflictingGroupPriorsMessage[] =
    u"WARNING: Some calibration groups have conflicting priors";

// Fixed-parameter flags of the working blocks for the output model "s231":
// by its intrinsics byte 0 -> 0x38, 1 -> 0x30, 2 and 3 -> 0x3C, 4 and 5
// -> 0; by its distortion byte 0 -> 0x100; or-ed.
std::uint16_t outputModelFixedFlags(std::int32_t outputModel);

// Whether the input is a laser scan (its class id).
bool isLaserScanInput(ISfmInput* input);

// The estimator settings of one thread for the error e = "s222" (pixels).
void setUpThreadEstimators(EngineThreadState& thread, const AlignmentSettings& settings);

// The run's feeding: one stage (0x10003, weight 0.1) in which every input
// gets its features (from the cache or detected, with the engine's
// detector settings) on OpenMP threads; then the inputs are handed to the
// engine's addInputWithFeatures in input order (so the cameras are
// numbered the same whichever thread loaded first). The first failure
// stops inputs not yet started and is reported with the input's path; the
// inputs before the first one that did not load are still handed over.
// `cache` may be null.
HRESULT feedInputs(ISfmPipeline* frontEnd, ISfmEngine* engine, std::uint32_t inputCount, ISfmInput* const* inputs,
                   IProgressReportCallback* progress, IDiskCache* cache);

} // namespace vm
