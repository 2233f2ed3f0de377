// AlignmentSettings: every tunable value of one alignment run, read once
// when the engine is initialised from the settings store of the active
// preset, with the values derived from them (squared limits, thresholds
// scaled by the image overlap) and a few fixed values kept beside them.
// The stages read it through a pointer; it never changes during a run.
//
// The fields follow the stored order; fields named after their key ("s011")
// are kept for readers outside the alignment stages.
#pragma once

#include "applications/core/properties/property_set.h"
#include "applications/core/tasks/progress_report.h"

#include <cstdint>

namespace vm {

struct CameraModelType;

// The detector settings of a run ("f001" to "f004").
struct DetectorSettings {
  std::int32_t maxFeaturesPerMegapixel; // "f001"
  std::int32_t maxFeaturesPerImage;     // "f002"
  std::int32_t downscale;               // "f003" read as an integer
  float sensitivity;                    // "f004"
};

// One more than the largest squared descriptor distance (48 bytes, 255 each):
// no matching limit needs to be larger.
inline constexpr std::uint32_t kMatchingLimitCeiling = 48u * 255u * 255u + 1u;

// The defaults taken in place of unusable values.
inline constexpr float kDefaultRatio = 0.9f;         // "s005"
inline constexpr std::int32_t kDefaultCellSize = 32; // "s008"

struct AlignmentSettings {
  std::uint32_t mainLimit;              // 48 "s003"^2
  std::uint32_t matcherLimit;           // (R 48 "s003"^2) >> 10
  std::uint32_t guidedLimit;            // (R 48 "s001"^2) >> 10
  std::uint32_t projectionLimit;        // (R 48 "s002"^2) >> 10
  std::int32_t leafBudget;              // "s007"
  std::int32_t ratioFactor;             // R = trunc(1024 / "s005")
  std::int32_t cellSize;                // "s008", pixels
  float ratioCeiling;                   // "s100"
  float ratioFloorFactor;               // "s101"
  float minInlierRatio;                 // "s102"
  std::int32_t minInliers;              // "s103"
  std::int32_t componentControlMatches; // fixed 1: between two components
  float inlierFloorFraction;            // "s104"
  float scoreRatio1;                    // "s109"
  std::uint32_t startMinScore;          // max("s103", trunc("s108" o))
  float scoreRelaxFactor;               // "s110"
  float scoreRatio2;                    // "s111"
  float s120;
  float s121;
  float s122;
  std::uint32_t startGrowthFloor; // max("s116", trunc("s113" o))
  float s114;
  float growthRelaxFactor;          // "s115"
  std::int32_t requiredInliers;     // "s112", image pairs
  std::int32_t requiredInliersScan; // "s149", pairs with a laser scan
  float s106;
  float s107;
  std::int32_t controlBonus;         // "s105"
  std::int32_t singleControlMatches; // fixed 10: between two single cameras
  std::int32_t growthMinimum;        // "s116"
  float s117;
  float s118;
  std::int32_t otherControlMatches; // fixed 6
  std::int32_t deadPairMatchCount;  // "s010"
  std::int32_t preselectorFeatures; // "s200"
  float s011;
  float searchRadiusFactor; // fixed 1.2
  std::int32_t s012;
  std::int32_t s014;
  std::int32_t s144;
  float squaredError;       // e^2, e = "s222"
  float squaredDoubleError; // (2e)^2
  float squaredDoubleError2;
  float fixed256;
  float maxError;    // e
  float doubleError; // 2e
  float doubleError2;
  float controlLoss;  // 4e
  float tieLoss;      // 0.75e
  float octupleError; // 8e
  float doubleError3;
  float seedRatio;       // "s123"
  float seedRatioGrowth; // "s124"
  float seedRatioCap;    // "s125"
  std::int32_t fixedFour;
  float downscale;    // "f003" as a float, at least 1
  float relaxValue1;  // "s126"
  float relaxFactor1; // "s127"
  float relaxValue2;  // "s128"
  float relaxFactor2; // "s129"
  float s131;
  float s130;
  float fixedThousandth;          // 0.001
  float fixedTenThousandth;       // 0.0001
  std::uint8_t finalOptimisation; // "s232"
  std::int32_t s136;
  std::int32_t s143;
  std::int32_t s142;
  std::int32_t s139;
  std::int32_t s140;
  std::int32_t s141;
  std::int32_t s137;
  std::int32_t s138;
  float s132;
  std::uint32_t queryBatch;  // max(128, trunc("s201" o))
  std::uint32_t secondBatch; // max(256, trunc("s202" o))
  std::uint32_t cameraBatch; // max(8, "s009")
  std::int32_t s147;
  std::int32_t s148;
  float s145;
  float s146;
  float s150;
  std::int32_t cameraPrior;           // "s223"
  float cameraPrecisionX;             // "s224"
  float cameraPrecisionY;             // "s225"
  float cameraPrecisionZ;             // "s226"
  float orientationPrecision;         // "s230"
  std::uint8_t localFrame;            // set by the ground-control set-up
  std::uint8_t forceComponentRematch; // "s221"
  std::uint8_t sameCentreRigs;        // "s203"
  std::uint8_t mergeGeoreferenced;    // "s229"
  const CameraModelType *modelTypeA;
  const CameraModelType *modelTypeB;
  std::int32_t distortionModel; // "s231"
};

// Fills both records from the store (a missing key gives its default).
// Unusable ratio ("s005") or cell size ("s008") values fall back to their
// defaults with a log line through `progress` (may be null); the four
// matching limits are computed without overflow and capped at
// kMatchingLimitCeiling. E_INVALIDARG for a null store or record.
HRESULT readAlignmentSettings(IPropertySet *store,
                              IProgressReportCallback *progress,
                              AlignmentSettings *settings,
                              DetectorSettings *detector);

} // namespace vm
