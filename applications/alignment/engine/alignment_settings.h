// AlignmentSettings: every tunable value of one alignment run, read once
// when the engine is initialised from the settings store of the active
// preset, with the values derived from them (squared limits, thresholds
// scaled by the image overlap) and a few fixed values kept beside them.
// The stages read it through a pointer; it never changes during a run.
//
// The fields follow the stored order. The store key of each member read
// straight from the store is written once, in alignmentSettingKeys().
#pragma once

#include "applications/core/properties/property_set.h"
#include "applications/core/tasks/progress_report.h"

#include <cstdint>
#include <span>
#include <variant>

namespace vm {

struct CameraModelType;

// The detector settings of a run ("f001" to "f004").
struct DetectorSettings {
    std::int32_t maxFeaturesPerMegapixel; // "f001"
    std::int32_t maxFeaturesPerImage; // "f002"
    std::int32_t downscale; // "f003" read as an integer
    float sensitivity; // "f004"
};

// One more than the largest squared descriptor distance (48 bytes, 255 each):
// no matching limit needs to be larger.
inline constexpr std::uint32_t kMatchingLimitCeiling = 48u * 255u * 255u + 1u;

// The defaults taken in place of unusable values.
inline constexpr float kDefaultRatio = 0.9f; // "s005"
inline constexpr std::int32_t kDefaultCellSize = 32; // "s008"

struct AlignmentSettings {
    std::uint32_t mainLimit; // 48 "s003"^2
    std::uint32_t matcherLimit; // (R 48 "s003"^2) >> 10
    std::uint32_t guidedLimit; // (R 48 "s001"^2) >> 10
    std::uint32_t projectionLimit; // (R 48 "s002"^2) >> 10
    std::int32_t leafBudget; // descriptor-tree leaves one query may visit
    std::int32_t ratioFactor; // R = trunc(1024 / "s005")
    std::int32_t cellSize; // pixels of the query order and camera cell grids
    float ratioCeiling;
    float ratioFloorFactor;
    float minInlierRatio;
    std::int32_t minInliers;
    std::int32_t componentControlMatches; // fixed 1: between two components
    float inlierFloorFraction;
    float scoreRatio1;
    std::uint32_t startMinScore; // max("s103", trunc("s108" o))
    float scoreRelaxFactor;
    float scoreRatio2;
    // Share of the weaker side's matches a neighbour pair must reach before
    // its camera waits for a later growth cycle, and the work item's score
    // threshold as a share of its best pair.
    float itemScoreRatio;
    // Score share that keeps a deep pair of a work item.
    float itemWeakScoreRatio;
    // Share of the best inlier ratio a pose pair of a work item must reach.
    float posePairRatioShare;
    std::uint32_t startGrowthFloor; // max("s116", trunc("s113" o))
    float reservedGrowthRatio; // read and kept; no stage reads it
    float growthRelaxFactor;
    std::int32_t requiredInliers; // image pairs
    std::int32_t requiredInliersScan; // pairs with a laser scan
    // Inlier share of a seed pair below which it waits in its components.
    float seedAcceptRatio;
    // Inlier share of a seed pair below which it is rejected for good.
    float seedRejectRatio;
    std::int32_t controlBonus;
    std::int32_t singleControlMatches; // fixed 10: between two single cameras
    std::int32_t growthMinimum;
    // Share of a new image's correspondences that must be supported (and of
    // its pose pairs' inliers that must be kept) when few are trusted.
    float registrationSupportShare;
    // Inlier share a resection must exceed to be accepted.
    float resectionInlierShare;
    std::int32_t otherControlMatches; // fixed 6
    std::int32_t deadPairMatchCount;
    std::int32_t preselectorFeatures;
    float reservedScale; // read and kept; no stage reads it
    float searchRadiusFactor; // fixed 1.2
    std::int32_t reservedCountLimit; // read and kept; no stage reads it
    std::int32_t reservedSwitch; // read and kept; no stage reads it
    // Hop depth sum from the main pair beyond which a work item keeps a
    // pair for coverage.
    std::int32_t coveringDepthSum;
    float squaredError; // e^2, e = "s222"
    float squaredDoubleError; // (2e)^2
    float squaredDoubleError2;
    // Largest reprojection error of the two-view hypotheses of a seed pair.
    float seedHypothesisMaxError;
    float maxError; // e
    float doubleError; // 2e
    float doubleError2;
    float controlLoss; // 4e
    float tieLoss; // 0.75e
    float octupleError; // 8e
    float doubleError3;
    float seedRatio;
    float seedRatioGrowth;
    float seedRatioCap;
    std::int32_t fixedFour;
    float downscale; // "f003" as a float, at least 1
    float relaxValue1;
    float relaxFactor1;
    float relaxValue2;
    float relaxFactor2;
    // Share of correspondences that must be trusted before a new image
    // counts as supported by them alone.
    float trustedSupportShare;
    // Agreement of a pair with a new pose (or of a merge) below which the
    // pair is inconsistent.
    float poseAgreementFloor;
    float fixedThousandth; // 0.001
    float fixedTenThousandth; // 0.0001
    std::uint8_t finalOptimisation;
    // Components with fewer cameras (clones apart) are queued again.
    std::int32_t smallComponentCameras;
    std::int32_t seedRefineIterations; // adjustment of a two-view seed
    std::int32_t poseRefineIterations; // refinement of one new pose
    std::int32_t windowRefineIterations; // plain window refinement
    std::int32_t cloneStageIterations; // clone-first adjustments
    std::int32_t componentAdjustmentIterations; // component and window trimming loops
    std::int32_t finalAdjustmentIterations; // the final component adjustment
    std::int32_t heldPointIterations; // cameras refined with every point held
    // Factor by which the outlier threshold shrinks per trimming pass.
    float trimThresholdFactor;
    std::uint32_t queryBatch; // max(128, trunc("s201" o))
    std::uint32_t secondBatch; // max(256, trunc("s202" o))
    std::uint32_t cameraBatch; // max(8, "s009")
    std::int32_t groupGrowthPasses; // passes growing the pending-camera groups
    // Smallest window cap; smaller components asking for any window are
    // adjusted whole.
    std::int32_t smallestWindowCap;
    // Window limit as a share of the component's cameras that are not clones.
    float windowLimitShare;
    // Window cap as a multiple of the group's own size.
    float windowCapFactor;
    // Share of the non-clone cameras that clones and border cameras may
    // reach before the whole component is adjusted instead of windows.
    float wholeAdjustmentShare;
    std::int32_t cameraPrior;
    float cameraPrecisionX;
    float cameraPrecisionY;
    float cameraPrecisionZ;
    float orientationPrecision;
    std::uint8_t localFrame; // set by the ground-control set-up
    std::uint8_t forceComponentRematch;
    std::uint8_t sameCentreRigs;
    std::uint8_t mergeGeoreferenced;
    const CameraModelType* imageModelType; // working model of image cameras
    const CameraModelType* scanModelType; // working model of laser-scan views
    std::int32_t distortionModel;
};

// One value of the record read straight from the store: its key, the member
// it fills and the value a missing key gives. Integers, floats and switches
// (a stored boolean kept as 0 or 1).
using AlignmentSettingMember = std::variant<std::int32_t AlignmentSettings::*, float AlignmentSettings::*,
                                            std::uint8_t AlignmentSettings::*>;
struct AlignmentSettingKey {
    const char16_t* key;
    AlignmentSettingMember member;
    double defaultValue;
};

// Every member read straight from the store, in reading order. Values
// derived from several keys (limits, overlap-scaled starts, error
// multiples) are formed by readAlignmentSettings from keys of its own.
std::span<const AlignmentSettingKey> alignmentSettingKeys();

// Fills both records from the store (a missing key gives its default).
// Unusable ratio ("s005") or cell size ("s008") values fall back to their
// defaults with a log line through `progress` (may be null); the four
// matching limits are computed without overflow and capped at
// kMatchingLimitCeiling. E_INVALIDARG for a null store or record.
HRESULT readAlignmentSettings(IPropertySet* store, IProgressReportCallback* progress, AlignmentSettings* settings,
                              DetectorSettings* detector);

} // namespace vm
