// AlignmentRunRecord: the stored description of one align run, attached to
// every component the run produces (inside its input table), so its layout
// is fixed: 72 little-endian bytes. The front end fills the preset, the
// ground-control counts and the durations; the engine the rest.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace vm {

inline constexpr std::int32_t kAlignmentRunRecordVersion = 3;

struct AlignmentRunRecord {
  std::int32_t version;
  std::int32_t preset;                  // "activeSfmPresset"
  std::int32_t maxFeaturesPerImage;     // "f002"
  std::int32_t maxFeaturesPerMegapixel; // "f001"
  float downscale;                      // "f003" as a float, at least 1
  std::int32_t preselectorFeatures;     // "s200"
  std::int32_t controlPointCount;
  std::int32_t distanceConstraintCount;
  std::uint8_t georeferenced;
  std::uint8_t componentFlag2;
  std::uint8_t cameraPrior;
  std::uint8_t finalOptimisation;
  std::uint8_t reserved0[4];
  double maxReprojectionError; // "s222"
  double feedingSeconds;       // run start to the end of input feeding
  double runSeconds;           // run start to just before finishing
  float detectorSensitivity;   // "f004"
  std::uint8_t reserved1[4];
};

static_assert(std::is_trivially_copyable_v<AlignmentRunRecord> &&
              sizeof(AlignmentRunRecord) == 72);
static_assert(offsetof(AlignmentRunRecord, preset) == 4 &&
              offsetof(AlignmentRunRecord, maxFeaturesPerImage) == 8 &&
              offsetof(AlignmentRunRecord, maxFeaturesPerMegapixel) == 12 &&
              offsetof(AlignmentRunRecord, downscale) == 16 &&
              offsetof(AlignmentRunRecord, preselectorFeatures) == 20 &&
              offsetof(AlignmentRunRecord, controlPointCount) == 24 &&
              offsetof(AlignmentRunRecord, distanceConstraintCount) == 28 &&
              offsetof(AlignmentRunRecord, georeferenced) == 32 &&
              offsetof(AlignmentRunRecord, componentFlag2) == 33 &&
              offsetof(AlignmentRunRecord, cameraPrior) == 34 &&
              offsetof(AlignmentRunRecord, finalOptimisation) == 35 &&
              offsetof(AlignmentRunRecord, reserved0) == 36 &&
              offsetof(AlignmentRunRecord, maxReprojectionError) == 40 &&
              offsetof(AlignmentRunRecord, feedingSeconds) == 48 &&
              offsetof(AlignmentRunRecord, runSeconds) == 56 &&
              offsetof(AlignmentRunRecord, detectorSensitivity) == 64 &&
              offsetof(AlignmentRunRecord, reserved1) == 68);

} // namespace vm
