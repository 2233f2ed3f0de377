/*
 * Turns a property store with short string keys into the settings of the alignment engine and of
 * the detector. One table holds the key, target member, default and range of the stored values;
 * the range list for the checking functions is built from it at compile time, and the reader takes
 * its defaults from it. Reading first copies the values that map straight to a member, then
 * computes the limits, thresholds and batch sizes that combine several keys. The reader does not
 * consult the ranges itself, so checking a store is a separate call.
 */
#include "applications/alignment/engine/alignment_settings.h"

#include "applications/bundle/records/camera_model_type.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <type_traits>

namespace vm {
namespace {

// A float truncated toward zero as the 32-bit conversion does it: NaN and
// values outside the range become the lowest integer rather than undefined
// behaviour.
std::int32_t truncateToInt32(float value)
{
    // Written as a negated range test because comparisons with NaN are false, which sends NaN to
    // the fallback too. The upper bound is exclusive: 2^31 is exact as a float and is the first
    // value that does not fit.
    if (!(value >= -2147483648.0f && value < 2147483648.0f))
        return INT32_MIN;
    return static_cast<std::int32_t>(value);
}

// n scaled by the overlap and truncated, kept when it exceeds the floor
// (both compared as unsigned).
std::uint32_t overlapScaled(std::int32_t n, float overlap, std::int32_t floor)
{
    // For example, 500 at an overlap of 0.6 gives 300. A negative result turns into a large
    // unsigned number here, so INT32_MIN reads as 2147483648 and wins over the floor.
    const std::uint32_t scaled = static_cast<std::uint32_t>(truncateToInt32(static_cast<float>(n) * overlap));
    return std::max(scaled, static_cast<std::uint32_t>(floor));
}

// 48 s^2 without overflow: |s| is clamped first, so the result fits 64 bits.
std::uint64_t squaredDistanceLimit(std::int32_t s)
{
    // The absolute value is taken in 64 bits because that of INT32_MIN does not fit in 32. A
    // distance of 40 gives 48 * 1600 = 76800.
    const std::uint64_t magnitude = std::min<std::uint64_t>(std::llabs(static_cast<long long>(s)), 65535);
    return 48 * magnitude * magnitude;
}

// Takes 128 bits so that callers can pass a product before it is narrowed; taking the minimum
// first keeps the cast from dropping high bits.
std::uint32_t capped(unsigned __int128 value)
{
    return static_cast<std::uint32_t>(std::min<unsigned __int128>(value, kMatchingLimitCeiling));
}

// (R m) >> 10 in 128 bits, capped.
std::uint32_t ratioScaledLimit(std::int32_t ratioFactor, std::uint64_t raw)
{
    // The factor can approach 2^31 and raw can exceed 2^37, so the product may not fit 64 bits.
    // With factor 1137 and raw 76800, the shifted result is 85275.
    const unsigned __int128 product = static_cast<unsigned __int128>(static_cast<std::uint32_t>(ratioFactor)) * raw;
    return capped(product >> 10);
}

// Logging is optional: a null callback is skipped, and a failed Log call does not stop the
// reading.
void logFallback(IProgressReportCallback* progress, const char16_t* message)
{
    if (progress)
        (void)progress->Log(textArgument(message));
}

} // namespace

namespace {

using S = AlignmentSettings;

// The kind describes a value in the table but does not choose how it is read; readSettingKey goes
// by the type of the target member.
constexpr SettingKind W = SettingKind::Whole;
constexpr SettingKind N = SettingKind::Number;
constexpr SettingKind B = SettingKind::Switch;
constexpr double kCounts = 1e6; // ceiling of counts of features, matches and cameras
constexpr double kIterations = 100000; // ceiling of solver iteration limits
// Rows marked with it are passed over by readSettingKey but still supply a default and a range, so
// their keys are declared like the others.
constexpr std::monostate kAside{}; // read for a derived value, or a spare key no stage reads

// Key, member, default and range of every stored value. A share is a
// fraction in (0, 1]; iteration limits and divisors start at 1.
constexpr AlignmentSettingKey kSettingKeys[] = {
    {u"s007", &S::leafBudget, 25, "descriptor-tree leaves per query", W, 1, kCounts},
    {u"s008", &S::cellSize, kDefaultCellSize, "query cell size in pixels", W, 1, 4096},
    {u"s200", &S::preselectorFeatures, 10000, "preselector features", W, 1, kCounts},
    {u"s010", &S::deadPairMatchCount, 200, "matches of a pair given up", W, 0, kCounts},
    {u"s011", kAside, 2.0, "spare scale", N, 0, 1000, true},
    {u"s012", kAside, 2, "spare count limit", W, 0, kCounts},
    {u"s014", kAside, 1, "spare switch", W, 0, 1},
    {u"s203", &S::sameCentreRigs, 1, "same-centre rigs", B, 0, 1},
    {u"s221", &S::forceComponentRematch, 0, "force component rematch", B, 0, 1},
    {u"s229", &S::mergeGeoreferenced, 0, "merge georeferenced components", B, 0, 1},
    {u"s100", &S::ratioCeiling, 0.9, "pair ratio ceiling", N, 0, 1, true},
    {u"s101", &S::ratioFloorFactor, 0.8, "pair ratio floor factor", N, 0, 1, true},
    {u"s102", &S::minInlierRatio, 0.2, "minimum inlier ratio", N, 0, 1, true},
    {u"s103", &S::minInliers, 20, "minimum inliers", W, 1, kCounts},
    {u"s104", &S::inlierFloorFraction, 0.5, "inlier floor fraction", N, 0, 1, true},
    {u"s109", &S::scoreRatio1, 0.5, "first score ratio", N, 0, 1, true},
    {u"s110", &S::scoreRelaxFactor, 0.85, "score relax factor", N, 0, 1, true},
    {u"s111", &S::scoreRatio2, 0.7, "second score ratio", N, 0, 1, true},
    {u"s112", &S::requiredInliers, 35, "required inliers of an image pair", W, 1, kCounts},
    {u"s149", &S::requiredInliersScan, 20, "required inliers of a laser-scan pair", W, 1, kCounts},
    {u"s114", kAside, 0.8, "spare growth ratio", N, 0, 1, true},
    {u"s115", &S::growthRelaxFactor, 0.85, "growth floor relax factor", N, 0, 1, true},
    {u"s105", &S::controlBonus, 35, "seed pair minimum inliers", W, 1, kCounts},
    {u"s106", &S::seedAcceptRatio, 0.6, "seed accept ratio", N, 0, 1, true},
    {u"s107", &S::seedRejectRatio, 0.3, "seed reject ratio", N, 0, 1, true},
    {u"s116", &S::growthMinimum, 10, "growth score minimum", W, 1, kCounts},
    {u"s117", &S::registrationSupportShare, 0.6, "registration support share", N, 0, 1, true},
    {u"s118", &S::resectionInlierShare, 0.3, "resection inlier share", N, 0, 1, true},
    {u"s120", &S::itemScoreRatio, 0.5, "work item score ratio", N, 0, 1, true},
    {u"s121", &S::itemWeakScoreRatio, 0.25, "work item weak score ratio", N, 0, 1, true},
    {u"s122", &S::posePairRatioShare, 0.8, "pose pair ratio share", N, 0, 1, true},
    {u"s123", &S::seedRatio, 0.6, "seed ratio limit", N, 0, 1, true},
    {u"s124", &S::seedRatioGrowth, 1.1, "seed ratio growth", N, 1, 10},
    {u"s125", &S::seedRatioCap, 0.95, "seed ratio cap", N, 0, 1, true},
    {u"s126", &S::seedHypothesisMargin, 0.2, "seed hypothesis margin", N, 0, 1, true},
    {u"s127", &S::seedHypothesisMarginRelaxFactor, 0.5, "seed hypothesis margin relax factor", N, 0, 1, true},
    {u"s128", &S::secondRelaxedThreshold, 0.2, "second relaxed threshold", N, 0, 1, true},
    {u"s129", &S::secondRelaxedThresholdFactor, 0.5, "second relaxed threshold factor", N, 0, 1, true},
    {u"s130", &S::poseAgreementFloor, 0.85, "pose agreement floor", N, 0, 1, true},
    {u"s131", &S::trustedSupportShare, 0.85, "trusted support share", N, 0, 1, true},
    {u"s132", &S::trimThresholdFactor, 0.25, "trimming threshold factor", N, 0, 1, true},
    {u"s232", &S::finalOptimisation, 1, "final optimisation", B, 0, 1},
    {u"s136", &S::smallComponentCameras, 10, "cameras of a small component", W, 0, kCounts},
    {u"s139", &S::windowRefineIterations, 10, "window refinement iterations", W, 1, kIterations},
    {u"s140", &S::cloneStageIterations, 50, "clone stage iterations", W, 1, kIterations},
    {u"s141", &S::componentAdjustmentIterations, 50, "component adjustment iterations", W, 1, kIterations},
    {u"s137", &S::finalAdjustmentIterations, 30, "final adjustment iterations", W, 1, kIterations},
    {u"s138", &S::heldPointIterations, 20, "held-point refinement iterations", W, 1, kIterations},
    {u"s142", &S::poseRefineIterations, 100, "pose refinement iterations", W, 1, kIterations},
    {u"s143", &S::seedRefineIterations, 1000, "seed refinement iterations", W, 1, kIterations},
    {u"s144", &S::coveringDepthSum, 3, "covering hop depth sum", W, 0, 1000},
    {u"s145", &S::windowLimitShare, 0.5, "window limit share", N, 0, 1, true},
    {u"s146", &S::windowCapFactor, 2.0, "window cap factor", N, 0, 1000, true},
    {u"s150", &S::wholeAdjustmentShare, 0.33, "whole adjustment share", N, 0, 1, true},
    {u"s147", &S::groupGrowthPasses, 2, "group growth passes", W, 0, 1000},
    {u"s148", &S::smallestWindowCap, 30, "smallest window cap", W, 1, kCounts},
    {u"s223", &S::cameraPrior, 1, "camera position prior", W, 0, 1},
    {u"s224", &S::cameraPrecisionX, 1.0, "camera precision x", N, 0, 1e6, true},
    {u"s225", &S::cameraPrecisionY, 1.0, "camera precision y", N, 0, 1e6, true},
    {u"s226", &S::cameraPrecisionZ, 0.8, "camera precision z", N, 0, 1e6, true},
    {u"s230", &S::orientationPrecision, 1.0, "orientation precision", N, 0, 1e6, true},
    {u"s231", &S::distortionModel, 0x102, "camera model code", W, 0, 0xFFFF},
    // The keys of the derived values and the detector's.
    {u"s001", kAside, 25, "guided matching distance", W, 1, 65535},
    {u"s002", kAside, 30, "projection matching distance", W, 1, 65535},
    {u"s003", kAside, 40, "descriptor distance", W, 1, 65535},
    {u"f001", kAside, 10000, "features per megapixel", W, 1, 1e7},
    {u"f002", kAside, 40000, "features per image", W, 1, 1e7},
    {u"f003", kAside, 1, "image downscale factor", N, 1, 64},
    {u"f004", kAside, 100.0, "detector sensitivity", N, 0, 10000, true},
    {u"s005", kAside, kDefaultRatio, "descriptor ratio", N, 0.001, 1},
    {u"s201", kAside, 1024, "features per query batch", W, 1, kCounts},
    {u"s202", kAside, 2048, "features per camera of a matching pass", W, 1, kCounts},
    {u"s009", kAside, 16, "cameras per query batch", W, 1, 65536},
    {u"s220", kAside, 60.0, "image overlap percentage", N, 0, 100, true},
    {u"s108", kAside, 500, "minimum score before overlap scaling", W, 1, 1e8},
    {u"s113", kAside, 100, "growth floor before overlap scaling", W, 1, 1e8},
    {u"s222", kAside, 2.0, "maximum reprojection error", N, 0, 1000, true},
};

// Taken from the table itself, so a new row lengthens the range list without another edit.
constexpr std::size_t kKeyCount = std::size(kSettingKeys);

// Keeps the order of the table, so index i means the same key in both arrays.
constexpr std::array<SettingRange, kKeyCount> rangesOf(const AlignmentSettingKey (&keys)[kKeyCount])
{
    std::array<SettingRange, kKeyCount> ranges{};
    for (std::size_t i = 0; i < kKeyCount; ++i)
        ranges[i] = keys[i].range();
    return ranges;
}

constexpr std::array<SettingRange, kKeyCount> kSettingRanges = rangesOf(kSettingKeys);

// The row of a key the table must hold; a key it lacks does not compile.
consteval const AlignmentSettingKey& row(std::u16string_view key)
{
    // The search runs during compilation, so a lookup by key costs nothing at run time. The
    // returned reference points into the static table and stays valid.
    for (const AlignmentSettingKey& entry : kSettingKeys)
        if (key == entry.key)
            return entry;
    // Reaching a throw is not allowed in a constant expression, which is how a mistyped key stops
    // the build.
    throw "not a key of the table";
}

// For keys that feed a derived value: the default comes from the table row, so it is not repeated
// at the place of use.
std::int32_t storedInt(IPropertySet* store, const AlignmentSettingKey& entry)
{
    return store->GetInt32(entry.key, static_cast<std::int32_t>(entry.defaultValue));
}

float storedFloat(IPropertySet* store, const AlignmentSettingKey& entry)
{
    return store->GetFloat(entry.key, static_cast<float>(entry.defaultValue));
}

// The default is written as a double so one column serves every kind; each
// converts back exactly (the floats are the nearest float of the literal).
void readSettingKey(IPropertySet* store, const AlignmentSettingKey& entry, AlignmentSettings* s)
{
    // The table stores pointers to members of different types in one variant; the visitor is
    // compiled separately for each of these types.
    std::visit(
        [&](auto member) {
            // Must be decided at compile time, since a monostate cannot be applied to s as a
            // member pointer and the body would not compile for it.
            if constexpr (!std::is_same_v<decltype(member), std::monostate>) {
                using T = std::remove_reference_t<decltype(s->*member)>;
                // A member that is neither float nor std::int32_t is read as a switch and stored
                // as 1 or 0. A member of another numeric type needs its own branch here, or its
                // value would be reduced to that.
                if constexpr (std::is_same_v<T, float>)
                    s->*member = store->GetFloat(entry.key, static_cast<float>(entry.defaultValue));
                else if constexpr (std::is_same_v<T, std::int32_t>)
                    s->*member = store->GetInt32(entry.key, static_cast<std::int32_t>(entry.defaultValue));
                else
                    s->*member = store->GetBool(entry.key, entry.defaultValue != 0.0) ? 1 : 0;
            }
        },
        entry.member);
}

} // namespace

// The span refers to a static table, so callers may keep it and must not free it.
std::span<const AlignmentSettingKey> alignmentSettingKeys() { return kSettingKeys; }

std::span<const SettingRange> alignmentSettingRanges() { return kSettingRanges; }

// Checks a single value under its key without touching a store.
HRESULT checkAlignmentSetting(std::u16string_view key, double value, std::string* message)
{
    return checkSettingValue(kSettingRanges, key, value, message);
}

// Applies the same ranges to a whole store. readAlignmentSettings does not call it.
HRESULT checkAlignmentSettings(IPropertySet* store, std::string* message)
{
    return checkStoredSettings(kSettingRanges, store, message);
}

// The order matters: the outputs are reset, the ratio is settled, the table rows are copied, and
// only then are the values computed that use copied members. The progress callback may be null.
HRESULT readAlignmentSettings(IPropertySet* store, IProgressReportCallback* progress, AlignmentSettings* s,
                              DetectorSettings* detector)
{
    // Tested before the outputs are reset, so a call with a missing argument leaves them
    // unchanged.
    if (!store || !s || !detector)
        return E_INVALIDARG;
    *s = AlignmentSettings{};
    *detector = DetectorSettings{};

    const std::int32_t s001 = storedInt(store, row(u"s001"));
    const std::int32_t s002 = storedInt(store, row(u"s002"));
    const std::int32_t s003 = storedInt(store, row(u"s003"));
    detector->maxFeaturesPerMegapixel = storedInt(store, row(u"f001"));
    detector->maxFeaturesPerImage = storedInt(store, row(u"f002"));
    // The key f003 is read twice: as a whole number for the detector here, and as a float for the
    // alignment settings below.
    detector->downscale = storedInt(store, row(u"f003"));
    detector->sensitivity = storedFloat(store, row(u"f004"));

    // A ratio that is not a positive number, or so small that the factor
    // leaves 31 bits, would divide by zero or convert out of range.
    float ratio = storedFloat(store, row(u"s005"));
    // The last test bounds the ratio from below at 2^-21, about 4.8e-7; a ratio of 1e-7 would give
    // a factor near 1e10.
    if (!std::isfinite(ratio) || !(ratio > 0.0f) || !(1024.0f / ratio < 2147483648.0f)) {
        logFallback(progress, u"Alignment setting s005 is out of range; the default 0.9 is used");
        ratio = kDefaultRatio;
    }
    // The inverse ratio in units of 1/1024, truncated: 0.9 gives 1137, and 1 gives 1024, which
    // leaves a limit unchanged after the shift by 10.
    s->ratioFactor = static_cast<std::int32_t>(1024.0f / ratio);

    // Has to come before the score floors below, which use minInliers and growthMinimum. It leaves
    // ratioFactor alone, because the row of s005 has no member.
    for (const AlignmentSettingKey& entry : kSettingKeys)
        readSettingKey(store, entry, s);
    // The cell grids divide by it.
    if (s->cellSize < 1) {
        logFallback(progress, u"Alignment setting s008 is below 1; the default 32 is used");
        s->cellSize = kDefaultCellSize;
    }

    const std::int32_t s201 = storedInt(store, row(u"s201"));
    const std::int32_t s202 = storedInt(store, row(u"s202"));
    const std::int32_t s009 = storedInt(store, row(u"s009"));
    // The stored value is a percentage, so 60 becomes 0.6.
    const float overlap = static_cast<float>(static_cast<double>(storedFloat(store, row(u"s220"))) / 100.0);
    const std::int32_t minScoreBase = storedInt(store, row(u"s108"));
    const std::int32_t growthFloorBase = storedInt(store, row(u"s113"));
    const float e = storedFloat(store, row(u"s222"));
    const float downscale = storedFloat(store, row(u"f003"));

    // The error thresholds all scale with e. For e = 2 the doubled error is 4, the squares are 4
    // and 16, the losses 1.5 and 8, and the last threshold 16.
    s->maxError = e;
    s->doubleError = 2.0f * e;
    // NaN also ends up as 1, because the comparison is then false.
    s->downscale = downscale > 1.0f ? downscale : 1.0f;

    s->squaredError = e * e;
    const float doubled = 2.0f * e;
    s->squaredDoubleError = doubled * doubled;
    s->tieLoss = 0.75f * e;
    s->controlLoss = 4.0f * e;
    s->octupleError = 8.0f * e;

    // The matcher limit comes from the raw 48 "s003"^2, not from the capped
    // main limit.
    const std::uint64_t mainRaw = squaredDistanceLimit(s003);
    s->mainLimit = capped(mainRaw);
    // Uses the same raw value as the main limit but widens it by the inverse ratio: a distance of
    // 40 and a ratio of 0.9 give 85275 against 76800, before the cap.
    s->matcherLimit = ratioScaledLimit(s->ratioFactor, mainRaw);
    // With the default distance 25 and a ratio of 0.9 this is 30000 * 1137 >> 10 = 33310; the
    // projection limit with 30 is 47967.
    s->guidedLimit = ratioScaledLimit(s->ratioFactor, squaredDistanceLimit(s001));
    s->projectionLimit = ratioScaledLimit(s->ratioFactor, squaredDistanceLimit(s002));

    // With the defaults, 500 * 0.6 = 300 stays above the floor of 20 inliers; at an overlap of 0
    // the floor itself is the result.
    s->startMinScore = overlapScaled(minScoreBase, overlap, s->minInliers);
    s->startGrowthFloor = overlapScaled(growthFloorBase, overlap, s->growthMinimum);
    // The batch sizes shrink with the overlap too, but not below 128 and 256: the default 1024
    // becomes 614 and 2048 becomes 1228.
    s->queryBatch = overlapScaled(s201, overlap, 128);
    s->secondBatch = overlapScaled(s202, overlap, 256);
    // The camera batch does not depend on the overlap and has only a lower bound of 8.
    s->cameraBatch = std::max(static_cast<std::uint32_t>(s009), 8u);

    s->localFrame = 0;
    // Both model types are fixed here and do not come from the store; the stored code s231 goes to
    // distortionModel instead.
    s->imageModelType = getCameraModelType(0x000001);
    s->scanModelType = getCameraModelType(0x000300);
    return S_OK;
}

} // namespace vm
