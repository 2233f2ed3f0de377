// AlignmentSettings: every tunable value of one alignment run, read once
// when the engine is initialised from the settings store of the active
// preset, with the values derived from them (squared limits, thresholds
// scaled by the image overlap). The stages read it through a pointer; it
// never changes during a run.
//
// The fields follow the stored order. Every store key the record is read
// from is written once, in alignmentSettingKeys(), with its default and its
// valid range; checkAlignmentSettings refuses a stored value outside it.
#pragma once

#include "applications/core/properties/property_set.h"
#include "applications/core/properties/setting_range.h"
#include "applications/core/tasks/progress_report.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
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

// Control-point matches two candidates of a merge need between them: two
// components, two single cameras, or one of each.
inline constexpr std::int32_t kComponentControlMatches = 1;
inline constexpr std::int32_t kSingleControlMatches = 10;
inline constexpr std::int32_t kOtherControlMatches = 6;
// The projection matching radius as a multiple of the doubled error.
inline constexpr float kSearchRadiusFactor = 1.2f;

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
    float growthRelaxFactor;
    std::int32_t requiredInliers; // image pairs
    std::int32_t requiredInliersScan; // pairs with a laser scan
    // Inlier share of a seed pair below which it waits in its components.
    float seedAcceptRatio;
    // Inlier share of a seed pair below which it is rejected for good.
    float seedRejectRatio;
    std::int32_t controlBonus;
    std::int32_t growthMinimum;
    // Share of a new image's correspondences that must be supported (and of
    // its pose pairs' inliers that must be kept) when few are trusted.
    float registrationSupportShare;
    // Inlier share a resection must exceed to be accepted.
    float resectionInlierShare;
    std::int32_t deadPairMatchCount;
    std::int32_t preselectorFeatures;
    // Hop depth sum from the main pair beyond which a work item keeps a
    // pair for coverage.
    std::int32_t coveringDepthSum;
    float squaredError; // e^2, e = "s222"
    float squaredDoubleError; // (2e)^2
    float maxError; // e
    float doubleError; // 2e
    float controlLoss; // 4e
    float tieLoss; // 0.75e
    float octupleError; // 8e
    float seedRatio;
    float seedRatioGrowth;
    float seedRatioCap;
    float downscale; // "f003" as a float, at least 1
    // Share by which the best two-view hypothesis of a seed pair must lead
    // the second, and the factor the registration loop relaxes it by when
    // no component has formed yet.
    float seedHypothesisMargin;
    float seedHypothesisMarginRelaxFactor;
    // A second threshold the loop relaxes the same way (kept in its
    // schedule), and its factor.
    float secondRelaxedThreshold;
    float secondRelaxedThresholdFactor;
    // Share of correspondences that must be trusted before a new image
    // counts as supported by them alone.
    float trustedSupportShare;
    // Agreement of a pair with a new pose (or of a merge) below which the
    // pair is inconsistent.
    float poseAgreementFloor;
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

// One stored value of the record: its key, the member it fills (none for
// the keys the derived values are formed from and for the spare keys no
// stage reads), the value a missing key gives and its valid range.
// Integers, floats and switches (a stored boolean kept as 0 or 1).
using AlignmentSettingMember = std::variant<std::monostate, std::int32_t AlignmentSettings::*,
                                            float AlignmentSettings::*, std::uint8_t AlignmentSettings::*>;
struct AlignmentSettingKey {
    const char16_t* key;
    AlignmentSettingMember member;
    double defaultValue;
    const char* meaning;
    SettingKind kind;
    double min;
    double max;
    bool minOpen = false;
    bool maxOpen = false;

    constexpr SettingRange range() const { return {key, meaning, kind, min, max, minOpen, maxOpen}; }
};

// Every key the record is read from, in reading order: first the members
// read straight from the store, then the keys of the derived values
// (limits, overlap-scaled starts, error multiples, the detector's values).
std::span<const AlignmentSettingKey> alignmentSettingKeys();

// The ranges of alignmentSettingKeys(), one row per key.
std::span<const SettingRange> alignmentSettingRanges();

// S_OK for a value inside the range of an alignment key (or a key that is
// none); E_INVALIDARG with `message` (may be null) naming the key and its
// range otherwise.
HRESULT checkAlignmentSetting(std::u16string_view key, double value, std::string* message);

// checkAlignmentSetting for every alignment key present in `store`; the
// first fault answers. E_INVALIDARG for a null store.
HRESULT checkAlignmentSettings(IPropertySet* store, std::string* message);

// Fills both records from the store (a missing key gives its default).
// It does not check ranges (the engine runs checkAlignmentSettings first);
// unusable ratio ("s005") or cell size ("s008") values still fall back to
// their defaults with a log line through `progress` (may be null) and the
// four matching limits are computed without overflow and capped at
// kMatchingLimitCeiling, so any store gives a usable record. E_INVALIDARG
// for a null store or record.
HRESULT readAlignmentSettings(IPropertySet* store, IProgressReportCallback* progress, AlignmentSettings* settings,
                              DetectorSettings* detector);

} // namespace vm
