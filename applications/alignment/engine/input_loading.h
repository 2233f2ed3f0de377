// Bringing inputs into the engine: the fixed-parameter flags of the output
// model, the calibration-flag words of cameras, the run's feeding of its
// inputs (feature loading on OpenMP threads, each input handed to the
// engine) and the per-thread estimator settings loading sets up.
#pragma once

#include "applications/alignment/engine/sfm_engine.h"
#include "applications/core/entities/disk_cache_interface.h"

#include <cstdint>

namespace vm {

// Calibration flags of a camera (current and prior): two bits per
// parameter, the first "given", the second "known approximately".
inline constexpr std::uint32_t kCalibrationFocal = 0x3;
inline constexpr std::uint32_t kCalibrationDistortion = 0x30;
inline constexpr std::uint32_t kCalibrationPrincipalPoint = 0xC0;
inline constexpr std::uint32_t kCalibrationSkew = 0x1800;
inline constexpr std::uint32_t kCalibrationAspect = 0x6000;
// The current flags of a camera whose run-component record holds a
// finished calibration.
inline constexpr std::uint32_t kCalibrationFromComponent = 0x2851;
// The prior flags of a camera whose run component holds it.
inline constexpr std::uint32_t kCalibrationComponentPrior = 0x20;
// Run-component camera record flags: the record does not use its input;
// its calibration is the camera's current one.
inline constexpr std::uint32_t kRunRecordNotUsingInput = 0x4;
inline constexpr std::uint32_t kRunRecordCalibrated = 0x40;
// The prior distortion model word carries this bit.
inline constexpr std::int32_t kPriorModelWordBit = 0x400;
// A prior distortion model meaning "none".
inline constexpr std::int32_t kNoPriorDistortionModel = 0x7FFFFFFF;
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
// detector settings) on OpenMP threads and is handed to the engine's
// addInputWithFeatures. The first failure stops inputs not yet started
// and is reported with the input's path. `cache` may be null.
HRESULT feedInputs(ISfmPipeline* frontEnd, ISfmEngine* engine, std::uint32_t inputCount, ISfmInput* const* inputs,
                   IProgressReportCallback* progress, IDiskCache* cache);

} // namespace vm
