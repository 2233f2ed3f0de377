#include "applications/alignment/engine/alignment_settings.h"

#include "applications/bundle/records/camera_model_type.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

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

    s->leafBudget = store->GetInt32(u"s007", 25);
    s->cellSize = store->GetInt32(u"s008", kDefaultCellSize);
    // The cell grids divide by it.
    if (s->cellSize < 1) {
        logFallback(progress, u"Alignment setting s008 is below 1; the default 32 is used");
        s->cellSize = kDefaultCellSize;
    }
    s->preselectorFeatures = store->GetInt32(u"s200", 10000);
    const std::int32_t s201 = store->GetInt32(u"s201", 1024);
    const std::int32_t s202 = store->GetInt32(u"s202", 2048);
    const std::int32_t s009 = store->GetInt32(u"s009", 16);
    s->deadPairMatchCount = store->GetInt32(u"s010", 200);
    s->s011 = store->GetFloat(u"s011", 2.0f);
    s->s012 = store->GetInt32(u"s012", 2);
    s->s014 = store->GetInt32(u"s014", 1);
    s->sameCentreRigs = store->GetBool(u"s203", true) ? 1 : 0;
    s->forceComponentRematch = store->GetBool(u"s221", false) ? 1 : 0;
    s->mergeGeoreferenced = store->GetBool(u"s229", false) ? 1 : 0;
    const float overlap = static_cast<float>(static_cast<double>(store->GetFloat(u"s220", 60.0f)) / 100.0);

    s->ratioCeiling = store->GetFloat(u"s100", 0.9f);
    s->ratioFloorFactor = store->GetFloat(u"s101", 0.8f);
    s->minInlierRatio = store->GetFloat(u"s102", 0.2f);
    s->minInliers = store->GetInt32(u"s103", 20);
    s->inlierFloorFraction = store->GetFloat(u"s104", 0.5f);
    s->componentControlMatches = 1;
    const std::int32_t s108 = store->GetInt32(u"s108", 500);
    s->scoreRatio1 = store->GetFloat(u"s109", 0.5f);
    s->scoreRelaxFactor = store->GetFloat(u"s110", 0.85f);
    s->scoreRatio2 = store->GetFloat(u"s111", 0.7f);
    s->requiredInliers = store->GetInt32(u"s112", 35);
    s->requiredInliersScan = store->GetInt32(u"s149", 20);
    const std::int32_t s113 = store->GetInt32(u"s113", 100);
    s->s114 = store->GetFloat(u"s114", 0.8f);
    s->growthRelaxFactor = store->GetFloat(u"s115", 0.85f);
    s->controlBonus = store->GetInt32(u"s105", 35);
    s->s106 = store->GetFloat(u"s106", 0.6f);
    s->s107 = store->GetFloat(u"s107", 0.3f);
    s->singleControlMatches = 10;
    s->growthMinimum = store->GetInt32(u"s116", 10);
    s->s117 = store->GetFloat(u"s117", 0.6f);
    s->s118 = store->GetFloat(u"s118", 0.3f);
    s->otherControlMatches = 6;
    s->s120 = store->GetFloat(u"s120", 0.5f);
    s->s121 = store->GetFloat(u"s121", 0.25f);
    s->s122 = store->GetFloat(u"s122", 0.8f);
    s->fixedFour = 4;
    s->seedRatio = store->GetFloat(u"s123", 0.6f);
    s->seedRatioGrowth = store->GetFloat(u"s124", 1.1f);
    s->seedRatioCap = store->GetFloat(u"s125", 0.95f);
    s->relaxValue1 = store->GetFloat(u"s126", 0.2f);
    s->relaxFactor1 = store->GetFloat(u"s127", 0.5f);
    s->relaxValue2 = store->GetFloat(u"s128", 0.2f);
    s->relaxFactor2 = store->GetFloat(u"s129", 0.5f);
    s->s130 = store->GetFloat(u"s130", 0.85f);
    s->s131 = store->GetFloat(u"s131", 0.85f);
    s->s132 = store->GetFloat(u"s132", 0.25f);
    s->finalOptimisation = store->GetBool(u"s232", true) ? 1 : 0;
    s->s136 = store->GetInt32(u"s136", 10);
    s->s139 = store->GetInt32(u"s139", 10);
    s->s140 = store->GetInt32(u"s140", 50);
    s->s141 = store->GetInt32(u"s141", 50);
    s->s137 = store->GetInt32(u"s137", 30);
    s->s138 = store->GetInt32(u"s138", 20);
    s->s142 = store->GetInt32(u"s142", 100);
    s->s143 = store->GetInt32(u"s143", 1000);
    s->s144 = store->GetInt32(u"s144", 3);
    s->s145 = store->GetFloat(u"s145", 0.5f);
    s->s146 = store->GetFloat(u"s146", 2.0f);
    s->s150 = store->GetFloat(u"s150", 0.33f);
    s->s147 = store->GetInt32(u"s147", 2);
    s->s148 = store->GetInt32(u"s148", 30);
    s->fixedThousandth = 0.001f;
    s->fixedTenThousandth = 0.0001f;
    const float e = store->GetFloat(u"s222", 2.0f);
    s->searchRadiusFactor = 1.2f;
    s->maxError = e;
    s->doubleError = 2.0f * e;
    s->doubleError2 = 2.0f * e;
    s->doubleError3 = 2.0f * e;
    const float downscale = store->GetFloat(u"f003", 1.0f);
    s->downscale = downscale > 1.0f ? downscale : 1.0f;
    s->cameraPrior = store->GetInt32(u"s223", 1);
    s->cameraPrecisionX = store->GetFloat(u"s224", 1.0f);
    s->cameraPrecisionY = store->GetFloat(u"s225", 1.0f);
    s->cameraPrecisionZ = store->GetFloat(u"s226", 0.8f);
    s->orientationPrecision = store->GetFloat(u"s230", 1.0f);

    s->squaredError = e * e;
    const float doubled = 2.0f * e;
    s->squaredDoubleError = doubled * doubled;
    s->squaredDoubleError2 = doubled * doubled;
    s->fixed256 = 256.0f;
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

    s->startMinScore = overlapScaled(s108, overlap, s->minInliers);
    s->startGrowthFloor = overlapScaled(s113, overlap, s->growthMinimum);
    s->queryBatch = overlapScaled(s201, overlap, 128);
    s->secondBatch = overlapScaled(s202, overlap, 256);
    s->cameraBatch = std::max(static_cast<std::uint32_t>(s009), 8u);

    s->localFrame = 0;
    s->modelTypeA = getCameraModelType(0x000001);
    s->modelTypeB = getCameraModelType(0x000300);
    s->distortionModel = store->GetInt32(u"s231", 0x102);
    return S_OK;
}

} // namespace vm
