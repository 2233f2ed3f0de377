#include "applications/alignment/engine/alignment_settings.h"

#include "applications/bundle/records/camera_model_type.h"

#include <algorithm>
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
    if (!(value >= -2147483648.0f && value < 2147483648.0f))
        return INT32_MIN;
    return static_cast<std::int32_t>(value);
}

// n scaled by the overlap and truncated, kept when it exceeds the floor
// (both compared as unsigned).
std::uint32_t overlapScaled(std::int32_t n, float overlap, std::int32_t floor)
{
    const std::uint32_t scaled = static_cast<std::uint32_t>(truncateToInt32(static_cast<float>(n) * overlap));
    return std::max(scaled, static_cast<std::uint32_t>(floor));
}

// 48 s^2 without overflow: |s| is clamped first, so the result fits 64 bits.
std::uint64_t squaredDistanceLimit(std::int32_t s)
{
    const std::uint64_t magnitude = std::min<std::uint64_t>(std::llabs(static_cast<long long>(s)), 65535);
    return 48 * magnitude * magnitude;
}

std::uint32_t capped(unsigned __int128 value)
{
    return static_cast<std::uint32_t>(std::min<unsigned __int128>(value, kMatchingLimitCeiling));
}

// (R m) >> 10 in 128 bits, capped.
std::uint32_t ratioScaledLimit(std::int32_t ratioFactor, std::uint64_t raw)
{
    const unsigned __int128 product =
        static_cast<unsigned __int128>(static_cast<std::uint32_t>(ratioFactor)) * raw;
    return capped(product >> 10);
}

void logFallback(IProgressReportCallback* progress, const char16_t* message)
{
    if (progress)
        (void)progress->Log(textArgument(message));
}

} // namespace

namespace {

using S = AlignmentSettings;

// Key, member and default of every value read straight from the store.
constexpr AlignmentSettingKey kSettingKeys[] = {
    {u"s007", &S::leafBudget, 25},
    {u"s008", &S::cellSize, kDefaultCellSize},
    {u"s200", &S::preselectorFeatures, 10000},
    {u"s010", &S::deadPairMatchCount, 200},
    {u"s011", &S::reservedScale, 2.0},
    {u"s012", &S::reservedCountLimit, 2},
    {u"s014", &S::reservedSwitch, 1},
    {u"s203", &S::sameCentreRigs, 1},
    {u"s221", &S::forceComponentRematch, 0},
    {u"s229", &S::mergeGeoreferenced, 0},
    {u"s100", &S::ratioCeiling, 0.9},
    {u"s101", &S::ratioFloorFactor, 0.8},
    {u"s102", &S::minInlierRatio, 0.2},
    {u"s103", &S::minInliers, 20},
    {u"s104", &S::inlierFloorFraction, 0.5},
    {u"s109", &S::scoreRatio1, 0.5},
    {u"s110", &S::scoreRelaxFactor, 0.85},
    {u"s111", &S::scoreRatio2, 0.7},
    {u"s112", &S::requiredInliers, 35},
    {u"s149", &S::requiredInliersScan, 20},
    {u"s114", &S::reservedGrowthRatio, 0.8},
    {u"s115", &S::growthRelaxFactor, 0.85},
    {u"s105", &S::controlBonus, 35},
    {u"s106", &S::seedAcceptRatio, 0.6},
    {u"s107", &S::seedRejectRatio, 0.3},
    {u"s116", &S::growthMinimum, 10},
    {u"s117", &S::registrationSupportShare, 0.6},
    {u"s118", &S::resectionInlierShare, 0.3},
    {u"s120", &S::itemScoreRatio, 0.5},
    {u"s121", &S::itemWeakScoreRatio, 0.25},
    {u"s122", &S::posePairRatioShare, 0.8},
    {u"s123", &S::seedRatio, 0.6},
    {u"s124", &S::seedRatioGrowth, 1.1},
    {u"s125", &S::seedRatioCap, 0.95},
    {u"s126", &S::relaxValue1, 0.2},
    {u"s127", &S::relaxFactor1, 0.5},
    {u"s128", &S::relaxValue2, 0.2},
    {u"s129", &S::relaxFactor2, 0.5},
    {u"s130", &S::poseAgreementFloor, 0.85},
    {u"s131", &S::trustedSupportShare, 0.85},
    {u"s132", &S::trimThresholdFactor, 0.25},
    {u"s232", &S::finalOptimisation, 1},
    {u"s136", &S::smallComponentCameras, 10},
    {u"s139", &S::windowRefineIterations, 10},
    {u"s140", &S::cloneStageIterations, 50},
    {u"s141", &S::componentAdjustmentIterations, 50},
    {u"s137", &S::finalAdjustmentIterations, 30},
    {u"s138", &S::heldPointIterations, 20},
    {u"s142", &S::poseRefineIterations, 100},
    {u"s143", &S::seedRefineIterations, 1000},
    {u"s144", &S::coveringDepthSum, 3},
    {u"s145", &S::windowLimitShare, 0.5},
    {u"s146", &S::windowCapFactor, 2.0},
    {u"s150", &S::wholeAdjustmentShare, 0.33},
    {u"s147", &S::groupGrowthPasses, 2},
    {u"s148", &S::smallestWindowCap, 30},
    {u"s223", &S::cameraPrior, 1},
    {u"s224", &S::cameraPrecisionX, 1.0},
    {u"s225", &S::cameraPrecisionY, 1.0},
    {u"s226", &S::cameraPrecisionZ, 0.8},
    {u"s230", &S::orientationPrecision, 1.0},
    {u"s231", &S::distortionModel, 0x102},
};

// The default is written as a double so one column serves every kind; each
// converts back exactly (the floats are the nearest float of the literal).
void readSettingKey(IPropertySet* store, const AlignmentSettingKey& entry, AlignmentSettings* s)
{
    std::visit(
        [&](auto member) {
            using T = std::remove_reference_t<decltype(s->*member)>;
            if constexpr (std::is_same_v<T, float>)
                s->*member = store->GetFloat(entry.key, static_cast<float>(entry.defaultValue));
            else if constexpr (std::is_same_v<T, std::int32_t>)
                s->*member = store->GetInt32(entry.key, static_cast<std::int32_t>(entry.defaultValue));
            else
                s->*member = store->GetBool(entry.key, entry.defaultValue != 0.0) ? 1 : 0;
        },
        entry.member);
}

} // namespace

std::span<const AlignmentSettingKey> alignmentSettingKeys() { return kSettingKeys; }

HRESULT readAlignmentSettings(IPropertySet* store, IProgressReportCallback* progress, AlignmentSettings* s,
                              DetectorSettings* detector)
{
    if (!store || !s || !detector)
        return E_INVALIDARG;
    *s = AlignmentSettings{};
    *detector = DetectorSettings{};

    const std::int32_t s001 = store->GetInt32(u"s001", 25);
    const std::int32_t s002 = store->GetInt32(u"s002", 30);
    const std::int32_t s003 = store->GetInt32(u"s003", 40);
    detector->maxFeaturesPerMegapixel = store->GetInt32(u"f001", 10000);
    detector->maxFeaturesPerImage = store->GetInt32(u"f002", 40000);
    detector->downscale = store->GetInt32(u"f003", 1);
    detector->sensitivity = store->GetFloat(u"f004", 100.0f);

    // A ratio that is not a positive number, or so small that the factor
    // leaves 31 bits, would divide by zero or convert out of range.
    float ratio = store->GetFloat(u"s005", kDefaultRatio);
    if (!std::isfinite(ratio) || !(ratio > 0.0f) || !(1024.0f / ratio < 2147483648.0f)) {
        logFallback(progress, u"Alignment setting s005 is out of range; the default 0.9 is used");
        ratio = kDefaultRatio;
    }
    s->ratioFactor = static_cast<std::int32_t>(1024.0f / ratio);

    for (const AlignmentSettingKey& entry : kSettingKeys)
        readSettingKey(store, entry, s);
    // The cell grids divide by it.
    if (s->cellSize < 1) {
        logFallback(progress, u"Alignment setting s008 is below 1; the default 32 is used");
        s->cellSize = kDefaultCellSize;
    }

    const std::int32_t s201 = store->GetInt32(u"s201", 1024);
    const std::int32_t s202 = store->GetInt32(u"s202", 2048);
    const std::int32_t s009 = store->GetInt32(u"s009", 16);
    const float overlap = static_cast<float>(static_cast<double>(store->GetFloat(u"s220", 60.0f)) / 100.0);
    const std::int32_t minScoreBase = store->GetInt32(u"s108", 500);
    const std::int32_t growthFloorBase = store->GetInt32(u"s113", 100);
    const float e = store->GetFloat(u"s222", 2.0f);
    const float downscale = store->GetFloat(u"f003", 1.0f);

    s->componentControlMatches = 1;
    s->singleControlMatches = 10;
    s->otherControlMatches = 6;
    s->fixedFour = 4;
    s->fixedThousandth = 0.001f;
    s->fixedTenThousandth = 0.0001f;
    s->searchRadiusFactor = 1.2f;
    s->maxError = e;
    s->doubleError = 2.0f * e;
    s->doubleError2 = 2.0f * e;
    s->doubleError3 = 2.0f * e;
    s->downscale = downscale > 1.0f ? downscale : 1.0f;

    s->squaredError = e * e;
    const float doubled = 2.0f * e;
    s->squaredDoubleError = doubled * doubled;
    s->squaredDoubleError2 = doubled * doubled;
    s->seedHypothesisMaxError = 256.0f;
    s->tieLoss = 0.75f * e;
    s->controlLoss = 4.0f * e;
    s->octupleError = 8.0f * e;

    // The matcher limit comes from the raw 48 "s003"^2, not from the capped
    // main limit.
    const std::uint64_t mainRaw = squaredDistanceLimit(s003);
    s->mainLimit = capped(mainRaw);
    s->matcherLimit = ratioScaledLimit(s->ratioFactor, mainRaw);
    s->guidedLimit = ratioScaledLimit(s->ratioFactor, squaredDistanceLimit(s001));
    s->projectionLimit = ratioScaledLimit(s->ratioFactor, squaredDistanceLimit(s002));

    s->startMinScore = overlapScaled(minScoreBase, overlap, s->minInliers);
    s->startGrowthFloor = overlapScaled(growthFloorBase, overlap, s->growthMinimum);
    s->queryBatch = overlapScaled(s201, overlap, 128);
    s->secondBatch = overlapScaled(s202, overlap, 256);
    s->cameraBatch = std::max(static_cast<std::uint32_t>(s009), 8u);

    s->localFrame = 0;
    s->imageModelType = getCameraModelType(0x000001);
    s->scanModelType = getCameraModelType(0x000300);
    return S_OK;
}

} // namespace vm
